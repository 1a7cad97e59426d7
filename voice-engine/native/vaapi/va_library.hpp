// The few libva types and entry points the hardware encoder's probe and display use, declared
// here and bound at run time: libva is a platform interface that may be missing, and its
// development headers are not a build dependency. Values are libva's published ones.
//
// The library names and the render nodes come from `vaapi_paths()`, which tests point at fake
// libraries and nodes of their own.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace livekit_ffi::va {

using VADisplay = void *;
using VAStatus = int;
using VAMessageCallback = void (*)(void *user_context, const char *message);

inline constexpr VAStatus VA_STATUS_SUCCESS = 0;
inline constexpr int VAProfileH264ConstrainedBaseline = 13;
inline constexpr int VAEntrypointEncSlice = 6;
inline constexpr int VAEntrypointEncSliceLP = 8;

struct VaapiPaths {
  std::string libva = "libva.so.2";
  std::string libva_drm = "libva-drm.so.2";
  std::vector<std::string> render_nodes = {"/dev/dri/renderD128", "/dev/dri/renderD129"};
};

VaapiPaths vaapi_paths();
// For tests: library paths and render nodes of their own; `{}` restores the machine's.
void set_vaapi_paths_for_testing(VaapiPaths paths);

// Whether the library loads at all (the handle is closed again at once).
bool library_loads(const std::string &name);

// Both libraries loaded and every entry point bound; the libraries stay loaded while it lives.
struct VaLibrary {
  VAStatus (*vaInitialize)(VADisplay dpy, int *major_version, int *minor_version) = nullptr;
  VAStatus (*vaTerminate)(VADisplay dpy) = nullptr;
  int (*vaMaxNumEntrypoints)(VADisplay dpy) = nullptr;
  VAStatus (*vaQueryConfigEntrypoints)(VADisplay dpy, int profile, int *entrypoint_list,
                                       int *num_entrypoints) = nullptr;
  const char *(*vaErrorStr)(VAStatus error_status) = nullptr;
  VAMessageCallback (*vaSetErrorCallback)(VADisplay dpy, VAMessageCallback callback,
                                          void *user_context) = nullptr;
  VAMessageCallback (*vaSetInfoCallback)(VADisplay dpy, VAMessageCallback callback,
                                         void *user_context) = nullptr;
  VADisplay (*vaGetDisplayDRM)(int fd) = nullptr;

  VaLibrary() = default;
  ~VaLibrary();
  VaLibrary(const VaLibrary &) = delete;
  VaLibrary &operator=(const VaLibrary &) = delete;

  // None when a library does not load or lacks an entry point; that is logged once per
  // process ("libva.so.2 is not found", "libva-drm.so.2 is not found", or the missing name).
  static std::unique_ptr<VaLibrary> load();

private:
  void *libva_ = nullptr;
  void *libva_drm_ = nullptr;
};

} // namespace livekit_ffi::va
