/*
 * Plays the new-message sound and hands notifications to the desktop's service over D-Bus, with a
 * separate popup as the second choice. The dispatch functions own no shared state: they copy or
 * move the notification into detached threads, where the blocking calls run. There the text is
 * compacted and escaped according to what the service reports, and the avatar value is reduced to
 * a real file in a cache folder before it can serve as icon. Failures travel back as strings or
 * empty values, and the detached work prints those of the two display routes to stderr.
 */
#include "app/desktop_notifications.hpp"

#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>

#include <gio/gio.h>
#include <gst/gst.h>

#include "app/notification_popup.hpp"
#include "app/notification_text.hpp"
#include "common/services.hpp"
#include "common/utf8.hpp"
#include "screens/media_player.hpp"

namespace notifications {
namespace {

namespace fs = std::filesystem;

constexpr const char *bus_name = "org.freedesktop.Notifications";
constexpr const char *object_path = "/org/freedesktop/Notifications";
constexpr const char *interface_name = "org.freedesktop.Notifications";

// unique_ptr skips its deleter for a null pointer, so neither deleter here has to test for one.
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
  void operator()(GVariant *value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// Consumes the error: the message is copied into a string before g_error_free releases it, so the
// caller must not use the pointer afterwards.
std::string take_error(GError *error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown";
  if (error != nullptr) g_error_free(error);
  return "Linux notification service: " + text;
}

// Starts `work` on a detached thread; a thread that cannot be started drops the work.
template <class F> void detach(F work) {
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error &) {
  }
}

// Reads the link to the running binary, so the result does not depend on the working folder.
std::optional<fs::path> executable_folder() {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

bool regular_file(const fs::path &path) {
  // The error_code overload turns a missing or unreadable path into false instead of an exception.
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// Whether `path` (canonical) lies below `root` (canonical).
bool inside(const fs::path &path, const fs::path &root) {
  // Compares whole components, not characters, so "/a/bc" is not below "/a/b". The root itself
  // does not count as inside, because at least one component must remain after it.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p)
    if (p == path.end() || *p != *r) return false;
  return p != path.end();
}

// A cache folder of ours: a "files" or "avatars" component between the data folder and the file.
bool in_own_cache(const fs::path &canonical, const fs::path &data_root) {
  if (!inside(canonical, data_root)) return false;
  const fs::path rest = canonical.lexically_relative(data_root);
  // With the root "/d/data", the file "/d/data/7/files/a.jpg" leaves "7/files/a.jpg" and matches
  // at "files". A file that is merely named "files" does not match.
  for (auto part = rest.begin(); part != rest.end(); ++part) {
    if (std::next(part) == rest.end()) break; // the file's own name does not count
    if (*part == "files" || *part == "avatars") return true;
  }
  return false;
}

} // namespace

// ---- dispatch -----------------------------------------------------------------------------------

void dispatch_message_notification(MessageNotification notification) {
  if (!notification.sound) return;
  detach([] { play_notification_sound(); });
}

void dispatch_standalone_message_notification(MessageNotification notification) {
  // Passes a copy, so the notification is still whole when the next statement moves it into the
  // thread. That thread must own its strings, since the caller may have returned long before they
  // are read.
  dispatch_message_notification(notification);
  detach([notification = std::move(notification)] {
    auto shown = show_os_notification(notification);
    if (shown) return;
    std::fprintf(stderr, "Could not show native notification: %s\n", shown.error().c_str());
    if (auto popup = spawn_notification_popup(notification); !popup)
      std::fprintf(stderr, "Could not show fallback notification: %s\n", popup.error().c_str());
  });
}

// ---- the native notification --------------------------------------------------------------------

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the ampersand of an entity just written is not escaped again: "a<b
  // & c" gives "a&lt;b &amp; c". Multi-byte UTF-8 passes unchanged, as its bytes never equal these
  // ASCII characters.
  for (const char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

std::string notification_body(std::string_view body, bool markup) {
  // Shortening comes before escaping; the other way round the cut could split an entity such as
  // "&amp;" and would count its letters as text. The escaped result may therefore be longer than
  // the limit.
  std::string text = compact_notification_text(body);
  return markup ? escape_markup(text) : text;
}

std::expected<void, std::string> show_os_notification(const MessageNotification &notification) {
  // GLib wants this to be null on entry to each call. It can be reused because every failure
  // returns at once.
  GError *error = nullptr;
  // A connection of our own: the process-wide shared one would tie this thread's failures (and
  // its closing) to every other user of the bus.
  gchar *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) return std::unexpected(take_error(error));
  std::unique_ptr<GDBusConnection, ObjectUnref> connection(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  // Freed before the connection is tested, so success and failure both release it.
  g_free(address);
  if (!connection) return std::unexpected(take_error(error));
  const int timeout = static_cast<int>(bus_call_timeout.count());

  // Asked before Notify because the answer decides whether the body is escaped. A reply of another
  // type than "(as)" also arrives as an error.
  Variant capabilities(g_dbus_connection_call_sync(
      connection.get(), bus_name, object_path, interface_name, "GetCapabilities", nullptr,
      G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, timeout, nullptr, &error));
  if (!capabilities) return std::unexpected(take_error(error));
  bool markup = false;
  {
    GVariantIter *names = nullptr;
    g_variant_get(capabilities.get(), "(as)", &names);
    const gchar *name = nullptr;
    // "&s" borrows the string from the reply, so nothing is freed here and the name is valid only
    // while the reply lives.
    while (g_variant_iter_next(names, "&s", &name))
      if (std::string_view(name) == "body-markup") markup = true;
    g_variant_iter_free(names);
  }

  const std::string body = notification_body(notification.body, markup);
  std::string icon(default_icon_name);
  if (notification.avatar_path)
    if (const auto file = resolve_notification_avatar_path(*notification.avatar_path)) {
      icon.clear();
      // D-Bus strings must be valid UTF-8, while a Linux file name may hold other bytes, so the
      // path is not copied raw.
      common::utf8::append_valid(icon, file->native());
    }
  std::string summary;
  common::utf8::append_valid(summary, common::utf8::trim(notification.title));

  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("velmora"));
  g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string("im.received"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
  // The sound is played by this program, so the service is asked not to add its own.
  g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  // The 0 replaces no earlier notification, and the empty string array offers no actions.
  // g_variant_new consumes the hints builder and returns a floating reference, which the call
  // below takes over; wrapping it in Variant would release it twice.
  GVariant *arguments =
      g_variant_new("(susss@asa{sv}i)", application_name.data(), 0u, icon.c_str(), summary.c_str(),
                    body.c_str(), g_variant_new_strv(nullptr, 0), &hints, expiry_ms);
  Variant reply(g_dbus_connection_call_sync(connection.get(), bus_name, object_path, interface_name,
                                            "Notify", arguments, G_VARIANT_TYPE("(u)"),
                                            G_DBUS_CALL_FLAGS_NONE, timeout, nullptr, &error));
  if (!reply) return std::unexpected(take_error(error));
  return {};
}

// ---- avatar files -------------------------------------------------------------------------------

std::optional<fs::path> resolve_notification_avatar_path(std::string_view value) {
  const std::string_view text = common::utf8::trim(value);
  if (text.empty() || text.starts_with("data:") || text.starts_with("http")) return std::nullopt;
  // System calls stop at a NUL, so the path opened would differ from the text given.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  auto base = services::try_app_data_directory();
  if (!base) return std::nullopt;
  std::error_code error;
  const fs::path data_root = fs::canonical(*base / "data", error);
  if (error) return std::nullopt;
  const fs::path given(text);
  const fs::path candidate = given.is_absolute() ? given : *base / given;
  // Links and ".." are resolved before the folder check, so a link inside a cache is judged by its
  // target. Relative values start at the base folder, for example "data/7/avatars/a.png".
  const fs::path canonical = fs::canonical(candidate, error);
  if (error || !regular_file(canonical) || !in_own_cache(canonical, data_root)) return std::nullopt;
  return canonical;
}

// ---- the sound ----------------------------------------------------------------------------------

std::vector<fs::path> notification_sound_candidates() {
  std::vector<fs::path> out;
  if (const auto folder = executable_folder()) {
    out.push_back(*folder / sound_file);
    out.push_back(*folder / ".." / "Resources" / sound_file);
    out.push_back(*folder / ".." / "share" / "velmora" / sound_file);
  }
  return out;
}

void play_notification_sound() {
  // The search ends at the first existing file, even if playing it fails.
  for (const fs::path &candidate : notification_sound_candidates())
    if (regular_file(candidate)) {
      (void)play_sound_file(candidate);
      return;
    }
}

// Blocks its thread until the sound ends, fails or runs out of time. An error reported during
// playback still returns true, because playback had started.
bool play_sound_file(const fs::path &path) {
  if (!media_player::initialize_gstreamer()) return false;
  // Needs an absolute path; a relative one gives null and so false.
  gchar *uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) return false;
  GstElement *element = gst_element_factory_make("playbin", nullptr);
  if (element == nullptr) {
    g_free(uri);
    return false;
  }
  // The variadic call does no conversion, so the volume must be passed as a double.
  g_object_set(element, "uri", uri, "volume", sound_volume, nullptr);
  g_free(uri);
  if (gst_element_set_state(element, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    gst_element_set_state(element, GST_STATE_NULL);
    gst_object_unref(element);
    return false;
  }
  const auto started = std::chrono::steady_clock::now();
  if (GstBus *bus = gst_element_get_bus(element)) {
    for (;;) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::steady_clock::now() - started)
                               .count();
      // Whole seconds are truncated, so 5.9 s counts as 5 and the loop goes on until 6 s. A wait
      // begun just before that adds up to 200 ms.
      if (seconds > 5) break;
      GstMessage *message = gst_bus_timed_pop_filtered(
          bus, 200 * GST_MSECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
      if (message != nullptr) {
        gst_message_unref(message);
        break;
      }
    }
    gst_object_unref(bus);
  } else {
    // Without a bus the end cannot be observed, so a fixed pause lets the sound be heard before
    // the shutdown below.
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
  }
  // GStreamer requires the NULL state before the last reference is dropped.
  gst_element_set_state(element, GST_STATE_NULL);
  gst_object_unref(element);
  return true;
}

} // namespace notifications
