// A stand-in "libva-drm.so.2": its display comes from the fake libva beside it.
#include "fake_va.hpp"

extern "C" __attribute__((visibility("default"))) void *vaGetDisplayDRM(int fd) {
  return fake_va_display_for_fd(fd);
}
