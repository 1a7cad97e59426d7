/*
 * Answers file dialogs without showing any, by turning each portal call into a Response signal
 * followed by the request's handle. The test's thread sets the scripted answer and the service's
 * thread reads it, both under mutex_.
 */
#include "support/fake_file_chooser.hpp"

namespace velmora::testing {
namespace {

// GDBus checks incoming arguments against this XML, so answer can rely on their number and types.
constexpr const char *chooser_xml = R"(<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SaveFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
  </interface>
</node>)";

} // namespace

// The callback uses the members set before service_, which is declared last and so destroyed
// first, ending its thread while they still exist.
FakeFileChooser::FakeFileChooser(std::uint32_t code, std::vector<std::string> uris)
    : code_(code), uris_(std::move(uris)),
      service_("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", chooser_xml,
               [this](const FakeBusService::Call &call) -> GVariant * { return answer(call); }) {}

// Code and URIs change under one lock, so no dialog gets a mix of old and new.
void FakeFileChooser::answer_with(std::uint32_t code, std::vector<std::string> uris) {
  const std::lock_guard lock(mutex_);
  code_ = code;
  uris_ = std::move(uris);
}

GVariant *FakeFileChooser::answer(const FakeBusService::Call &call) {
  std::uint32_t code = 0;
  std::vector<std::string> uris;
  {
    const std::lock_guard lock(mutex_);
    code = code_;
    uris = uris_;
  }
  GVariant *options = g_variant_get_child_value(call.arguments, 2);
  const gchar *token = "";
  g_variant_lookup(options, "handle_token", "&s", &token);
  std::string sender;
  // Builds the sender part of the request path: ":1.42" becomes "1_42".
  for (const char c : call.sender)
    if (c != ':') sender += c == '.' ? '_' : c;
  const std::string path =
      "/org/freedesktop/portal/desktop/request/" + sender + "/" + std::string(token);
  // token points into the options, so they are released only after the path has copied it.
  g_variant_unref(options);
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
  // With no URIs the "uris" key is left out rather than sent empty.
  if (!uris.empty()) {
    std::vector<const gchar *> list;
    for (const auto &uri : uris)
      list.push_back(uri.c_str());
    g_variant_builder_add(&results, "{sv}", "uris",
                          g_variant_new_strv(list.data(), static_cast<gssize>(list.size())));
  }
  // The answer may come before the reply: the caller listens before it asks.
  service_.emit_signal(path, "org.freedesktop.portal.Request", "Response",
                       g_variant_new("(u@a{sv})", code, g_variant_builder_end(&results)));
  return g_variant_new("(o)", path.c_str());
}

} // namespace velmora::testing
