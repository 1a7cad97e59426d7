// The script a test gives the fake "libva.so.2" and "libva-drm.so.2", and what the fakes saw.
// The test reaches the state through `fake_va_state`, looked up in the same loaded library the
// code under test opens.
#pragma once

extern "C" {

struct FakeVaNode {
  // What the display made for the n-th vaGetDisplayDRM call answers.
  int has_display;
  int initialize_status;
  int major, minor;
  int max_entrypoints;
  int entrypoint_count;
  int entrypoints[8];
  // Seen.
  int fd;
  int queried_profile;
  int initialize_calls;
  int terminate_calls;
  int callbacks_cleared;
};

struct FakeVaState {
  FakeVaNode nodes[4];
  int displays_given;
  int live_displays;
};

using FakeVaStateFunction = FakeVaState *(*)();
FakeVaState *fake_va_state();
void *fake_va_display_for_fd(int fd);
}
