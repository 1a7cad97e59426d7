// The portal file dialog against a desktop portal played on the test's own session bus: the
// OpenFile request it sends, the answer signal on the request object, and what each answer
// becomes (chosen local files, a cancel, a failure, no portal at all).
#include <gtest/gtest.h>

#include <gio/gio.h>

#include "screens/file_dialog.hpp"
#include "support/fake_file_chooser.hpp"

namespace {

using screens::file_dialog::FileFilter;
using screens::file_dialog::OpenFilesRequest;

using Portal = velmora::testing::FakeFileChooser;

TEST(PortalFileDialog, ChosenFilesBecomeLocalPaths) {
  Portal portal(0, {"file:///tmp/two%20words.png", "https://example.com/remote.pdf",
                    "file:///home/ann/notes.txt"});
  ASSERT_TRUE(portal.start());
  OpenFilesRequest request;
  request.title = "Choose files";
  request.filter = FileFilter{"Media", {"png", "mp4"}};
  const auto chosen = screens::file_dialog::portal_file_dialog()->open_files(request);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, (std::vector<std::string>{"/tmp/two words.png", "/home/ann/notes.txt"}))
      << "a remote document is no path";
  const auto calls = portal.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].signature, "(ssa{sv})");
  EXPECT_NE(calls[0].printed.find("'multiple': <true>"), std::string::npos) << calls[0].printed;
  EXPECT_NE(calls[0].printed.find("('Media', [(uint32 0, '*.png'), (0, '*.mp4')])"),
            std::string::npos)
      << calls[0].printed;
}

TEST(PortalFileDialog, CancelFailureAndNoPortal) {
  {
    Portal portal(1, {});
    ASSERT_TRUE(portal.start());
    const auto cancelled = screens::file_dialog::portal_file_dialog()->open_files({});
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(cancelled->empty());
  }
  {
    Portal portal(2, {});
    ASSERT_TRUE(portal.start());
    const auto ended = screens::file_dialog::portal_file_dialog()->open_files({});
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), "File dialog: the portal ended the dialog");
  }
  const auto none = screens::file_dialog::portal_file_dialog()->open_files({});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().starts_with("File dialog: ")) << none.error();
}

} // namespace
