// The generic capturer of a Wayland session: the desktop portal's ScreenCast dialog lets the user
// pick a screen or window (CreateSession, SelectSources, Start, each answered by a Response
// signal on a request path predicted from our bus name), then OpenPipeWireRemote hands over the
// PipeWire connection whose stream `pipewiresrc` reads. The handshake runs on the default GLib
// main context, which the typed capturer iterates on its main-loop thread; grabs before the
// stream runs are temporary errors, a refused dialog or a broken stream a permanent one.
#include "native/desktop_capturer.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

namespace livekit_ffi {
namespace {

constexpr const char *portal_name = "org.freedesktop.portal.Desktop";
constexpr const char *portal_path = "/org/freedesktop/portal/desktop";
constexpr const char *screencast = "org.freedesktop.portal.ScreenCast";

enum class Phase { Pending, Streaming, Failed };

// Request and session tokens unique in the process, as the portal asks of one bus name.
std::atomic<unsigned> tokens{0};

// Counting up before the number is read makes the first token velmora1. For a single capturer,
// CreateSession uses velmora1 for its request and velmora2 for its session, SelectSources velmora3
// and Start velmora4.
std::string next_token() { return "velmora" + std::to_string(++tokens); }

// Shared by the capturer's thread and the main-loop thread's callbacks; outlives both.
struct Session {
  // Not recursive, and fail() takes it, so whoever calls fail() must have released it first.
  std::mutex lock;
  Phase phase = Phase::Pending;
  // Set by the backend's destructor. A Response handled after that is dropped, and a stream still
  // being opened ends as Failed instead of Streaming.
  bool closed = false;
  GDBusConnection *bus = nullptr;
  std::string sender;
  // Object path of the portal session, empty until CreateSession has been answered; while it is
  // empty, finish() has no session to close.
  std::string session;
  // Id of the Response subscription, 0 for none. Each step replaces the one of the step before, so
  // a single answer is awaited at a time.
  guint subscription = 0;
  GstElement *pipeline = nullptr;
  GstElement *sink = nullptr;
  bool include_cursor = false;

  // The pipeline has to reach the NULL state before its last reference goes. The sink carries a
  // reference of its own from gst_bin_get_by_name and is stored together with the pipeline, so one
  // null check covers both.
  ~Session() {
    if (pipeline != nullptr) {
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(sink);
      gst_object_unref(pipeline);
    }
    if (bus != nullptr) {
      g_object_unref(bus);
    }
  }

  void fail() {
    const std::lock_guard guard(lock);
    phase = Phase::Failed;
  }
};

using SessionPtr = std::shared_ptr<Session>;

// What a Response arrives for next.
enum class Step { CreateSession, SelectSources, Start };

struct Pending {
  SessionPtr session;
  Step step;
};

// For the bus name ":1.42" and the token "velmora1" the path ends in "/request/1_42/velmora1": the
// colon is dropped and each dot becomes an underscore. It must equal the path on which the portal
// emits the Response, or the handshake would wait for a signal that never matches.
std::string request_path(const Session &s, const std::string &token) {
  std::string name;
  for (const char c : s.sender) {
    if (c != ':') {
      name += c == '.' ? '_' : c;
    }
  }
  return std::string(portal_path) + "/request/" + name + "/" + token;
}

void on_response(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *,
                 GVariant *parameters, gpointer data);

// Subscribes to the Response of the next request before making it, so none is missed.
std::string expect_response(const SessionPtr &s, Step step) {
  const std::string token = next_token();
  const std::string path = request_path(*s, token);
  if (s->subscription != 0) {
    g_dbus_connection_signal_unsubscribe(s->bus, s->subscription);
  }
  // The subscription owns its Pending and through it a reference to the session, while the session
  // holds the subscription's id. Removing the subscription is what lets go of that reference.
  s->subscription = g_dbus_connection_signal_subscribe(
      s->bus, portal_name, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_response, new Pending{s, step},
      [](gpointer data) { delete static_cast<Pending *>(data); });
  return token;
}

// A good reply only means that the portal took the request; the outcome comes later through
// on_response. An error here means no Response can be counted on, so the session fails at once
// instead of staying pending.
void on_request_made(GObject *source, GAsyncResult *result, gpointer data) {
  auto *holder = static_cast<SessionPtr *>(data);
  GError *error = nullptr;
  GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    g_error_free(error);
    (*holder)->fail();
  } else {
    g_variant_unref(reply);
  }
  delete holder;
}

// The heap-held SessionPtr keeps the session alive until the reply arrives, and on_request_made
// deletes it on both of its paths. The floating arguments are consumed by the call.
void call(const SessionPtr &s, const char *method, GVariant *arguments) {
  g_dbus_connection_call(s->bus, portal_name, portal_path, screencast, method, arguments,
                         G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         on_request_made, new SessionPtr(s));
}

// Blocks the calling thread for up to five seconds. A failed call or a value of another type gives
// 0, which select_sources reads as nothing offered, so it leaves the cursor option out.
uint32_t cursor_modes(const SessionPtr &s) {
  GVariant *reply = g_dbus_connection_call_sync(
      s->bus, portal_name, portal_path, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", screencast, "AvailableCursorModes"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  uint32_t modes = 0;
  if (reply != nullptr) {
    GVariant *value = nullptr;
    g_variant_get(reply, "(v)", &value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
      modes = g_variant_get_uint32(value);
    }
    g_variant_unref(value);
    g_variant_unref(reply);
  }
  return modes;
}

void select_sources(const SessionPtr &s) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  const std::string token = expect_response(s, Step::SelectSources);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  // Monitors and windows, one of them.
  g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(1 | 2));
  g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
  // Drawn into the frames (2) when asked for, else sent as metadata (4), where offered.
  const uint32_t wanted = s->include_cursor ? 2 : 4;
  if ((cursor_modes(s) & wanted) != 0) {
    g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(wanted));
  }
  // Building the tuple consumes the builder, so the options need no clearing afterwards; the same
  // holds in start() and begin().
  call(s, "SelectSources", g_variant_new("(oa{sv})", s->session.c_str(), &options));
}

void start(const SessionPtr &s) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  const std::string token = expect_response(s, Step::Start);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  call(s, "Start", g_variant_new("(osa{sv})", s->session.c_str(), "", &options));
}

// Turns the chosen node into a running pipeline. The calls block the main-loop thread, and each
// early exit marks the session failed, so grabs turn from temporary to permanent errors.
void open_stream(const SessionPtr &s, uint32_t node) {
  GUnixFDList *fds = nullptr;
  GError *error = nullptr;
  GVariant *reply = g_dbus_connection_call_with_unix_fd_list_sync(
      s->bus, portal_name, portal_path, screencast, "OpenPipeWireRemote",
      g_variant_new("(oa{sv})", s->session.c_str(), nullptr), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &fds, nullptr, &error);
  int fd = -1;
  if (reply != nullptr) {
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    // The reply holds an index into the descriptor list, not a descriptor. g_unix_fd_list_get
    // duplicates the entry, so fd stays usable after the list is released and must be closed or
    // handed on by this function.
    if (fds != nullptr && index >= 0 && index < g_unix_fd_list_get_length(fds)) {
      fd = g_unix_fd_list_get(fds, index, nullptr);
    }
    g_variant_unref(reply);
  } else {
    g_error_free(error);
  }
  if (fds != nullptr) {
    g_object_unref(fds);
  }
  if (fd < 0) {
    s->fail();
    return;
  }
  gst_init(nullptr, nullptr);
  // The conversion to BGRx gives keep() a single layout of four bytes per pixel. The sink queues
  // one buffer and drops the older one, so a slow reader gets the newest picture, and sync=false
  // hands buffers over without waiting for the clock.
  const std::string description =
      "pipewiresrc name=source ! videoconvert ! video/x-raw,format=BGRx ! "
      "appsink name=sink max-buffers=1 drop=true sync=false";
  GstElement *pipeline = gst_parse_launch(description.c_str(), nullptr);
  if (pipeline == nullptr) {
    // No element has received the descriptor yet, so it is closed here.
    close(fd);
    s->fail();
    return;
  }
  GstElement *source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
  // The element owns the descriptor from here on.
  g_object_set(source, "fd", fd, "path", std::to_string(node).c_str(), nullptr);
  gst_object_unref(source);
  GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  const bool playing =
      gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
  // The lock is taken only to publish the result; holding it during the state change would stall a
  // concurrent grab.
  const std::lock_guard guard(s->lock);
  s->pipeline = pipeline;
  s->sink = sink;
  // The pipeline is stored even when it failed to play or the backend has gone, so that the
  // session's destructor still stops and releases it.
  s->phase = playing && !s->closed ? Phase::Streaming : Phase::Failed;
}

void on_response(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *,
                 GVariant *parameters, gpointer data) {
  // A copy, because the next expect_response removes the subscription that owns data; the copy
  // keeps the session referenced until this function returns.
  const Pending pending = *static_cast<Pending *>(data);
  const SessionPtr &s = pending.session;
  {
    // Released before the step runs, since fail(), the CreateSession branch and open_stream take
    // the same lock again.
    const std::lock_guard guard(s->lock);
    if (s->closed) {
      return;
    }
  }
  guint32 code = 2;
  GVariant *results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &code, &results);
  // Any answer but 0: the user cancelled the dialog or the portal gave up.
  if (code != 0) {
    g_variant_unref(results);
    s->fail();
    return;
  }
  switch (pending.step) {
  case Step::CreateSession: {
    const gchar *handle = nullptr;
    // The handle is borrowed from results and is therefore copied into the session before results
    // is released. The path check comes first because the later calls pack it as a D-Bus object
    // path, which must be well formed.
    if (g_variant_lookup(results, "session_handle", "&s", &handle) &&
        g_variant_is_object_path(handle)) {
      {
        const std::lock_guard guard(s->lock);
        s->session = handle;
      }
      select_sources(s);
    } else {
      s->fail();
    }
    break;
  }
  case Step::SelectSources:
    start(s);
    break;
  case Step::Start: {
    // Null when the entry is missing or has another type. Otherwise it is a reference separate
    // from results and needs its own release.
    GVariant *streams = g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})"));
    if (streams != nullptr && g_variant_n_children(streams) > 0) {
      // Only the first stream is read, which fits the request for a single source.
      guint32 node = 0;
      g_variant_get_child(streams, 0, "(u@a{sv})", &node, nullptr);
      open_stream(s, node);
    } else {
      s->fail();
    }
    if (streams != nullptr) {
      g_variant_unref(streams);
    }
    break;
  }
  }
  g_variant_unref(results);
}

// Runs once on the main loop, where the subscription must be made so that its signals are
// delivered to that context. The holder is freed by drop_holder when the idle source is removed,
// so a reference is copied out here.
gboolean begin(gpointer data) {
  const SessionPtr s = *static_cast<SessionPtr *>(data);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  const std::string token = expect_response(s, Step::CreateSession);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token",
                        g_variant_new_string(next_token().c_str()));
  call(s, "CreateSession", g_variant_new("(a{sv})", &options));
  return G_SOURCE_REMOVE;
}

// Fire and forget from any thread: GDBus sends from its own worker, and no reply is awaited.
void finish(const SessionPtr &s) {
  // Called with the session's lock held, so it must not take the lock itself. Dropping the
  // subscription also gives up the session reference kept in its Pending.
  if (s->subscription != 0) {
    g_dbus_connection_signal_unsubscribe(s->bus, s->subscription);
    s->subscription = 0;
  }
  if (!s->session.empty()) {
    g_dbus_connection_call(s->bus, portal_name, s->session.c_str(),
                           "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }
}

void drop_holder(gpointer data) { delete static_cast<SessionPtr *>(data); }

class PortalBackend final : public DesktopCaptureBackend {
public:
  explicit PortalBackend(SessionPtr session) : s_(std::move(session)) {}
  // Setting closed under the lock decides the race with open_stream: a pipeline already published
  // is stopped here, and one published later sees closed and ends as Failed. The session itself
  // may live on while callbacks hold it.
  ~PortalBackend() override {
    const std::lock_guard guard(s_->lock);
    s_->closed = true;
    if (s_->pipeline != nullptr) {
      gst_element_set_state(s_->pipeline, GST_STATE_NULL);
    }
    finish(s_);
  }

  // The portal's dialog chooses; there is nothing to list or select.
  bool sources(std::vector<Source> &) override { return true; }
  bool select(uint64_t) override { return false; }

  // Only queues the handshake and returns. Later calls do nothing, even after a failure, so a
  // refused dialog isn't shown again by this backend.
  void start() override {
    if (!started_) {
      started_ = true;
      g_idle_add_full(G_PRIORITY_DEFAULT, begin, new SessionPtr(s_), drop_holder);
      g_main_context_wakeup(nullptr);
    }
  }

  CaptureResult grab(std::unique_ptr<DesktopFrame> &frame) override {
    GstElement *sink = nullptr;
    {
      const std::lock_guard guard(s_->lock);
      if (s_->phase == Phase::Failed) {
        return CaptureResult::ErrorPermanent;
      }
      if (s_->phase == Phase::Pending) {
        return CaptureResult::ErrorTemporary;
      }
      // An extra reference keeps the sink valid after the lock is released.
      sink = GST_ELEMENT(gst_object_ref(s_->sink));
    }
    GstBus *bus = gst_element_get_bus(s_->pipeline);
    // Pipeline errors are looked for on each grab, before pulling. The first one found fails the
    // session, so later grabs stop at the phase check above.
    GstMessage *error = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    gst_object_unref(bus);
    if (error != nullptr) {
      gst_message_unref(error);
      gst_object_unref(sink);
      s_->fail();
      return CaptureResult::ErrorPermanent;
    }
    // A timeout of 0 never waits: with no new picture the result is null and the last one is used
    // again.
    GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 0);
    gst_object_unref(sink);
    if (sample != nullptr) {
      keep(sample);
      gst_sample_unref(sample);
    }
    if (!last_) {
      return CaptureResult::ErrorTemporary;
    }
    // An unchanged picture is sent again: a still screen must go on reaching the viewers.
    frame = std::make_unique<DesktopFrame>(*last_);
    return CaptureResult::Success;
  }

private:
  // Copies the picture out of the buffer, so nothing refers to GStreamer memory once it is
  // unmapped. Missing size, missing buffer, failed mapping or too little data leaves the previous
  // picture in place.
  void keep(GstSample *sample) {
    GstCaps *caps = gst_sample_get_caps(sample);
    GstVideoInfoHolder info(caps);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (!info.ok || buffer == nullptr) {
      return;
    }
    GstMapInfo map{};
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      return;
    }
    // A 1920x1080 picture has rows of 7680 bytes and needs 8294400 in all; a smaller mapping is
    // skipped because the copy would read past its end.
    const size_t bytes = static_cast<size_t>(info.stride) * static_cast<size_t>(info.height);
    if (map.size >= bytes) {
      last_ = std::make_unique<DesktopFrame>(info.width, info.height, info.stride,
                                             std::vector<uint8_t>(map.data, map.data + bytes));
    }
    gst_buffer_unmap(buffer, &map);
  }

  // Width, height and row stride of a BGRx picture from its caps.
  struct GstVideoInfoHolder {
    explicit GstVideoInfoHolder(GstCaps *caps) {
      const GstStructure *st = caps != nullptr ? gst_caps_get_structure(caps, 0) : nullptr;
      // The limit of 16384 keeps the row stride at or below 65536 bytes and a whole picture at or
      // below 1 GiB, so the int stride can't overflow.
      if (st != nullptr && gst_structure_get_int(st, "width", &width) &&
          gst_structure_get_int(st, "height", &height) && width > 0 && height > 0 &&
          width <= 16384 && height <= 16384) {
        stride = width * 4;
        ok = true;
      }
    }
    int width = 0;
    int height = 0;
    int stride = 0;
    bool ok = false;
  };

  SessionPtr s_;
  bool started_ = false;
  // The newest usable picture, null until the first one arrives; grab hands out copies and keeps
  // this one.
  std::unique_ptr<DesktopFrame> last_;
};

} // namespace

std::unique_ptr<DesktopCaptureBackend> make_portal_backend(bool include_cursor) {
  // The portal's capture is the Wayland session's; elsewhere the X11 capturers serve.
  if (std::getenv("WAYLAND_DISPLAY") == nullptr) {
    return nullptr;
  }
  // The reference returned here passes to the Session, whose destructor releases it.
  GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) {
    return nullptr;
  }
  auto s = std::make_shared<Session>();
  s->bus = bus;
  s->include_cursor = include_cursor;
  const gchar *name = g_dbus_connection_get_unique_name(bus);
  s->sender = name != nullptr ? name : "";
  return std::make_unique<PortalBackend>(std::move(s));
}

} // namespace livekit_ffi
