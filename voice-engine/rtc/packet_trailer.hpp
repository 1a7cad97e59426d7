// The typed handle of a native packet trailer handler. Copies share the native handler. The
// room client puts one into a video track's slot; the trailer's own operations build on this.
#pragma once

#include <memory>

#include "native/packet_trailer.hpp"

namespace rtc {

class PacketTrailerHandler {
public:
  explicit PacketTrailerHandler(std::shared_ptr<livekit_ffi::PacketTrailerHandler> native)
      : native_(std::move(native)) {}
  const std::shared_ptr<livekit_ffi::PacketTrailerHandler> &native() const { return native_; }

private:
  std::shared_ptr<livekit_ffi::PacketTrailerHandler> native_;
};

} // namespace rtc
