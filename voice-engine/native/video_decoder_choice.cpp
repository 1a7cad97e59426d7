/*
 * Lists the candidate elements for an encoding and returns the first one that the registry reports
 * as present. The registry is a plain value, a lookup callback and a flag, so the choice can run
 * against GStreamer and the environment or against substitutes.
 */
#include "native/video_decoder_choice.hpp"

#include <gst/gst.h>

#include <cstdlib>
#include <vector>

#include "native/runtime.hpp"

namespace livekit_ffi {

DecoderRegistry real_decoder_registry() {
  return {[](const char *element) {
            if (!ensure_gstreamer()) {
              return false;
            }
            GstElementFactory *factory = gst_element_factory_find(element);
            if (factory == nullptr) {
              return false;
            }
            // gst_element_factory_find hands over a reference, and only its presence matters here.
            gst_object_unref(factory);
            return true;
          },
          std::getenv(kDisableNvdecEnv) != nullptr};
}

std::optional<std::string> choose_video_decoder(std::string_view encoding,
                                                const DecoderRegistry &registry) {
  struct Candidate {
    const char *element;
    bool nvidia;
  };
  std::vector<Candidate> candidates;
  // Names match exactly, so "h264" leaves the list empty and ends in nullopt.
  if (encoding == "H264") {
    candidates = {{"nvh264dec", true}, {"avdec_h264", false}, {"openh264dec", false}};
  } else if (encoding == "H265") {
    candidates = {{"nvh265dec", true}, {"avdec_h265", false}};
  } else if (encoding == "VP8") {
    candidates = {{"nvvp8dec", true}, {"vp8dec", false}};
  } else if (encoding == "VP9") {
    candidates = {{"nvvp9dec", true}, {"vp9dec", false}};
  }
  for (const Candidate &candidate : candidates) {
    if (candidate.nvidia && registry.nvdec_disabled) {
      continue;
    }
    // Calling an empty std::function throws, so an unset callback counts as having no decoder.
    if (registry.registered && registry.registered(candidate.element)) {
      return std::string(candidate.element);
    }
  }
  if (encoding == "H264") {
    GST_WARNING("Internal H264 decoder is unavailable, not advertising its formats");
  }
  // A string_view need not end in a null byte, hence the explicit length.
  GST_ERROR("No VideoDecoder found for %.*s", static_cast<int>(encoding.size()), encoding.data());
  return std::nullopt;
}

} // namespace livekit_ffi
