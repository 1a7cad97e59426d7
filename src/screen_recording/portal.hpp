// The desktop portal client: the process's one portal connection, the current-thread runtime
// that portal operations run on, single method calls, the portal's request protocol and the
// host registration.
//
// Every portal conversation of the process (screen cast, global shortcuts) travels over one
// session-bus connection, opened on first use and kept until the process ends; the bus going
// away never ends the process.
//
// A runtime is a GLib main context owned by one thread. Operations are started while the
// runtime is the thread's default context (inside `Runtime::run_until`), so their replies and
// signals are dispatched only while that thread drives the runtime. Destroying an operation
// cancels its call and drops its subscription; nothing is sent to the portal for it, and a
// reply that still arrives is discarded. The runtime waits for such cancelled calls to settle
// when it is destroyed, so no callback outlives it.
#pragma once

#include "common/unique_fd.hpp"
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GVariant GVariant;

namespace screen_recording::portal {

inline constexpr const char *desktop_name = "org.freedesktop.portal.Desktop";
inline constexpr const char *desktop_path = "/org/freedesktop/portal/desktop";
inline constexpr const char *request_interface = "org.freedesktop.portal.Request";
inline constexpr const char *session_interface = "org.freedesktop.portal.Session";
inline constexpr const char *registry_interface = "org.freedesktop.host.portal.Registry";
// The host application's identifier towards the portal.
inline constexpr const char *app_id = "org.velmora.Velmora";

// ---- the connection ---------------------------------------------------------------------------

// Opens a session-bus connection; the connection returned is owned by the caller.
using ConnectionProvider = std::function<std::expected<GDBusConnection *, std::string>()>;

// The process's portal connection, opened on first use (a failure is retried on the next use).
// The pointer stays valid for the life of the process.
std::expected<GDBusConnection *, std::string> connection();
// Replaces how the connection is opened and forgets the one opened so far (tests: a private
// bus). An empty provider restores the session bus.
void set_connection_provider(ConnectionProvider provider);

// ---- values -----------------------------------------------------------------------------------

// One owned GVariant reference.
class Variant {
public:
  Variant() = default;
  // Takes a reference: a floating value is sunk, a full one adopted.
  explicit Variant(GVariant *value);
  Variant(const Variant &other);
  Variant(Variant &&other) noexcept;
  Variant &operator=(Variant other) noexcept;
  ~Variant();
  GVariant *get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }

private:
  GVariant *value_ = nullptr;
};

using OwnedFd = common::UniqueFd;

// ---- the runtime ------------------------------------------------------------------------------

class Runtime {
public:
  Runtime();
  Runtime(const Runtime &) = delete;
  Runtime &operator=(const Runtime &) = delete;
  // Lets cancelled calls settle (briefly), then frees the context.
  ~Runtime();

  // Runs the runtime on the calling thread until `done` holds or `limit` passes; `start`, when
  // given, runs first inside the runtime (operations are started there). `done` is checked
  // before the limit, so a result that is there when the limit passes still counts. True when
  // `done` held.
  bool run_until(const std::function<bool()> &done, std::chrono::milliseconds limit,
                 const std::function<void()> &start = {});

  GMainContext *context() const { return context_; }

private:
  friend class Call;
  // Calls whose reply has not been dispatched yet (cancelled ones included).
  void call_started() { ++outstanding_; }
  void call_settled() { --outstanding_; }

  GMainContext *context_ = nullptr;
  int outstanding_ = 0;
};

// ---- one method call --------------------------------------------------------------------------

struct Reply {
  Variant body;
  std::vector<OwnedFd> fds; // descriptors that came with the reply, in their list's order
};

// The client's text for a failed call: a reply with one of the portal's own error names reads
// "Portal request failed: NAME: message" ("no description" without one); anything else is the
// D-Bus client's own description.
std::string failure_text(const std::string &error_name, const std::string &message);

// An asynchronous method call on the portal, started on the thread's default runtime. The
// outcome arrives once through `done`, while the runtime runs; destroying the call first
// cancels it and `done` is never called.
class Call {
public:
  using Done = std::function<void(std::expected<Reply, std::string>)>;
  // `parameters` is consumed when floating. A negative `timeout_ms` waits without limit.
  Call(Runtime &runtime, GDBusConnection *connection, const char *path, const char *interface,
       const char *method, GVariant *parameters, int timeout_ms, Done done);
  Call(const Call &) = delete;
  Call &operator=(const Call &) = delete;
  ~Call();

private:
  struct Pending;
  Pending *pending_ = nullptr;
};

// ---- the request protocol ---------------------------------------------------------------------

// A fresh request or session token: "velmora_" and 10 random letters and digits.
std::string handle_token();
// The object path the portal gives the request (or session) of `token` on this connection.
std::string request_path(GDBusConnection *connection, std::string_view token);
std::string session_path(GDBusConnection *connection, std::string_view token);
// The (a{sv}) arguments of a portal's CreateSession: the request's and the session's tokens.
GVariant *create_session_arguments(const std::string &request_token,
                                   const std::string &session_token);

// A portal call answered through a request object: the "Response" of the predicted request
// path, sent by the portal's own name, is subscribed before the call goes out; the outcome is
// the response's results once both the reply and the response are in. A failed call ends the
// request at once. Codes 1 and 2 give "Portal request didn't succeed: Cancelled" and "...:
// Other". Destroying the request drops the call and the subscription.
class Request {
public:
  using Done = std::function<void(std::expected<Variant, std::string>)>;
  // `parameters` builds the call's arguments around the request's handle token.
  Request(Runtime &runtime, GDBusConnection *connection, const char *interface, const char *method,
          const std::function<GVariant *(const std::string &token)> &parameters, Done done);
  Request(const Request &) = delete;
  Request &operator=(const Request &) = delete;
  ~Request();

private:
  static void on_response(GDBusConnection *, const char *, const char *, const char *, const char *,
                          GVariant *parameters, void *self);
  void finish();

  GDBusConnection *connection_;
  Done done_;
  unsigned subscription_ = 0;
  std::unique_ptr<Call> call_;
  bool replied_ = false;
  bool answered_ = false;
  std::expected<Variant, std::string> answer_;
};

// ---- host registration ------------------------------------------------------------------------

// Announces the program to the portal frontend as a host application on `connection`: best
// effort, so `done` is called when the reply or the failure is in, whatever it was. Destroying
// the returned call abandons it.
std::unique_ptr<Call> register_portal_app(Runtime &runtime, GDBusConnection *connection,
                                          std::function<void()> done);

} // namespace screen_recording::portal
