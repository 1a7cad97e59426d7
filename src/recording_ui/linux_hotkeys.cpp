#include "recording_ui/linux_hotkeys.hpp"

#include <gio/gio.h>

namespace recording_ui::linux_hotkeys {

std::optional<std::size_t> shortcut_index(std::string_view id) {
  for (std::size_t i = 0; i < shortcut_ids.size(); ++i)
    if (shortcut_ids[i] == id) return i;
  return std::nullopt;
}

std::string trigger(const Shortcut &shortcut) {
  std::string out;
  if (shortcut.ctrl) out += "CTRL+";
  if (shortcut.shift) out += "SHIFT+";
  if (shortcut.alt) out += "ALT+";
  if (shortcut.super_key) out += "LOGO+";
  if (shortcut.key.size() == 1 && shortcut.key[0] >= 'A' && shortcut.key[0] <= 'Z')
    out += static_cast<char>(shortcut.key[0] - 'A' + 'a');
  else
    out += shortcut.key;
  return out;
}

std::map<std::size_t, std::string> read_bindings(GVariant *shortcuts) {
  std::map<std::size_t, std::string> out;
  if (!shortcuts || !g_variant_is_of_type(shortcuts, G_VARIANT_TYPE("a(sa{sv})"))) return out;
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const char *id = nullptr;
  GVariant *properties = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
    const char *text = nullptr;
    const auto index = shortcut_index(id);
    if (index && g_variant_lookup(properties, "trigger_description", "&s", &text) && *text)
      out.insert_or_assign(*index, text);
    g_variant_unref(properties);
  }
  return out;
}

} // namespace recording_ui::linux_hotkeys
