#include "screens/file_dialog.hpp"

#include "screens/save_dialog.hpp"

#include <gio/gio.h>

#include <random>

namespace screens::file_dialog {
namespace {

constexpr const char *portal_name = "org.freedesktop.portal.Desktop";
constexpr const char *portal_path = "/org/freedesktop/portal/desktop";
constexpr const char *chooser_interface = "org.freedesktop.portal.FileChooser";
constexpr const char *request_interface = "org.freedesktop.portal.Request";
// The portal's answer codes: 0 chosen, 1 cancelled, 2 ended otherwise.
constexpr guint32 response_chosen = 0;
constexpr guint32 response_cancelled = 1;
// A portal answer naming more files than this is cut (a dialog result, not a bulk import).
constexpr gsize max_chosen_files = 4096;

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
  void operator()(GVariant *value) const { g_variant_unref(value); }
};
struct ContextUnref {
  void operator()(GMainContext *context) const { g_main_context_unref(context); }
};

std::string take_error(GError *error, std::string_view what) {
  std::string text(what);
  text += ": ";
  text += error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// The request object path the portal will use for our token: the unique name without ':' and
// with '.' as '_'.
std::string request_path(std::string_view unique_name, std::string_view token) {
  std::string sender;
  for (const char c : unique_name)
    if (c != ':') sender += c == '.' ? '_' : c;
  return std::string(portal_path) + "/request/" + sender + "/" + std::string(token);
}

struct Answer {
  bool done = false;
  guint32 code = 2;
  std::vector<std::string> paths;
};

void on_response(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *,
                 GVariant *parameters, gpointer data) {
  auto &answer = *static_cast<Answer *>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
    answer.done = true;
    return;
  }
  GVariant *results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &answer.code, &results);
  const std::unique_ptr<GVariant, VariantUnref> owned(results);
  answer.done = true;
  if (answer.code != response_chosen) return;
  const gchar **uris = nullptr;
  if (!g_variant_lookup(results, "uris", "^a&s", &uris)) return;
  for (gsize i = 0; uris[i] != nullptr && i < max_chosen_files; ++i) {
    // Only local files are paths; a remote document is skipped.
    gchar *path = g_filename_from_uri(uris[i], nullptr, nullptr);
    if (path == nullptr) continue;
    answer.paths.emplace_back(path);
    g_free(path);
  }
  g_free(static_cast<gpointer>(uris));
}

void add_filter(GVariantBuilder &builder, const FileFilter &filter, bool current) {
  const auto patterns = [&] {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(us)"));
    for (const std::string &extension : filter.extensions)
      g_variant_builder_add(&list, "(us)", 0u, ("*." + extension).c_str());
    return g_variant_builder_end(&list);
  };
  GVariantBuilder filters;
  g_variant_builder_init(&filters, G_VARIANT_TYPE("a(sa(us))"));
  g_variant_builder_add(&filters, "(s@a(us))", filter.name.c_str(), patterns());
  g_variant_builder_add(&builder, "{sv}", "filters", g_variant_builder_end(&filters));
  if (current)
    g_variant_builder_add(&builder, "{sv}", "current_filter",
                          g_variant_new("(s@a(us))", filter.name.c_str(), patterns()));
}

GVariant *options(const OpenFilesRequest &request, const std::string &token) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&builder, "{sv}", "multiple", g_variant_new_boolean(request.multiple));
  g_variant_builder_add(&builder, "{sv}", "modal", g_variant_new_boolean(TRUE));
  if (request.directory)
    g_variant_builder_add(&builder, "{sv}", "directory", g_variant_new_boolean(TRUE));
  if (request.filter) add_filter(builder, *request.filter, false);
  if (request.current_folder)
    g_variant_builder_add(&builder, "{sv}", "current_folder",
                          g_variant_new_bytestring(request.current_folder->c_str()));
  return g_variant_builder_end(&builder);
}

GVariant *options(const SaveFileRequest &request, const std::string &token) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&builder, "{sv}", "modal", g_variant_new_boolean(TRUE));
  if (request.filter) add_filter(builder, *request.filter, true);
  if (!request.current_name.empty())
    g_variant_builder_add(&builder, "{sv}", "current_name",
                          g_variant_new_string(request.current_name.c_str()));
  if (request.current_folder)
    g_variant_builder_add(&builder, "{sv}", "current_folder",
                          g_variant_new_bytestring(request.current_folder->c_str()));
  return g_variant_builder_end(&builder);
}

template <class Call> std::expected<std::vector<std::string>, std::string> on_bus(Call call) {
  GError *error = nullptr;
  const std::unique_ptr<GDBusConnection, Unref> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) return std::unexpected(take_error(error, "File dialog"));
  // The answer comes as a signal; it is dispatched on a context of this call alone.
  const std::unique_ptr<GMainContext, ContextUnref> context(g_main_context_new());
  g_main_context_push_thread_default(context.get());
  auto result = call(bus.get(), context.get());
  g_main_context_pop_thread_default(context.get());
  return result;
}

template <class Options>
std::expected<std::vector<std::string>, std::string>
run(GDBusConnection *bus, GMainContext *context, const char *method, const std::string &title,
    Options make_options) {
  const std::string token = "velmora" + std::to_string(std::random_device{}() & 0x7fffffff);
  const std::string expected_path = request_path(
      g_dbus_connection_get_unique_name(bus) ? g_dbus_connection_get_unique_name(bus) : "", token);
  Answer answer;
  // Subscribed before the call, so an answer that comes at once is not missed.
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, portal_name, request_interface, "Response", expected_path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_response, &answer, nullptr);
  GError *error = nullptr;
  GVariant *reply = g_dbus_connection_call_sync(
      bus, portal_name, portal_path, chooser_interface, method,
      g_variant_new("(ss@a{sv})", "", title.c_str(), make_options(token)), G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (reply == nullptr) {
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    return std::unexpected(take_error(error, "File dialog"));
  }
  const gchar *handle = nullptr;
  g_variant_get(reply, "(&o)", &handle);
  guint other = 0;
  // An older portal picks its own request path; follow the one it names.
  if (handle != nullptr && expected_path != handle)
    other = g_dbus_connection_signal_subscribe(bus, portal_name, request_interface, "Response",
                                               handle, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                               on_response, &answer, nullptr);
  g_variant_unref(reply);
  // A tick wakes the wait now and then, so a bus that closes under it ends the wait too.
  GSource *tick = g_timeout_source_new_seconds(1);
  g_source_set_callback(
      tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(tick, context);
  while (!answer.done && !g_dbus_connection_is_closed(bus))
    g_main_context_iteration(context, TRUE);
  g_source_destroy(tick);
  g_source_unref(tick);
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  if (other != 0) g_dbus_connection_signal_unsubscribe(bus, other);
  if (!answer.done) return std::unexpected(std::string("File dialog: the session bus closed"));
  if (answer.code == response_cancelled) return std::vector<std::string>{};
  if (answer.code != response_chosen)
    return std::unexpected(std::string("File dialog: the portal ended the dialog"));
  return std::move(answer.paths);
}

class PortalFileDialog final : public FileDialog {
public:
  std::expected<std::vector<std::string>, std::string>
  open_files(const OpenFilesRequest &request) override {
    return on_bus([&](GDBusConnection *bus, GMainContext *context) {
      return run(bus, context, "OpenFile", request.title,
                 [&](const std::string &token) { return options(request, token); });
    });
  }
};

class PortalSaveDialog final : public SaveDialog {
public:
  std::expected<std::optional<std::string>, std::string>
  save_file(const SaveFileRequest &request) override {
    auto chosen = on_bus([&](GDBusConnection *bus, GMainContext *context) {
      return run(bus, context, "SaveFile", request.title,
                 [&](const std::string &token) { return options(request, token); });
    });
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    if (chosen->empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(chosen->front()));
  }
};

} // namespace

std::shared_ptr<FileDialog> portal_file_dialog() { return std::make_shared<PortalFileDialog>(); }
std::shared_ptr<SaveDialog> portal_save_dialog() { return std::make_shared<PortalSaveDialog>(); }

} // namespace screens::file_dialog
