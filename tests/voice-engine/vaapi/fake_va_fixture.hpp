// The fake libva pair loaded through the path seam, scripted per test, and the log lines the
// hardware encoder code wrote meanwhile.
#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fake_va/fake_va.hpp"
#include "native/vaapi/va_library.hpp"
#include "native/vaapi/vaapi_log.hpp"
#include "support/temp_home.hpp"

namespace vaapi_testing {

struct LogEntry {
  livekit_ffi::LoggingSeverity severity;
  std::string text;
};

// Counts what /proc/self/fd lists, leaving out "." and "..". The directory stream's own descriptor
// is counted in each call alike, so only the difference between two counts means anything.
inline int open_descriptors() {
  int count = 0;
  DIR *dir = opendir("/proc/self/fd");
  while (dirent *entry = readdir(dir)) {
    count += entry->d_name[0] != '.' ? 1 : 0;
  }
  closedir(dir);
  return count;
}

class FakeVa : public ::testing::Test {
public:
  void SetUp() override {
    lines_.clear();
    handle_ = dlopen(FAKE_VA_DIR "/libva.so.2", RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    auto function = reinterpret_cast<FakeVaStateFunction>(dlsym(handle_, "fake_va_state"));
    ASSERT_NE(function, nullptr);
    state_ = function();
    // The state lives in the loaded library and can outlast one test, so it is zeroed before the
    // nodes are scripted. All four nodes start out usable, and a test changes only those it wants
    // to fail.
    std::memset(state_, 0, sizeof(*state_));
    for (FakeVaNode &node : state_->nodes) {
      node = usable_node();
    }
    first_node_ = (velmora::testing::test_folder() / "renderD128").string();
    second_node_ = (velmora::testing::test_folder() / "renderD129").string();
    // The node paths must be set by now, because use_paths() copies them into the override.
    use_paths(FAKE_VA_DIR "/libva.so.2", FAKE_VA_DIR "/libva-drm.so.2");
    livekit_ffi::vaapi::forget_logged_once_for_testing();
    livekit_ffi::vaapi::set_log_sink(
        [this](livekit_ffi::LoggingSeverity severity, std::string_view text) {
          // The sink gets a view, so the text is copied to outlive the call.
          lines_.push_back({severity, std::string(text)});
        });
  }

  void TearDown() override {
    // The sink captures this fixture and has to go before the fixture does.
    livekit_ffi::vaapi::set_log_sink({});
    livekit_ffi::va::set_vaapi_paths_for_testing({});
    // The handle is null when SetUp() stopped at its first assertion.
    if (handle_ != nullptr) {
      dlclose(handle_);
    }
  }

  static FakeVaNode usable_node() {
    FakeVaNode node{};
    node.has_display = 1;
    node.major = 1;
    node.minor = 17;
    node.max_entrypoints = 4;
    node.entrypoint_count = 2;
    node.entrypoints[0] = 1; // decoding
    node.entrypoints[1] = livekit_ffi::va::VAEntrypointEncSlice;
    // Zero is a valid descriptor, so -1 marks a value not yet seen.
    node.fd = -1;
    node.queried_profile = -1;
    return node;
  }

  void use_paths(std::string libva, std::string libva_drm) {
    livekit_ffi::va::set_vaapi_paths_for_testing(
        {std::move(libva), std::move(libva_drm), {first_node_, second_node_}});
  }

  // A render node that opens: a plain file in the test's folder.
  static void make_node(const std::string &path) { std::ofstream(path) << ""; }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const LogEntry &line : lines_) {
      out.push_back(line.text);
    }
    return out;
  }

  void *handle_ = nullptr;
  FakeVaState *state_ = nullptr;
  std::string first_node_;
  std::string second_node_;
  std::vector<LogEntry> lines_;
};

} // namespace vaapi_testing
