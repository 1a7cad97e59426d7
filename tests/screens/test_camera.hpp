// A camera for the tests: GStreamer's test picture source in place of a real device, as a
// `VideoRecorder`. A dark camera opens and delivers no picture; a broken one fails to negotiate
// its format, which its pipeline reports as an error.
#pragma once

#include <memory>

#include "client_core/voice.hpp"

namespace velmora::testing {

enum class CameraKind { live, dark, broken };

std::expected<std::unique_ptr<client_core::voice::VideoRecorder>, std::string>
open_test_camera(CameraKind kind);

} // namespace velmora::testing
