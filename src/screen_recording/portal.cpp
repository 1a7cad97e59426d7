/*
 * Talks to the desktop portal over D-Bus on one shared connection, with replies and signals
 * dispatched on the thread that drives a Runtime. A Request subscribes to its answer, then starts
 * a Call; the Call's callback and the signal handler each set a flag, and whichever comes second
 * delivers the result through the stored receiver. Calls and requests must be created inside
 * `Runtime::run_until`, because GDBus binds their callbacks to the context that is the thread's
 * default at that moment. The Runtime counts unsettled calls, so it has to outlive the objects
 * started on it.
 */
#include "screen_recording/portal.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <random>

namespace screen_recording::portal {

// ---- the connection ---------------------------------------------------------------------------

namespace {

// Guards `opened` and `provider`, which can be reached from several threads.
std::mutex connection_lock;
GDBusConnection *opened = nullptr; // one reference, kept for the process
ConnectionProvider provider;

// The reference returned belongs to the caller. GLib shares one session-bus connection across the
// process, so settings made on it also reach other users of that connection.
std::expected<GDBusConnection *, std::string> session_bus() {
  GError *error = nullptr;
  GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string text = error != nullptr ? error->message : "The session bus cannot be reached";
    g_clear_error(&error);
    return std::unexpected(std::move(text));
  }
  return bus;
}

} // namespace

// Callers borrow the pointer and must not unref it. The provider runs with the lock held, so it
// must not call `connection()` or `set_connection_provider()` itself. A failed attempt leaves
// `opened` null, which is what makes the next call try again.
std::expected<GDBusConnection *, std::string> connection() {
  const std::lock_guard guard(connection_lock);
  if (opened == nullptr) {
    auto made = provider ? provider() : session_bus();
    if (!made) return std::unexpected(std::move(made.error()));
    opened = *made;
    // By default GDBus ends the process when its bus goes away; a portal that vanishes only
    // fails the portal's own requests.
    g_dbus_connection_set_exit_on_close(opened, FALSE);
  }
  return opened;
}

// Drops the process's reference to the current connection; the next `connection()` call opens one
// through the replacement.
void set_connection_provider(ConnectionProvider replacement) {
  const std::lock_guard guard(connection_lock);
  provider = std::move(replacement);
  if (opened != nullptr) g_object_unref(opened);
  opened = nullptr;
}

// ---- values -----------------------------------------------------------------------------------

Variant::Variant(GVariant *value)
    : value_(value != nullptr ? g_variant_take_ref(value) : nullptr) {}
// GVariants are immutable, so a copy shares the value and only adds a reference.
Variant::Variant(const Variant &other)
    : value_(other.value_ != nullptr ? g_variant_ref(other.value_) : nullptr) {}
Variant::Variant(Variant &&other) noexcept : value_(other.value_) { other.value_ = nullptr; }
// The argument is taken by value, so copy, move and self-assignment all come down to one swap; the
// old value is released when the argument is destroyed.
Variant &Variant::operator=(Variant other) noexcept {
  std::swap(value_, other.value_);
  return *this;
}
Variant::~Variant() {
  if (value_ != nullptr) g_variant_unref(value_);
}

// ---- the runtime ------------------------------------------------------------------------------

namespace {
// How long a dying runtime waits for the replies of cancelled calls; GDBus answers a cancelled
// call at once, so this is only a bound.
constexpr std::chrono::milliseconds settle_limit{1000};
} // namespace

Runtime::Runtime() : context_(g_main_context_new()) {}

// Callbacks of cancelled calls still point to this runtime and are dispatched by its context, so
// the context is driven until the count is back to zero before it is released.
Runtime::~Runtime() {
  if (outstanding_ > 0) run_until([this] { return outstanding_ <= 0; }, settle_limit);
  g_main_context_unref(context_);
}

bool Runtime::run_until(const std::function<bool()> &done, std::chrono::milliseconds limit,
                        const std::function<void()> &start) {
  // Calls and signal subscriptions made in `start` attach to the thread's default context, so the
  // push has to come before it; the pop at the end must match.
  g_main_context_push_thread_default(context_);
  if (start) start();
  bool elapsed = false;
  GSource *timer = nullptr;
  // A limit beyond what a GLib timer holds means no limit.
  if (limit.count() >= 0 && limit.count() < static_cast<long long>(G_MAXUINT)) {
    timer = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(
        timer,
        [](gpointer flag) -> gboolean {
          *static_cast<bool *>(flag) = true;
          // The source is removed after firing once. Its own reference keeps `timer` valid for the
          // cleanup after the loop.
          return G_SOURCE_REMOVE;
        },
        &elapsed, nullptr);
    g_source_attach(timer, context_);
  }
  bool finished = false;
  for (;;) {
    // Testing `done` before `elapsed` lets a reply win when it is dispatched in the same iteration
    // as the timer.
    if (done()) {
      finished = true;
      break;
    }
    if (elapsed) break;
    // Blocks until a source is ready. With a limit of 0 the timer is ready at once, so one pass is
    // made and `done` gets a second look.
    g_main_context_iteration(context_, TRUE);
  }
  // The timer holds a pointer to the local `elapsed`, so it must be destroyed before this function
  // returns, even if it never fired.
  if (timer != nullptr) {
    g_source_destroy(timer);
    g_source_unref(timer);
  }
  g_main_context_pop_thread_default(context_);
  return finished;
}

// ---- one method call --------------------------------------------------------------------------

namespace {

constexpr std::string_view portal_error_prefix = "org.freedesktop.portal.Error.";

// Consumes `error` and returns its text. For a portal error the "GDBus.Error:NAME: " prefix is
// stripped first, because `failure_text` adds the name itself: NAME
// "org.freedesktop.portal.Error.NotFound" with "gone" gives "Portal request failed:
// org.freedesktop.portal.Error.NotFound: gone". Other errors keep their message unchanged.
std::string take_failure(GError *error) {
  std::string text;
  if (error == nullptr) return "Unknown D-Bus failure";
  if (g_dbus_error_is_remote_error(error)) {
    gchar *name = g_dbus_error_get_remote_error(error);
    const std::string error_name = name != nullptr ? name : "";
    g_free(name);
    if (error_name.starts_with(portal_error_prefix)) {
      g_dbus_error_strip_remote_error(error);
      text = failure_text(error_name, error->message != nullptr ? error->message : "");
    }
  }
  if (text.empty()) text = error->message != nullptr ? error->message : "Unknown D-Bus failure";
  g_error_free(error);
  return text;
}

} // namespace

std::string failure_text(const std::string &error_name, const std::string &message) {
  if (!error_name.starts_with(portal_error_prefix)) return message;
  return "Portal request failed: " + error_name + ": " +
         (message.empty() ? std::string("no description") : message);
}

// The state shared with GDBus. It lives on the heap because it can outlast its Call: the callback
// frees it, and a null `owner` there means the Call was destroyed first.
struct Call::Pending {
  Runtime *runtime;
  Call *owner;
  GCancellable *cancellable;
  Done done;
};

Call::Call(Runtime &runtime, GDBusConnection *connection, const char *path, const char *interface,
           const char *method, GVariant *parameters, int timeout_ms, Done done)
    : pending_(new Pending{&runtime, this, g_cancellable_new(), std::move(done)}) {
  // Balanced by `call_settled` in the callback, which GIO runs once per started call, cancelled or
  // failed ones included.
  runtime.call_started();
  g_dbus_connection_call_with_unix_fd_list(
      connection, desktop_name, path, interface, method, parameters, nullptr,
      G_DBUS_CALL_FLAGS_NONE, timeout_ms < 0 ? G_MAXINT : timeout_ms, nullptr,
      pending_->cancellable,
      [](GObject *source, GAsyncResult *result, gpointer data) {
        auto *pending = static_cast<Pending *>(data);
        GUnixFDList *fd_list = nullptr;
        GError *error = nullptr;
        GVariant *body = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source),
                                                                         &fd_list, result, &error);
        std::expected<Reply, std::string> outcome;
        if (body == nullptr) {
          outcome = std::unexpected(take_failure(error));
        } else {
          Reply reply{Variant(body), {}};
          if (fd_list != nullptr) {
            gint count = 0;
            // Stealing transfers the descriptors, so releasing the list does not close them; each
            // gets an owner in `reply.fds`, and only the array itself is left to free.
            gint *fds = g_unix_fd_list_steal_fds(fd_list, &count);
            for (gint i = 0; i < count; ++i)
              reply.fds.emplace_back(fds[i]);
            g_free(fds);
          }
          outcome = std::move(reply);
        }
        if (fd_list != nullptr) g_object_unref(fd_list);
        pending->runtime->call_settled();
        // The receiver may destroy the Call, so everything needed is moved into locals and
        // `pending` is freed before it runs.
        Done done = std::move(pending->done);
        Call *owner = pending->owner;
        g_object_unref(pending->cancellable);
        delete pending;
        if (owner == nullptr) return; // cancelled: the outcome (and any descriptor) is dropped
        // Keeps the destructor from touching the freed state if the receiver destroys this Call.
        owner->pending_ = nullptr;
        done(std::move(outcome));
      },
      pending_);
}

// Clears `owner` before cancelling, so the callback discards whatever outcome arrives. The state
// is not freed here, since the callback still needs it. There is no lock: a Call must be destroyed
// on the thread that drives its runtime.
Call::~Call() {
  if (pending_ == nullptr) return;
  pending_->owner = nullptr;
  g_cancellable_cancel(pending_->cancellable);
}

// ---- the request protocol ---------------------------------------------------------------------

namespace {

constexpr std::size_t token_letters = 10;
constexpr guint32 response_success = 0;
constexpr guint32 response_cancelled = 1;
constexpr guint32 response_other = 2;

// Builds the path from the connection's unique name, without the colon and with dots turned into
// underscores: ":1.42", kind "request" and token "velmora_x" give
// "/org/freedesktop/portal/desktop/request/1_42/velmora_x".
std::string object_path_for(GDBusConnection *connection, std::string_view kind,
                            std::string_view token) {
  const char *unique = g_dbus_connection_get_unique_name(connection);
  std::string sender;
  for (const char *c = unique != nullptr ? unique : ""; *c != '\0'; ++c)
    if (*c != ':') sender += *c == '.' ? '_' : *c;
  std::string path = desktop_path;
  path += '/';
  path += kind;
  path += '/';
  path += sender;
  path += '/';
  path += token;
  return path;
}

} // namespace

// Letters, digits and underscores are the only characters allowed in a D-Bus path element, and the
// token becomes one. The generator is per thread, so no lock is needed.
std::string handle_token() {
  static constexpr std::string_view alphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 generator{std::random_device{}()};
  // Both bounds are inclusive, hence the last index rather than the size.
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string token = "velmora_";
  for (std::size_t i = 0; i < token_letters; ++i)
    token += alphabet[pick(generator)];
  return token;
}

std::string request_path(GDBusConnection *connection, std::string_view token) {
  return object_path_for(connection, "request", token);
}

std::string session_path(GDBusConnection *connection, std::string_view token) {
  return object_path_for(connection, "session", token);
}

GVariant *create_session_arguments(const std::string &request_token,
                                   const std::string &session_token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "handle_token",
                        g_variant_new_string(request_token.c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token",
                        g_variant_new_string(session_token.c_str()));
  // Ends and clears the builder. The result is floating, so the call it is passed to takes it
  // over.
  return g_variant_new("(a{sv})", &options);
}

Request::Request(Runtime &runtime, GDBusConnection *connection, const char *interface,
                 const char *method,
                 const std::function<GVariant *(const std::string &token)> &parameters, Done done)
    : connection_(connection), done_(std::move(done)) {
  const std::string token = handle_token();
  const std::string path = request_path(connection, token);
  // Before the call, so a response that comes at once is not missed; only the portal's own
  // name on the predicted path is listened to.
  subscription_ = g_dbus_connection_signal_subscribe(
      connection, desktop_name, request_interface, "Response", path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &Request::on_response, this, nullptr);
  // The reply and the Response signal can arrive in either order, so `finish` waits for both
  // flags. A failed call sets `answered_` itself, as no response needs to be awaited, and its
  // error replaces an answer already stored.
  call_ = std::make_unique<Call>(runtime, connection, desktop_path, interface, method,
                                 parameters(token), -1,
                                 [this](std::expected<Reply, std::string> reply) {
                                   if (!reply) {
                                     answer_ = std::unexpected(std::move(reply.error()));
                                     answered_ = true;
                                   }
                                   replied_ = true;
                                   if (answered_) finish();
                                 });
}

// The subscription holds a raw pointer to this request, so it must end here; destroying `call_`
// then cancels a call still in flight.
Request::~Request() {
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(connection_, subscription_);
}

void Request::on_response(GDBusConnection *, const char *, const char *, const char *, const char *,
                          GVariant *parameters, void *self_pointer) {
  auto &self = *static_cast<Request *>(self_pointer);
  // Only the first response counts; a repeated one must not replace an answer still waiting for
  // the reply.
  if (self.answered_) return;
  self.answered_ = true;
  // `g_variant_get` requires a matching type, so the signal's contents are checked before
  // unpacking.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
    self.answer_ = std::unexpected(std::string("Invalid portal response of type ") +
                                   g_variant_get_type_string(parameters));
  } else {
    guint32 code = 0;
    GVariant *results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    // "@a{sv}" yields a new reference, which `owned` adopts and releases on the error branches.
    Variant owned(results);
    if (code == response_success)
      self.answer_ = std::move(owned);
    else if (code == response_cancelled)
      self.answer_ = std::unexpected(std::string("Portal request didn't succeed: Cancelled"));
    else if (code == response_other)
      self.answer_ = std::unexpected(std::string("Portal request didn't succeed: Other"));
    else
      self.answer_ = std::unexpected("Invalid portal response code " + std::to_string(code));
  }
  // `finish` may destroy this request, so nothing may touch `self` after it.
  if (self.replied_) self.finish();
}

void Request::finish() {
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(connection_, subscription_);
  subscription_ = 0;
  // Moved to locals because the receiver may free the members while it is still running.
  Done done = std::move(done_);
  auto answer = std::move(answer_);
  // Last: the receiver may destroy this request.
  if (done) done(std::move(answer));
}

// ---- host registration ------------------------------------------------------------------------

std::unique_ptr<Call> register_portal_app(Runtime &runtime, GDBusConnection *connection,
                                          std::function<void()> done) {
  // An empty array has no element to infer its type from, so the type is given explicitly.
  GVariant *no_options = g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
  return std::make_unique<Call>(
      runtime, connection, desktop_path, registry_interface, "Register",
      g_variant_new("(s@a{sv})", app_id, no_options), -1,
      [done = std::move(done)](const std::expected<Reply, std::string> &) {
        if (done) done();
      });
}

} // namespace screen_recording::portal
