#include "client_core/media_player.hpp"

#include <mutex>

#include <gst/gst.h>

namespace media_player {
namespace {

struct Outcome {
  bool ok = false;
  std::string error;
};

const Outcome &outcome() {
  // Never destroyed: detached sound threads may still ask while the process ends.
  static const Outcome *const kept = [] {
    auto *result = new Outcome;
    GError *error = nullptr;
    result->ok = gst_init_check(nullptr, nullptr, &error) == TRUE;
    if (!result->ok) {
      result->error = error != nullptr && error->message != nullptr ? error->message
                                                                    : "GStreamer did not start";
    }
    if (error != nullptr) g_error_free(error);
    return result;
  }();
  return *kept;
}

} // namespace

bool initialize_gstreamer() { return outcome().ok; }

std::string initialize_gstreamer_error() { return outcome().error; }

} // namespace media_player
