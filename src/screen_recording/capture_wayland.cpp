#include "screen_recording/capture_wayland.hpp"

#include <gio/gio.h>
#include <gst/gst.h>

#include "client_core/media_player.hpp"

namespace screen_recording::capture_wayland {

using portal::Call;
using portal::Reply;
using portal::Request;
using portal::Variant;

bool PortalTask::step(std::chrono::milliseconds limit) {
  if (finished_) return true;
  const bool first = !begun_;
  begun_ = true;
  return runtime_.run_until([this] { return finished_; }, limit,
                            first ? std::function<void()>([this] { begin(); })
                                  : std::function<void()>());
}

namespace {

// The cursor modes of the ScreenCast interface.
constexpr std::uint32_t cursor_hidden = 1;
constexpr std::uint32_t cursor_embedded = 2;
constexpr std::uint32_t cursor_modes_known = 1 | 2 | 4;
constexpr std::uint32_t source_monitor = 1;
constexpr std::uint32_t persist_never = 0;

GVariant *empty_options() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

// A property of the ScreenCast interface, unwrapped; the reply must be "(v)".
std::expected<Variant, std::string> property_value(const Reply &reply) {
  if (!g_variant_is_of_type(reply.body.get(), G_VARIANT_TYPE("(v)")))
    return std::unexpected(std::string("Invalid reply of type ") +
                           g_variant_get_type_string(reply.body.get()) + " to a property read");
  GVariant *value = nullptr;
  g_variant_get(reply.body.get(), "(v)", &value);
  return Variant(value);
}

std::unique_ptr<Call> read_property(portal::Runtime &runtime, GDBusConnection *connection,
                                    const char *name, Call::Done done) {
  return std::make_unique<Call>(
      runtime, connection, portal::desktop_path, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", screen_cast_interface, name), -1, std::move(done));
}

std::string version_text(std::uint32_t version) {
  return "This interface requires version " + std::to_string(required_version) + ", but " +
         std::to_string(version) + " is available";
}

// ---- the session phase ------------------------------------------------------------------------

class OpenSession final : public Task<OpenedSession> {
public:
  explicit OpenSession(portal::Runtime &runtime) : Task(runtime) {}

private:
  void begin() override {
    auto bus = portal::connection();
    if (!bus) return complete(std::unexpected(std::move(bus.error())));
    proxy_.connection = *bus;
    version_ = read_property(
        runtime_, proxy_.connection, "version", [this](std::expected<Reply, std::string> reply) {
          if (!reply) return complete(std::unexpected(reply.error()));
          auto value = property_value(*reply);
          if (value && g_variant_is_of_type(value->get(), G_VARIANT_TYPE_UINT32))
            proxy_.version = g_variant_get_uint32(value->get());
          register_app();
        });
  }

  void register_app() {
    registration_ =
        portal::register_portal_app(runtime_, proxy_.connection, [this] { create_session(); });
  }

  void create_session() {
    const std::string session_token = portal::handle_token();
    predicted_ = portal::session_path(proxy_.connection, session_token);
    request_ = std::make_unique<Request>(
        runtime_, proxy_.connection, screen_cast_interface, "CreateSession",
        [&](const std::string &token) {
          return portal::create_session_arguments(token, session_token);
        },
        [this](std::expected<Variant, std::string> results) {
          if (!results) return complete(std::unexpected(std::move(results.error())));
          auto session = std::make_shared<Session>();
          session->connection = proxy_.connection;
          session->path = predicted_;
          // The portal's own name for the session wins: closing the predicted path of a
          // session it named otherwise would leave the real one open.
          const gchar *named = nullptr;
          if (g_variant_lookup(results->get(), "session_handle", "&s", &named) ||
              g_variant_lookup(results->get(), "session_handle", "&o", &named))
            if (named != nullptr && g_variant_is_object_path(named)) session->path = named;
          complete(OpenedSession{proxy_, std::move(session)});
        });
  }

  ScreenCastProxy proxy_;
  std::string predicted_;
  std::unique_ptr<Call> version_;
  std::unique_ptr<Call> registration_;
  std::unique_ptr<Request> request_;
};

// ---- the selection phase ----------------------------------------------------------------------

class SelectScreen final : public Task<Selection> {
public:
  SelectScreen(portal::Runtime &runtime, const ScreenCastProxy &proxy, const Session &session)
      : Task(runtime), proxy_(proxy), session_(session) {}

private:
  void begin() override {
    if (proxy_.version < required_version)
      return complete(std::unexpected(version_text(proxy_.version)));
    call_ = read_property(
        runtime_, proxy_.connection, "AvailableCursorModes",
        [this](std::expected<Reply, std::string> reply) {
          if (!reply) return complete(std::unexpected(reply.error()));
          auto value = property_value(*reply);
          if (!value) return complete(std::unexpected(value.error()));
          if (!g_variant_is_of_type(value->get(), G_VARIANT_TYPE_UINT32))
            return complete(std::unexpected(std::string("Invalid AvailableCursorModes of type ") +
                                            g_variant_get_type_string(value->get())));
          const std::uint32_t modes = g_variant_get_uint32(value->get());
          if ((modes & ~cursor_modes_known) != 0)
            return complete(
                std::unexpected("Invalid AvailableCursorModes value " + std::to_string(modes)));
          select_sources((modes & cursor_embedded) != 0 ? cursor_embedded : cursor_hidden);
        });
  }

  void select_sources(std::uint32_t cursor_mode) {
    request_ = std::make_unique<Request>(
        runtime_, proxy_.connection, screen_cast_interface, "SelectSources",
        [&](const std::string &token) {
          GVariantBuilder options;
          g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
          g_variant_builder_add(&options, "{sv}", "handle_token",
                                g_variant_new_string(token.c_str()));
          g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(source_monitor));
          g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
          g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(cursor_mode));
          g_variant_builder_add(&options, "{sv}", "persist_mode",
                                g_variant_new_uint32(persist_never));
          return g_variant_new("(oa{sv})", session_.path.c_str(), &options);
        },
        [this](std::expected<Variant, std::string> results) {
          if (!results) return complete(std::unexpected(std::move(results.error())));
          start();
        });
  }

  void start() {
    request_ = std::make_unique<Request>(
        runtime_, proxy_.connection, screen_cast_interface, "Start",
        [&](const std::string &token) {
          GVariantBuilder options;
          g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
          g_variant_builder_add(&options, "{sv}", "handle_token",
                                g_variant_new_string(token.c_str()));
          // No parent window: the dialog is not tied to the program's window.
          return g_variant_new("(osa{sv})", session_.path.c_str(), "", &options);
        },
        [this](std::expected<Variant, std::string> results) {
          if (!results) return complete(std::unexpected(std::move(results.error())));
          const Variant found(g_variant_lookup_value(results->get(), "streams", nullptr));
          GVariant *streams = found.get();
          if (streams != nullptr && !g_variant_is_of_type(streams, G_VARIANT_TYPE("a(ua{sv})")))
            return complete(std::unexpected(std::string("Invalid streams of type ") +
                                            g_variant_get_type_string(streams)));
          if (streams == nullptr || g_variant_n_children(streams) == 0)
            return complete(std::unexpected(std::string(no_screen_text)));
          std::uint32_t node_id = 0;
          g_variant_get_child(streams, 0, "(u@a{sv})", &node_id, nullptr);
          open_remote(node_id);
        });
  }

  void open_remote(std::uint32_t node_id) {
    call_ = std::make_unique<Call>(
        runtime_, proxy_.connection, portal::desktop_path, screen_cast_interface,
        "OpenPipeWireRemote", g_variant_new("(o@a{sv})", session_.path.c_str(), empty_options()),
        -1, [this, node_id](std::expected<Reply, std::string> reply) {
          if (!reply) return complete(std::unexpected(std::move(reply.error())));
          gint32 index = -1;
          if (g_variant_is_of_type(reply->body.get(), G_VARIANT_TYPE("(h)")))
            g_variant_get(reply->body.get(), "(h)", &index);
          if (index < 0 || static_cast<std::size_t>(index) >= reply->fds.size() ||
              reply->fds[static_cast<std::size_t>(index)].get() < 0)
            return complete(
                std::unexpected(std::string("Invalid reply to OpenPipeWireRemote: no descriptor")));
          complete(Selection{std::move(reply->fds[static_cast<std::size_t>(index)]), node_id});
        });
  }

  const ScreenCastProxy &proxy_;
  const Session &session_;
  std::unique_ptr<Call> call_;
  std::unique_ptr<Request> request_;
};

bool has_pipewire_source() {
  if (!media_player::initialize_gstreamer()) return false;
  GstElementFactory *factory = gst_element_factory_find("pipewiresrc");
  if (factory == nullptr) return false;
  gst_object_unref(factory);
  return true;
}

} // namespace

std::unique_ptr<Task<OpenedSession>> open_session(portal::Runtime &runtime) {
  return std::make_unique<OpenSession>(runtime);
}

std::unique_ptr<Task<Selection>>
select_screen(portal::Runtime &runtime, const ScreenCastProxy &proxy, const Session &session) {
  return std::make_unique<SelectScreen>(runtime, proxy, session);
}

void close_session(portal::Runtime &runtime, const Session &session,
                   std::chrono::milliseconds limit) {
  bool answered = false;
  std::unique_ptr<Call> close;
  runtime.run_until([&] { return answered; }, limit,
                    [&] {
                      close = std::make_unique<Call>(
                          runtime, session.connection, session.path.c_str(),
                          portal::session_interface, "Close", nullptr,
                          static_cast<int>(limit.count()),
                          [&](const std::expected<Reply, std::string> &) { answered = true; });
                    });
  // A Close still outstanding is dropped here; the runtime lets it settle when it shuts down.
}

Capture::Started Capture::start(common::channel::Receiver<Command> &commands,
                                const Timing &timing) {
  if (!has_pipewire_source()) return std::unexpected(std::string(no_plugin_text));
  // A GLib main context cannot fail to be made, unlike the runtime this stands for.
  auto runtime = std::make_unique<portal::Runtime>();

  std::optional<OpenedSession> opened;
  {
    const auto task = open_session(*runtime);
    auto outcome = run_phase(*task, commands, timing);
    if (!outcome) return std::optional<Capture>();
    if (!*outcome) return std::unexpected(std::move(outcome->error()));
    opened = std::move(**outcome);
  }

  const std::shared_ptr<const Session> session = opened->session;
  std::optional<std::expected<Selection, std::string>> selected;
  {
    const auto task = select_screen(*runtime, opened->proxy, *session);
    selected = run_phase(*task, commands, timing);
  }
  if (!selected || !*selected) {
    close_session(*runtime, *session, timing.close_limit);
    if (!selected) return std::optional<Capture>();
    return std::unexpected(std::move(selected->error()));
  }
  opened.reset(); // the ScreenCast proxy is not kept
  return std::optional<Capture>(Capture(std::move(runtime), session, std::move((*selected)->fd),
                                        (*selected)->node_id, timing.close_limit));
}

Capture::~Capture() {
  if (runtime_ == nullptr) return; // moved from
  if (session_ != nullptr) close_session(*runtime_, *session_, close_limit_);
  runtime_.reset();
  session_.reset();
  fd_.reset();
}

} // namespace screen_recording::capture_wayland
