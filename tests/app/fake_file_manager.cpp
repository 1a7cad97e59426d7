// A file manager on the session bus for the reveal tests: owns org.freedesktop.FileManager1,
// answers ShowItems and appends each call to the log file named by its argument, one line of
// the URIs (space-separated), "|" and the startup id. Prints "ready" once the name is owned.
#include <cstdio>
#include <gio/gio.h>

namespace {

constexpr char introspection[] = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startup_id" direction="in"/>
    </method>
  </interface>
</node>)";

const char *log_path = nullptr;

void call(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *method,
          GVariant *parameters, GDBusMethodInvocation *invocation, gpointer) {
  if (g_strcmp0(method, "ShowItems") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                               "unknown method");
    return;
  }
  GVariantIter *uris = nullptr;
  const gchar *startup = nullptr;
  g_variant_get(parameters, "(as&s)", &uris, &startup);
  if (FILE *log = std::fopen(log_path, "a")) {
    const gchar *uri = nullptr;
    bool first = true;
    while (g_variant_iter_next(uris, "&s", &uri)) {
      std::fprintf(log, first ? "%s" : " %s", uri);
      first = false;
    }
    std::fprintf(log, "|%s\n", startup);
    std::fclose(log);
  }
  g_variant_iter_free(uris);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable vtable = {call, nullptr, nullptr, {}};
GDBusNodeInfo *node = nullptr;

void bus_acquired(GDBusConnection *connection, const gchar *, gpointer) {
  g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1",
                                    node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
}

void name_acquired(GDBusConnection *, const gchar *, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

void name_lost(GDBusConnection *, const gchar *, gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop *>(loop));
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  log_path = argv[1];
  node = g_dbus_node_info_new_for_xml(introspection, nullptr);
  GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                 bus_acquired, name_acquired, name_lost, loop, nullptr);
  g_main_loop_run(loop);
  return 1;
}
