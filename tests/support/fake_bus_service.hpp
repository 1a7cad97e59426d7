// A service played on the test's own session bus: it owns a well-known name, serves one object
// (or several) described by introspection XML, records every method call with its argument types,
// answers through the test's handler and serves fixed properties, or properties that hooks read
// and write. Its GLib main loop runs on a thread of its own, so the code under test may call it
// synchronously.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

class FakeBusService {
public:
  struct Call {
    std::string sender;
    std::string path;
    std::string interface;
    std::string method;    // "Get" and "Set" for property reads and writes through the hooks
    std::string signature; // of the arguments, e.g. "(susssasa{sv}i)"
    std::string printed;   // the arguments with their types (g_variant_print); the property's name
                           // and, for "Set", its value
    GVariant *arguments = nullptr; // owned by the service
  };
  // The reply tuple of a method (a new or floating value), or none for an error reply.
  using Handler = std::function<GVariant *(const Call &call)>;
  // Runs before `Handler`; true when it took the invocation (it answers it through `answer`
  // or `hold` on the service's thread).
  using InvocationHandler = std::function<bool(const Call &call, GDBusMethodInvocation *)>;

  FakeBusService(std::string name, std::string object_path, std::string interface_xml,
                 Handler handler, std::map<std::string, GVariant *> properties = {});
  FakeBusService(const FakeBusService &) = delete;
  FakeBusService &operator=(const FakeBusService &) = delete;
  ~FakeBusService();

  // A property's value (a new or floating value), or none for an error reply.
  using PropertyGetter =
      std::function<GVariant *(const std::string &path, const std::string &name)>;
  // False for an error reply. `value` is the service's until the call returns.
  using PropertySetter =
      std::function<bool(const std::string &path, const std::string &name, GVariant *value)>;

  // Before `start`: another object the service serves, with every interface of its XML.
  void add_object(std::string object_path, std::string interface_xml);
  // Before `start`: properties answered by the hooks instead of the fixed ones; each read and
  // write is recorded as a call.
  void use_property_hooks(PropertyGetter get, PropertySetter set);

  // Connects and owns the name; false when the bus or the name cannot be had.
  bool start();

  std::vector<Call> calls() const;
  void set_invocation_handler(InvocationHandler handler) {
    invocation_handler_ = std::move(handler);
  }
  // Serves the interfaces of `interface_xml` at `path` too; on the service's thread (a handler).
  bool register_object(const std::string &path, const std::string &interface_xml);
  // Runs `work` on the service's thread after `delay`.
  void schedule(std::chrono::milliseconds delay, std::function<void()> work);
  // Keeps an invocation that is never answered, until the service ends.
  void hold(GDBusMethodInvocation *invocation);
  // The service's own unique name on the bus.
  std::string unique_name() const;
  // Emits a signal from the service's own connection (any thread); `parameters` is consumed
  // when floating.
  void emit_signal(const std::string &path, const std::string &interface, const std::string &signal,
                   GVariant *parameters);
  // The first call of `method` from the `index`th on; none when none came within `limit`.
  std::optional<Call> wait_for(const std::string &method, std::chrono::milliseconds limit,
                               std::size_t index = 0);

private:
  static void on_method(GDBusConnection *, const gchar *sender, const gchar *, const gchar *,
                        const gchar *method, GVariant *parameters,
                        GDBusMethodInvocation *invocation, gpointer self);
  static GVariant *on_property(GDBusConnection *, const gchar *sender, const gchar *path,
                               const gchar *, const gchar *property, GError **error, gpointer self);
  static gboolean on_set_property(GDBusConnection *, const gchar *sender, const gchar *path,
                                  const gchar *, const gchar *property, GVariant *value,
                                  GError **error, gpointer self);
  bool register_objects(GError **error);
  bool register_interfaces(const std::string &path, const std::string &xml, GError **error);
  void record(Call call);

  struct Object {
    std::string path;
    std::string xml;
  };
  std::string name_;
  std::vector<Object> objects_;
  Handler handler_;
  InvocationHandler invocation_handler_;
  std::vector<GDBusMethodInvocation *> held_;
  std::map<std::string, GVariant *> properties_;
  PropertyGetter get_;
  PropertySetter set_;
  GMainContext *context_ = nullptr;
  GMainLoop *loop_ = nullptr;
  GDBusConnection *connection_ = nullptr;
  std::thread thread_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

} // namespace velmora::testing
