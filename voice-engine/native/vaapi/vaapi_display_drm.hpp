// A VA-API display on one of the GPU's DRM render nodes, opened only when its driver can encode
// Constrained Baseline H.264. The probe opens one to learn whether hardware H.264 is there; an
// encoder holds one for its life.
//
// States: closed (no display, descriptor -1) -> `Open` -> open -> `Close` or destruction ->
// closed. `Open` on an open object closes it first; a failed `Open` leaves it closed, with every
// display it made terminated and every descriptor it opened closed.
#pragma once

#include <memory>

#include "native/vaapi/va_library.hpp"

namespace livekit_ffi {

class VaapiDisplayDrm {
public:
  VaapiDisplayDrm() = default;
  ~VaapiDisplayDrm();
  VaapiDisplayDrm(const VaapiDisplayDrm &) = delete;
  VaapiDisplayDrm &operator=(const VaapiDisplayDrm &) = delete;

  // Tries "/dev/dri/renderD128", then "/dev/dri/renderD129".
  bool Open();
  // Safe when nothing is open.
  void Close();

  va::VADisplay display() const { return display_; }
  int fd() const { return fd_; }
  // The H.264 encode entry point found for Constrained Baseline, -1 when closed.
  int entrypoint() const { return entrypoint_; }

private:
  bool try_node(const va::VaLibrary &library, const std::string &node);

  va::VADisplay display_ = nullptr;
  int fd_ = -1;
  int entrypoint_ = -1;
  // libva stays loaded while a display of it is open.
  std::unique_ptr<va::VaLibrary> library_;
};

} // namespace livekit_ffi
