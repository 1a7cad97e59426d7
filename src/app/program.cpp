#include "app/program.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include "common/json.hpp"

#include "app/background.hpp"
#include "app/chat_link.hpp"
#include "app/install_options.hpp"
#include "app/linux_widgets.hpp"
#include "app/messenger_app.hpp"
#include "app/notification_popup.hpp"
#include "app/single_instance.hpp"
#include "app/window_frame_host.hpp"
#include "client_core/account_ui.hpp"
#include "client_core/media_player.hpp"
#include "client_core/protocol/server_endpoint.hpp"
#include "client_core/service/file_sending.hpp"
#include "client_core/service/media_streaming.hpp"
#include "client_core/service/video_variants.hpp"
#include "client_core/storage/handoff.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "client_core/voice.hpp"
#include "common/atomic_file.hpp"
#include "common/clock.hpp"
#include "common/services.hpp"
#include "game_activity/preferences.hpp"
#include "screens/avatar_crop.hpp"
#include "screens/composer.hpp"
#include "screens/location_provider.hpp"
#include "screens/map_tiles.hpp"
#include "screens/message_styles_ui.hpp"
#include "ui/glass_renderer.hpp"
#include "ui/glass_shader.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/event_loop.hpp"
#include "ui/toolkit/window.hpp"
#include "ui/toolkit/window_pass.hpp"

namespace app::program {
namespace {

namespace instance = single_instance;
using common::channel::Channel;
using common::channel::Receiver;

// The window manager class and the desktop's application identifier.
constexpr const char *application_id = "org.orvane.Velmora";
constexpr std::chrono::milliseconds shutdown_grace{200};
// How long the closed window's jobs get to end before the process goes on without them.
constexpr std::chrono::seconds job_grace{5};

bool has(std::span<const std::string> args, std::string_view word) {
  return std::ranges::find(args, word) != args.end();
}

void print_error(const std::string &text) { std::fprintf(stderr, "Velmora: %s\n", text.c_str()); }

bool safe_graphics(std::span<const std::string> args) {
  const char *variable = std::getenv("ORVANE_SAFE_GRAPHICS");
  return (variable != nullptr && install_options::installer_option_enabled(variable)) ||
         has(args, "--safe-graphics");
}

bool prefer_x11(std::span<const std::string> args, bool safe) {
  const char *display = std::getenv("DISPLAY");
  return (safe || has(args, "--x11")) && display != nullptr && *display != '\0';
}

std::optional<std::string> startup_slug(std::span<const std::string> args) {
  for (std::size_t i = 1; i < args.size(); ++i)
    if (auto slug = chat_link::chat_link_slug_from_argument(args[i])) return slug;
  return std::nullopt;
}

MessengerApp::CoreOrError open_core() {
  auto store = client_core::storage::SqliteStore::open_default();
  if (!store) return std::unexpected(client_core::service::CoreError::database(store.error()));
  return client_core::service::ClientCore(
      std::move(*store),
      client_core::protocol::server_endpoint::ServerEndpoint::from_env_or_default());
}

std::function<double()> frame_clock_from_environment() {
  const char *text = std::getenv("VELMORA_FRAME_CLOCK");
  return text == nullptr ? std::function<double()>() : frame_clock_from_text(text);
}

// Runs the main window until it closes; the frame's exit status. `jobs` counts the state's job
// threads, which may outlive it.
int run_window(std::span<const std::string> args, std::optional<std::string> slug,
               Receiver<std::string> links, const Waker &waker, LiveThreads &jobs) {
  const bool safe = safe_graphics(args);
  // Safe graphics and reduced transparency draw glass as its flat fill: no blurred backdrop to
  // redraw, on the GPU or as the CPU's wallpaper copies.
  const char *reduced = std::getenv("ORVANE_REDUCED_TRANSPARENCY");
  ui::glass_shader::set_plain_glass(
      safe || ui::glass_shader::reduced_transparency_from(
                  reduced == nullptr ? std::nullopt : std::optional<std::string_view>(reduced)));
  // Read by the video system when it starts.
  if (prefer_x11(args, safe)) ::setenv("SDL_VIDEODRIVER", "x11", 1);
  auto loop = ui::toolkit::EventLoop::create(
      {.clock = frame_clock_from_environment(), .app_id = application_id});
  if (!loop) {
    print_error(loop.error());
    return 1;
  }
  ui::toolkit::WindowOptions options;
  options.title = "Velmora";
  options.width = 1180;
  options.height = 760;
  options.min_width = 900;
  options.min_height = 620;
  options.hidden = has(args, "--background");
  options.app_id = application_id;
  options.clear_color = {0, 0, 0, 0};
  options.gl = safe ? ui::toolkit::GlRequest::legacy_only : ui::toolkit::GlRequest::best;
  auto window = ui::toolkit::Window::create(**loop, std::move(options));
  if (!window) {
    print_error(window.error());
    return 1;
  }

  ui::toolkit::Context ctx;
  WindowFrameHost host(**window, ctx, waker, loop->get());
  LinuxMessengerApp app(
      MessengerApp::new_with_core(host, args, std::move(slug), std::move(links), open_core()));
  jobs = app.app().live_threads;
  app.app().device_position = [] { return location_provider::current(); };
  // The desktop widget children around the logic; killed and reaped when the window ends.
  linux_widgets::Widgets widgets;
  while (!(*loop)->quit_requested()) {
    const std::vector<ui::toolkit::Window *> due = (*loop)->wait();
    // The other windows are drawn within the main window's frames, so one of theirs that is due
    // makes the main frame run at once: were the loop to read on first, a press and its release
    // in one of them could both be read before its frame, which would then see no click.
    if (!host.frame_due(**window, due)) continue;
    {
      host.begin_frame();
      ui::toolkit::run_pass(**window, ctx, [&](ui::toolkit::Context &) {
        widgets.begin(host);
        app.logic(host);
        widgets.finish(host, {.recording =
                                  [&](const linux_widgets::Action &action) {
                                    app.app().handle_recording_widget_action(host, action);
                                  },
                              .game_proposal =
                                  [&](const std::string &path, bool accept) {
                                    app.app().game_activity.resolve_proposal(host.ctx(), path,
                                                                             accept);
                                  }});
        app.ui(host);
      });
      if (host.end_frame()) (*loop)->request_quit();
    }
  }
  // "Until stopped" must not outlive the program.
  app.app().stop_live_shares_for_exit(std::chrono::seconds(2));
  return 0;
}

} // namespace

void remove_crash_leftovers() {
  constexpr std::chrono::seconds stale{60};
  (void)notifications::remove_stale_payloads(stale);
  (void)install_options::remove_stale_temporaries(stale);
  const auto data = services::try_app_data_directory();
  if (!data) return;
  // The per-account preferences' "client-{account}.json.tmp" in "preferences": the socket is
  // ours, so no other instance is saving one.
  (void)common::atomic_file::remove_own_files(
      *data / "preferences",
      [](std::string_view name) {
        constexpr std::string_view prefix = "client-", suffix = ".json.tmp";
        if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
        const std::string_view id =
            name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        return !id.empty() && std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; });
      },
      std::chrono::seconds(0));
  // And the message styles caches' "message-styles-{account}.json.tmp" beside them.
  (void)common::atomic_file::remove_own_files(
      *data / "preferences", message_styles_ui::is_cache_temporary_name, std::chrono::seconds(0));
  // The avatars, background photos and wallpapers are written through temporaries as well.
  (void)screens::avatar_crop::remove_stale_picture_temporaries(stale);
  // The tiles' cache writes go through temporaries too.
  (void)location_ui::remove_stale_tile_temporaries(location_ui::tile_cache_folder(), stale);
  // And the game activity files' (the registry's download writes there later, never at start).
  (void)game_activity::remove_stale_temporaries(*data / "game-activity", stale);
  // The GIFs staged beside each account's database while they were sent.
  (void)screens::composer::remove_stale_gif_staging(*data / "data", stale);
}

std::function<double()> frame_clock_from_text(std::string_view text) {
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return {};
  const auto number = [](std::string_view part) -> std::optional<double> {
    double value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size() || !std::isfinite(value))
      return std::nullopt;
    return value;
  };
  const auto first = number(text.substr(0, comma));
  const auto later = number(text.substr(comma + 1));
  if (!first || !later) return {};
  return [first = *first, later = *later, calls = std::uint64_t{0}]() mutable {
    return calls++ == 0 ? first : later;
  };
}

bool apply_install_options(std::span<const std::string> args) {
  const auto found = std::ranges::find(args, std::string_view("--apply-install-options"));
  if (found == args.end()) return false;
  const auto at = static_cast<std::size_t>(found - args.begin());
  const auto argument = [&](std::size_t offset) -> std::optional<std::string_view> {
    if (at + offset < args.size()) return args[at + offset];
    return std::nullopt;
  };
  const auto enabled = [&](std::size_t offset) {
    const auto text = argument(offset);
    return text && install_options::installer_option_enabled(*text);
  };
  namespace key = install_options::key;
  const auto language =
      client_core::localization::app_language::from_code(argument(1).value_or("ru"));
  install_options::Options options = install_options::read_install_options();
  options.insert_or_assign(std::string(key::language),
                           std::string(client_core::localization::app_language::code(language)));
  options.insert_or_assign(std::string(key::auto_updates_selected), enabled(2));
  options.insert_or_assign(std::string(key::auto_start_selected), enabled(3));
  options.insert_or_assign(std::string(key::launch_after_install), enabled(4));
  options.insert_or_assign(std::string(key::installed_at_unix), common::clock::now_unix());
  options.insert_or_assign(std::string(key::setup_completed), true);
  // The installer cannot act on a failure; the first-run setup asks again.
  (void)install_options::write_install_options(options);
  return true;
}

int run_interface(std::span<const std::string> args) {
  // GStreamer's environment is set while this is the only thread, since no other thread may read
  // the environment meanwhile. Its start proper (loading, on a new machine rebuilding, the plugin
  // registry) was most of a cold start: it runs beside the window's first frames, and every
  // GStreamer user waits for it through initialize_gstreamer. A failed start is kept and told by
  // each player and recorder that needs it.
  media_player::configure_local_gstreamer_runtime();
  const std::jthread gstreamer_start([] { (void)media_player::initialize_gstreamer(); });
  // Sent videos get their streaming variant from the system's ffmpeg.
  client_core::service::file_sending::set_video_variant_encoder(
      client_core::service::video_variants::encode_variant);
  if (background::request_background_shutdown()) std::this_thread::sleep_for(shutdown_grace);

  auto slug = startup_slug(args);
  if (instance::send_to_running_instance(instance::instance_message(slug))) return 0;

  auto listener = instance::bind_instance_listener();
  if (!listener) {
    // Another instance holds the socket without taking messages, or the runtime folder is not
    // usable: say so rather than end as if the running instance had taken over.
    print_error(listener.error());
    return 1;
  }
  const std::filesystem::path socket = listener->path();
  auto [link_sender, link_receiver] = Channel<std::string>::unbounded();
  auto [stop_sender, stop_receiver] = Channel<instance::Stop>::unbounded();
  const Waker waker;
  std::thread listener_thread;
  try {
    listener_thread = instance::spawn_chat_link_ipc_listener(
        std::move(*listener), std::move(link_sender), std::move(stop_receiver),
        [waker] { waker.request(); });
  } catch (const std::system_error &) {
    print_error("failed to spawn thread");
    return 1;
  }

  remove_crash_leftovers();
  account_ui::receive_handoff(args);
  // After this start's own token was checked: what an old process killed mid-switch left.
  (void)client_core::storage::handoff::remove_expired();
  LiveThreads jobs;
  int status = run_window(args, std::move(slug), std::move(link_receiver), waker, jobs);
  // Background media completion writes the account's cache and store: it ends with the window.
  client_core::service::media_streaming::stop_media_cache_completions();

  (void)stop_sender.send(instance::Stop{});
  instance::wake_listener(socket);
  listener_thread.join();

  // The jobs write their own stores and use the process's OpenSSL and static data: they end
  // before the restart opens the other account and before those go with the process.
  const bool jobs_ended = jobs.wait_until_ended(job_grace);
  if (account_ui::RESTART.load()) {
    if (auto restarted = account_ui::restart(args); !restarted) {
      print_error(restarted.error());
      status = 1;
    }
  }
  if (!jobs_ended) {
    // A job still waiting on the network: the process ends without tearing down what it uses (a
    // database is safe at any instant, as after a kill).
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

int run(std::span<const std::string> args) {
  // First: a worker's paths are outside input, which no other mode may take for its flags.
  if (client_core::voice::VoicePipeline::run_transcription_worker_from_args(args)) return 0;
  if (apply_install_options(args)) return 0;
  if (const auto status = linux_widgets::run_from_args(args)) return *status;
  if (notifications::run_notification_popup_mode(args)) return 0;
  return run_interface(args);
}

} // namespace app::program
