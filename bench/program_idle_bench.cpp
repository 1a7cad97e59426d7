// The real `Velmora` on a display: the time from the start to its mapped window and to its first
// presented frame, beside a bare toolkit window that clears once (started the same way); the
// processor time it uses in 10 s of idling once the start's animation is over, signed out, and
// signed in against the development server with a chat open (target: no frame and under 1 % of a
// core); beside a bare toolkit window idling in this process for the same 10 s. Needs an X server
// and a Secret Service:
//   tests/support/run-with-xvfb.sh tests/support/run-with-keyring.sh
//     build/bench/bench/velmora_bench_program_idle
// Before Xlib, whose macros clash with GoogleTest.
#include "support/gui/gui_harness.hpp"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include <signal.h>

#include <filesystem>

#include "client_core/child_process.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "ui/toolkit/event_loop.hpp"
#include "ui/toolkit/window.hpp"
#include "ui/toolkit/window_pass.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr auto idle_span = 10s;
constexpr const char *bare_class = "velmora-bare-reference";
std::string self_path;

// --bare-window: one window that clears to white once and then waits to be killed.
int run_bare_window() {
  auto loop = ui::toolkit::EventLoop::create({.clock = {}, .app_id = bare_class});
  if (!loop) return 1;
  ui::toolkit::WindowOptions options;
  options.app_id = bare_class;
  options.clear_color = {1, 1, 1, 1};
  auto window = ui::toolkit::Window::create(**loop, options);
  if (!window) return 1;
  ui::toolkit::Context ctx;
  ui::toolkit::run_pass(**window, ctx, [](ui::toolkit::Context &) {});
  for (;;)
    (void)(*loop)->wait(1000ms);
}

// The first mapped window of the class, none while there is none.
std::optional<Window> find_mapped(Display *display, Window under, const char *name) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, under, &root, &parent, &children, &count) == 0) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XClassHint hint{};
    if (XGetClassHint(display, children[i], &hint) != 0) {
      XWindowAttributes attributes{};
      if (hint.res_class != nullptr && std::string(hint.res_class) == name &&
          XGetWindowAttributes(display, children[i], &attributes) != 0 &&
          attributes.map_state == IsViewable)
        found = children[i];
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    if (!found) found = find_mapped(display, children[i], name);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Whether the window shows a drawn frame: its centre is no longer the black of a window that was
// never presented (both windows measured here clear to a light colour).
bool presented(Display *display, Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
  XImage *image = XGetImage(display, window, attributes.width / 2, attributes.height / 2, 1, 1,
                            AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return (pixel & 0xffffff) != 0;
}

// From `start`, the seconds to the class's mapped window and to its first presented frame.
std::pair<double, double> time_to_first_frame(Display *display, const char *name,
                                              Clock::time_point start) {
  std::optional<double> mapped;
  while (Clock::now() - start < 60s) {
    if (const auto window = find_mapped(display, DefaultRootWindow(display), name)) {
      if (!mapped) mapped = std::chrono::duration<double>(Clock::now() - start).count();
      if (presented(display, *window))
        return {*mapped, std::chrono::duration<double>(Clock::now() - start).count()};
    }
    std::this_thread::sleep_for(1ms);
  }
  return {mapped.value_or(0), 0};
}

double program_first_frame = 0;
double bare_first_frame = 0;

// User and system time of a process, seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t at = text.rfind(')');
  if (at == std::string::npos) return 0;
  std::istringstream fields(text.substr(at + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i)
    fields >> skip; // state .. cmajflt
  double user = 0, system = 0;
  fields >> user >> system;
  return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The display, or none with the benchmark skipped.
Display *open_display(benchmark::State &state) {
  Display *display = XOpenDisplay(nullptr);
  if (display == nullptr)
    state.SkipWithError("no display (run under tests/support/run-with-xvfb.sh)");
  return display;
}

// `path` started with `args`, its output dropped and its errors in ours.
std::expected<client_core::child_process::Child, std::string>
spawn_quiet(const std::string &path, const std::vector<std::string> &args) {
  namespace child_process = client_core::child_process;
  return child_process::spawn_at(path, args,
                                 {child_process::Stream::null, child_process::Stream::null, -1,
                                  child_process::Stream::inherit});
}

void BM_ProgramStartAndIdle(benchmark::State &state) {
  Display *display = open_display(state);
  if (display == nullptr) return;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto child = spawn_quiet(VELMORA_PATH, {});
    if (!child) {
      state.SkipWithError(child.error().c_str());
      break;
    }
    const auto [to_window, to_frame] = time_to_first_frame(display, "org.orvane.Velmora", start);
    program_first_frame = to_frame;
    std::this_thread::sleep_for(4s); // the start's animation
    const pid_t pid = child->pid();
    const double before = cpu_seconds(pid);
    std::this_thread::sleep_for(idle_span);
    const double used = cpu_seconds(pid) - before;
    state.SetIterationTime(to_frame);
    state.counters["start_to_window_s"] = to_window;
    state.counters["start_to_first_frame_s"] = to_frame;
    state.counters["idle_cpu_percent"] = 100.0 * used / 10.0;
    child->abandon();
  }
  XCloseDisplay(display);
}
BENCHMARK(BM_ProgramStartAndIdle)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

namespace fs = std::filesystem;
namespace gui = velmora::testing::gui;

std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <class F> bool eventually(F condition, std::chrono::seconds limit = 90s) {
  for (const auto give_up = Clock::now() + limit; Clock::now() < give_up;
       std::this_thread::sleep_for(50ms))
    if (condition()) return true;
  return false;
}

// The passes the probe file holds (one line each).
std::size_t probe_passes(const fs::path &probe) {
  const std::string text = read_file(probe);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The development server, stopped with SIGTERM so that it cleans up after itself.
struct DevServer {
  std::optional<client_core::child_process::Child> child;
  fs::path output;
  ~DevServer() {
    if (!child) return;
    ::kill(child->pid(), SIGTERM);
    (void)child->wait();
  }
  std::optional<std::string> newest_code(std::string_view email) const {
    const std::string head = "code for " + std::string(email) + ": ";
    std::optional<std::string> code;
    std::istringstream lines(read_file(output));
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with(head)) code = line.substr(head.size());
    return code;
  }
};

// Ann signed in on this machine's default store, as the program's sign-in card would leave it,
// with the server's chats synced once; the store id of the chat the bench opens (see below).
std::expected<std::int64_t, std::string> sign_in_ann(const DevServer &server, bool direct) {
  auto store = client_core::storage::SqliteStore::open_default();
  if (!store) return std::unexpected("store: " + store.error().message());
  client_core::service::ClientCore core(
      std::move(*store),
      client_core::protocol::server_endpoint::ServerEndpoint::from_env_or_default());
  auto challenge = core.request_login_code({"ann", "ann-dev-password"});
  if (!challenge) return std::unexpected("sign-in: " + challenge.error().to_string());
  std::optional<std::string> code;
  if (!eventually([&] { return (code = server.newest_code("ann@example.test")).has_value(); }))
    return std::unexpected(std::string("no code was mailed"));
  auto profile = core.verify_login_code(challenge->challenge_id, *code);
  if (!profile) return std::unexpected("code: " + profile.error().to_string());
  if (auto synced = core.sync_remote_state_from(false); !synced)
    return std::unexpected("sync: " + synced.error().to_string());
  auto chats = core.store().chats();
  if (!chats) return std::unexpected(std::string("no chats were stored"));
  // The developers' group flows its title's colours wherever it is seen, the chat list too: its
  // owner keeps the banner and leaves the title's effect out, as the group's settings allow.
  for (const auto &chat : *chats)
    if (const auto effect = chat.profile_background.find(";fx"); effect != std::string::npos) {
      client_core::service::ChatSettingsEdit edit;
      edit.is_private = chat.is_private;
      edit.admin_only_messages = chat.admin_only_messages;
      edit.admin_only_invites = chat.admin_only_invites;
      edit.allow_message_editing = chat.allow_message_editing;
      edit.profile_background = chat.profile_background.substr(0, effect);
      edit.profile_background_photo = chat.profile_background_photo;
      if (auto saved = core.update_chat_settings(chat.id, edit); !saved)
        return std::unexpected("the banner of " + chat.title + ": " + saved.error().to_string());
    }
  for (const auto &chat : *chats)
    if (direct ? !chat.is_system && chat.kind == client_core::models::ChatKind::direct &&
                     chat.title.starts_with("Bob")
               : chat.is_system && chat.remote_id == "dev-seed-notices")
      return chat.id;
  return std::unexpected(std::string(direct ? "no chat with Bob" : "no notices chat"));
}

// A thread's processor time (seconds) and its wake-ups (voluntary and involuntary switches).
struct ThreadUse {
  std::string name;
  double cpu = 0;
  long long switches = 0;
};

std::map<std::string, ThreadUse> thread_use(pid_t pid) {
  std::map<std::string, ThreadUse> threads;
  std::error_code ec;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto &task : fs::directory_iterator(tasks, ec)) {
    ThreadUse use;
    std::istringstream status(read_file(task.path() / "status"));
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("Name:")) use.name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.starts_with("voluntary_ctxt_switches:") ||
          line.starts_with("nonvoluntary_ctxt_switches:"))
        use.switches += std::atoll(line.substr(line.find(':') + 1).c_str());
    }
    const std::string stat = read_file(task.path() / "stat");
    if (const std::size_t at = stat.rfind(')'); at != std::string::npos) {
      std::istringstream fields(stat.substr(at + 2));
      std::string skip;
      for (int i = 0; i < 11; ++i)
        fields >> skip;
      double user = 0, system = 0;
      fields >> user >> system;
      use.cpu = (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    threads[task.path().filename().string()] = use;
  }
  return threads;
}

// The first argument 1: with a built-in chat wallpaper chosen. The second picks the chat: 0 the
// system chat with the seed's sign-in notice, where nothing moves (with the developers' group's
// flowing title left out of its banner: it moves in the chat list too), 1 the direct chat with Bob,
// which opens at his first unread message: his running live location, whose card breathes and
// counts its seconds while it is on screen (and below it his animated name and his round video
// message, which play while they are in view).
void BM_SignedInChatIdle(benchmark::State &state) {
  const fs::path folder =
      fs::temp_directory_path() / ("velmora-idle-bench-" + std::to_string(::getpid()) + "-" +
                                   std::to_string(state.range(0)) + std::to_string(state.range(1)));
  // Folders of this run's own, which the program inherits.
  for (const char *name :
       {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
    fs::create_directories(folder / name);
    ::setenv(name, (folder / name).c_str(), 1);
  }
  const fs::path options = folder / "XDG_DATA_HOME" / "orvane" / "velmora" / "install-options.json";
  fs::create_directories(options.parent_path());
  std::ofstream(options, std::ios::trunc)
      << (state.range(0) == 1 ? R"({"ChatWallpaper":"builtin:1"})" : "{}");
  namespace child_process = client_core::child_process;
  for (auto _ : state) {
    DevServer server;
    server.output = folder / "server-out.txt";
    const fs::path env_file = folder / "server.env";
    const int out = ::open(server.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    auto started = child_process::spawn_at(
        DEV_SERVER_PATH, {"--env-file", env_file.string(), "--state", (folder / "server").string()},
        {child_process::Stream::null, child_process::Stream::descriptor, out,
         child_process::Stream::inherit});
    if (out >= 0) ::close(out);
    if (!started) {
      state.SkipWithError(started.error().c_str());
      break;
    }
    server.child.emplace(std::move(*started));
    if (!eventually([&] { return fs::exists(env_file); })) {
      state.SkipWithError("the development server did not start");
      break;
    }
    std::istringstream lines(read_file(env_file));
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("export ") && line.find('=') != std::string::npos) {
        const auto eq = line.find('=');
        ::setenv(line.substr(7, eq - 7).c_str(), line.substr(eq + 1).c_str(), 1);
      }
    auto signed_in = sign_in_ann(server, state.range(1) == 1);
    if (!signed_in) {
      state.SkipWithError(signed_in.error().c_str());
      break;
    }
    const std::string wanted_row = "chat-row#" + std::to_string(*signed_in);

    const fs::path probe = folder / "probe.jsonl";
    ::setenv("VELMORA_PROBE_FILE", probe.c_str(), 1);
    auto child = spawn_quiet(VELMORA_PATH, {});
    ::unsetenv("VELMORA_PROBE_FILE");
    if (!child) {
      state.SkipWithError(child.error().c_str());
      break;
    }
    std::optional<std::uint64_t> window;
    eventually([&] {
      if (auto w = gui::find_window("org.orvane.Velmora"); w && gui::window_mapped(*w)) window = w;
      return window.has_value();
    });
    if (!window) {
      state.SkipWithError("no window appeared");
      break;
    }
    Display *display = XOpenDisplay(nullptr);
    int origin_x = 0, origin_y = 0;
    ::Window below = 0;
    XTranslateCoordinates(display, static_cast<::Window>(*window), DefaultRootWindow(display), 0, 0,
                          &origin_x, &origin_y, &below);
    XCloseDisplay(display);

    // The first chat row, once the synced list is drawn past the start's animation; a nudge of
    // the pointer draws another pass.
    int nudge = 0;
    std::optional<gui::ProbeWidget> row;
    eventually([&] {
      const auto widgets = gui::last_probe_pass(probe.string());
      if (!widgets.contains("startup-animation-input"))
        if (const auto found = widgets.find(wanted_row); found != widgets.end())
          row = found->second;
      if (!row) gui::move_pointer(origin_x + 5 + (nudge++ % 2), origin_y + 5);
      return row.has_value();
    });
    if (!row) {
      state.SkipWithError("the chat list was not drawn");
      break;
    }
    gui::click(origin_x + static_cast<int>(row->x + row->w / 2),
               origin_y + static_cast<int>(row->y + row->h / 2));
    if (!eventually(
            [&] { return gui::last_probe_pass(probe.string()).contains("composer-input"); })) {
      state.SkipWithError("the chat did not open");
      break;
    }
    // The pointer rests outside the window; the chat's first loads and fades settle.
    gui::move_pointer(origin_x + 1200, origin_y + 790);
    std::this_thread::sleep_for(6s);

    const pid_t pid = child->pid();
    const std::size_t passes_before = probe_passes(probe);
    const double before = cpu_seconds(pid);
    const auto threads_before = thread_use(pid);
    std::this_thread::sleep_for(idle_span);
    const double used = cpu_seconds(pid) - before;
    const auto threads_after = thread_use(pid);
    state.SetIterationTime(10.0);
    state.counters["idle_cpu_percent"] = 100.0 * used / 10.0;
    state.counters["idle_frames"] = static_cast<double>(probe_passes(probe) - passes_before);
    // The tray's thread, and the thread that woke most, by their own counts.
    std::string busiest;
    long long busiest_switches = -1;
    for (const auto &[tid, after] : threads_after) {
      const auto found = threads_before.find(tid);
      const ThreadUse was = found != threads_before.end() ? found->second : ThreadUse{};
      const long long switches = after.switches - was.switches;
      if (after.name == "linux-system-tr") {
        state.counters["tray_cpu_percent"] = 100.0 * (after.cpu - was.cpu) / 10.0;
        state.counters["tray_wakeups"] = static_cast<double>(switches);
      }
      if (switches > busiest_switches) {
        busiest_switches = switches;
        busiest = after.name;
      }
    }
    state.counters["busiest_thread_wakeups"] = static_cast<double>(busiest_switches);
    state.SetLabel("most wake-ups: " + busiest);
    ::kill(pid, SIGTERM);
    eventually(
        [&] {
          auto ended = child->try_wait();
          return !ended || ended->has_value();
        },
        10s);
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
}
BENCHMARK(BM_SignedInChatIdle)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The reference start: this program again as a bare toolkit window that clears once.
void BM_BareWindowFirstFrame(benchmark::State &state) {
  Display *display = open_display(state);
  if (display == nullptr) return;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto child = spawn_quiet(self_path, {"--bare-window"});
    if (!child) {
      state.SkipWithError(child.error().c_str());
      break;
    }
    const auto [to_window, to_frame] = time_to_first_frame(display, bare_class, start);
    bare_first_frame = to_frame;
    state.SetIterationTime(to_frame);
    state.counters["start_to_window_s"] = to_window;
    state.counters["start_to_first_frame_s"] = to_frame;
  }
  XCloseDisplay(display);
}
BENCHMARK(BM_BareWindowFirstFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BareWindowIdle(benchmark::State &state) {
  auto loop = ui::toolkit::EventLoop::create();
  if (!loop) {
    state.SkipWithError(loop.error().c_str());
    return;
  }
  auto window = ui::toolkit::Window::create(**loop, {});
  if (!window) {
    state.SkipWithError(window.error().c_str());
    return;
  }
  ui::toolkit::Context ctx;
  for (auto _ : state) {
    // Past its first frames the window waits for input it never gets.
    for (auto *w : (*loop)->wait(100ms))
      ui::toolkit::run_pass(*w, ctx, [](ui::toolkit::Context &) {});
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    int frames = 0;
    const auto until = Clock::now() + idle_span;
    while (Clock::now() < until)
      for (auto *w : (*loop)->wait(
               std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()))) {
        ui::toolkit::run_pass(*w, ctx, [](ui::toolkit::Context &) {});
        ++frames;
      }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const auto seconds = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
    const double used = seconds(after.ru_utime) + seconds(after.ru_stime) -
                        seconds(before.ru_utime) - seconds(before.ru_stime);
    state.SetIterationTime(10.0);
    state.counters["idle_cpu_percent"] = 100.0 * used / 10.0;
    state.counters["idle_frames"] = frames;
  }
}
BENCHMARK(BM_BareWindowIdle)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--bare-window") return run_bare_window();
  self_path = fs::canonical("/proc/self/exe").string();
  // A window that goes while the tree is walked is no reason to end the run.
  XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (program_first_frame > 0 && bare_first_frame > 0)
    std::printf("first presented frame: %.3f s, a bare window's %.3f s, ratio %.2f (aim: under "
                "0.5 s)\n",
                program_first_frame, bare_first_frame, program_first_frame / bare_first_frame);
  benchmark::Shutdown();
}
