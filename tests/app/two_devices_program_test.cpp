// The whole program twice: the development server and two real `Velmora` processes, Ann's and
// Bob's, each with its own home, data folders and X server, under the one private session bus of
// the suite with its gnome-keyring. Both sign in with the password and the code the server
// "mails"; Ann types a message into the chat with Bob through XTest and presses Enter, and Bob's
// open chat shows it as it arrives and again after his program is started anew. What the server
// printed or stored never holds the text, and no program's standard error holds a password, a
// code or a token. And a voice note, recorded on Ann's device from a sound server of the test's
// own and played on Bob's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <X11/Xlib.h>

#include "client_core/child_process.hpp"
#include "support/gui/gui_harness.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_home.hpp"

extern char **environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace child_process = client_core::child_process;
namespace gui = velmora::testing::gui;
using Widget = gui::ProbeWidget;
using Clock = std::chrono::steady_clock;

// A sanitizer build of two programs and the server on a loaded machine is slow: every wait is
// for a condition, with this much room.
constexpr auto limit = 150s;
constexpr std::string_view typed_text = "violet lantern 7319";
// The token shapes the development server issues: the access token's header and the refresh
// token's prefix.
constexpr std::string_view access_token_head = "eyJhbGciOiJub25lIn0";
constexpr std::string_view refresh_token_head = "rt-desk-session-";

std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Whether `condition` held before the limit; asked every 100 ms.
template <class F> bool eventually(F condition) {
  for (const auto give_up = Clock::now() + limit; Clock::now() < give_up;
       std::this_thread::sleep_for(100ms))
    if (condition()) return true;
  return false;
}

// Our environment with `overrides` (NAME=value) in place of the same names.
std::vector<std::string> environment_with(const std::vector<std::string> &overrides) {
  std::vector<std::string> out;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const std::string &o : overrides)
      replaced = replaced || o.substr(0, o.find('=')) == name;
    if (!replaced) out.push_back(text);
  }
  out.insert(out.end(), overrides.begin(), overrides.end());
  return out;
}

// Starts `program` with `args`, its standard error into `errors` (through a shell that only
// redirects and then becomes the program) and its standard output into `output` when given.
std::expected<child_process::Child, std::string>
start_logged(const std::string &program, const std::vector<std::string> &args,
             const fs::path &errors, std::optional<fs::path> output,
             std::optional<std::vector<std::string>> environment = std::nullopt) {
  // Appended: a program started again adds to the same log.
  std::vector<std::string> shell{"-c", "e=$1; shift; exec \"$0\" \"$@\" 2>>\"$e\"", program,
                                 errors.string()};
  shell.insert(shell.end(), args.begin(), args.end());
  int out = -1;
  if (output) {
    out = ::open(output->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return std::unexpected("cannot open " + output->string());
  }
  child_process::Stdio stdio{child_process::Stream::null,
                             output ? child_process::Stream::descriptor
                                    : child_process::Stream::null,
                             out, child_process::Stream::inherit};
  auto child = child_process::spawn_at("/bin/sh", shell, stdio, {std::nullopt, environment});
  if (out >= 0) ::close(out);
  return child;
}

// Asks a child to end and waits for it; killed when it does not in time.
void stop(std::optional<child_process::Child> &child) {
  if (!child) return;
  // A child already reaped has no pid any more: kill(-1) would signal every process we may.
  if (child->pid() <= 0) {
    child.reset();
    return;
  }
  ::kill(child->pid(), SIGTERM);
  eventually([&] {
    auto ended = child->try_wait();
    return !ended || ended->has_value();
  });
  child.reset();
}

// One device: a `Velmora` process on an X server, with its folders, probe file and error log.
struct Device {
  Device(std::string n, int64_t id, fs::path r)
      : name(std::move(n)), public_user_id(id), root(std::move(r)) {}

  std::string name;
  int64_t public_user_id;
  std::string display; // "" is the suite's own X server
  fs::path root;
  std::optional<child_process::Child> child;
  std::uint64_t window = 0;
  std::array<int, 2> origin{};
  int nudge = 0;

  fs::path probe() const { return root / "probe.jsonl"; }
  fs::path errors() const { return root / "stderr.txt"; }
  std::map<std::string, Widget> widgets() const { return gui::last_probe_pass(probe().string()); }
};

class TwoDevices : public ::testing::Test {
protected:
  void TearDown() override {
    stop(ann.child);
    stop(bob.child);
    stop(server);
    stop(bob_x);
  }

  // ---- the server and the second X server -----------------------------------------------------

  void start_server() {
    const fs::path env_file = folder / "server.env";
    auto started = start_logged(DEV_SERVER_PATH,
                                {"--env-file", env_file.string(), "--state", server_state.string()},
                                server_errors, server_output);
    ASSERT_TRUE(started) << started.error();
    server.emplace(std::move(*started));
    ASSERT_TRUE(eventually([&] { return fs::exists(env_file); }))
        << "the server did not start: " << read_file(server_errors);
    std::istringstream lines(read_file(env_file));
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("export ")) server_environment.push_back(line.substr(7));
    ASSERT_EQ(server_environment.size(), 5u) << read_file(env_file);
  }

  // Bob's X server: Xvfb writes its display number once it accepts connections.
  void start_second_display() {
    const fs::path number = folder / "display-number";
    auto started = child_process::spawn_at(
        "/bin/sh",
        {"-c", "exec Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>\"$0\"",
         number.string()},
        {child_process::Stream::null, child_process::Stream::null, -1,
         child_process::Stream::null});
    ASSERT_TRUE(started) << started.error();
    bob_x.emplace(std::move(*started));
    ASSERT_TRUE(eventually([&] { return read_file(number).find('\n') != std::string::npos; }))
        << "the second X server did not start";
    const std::string text = read_file(number);
    bob.display = ":" + text.substr(0, text.find('\n'));
  }

  // ---- a device's program ---------------------------------------------------------------------

  void start(Device &d) {
    const fs::path home = d.root / "home";
    for (const char *sub : {"home", "data", "config", "cache", "state"})
      fs::create_directories(d.root / sub);
    if (!fs::exists(d.root / "run")) {
      fs::create_directories(d.root / "run");
      fs::permissions(d.root / "run", fs::perms::owner_all);
    }
    // The two programs share one Secret Service, and the database of a folder's first account
    // keeps its secrets in the keyring's shared namespace: two first accounts would overwrite
    // each other's session there. Each device therefore uses its account's own folder (as after
    // an account switch), whose keyring entries are the account's.
    const fs::path data = d.root / "data" / "orvane" / "velmora" / "data";
    if (!fs::exists(data / "active-account.json")) {
      fs::create_directories(data);
      std::ofstream(data / "active-account.json")
          << R"({"legacy":1,"active":)" << d.public_user_id << "}";
    }
    std::vector<std::string> overrides = server_environment;
    for (const auto &[name, value] :
         std::vector<std::pair<std::string, fs::path>>{{"HOME", d.root / "home"},
                                                       {"XDG_DATA_HOME", d.root / "data"},
                                                       {"XDG_CONFIG_HOME", d.root / "config"},
                                                       {"XDG_CACHE_HOME", d.root / "cache"},
                                                       {"XDG_STATE_HOME", d.root / "state"},
                                                       {"XDG_RUNTIME_DIR", d.root / "run"},
                                                       {"VELMORA_PROBE_FILE", d.probe()}})
      overrides.push_back(name + "=" + value.string());
    if (!d.display.empty()) overrides.push_back("DISPLAY=" + d.display);
    overrides.push_back("TZ=UTC");
    // Recordings are kept in the device's own temporary folder.
    fs::create_directories(d.root / "tmp");
    overrides.push_back("TMPDIR=" + (d.root / "tmp").string());
    fs::remove(d.probe());
    auto started =
        start_logged(VELMORA_PATH, {}, d.errors(), std::nullopt, environment_with(overrides));
    ASSERT_TRUE(started) << started.error();
    d.child.emplace(std::move(*started));

    gui::use_display(d.display);
    std::optional<std::uint64_t> window;
    ASSERT_TRUE(eventually([&] {
      if (auto w = gui::find_window("org.orvane.Velmora"); w && gui::window_mapped(*w)) window = w;
      return window.has_value();
    })) << d.name
        << ": no window appeared";
    d.window = *window;
    Display *display = XOpenDisplay(d.display.empty() ? nullptr : d.display.c_str());
    ASSERT_NE(display, nullptr);
    ::Window below = 0;
    XTranslateCoordinates(display, static_cast<::Window>(d.window), DefaultRootWindow(display), 0,
                          0, &d.origin[0], &d.origin[1], &below);
    XCloseDisplay(display);
  }

  // Waits until the device's last pass shows `id` (enabled when asked). The pointer is nudged
  // so that the window draws passes; `nudge` off waits for the program to draw on its own. A
  // press is hit against the last pass drawn, so one in which the fading splash still takes
  // the clicks does not count: a slow frame can hold it there long after the screen appeared.
  std::optional<Widget> wait_for(Device &d, std::string_view id, bool enabled = true,
                                 bool nudge = true) {
    std::optional<Widget> found;
    eventually([&] {
      const auto widgets = d.widgets();
      if (auto it = widgets.find(std::string(id)); it != widgets.end() &&
                                                   (!enabled || it->second.enabled) &&
                                                   !widgets.contains("startup-animation-input"))
        found = it->second;
      else if (nudge) {
        gui::use_display(d.display);
        gui::move_pointer(d.origin[0] + 5 + (d.nudge++ % 2), d.origin[1] + 5);
      }
      return found.has_value();
    });
    return found;
  }
  std::optional<Widget> wait_until_still(Device &d, std::string_view id, bool enabled = true) {
    return gui::wait_until_still(
        d.probe().string(), limit, [&] { return wait_for(d, id, enabled); },
        [&] {
          gui::use_display(d.display);
          gui::move_pointer(d.origin[0] + 5 + (d.nudge++ % 2), d.origin[1] + 5);
        });
  }
  void click(Device &d, const Widget &w, float dy = 0) {
    gui::use_display(d.display);
    gui::click(d.origin[0] + static_cast<int>(w.x + w.w / 2),
               d.origin[1] + static_cast<int>(w.y + w.h / 2 + dy));
    // A click lands in the next frame; a key pressed before it could close what it was aimed at.
    std::this_thread::sleep_for(600ms);
  }
  // Clicks the text field `dy` below the middle of `w` (of the field itself when 0) and waits
  // until it has taken focus: keys typed before that frame would go nowhere.
  bool click_field(Device &d, const Widget &w, float dy = 0) {
    click(d, w, dy);
    const Widget area =
        dy == 0 ? w
                : Widget{w.x, w.y + w.h / 2 + dy - field_half_height, w.w, 2 * field_half_height};
    return gui::wait_for_caret_in(d.probe().string(), area, limit, [&] {
      gui::use_display(d.display);
      gui::move_pointer(d.origin[0] + 5 + (d.nudge++ % 2), d.origin[1] + 5);
    });
  }
  // Half a form field's height, about: the caret's line lies in it, a neighbour's does not.
  static constexpr float field_half_height = 14.0f;
  void type(Device &d, std::string_view text) {
    gui::use_display(d.display);
    for (const char c : text) {
      // Keys without a keysym of their character's name.
      if (c == ' ')
        gui::press_keys({"space"});
      else if (c == '-')
        gui::press_keys({"minus"});
      else if (std::isupper(static_cast<unsigned char>(c))) {
        const char name[2] = {c, 0};
        gui::press_keys({"Shift_L", name});
      } else
        gui::type_character(c);
    }
    std::this_thread::sleep_for(300ms);
  }

  void press(Device &d, const char *key) {
    gui::use_display(d.display);
    gui::press_keys({key});
    std::this_thread::sleep_for(300ms);
  }

  // What the device shows, beside the test's failures.
  static void keep_screenshot(Device &d, const std::string &what) {
    gui::use_display(d.display);
    fs::create_directories(VELMORA_GUI_FAILURE_DIR);
    gui::write_png(std::string(VELMORA_GUI_FAILURE_DIR) + "/two_devices_" + d.name + "_" + what +
                       ".png",
                   gui::capture_window(d.window));
  }

  // The codes the server mailed to `email` so far.
  std::vector<std::string> mailed_codes(std::string_view email) const {
    std::vector<std::string> codes;
    const std::string head = "code for " + std::string(email) + ": ";
    std::istringstream lines(read_file(server_output));
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with(head)) codes.push_back(line.substr(head.size()));
    return codes;
  }

  // Signs in with the password and the newest code mailed for it, typed into the form.
  // `by_enter`: each form is sent with Return from its last field instead of its button.
  void sign_in(Device &d, std::string_view login, std::string_view password, std::string_view email,
               bool by_enter = false) {
    const auto passkey = wait_for(d, "auth-passkey-submit", false);
    if (!passkey) keep_screenshot(d, "no_signed_out_card");
    ASSERT_TRUE(passkey) << d.name << ": the signed-out card was not drawn; its errors: "
                         << read_file(d.errors());
    // The identifier field sits above the passkey row, the password field above "Forgot
    // password?".
    ASSERT_TRUE(click_field(d, *passkey, -65)) << d.name << ": the identifier field took no focus";
    type(d, login);
    const auto forgot = wait_for(d, "auth-password-reset-open");
    ASSERT_TRUE(forgot);
    ASSERT_TRUE(click_field(d, *forgot, -46)) << d.name << ": the password field took no focus";
    type(d, password);
    const size_t codes_before = mailed_codes(email).size();
    const auto submit = wait_for(d, "auth-login-submit");
    ASSERT_TRUE(submit);
    if (by_enter)
      press(d, "Return");
    else
      click(d, *submit);
    const auto verify = wait_until_still(d, "auth-code-submit", false);
    if (!verify) keep_screenshot(d, "no_code_stage");
    ASSERT_TRUE(verify) << d.name << ": no code stage; its errors: " << read_file(d.errors())
                        << "; the server's: " << read_file(server_errors);
    ASSERT_TRUE(eventually([&] { return mailed_codes(email).size() > codes_before; }))
        << d.name << ": no code was mailed";
    const std::string code = mailed_codes(email).back();
    used_codes.push_back(code);
    ASSERT_TRUE(click_field(d, *verify, -45)) << d.name << ": the code field took no focus";
    type(d, code);
    const auto ready = wait_for(d, "auth-code-submit");
    ASSERT_TRUE(ready) << d.name << ": Verify stayed off";
    if (by_enter)
      press(d, "Return");
    else
      click(d, *ready);
    const bool signed_in = wait_for(d, "sidebar-main-menu", false).has_value();
    if (!signed_in) keep_screenshot(d, "no_main_screen");
    ASSERT_TRUE(signed_in) << d.name << ": no main screen";
  }

  // The ids of the chat rows and message rows of the device's last pass.
  static std::set<int64_t> ids(const Device &d, std::string_view prefix) {
    std::set<int64_t> out;
    for (const auto &[id, w] : d.widgets())
      if (id.starts_with(prefix)) out.insert(std::stoll(id.substr(prefix.size())));
    return out;
  }

  // A message row of the device's timeline that is not among `before`, once one is drawn; 0 when
  // none came.
  int64_t new_message(const Device &d, const std::set<int64_t> &before) {
    int64_t found = 0;
    eventually([&] {
      for (const int64_t id : ids(d, "timeline-message#"))
        if (!before.contains(id)) found = id;
      return found != 0;
    });
    return found;
  }

  // Opens the direct chat of the two: both devices synced the server's chat list in its order,
  // and the direct chat was made first.
  void open_direct_chat(Device &d) {
    std::set<int64_t> chats;
    ASSERT_TRUE(eventually([&] {
      chats = ids(d, "chat-row#");
      if (chats.size() < 2) wait_for(d, "sidebar-main-menu", false);
      return chats.size() >= 2;
    })) << d.name
        << ": the chats did not arrive";
    direct_chat[d.name] = *chats.begin();
    const std::string row_id = "chat-row#" + std::to_string(*chats.begin());
    const std::string header = "chat-header#" + std::to_string(*chats.begin());
    // Rows move while the first sync brings chats in: a click aimed by an earlier pass can open
    // the row that took its place, so the click is repeated until the header shows this chat.
    bool opened = false;
    for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
      const auto row = wait_until_still(d, row_id, false);
      ASSERT_TRUE(row) << d.name << ": no row " << row_id;
      click(d, *row);
      for (int i = 0; i < 50 && !opened; ++i) {
        opened = d.widgets().contains(header);
        if (!opened) std::this_thread::sleep_for(100ms);
      }
    }
    ASSERT_TRUE(opened) << d.name << ": the direct chat did not open";
    ASSERT_TRUE(wait_for(d, "composer-input", false)) << d.name << ": the chat did not open";
  }

  // The body line of a message bubble (above its time, which changes from run to run).
  ui::toolkit::RgbaImage message_body(Device &d, const Widget &bubble) {
    gui::use_display(d.display);
    const auto image = gui::settled_capture(d.window);
    constexpr float meta_band = 10.0f + 25.0f; // the bottom padding and the time's pill
    // The sender's name above the text moves with its name effect, so it stays out.
    constexpr float name_band = 10.0f + 21.0f + 8.0f;
    return gui::crop(image, static_cast<int>(bubble.x), static_cast<int>(bubble.y + name_band),
                     static_cast<int>(bubble.w),
                     static_cast<int>(bubble.h - meta_band - name_band));
  }

  // The message's body compared with its reference until it matches: the bubble's place is read
  // again each time, as the timeline may still scroll to the new message after it was recorded.
  ::testing::AssertionResult message_body_matches(Device &d, const std::string &row) {
    ::testing::AssertionResult last = ::testing::AssertionFailure() << "never compared";
    eventually([&] {
      const auto bubble = wait_for(d, row, false, false);
      if (!bubble) return false;
      last = gui::matches_reference(message_body(d, *bubble), "two_devices_message_body",
                                    {.per_channel = 24, .differing_pixels = 120});
      return static_cast<bool>(last);
    });
    return last;
  }

  // Bob's open chat compared with its reference, at half its size, until it matches (the typing
  // line fades out first); the times of day differ from run to run.
  ::testing::AssertionResult bob_chat_view_matches(const std::string &reference) {
    gui::use_display(bob.display);
    // The pointer rests where a chat's row was clicked, and the rows may have moved under it
    // since: parked in the window's corner, it lifts no row in any run.
    gui::move_pointer(bob.origin[0] + 5, bob.origin[1] + 5);
    ::testing::AssertionResult last = ::testing::AssertionFailure() << "never compared";
    eventually([&] {
      last = gui::matches_reference(gui::shrink(capture_without_ages(bob), 2), reference,
                                    {.per_channel = 24, .differing_pixels = 1500});
      return static_cast<bool>(last);
    });
    return last;
  }

  // The device's window once settled, with the column of the chat rows' ages and unread badges
  // covered: those follow how long the run took.
  ui::toolkit::RgbaImage capture_without_ages(Device &d) {
    constexpr int age_column = 56;
    ui::toolkit::RgbaImage image = gui::settled_capture(d.window);
    for (const auto &[id, w] : d.widgets())
      if (id.starts_with("chat-row#"))
        gui::cover(image, static_cast<int>(w.x + w.w) - age_column, static_cast<int>(w.y),
                   age_column, static_cast<int>(w.h));
    return image;
  }

  // A device's whole window, at half its size, compared with its reference until it matches.
  ::testing::AssertionResult view_matches(Device &d, const std::string &reference) {
    ::testing::AssertionResult last = ::testing::AssertionFailure() << "never compared";
    eventually([&] {
      gui::use_display(d.display);
      last = gui::matches_reference(gui::shrink(capture_without_ages(d), 2), reference,
                                    {.per_channel = 24, .differing_pixels = 1500});
      return static_cast<bool>(last);
    });
    return last;
  }

  fs::path folder = velmora::testing::test_folder();
  fs::path server_state = folder / "server";
  fs::path server_output = folder / "server-out.txt";
  fs::path server_errors = folder / "server-err.txt";
  std::vector<std::string> server_environment;
  std::optional<child_process::Child> server;
  std::optional<child_process::Child> bob_x;
  Device ann{"ann", 4200, folder / "ann"};
  Device bob{"bob", 5100, folder / "bob"};
  std::vector<std::string> used_codes;
  std::map<std::string, int64_t> direct_chat;
};

// Every regular file below `root` that holds `text`.
std::vector<fs::path> files_holding(const fs::path &root, std::string_view text) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (it->is_regular_file(ec) && read_file(it->path()).find(text) != std::string::npos)
      out.push_back(it->path());
  return out;
}

// Pixels of the read mark's accent in the meta line of a bubble (the time beside it is grey).
int read_mark_pixels(const ui::toolkit::RgbaImage &window, const Widget &bubble) {
  constexpr int meta_band = 8 + 16;
  const auto band = gui::crop(window, static_cast<int>(bubble.x),
                              static_cast<int>(bubble.y + bubble.h) - meta_band,
                              static_cast<int>(bubble.w), meta_band);
  int found = 0;
  for (int y = 0; y < band.height; ++y)
    for (int x = 0; x < band.width; ++x) {
      const auto p = band.at(x, y);
      // The bubble's own blue and the grey are far less blue than red.
      if (p[2] - p[0] > 80) ++found;
    }
  return found;
}

// Asks the window to close, as a window manager does for its close button.
void request_close(const std::string &display_name, std::uint64_t window) {
  Display *display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (display == nullptr) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = static_cast<::Window>(window);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, static_cast<::Window>(window), False, NoEventMask, &event);
  XCloseDisplay(display);
}

// Sets the window's inner size, as a user's drag of its edge would (no window manager holds it
// to the size hints here).
void resize(const std::string &display_name, std::uint64_t window, int width, int height) {
  Display *display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (display == nullptr) return;
  XResizeWindow(display, static_cast<::Window>(window), static_cast<unsigned>(width),
                static_cast<unsigned>(height));
  XCloseDisplay(display);
}

TEST_F(TwoDevices, AMessageTypedOnOneDeviceIsReadOnTheOtherAndOnlyItsCiphertextOnTheServer) {
  if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
  ASSERT_NO_FATAL_FAILURE(start_server());
  ASSERT_NO_FATAL_FAILURE(start_second_display());
  ASSERT_NO_FATAL_FAILURE(start(ann));
  ASSERT_NO_FATAL_FAILURE(start(bob));
  ASSERT_NO_FATAL_FAILURE(sign_in(ann, "ann", "ann-dev-password", "ann@example.test"));
  ASSERT_NO_FATAL_FAILURE(sign_in(bob, "bob", "bob-dev-password", "bob@example.test"));
  ASSERT_NO_FATAL_FAILURE(open_direct_chat(bob));
  ASSERT_NO_FATAL_FAILURE(open_direct_chat(ann));
  // The seeded messages are shown before anything is sent.
  ASSERT_TRUE(eventually([&] { return ids(bob, "timeline-message#").size() >= 2; }));
  const std::set<int64_t> before = ids(bob, "timeline-message#");

  const auto input = wait_for(ann, "composer-input", false);
  ASSERT_TRUE(input);
  ASSERT_TRUE(click_field(ann, *input)) << "the composer took no focus";
  type(ann, typed_text);
  gui::use_display(ann.display);
  gui::press_keys({"Return"});

  // Bob's window draws the new message on its own, with nothing typed or moved there. A seeded
  // message's row can be drawn only now as well (a loaded machine lands its sync late), so the
  // new message is the new row whose body shows what Ann typed.
  std::string row;
  ASSERT_TRUE(eventually([&] {
    const auto widgets = bob.widgets();
    for (const int64_t id : ids(bob, "timeline-message#")) {
      const std::string candidate = "timeline-message#" + std::to_string(id);
      const auto drawn = widgets.find(candidate);
      if (before.contains(id) || drawn == widgets.end()) continue;
      if (gui::matches_reference(message_body(bob, drawn->second), "two_devices_message_body",
                                 {.per_channel = 24, .differing_pixels = 120})) {
        row = candidate;
        return true;
      }
    }
    return false;
  })) << "the message did not reach Bob's open chat";
  auto bubble = wait_for(bob, row, false, false);
  ASSERT_TRUE(bubble);
  // The in-app card of the new message goes by itself before the chat view is compared.
  EXPECT_TRUE(eventually([&] {
    const auto widgets = bob.widgets();
    if (std::none_of(widgets.begin(), widgets.end(),
                     [](const auto &w) { return w.first.starts_with("in-app-"); }))
      return true;
    gui::use_display(bob.display);
    gui::move_pointer(bob.origin[0] + 5 + (bob.nudge++ % 2), bob.origin[1] + 5);
    return false;
  })) << "the in-app card stayed";
  EXPECT_TRUE(bob_chat_view_matches("two_devices_bob_chat"));

  // Started anew, Bob's program signs in from the keyring and shows the message again.
  stop(bob.child);
  ASSERT_NO_FATAL_FAILURE(start(bob));
  const bool still_signed_in = wait_for(bob, "sidebar-main-menu", false).has_value();
  if (!still_signed_in) keep_screenshot(bob, "not_signed_in_after_restart");
  ASSERT_TRUE(still_signed_in) << "Bob is not signed in any more; his errors: "
                               << read_file(bob.errors());
  const auto chat = wait_for(bob, "chat-row#" + std::to_string(direct_chat["bob"]), false);
  ASSERT_TRUE(chat);
  click(bob, *chat);
  bubble = wait_for(bob, row, false);
  ASSERT_TRUE(bubble) << "the message is gone after the restart";
  EXPECT_TRUE(message_body_matches(bob, row));

  stop(ann.child);
  stop(bob.child);
  stop(server);
  // Neither the server's output nor anything it stored holds the text: only its ciphertext went
  // there. The devices keep it only inside their encrypted databases, and no log names it.
  for (const fs::path &file : files_holding(folder, typed_text))
    ADD_FAILURE() << file << " holds the message in the clear";
  // No program's standard error holds a password, a code or a token.
  std::vector<std::string> secrets{"ann-dev-password", "bob-dev-password",
                                   std::string(access_token_head), std::string(refresh_token_head)};
  secrets.insert(secrets.end(), used_codes.begin(), used_codes.end());
  for (const fs::path &file : {ann.errors(), bob.errors(), server_errors})
    for (const std::string &secret : secrets)
      EXPECT_EQ(read_file(file).find(secret), std::string::npos) << file << " holds " << secret;
}

// The README's "Try it" as a new user walks it: both sign in, each form sent with Return; Bob
// sees the direct chat under Ann's name and nothing unread of his own; Ann's message reaches
// him, and once he has read it her bubble shows it read; Ann's night mode and a 640-point
// window; and closing her window, with no tray on this bus to hide in, ends her program.
TEST_F(TwoDevices, TheReadmesTryItPath) {
  if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
  ASSERT_NO_FATAL_FAILURE(start_server());
  ASSERT_NO_FATAL_FAILURE(start_second_display());
  ASSERT_NO_FATAL_FAILURE(start(ann));
  ASSERT_NO_FATAL_FAILURE(start(bob));
  ASSERT_NO_FATAL_FAILURE(sign_in(ann, "ann", "ann-dev-password", "ann@example.test", true));
  ASSERT_NO_FATAL_FAILURE(sign_in(bob, "bob", "bob-dev-password", "bob@example.test", true));
  ASSERT_NO_FATAL_FAILURE(open_direct_chat(bob));
  ASSERT_NO_FATAL_FAILURE(open_direct_chat(ann));
  ASSERT_TRUE(eventually([&] { return ids(bob, "timeline-message#").size() >= 2; }));
  // The chat list and the open chat as Bob first sees them: the chat is Ann's.
  EXPECT_TRUE(bob_chat_view_matches("try_it_bob_first"));
  const std::set<int64_t> before = ids(ann, "timeline-message#");

  const auto input = wait_for(ann, "composer-input", false);
  ASSERT_TRUE(input);
  ASSERT_TRUE(click_field(ann, *input)) << "the composer took no focus";
  type(ann, typed_text);
  press(ann, "Return");
  const int64_t sent = new_message(ann, before);
  ASSERT_NE(sent, 0) << "Ann's message is not in her timeline";
  const std::string sent_row = "timeline-message#" + std::to_string(sent);
  ASSERT_TRUE(eventually([&] { return ids(bob, "timeline-message#").size() > before.size(); }))
      << "the message did not reach Bob's open chat";
  // Bob's open chat read it: Ann's window marks it read by itself.
  int marked = 0;
  const bool read = eventually([&] {
    const auto bubble = wait_for(ann, sent_row, false, false);
    if (!bubble) return false;
    gui::use_display(ann.display);
    marked = read_mark_pixels(gui::settled_capture(ann.window), *bubble);
    return marked >= 6;
  });
  if (!read) keep_screenshot(ann, "not_read");
  EXPECT_TRUE(read) << "Ann's message never showed as read (" << marked
                    << " accent pixels); Ann's errors: " << read_file(ann.errors())
                    << "; Bob's: " << read_file(bob.errors())
                    << "; the server's: " << read_file(server_errors);

  // Night mode from the main menu: every surface of the window follows it.
  const auto menu = wait_for(ann, "sidebar-main-menu", false);
  ASSERT_TRUE(menu);
  click(ann, *menu);
  const auto night = wait_until_still(ann, "main-menu-night", false);
  ASSERT_TRUE(night);
  click(ann, *night);
  press(ann, "Escape");
  gui::use_display(ann.display);
  gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
  EXPECT_TRUE(view_matches(ann, "try_it_ann_night"));

  // 640 points wide: nothing runs under anything else, nothing is cut.
  resize(ann.display, ann.window, 640, 760);
  ASSERT_TRUE(eventually([&] {
    const auto composer = wait_for(ann, "composer-input", false);
    return composer && composer->x + composer->w < 640;
  })) << "the window kept its width";
  EXPECT_TRUE(view_matches(ann, "try_it_ann_640"));

  // No tray host on this bus: closing the window ends the program.
  request_close(ann.display, ann.window);
  const bool ended = eventually([&] {
    auto state = ann.child->try_wait();
    return !state || state->has_value();
  });
  if (!ended) keep_screenshot(ann, "still_running_after_close");
  EXPECT_TRUE(ended) << "closing Ann's window left her program running";
}

// The lines of `pactl list short <what>` on the test's sound server: its streams right now.
std::vector<std::string> sound_streams(const std::string &what) {
  auto listed =
      child_process::run_captured({"pactl", "list", "short", what}, {}, 1 << 16, 4096);
  std::vector<std::string> lines;
  if (!listed || !listed->exit.success()) return lines;
  std::istringstream in(listed->output);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// Whether the one recording stream of the sound server stands corked; nothing without one.
std::optional<bool> microphone_corked() {
  auto listed = child_process::run_captured({"pactl", "list", "source-outputs"}, {}, 1 << 16, 4096);
  if (!listed || !listed->exit.success()) return std::nullopt;
  if (listed->output.find("Corked: yes") != std::string::npos) return true;
  if (listed->output.find("Corked: no") != std::string::npos) return false;
  return std::nullopt;
}

// A voice note between the two, on a sound server of the test's own whose default microphone is a
// 440 Hz tone: Ann, with the microphone granted in her install options, records it from the
// composer's record button, pauses, resumes and sends it; Bob's bubble takes its bars from the
// file, plays it into the server's null sink, and is seen half played.
TEST_F(TwoDevices, AVoiceNoteRecordedOnOneDevicePlaysOnTheOther) {
  if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
  // The server's own sine source delivers its tone in blocks far apart on a loaded machine; a
  // live 440 Hz tone played into a null sink keeps time, and that sink's monitor is the default
  // microphone.
  velmora::testing::PulseServer pulse(
      folder / "pulse", {"module-null-sink sink_name=vmic "
                         "sink_properties=device.description=Velmora_Test_Microphone"});
  ASSERT_TRUE(pulse.ready()) << "the test's sound server did not start";
  auto tone = child_process::spawn_from_path(
      {"gst-launch-1.0", "-q", "audiotestsrc", "is-live=true", "wave=sine", "freq=440",
       "volume=0.5", "!", "pulsesink", "device=vmic"},
      {child_process::Stream::null, child_process::Stream::null, -1,
       child_process::Stream::null});
  ASSERT_TRUE(tone) << tone.error();
  const auto chosen =
      child_process::run_captured({"pactl", "set-default-source", "vmic.monitor"}, {}, 0, 4096);
  ASSERT_TRUE(chosen && chosen->exit.success()) << "the tone's monitor is not the microphone";
  ASSERT_TRUE(eventually([] { return !sound_streams("sink-inputs").empty(); }))
      << "the tone does not play";
  {
    const fs::path app = ann.root / "data" / "orvane" / "velmora";
    fs::create_directories(app);
    fs::permissions(app, fs::perms::owner_all);
    const auto until = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count() +
                       7 * 86400;
    std::ofstream(app / "install-options.json")
        << R"({"MicrophonePermissionExpiresAt":)" << until << "}";
  }
  ASSERT_NO_FATAL_FAILURE(start_server());
  ASSERT_NO_FATAL_FAILURE(start_second_display());
  ASSERT_NO_FATAL_FAILURE(start(ann));
  ASSERT_NO_FATAL_FAILURE(start(bob));
  ASSERT_NO_FATAL_FAILURE(sign_in(ann, "ann", "ann-dev-password", "ann@example.test"));
  ASSERT_NO_FATAL_FAILURE(sign_in(bob, "bob", "bob-dev-password", "bob@example.test"));
  ASSERT_NO_FATAL_FAILURE(open_direct_chat(bob));
  ASSERT_NO_FATAL_FAILURE(open_direct_chat(ann));
  ASSERT_TRUE(eventually([&] { return ids(bob, "timeline-message#").size() >= 2; }));
  const std::set<int64_t> ann_before = ids(ann, "timeline-message#");
  const std::set<int64_t> bob_before = ids(bob, "timeline-message#");

  // The record button counts in, then the recorder opens the server's microphone.
  const auto record = wait_until_still(ann, "composer-record");
  ASSERT_TRUE(record) << "no record button";
  click(ann, *record);
  const auto pause = wait_for(ann, "voice-strip-pause");
  if (!pause) keep_screenshot(ann, "no_voice_strip");
  ASSERT_TRUE(pause) << "the voice strip did not start recording; Ann's errors: "
                     << read_file(ann.errors());
  ASSERT_TRUE(eventually([] { return !sound_streams("source-outputs").empty(); }))
      << "nothing records from the sound server";
  ASSERT_TRUE(wait_for(ann, "voice-strip-send")) << "the note never became sendable";
  // Paused, the recorder's stream stands corked; resumed, it reads the microphone again.
  click(ann, *pause);
  EXPECT_TRUE(eventually([] { return microphone_corked() == true; }))
      << "the paused recorder still reads the microphone";
  click(ann, *pause);
  ASSERT_TRUE(eventually([] { return microphone_corked() == false; }))
      << "the resumed recorder reads nothing";
  // Three seconds recorded, the pointer off the buttons: the strip with its timer and the tone's
  // level ring.
  gui::use_display(ann.display);
  gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
  ASSERT_TRUE(eventually([&] {
    for (const auto &[id, w] : ann.widgets())
      if (id.starts_with("voice-strip-time#")) {
        const std::string time = id.substr(id.find('#') + 1); // "m:ss"
        const auto colon = time.find(':');
        if (colon != std::string::npos &&
            std::stoi(time.substr(0, colon)) * 60 + std::stoi(time.substr(colon + 1)) >= 3)
          return true;
      }
    return false;
  })) << "the note's time stood still";
  const auto send = wait_for(ann, "voice-strip-send");
  ASSERT_TRUE(send);
  EXPECT_TRUE(eventually([&] {
    gui::use_display(ann.display);
    const int top = static_cast<int>(send->y) - 12;
    const int left = static_cast<int>(send->x + send->w) - 760;
    return static_cast<bool>(gui::matches_reference(
        gui::crop(gui::capture_window(ann.window), left, top, 760, static_cast<int>(send->h) + 24),
        "two_devices_ann_voice_strip", {.per_channel = 28, .differing_pixels = 1600}));
  })) << "Ann's voice strip does not look as it should";
  const auto sendable = wait_for(ann, "voice-strip-send");
  ASSERT_TRUE(sendable);
  click(ann, *sendable);
  ASSERT_TRUE(eventually([] { return sound_streams("source-outputs").empty(); }))
      << "the microphone stayed open after sending";
  ASSERT_NE(new_message(ann, ann_before), 0) << "the note is not in Ann's timeline; her errors: "
                                             << read_file(ann.errors());

  // Bob's bubble arrives; played, its bars come from the file and its sound reaches the sink.
  const int64_t note = new_message(bob, bob_before);
  ASSERT_NE(note, 0) << "the note did not reach Bob; his errors: " << read_file(bob.errors());
  const std::string play_id = "voice-play#" + std::to_string(note);
  const auto play = wait_until_still(bob, play_id, false);
  if (!play) keep_screenshot(bob, "no_voice_bubble");
  ASSERT_TRUE(play) << "Bob's voice bubble has no play button";
  click(bob, *play);
  // Beside the tone's own stream.
  EXPECT_TRUE(eventually([] { return sound_streams("sink-inputs").size() >= 2; }))
      << "Bob's note never played; his errors: " << read_file(bob.errors());
  // Paused well before the end of its three seconds (its stream is there before the first
  // sound), then sought to its middle.
  click(bob, *play);
  const auto timeline = wait_for(bob, "voice-timeline#" + std::to_string(note), false);
  ASSERT_TRUE(timeline);
  click(bob, *timeline);
  gui::use_display(bob.display);
  gui::move_pointer(bob.origin[0] + 5, bob.origin[1] + 5);
  const auto bubble = wait_for(bob, "timeline-message#" + std::to_string(note), false, false);
  ASSERT_TRUE(bubble);
  EXPECT_TRUE(eventually([&] {
    gui::use_display(bob.display);
    auto image = gui::crop(gui::settled_capture(bob.window), static_cast<int>(bubble->x),
                           static_cast<int>(bubble->y), static_cast<int>(bubble->w),
                           static_cast<int>(bubble->h));
    // The time of day under the bubble's right end differs from run to run.
    gui::cover(image, image.width - 64, image.height - 34, 64, 34);
    return static_cast<bool>(gui::matches_reference(
        image,
        "two_devices_bob_voice_half_played", {.per_channel = 24, .differing_pixels = 500}));
  })) << "Bob's bubble does not show the note half played";
}

} // namespace
