// A stand-in "libva.so.2" answering the few entry points the encoder probe calls, as the test's
// script says.
#include "fake_va.hpp"

#include <cstdint>

namespace {

FakeVaState state;

FakeVaNode *node_of(void *display) {
  for (FakeVaNode &node : state.nodes) {
    if (display == &node) {
      return &node;
    }
  }
  return nullptr;
}

} // namespace

extern "C" {

using VAMessageCallback = void (*)(void *, const char *);

__attribute__((visibility("default"))) FakeVaState *fake_va_state() { return &state; }

__attribute__((visibility("default"))) void *fake_va_display_for_fd(int fd) {
  if (state.displays_given >= 4) {
    return nullptr;
  }
  FakeVaNode &node = state.nodes[state.displays_given++];
  node.fd = fd;
  if (node.has_display == 0) {
    return nullptr;
  }
  ++state.live_displays;
  return &node;
}

__attribute__((visibility("default"))) int vaInitialize(void *display, int *major, int *minor) {
  FakeVaNode *node = node_of(display);
  if (node == nullptr) {
    return 5; // VA_STATUS_ERROR_INVALID_DISPLAY
  }
  ++node->initialize_calls;
  if (node->initialize_status == 0) {
    *major = node->major;
    *minor = node->minor;
  }
  return node->initialize_status;
}

__attribute__((visibility("default"))) int vaTerminate(void *display) {
  FakeVaNode *node = node_of(display);
  if (node == nullptr) {
    return 5;
  }
  ++node->terminate_calls;
  --state.live_displays;
  return 0;
}

__attribute__((visibility("default"))) int vaMaxNumEntrypoints(void *display) {
  FakeVaNode *node = node_of(display);
  return node == nullptr ? 0 : node->max_entrypoints;
}

__attribute__((visibility("default"))) int vaQueryConfigEntrypoints(void *display, int profile,
                                                                    int *list, int *count) {
  FakeVaNode *node = node_of(display);
  if (node == nullptr) {
    return 5;
  }
  node->queried_profile = profile;
  for (int i = 0; i < node->entrypoint_count && i < node->max_entrypoints; ++i) {
    list[i] = node->entrypoints[i];
  }
  *count = node->entrypoint_count < node->max_entrypoints ? node->entrypoint_count
                                                          : node->max_entrypoints;
  return 0;
}

__attribute__((visibility("default"))) const char *vaErrorStr(int status) {
  switch (status) {
  case 0:
    return "success (no error)";
  case 1:
    return "operation failed";
  default:
    return "unknown libva error";
  }
}

__attribute__((visibility("default"))) VAMessageCallback
vaSetErrorCallback(void *display, VAMessageCallback callback, void *) {
  FakeVaNode *node = node_of(display);
  if (node != nullptr && callback == nullptr) {
    ++node->callbacks_cleared;
  }
  return nullptr;
}

__attribute__((visibility("default"))) VAMessageCallback
vaSetInfoCallback(void *display, VAMessageCallback callback, void *) {
  FakeVaNode *node = node_of(display);
  if (node != nullptr && callback == nullptr) {
    ++node->callbacks_cleared;
  }
  return nullptr;
}
}
