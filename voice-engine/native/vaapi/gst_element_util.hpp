// Small GStreamer helpers the hardware codec backends share: building an element that tests may
// replace with a stand-in described with properties, and setting properties that only some
// elements have.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

using GstElement = struct _GstElement;

namespace livekit_ffi {

// An element by factory name, or a bin from a description with properties ("identity
// drop-probability=1.0"). Null when it cannot be made.
GstElement *make_codec_element(const std::string &element);

// Sets the first of the named properties the element has, converting the value to its type;
// nothing when it has none of them (a stand-in has none).
void set_first_property(GstElement *element, std::initializer_list<const char *> names,
                        int64_t value);

} // namespace livekit_ffi
