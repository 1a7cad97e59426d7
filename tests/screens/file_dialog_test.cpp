// The portal file dialog against a desktop portal played on the test's own session bus: the
// OpenFile request it sends, the answer signal on the request object, and what each answer
// becomes (chosen local files, a cancel, a failure, no portal at all).
#include <gtest/gtest.h>

#include <gio/gio.h>

#include "screens/file_dialog.hpp"
#include "support/fake_bus_service.hpp"

namespace {

using screens::file_dialog::FileFilter;
using screens::file_dialog::OpenFilesRequest;
using velmora::testing::FakeBusService;

constexpr const char *chooser_xml = R"(<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
  </interface>
</node>)";

// A portal that answers every OpenFile with `code` and `uris` on the request object the caller's
// token names.
class Portal {
public:
  Portal(guint32 code, std::vector<std::string> uris)
      : service_("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", chooser_xml,
                 [this, code, uris](const FakeBusService::Call &call) -> GVariant * {
                   return answer(call, code, uris);
                 }) {}
  bool start() { return service_.start(); }
  std::vector<FakeBusService::Call> calls() const { return service_.calls(); }

private:
  GVariant *answer(const FakeBusService::Call &call, guint32 code,
                   const std::vector<std::string> &uris) {
    GVariant *options = g_variant_get_child_value(call.arguments, 2);
    const gchar *token = "";
    g_variant_lookup(options, "handle_token", "&s", &token);
    std::string sender;
    for (const char c : call.sender)
      if (c != ':') sender += c == '.' ? '_' : c;
    const std::string path =
        "/org/freedesktop/portal/desktop/request/" + sender + "/" + std::string(token);
    g_variant_unref(options);
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    if (!uris.empty()) {
      std::vector<const gchar *> list;
      for (const auto &uri : uris)
        list.push_back(uri.c_str());
      g_variant_builder_add(&results, "{sv}", "uris",
                            g_variant_new_strv(list.data(), static_cast<gssize>(list.size())));
    }
    // The answer may come before the reply: the caller listens before it asks.
    service_.emit_signal(path, "org.freedesktop.portal.Request", "Response",
                         g_variant_new("(u@a{sv})", code, g_variant_builder_end(&results)));
    return g_variant_new("(o)", path.c_str());
  }

  FakeBusService service_;
};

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
