// A GStreamer plugin for the tests: a device provider offering "Test Camera", a live colour-bar
// picture in 640x480 and 1280x720, and "Test Microphone", a live tone. A program started with
// GST_PLUGIN_PATH at its folder lists them as it would a real camera and microphone.
//
// Built without the sanitizers: GStreamer's plugin scanner, which loads it first, is not
// instrumented.
#include <gst/gst.h>

namespace {

struct TestDevice {
  const char *name;
  const char *device_class;
  const char *caps;
  const char *launch;
};

constexpr TestDevice test_devices[] = {
    {"Test Camera", "Video/Source",
     "video/x-raw,width=640,height=480,framerate=30/1;"
     "video/x-raw,width=1280,height=720,framerate=30/1",
     "videotestsrc is-live=true pattern=smpte75"},
    {"Test Microphone", "Audio/Source", "audio/x-raw", "audiotestsrc is-live=true wave=sine"},
};

GstElement *create_test_element(GstDevice *device, const gchar *name) {
  const auto *launch = static_cast<const char *>(g_object_get_data(G_OBJECT(device), "launch"));
  GstElement *bin = gst_parse_bin_from_description(launch, TRUE, nullptr);
  if (bin != nullptr && name != nullptr) gst_object_set_name(GST_OBJECT(bin), name);
  return bin;
}

GType test_device_type() {
  static const GType type = g_type_register_static_simple(
      GST_TYPE_DEVICE, "VelmoraPluginTestDevice", sizeof(GstDeviceClass),
      [](gpointer klass, gpointer) {
        GST_DEVICE_CLASS(klass)->create_element = create_test_element;
      },
      sizeof(GstDevice), nullptr, GTypeFlags(0));
  return type;
}

GList *probe_test_devices(GstDeviceProvider *) {
  GList *list = nullptr;
  for (const TestDevice &d : test_devices) {
    GstCaps *caps = gst_caps_from_string(d.caps);
    auto *device = GST_DEVICE(g_object_new(test_device_type(), "display-name", d.name,
                                           "device-class", d.device_class, "caps", caps, nullptr));
    gst_caps_unref(caps);
    g_object_set_data(G_OBJECT(device), "launch", const_cast<char *>(d.launch));
    list = g_list_append(list, device);
  }
  return list;
}

GType test_provider_type() {
  static const GType type = g_type_register_static_simple(
      GST_TYPE_DEVICE_PROVIDER, "VelmoraPluginTestDevices", sizeof(GstDeviceProviderClass),
      [](gpointer klass, gpointer) {
        auto *provider = GST_DEVICE_PROVIDER_CLASS(klass);
        provider->probe = probe_test_devices;
        gst_device_provider_class_set_static_metadata(provider, "Velmora test devices",
                                                      "Source/Audio/Video",
                                                      "A test camera and microphone", "Velmora");
      },
      sizeof(GstDeviceProvider), nullptr, GTypeFlags(0));
  return type;
}

gboolean plugin_init(GstPlugin *plugin) {
  return gst_device_provider_register(plugin, "velmoratestdevices", GST_RANK_PRIMARY,
                                      test_provider_type());
}

} // namespace

#define PACKAGE "velmora-tests"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, velmoratestdevices,
                  "Test camera and microphone", plugin_init, "1.0", "Proprietary", "velmora-tests",
                  "https://velmora.invalid")
