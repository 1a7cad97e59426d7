// The VA-API display over the fake libva pair: which render node is used, what a driver without
// an H.264 encode entry point gives, and that every failed step lets go of what it opened.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_va_fixture.hpp"
#include "native/vaapi/vaapi_display_drm.hpp"

namespace vaapi_display_test {
namespace {

using livekit_ffi::LoggingSeverity;
using livekit_ffi::VaapiDisplayDrm;
using ::testing::ElementsAre;
using vaapi_testing::open_descriptors;

constexpr const char *open_failed =
    "Failed to open VA drm display. Maybe the AMD video driver or libva-dev/libdrm-dev is not "
    "installed?";

using VaapiDisplay = vaapi_testing::FakeVa;

TEST_F(VaapiDisplay, UsesTheFirstUsableNode) {
  make_node(first_node_);
  make_node(second_node_);
  VaapiDisplayDrm display;
  ASSERT_TRUE(display.Open());
  // The fake uses the address of a scripted node as its display handle, so comparing pointers
  // tells which node was chosen.
  EXPECT_EQ(display.display(), &state_->nodes[0]);
  EXPECT_EQ(state_->displays_given, 1);
  // 13 is VAProfileH264ConstrainedBaseline, the profile whose entry points are asked for.
  EXPECT_EQ(state_->nodes[0].queried_profile, 13);
  EXPECT_EQ(state_->nodes[0].callbacks_cleared, 2);
  EXPECT_EQ(display.entrypoint(), 6);
  EXPECT_THAT(texts(),
              ElementsAre("Using EntryPoint - 6", "Supported H264 Encoder, Using EntryPoint - 6",
                          "Initialized VAAPI successfully with version 1.17"));
  EXPECT_EQ(lines_[0].severity, LoggingSeverity::Info);
}

TEST_F(VaapiDisplay, OnlyTheSecondNodeUsable) {
  make_node(second_node_); // the first does not exist
  VaapiDisplayDrm display;
  ASSERT_TRUE(display.Open());
  EXPECT_EQ(state_->displays_given, 1);
  // Nodes are numbered by vaGetDisplayDRM calls and not by device. The missing first file never
  // gets that far, so the second device is node 0.
  EXPECT_EQ(display.display(), &state_->nodes[0]);
  EXPECT_GE(display.fd(), 0);
  EXPECT_EQ(state_->nodes[0].fd, display.fd());
  EXPECT_EQ(texts().size(), 3u); // the missing node says nothing of its own
}

TEST_F(VaapiDisplay, DriverFailuresMoveOnToTheNextNode) {
  struct Case {
    const char *name;
    void (*script)(FakeVaNode &);
    std::vector<std::string> errors;
  };
  // In the first two cases vaInitialize works and the node is turned down afterwards, so the
  // second line still reports a status of success. Only the last case carries a real VA error.
  const Case cases[] = {
      {"no entry point",
       [](FakeVaNode &n) { n.max_entrypoints = 0; },
       {"VAAPI reported no entrypoints",
        "Failed to initialize VAAPI with status: success (no error)"}},
      {"no encoder for Constrained Baseline",
       [](FakeVaNode &n) {
         n.entrypoint_count = 1;
         n.entrypoints[0] = 1;
       },
       {"Can't find VAEntrypointEncSlice or VAEntrypointEncSliceLP for H264 profiles",
        "Failed to initialize VAAPI with status: success (no error)"}},
      {"initialisation fails",
       [](FakeVaNode &n) { n.initialize_status = 1; },
       {"Failed to initialize VAAPI with status: operation failed"}},
  };
  make_node(first_node_);
  make_node(second_node_);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each pass needs a new script, an empty log and a cleared record of what was already logged.
    // The fixture's SetUp() has run once before the loop, so four library opens are matched by the
    // three TearDown() calls here and gtest's own at the end.
    SetUp();
    c.script(state_->nodes[0]);
    // The second node offers only the low-power encoder, which proves that entry point is accepted
    // too. Its 8 in place of 6 also shows which node answered.
    state_->nodes[1].entrypoints[1] = livekit_ffi::va::VAEntrypointEncSliceLP;
    const int before = open_descriptors();
    VaapiDisplayDrm display;
    ASSERT_TRUE(display.Open());
    EXPECT_EQ(display.display(), &state_->nodes[1]);
    EXPECT_EQ(display.entrypoint(), 8);
    EXPECT_EQ(state_->nodes[0].terminate_calls, 1);
    EXPECT_EQ(state_->live_displays, 1);
    EXPECT_EQ(open_descriptors(), before + 1); // the first node's descriptor was closed
    std::vector<std::string> errors;
    for (const auto &line : lines_) {
      // The second node opens and logs its success at a lower severity, so only the first node's
      // errors are compared.
      if (line.severity == LoggingSeverity::Error) {
        errors.push_back(line.text);
      }
    }
    EXPECT_EQ(errors, c.errors);
    // Closed by hand because the destructor would run only after the counts are checked and
    // TearDown() has let go of the library.
    display.Close();
    EXPECT_EQ(state_->live_displays, 0);
    EXPECT_EQ(open_descriptors(), before);
    TearDown();
  }
}

TEST_F(VaapiDisplay, BothNodesFailingLeavesNothingOpen) {
  make_node(first_node_);
  make_node(second_node_);
  // The nodes fail at different stages, one after its display was initialised and the other
  // without getting a display. Both descriptors must be closed either way.
  state_->nodes[0].max_entrypoints = 0;
  state_->nodes[1].has_display = 0;
  const int before = open_descriptors();
  VaapiDisplayDrm display;
  EXPECT_FALSE(display.Open());
  EXPECT_EQ(display.display(), nullptr);
  EXPECT_EQ(display.fd(), -1);
  EXPECT_EQ(state_->live_displays, 0);
  EXPECT_EQ(open_descriptors(), before);
  // back() on an empty vector is undefined, so the test stops here if nothing was logged.
  ASSERT_FALSE(lines_.empty());
  EXPECT_EQ(lines_.back().text, open_failed);
  EXPECT_EQ(lines_.back().severity, LoggingSeverity::Error);
}

TEST_F(VaapiDisplay, UnusableNodesAreLoggedOncePerProcess) {
  make_node(first_node_);
  state_->nodes[0].max_entrypoints = 0;
  // Only one device file exists, but the second attempt asks for another display and gets node 1,
  // so that one must fail in the same way.
  state_->nodes[1].max_entrypoints = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    VaapiDisplayDrm display;
    EXPECT_FALSE(display.Open());
  }
  EXPECT_EQ(state_->displays_given, 2);
  // Two failed attempts leave one set of lines, and the closing error is also logged just once.
  EXPECT_THAT(texts(), ElementsAre("VAAPI reported no entrypoints",
                                   "Failed to initialize VAAPI with status: success (no error)",
                                   open_failed));
}

TEST_F(VaapiDisplay, OpenTwiceClosesTheFirstDisplay) {
  make_node(first_node_);
  const int before = open_descriptors();
  VaapiDisplayDrm display;
  ASSERT_TRUE(display.Open());
  ASSERT_TRUE(display.Open());
  EXPECT_EQ(state_->nodes[0].terminate_calls, 1);
  // The second Open() makes a new display from the same device, hence node 1. Node 0 is terminated
  // and its descriptor closed, which leaves one of each.
  EXPECT_EQ(display.display(), &state_->nodes[1]);
  EXPECT_EQ(state_->live_displays, 1);
  EXPECT_EQ(open_descriptors(), before + 1);
}

TEST_F(VaapiDisplay, CloseOnANeverOpenedDisplayDoesNothing) {
  VaapiDisplayDrm display;
  // Closing twice without an Open() must not reach the driver or write to the log.
  display.Close();
  display.Close();
  EXPECT_EQ(display.display(), nullptr);
  EXPECT_EQ(display.fd(), -1);
  EXPECT_EQ(state_->displays_given, 0);
  EXPECT_TRUE(lines_.empty());
}

TEST_F(VaapiDisplay, MissingLibrariesAreLoggedOnce) {
  struct Case {
    std::string libva, libva_drm;
    const char *text;
  };
  // The "absent" folder is not created, so loading from this path fails.
  const std::string missing = velmora::testing::test_folder() / "absent" / "libva.so.2";
  const Case cases[] = {
      {missing, FAKE_VA_DIR "/libva-drm.so.2", "libva.so.2 is not found"},
      {FAKE_VA_DIR "/libva.so.2", missing, "libva-drm.so.2 is not found"},
  };
  make_node(first_node_);
  for (const Case &c : cases) {
    // Without this the second case would lack the closing error, which the first case has already
    // logged.
    livekit_ffi::vaapi::forget_logged_once_for_testing();
    lines_.clear();
    use_paths(c.libva, c.libva_drm);
    for (int attempt = 0; attempt < 2; ++attempt) {
      VaapiDisplayDrm display;
      EXPECT_FALSE(display.Open());
    }
    EXPECT_THAT(texts(), ElementsAre(c.text, open_failed));
    // A missing library is logged as information; only the failed open that follows is an error.
    EXPECT_EQ(lines_[0].severity, LoggingSeverity::Info);
  }
  // Both libraries must load before a display is asked for, even when only one of them is missing.
  EXPECT_EQ(state_->displays_given, 0);
}

// A plain TEST without the fixture, so no fake paths are set and the display looks for the
// system's library and devices.
TEST(VaapiDisplayOnThisMachine, NoRenderNodeMeansNoDisplay) {
  // Debian's libva is installed here but no GPU: no render node opens.
  if (livekit_ffi::va::library_loads("libva.so.2") &&
      access("/dev/dri/renderD128", R_OK | W_OK) != 0 &&
      access("/dev/dri/renderD129", R_OK | W_OK) != 0) {
    VaapiDisplayDrm display;
    EXPECT_FALSE(display.Open());
    EXPECT_EQ(display.fd(), -1);
  } else {
    // Skipping shows in the results that the check did not run here, where a plain return would
    // count as a pass.
    GTEST_SKIP() << "this machine has libva missing or a render node";
  }
}

} // namespace
} // namespace vaapi_display_test
