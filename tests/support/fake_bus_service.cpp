/*
 * Plays a D-Bus service for tests by joining the session bus over a private connection and
 * handling incoming calls on a dedicated GLib thread. Objects, fixed properties and hooks are set
 * up first; start then registers the objects, claims the name and launches the loop. Method calls
 * and hooked property accesses become entries in calls_, which the test's thread reads or waits on
 * under lock_. The destructor stops the loop's thread before it releases what the callbacks use.
 */
#include "support/fake_bus_service.hpp"

namespace velmora::testing {

FakeBusService::FakeBusService(std::string name, std::string object_path, std::string interface_xml,
                               Handler handler, std::map<std::string, GVariant *> properties)
    : name_(std::move(name)), objects_{{std::move(object_path), std::move(interface_xml)}},
      handler_(std::move(handler)), properties_(std::move(properties)) {
  // Sinking a floating value gives the service a reference of its own, which the destructor drops.
  for (auto &[key, value] : properties_)
    g_variant_ref_sink(value);
}

FakeBusService::~FakeBusService() {
  // loop_ is set only once start has succeeded, so after a failed start there is no thread to
  // stop.
  if (loop_ != nullptr) {
    // Quit from inside the loop: a quit before its thread entered the loop would be lost, and the
    // join would wait for ever.
    GSource *quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop *>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    if (thread_.joinable()) thread_.join();
    g_main_loop_unref(loop_);
  }
  if (connection_ != nullptr) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  if (context_ != nullptr) g_main_context_unref(context_);
  for (GDBusMethodInvocation *invocation : held_)
    g_object_unref(invocation);
  // Each logged call owns one reference to its arguments. The copies given out by calls and
  // wait_for share the pointer without a reference, so their arguments must not be used after
  // this.
  for (auto &call : calls_)
    g_variant_unref(call.arguments);
  for (auto &[key, value] : properties_)
    g_variant_unref(value);
}

void FakeBusService::emit_signal(const std::string &path, const std::string &interface,
                                 const std::string &signal, GVariant *parameters) {
  if (connection_ != nullptr)
    g_dbus_connection_emit_signal(connection_, nullptr, path.c_str(), interface.c_str(),
                                  signal.c_str(), parameters, nullptr);
}

// Objects are registered before the name is requested, so a client that sees the name appear finds
// them in place. On failure, whatever was created stays in the members for the destructor.
bool FakeBusService::start() {
  context_ = g_main_context_new();
  // GDBus delivers an object's calls to the context that was thread-default when it was
  // registered. Without this push they would go to the global default context instead of the
  // service's loop.
  g_main_context_push_thread_default(context_);
  GError *error = nullptr;
  gchar *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) {
    g_error_free(error);
    g_main_context_pop_thread_default(context_);
    return false;
  }
  // A connection separate from the process-wide one of g_bus_get_sync gives the service its own
  // unique name, even when the code under test runs in the same process.
  connection_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  bool ok = connection_ != nullptr && register_objects(&error);
  if (ok) {
    GVariant *reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name_.c_str(), 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    // Stays 0 when the request fails, so a missing reply is rejected below just like a name that
    // someone else owns.
    guint32 result = 0;
    if (reply != nullptr) {
      g_variant_get(reply, "(u)", &result);
      g_variant_unref(reply);
    }
    ok = result == 1; // primary owner
  }
  // A name already taken comes back as an ordinary reply, so error can be null even when ok is
  // false.
  if (error != nullptr) g_error_free(error);
  // Only one thread at a time can own the context, so it is released here before the new thread
  // acquires it. Calls arriving in between wait in the context until the loop runs.
  g_main_context_pop_thread_default(context_);
  if (!ok) return false;
  loop_ = g_main_loop_new(context_, FALSE);
  thread_ = std::thread([this] {
    // Makes context_ the default on this thread too, so an object that a handler adds through
    // register_object is served by the same loop.
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  return true;
}

void FakeBusService::add_object(std::string object_path, std::string interface_xml) {
  objects_.push_back({std::move(object_path), std::move(interface_xml)});
}

void FakeBusService::use_property_hooks(PropertyGetter get, PropertySetter set) {
  get_ = std::move(get);
  set_ = std::move(set);
}

// Stops at the first interface that fails and leaves the earlier ones registered. XML that parses
// but describes no interface also gives false, with error left unset.
bool FakeBusService::register_interfaces(const std::string &path, const std::string &xml,
                                         GError **error) {
  static const GDBusInterfaceVTable vtable = {&FakeBusService::on_method,
                                              &FakeBusService::on_property,
                                              &FakeBusService::on_set_property,
                                              {}};
  GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(xml.c_str(), error);
  bool ok = node != nullptr && node->interfaces != nullptr && node->interfaces[0] != nullptr;
  for (GDBusInterfaceInfo **interface = ok ? node->interfaces : nullptr;
       ok && *interface != nullptr; ++interface)
    ok = g_dbus_connection_register_object(connection_, path.c_str(), *interface, &vtable, this,
                                           nullptr, error) != 0;
  // GDBus holds its own reference to each registered interface description, so the parsed tree can
  // be released.
  if (node != nullptr) g_dbus_node_info_unref(node);
  return ok;
}

bool FakeBusService::register_objects(GError **error) {
  for (const Object &object : objects_)
    if (!register_interfaces(object.path, object.xml, error)) return false;
  return true;
}

bool FakeBusService::register_object(const std::string &path, const std::string &interface_xml) {
  GError *error = nullptr;
  const bool ok = register_interfaces(path, interface_xml, &error);
  if (error != nullptr) g_error_free(error);
  return ok;
}

void FakeBusService::schedule(std::chrono::milliseconds delay, std::function<void()> work) {
  GSource *timer = g_timeout_source_new(static_cast<guint>(delay.count()));
  // The function moves to the heap because it must outlive this call. The destroy notify deletes
  // it when the source goes away, whether or not it ever ran.
  g_source_set_callback(
      timer,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()> *>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()> *>(data); });
  g_source_attach(timer, context_);
  g_source_unref(timer);
}

// Takes over the caller's reference without adding one; the destructor drops it.
void FakeBusService::hold(GDBusMethodInvocation *invocation) {
  const std::lock_guard guard(lock_);
  held_.push_back(invocation);
}

std::string FakeBusService::unique_name() const {
  const gchar *name =
      connection_ != nullptr ? g_dbus_connection_get_unique_name(connection_) : nullptr;
  return name != nullptr ? name : "";
}

namespace {

FakeBusService::Call call_of(const gchar *sender, const gchar *path, const gchar *interface,
                             std::string method, GVariant *arguments) {
  FakeBusService::Call call;
  call.sender = sender != nullptr ? sender : "";
  call.path = path != nullptr ? path : "";
  call.interface = interface != nullptr ? interface : "";
  call.method = std::move(method);
  call.signature = g_variant_get_type_string(arguments);
  gchar *printed = g_variant_print(arguments, TRUE);
  call.printed = printed;
  g_free(printed);
  // Arguments from a method call are borrowed and gain a reference here, while tuples built for
  // "Get" and "Set" are floating and get adopted. Either way the Call ends up with exactly one to
  // release.
  call.arguments = g_variant_ref_sink(arguments);
  return call;
}

} // namespace

void FakeBusService::record(Call call) {
  {
    const std::lock_guard guard(lock_);
    // The entry now carries the reference taken in call_of, so a Call must be recorded no more
    // than once.
    calls_.push_back(std::move(call));
  }
  changed_.notify_all();
}

void FakeBusService::on_method(GDBusConnection *, const gchar *sender, const gchar *path,
                               const gchar *interface, const gchar *method, GVariant *parameters,
                               GDBusMethodInvocation *invocation, gpointer self_pointer) {
  auto &self = *static_cast<FakeBusService *>(self_pointer);
  Call call = call_of(sender, path, interface, method, parameters);
  // With an invocation handler the call is logged before any answer goes out, so a caller that
  // has its answer finds its call logged.
  if (self.invocation_handler_) {
    self.record(call);
    if (self.invocation_handler_(call, invocation)) return;
  }
  GVariant *reply = self.handler_ ? self.handler_(call) : nullptr;
  // Without an invocation handler the call is logged after the handler has returned, so a test
  // woken by wait_for knows the handler is done.
  if (!self.invocation_handler_) self.record(call);
  if (reply != nullptr)
    g_dbus_method_invocation_return_value(invocation, reply);
  else
    g_dbus_method_invocation_return_dbus_error(invocation, "org.velmora.Test.Refused", "refused");
}

GVariant *FakeBusService::on_property(GDBusConnection *, const gchar *sender, const gchar *path,
                                      const gchar *interface, const gchar *property, GError **error,
                                      gpointer self_pointer) {
  auto &self = *static_cast<FakeBusService *>(self_pointer);
  if (self.get_) {
    // Logged before the hook runs, so refused reads appear too. Reads of the fixed properties
    // below are not logged.
    self.record(call_of(sender, path, interface, "Get", g_variant_new("(s)", property)));
    GVariant *value = self.get_(path, property);
    if (value == nullptr)
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED, "refused %s", property);
    return value;
  }
  // The lookup uses the property name alone, so objects with a property of the same name share one
  // value.
  const auto found = self.properties_.find(property);
  if (found == self.properties_.end()) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }
  // GDBus drops one reference to the returned value; the extra one keeps the stored value alive
  // for the next read.
  return g_variant_ref(found->second);
}

gboolean FakeBusService::on_set_property(GDBusConnection *, const gchar *sender, const gchar *path,
                                         const gchar *interface, const gchar *property,
                                         GVariant *value, GError **error, gpointer self_pointer) {
  auto &self = *static_cast<FakeBusService *>(self_pointer);
  if (self.set_) {
    // The tuple takes its own reference to value, so the logged arguments outlive this callback.
    self.record(call_of(sender, path, interface, "Set", g_variant_new("(sv)", property, value)));
    if (self.set_(path, property, value)) return TRUE;
  }
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED, "refused %s", property);
  return FALSE;
}

std::vector<FakeBusService::Call> FakeBusService::calls() const {
  const std::lock_guard guard(lock_);
  return calls_;
}

// Counts matching calls from zero and includes those logged before the wait began. With Get,
// Start, Get logged, method "Get" and index 1 skip the first Get, ignore Start and return the last
// entry.
std::optional<FakeBusService::Call> FakeBusService::wait_for(const std::string &method,
                                                             std::chrono::milliseconds limit,
                                                             std::size_t index) {
  std::unique_lock guard(lock_);
  std::optional<Call> found;
  changed_.wait_for(guard, limit, [&] {
    std::size_t seen = 0;
    for (const Call &call : calls_)
      if (call.method == method && seen++ == index) {
        found = call;
        return true;
      }
    return false;
  });
  return found;
}

} // namespace velmora::testing
