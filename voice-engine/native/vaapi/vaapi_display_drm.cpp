/*
 * Goes through the render nodes in their listed order and keeps the first whose driver initializes
 * and offers an H.264 encode entry point. Open() loads libva and hands each node to try_node(),
 * which either fills the display, descriptor and entry point or undoes its own steps. Close()
 * releases the same state in reverse order, and Open() and the destructor both run it.
 */
#include "native/vaapi/vaapi_display_drm.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <string>
#include <vector>

#include "native/vaapi/vaapi_log.hpp"

namespace livekit_ffi {

namespace {

using vaapi::log;
using vaapi::log_once;

constexpr const char *open_failed_text =
    "Failed to open VA drm display. Maybe the AMD video driver or libva-dev/libdrm-dev is not "
    "installed?";

// The first H.264 encode entry point in the driver's order, or -1.
int find_encode_entrypoint(const va::VaLibrary &library, va::VADisplay display) {
  const int max = library.vaMaxNumEntrypoints(display);
  if (max <= 0) {
    log_once(LoggingSeverity::Error, "VAAPI reported no entrypoints");
    return -1;
  }
  // The query writes into this array without being told its length, so it must have room for the
  // maximum the driver announced.
  std::vector<int> entrypoints(static_cast<std::size_t>(max), 0);
  int count = 0;
  library.vaQueryConfigEntrypoints(display, va::VAProfileH264ConstrainedBaseline,
                                   entrypoints.data(), &count);
  // A driver may not report more than it said it could; never read past the array.
  count = std::min(std::max(count, 0), max);
  // The driver's order decides, with no preference between the two kinds: a list of 8, 6 returns
  // 8, and 6, 8 returns 6.
  for (int i = 0; i < count; ++i) {
    const int entrypoint = entrypoints[static_cast<std::size_t>(i)];
    if (entrypoint == va::VAEntrypointEncSlice || entrypoint == va::VAEntrypointEncSliceLP) {
      return entrypoint;
    }
  }
  log_once(LoggingSeverity::Error,
           "Can't find VAEntrypointEncSlice or VAEntrypointEncSliceLP for H264 profiles");
  return -1;
}

} // namespace

VaapiDisplayDrm::~VaapiDisplayDrm() { Close(); }

// Starts from the closed state, so a second Open() cannot leak the earlier display or descriptor.
// The paths are read on each call, so a changed node list takes effect at the next Open().
bool VaapiDisplayDrm::Open() {
  Close();
  library_ = va::VaLibrary::load();
  if (library_ != nullptr) {
    for (const std::string &node : va::vaapi_paths().render_nodes) {
      if (try_node(*library_, node)) {
        return true;
      }
    }
  }
  library_.reset();
  log_once(LoggingSeverity::Error, open_failed_text);
  return false;
}

bool VaapiDisplayDrm::try_node(const va::VaLibrary &library, const std::string &node) {
  fd_ = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) {
    fd_ = -1;
    return false; // a missing node or one without permission is skipped silently
  }
  // The display works through this descriptor, which therefore has to stay open until vaTerminate
  // has run.
  display_ = library.vaGetDisplayDRM(fd_);
  if (display_ == nullptr) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  // libva's own messages would go to standard error.
  library.vaSetErrorCallback(display_, nullptr, nullptr);
  library.vaSetInfoCallback(display_, nullptr, nullptr);
  int major = 0;
  int minor = 0;
  const va::VAStatus status = library.vaInitialize(display_, &major, &minor);
  if (status == va::VA_STATUS_SUCCESS) {
    const int entrypoint = find_encode_entrypoint(library, display_);
    if (entrypoint >= 0) {
      entrypoint_ = entrypoint;
      log(LoggingSeverity::Info, "Using EntryPoint - " + std::to_string(entrypoint));
      log(LoggingSeverity::Info,
          "Supported H264 Encoder, Using EntryPoint - " + std::to_string(entrypoint));
      log(LoggingSeverity::Info, "Initialized VAAPI successfully with version " +
                                     std::to_string(major) + "." + std::to_string(minor));
      return true;
    }
  }
  const char *text = library.vaErrorStr(status);
  log_once(LoggingSeverity::Error,
           std::string("Failed to initialize VAAPI with status: ") + (text != nullptr ? text : ""));
  // Terminate comes before the descriptor is closed, and both members return to their closed
  // values so that the next node starts clean and Close() does not release them twice.
  library.vaTerminate(display_);
  display_ = nullptr;
  ::close(fd_);
  fd_ = -1;
  return false;
}

// The order matters: vaTerminate is called through the loaded library and still needs the
// descriptor, so the library goes last. Each member is reset as it is released, which makes a
// repeated call do nothing.
void VaapiDisplayDrm::Close() {
  if (display_ != nullptr && library_ != nullptr) {
    library_->vaTerminate(display_);
  }
  display_ = nullptr;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  entrypoint_ = -1;
  library_.reset();
}

} // namespace livekit_ffi
