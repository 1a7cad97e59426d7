/*
 * Opens the two libva libraries at run time and resolves their functions into the pointers of a
 * VaLibrary, so a machine without them gets a null result instead of a program that cannot start.
 * The paths sit behind one mutex and are handed out as copies, and load() takes its copy before it
 * opens anything.
 */
#include "native/vaapi/va_library.hpp"

#include <dlfcn.h>

#include <mutex>

#include "native/vaapi/vaapi_log.hpp"

namespace livekit_ffi::va {

namespace {

std::mutex paths_mutex;
VaapiPaths &paths_slot() {
  static VaapiPaths paths;
  return paths;
}

// The slot is written only when the symbol is found. Its declared type decides the cast and
// nothing checks it against the library, so a wrong signature in the header would still bind.
template <typename Function>
bool bind(void *handle, const char *library, const char *name, Function &slot) {
  void *symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    vaapi::log_once(LoggingSeverity::Error, std::string(name) + " is missing from " + library);
    return false;
  }
  slot = reinterpret_cast<Function>(symbol);
  return true;
}

} // namespace

VaapiPaths vaapi_paths() {
  std::lock_guard lock(paths_mutex);
  return paths_slot();
}

void set_vaapi_paths_for_testing(VaapiPaths paths) {
  std::lock_guard lock(paths_mutex);
  paths_slot() = std::move(paths);
}

bool library_loads(const std::string &name) {
  void *handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    return false;
  }
  dlclose(handle);
  return true;
}

// Either handle may be null, since load() also destroys objects it filled only halfway. Pointers
// bound from the libraries must not be called after this.
VaLibrary::~VaLibrary() {
  if (libva_drm_ != nullptr) {
    dlclose(libva_drm_);
  }
  if (libva_ != nullptr) {
    dlclose(libva_);
  }
}

std::unique_ptr<VaLibrary> VaLibrary::load() {
  const VaapiPaths paths = vaapi_paths();
  auto library = std::make_unique<VaLibrary>();
  library->libva_ = dlopen(paths.libva.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (library->libva_ == nullptr) {
    vaapi::log_once(LoggingSeverity::Info, "libva.so.2 is not found");
    return nullptr;
  }
  library->libva_drm_ = dlopen(paths.libva_drm.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (library->libva_drm_ == nullptr) {
    vaapi::log_once(LoggingSeverity::Info, "libva-drm.so.2 is not found");
    return nullptr;
  }
  void *va = library->libva_;
  VaLibrary &l = *library;
  // The chain stops at the first missing symbol, so one attempt logs one name. Returning null
  // destroys the object, which closes both handles.
  if (!bind(va, "libva.so.2", "vaInitialize", l.vaInitialize) ||
      !bind(va, "libva.so.2", "vaTerminate", l.vaTerminate) ||
      !bind(va, "libva.so.2", "vaMaxNumEntrypoints", l.vaMaxNumEntrypoints) ||
      !bind(va, "libva.so.2", "vaQueryConfigEntrypoints", l.vaQueryConfigEntrypoints) ||
      !bind(va, "libva.so.2", "vaErrorStr", l.vaErrorStr) ||
      !bind(va, "libva.so.2", "vaSetErrorCallback", l.vaSetErrorCallback) ||
      !bind(va, "libva.so.2", "vaSetInfoCallback", l.vaSetInfoCallback) ||
      !bind(library->libva_drm_, "libva-drm.so.2", "vaGetDisplayDRM", l.vaGetDisplayDRM)) {
    return nullptr;
  }
  return library;
}

} // namespace livekit_ffi::va
