#include "native/vaapi/gst_element_util.hpp"

#include <gst/gst.h>

namespace livekit_ffi {

GstElement *make_codec_element(const std::string &element) {
  if (element.find(' ') == std::string::npos) {
    return gst_element_factory_make(element.c_str(), nullptr);
  }
  GError *error = nullptr;
  // TRUE gives the bin ghost pads for its unlinked pads, so callers can link it like a single
  // element.
  GstElement *bin = gst_parse_bin_from_description(element.c_str(), TRUE, &error);
  g_clear_error(&error);
  return bin;
}

void set_first_property(GstElement *element, std::initializer_list<const char *> names,
                        int64_t value) {
  for (const char *name : names) {
    GParamSpec *spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), name);
    if (spec == nullptr || (spec->flags & G_PARAM_WRITABLE) == 0) {
      continue;
    }
    GValue source = G_VALUE_INIT;
    GValue target = G_VALUE_INIT;
    g_value_init(&source, G_TYPE_INT64);
    g_value_set_int64(&source, value);
    g_value_init(&target, spec->value_type);
    if (spec->value_type == G_TYPE_BOOLEAN) {
      g_value_set_boolean(&target, value != 0);
      g_object_set_property(G_OBJECT(element), name, &target);
    } else if (g_value_transform(&source, &target) && !g_param_value_validate(spec, &target)) {
      g_object_set_property(G_OBJECT(element), name, &target);
    }
    g_value_unset(&target);
    g_value_unset(&source);
    return;
  }
}

} // namespace livekit_ffi
