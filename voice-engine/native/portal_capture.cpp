#include "native/desktop_capturer.hpp"

namespace livekit_ffi {

std::unique_ptr<DesktopCaptureBackend> make_portal_backend(bool) { return nullptr; }

} // namespace livekit_ffi
