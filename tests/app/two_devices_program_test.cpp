// The whole program twice: the development server and two real `Velmora` processes, Ann's and
// Bob's, each with its own home, data folders and X server, under the one private session bus of
// the suite with its gnome-keyring. Both sign in with the password and the code the server
// "mails"; Ann types a message into the chat with Bob through XTest and presses Enter, and Bob's
// open chat shows it as it arrives and again after his program is started anew. What the server
// printed or stored never holds the text, and no program's standard error holds a password, a
// code or a token. In their chat Ann calls Bob, who joins from his call window's invitation row.
// In a group call, each program with a sound server of its own, Ann calls the group and Bob joins
// from his invitation: each hears the other and sees the other speaking, and Ann, the group's
// owner, mutes him from his card's menu. A
// voice note is recorded on Ann's device from a sound server of the test's own and played on
// Bob's. Ann finds Bob's voice note by words of its transcript with the chat's search.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <X11/Xlib.h>

#include "client_core/child_process.hpp"
#include "common/json.hpp"
#include "support/fake_file_chooser.hpp"
#include "support/fake_geoclue.hpp"
#include "support/gui/gui_harness.hpp"
#include "support/gui/xdnd_source.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_home.hpp"
#include "support/webm_check.hpp"
#include "voice-engine/tone.hpp"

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
  std::vector<std::string> environment; // NAME=value pairs the program gets besides
  std::optional<child_process::Child> child;
  std::uint64_t window = 0;
  std::array<int, 2> origin{};
  int nudge = 0;

  fs::path probe() const { return root / "probe.jsonl"; }
  // The call window's own passes, beside the main window's.
  std::map<std::string, Widget> call_window_widgets() const {
    return gui::last_probe_pass((root / "probe.velmora-call-window.jsonl").string());
  }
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
    std::vector<std::string> args{"--env-file", env_file.string(), "--state",
                                  server_state.string()};
    args.insert(args.end(), server_flags.begin(), server_flags.end());
    auto started = start_logged(DEV_SERVER_PATH, args, server_errors, server_output);
    ASSERT_TRUE(started) << started.error();
    server.emplace(std::move(*started));
    ASSERT_TRUE(eventually([&] { return fs::exists(env_file); }))
        << "the server did not start: " << read_file(server_errors);
    std::istringstream lines(read_file(env_file));
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("export ")) server_environment.push_back(line.substr(7));
    ASSERT_EQ(server_environment.size(), 7u) << read_file(env_file);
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
    overrides.insert(overrides.end(), d.environment.begin(), d.environment.end());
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
    const Widget area =
        dy == 0 ? w
                : Widget{w.x, w.y + w.h / 2 + dy - field_half_height, w.w, 2 * field_half_height};
    // On a loaded machine a click can land in a frame that gives it to what lay there a moment
    // before; clicking the field again is harmless, so a click that took no focus is repeated.
    for (const auto give_up = Clock::now() + limit; Clock::now() < give_up;) {
      click(d, w, dy);
      if (gui::wait_for_caret_in(d.probe().string(), area, 15s, [&] {
            gui::use_display(d.display);
            gui::move_pointer(d.origin[0] + 5 + (d.nudge++ % 2), d.origin[1] + 5);
          }))
        return true;
    }
    keep_screenshot(d, "field_without_focus");
    return false;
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
      else if (c == '.')
        gui::press_keys({"period"});
      else if (c == '/')
        gui::press_keys({"slash"});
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
  // When none shows for a while, the row may have come below the open part (a tall message of
  // the device's own closes the chat): the wheel then brings the newest rows into view.
  int64_t new_message(Device &d, const std::set<int64_t> &before) {
    int64_t found = 0;
    const auto wheel_after = Clock::now() + 10s;
    eventually([&] {
      for (const int64_t id : ids(d, "timeline-message#"))
        if (!before.contains(id)) found = id;
      if (found != 0) return true;
      if (Clock::now() > wheel_after)
        if (const auto input = wait_for(d, "composer-input", false)) {
          gui::use_display(d.display);
          gui::click(d.origin[0] + static_cast<int>(input->x + input->w / 2),
                     d.origin[1] + static_cast<int>(input->y) - 120, 5);
        }
      return false;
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

  // Each device on a sound server of its own, Bob's microphone a 660 Hz tone; the servers stay
  // until the test ends.
  std::string ann_sound() const { return "unix:" + (folder / "ann-sound" / "native").string(); }
  std::string bob_sound() const { return "unix:" + (folder / "bob-sound" / "native").string(); }
  void give_each_a_sound_server() {
    bob_pulse.emplace(folder / "bob-sound",
                      std::vector<std::string>{"module-sine-source source_name=bobsine "
                                               "rate=48000 frequency=660"});
    ASSERT_TRUE(bob_pulse->ready());
    auto chosen = child_process::run_captured(
        {"env", "PULSE_SERVER=" + bob_sound(), "pactl", "set-default-source", "bobsine"}, {},
        1 << 12, 1 << 12);
    ASSERT_TRUE(chosen && chosen->exit.success());
    ann_pulse.emplace(folder / "ann-sound");
    ASSERT_TRUE(ann_pulse->ready());
    ann.environment.push_back("PULSE_SERVER=" + ann_sound());
    bob.environment.push_back("PULSE_SERVER=" + bob_sound());
  }

  // Filters the chat list with the search field right of the main menu until one row is left
  // and opens that chat; `chat` is its id.
  void open_found_chat(Device &d, std::string_view search, int64_t &chat) {
    const auto menu = wait_until_still(d, "sidebar-main-menu", false);
    ASSERT_TRUE(menu);
    ASSERT_TRUE(eventually([&] { return ids(d, "chat-row#").size() >= 4; }))
        << d.name << ": the chats did not arrive";
    // The field must have taken focus before the keys go: on a busy machine a click can land
    // in a frame that was already past, so it is clicked again until the caret shows.
    const Widget field{menu->x + menu->w + 60, menu->y, menu->w, menu->h};
    bool focused = false;
    for (int attempt = 0; attempt < 5 && !focused; ++attempt) {
      click(d, field);
      focused = gui::wait_for_caret_in(d.probe().string(), field, 20s, [&] {
        gui::use_display(d.display);
        gui::move_pointer(d.origin[0] + 5 + (d.nudge++ % 2), d.origin[1] + 5);
      });
    }
    ASSERT_TRUE(focused) << d.name << ": the chat search took no focus";
    type(d, search);
    std::set<int64_t> rows;
    const bool one = eventually([&] {
      rows = ids(d, "chat-row#");
      if (rows.size() != 1) wait_for(d, "sidebar-main-menu", false);
      return rows.size() == 1;
    });
    if (!one) keep_screenshot(d, "search");
    ASSERT_TRUE(one) << d.name << ": the search did not leave one chat (" << rows.size() << ")";
    chat = *rows.begin();
    bool opened = false;
    for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
      const auto row = wait_until_still(d, "chat-row#" + std::to_string(chat), false);
      ASSERT_TRUE(row);
      click(d, *row);
      opened = wait_for(d, "chat-header#" + std::to_string(chat), false).has_value();
    }
    ASSERT_TRUE(opened) << d.name << ": the chat did not open";
    ASSERT_TRUE(wait_for(d, "composer-input", false)) << d.name << ": no composer";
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

  // The server, Bob's X server and both programs, Ann and Bob signed in with their seeded
  // passwords and the codes the server prints (`by_enter`: each form is sent with Return).
  void start_both_signed_in(bool by_enter = false) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_NO_FATAL_FAILURE(start_second_display());
    ASSERT_NO_FATAL_FAILURE(start(ann));
    ASSERT_NO_FATAL_FAILURE(start(bob));
    ASSERT_NO_FATAL_FAILURE(sign_in(ann, "ann", "ann-dev-password", "ann@example.test", by_enter));
    ASSERT_NO_FATAL_FAILURE(sign_in(bob, "bob", "bob-dev-password", "bob@example.test", by_enter));
  }

  // Bob's open chat compared with its reference, at half its size, until it matches (the typing
  // line fades out first); the times of day differ from run to run.
  // `cover_top`: the open chat's rows from below its header down to it are covered.
  ::testing::AssertionResult bob_chat_view_matches(const std::string &reference,
                                                   int cover_top = 0) {
    gui::use_display(bob.display);
    // The pointer rests where a chat's row was clicked, and the rows may have moved under it
    // since: parked in the window's corner, it lifts no row in any run.
    gui::move_pointer(bob.origin[0] + 5, bob.origin[1] + 5);
    ::testing::AssertionResult last = ::testing::AssertionFailure() << "never compared";
    eventually([&] {
      // Rows are ordered by when this device stored their newest message, which follows the
      // order its syncs ended in: only the open chat and the sidebar's head are compared.
      auto image = capture_without_rows(bob);
      if (cover_top > 0) {
        // Right of the chat list and below the chat's header, which stay compared.
        constexpr int list_right = 370, header_bottom = 92;
        gui::cover(image, list_right, header_bottom, image.width - list_right,
                   std::min(cover_top, image.height) - header_bottom);
      }
      last = gui::matches_reference(gui::shrink(image, 2), reference,
                                    {.per_channel = 24, .differing_pixels = 1500});
      return static_cast<bool>(last);
    });
    return last;
  }

  // The device's window once settled with its chat rows covered whole.
  // The rows of the passes before and after the capture are covered: a pass read on its own
  // can be one that laid out no rows (a busy machine), which left every row uncovered.
  ui::toolkit::RgbaImage capture_without_rows(Device &d) {
    const auto rows_of = [](const std::map<std::string, Widget> &widgets) {
      std::vector<Widget> rows;
      for (const auto &[id, w] : widgets)
        if (id.starts_with("chat-row#")) rows.push_back(w);
      return rows;
    };
    std::vector<Widget> rows = rows_of(d.widgets());
    for (int i = 0; i < 50 && rows.empty(); ++i) {
      std::this_thread::sleep_for(100ms);
      rows = rows_of(d.widgets());
    }
    ui::toolkit::RgbaImage image = gui::settled_capture(d.window);
    std::ranges::copy(rows_of(d.widgets()), std::back_inserter(rows));
    for (const Widget &w : rows)
      gui::cover(image, static_cast<int>(w.x), static_cast<int>(w.y), static_cast<int>(w.w),
                 static_cast<int>(w.h));
    return image;
  }

  // The window's pixels under the widgets whose ids start with one of `prefixes` (their joint
  // rectangle grown by `margin` points, `top` more above), compared until they match: what lies
  // around them, the timeline's place included, does not count.
  // `or_reference`, when given, is the same region over another backdrop that a run may show.
  ::testing::AssertionResult region_matches(Device &d, std::vector<std::string> prefixes,
                                            const std::string &reference, int margin, int top,
                                            const std::string &or_reference = "") {
    ::testing::AssertionResult last = ::testing::AssertionFailure() << "no such widgets";
    eventually([&] {
      float x0 = 1e9F, y0 = 1e9F, x1 = -1e9F, y1 = -1e9F;
      for (const auto &[id, w] : d.widgets())
        for (const std::string &prefix : prefixes)
          if (id.starts_with(prefix)) {
            x0 = std::min(x0, w.x);
            y0 = std::min(y0, w.y);
            x1 = std::max(x1, w.x + w.w);
            y1 = std::max(y1, w.y + w.h);
          }
      if (x1 < x0) return false;
      gui::use_display(d.display);
      const auto image = gui::settled_capture(d.window);
      const int left = std::max(static_cast<int>(x0) - margin, 0);
      const int upper = std::max(static_cast<int>(y0) - margin - top, 0);
      const int right = std::min(static_cast<int>(x1) + margin, image.width);
      const int lower = std::min(static_cast<int>(y1) + margin, image.height);
      if (right <= left || lower <= upper) return false;
      const auto region = gui::crop(image, left, upper, right - left, lower - upper);
      last =
          gui::matches_reference(region, reference, {.per_channel = 24, .differing_pixels = 400});
      if (!last && !or_reference.empty())
        if (auto other = gui::matches_reference(region, or_reference,
                                                {.per_channel = 24, .differing_pixels = 400}))
          last = other;
      return static_cast<bool>(last);
    });
    return last;
  }

  // A device's whole window, at half its size and its chat rows covered (their order follows the
  // syncs), compared with its reference until it matches.
  ::testing::AssertionResult view_matches(Device &d, const std::string &reference) {
    ::testing::AssertionResult last = ::testing::AssertionFailure() << "never compared";
    eventually([&] {
      gui::use_display(d.display);
      last = gui::matches_reference(gui::shrink(capture_without_rows(d), 2), reference,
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
  std::vector<std::string> server_flags; // more of the server's options, set before it starts
  std::optional<child_process::Child> server;
  std::optional<child_process::Child> bob_x;
  Device ann{"ann", 4200, folder / "ann"};
  Device bob{"bob", 5100, folder / "bob"};
  std::vector<std::string> used_codes;
  std::map<std::string, int64_t> direct_chat;
  // Declared last, so they end first, once TearDown has stopped the programs.
  std::optional<velmora::testing::PulseServer> bob_pulse;
  std::optional<velmora::testing::PulseServer> ann_pulse;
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
  ASSERT_NO_FATAL_FAILURE(start_both_signed_in());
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
  const bool arrived = eventually([&] {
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
  });
  if (!arrived) keep_screenshot(bob, "message_not_shown");
  ASSERT_TRUE(arrived) << "the message did not reach Bob's open chat";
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
  ASSERT_NO_FATAL_FAILURE(start_both_signed_in(true));
  ASSERT_NO_FATAL_FAILURE(open_direct_chat(bob));
  ASSERT_NO_FATAL_FAILURE(open_direct_chat(ann));
  ASSERT_TRUE(eventually([&] { return ids(bob, "timeline-message#").size() >= 2; }));
  // The chat list and the open chat as Bob first sees them: the chat is Ann's.
  // Above Ann's first bubble: the seeded clip, whose tile takes its picture's size once its
  // first frame arrives, and the unread line, which goes once Bob's device has read the chat.
  EXPECT_TRUE(bob_chat_view_matches("try_it_bob_first", 290));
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

// A picture of `width` × `height` in two colours, split at its middle, as a PNG file.
fs::path write_picture(const fs::path &path, int width, int height,
                       std::array<std::uint8_t, 3> left, std::array<std::uint8_t, 3> right) {
  ui::toolkit::RgbaImage image{width, height, {}};
  image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const auto &c = x < width / 2 ? left : right;
      std::uint8_t *p = &image.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = c[0];
      p[1] = c[1];
      p[2] = c[2];
      p[3] = 255;
    }
  fs::create_directories(path.parent_path());
  EXPECT_TRUE(gui::write_png(path.string(), image)) << path;
  return path;
}

// The files reach the chat by the three roads a user takes. Two PNGs dragged from another X
// client over Ann's window show the drop overlay with their count while they hover; dropped, they
// open the draft panel with two picture columns, and Send sends them. A picture that another
// client holds on the clipboard, pasted into the composer, opens the panel with its one file. The
// attach menu's "Document" asks the desktop's file dialog (played on the suite's bus), whose PDF
// brings the ZIP question. Bob's open chat shows both messages.
TEST_F(TwoDevices, FilesDroppedPastedAndPickedGoThroughTheDraftPanel) {
  if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
  velmora::testing::FakeFileChooser chooser(0, {});
  ASSERT_TRUE(chooser.start()) << "the file dialog's portal could not own its name";
  const fs::path pictures = folder / "pictures";
  const fs::path sunrise =
      write_picture(pictures / "sunrise.png", 240, 160, {240, 140, 40}, {250, 200, 90});
  const fs::path harbour =
      write_picture(pictures / "harbour.png", 160, 240, {40, 90, 170}, {90, 170, 220});
  const fs::path pasted =
      write_picture(pictures / "pasted.png", 200, 200, {120, 60, 160}, {200, 120, 210});
  const fs::path report = pictures / "report.pdf";
  std::ofstream(report, std::ios::binary) << "%PDF-1.4\n% a report\n%%EOF\n";

  ASSERT_NO_FATAL_FAILURE(start_both_signed_in());
  ASSERT_NO_FATAL_FAILURE(open_direct_chat(bob));
  ASSERT_NO_FATAL_FAILURE(open_direct_chat(ann));
  ASSERT_TRUE(eventually([&] { return ids(bob, "timeline-message#").size() >= 2; }));
  const std::set<int64_t> seeded = ids(bob, "timeline-message#");
  const auto tolerance = gui::Tolerance{.per_channel = 24, .differing_pixels = 400};
  const auto crop_of = [&](const Widget &w) {
    gui::use_display(ann.display);
    return gui::crop(gui::settled_capture(ann.window), static_cast<int>(w.x), static_cast<int>(w.y),
                     static_cast<int>(w.w), static_cast<int>(w.h));
  };

  // ---- dragged and dropped: the pointer rests, as a drag holds it --------------------------
  ASSERT_TRUE(wait_until_still(ann, "composer-input", false));
  gui::XdndSource drag(ann.display, {sunrise.string(), harbour.string()});
  ASSERT_TRUE(drag.connected());
  drag.hover(ann.window, ann.origin[0] + 600, ann.origin[1] + 400);
  ASSERT_TRUE(drag.accepted(std::chrono::duration_cast<std::chrono::milliseconds>(limit)))
      << "the window never accepted the drag";
  const auto overlay = wait_for(ann, "attachment-drop-overlay-2", false, false);
  if (!overlay) keep_screenshot(ann, "no_drop_overlay");
  ASSERT_TRUE(overlay) << "no overlay counted the two hovering files";
  EXPECT_TRUE(gui::matches_reference(crop_of(*overlay), "attach_drop_overlay", tolerance));
  drag.drop();
  ASSERT_TRUE(drag.finished(std::chrono::duration_cast<std::chrono::milliseconds>(limit)))
      << "the window never finished the drop";
  const auto panel = wait_until_still(ann, "attachment-draft-panel", false);
  if (!panel) keep_screenshot(ann, "no_draft_after_drop");
  ASSERT_TRUE(panel) << "the drop opened no draft; Ann's errors: " << read_file(ann.errors());
  EXPECT_FALSE(ann.widgets().contains("attachment-drop-overlay-2")) << "the overlay stayed";
  EXPECT_TRUE(ann.widgets().contains("attachment-draft-remove-1"));
  EXPECT_FALSE(ann.widgets().contains("attachment-draft-remove-2"));
  EXPECT_TRUE(gui::matches_reference(crop_of(*panel), "attach_draft_two_pictures", tolerance));
  const auto send = wait_for(ann, "attachment-draft-send");
  ASSERT_TRUE(send);
  click(ann, *send);
  ASSERT_TRUE(eventually([&] { return !ann.widgets().contains("attachment-draft-panel"); }))
      << "Send left the draft open";
  // Bob's timeline draws only the rows in view: the new one is the row not drawn before.
  const int64_t dropped = new_message(bob, seeded);
  ASSERT_NE(dropped, 0) << "the dropped pictures did not reach Bob; Ann's errors: "
                        << read_file(ann.errors());
  std::set<int64_t> after_drop = seeded;
  after_drop.insert(dropped);

  // ---- pasted from another client's clipboard ------------------------------------------------
  const std::string own = (ann.display.empty() ? std::string() : "DISPLAY=" + ann.display + " ") +
                          "xclip -selection clipboard -t image/png -i '" + pasted.string() +
                          "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(own.c_str()), 0) << own;
  {
    Display *d = XOpenDisplay(ann.display.empty() ? nullptr : ann.display.c_str());
    ASSERT_NE(d, nullptr);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    ASSERT_TRUE(eventually([&] { return XGetSelectionOwner(d, clipboard) != 0; }));
    XCloseDisplay(d);
  }
  const auto input = wait_for(ann, "composer-input", false);
  ASSERT_TRUE(input);
  ASSERT_TRUE(click_field(ann, *input)) << "the composer took no focus";
  gui::use_display(ann.display);
  gui::press_keys({"Control_L", "v"});
  const auto pasted_panel = wait_until_still(ann, "attachment-draft-panel", false);
  if (!pasted_panel) keep_screenshot(ann, "no_draft_after_paste");
  ASSERT_TRUE(pasted_panel) << "the paste opened no draft; Ann's errors: "
                            << read_file(ann.errors());
  EXPECT_TRUE(ann.widgets().contains("attachment-draft-remove-0"));
  EXPECT_FALSE(ann.widgets().contains("attachment-draft-remove-1"));
  // The pasted picture's own file, in a "clipboard" folder of Ann's data.
  const auto saved_images = [&] {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(ann.root / "data", ec);
         !ec && it != fs::end(it); it.increment(ec))
      n += it->path().parent_path().filename() == "clipboard" &&
                   it->path().filename().string().starts_with("clipboard-")
               ? 1
               : 0;
    return n;
  };
  EXPECT_EQ(saved_images(), 1u) << "the pasted picture has no file of its own";
  const auto send_pasted = wait_for(ann, "attachment-draft-send");
  ASSERT_TRUE(send_pasted);
  click(ann, *send_pasted);
  ASSERT_NE(new_message(bob, after_drop), 0)
      << "the pasted picture did not reach Bob; Ann's errors: " << read_file(ann.errors());
  // Sent, the pasted picture's file is the program's no more: it goes once the send let go.
  EXPECT_TRUE(eventually([&] { return saved_images() == 0; })) << "the pasted file stayed";

  // ---- file URIs another client holds on the clipboard ---------------------------------------
  const fs::path uri_list = pictures / "uri-list";
  std::ofstream(uri_list, std::ios::binary) << gui::file_uri(sunrise.string()) << "\r\n"
                                            << gui::file_uri(harbour.string()) << "\r\n";
  const std::string own_list =
      (ann.display.empty() ? std::string() : "DISPLAY=" + ann.display + " ") +
      "xclip -selection clipboard -t text/uri-list -i '" + uri_list.string() + "' >/dev/null 2>&1";
  {
    // The image's xclip lets go of the selection once the list's takes it.
    Display *d = XOpenDisplay(ann.display.empty() ? nullptr : ann.display.c_str());
    ASSERT_NE(d, nullptr);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const ::Window before = XGetSelectionOwner(d, clipboard);
    ASSERT_EQ(std::system(own_list.c_str()), 0) << own_list;
    ASSERT_TRUE(eventually([&] {
      const ::Window now = XGetSelectionOwner(d, clipboard);
      return now != 0 && now != before;
    }));
    XCloseDisplay(d);
  }
  const auto input_again = wait_until_still(ann, "composer-input", false);
  ASSERT_TRUE(input_again);
  ASSERT_TRUE(click_field(ann, *input_again)) << "the composer took no focus";
  gui::use_display(ann.display);
  gui::press_keys({"Control_L", "v"});
  const bool listed = wait_until_still(ann, "attachment-draft-remove-1", false).has_value();
  ASSERT_TRUE(listed) << "the pasted file list opened no draft of two files";
  EXPECT_FALSE(ann.widgets().contains("attachment-draft-remove-2"));
  const auto cancel_list = wait_for(ann, "attachment-draft-cancel");
  ASSERT_TRUE(cancel_list);
  click(ann, *cancel_list);
  ASSERT_TRUE(eventually([&] { return !ann.widgets().contains("attachment-draft-panel"); }));
  EXPECT_TRUE(fs::exists(sunrise) && fs::exists(harbour)) << "a cancel never removes own files";

  // ---- the attach menu and the desktop's file dialog ----------------------------------------
  chooser.answer_with(0, {gui::file_uri(report.string())});
  const auto attach = wait_until_still(ann, "composer-attach");
  ASSERT_TRUE(attach);
  click(ann, *attach);
  const auto menu = wait_until_still(ann, "attachment-menu", false);
  if (!menu) keep_screenshot(ann, "no_attach_menu");
  ASSERT_TRUE(menu);
  EXPECT_TRUE(gui::matches_reference(crop_of(*menu), "attach_menu", tolerance));
  const auto document = wait_for(ann, "attach-document");
  ASSERT_TRUE(document);
  click(ann, *document);
  const auto picked_panel = wait_until_still(ann, "attachment-draft-panel", false);
  if (!picked_panel) keep_screenshot(ann, "no_draft_after_pick");
  ASSERT_TRUE(picked_panel) << "the picked document opened no draft; Ann's errors: "
                            << read_file(ann.errors());
  ASSERT_EQ(chooser.calls().size(), 1u);
  EXPECT_EQ(chooser.calls()[0].method, "OpenFile");
  EXPECT_TRUE(
      gui::matches_reference(crop_of(*picked_panel), "attach_draft_zip_question", tolerance));
  const auto cancel = wait_for(ann, "attachment-draft-cancel");
  ASSERT_TRUE(cancel);
  click(ann, *cancel);
  EXPECT_TRUE(eventually([&] { return !ann.widgets().contains("attachment-draft-panel"); }));

  // ---- what Bob sees ------------------------------------------------------------------------
  EXPECT_TRUE(eventually([&] {
    const auto widgets = bob.widgets();
    if (std::none_of(widgets.begin(), widgets.end(),
                     [](const auto &w) { return w.first.starts_with("in-app-"); }))
      return true;
    gui::use_display(bob.display);
    gui::move_pointer(bob.origin[0] + 5 + (bob.nudge++ % 2), bob.origin[1] + 5);
    return false;
  })) << "the in-app card stayed";
  EXPECT_TRUE(bob_chat_view_matches("two_devices_bob_attachments"));
}

// The developers' group as the README's "Try it" reaches it in Ann's window: "@a" lists the
// members with an "a" above the composer, a right click on a misspelt word offers Hunspell's
// suggestions with the Spelling submenu beside them, and Dana, who has no picture, shows her
// initials in the chat info panel. Loose screenshots of each.
TEST_F(TwoDevices, TheSeededGroupsMentionsSpellingAndInitials) {
  if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
  constexpr int64_t dana = 6101;
  ASSERT_NO_FATAL_FAILURE(start_server());
  ASSERT_NO_FATAL_FAILURE(start(ann));
  ASSERT_NO_FATAL_FAILURE(sign_in(ann, "ann", "ann-dev-password", "ann@example.test", true));
  int64_t group = 0;
  ASSERT_NO_FATAL_FAILURE(open_found_chat(ann, "Velmora dev", group));

  const auto input = wait_for(ann, "composer-input", false);
  ASSERT_TRUE(input);
  // The list is glass over the timeline's newest rows: the wheel takes the timeline to its end
  // first, wherever the tiles' late sizes left it.
  gui::use_display(ann.display);
  for (int turn = 0; turn < 12; ++turn)
    gui::click(ann.origin[0] + static_cast<int>(input->x + input->w / 2),
               ann.origin[1] + static_cast<int>(input->y) - 120, 5);
  ASSERT_TRUE(wait_until_still(ann, "composer-input", false));
  ASSERT_TRUE(click_field(ann, *input)) << "the composer took no focus";
  gui::use_display(ann.display);
  gui::press_keys({"Shift_L", "2"});
  type(ann, "a");
  const bool listed = wait_for(ann, "mention#" + std::to_string(dana), false).has_value();
  if (!listed) keep_screenshot(ann, "no_mentions");
  ASSERT_TRUE(listed) << "no mention list with Dana; Ann's errors: " << read_file(ann.errors());
  gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
  // The list is glass: the group's file card shows through it or not, as the newest tiles'
  // sizes place it.
  EXPECT_TRUE(region_matches(ann, {"mention#"}, "seeded_group_mentions", 8, 26,
                             "seeded_group_mentions_over_file"));

  // A misspelt word: the checker answers once the text has rested, so the menu is opened again
  // until its suggestions are there.
  press(ann, "Escape");
  gui::press_keys({"Control_L", "a"});
  press(ann, "BackSpace");
  type(ann, "Helo there");
  std::optional<Widget> suggestion;
  ASSERT_TRUE(eventually([&] {
    gui::use_display(ann.display);
    gui::click(ann.origin[0] + static_cast<int>(input->x + 16),
               ann.origin[1] + static_cast<int>(input->y + input->h / 2), 3);
    std::this_thread::sleep_for(600ms);
    suggestion = wait_for(ann, "edit-menu", false);
    if (!suggestion) return false;
    const auto widgets = ann.widgets();
    if (const auto help = widgets.find("spelling-suggestion#Help"); help != widgets.end()) {
      suggestion = help->second;
      return true;
    }
    press(ann, "Escape");
    return false;
  })) << "no suggestions for the misspelt word";
  // The menu may still be sliding in: its row is hovered where it comes to rest, the pointer
  // moved a point each time so that every look brings a frame.
  const auto spelling = wait_until_still(ann, "spelling-menu", false);
  ASSERT_TRUE(spelling);
  ASSERT_TRUE(eventually([&] {
    gui::use_display(ann.display);
    gui::move_pointer(ann.origin[0] + static_cast<int>(spelling->x + spelling->w / 2) +
                          (ann.nudge++ % 2),
                      ann.origin[1] + static_cast<int>(spelling->y + spelling->h / 2));
    std::this_thread::sleep_for(300ms);
    return ann.widgets().contains("spelling-licenses-menu");
  })) << "the Spelling submenu did not open";
  EXPECT_TRUE(region_matches(ann, {"edit-menu"}, "seeded_group_spelling", 0, 0));

  // Dana has no picture: her row in the chat info panel shows her initials.
  press(ann, "Escape");
  press(ann, "Escape");
  const auto title = wait_until_still(ann, "chat-header-open-info", false);
  ASSERT_TRUE(title);
  click(ann, *title);
  // The floating panel stands under the header's right end, below its call button.
  const auto call = wait_until_still(ann, "chat-header-call", false);
  ASSERT_TRUE(call);
  // The members come below the panel's other sections: the wheel over the panel brings Dana's
  // row into view above the panel's bottom edge.
  const std::string dana_row = "chat-member-row#" + std::to_string(dana);
  const bool shown = eventually([&] {
    const auto widgets = ann.widgets();
    if (const auto at = widgets.find(dana_row);
        at != widgets.end() && at->second.y + at->second.h < call->y + 680)
      return true;
    gui::use_display(ann.display);
    gui::click(ann.origin[0] + static_cast<int>(call->x - 30),
               ann.origin[1] + static_cast<int>(call->y + 400), 5);
    std::this_thread::sleep_for(300ms);
    return false;
  });
  if (!shown) keep_screenshot(ann, "no_member_row");
  ASSERT_TRUE(shown) << "Dana's row is not in the chat info panel";
  ASSERT_TRUE(wait_until_still(ann, dana_row, false));
  ::testing::AssertionResult last = ::testing::AssertionFailure() << "never compared";
  eventually([&] {
    const auto at = wait_for(ann, "chat-member-row#" + std::to_string(dana), false, false);
    if (!at) return false;
    gui::use_display(ann.display);
    last = gui::matches_reference(
        gui::crop(gui::settled_capture(ann.window), static_cast<int>(at->x),
                  static_cast<int>(at->y), static_cast<int>(at->w), static_cast<int>(at->h)),
        "seeded_group_member_initials", {.per_channel = 24, .differing_pixels = 150});
    return static_cast<bool>(last);
  });
  EXPECT_TRUE(last);
}

// The device's call window, once it shows, moved to the screen's bottom right corner (out of
// the call area's way); its drawing area's top left corner there.
struct CallWindowPlace {
  std::uint64_t window = 0;
  std::array<int, 2> origin{};
};
std::optional<CallWindowPlace> call_window_in_corner(const Device &d) {
  std::optional<std::uint64_t> window;
  if (!eventually([&] {
        // The programs speak Russian, as nothing told them otherwise.
        window = gui::window_named(d.display, "Звонок · Velmora");
        return window.has_value();
      }))
    return std::nullopt;
  Display *display = XOpenDisplay(d.display.empty() ? nullptr : d.display.c_str());
  if (display == nullptr) return std::nullopt;
  XWindowAttributes screen{};
  XGetWindowAttributes(display, DefaultRootWindow(display), &screen);
  const CallWindowPlace place{*window, {screen.width - 760, screen.height - 600}};
  XMoveWindow(display, static_cast<::Window>(*window), place.origin[0], place.origin[1]);
  // Above the program's notification popup, which shares that corner.
  XRaiseWindow(display, static_cast<::Window>(*window));
  XSync(display, False);
  XCloseDisplay(display);
  return place;
}

// The device's call window, once it shows, moved off the screen but for a corner, so that the
// main window's pictures show what is under it.
bool call_window_aside(const Device &d) {
  const auto place = call_window_in_corner(d);
  if (!place) return false;
  Display *display = XOpenDisplay(d.display.empty() ? nullptr : d.display.c_str());
  if (display == nullptr) return false;
  XMoveWindow(display, static_cast<::Window>(place->window), place->origin[0] + 740,
              place->origin[1] + 580);
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

// Whether the call window's last pass shows `id` before the limit; the pointer is nudged over
// the main window so that both draw passes.
std::optional<Widget> call_window_shows(Device &d, const std::string &id) {
  std::optional<Widget> found;
  eventually([&] {
    const auto widgets = d.call_window_widgets();
    if (const auto it = widgets.find(id); it != widgets.end()) found = it->second;
    if (found) return true;
    gui::use_display(d.display);
    gui::move_pointer(d.origin[0] + 5 + (d.nudge++ % 2), d.origin[1] + 5);
    return false;
  });
  return found;
}

// The call window at half its size beside its reference, until they match.
// `avatars` false keeps the members' avatars in the comparison (a popup over the cards would be
// covered with them).
::testing::AssertionResult call_window_matches(Device &d, const CallWindowPlace &place,
                                               const std::string &reference, bool avatars = false) {
  gui::use_display(d.display);
  gui::move_pointer(d.origin[0] + 5, d.origin[1] + 5);
  ::testing::AssertionResult last = ::testing::AssertionFailure() << "never compared";
  eventually([&] {
    auto image = gui::settled_capture(place.window);
    // The members' avatars are covered: whether a picture has arrived yet and whether the
    // speaking ring shows follow the network and the sound, not the window's layout.
    for (const auto &[id, w] : d.call_window_widgets())
      if (!avatars &&
          (id.starts_with("call-window-member#") || id.starts_with("call-window-speaking#")))
        gui::cover(image, static_cast<int>(w.x + w.w / 2) - 80,
                   static_cast<int>(w.y + w.h / 2) - 80, 160, 160);
    last = gui::matches_reference(gui::shrink(image, 2), reference,
                                  {.per_channel = 24, .differing_pixels = 300});
    return static_cast<bool>(last);
  });
  return last;
}

// Microphone access granted an hour ahead, as the permission dialog would have stored it; with
// `camera` the camera's too, and the test plugin's camera chosen.
void grant_microphone(const fs::path &root, bool camera = false) {
  const fs::path folder = root / "data" / "orvane" / "velmora";
  fs::create_directories(folder);
  const auto until = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count() +
                     3600;
  std::ofstream options(folder / "install-options.json");
  options << R"({"MicrophonePermissionExpiresAt":)" << until;
  if (camera)
    options << R"(,"CameraPermissionExpiresAt":)" << until
            << R"(,"VideoRecordingDevice":"Video/Source:Test Camera:")";
  options << "}";
}

// Ann calls the group "Velmora developers" from its call window and Bob joins from his
// invitation; each program runs its own `Tembrix` on a sound server of its own (Ann's microphone
// a 440 Hz tone, Bob's 660 Hz) through the development server's call desk and its media server.
// Each speaker carries the other's tone, and the call windows list both with the talkers marked.
TEST_F(TwoDevices, AGroupCallThatAnnStartsAndBobJoinsCarriesEachVoiceToTheOther) {
  if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
  ASSERT_NO_FATAL_FAILURE(give_each_a_sound_server());
  grant_microphone(ann.root);
  grant_microphone(bob.root);

  ASSERT_NO_FATAL_FAILURE(start_both_signed_in());

  // The group is the second chat the server made, after the direct one; both open it.
  const auto open_group = [&](Device &d) {
    std::set<int64_t> chats;
    ASSERT_TRUE(eventually([&] {
      chats = ids(d, "chat-row#");
      if (chats.size() < 2) wait_for(d, "sidebar-main-menu", false);
      return chats.size() >= 2;
    })) << d.name
        << ": the chats did not arrive";
    const int64_t group = *std::next(chats.begin());
    bool opened = false;
    for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
      const auto row = wait_until_still(d, "chat-row#" + std::to_string(group), false);
      ASSERT_TRUE(row);
      click(d, *row);
      opened = wait_for(d, "chat-header#" + std::to_string(group), false).has_value();
    }
    ASSERT_TRUE(opened) << d.name << ": the group did not open";
  };
  ASSERT_NO_FATAL_FAILURE(open_group(bob));
  ASSERT_NO_FATAL_FAILURE(open_group(ann));
  const auto call_button = wait_until_still(ann, "chat-header-call");
  ASSERT_TRUE(call_button);
  click(ann, *call_button);
  const auto start_call = wait_until_still(ann, "group-call-start");
  if (!start_call) keep_screenshot(ann, "no_group_call_window");
  ASSERT_TRUE(start_call) << "the group's call window offers no start";
  // A window of the main window, by the start of its probe's id, its title with it.
  // `title_band`: the rows of the group's title, whose palette flows on the real clock, covered.
  const auto window_matches = [&](Device &d, const std::string &prefix,
                                  const std::string &reference,
                                  std::optional<std::pair<int, int>> title_band = std::nullopt) {
    gui::use_display(d.display);
    gui::move_pointer(d.origin[0] + 5, d.origin[1] + 5);
    ::testing::AssertionResult last = ::testing::AssertionFailure() << "never compared";
    eventually([&] {
      const auto widgets = d.widgets();
      const auto at = widgets.lower_bound(prefix);
      if (at == widgets.end() || !at->first.starts_with(prefix)) return false;
      const Widget &w = at->second;
      // Inside its rounded edge: what shows through there is whatever the chat list holds.
      auto image = gui::crop(gui::settled_capture(d.window), static_cast<int>(w.x) + 12,
                             static_cast<int>(w.y) + 12, static_cast<int>(w.w) - 24,
                             static_cast<int>(w.h) - 24);
      if (title_band) gui::cover(image, 0, title_band->first, image.width, title_band->second);
      last = gui::matches_reference(image, reference, {.per_channel = 24, .differing_pixels = 300});
      return static_cast<bool>(last);
    });
    return last;
  };
  EXPECT_TRUE(window_matches(ann, "system-window#velmora-group-call", "group_call_ann_call_group",
                             std::pair{44, 36}));
  click(ann, *start_call);

  // Bob's invitation comes by itself; he joins from it.
  const auto join = wait_until_still(bob, "incoming-group-call-join");
  if (!join) keep_screenshot(bob, "no_invitation");
  ASSERT_TRUE(join) << "Bob got no invitation; the server's errors: " << read_file(server_errors);
  // His call window, open on the invitation too, is put aside for the picture.
  ASSERT_TRUE(call_window_aside(bob));
  EXPECT_TRUE(window_matches(bob, "system-window#incoming-group-call-", "group_call_bob_incoming"));
  click(bob, *join);

  // Each call window lists both members and marks the other one speaking.
  const std::string ann_id = std::to_string(ann.public_user_id);
  const std::string bob_id = std::to_string(bob.public_user_id);
  const auto marked = [&](Device &d, const std::string &talker) {
    return eventually([&] {
      const auto widgets = d.call_window_widgets();
      const auto listed = [&](const std::string &id) {
        return widgets.contains("call-window-member#" + id) ||
               widgets.contains("call-window-speaking#" + id);
      };
      if (widgets.contains("call-window-speaking#" + talker) && listed(ann_id) && listed(bob_id))
        return true;
      gui::use_display(d.display);
      gui::move_pointer(d.origin[0] + 5 + (d.nudge++ % 2), d.origin[1] + 5);
      return false;
    });
  };
  // Bob's call window, put aside for the invitation's picture, comes back into the corner: a
  // window almost wholly off the screen need not draw the passes this check reads.
  ASSERT_TRUE(call_window_in_corner(bob)) << "Bob's call window is gone";
  const bool ann_sees_bob = marked(ann, bob_id);
  const bool bob_sees_ann = marked(bob, ann_id);
  if (!ann_sees_bob) keep_screenshot(ann, "bob_not_speaking");
  if (!bob_sees_ann) keep_screenshot(bob, "ann_not_speaking");
  EXPECT_TRUE(ann_sees_bob) << "Ann's call window never marked Bob speaking; her errors: "
                            << read_file(ann.errors());
  EXPECT_TRUE(bob_sees_ann) << "Bob's call window never marked Ann speaking; his errors: "
                            << read_file(bob.errors());

  // Each speaker carries the other's tone and not its own.
  const auto hears = [](const std::string &server, double wanted, double own) {
    return eventually([&] {
      return velmora::testing::carries(velmora::testing::record_speaker(server), wanted, own);
    });
  };
  EXPECT_TRUE(hears(ann_sound(), 660, 440)) << "Ann does not hear Bob";
  EXPECT_TRUE(hears(bob_sound(), 440, 660)) << "Bob does not hear Ann";

  // What each sees, loosely: the main window's top with the call area under the group's
  // header, and the call window listing both members with the talkers marked.
  for (Device *d : {&ann, &bob}) {
    std::optional<std::uint64_t> call_window;
    ASSERT_TRUE(eventually([&] {
      // The programs speak Russian, as nothing told them otherwise.
      call_window = gui::window_named(d->display, "Звонок · Velmora");
      return call_window.has_value();
    })) << d->name
        << ": no call window";
    // Out of the call area's way, in the screen's bottom right corner.
    Display *display = XOpenDisplay(d->display.empty() ? nullptr : d->display.c_str());
    ASSERT_NE(display, nullptr);
    XWindowAttributes screen{};
    XGetWindowAttributes(display, DefaultRootWindow(display), &screen);
    XMoveWindow(display, static_cast<::Window>(*call_window), screen.width - 760,
                screen.height - 600);
    XSync(display, False);
    XCloseDisplay(display);
    gui::use_display(d->display);
    gui::move_pointer(d->origin[0] + 5, d->origin[1] + 5);
    constexpr int top_band = 100; // above the first chat row and its age
    ::testing::AssertionResult top = ::testing::AssertionFailure() << "never compared";
    eventually([&] {
      const auto image = gui::settled_capture(d->window);
      top = gui::matches_reference(gui::crop(image, 0, 0, image.width, top_band),
                                   "group_call_" + d->name + "_top",
                                   {.per_channel = 24, .differing_pixels = 1500});
      return static_cast<bool>(top);
    });
    EXPECT_TRUE(top);
    ::testing::AssertionResult listed = ::testing::AssertionFailure() << "never compared";
    eventually([&] {
      listed = gui::matches_reference(gui::shrink(gui::settled_capture(*call_window), 2),
                                      "group_call_" + d->name + "_window",
                                      {.per_channel = 24, .differing_pixels = 300});
      return static_cast<bool>(listed);
    });
    EXPECT_TRUE(listed);
  }

  // Ann owns the group: her right click on Bob's card opens his menu with his volume and the
  // moderation, and her forced mute reaches his entry, so his card rings no more.
  const auto ann_window = call_window_in_corner(ann);
  ASSERT_TRUE(ann_window);
  const auto card = call_window_shows(ann, "call-window-speaking#" + bob_id);
  ASSERT_TRUE(card);
  gui::use_display(ann.display);
  gui::click(ann_window->origin[0] + static_cast<int>(card->x + card->w / 2),
             ann_window->origin[1] + static_cast<int>(card->y + card->h / 2), 3);
  const auto force = call_window_shows(ann, "call-member-force-mute");
  ASSERT_TRUE(force) << "no member menu";
  EXPECT_TRUE(call_window_matches(ann, *ann_window, "group_call_ann_member_menu", true));
  gui::use_display(ann.display);
  gui::click(ann_window->origin[0] + static_cast<int>(force->x + force->w / 2),
             ann_window->origin[1] + static_cast<int>(force->y + force->h / 2));
  EXPECT_TRUE(eventually([&] {
    const auto widgets = ann.call_window_widgets();
    if (widgets.contains("call-window-member#" + bob_id) &&
        !widgets.contains("call-member-force-mute"))
      return true;
    gui::use_display(ann.display);
    gui::move_pointer(ann.origin[0] + 5 + (ann.nudge++ % 2), ann.origin[1] + 5);
    return false;
  })) << "Bob's card still rings after his forced mute; the server's errors: "
      << read_file(server_errors);

  // Another client takes Ann's focus: her call overlay fades in at the screen's left edge, a
  // window of its own that takes neither the focus nor the clicks.
  Display *display = XOpenDisplay(ann.display.empty() ? nullptr : ann.display.c_str());
  ASSERT_NE(display, nullptr);
  const ::Window root = DefaultRootWindow(display);
  const ::Window other = XCreateSimpleWindow(display, root, 400, 300, 240, 160, 0, 0, 0xffffff);
  XSelectInput(display, other, ButtonPressMask);
  XMapRaised(display, other);
  XSync(display, False);
  EXPECT_TRUE(eventually([&] {
    XSetInputFocus(display, other, RevertToParent, CurrentTime);
    XSync(display, False);
    ::Window focused = 0;
    int revert = 0;
    XGetInputFocus(display, &focused, &revert);
    return focused == other;
  })) << "the other client never got the focus";
  std::optional<std::uint64_t> overlay;
  ASSERT_TRUE(eventually([&] {
    overlay = gui::window_named(ann.display, "Velmora · Call overlay");
    gui::use_display(ann.display);
    return overlay && gui::window_mapped(*overlay);
  })) << "no call overlay after the focus went elsewhere";
  XWindowAttributes placed{};
  XGetWindowAttributes(display, static_cast<::Window>(*overlay), &placed);
  EXPECT_TRUE(placed.override_redirect);
  ::Window child = 0;
  int x = 0, y = 0;
  XTranslateCoordinates(display, static_cast<::Window>(*overlay), root, 0, 0, &x, &y, &child);
  EXPECT_EQ(x, 12) << "at the screen's left edge";
  ::testing::AssertionResult shown = ::testing::AssertionFailure() << "never compared";
  eventually([&] {
    shown = gui::matches_reference(gui::settled_capture(*overlay), "group_call_ann_overlay",
                                   {.per_channel = 24, .differing_pixels = 300});
    return static_cast<bool>(shown);
  });
  EXPECT_TRUE(shown);
  // A click on the overlay reaches the window below it, which keeps the focus.
  XMoveWindow(display, other, 0, y);
  XSync(display, False);
  gui::use_display(ann.display);
  gui::click(x + 30, y + 20);
  EXPECT_TRUE(eventually([&] {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == ButtonPress && event.xbutton.window == other) return true;
    }
    return false;
  })) << "the click stayed in the overlay";
  ::Window focused = 0;
  int revert = 0;
  XGetInputFocus(display, &focused, &revert);
  EXPECT_EQ(focused, other) << "the overlay took the focus";
  XDestroyWindow(display, other);
  XCloseDisplay(display);
}

// Ann presses Call in her chat with Bob. Her call window waits for an answer and offers to
// invite, Bob's rings with his invitation row; he joins from it, and Ann's window rings his card
// while his microphone's tone comes. Then Ann turns on her camera (the test plugin's colour
// bars), which her card and Bob's show, and goes live with her screen from the "Go live" window;
// Bob watches it on his stage with its statistics until she stops. Each picture is compared
// loosely with its reference.
TEST_F(TwoDevices, AnnCallsBobInTheirChatAndHeJoinsFromHisInvitationRow) {
  if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
  ASSERT_NO_FATAL_FAILURE(give_each_a_sound_server());
  ann.environment.push_back(std::string("GST_PLUGIN_PATH=") + TEST_CAMERA_PLUGIN_DIR);
  grant_microphone(ann.root, true);
  grant_microphone(bob.root);
  ASSERT_NO_FATAL_FAILURE(start_both_signed_in());
  ASSERT_NO_FATAL_FAILURE(open_direct_chat(ann));
  const auto call_button = wait_until_still(ann, "chat-header-call");
  ASSERT_TRUE(call_button);
  click(ann, *call_button);

  const auto ann_window = call_window_in_corner(ann);
  ASSERT_TRUE(ann_window) << "Ann has no call window; her errors: " << read_file(ann.errors());
  ASSERT_TRUE(call_window_shows(ann, "call-window-media-connected"))
      << "Ann's call never connected; her errors: " << read_file(ann.errors());
  ASSERT_TRUE(call_window_shows(ann, "call-invite-header")) << "a call of no chat invites";
  EXPECT_TRUE(call_window_matches(ann, *ann_window, "direct_call_ann_waiting"));

  const auto bob_window = call_window_in_corner(bob);
  ASSERT_TRUE(bob_window) << "Bob's call window did not ring; the server's errors: "
                          << read_file(server_errors);
  const auto join = call_window_shows(bob, "call-window-join");
  ASSERT_TRUE(join) << "Bob has no invitation row";
  EXPECT_TRUE(call_window_matches(bob, *bob_window, "direct_call_bob_invitation"));
  gui::use_display(bob.display);
  gui::click(bob_window->origin[0] + static_cast<int>(join->x + join->w / 2),
             bob_window->origin[1] + static_cast<int>(join->y + join->h / 2));

  const std::string bob_speaking = "call-window-speaking#" + std::to_string(bob.public_user_id);
  const bool rung = call_window_shows(ann, bob_speaking).has_value();
  if (!rung) keep_screenshot(ann, "direct_call_no_ring");
  ASSERT_TRUE(rung) << "Ann's window never marked Bob speaking; his errors: "
                    << read_file(bob.errors());
  EXPECT_TRUE(call_window_shows(bob, "call-window-media-connected"));
  EXPECT_TRUE(call_window_matches(ann, *ann_window, "direct_call_ann_joined"));

  const auto press = [](Device &d, const CallWindowPlace &place, const Widget &w) {
    gui::use_display(d.display);
    gui::click(place.origin[0] + static_cast<int>(w.x + w.w / 2),
               place.origin[1] + static_cast<int>(w.y + w.h / 2));
  };
  // A widget of the call window cut out of it, compared loosely until it matches.
  const auto part_matches = [](Device &d, const CallWindowPlace &place, const std::string &id,
                               const std::string &reference, int allowed = 300) {
    ::testing::AssertionResult last = ::testing::AssertionFailure() << "never compared";
    eventually([&] {
      const auto widgets = d.call_window_widgets();
      const auto it = widgets.find(id);
      if (it == widgets.end()) return false;
      const Widget &w = it->second;
      gui::use_display(d.display);
      auto image = gui::crop(gui::settled_capture(place.window), static_cast<int>(w.x),
                             static_cast<int>(w.y), static_cast<int>(w.w), static_cast<int>(w.h));
      // A card's edge turns green while its member speaks, which follows the sound's timing.
      constexpr int edge = 4;
      gui::cover(image, 0, 0, image.width, edge);
      gui::cover(image, 0, image.height - edge, image.width, edge);
      gui::cover(image, 0, 0, edge, image.height);
      gui::cover(image, image.width - edge, 0, edge, image.height);
      last = gui::matches_reference(image, reference,
                                    {.per_channel = 24, .differing_pixels = allowed});
      return static_cast<bool>(last);
    });
    return last;
  };

  // Ann's camera: her own card shows the colour bars, and Bob's card of her shows them too.
  const std::string ann_id = std::to_string(ann.public_user_id);
  const auto camera = call_window_shows(ann, "call-control#1");
  ASSERT_TRUE(camera) << "no camera control";
  press(ann, *ann_window, *camera);
  const bool own_picture = call_window_shows(ann, "call-window-camera#" + ann_id).has_value();
  if (!own_picture) keep_screenshot(ann, "call_camera_no_preview");
  ASSERT_TRUE(own_picture) << "her errors: " << read_file(ann.errors());
  const bool bob_sees = call_window_shows(bob, "call-window-camera#" + ann_id).has_value();
  ASSERT_TRUE(bob_sees) << "Bob never got Ann's camera; her errors: " << read_file(ann.errors())
                        << "\nhis: " << read_file(bob.errors());
  // On a loaded machine the sender lowers the picture's resolution, which softens the bars'
  // edges by a pixel; a missing or wrong picture differs in tens of thousands of pixels.
  constexpr int softened_edges = 1500;
  EXPECT_TRUE(part_matches(ann, *ann_window, "call-window-camera#" + ann_id,
                           "call_camera_ann_card", softened_edges));
  EXPECT_TRUE(part_matches(bob, *bob_window, "call-window-camera#" + ann_id,
                           "call_camera_bob_card", softened_edges));

  // Ann goes live with the first source her engine lists, at the default quality.
  const auto stream = call_window_shows(ann, "call-control#4");
  ASSERT_TRUE(stream) << "no stream control";
  press(ann, *ann_window, *stream);
  const auto go_live = call_window_shows(ann, "stream-go-live");
  if (!go_live) keep_screenshot(ann, "go_live_without_sources");
  ASSERT_TRUE(go_live) << "the engine listed no source; her errors: " << read_file(ann.errors());
  // The programs speak Russian: "Up to 6 Mbps" reads so.
  EXPECT_TRUE(call_window_shows(ann, "stream-estimate:До 6 Mbps"));
  EXPECT_TRUE(part_matches(ann, *ann_window, "stream-picker-body", "call_go_live_ann"));
  // Pressed where it is now, until the window closes with the request.
  EXPECT_TRUE(eventually([&] {
    const auto widgets = ann.call_window_widgets();
    const auto button = widgets.find("stream-go-live");
    if (button == widgets.end()) return !widgets.contains("stream-picker-body");
    press(ann, *ann_window, button->second);
    std::this_thread::sleep_for(300ms);
    return false;
  })) << "the Go live window stayed open";

  // Bob watches it: the stage shows her screen and its statistics.
  const auto watch = call_window_shows(bob, "call-watch-stream#" + ann_id);
  if (!watch) {
    std::string shown;
    for (const auto &[id, w] : ann.call_window_widgets())
      if (id.starts_with("call-window-error:")) shown = id;
    ADD_FAILURE() << "Bob's card of Ann offers no stream; Ann's call window: " << shown
                  << "\nthe server's errors: " << read_file(server_errors)
                  << "\nher errors: " << read_file(ann.errors());
    return;
  }
  press(bob, *bob_window, *watch);
  const bool picture = call_window_shows(bob, "call-stream-picture").has_value();
  if (!picture) keep_screenshot(bob, "stage_without_picture");
  ASSERT_TRUE(picture) << "his errors: " << read_file(bob.errors());
  ASSERT_TRUE(call_window_shows(bob, "call-stream-statistics")) << "no statistics of the share";
  {
    ::testing::AssertionResult last = ::testing::AssertionFailure() << "never compared";
    eventually([&] {
      const auto widgets = bob.call_window_widgets();
      const auto stage = widgets.find("call-stream-stage");
      const auto stats = widgets.find("call-stream-statistics");
      const auto shown = widgets.find("call-stream-picture");
      if (stage == widgets.end() || stats == widgets.end() || shown == widgets.end()) return false;
      gui::use_display(bob.display);
      auto image = gui::crop(gui::settled_capture(bob_window->window),
                             static_cast<int>(stage->second.x), static_cast<int>(stage->second.y),
                             static_cast<int>(stage->second.w), static_cast<int>(stage->second.h));
      // The figures change from second to second: their line is left out. So is what Ann's
      // screen holds (her windows as the run left them); the stage around it is compared.
      gui::cover(image, 0, static_cast<int>(stats->second.y - stage->second.y), image.width,
                 static_cast<int>(stats->second.h) + 2);
      gui::cover(image, static_cast<int>(shown->second.x - stage->second.x) + 4,
                 static_cast<int>(shown->second.y - stage->second.y) + 4,
                 static_cast<int>(shown->second.w) - 8, static_cast<int>(shown->second.h) - 8);
      last = gui::matches_reference(gui::shrink(image, 2), "call_stage_bob",
                                    {.per_channel = 24, .differing_pixels = 600});
      return static_cast<bool>(last);
    });
    EXPECT_TRUE(last);
  }

  // Her stop ends his stage: the server's call desk takes the stop and lists no share.
  const auto stop = call_window_shows(ann, "call-control#4");
  ASSERT_TRUE(stop);
  press(ann, *ann_window, *stop);
  EXPECT_TRUE(eventually([&] {
    const auto widgets = bob.call_window_widgets();
    if (!widgets.contains("call-stream-stage") && widgets.contains("call-window-camera#" + ann_id))
      return true;
    gui::use_display(bob.display);
    gui::move_pointer(bob.origin[0] + 5 + (bob.nudge++ % 2), bob.origin[1] + 5);
    return false;
  })) << "Bob still watches a share that ended";

  // Ann records her screen with the default keys: Ctrl+Shift+F9 starts, F10 pauses, F11 stops,
  // and the pill of her call window follows. The file lands in "Recordings" and plays back.
  const auto keys = [&](const char *key) {
    gui::use_display(ann.display);
    gui::press_keys({"Control_L", "Shift_L", key});
  };
  ASSERT_TRUE(call_window_shows(ann, "call-recording:idle")) << "no recording pill";
  keys("F9");
  const bool recording = call_window_shows(ann, "call-recording:Recording").has_value();
  if (!recording) keep_screenshot(ann, "recording_never_started");
  ASSERT_TRUE(recording) << "her errors: " << read_file(ann.errors());
  keys("F10");
  const auto paused = call_window_shows(ann, "call-recording:Paused");
  ASSERT_TRUE(paused) << "her errors: " << read_file(ann.errors());
  {
    gui::use_display(ann.display);
    // The pill, 160 points wide in the middle of its row.
    auto image = gui::crop(gui::settled_capture(ann_window->window),
                           static_cast<int>(paused->x + paused->w / 2) - 90,
                           static_cast<int>(paused->y), 180, static_cast<int>(paused->h));
    // The time it stopped at depends on the machine's pace.
    gui::cover(image, 100, 0, 70, image.height);
    EXPECT_TRUE(gui::matches_reference(image, "direct_call_ann_recording_paused",
                                       {.per_channel = 24, .differing_pixels = 300}));
  }
  keys("F11");
  EXPECT_TRUE(eventually([&] {
    for (const auto &[id, w] : ann.widgets())
      if (id.starts_with("app-toast:Запись сохранена в ")) return true;
    gui::use_display(ann.display);
    gui::move_pointer(ann.origin[0] + 5 + (ann.nudge++ % 2), ann.origin[1] + 5);
    return false;
  })) << "no saved notice; her errors: "
      << read_file(ann.errors());
  std::optional<fs::path> saved;
  for (const auto &entry : fs::recursive_directory_iterator(ann.root / "data"))
    if (entry.path().extension() == ".webm" &&
        entry.path().parent_path().filename() == "Recordings")
      saved = entry.path();
  ASSERT_TRUE(saved) << "no recording in Recordings";
  const auto report = velmora::testing::check_webm(*saved);
  ASSERT_TRUE(report) << report.error();
  ASSERT_TRUE(report->video);
  EXPECT_GT(report->video->frames, 0u);
}

// Places on a map as Ann sees them: Bob's named place and his live location in their chat, each a
// card with its map drawn from the server's tiles and its links, and the group's chat info with
// Bob's marker while his program runs (online) and after it ended (offline). The screenshots are
// kept loose, beside the test's failures, for a person to look at.
TEST_F(TwoDevices, LocationCardsAndTheGroupsMapShowTheServersTiles) {
  if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
  ASSERT_NO_FATAL_FAILURE(start_both_signed_in());
  ASSERT_NO_FATAL_FAILURE(open_direct_chat(ann));

  // Above the newest texts: the named place, and above it Bob's live location, each map filling
  // with the server's tiles by itself.
  const auto cards = [&] {
    std::vector<std::pair<std::string, Widget>> out;
    for (const auto &[id, w] : ann.widgets())
      if (id.starts_with("location-card#")) out.emplace_back(id, w);
    return out;
  };
  const auto wheel_up_until = [&](std::size_t shown) {
    return eventually([&] {
      if (cards().size() >= shown) return true;
      const auto input = wait_for(ann, "composer-input", false);
      if (!input) return false;
      gui::use_display(ann.display);
      gui::click(ann.origin[0] + static_cast<int>(input->x + input->w / 2),
                 ann.origin[1] + static_cast<int>(input->y) - 120, 4);
      return false;
    });
  };
  ASSERT_TRUE(wheel_up_until(1)) << "no location card was drawn";
  for (int i = 0; i < 3; ++i) {
    const auto input = wait_for(ann, "composer-input", false);
    ASSERT_TRUE(input);
    gui::click(ann.origin[0] + static_cast<int>(input->x + input->w / 2),
               ann.origin[1] + static_cast<int>(input->y) - 120, 4);
  }
  EXPECT_TRUE(wait_until_still(ann, "location-map-tiles", false))
      << "the card's map never showed all its tiles";
  gui::use_display(ann.display);
  gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
  keep_screenshot(ann, "maps_static_card");
  ASSERT_TRUE(wheel_up_until(2)) << "one card for the place and one for the live location";
  for (int i = 0; i < 9; ++i) {
    const auto input = wait_for(ann, "composer-input", false);
    ASSERT_TRUE(input);
    gui::click(ann.origin[0] + static_cast<int>(input->x + input->w / 2),
               ann.origin[1] + static_cast<int>(input->y) - 120, 4);
  }
  wait_until_still(ann, "location-map-tiles", false);
  gui::use_display(ann.display);
  gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
  keep_screenshot(ann, "maps_live_card");

  // The group's chat info: Bob's marker over the tiles, his program running, then ended.
  const auto group = wait_for(ann, "chat-row#" + std::to_string(direct_chat["ann"] + 1), false);
  ASSERT_TRUE(group);
  click(ann, *group);
  const auto header = wait_until_still(ann, "chat-header-open-info", false);
  ASSERT_TRUE(header);
  click(ann, *header);
  ASSERT_TRUE(wait_until_still(ann, "section-map-show-all", false))
      << "Bob's marker did not reach the group's map";
  wait_until_still(ann, "location-map-tiles", false);
  gui::use_display(ann.display);
  gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
  keep_screenshot(ann, "maps_group_info_bob_online");
  stop(bob.child);
  // The marker stays while his shared position lasts, whether his program runs or not.
  ASSERT_TRUE(wait_until_still(ann, "section-map-show-all", false));
  gui::use_display(ann.display);
  gui::move_pointer(ann.origin[0] + 7, ann.origin[1] + 5);
  keep_screenshot(ann, "maps_group_info_bob_offline");
}

// The lines of `pactl list short <what>` on the test's sound server: its streams right now.
std::vector<std::string> sound_streams(const std::string &what) {
  auto listed = child_process::run_captured({"pactl", "list", "short", what}, {}, 1 << 16, 4096);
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
      {child_process::Stream::null, child_process::Stream::null, -1, child_process::Stream::null});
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
  ASSERT_NO_FATAL_FAILURE(start_both_signed_in());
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
  ASSERT_NE(new_message(ann, ann_before), 0)
      << "the note is not in Ann's timeline; her errors: " << read_file(ann.errors());

  // Bob's bubble arrives; played, its bars come from the file and its sound reaches the sink.
  const int64_t note = new_message(bob, bob_before);
  if (note == 0) keep_screenshot(bob, "no_voice_note");
  ASSERT_NE(note, 0) << "the note did not reach Bob; his errors: " << read_file(bob.errors());
  const std::string play_id = "voice-play#" + std::to_string(note);
  const auto play = wait_until_still(bob, play_id, false);
  if (!play) keep_screenshot(bob, "no_voice_bubble");
  ASSERT_TRUE(play) << "Bob's voice bubble has no play button";
  click(bob, *play);
  // Beside the tone's own stream.
  EXPECT_TRUE(eventually([] { return sound_streams("sink-inputs").size() >= 2; }))
      << "Bob's note never played; his errors: " << read_file(bob.errors());
  // Paused, then sought to its middle. Under load the note can end before the pause lands, which
  // then plays it again: the seek is made again whenever the note stands still and the bubble
  // does not show it half played.
  click(bob, *play);
  const std::string playing = "voice-playing#" + std::to_string(note);
  const auto timeline = wait_for(bob, "voice-timeline#" + std::to_string(note), false);
  ASSERT_TRUE(timeline);
  const auto bubble = wait_for(bob, "timeline-message#" + std::to_string(note), false, false);
  ASSERT_TRUE(bubble);
  EXPECT_TRUE(eventually([&] {
    if (bob.widgets().contains(playing)) return false;
    click(bob, *timeline);
    gui::use_display(bob.display);
    gui::move_pointer(bob.origin[0] + 5, bob.origin[1] + 5);
    if (bob.widgets().contains(playing)) return false;
    auto image = gui::crop(gui::settled_capture(bob.window), static_cast<int>(bubble->x),
                           static_cast<int>(bubble->y), static_cast<int>(bubble->w),
                           static_cast<int>(bubble->h));
    // The time of day under the bubble's right end differs from run to run.
    gui::cover(image, image.width - 64, image.height - 34, 64, 34);
    return static_cast<bool>(gui::matches_reference(image, "two_devices_bob_voice_half_played",
                                                    {.per_channel = 24, .differing_pixels = 500}));
  })) << "Bob's bubble does not show the note half played";
}

// Ann records a round video message with the test plugin's camera and microphone: the overlay
// counts down from 3 over the camera's colour bars, then records; three seconds in she sends it
// and the camera's private folder goes. Bob's timeline shows the round video, silent, with its
// "Unmute" switch. The countdown, the recording overlay and Bob's note are compared loosely with
// their references.
TEST_F(TwoDevices, AVideoNoteRecordedByAnnReachesBobAsARoundVideo) {
  if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
  ASSERT_NO_FATAL_FAILURE(give_each_a_sound_server());
  ann.environment.push_back(std::string("GST_PLUGIN_PATH=") + TEST_CAMERA_PLUGIN_DIR);
  {
    const fs::path app = ann.root / "data" / "orvane" / "velmora";
    fs::create_directories(app);
    fs::permissions(app, fs::perms::owner_all);
    const auto until = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count() +
                       7 * 86400;
    std::ofstream(app / "install-options.json")
        << R"({"Language":"en","MicrophonePermissionExpiresAt":)" << until
        << R"(,"CameraPermissionExpiresAt":)" << until
        << R"(,"VideoRecordingDevice":"Video/Source:Test Camera:",)"
        << R"("AudioRecordingDevice":"Audio/Source:Test Microphone"})";
    const fs::path bobs = bob.root / "data" / "orvane" / "velmora";
    fs::create_directories(bobs);
    std::ofstream(bobs / "install-options.json") << R"({"Language":"en"})";
  }
  ASSERT_NO_FATAL_FAILURE(start_both_signed_in());
  ASSERT_NO_FATAL_FAILURE(open_direct_chat(bob));
  ASSERT_NO_FATAL_FAILURE(open_direct_chat(ann));
  const std::set<int64_t> bob_before = ids(bob, "timeline-message#");

  // A swipe up on the record button turns it into the video button.
  const auto record = wait_until_still(ann, "composer-record");
  ASSERT_TRUE(record) << "no record button";
  {
    gui::use_display(ann.display);
    const int x = ann.origin[0] + static_cast<int>(record->x + record->w / 2);
    const int y = ann.origin[1] + static_cast<int>(record->y + record->h / 2);
    gui::move_pointer(x, y);
    std::this_thread::sleep_for(300ms);
    gui::press_button();
    for (const int up : {10, 25, 45}) {
      std::this_thread::sleep_for(300ms);
      gui::move_pointer(x, y - up);
    }
    std::this_thread::sleep_for(300ms);
    gui::release_button();
    std::this_thread::sleep_for(300ms);
  }
  const auto overlay_image = [&](const Widget &square) {
    gui::use_display(ann.display);
    return gui::crop(gui::capture_window(ann.window), static_cast<int>(square.x),
                     static_cast<int>(square.y), static_cast<int>(square.w),
                     static_cast<int>(square.h));
  };

  // The "3" shows for one second: a picture taken after it passed is taken again with a new note.
  bool counted = false;
  for (int attempt = 0; attempt < 3 && !counted; ++attempt) {
    click(ann, *record);
    gui::use_display(ann.display);
    gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5); // no tooltip over the composer
    const auto three = wait_for(ann, "video-note-countdown:3", false, false);
    if (!three) keep_screenshot(ann, "no_countdown");
    ASSERT_TRUE(three) << "no countdown; Ann's errors: " << read_file(ann.errors());
    const auto square = wait_for(ann, "video-note-overlay", false, false);
    ASSERT_TRUE(square);
    const auto image = overlay_image(*square);
    if (ann.widgets().contains("video-note-countdown:3")) {
      counted = true;
      EXPECT_TRUE(gui::matches_reference(image, "two_devices_ann_video_countdown",
                                         {.per_channel = 24, .differing_pixels = 1500}));
    } else {
      press(ann, "Escape");
      ASSERT_TRUE(wait_until_still(ann, "composer-record")) << "Escape left the note running";
    }
  }
  ASSERT_TRUE(counted) << "the countdown's 3 was never caught";

  // Recording: the live picture with its red dot; three seconds of it are sent.
  const auto recording = wait_for(ann, "video-strip-seconds#1", false, false);
  if (!recording) keep_screenshot(ann, "no_video_recording");
  ASSERT_TRUE(recording) << "the note never recorded; Ann's errors: " << read_file(ann.errors());
  const auto square = wait_for(ann, "video-note-overlay", false, false);
  ASSERT_TRUE(square);
  EXPECT_TRUE(eventually([&] {
    return static_cast<bool>(gui::matches_reference(overlay_image(*square),
                                                    "two_devices_ann_video_recording",
                                                    {.per_channel = 24, .differing_pixels = 1500}));
  })) << "Ann's recording overlay does not look as it should";
  ASSERT_TRUE(wait_for(ann, "video-strip-seconds#3", false, false))
      << "the note's time stood still";
  const auto send = wait_for(ann, "video-strip-send");
  ASSERT_TRUE(send);
  click(ann, *send);
  const auto camera_folders = [&] {
    int found = 0;
    for (const auto &entry : fs::directory_iterator(ann.root / "tmp"))
      found += entry.path().filename().string().starts_with("qiv-video-") ? 1 : 0;
    return found;
  };
  EXPECT_TRUE(eventually([&] { return camera_folders() == 0; }))
      << "the camera's folder stayed after sending";

  // Bob's round video arrives silent, with its switch to unmute it.
  const int64_t note = new_message(bob, bob_before);
  if (note == 0) keep_screenshot(bob, "no_video_note");
  ASSERT_NE(note, 0) << "the note did not reach Bob; Ann's errors: " << read_file(ann.errors())
                     << "; his: " << read_file(bob.errors());
  const auto unmute = wait_for(bob, "video-note-sound:Unmute#" + std::to_string(note), false);
  if (!unmute) keep_screenshot(bob, "no_video_bubble");
  ASSERT_TRUE(unmute) << "Bob's round video has no Unmute switch";
  gui::use_display(bob.display);
  gui::move_pointer(bob.origin[0] + 5, bob.origin[1] + 5);
  const auto bubble = wait_for(bob, "timeline-message#" + std::to_string(note), false, false);
  ASSERT_TRUE(bubble);
  // A decoded picture scaled into the square: its colours and edges move a little between runs.
  ::testing::AssertionResult bubble_matches = ::testing::AssertionFailure() << "never compared";
  eventually([&] {
    gui::use_display(bob.display);
    auto image = gui::crop(gui::settled_capture(bob.window), static_cast<int>(bubble->x),
                           static_cast<int>(bubble->y), static_cast<int>(bubble->w),
                           static_cast<int>(bubble->h));
    // The time of day under the video differs from run to run.
    gui::cover(image, image.width - 120, image.height - 34, 120, 34);
    bubble_matches = gui::matches_reference(image, "two_devices_bob_video_note",
                                            {.per_channel = 40, .differing_pixels = 4000});
    return static_cast<bool>(bubble_matches);
  });
  EXPECT_TRUE(bubble_matches) << "Bob's round video does not look as it should";
}

// Ann reports her chat with Bob from its right-click menu: Illegal goods and services, Weapons,
// Bladed weapons, a reason, and the server's id of the report; "My reports" then lists it above
// the reviewed one the development server seeded for her.
TEST_F(TwoDevices, AnnReportsAChatToTheModeratorsAndSeesHerReports) {
  if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
  ASSERT_NO_FATAL_FAILURE(start_server());
  ASSERT_NO_FATAL_FAILURE(start(ann));
  ASSERT_NO_FATAL_FAILURE(sign_in(ann, "ann", "ann-dev-password", "ann@example.test"));
  std::set<int64_t> chats;
  ASSERT_TRUE(eventually([&] {
    chats = ids(ann, "chat-row#");
    if (chats.size() < 2) wait_for(ann, "sidebar-main-menu", false);
    return chats.size() >= 2;
  })) << "the chats did not arrive";
  // Rows move while the first sync brings chats in: a menu opened by a right-click aimed by an
  // earlier pass can belong to the row that took the direct chat's place. It counts only while
  // the direct chat's row still lies under the click; otherwise it is closed and the click aimed
  // again.
  const std::string row_id = "chat-row#" + std::to_string(*chats.begin());
  std::optional<Widget> report;
  for (int attempt = 0; attempt < 5 && !report; ++attempt) {
    const auto row = wait_until_still(ann, row_id, false);
    ASSERT_TRUE(row);
    const float x = row->x + row->w / 2, y = row->y + row->h / 2;
    gui::use_display(ann.display);
    gui::click(ann.origin[0] + static_cast<int>(x), ann.origin[1] + static_cast<int>(y), 3);
    report = wait_until_still(ann, "chat-menu-report", false);
    const auto widgets = ann.widgets();
    const auto now = widgets.find(row_id);
    if (report && (now == widgets.end() || x < now->second.x || x > now->second.x + now->second.w ||
                   y < now->second.y || y > now->second.y + now->second.h)) {
      report.reset();
      // The menu closes on a click outside it: one in the list's empty space below its rows.
      float bottom = 0;
      for (const auto &[id, w] : widgets)
        if (id.starts_with("chat-row#")) bottom = std::max(bottom, w.y + w.h);
      gui::use_display(ann.display);
      gui::click(ann.origin[0] + static_cast<int>(row->x + 20),
                 ann.origin[1] + static_cast<int>(bottom + 30));
      ASSERT_TRUE(eventually([&] { return !ann.widgets().contains("chat-menu-report"); }))
          << "the menu of the wrong chat stayed open";
    }
  }
  if (!report) keep_screenshot(ann, "no_report_row");
  ASSERT_TRUE(report) << "the chat menu has no Report chat";
  click(ann, *report);
  const auto walk = [&](const char *row_id) {
    const auto category = wait_until_still(ann, row_id, false);
    if (category) click(ann, *category);
    return category.has_value();
  };
  ASSERT_TRUE(wait_until_still(ann, "report-category#2", false)) << "no categories";
  gui::use_display(ann.display);
  gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
  // Inside the window's edge, whose glass bends in whatever the timeline shows behind it.
  constexpr int report_inset = -12;
  EXPECT_TRUE(region_matches(ann, {"report-chat-window"}, "report_categories", report_inset, 0));
  ASSERT_TRUE(walk("report-category#2"));
  ASSERT_TRUE(walk("report-category#0"));
  ASSERT_TRUE(walk("report-category#1"));
  const auto reason = wait_until_still(ann, "report-comment", false);
  ASSERT_TRUE(reason) << "no reason field";
  ASSERT_TRUE(click_field(ann, *reason)) << "the reason field took no focus";
  type(ann, "Sells knives to anyone");
  const auto finish = wait_until_still(ann, "report-finish");
  ASSERT_TRUE(finish) << "Submit report stayed off";
  gui::use_display(ann.display);
  gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
  EXPECT_TRUE(region_matches(ann, {"report-chat-window"}, "report_reason", report_inset, 0));
  click(ann, *finish);
  // Sent: the id and "My reports" alone below the chat's title.
  const auto history = wait_until_still(ann, "reports-history", false);
  if (!history) keep_screenshot(ann, "not_sent");
  ASSERT_TRUE(history) << "the report was not sent; errors: " << read_file(ann.errors())
                       << "; the server's: " << read_file(server_errors);
  EXPECT_FALSE(ann.widgets().contains("report-finish"));
  gui::use_display(ann.display);
  gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
  EXPECT_TRUE(region_matches(ann, {"report-chat-window"}, "report_sent", report_inset, 0));
  click(ann, *history);
  ASSERT_TRUE(wait_until_still(ann, "reports-history-refresh", false)) << "no history page";
  gui::use_display(ann.display);
  gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
  EXPECT_TRUE(region_matches(ann, {"report-chat-window"}, "report_history", report_inset, 0));
}

// Bob asks for the transcript of Ann's voice note in her channel, which the server gave without
// one: his program's own worker child recognises it with the stand-in whisper.cpp library, which
// waits for the test before it answers. The note's button says "Creating transcript…" meanwhile;
// then the transcript opens under the note.
TEST_F(TwoDevices, BobAsksForTheTranscriptOfAnnsVoiceNote) {
  if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
  const fs::path gate = bob.root / "transcript-gate";
  const fs::path record = bob.root / "recognised.json";
  fs::create_directories(bob.root);
  const fs::path model = bob.root / "ggml-base.bin";
  std::ofstream(model) << R"({"segments":[" The build is green,"," ship it."],"language":"en",)"
                       << R"("gate":")" << gate.string() << R"(","record":")" << record.string()
                       << R"("})";
  bob.environment = {"ORVANE_WHISPER_MODEL=" + model.string(),
                     "LD_LIBRARY_PATH=" + std::string(FAKE_WHISPER_DIR)};
  ASSERT_NO_FATAL_FAILURE(start_server());
  ASSERT_NO_FATAL_FAILURE(start(bob));
  ASSERT_NO_FATAL_FAILURE(sign_in(bob, "bob", "bob-dev-password", "bob@example.test"));
  // Ann's note is in her channel, the one chat of the Channels tab.
  const auto channels = wait_until_still(bob, "sidebar-filter-channels", false);
  ASSERT_TRUE(channels);
  click(bob, *channels);
  std::set<int64_t> rows;
  ASSERT_TRUE(eventually([&] {
    rows = ids(bob, "chat-row#");
    if (rows.size() != 1) wait_for(bob, "sidebar-main-menu", false);
    return rows.size() == 1;
  })) << "the Channels tab does not show the one channel";
  const std::string channel_header = "chat-header#" + std::to_string(*rows.begin());
  const auto row = wait_until_still(bob, "chat-row#" + std::to_string(*rows.begin()), false);
  ASSERT_TRUE(row);
  click(bob, *row);
  const auto header = wait_for(bob, channel_header, false);
  ASSERT_TRUE(header) << "the channel did not open";
  // The timeline's lower edge: the bar under it is at most 100 points high.
  const float bottom = bob.widgets().at(channel_header).y + 760.0f - 100.0f - 10.0f;
  int64_t note = 0;
  std::set<int64_t> seen; // the voice notes drawn so far
  std::string bubble_id;
  // The wheel over the timeline brings the whole note between the header and the bar below (a
  // reload of the chat may have moved it since); up while it is not drawn.
  const auto note_in_view = [&] {
    return eventually([&] {
      const auto widgets = bob.widgets();
      seen.merge(ids(bob, "voice-transcribe#"));
      if (note == 0 && !seen.empty()) note = *seen.begin();
      unsigned wheel = 4;
      if (note != 0) {
        bubble_id = "timeline-message#" + std::to_string(note);
        const auto it = widgets.find(bubble_id);
        if (it != widgets.end()) {
          const bool below_header = it->second.y > header->y + header->h + 8;
          const bool above_bar = it->second.y + it->second.h < bottom;
          if (below_header && above_bar) return true;
          if (below_header) wheel = 5;
        }
      }
      gui::use_display(bob.display);
      gui::click(bob.origin[0] + static_cast<int>(header->x + header->w / 2),
                 bob.origin[1] + static_cast<int>(header->y + header->h) + 200, wheel);
      return false;
    });
  };
  ASSERT_TRUE(note_in_view()) << "Ann's voice note never came into view";
  const std::string button_id = "voice-transcribe#" + std::to_string(note);
  // The note with the tooltip of its button, the time of day under its right end covered and
  // no toast over it, compared until it matches.
  const auto note_matches = [&](const std::string &reference, bool hovered) {
    ::testing::AssertionResult last = ::testing::AssertionFailure() << "never compared";
    eventually([&] {
      if (!note_in_view()) return false;
      gui::use_display(bob.display);
      const auto drawn = bob.widgets();
      if (const auto b = drawn.find(button_id); hovered && b != drawn.end())
        // Pointed at near its top left corner, the button's tooltip clears the time of day.
        gui::move_pointer(bob.origin[0] + static_cast<int>(b->second.x) + 2,
                          bob.origin[1] + static_cast<int>(b->second.y) + 2);
      else
        gui::move_pointer(bob.origin[0] + 5, bob.origin[1] + 5);
      const auto widgets = bob.widgets();
      const auto it = widgets.find(bubble_id);
      if (it == widgets.end() || widgets.contains("app-toast")) return false;
      const Widget w = it->second;
      gui::use_display(bob.display);
      auto image = gui::settled_capture(bob.window);
      const int left = std::max(static_cast<int>(w.x) - 8, 0);
      const int top = std::max(static_cast<int>(w.y) - 8, 0);
      const int width = std::min(static_cast<int>(w.w) + 200, image.width - left);
      const int height = std::min(static_cast<int>(w.h) + 48, image.height - top);
      image = gui::crop(image, left, top, width, height);
      gui::cover(image, static_cast<int>(w.w) + 8 - 50, static_cast<int>(w.h) + 8 - 42, 50, 22);
      last = gui::matches_reference(image, reference, {.per_channel = 24, .differing_pixels = 500});
      return static_cast<bool>(last);
    });
    if (!last) keep_screenshot(bob, reference + "_window");
    return last;
  };
  const auto button = wait_until_still(bob, button_id);
  ASSERT_TRUE(button) << "Ann's note cannot be transcribed";
  click(bob, *button);

  // Asked: the job marks the note as being transcribed and the worker waits at the gate.
  ASSERT_TRUE(eventually([&] { return fs::exists(record); }))
      << "the worker never reached the library; Bob's errors: " << read_file(bob.errors());
  const bool marked = eventually([&] {
    const auto widgets = bob.widgets();
    const auto it = widgets.find(button_id);
    if (it == widgets.end()) note_in_view();
    return it != widgets.end() && !it->second.enabled;
  });
  if (!marked) keep_screenshot(bob, "transcript_not_marked");
  ASSERT_TRUE(marked) << "the note's button stayed clickable while its transcript was made";
  EXPECT_TRUE(note_matches("transcript_creating", true))
      << "the note does not say that its transcript is being made";

  std::ofstream(gate) << "open";
  // Done: the button shows the transcript, wherever the chat's reload has put the note.
  ASSERT_TRUE(eventually([&] {
    const auto widgets = bob.widgets();
    const auto it = widgets.find(button_id);
    if (it == widgets.end()) note_in_view();
    return it != widgets.end() && it->second.enabled;
  })) << "the transcript never came; Bob's errors: "
      << read_file(bob.errors());
  ASSERT_TRUE(note_in_view());
  const auto done = wait_for(bob, button_id);
  ASSERT_TRUE(done) << "the transcript never came; Bob's errors: " << read_file(bob.errors());
  click(bob, *done);
  gui::use_display(bob.display);
  gui::move_pointer(bob.origin[0] + 5, bob.origin[1] + 5);
  ASSERT_TRUE(note_in_view()) << "the note with its transcript does not fit in view";
  EXPECT_TRUE(note_matches("transcript_shown", false))
      << "the transcript does not show under the note";
  // The worker had the note's audio: three seconds at 16 kHz, scaled to a peak of 0.9.
  const auto got = nlohmann::json::parse(read_file(record), nullptr, false);
  ASSERT_TRUE(got.is_object());
  EXPECT_NEAR(got["samples"]["count"].get<double>(), 48000.0, 1500.0);
  EXPECT_NEAR(got["samples"]["peak"].get<double>(), 0.9, 1e-6);
  for (const auto &entry : fs::directory_iterator(bob.root / "tmp"))
    EXPECT_FALSE(entry.path().filename().string().starts_with("velmora-transcription-"))
        << entry.path();
}

// Bob's QR card from his user card in Ann's window: with the transparent background on it is
// saved as a PNG through the desktop's file dialog, and that picture goes into the direct chat
// through the attach menu's "Send as QR code" with the caption "hi", which Bob's timeline shows.
// Subscription from the main menu opens the preview; 3 months chosen and the notice shown. Loose
// screenshots of the QR window, the QR card message and the subscription window.
TEST_F(TwoDevices, BobsQrCardIsSavedSentAsAQrPictureAndTheSubscriptionPreviewOpens) {
  if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
  velmora::testing::FakeFileChooser chooser(0, {});
  ASSERT_TRUE(chooser.start()) << "the file dialog's portal could not own its name";
  const fs::path saved_dir = folder / "saved";
  fs::create_directories(saved_dir);
  ASSERT_NO_FATAL_FAILURE(start_both_signed_in());
  ASSERT_NO_FATAL_FAILURE(open_direct_chat(bob));
  ASSERT_NO_FATAL_FAILURE(open_direct_chat(ann));
  ASSERT_TRUE(eventually([&] { return ids(bob, "timeline-message#").size() >= 2; }));
  const std::set<int64_t> seeded = ids(bob, "timeline-message#");

  // ---- the user card's QR ---------------------------------------------------------------------
  const auto info = wait_until_still(ann, "chat-header-open-info", false);
  ASSERT_TRUE(info);
  click(ann, *info);
  // The members come below the panel's other sections: the wheel over the panel brings Bob's row
  // into view above the panel's bottom edge.
  const auto call = wait_until_still(ann, "chat-header-call", false);
  ASSERT_TRUE(call);
  eventually([&] {
    const auto widgets = ann.widgets();
    if (const auto at = widgets.find("chat-member-row#5100");
        at != widgets.end() && at->second.y + at->second.h < call->y + 640)
      return true;
    gui::use_display(ann.display);
    gui::click(ann.origin[0] + static_cast<int>(call->x - 30),
               ann.origin[1] + static_cast<int>(call->y + 400), 5);
    std::this_thread::sleep_for(300ms);
    return false;
  });
  const auto bob_row = wait_until_still(ann, "chat-member-row#5100", false);
  if (!bob_row) keep_screenshot(ann, "no_bob_member_row");
  ASSERT_TRUE(bob_row) << "Bob's row is not in the chat info panel";
  click(ann, *bob_row);
  const auto card_close = wait_until_still(ann, "user-card-close", false);
  if (!card_close) keep_screenshot(ann, "no_user_card");
  ASSERT_TRUE(card_close) << "the user card did not open";
  // The card's buttons lie below its picture and map: the wheel over the card brings "User QR"
  // into its view.
  eventually([&] {
    const auto widgets = ann.widgets();
    if (const auto at = widgets.find("user-card-qr");
        at != widgets.end() && at->second.y + at->second.h < card_close->y + 440)
      return true;
    gui::use_display(ann.display);
    gui::click(ann.origin[0] + static_cast<int>(card_close->x - 180),
               ann.origin[1] + static_cast<int>(card_close->y + 300), 5);
    std::this_thread::sleep_for(300ms);
    return false;
  });
  const auto user_qr = wait_until_still(ann, "user-card-qr");
  ASSERT_TRUE(user_qr) << "the user card has no User QR";
  click(ann, *user_qr);
  const auto transparent = wait_until_still(ann, "qr-transparent", false);
  if (!transparent) keep_screenshot(ann, "no_qr_window");
  ASSERT_TRUE(transparent) << "the QR window did not open";
  click(ann, *transparent);
  ASSERT_TRUE(wait_until_still(ann, "qr-preview", false));
  EXPECT_TRUE(region_matches(ann, {"qr-"}, "two_devices_qr_window", 12, 40));

  chooser.answer_with(0, {gui::file_uri((saved_dir / "bob-card").string())});
  const auto save = wait_for(ann, "qr-save");
  ASSERT_TRUE(save);
  click(ann, *save);
  const fs::path card = saved_dir / "bob-card.png";
  ASSERT_TRUE(eventually([&] { return fs::exists(card) && fs::file_size(card) > 0; }))
      << "no PNG was saved; Ann's errors: " << read_file(ann.errors());
  ASSERT_FALSE(chooser.calls().empty());
  EXPECT_EQ(chooser.calls().back().method, "SaveFile");
  const auto png = gui::read_png(card.string());
  ASSERT_TRUE(png);
  EXPECT_EQ(png->pixels[3], 0u) << "the saved card's corner is not transparent";
  for (const char *close : {"qr-code-close", "user-card-close"}) {
    const auto control = wait_until_still(ann, close, false);
    ASSERT_TRUE(control) << close;
    click(ann, *control);
    ASSERT_TRUE(eventually([&] { return !ann.widgets().contains(close); })) << close;
  }

  // ---- "Send as QR code" with the caption in the composer -----------------------------------
  const auto input = wait_until_still(ann, "composer-input", false);
  ASSERT_TRUE(input);
  ASSERT_TRUE(click_field(ann, *input)) << "the composer took no focus";
  type(ann, "hi");
  chooser.answer_with(0, {gui::file_uri(card.string())});
  const auto attach = wait_until_still(ann, "composer-attach");
  ASSERT_TRUE(attach);
  click(ann, *attach);
  const auto as_qr = wait_until_still(ann, "attach-qr-code");
  if (!as_qr) keep_screenshot(ann, "no_send_as_qr");
  ASSERT_TRUE(as_qr) << "the attach menu has no Send as QR code";
  click(ann, *as_qr);
  const int64_t sent = new_message(bob, seeded);
  ASSERT_NE(sent, 0) << "the QR picture did not reach Bob; Ann's errors: "
                     << read_file(ann.errors());
  EXPECT_EQ(chooser.calls().back().method, "OpenFile");
  gui::use_display(bob.display);
  gui::move_pointer(bob.origin[0] + 5, bob.origin[1] + 5);
  const std::string bubble_id = "timeline-message#" + std::to_string(sent);
  ASSERT_TRUE(wait_until_still(bob, bubble_id, false));
  EXPECT_TRUE(eventually([&] {
    const auto bubble = wait_for(bob, bubble_id, false, false);
    if (!bubble) return false;
    gui::use_display(bob.display);
    auto image = gui::crop(gui::settled_capture(bob.window), static_cast<int>(bubble->x),
                           static_cast<int>(bubble->y), static_cast<int>(bubble->w),
                           static_cast<int>(bubble->h));
    // The time of day under the bubble's right end differs from run to run.
    gui::cover(image, image.width - 64, image.height - 34, 64, 34);
    return static_cast<bool>(gui::matches_reference(image, "two_devices_bob_qr_card_message",
                                                    {.per_channel = 24, .differing_pixels = 500}));
  })) << "Bob's bubble does not show the QR card";

  // ---- the subscription preview ----------------------------------------------------------------
  const auto menu = wait_until_still(ann, "sidebar-main-menu", false);
  ASSERT_TRUE(menu);
  click(ann, *menu);
  const auto subscription = wait_until_still(ann, "main-menu-subscription");
  ASSERT_TRUE(subscription);
  click(ann, *subscription);
  const auto three_months = wait_until_still(ann, "subscription-period-1", false);
  if (!three_months) keep_screenshot(ann, "no_subscription_window");
  ASSERT_TRUE(three_months) << "the subscription window did not open";
  click(ann, *three_months);
  const auto action = wait_until_still(ann, "subscription-action", false);
  ASSERT_TRUE(action);
  click(ann, *action);
  // The notice follows the button at the window's foot: the wheel brings it into view.
  const auto close = wait_until_still(ann, "subscription-close", false);
  ASSERT_TRUE(close);
  const bool noticed = eventually([&] {
    const auto widgets = ann.widgets();
    if (const auto at = widgets.find("subscription-notice");
        at != widgets.end() && at->second.y + 24 < close->y + 640)
      return true;
    gui::use_display(ann.display);
    gui::click(ann.origin[0] + static_cast<int>(close->x - 200),
               ann.origin[1] + static_cast<int>(close->y + 400), 5);
    std::this_thread::sleep_for(300ms);
    return false;
  });
  if (!noticed) keep_screenshot(ann, "no_subscription_notice");
  ASSERT_TRUE(noticed) << "the action showed no notice";
  EXPECT_TRUE(region_matches(ann, {"subscription-"}, "two_devices_subscription_window", 12, 230));
}

// Nothing allowed yet, with data folders of their own, both speaking English: Bob's video button
// asks for the camera and then for the microphone, which he refuses, so nothing records; his
// microphone button asks again and "7 days" starts the voice note. Ann's Call in their direct
// chat asks once and then calls. The cards are compared loosely with their references.
TEST_F(TwoDevices, TheFirstMicrophoneAndCameraUseAsksThroughThePermissionCard) {
  if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
  ASSERT_NO_FATAL_FAILURE(give_each_a_sound_server());
  for (Device *d : {&ann, &bob}) {
    const fs::path options = d->root / "data" / "orvane" / "velmora";
    fs::create_directories(options);
    std::ofstream(options / "install-options.json") << R"({"Language":"en"})";
  }
  ASSERT_NO_FATAL_FAILURE(start_both_signed_in());
  ASSERT_NO_FATAL_FAILURE(open_direct_chat(bob));
  ASSERT_NO_FATAL_FAILURE(open_direct_chat(ann));

  // The card drawn, compared loosely at its place, the pointer parked off it.
  const auto card_matches = [&](Device &d, const std::string &kind, const std::string &reference) {
    const auto card = wait_for(d, "microphone-permission-card#" + kind, false, false);
    if (!card) return ::testing::AssertionFailure() << d.name << ": no " << kind << " card";
    gui::use_display(d.display);
    gui::move_pointer(d.origin[0] + 5, d.origin[1] + 5);
    ::testing::AssertionResult last = ::testing::AssertionFailure() << "never compared";
    eventually([&] {
      last = gui::matches_reference(gui::crop(gui::settled_capture(d.window),
                                              static_cast<int>(card->x), static_cast<int>(card->y),
                                              static_cast<int>(card->w), static_cast<int>(card->h)),
                                    reference, {.per_channel = 24, .differing_pixels = 600});
      return static_cast<bool>(last);
    });
    return last;
  };
  const auto answer = [&](Device &d, const std::string &button) {
    const auto found = wait_until_still(d, button);
    ASSERT_TRUE(found) << d.name << ": no " << button;
    click(d, *found);
  };

  // A swipe up on the record button turns it into the video button.
  const auto record = wait_until_still(bob, "composer-record");
  ASSERT_TRUE(record) << "no record button";
  const auto swipe_up = [&] {
    gui::use_display(bob.display);
    const int x = bob.origin[0] + static_cast<int>(record->x + record->w / 2);
    const int y = bob.origin[1] + static_cast<int>(record->y + record->h / 2);
    gui::move_pointer(x, y);
    std::this_thread::sleep_for(300ms);
    gui::press_button();
    for (const int up : {10, 25, 45}) {
      std::this_thread::sleep_for(300ms);
      gui::move_pointer(x, y - up);
    }
    std::this_thread::sleep_for(300ms);
    gui::release_button();
    std::this_thread::sleep_for(300ms);
  };
  swipe_up();
  click(bob, *record);
  if (!wait_for(bob, "microphone-permission-card#camera", false, false))
    keep_screenshot(bob, "no_camera_card");
  EXPECT_TRUE(card_matches(bob, "camera", "permission_card_camera"));
  ASSERT_NO_FATAL_FAILURE(answer(bob, "microphone-permission-7-days"));
  ASSERT_TRUE(wait_for(bob, "microphone-permission-card#microphone", false, false))
      << "the camera granted, the microphone is asked next";
  ASSERT_NO_FATAL_FAILURE(answer(bob, "microphone-permission-deny"));
  ASSERT_TRUE(eventually([&] {
    const auto widgets = bob.widgets();
    return !widgets.contains("microphone-permission-card#microphone") &&
           !widgets.contains("video-strip-cancel");
  })) << "refused, the card closes and no video note starts";

  // Back to voice: the microphone is asked again, and granted the note counts in.
  swipe_up();
  click(bob, *record);
  EXPECT_TRUE(card_matches(bob, "microphone", "permission_card_microphone"));
  ASSERT_NO_FATAL_FAILURE(answer(bob, "microphone-permission-7-days"));
  const auto strip = wait_for(bob, "voice-strip-cancel");
  if (!strip) keep_screenshot(bob, "no_voice_strip");
  ASSERT_TRUE(strip) << "the voice note did not start; Bob's errors: " << read_file(bob.errors());
  click(bob, *strip);

  // Ann's call asks once; granted, it calls Bob, and no second card follows.
  ASSERT_NO_FATAL_FAILURE(answer(ann, "chat-header-call"));
  ASSERT_TRUE(wait_for(ann, "microphone-permission-card#microphone", false, false))
      << "the call did not ask for the microphone";
  EXPECT_TRUE(ann.call_window_widgets().empty()) << "nothing called before the answer";
  ASSERT_NO_FATAL_FAILURE(answer(ann, "microphone-permission-30-days"));
  const std::string bob_row = "call-window-member#" + std::to_string(bob.public_user_id);
  const bool calling = eventually([&] {
    if (ann.call_window_widgets().contains(bob_row)) return true;
    gui::use_display(ann.display);
    gui::move_pointer(ann.origin[0] + 5 + (ann.nudge++ % 2), ann.origin[1] + 5);
    return false;
  });
  if (!calling) keep_screenshot(ann, "no_call");
  EXPECT_TRUE(calling) << "Ann's call window never listed Bob; her errors: "
                       << read_file(ann.errors()) << "; the server's: " << read_file(server_errors)
                       << "; its output: " << read_file(server_output);
  EXPECT_FALSE(ann.widgets().contains("microphone-permission-card#microphone"));
  const std::string stored =
      read_file(ann.root / "data" / "orvane" / "velmora" / "install-options.json");
  EXPECT_NE(stored.find("MicrophonePermissionExpiresAt"), std::string::npos) << stored;
}

// The attachments of the seeded developers' group in Ann's window, with every uploaded chunk
// answered only after 4 s by the server: the log's snippet card, Ann's picture with its caption
// strip beside her spoiler (covered, then revealed by a click), the streamed clip playing muted
// in its tile, and the upload strip of a picture she sends. Loose screenshots of each, beside the
// test's failures, for a person to look at.
TEST_F(TwoDevices, AttachmentTilesOfTheSeededGroup) {
  if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
  velmora::testing::FakeFileChooser chooser(0, {});
  ASSERT_TRUE(chooser.start()) << "the file dialog's portal could not own its name";
  const fs::path sent = write_picture(folder / "pictures" / "harbour-at-dusk.png", 360, 240,
                                      {40, 90, 170}, {240, 160, 60});
  server_flags = {"--slow-uploads"};
  ASSERT_NO_FATAL_FAILURE(start_both_signed_in());
  ASSERT_NO_FATAL_FAILURE(open_direct_chat(ann));
  const auto group = wait_for(ann, "chat-row#" + std::to_string(direct_chat["ann"] + 1), false);
  ASSERT_TRUE(group);
  click(ann, *group);
  ASSERT_TRUE(wait_until_still(ann, "composer-input", false));

  const auto shown = [&](std::string_view prefix) {
    std::vector<std::pair<int64_t, Widget>> out;
    for (const auto &[id, w] : ann.widgets())
      if (id.starts_with(prefix)) out.emplace_back(std::stoll(id.substr(prefix.size())), w);
    return out;
  };
  const auto wheel = [&](int button) {
    const auto input = wait_for(ann, "composer-input", false);
    if (!input) return;
    gui::use_display(ann.display);
    gui::click(ann.origin[0] + static_cast<int>(input->x + input->w / 2),
               ann.origin[1] + static_cast<int>(input->y) - 160, button);
  };
  // Up the group's history until `done` holds, a few turns of the wheel at a time.
  const auto scroll_up_until = [&](const std::function<bool()> &done) {
    return eventually([&] {
      if (done()) return true;
      wheel(4);
      return false;
    });
  };
  const auto rest_and_keep = [&](const std::string &what) {
    gui::use_display(ann.display);
    gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
    std::this_thread::sleep_for(400ms);
    keep_screenshot(ann, what);
  };

  // ---- the log's first lines ------------------------------------------------------------------
  ASSERT_TRUE(scroll_up_until([&] { return !shown("attachment-snippet#").empty(); }))
      << "the build log showed no snippet; Ann's errors: " << read_file(ann.errors());
  wheel(5);
  rest_and_keep("tiles_log_snippet");

  // ---- a picture with its strip, and the spoiler beside it ------------------------------------
  ASSERT_TRUE(scroll_up_until([&] {
    const auto covered = shown("attachment-covered#");
    if (covered.empty()) return false;
    for (const auto &[id, w] : shown("attachment-picture#"))
      if (id != covered.front().first && w.y > 40) return true;
    return false;
  })) << "no picture beside a covered tile";
  rest_and_keep("tiles_picture_and_covered_spoiler");
  const auto covered = shown("attachment-covered#");
  ASSERT_FALSE(covered.empty());
  const int64_t spoiler = covered.front().first;
  click(ann, covered.front().second);
  EXPECT_TRUE(eventually([&] { return shown("attachment-covered#").empty(); }))
      << "a click did not reveal the spoiler";
  EXPECT_TRUE(ann.widgets().contains("attachment-picture#" + std::to_string(spoiler)));
  rest_and_keep("tiles_spoiler_revealed");

  // ---- the clip, playing muted in its tile ----------------------------------------------------
  // Its tile shows a picture once the first frame of the streamed clip came.
  ASSERT_TRUE(scroll_up_until([&] { return !shown("attachment-video-frame#").empty(); }))
      << "the clip's tile never showed a frame; Ann's errors: " << read_file(ann.errors());
  // A few frames later, so the picture is one of the clip's moving ones.
  std::this_thread::sleep_for(1500ms);
  rest_and_keep("tiles_video_playing_muted");

  // ---- a send on its slow way -----------------------------------------------------------------
  // Down to the newest message first, where the sent one arrives: until the rows stop moving.
  std::set<int64_t> rows_before;
  int unchanged = 0;
  ASSERT_TRUE(eventually([&] {
    for (int i = 0; i < 5; ++i)
      wheel(5);
    std::this_thread::sleep_for(300ms);
    const std::set<int64_t> rows = ids(ann, "timeline-message#");
    unchanged = rows == rows_before ? unchanged + 1 : 0;
    rows_before = rows;
    return unchanged >= 2;
  })) << "the timeline never came to rest at its newest message";
  chooser.answer_with(0, {gui::file_uri(sent.string())});
  const auto attach = wait_until_still(ann, "composer-attach");
  ASSERT_TRUE(attach);
  click(ann, *attach);
  const auto media = wait_for(ann, "attach-media");
  ASSERT_TRUE(media) << "no attach menu";
  click(ann, *media);
  const auto send = wait_until_still(ann, "attachment-draft-send");
  ASSERT_TRUE(send) << "the picked picture opened no draft";
  click(ann, *send);
  const bool uploading = eventually([&] { return !shown("attachment-uploading#").empty(); });
  keep_screenshot(ann, uploading ? "tiles_upload_strip" : "no_upload_strip");
  ASSERT_TRUE(uploading) << "the send showed no upload strip; Ann's errors: "
                         << read_file(ann.errors()) << " server: " << read_file(server_errors);
  EXPECT_TRUE(eventually([&] { return shown("attachment-uploading#").empty(); }))
      << "the strip stayed after the upload";
}

// Ann sends a picture, a clip and an archive through the draft panel. Bob opens the picture in
// the viewer's own window, steps to the clip, which plays to its end, and on to the archive,
// which he saves: its bytes are Ann's. Loose screenshots of the viewer's window.
TEST_F(TwoDevices, BobOpensAnnsAttachmentsFullScreenPlaysTheClipAndSavesTheArchive) {
  if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
  velmora::testing::FakeFileChooser chooser(0, {});
  ASSERT_TRUE(chooser.start()) << "the file dialog's portal could not own its name";
  const fs::path files = folder / "files";
  const fs::path picture =
      write_picture(files / "sunrise.png", 240, 160, {240, 140, 40}, {250, 200, 90});
  const fs::path clip = files / "clip.webm";
  const auto made = child_process::run_captured(
      {"gst-launch-1.0", "-q", "videotestsrc", "pattern=colors", "num-buffers=30", "!",
       "video/x-raw,width=160,height=120,framerate=20/1", "!", "vp8enc", "deadline=1", "!",
       "webmmux", "!", "filesink", "location=" + clip.string()},
      {}, 0, 4096);
  ASSERT_TRUE(made && made->exit.success());
  // A real gzip archive: a file that is none is only sent packed in a ZIP.
  const fs::path archive = files / "notes.tar.gz";
  {
    std::ofstream out(files / "notes.txt", std::ios::binary);
    for (int i = 0; i < 5000; ++i)
      out << "line " << i << " of the notes\n";
  }
  const auto packed = child_process::run_captured(
      {"tar", "czf", archive.string(), "-C", files.string(), "notes.txt"}, {}, 0, 4096);
  ASSERT_TRUE(packed && packed->exit.success());
  ASSERT_NO_FATAL_FAILURE(start_both_signed_in());
  ASSERT_NO_FATAL_FAILURE(open_direct_chat(bob));
  ASSERT_NO_FATAL_FAILURE(open_direct_chat(ann));
  ASSERT_TRUE(eventually([&] { return ids(bob, "timeline-message#").size() >= 2; }));
  const std::set<int64_t> seeded = ids(bob, "timeline-message#");
  const std::set<int64_t> seeded_tiles = ids(bob, "attachment-tile#");

  ASSERT_TRUE(wait_until_still(ann, "composer-input", false));
  gui::XdndSource drag(ann.display, {picture.string(), clip.string(), archive.string()});
  ASSERT_TRUE(drag.connected());
  drag.hover(ann.window, ann.origin[0] + 600, ann.origin[1] + 400);
  ASSERT_TRUE(drag.accepted(std::chrono::duration_cast<std::chrono::milliseconds>(limit)));
  drag.drop();
  ASSERT_TRUE(drag.finished(std::chrono::duration_cast<std::chrono::milliseconds>(limit)));
  const auto send = wait_until_still(ann, "attachment-draft-send");
  if (!send) keep_screenshot(ann, "no_draft_of_three");
  ASSERT_TRUE(send) << "the drop opened no draft; Ann's errors: " << read_file(ann.errors());
  click(ann, *send);
  const int64_t arrived = new_message(bob, seeded);
  if (arrived == 0) {
    keep_screenshot(ann, "files_not_sent");
    keep_screenshot(bob, "files_not_received");
  }
  ASSERT_NE(arrived, 0) << "the files did not reach Bob; Ann's errors: " << read_file(ann.errors())
                        << " server: " << read_file(server_errors);

  // The picture's tile: the first new one.
  std::optional<Widget> tile;
  ASSERT_TRUE(eventually([&] {
    for (const auto &[id, w] : bob.widgets())
      if (id.starts_with("attachment-tile#") && !seeded_tiles.contains(std::stoll(id.substr(16)))) {
        tile = w;
        return true;
      }
    return false;
  })) << "Bob's window shows no tile of the new files";
  click(bob, *tile);

  // The viewer's own window, with its probe beside the main window's.
  const fs::path viewer_probe = bob.root / "probe.attachment-viewer.jsonl";
  const auto viewer_widget = [&](std::string_view id) -> std::optional<Widget> {
    std::optional<Widget> found;
    eventually([&] {
      const auto widgets = gui::last_probe_pass(viewer_probe.string());
      if (const auto it = widgets.find(std::string(id)); it != widgets.end()) found = it->second;
      return found.has_value();
    });
    return found;
  };
  std::optional<std::uint64_t> viewer;
  ASSERT_TRUE(eventually([&] {
    viewer = gui::window_named(bob.display, "sunrise.png");
    return viewer.has_value();
  })) << "no viewer window; Bob's errors: "
      << read_file(bob.errors());
  std::array<int, 2> at{};
  {
    Display *display = XOpenDisplay(bob.display.empty() ? nullptr : bob.display.c_str());
    ASSERT_NE(display, nullptr);
    ::Window below = 0;
    XTranslateCoordinates(display, static_cast<::Window>(*viewer), DefaultRootWindow(display), 0, 0,
                          &at[0], &at[1], &below);
    XCloseDisplay(display);
  }
  // The pointer rests on the button for a frame or two before it is pressed.
  const auto in_viewer = [&](const Widget &w) {
    gui::use_display(bob.display);
    gui::move_pointer(at[0] + static_cast<int>(w.x + w.w / 2),
                      at[1] + static_cast<int>(w.y + w.h / 2));
    std::this_thread::sleep_for(300ms);
    gui::press_button(1);
    std::this_thread::sleep_for(60ms);
    gui::release_button(1);
    std::this_thread::sleep_for(600ms);
  };
  // A step to the next attachment by the arrow key, the viewer window holding the keyboard: the
  // window's title names it.
  const auto step_to = [&](const std::string &name) {
    Display *display = XOpenDisplay(bob.display.empty() ? nullptr : bob.display.c_str());
    if (display == nullptr) return false;
    XSetInputFocus(display, static_cast<::Window>(*viewer), RevertToParent, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    std::this_thread::sleep_for(300ms);
    press(bob, "Right");
    return eventually([&] { return gui::window_named(bob.display, name).has_value(); });
  };

  const auto tolerance = gui::Tolerance{.per_channel = 40, .differing_pixels = 2500};
  // Without the footer, which names Bob's own folders.
  // Once its fade-in has ended and the window shows its own dark header rather than what lay
  // under it before it drew.
  const auto capture = [&] {
    EXPECT_TRUE(viewer_widget("viewer-settled")) << "the viewer's fade-in never ended";
    gui::use_display(bob.display);
    ui::toolkit::RgbaImage image = gui::settled_capture(*viewer);
    eventually([&] {
      if (image.width > 20 && image.height > 20) {
        const auto header = image.at(10, 10);
        if (header[0] < 60 && header[1] < 60 && header[2] < 70) return true;
      }
      image = gui::settled_capture(*viewer);
      return false;
    });
    return gui::crop(image, 0, 0, image.width, std::max(image.height - 44, 1));
  };
  ASSERT_TRUE(viewer_widget("viewer-image")) << "the picture is not shown";
  EXPECT_TRUE(gui::matches_reference(capture(), "two_devices_viewer_picture", tolerance));

  ASSERT_TRUE(step_to("clip.webm")) << "no step to the clip";
  const bool finished = viewer_widget("viewer-player-finished").has_value();
  if (!finished)
    gui::write_png(std::string(VELMORA_GUI_FAILURE_DIR) + "/two_devices_bob_viewer_clip.png",
                   capture());
  ASSERT_TRUE(finished) << "the clip did not play to its end; Bob's errors: "
                        << read_file(bob.errors());
  EXPECT_TRUE(gui::matches_reference(capture(), "two_devices_viewer_clip_finished", tolerance));

  ASSERT_TRUE(step_to("notes.tar.gz")) << "no step to the archive";
  const fs::path saved = folder / "saved" / "notes.tar.gz";
  fs::create_directories(saved.parent_path());
  chooser.answer_with(0, {gui::file_uri(saved.string())});
  const auto save = viewer_widget("viewer-save");
  ASSERT_TRUE(save);
  ASSERT_TRUE(viewer_widget("viewer-file-notice")) << "the archive's notice is not shown";
  // One press: the viewer window's press and release are never read into one frame.
  in_viewer(*save);
  ASSERT_TRUE(eventually([&] {
    return std::ranges::any_of(chooser.calls(),
                               [](const auto &call) { return call.method == "SaveFile"; });
  })) << "Save as asked the portal nothing";
  EXPECT_TRUE(eventually([&] {
    return fs::exists(saved) && read_file(saved) == read_file(archive);
  })) << "the saved archive is not Ann's; Bob's errors: "
      << read_file(bob.errors());
}

// The keys of the poll cards the device drew in its last pass: "msg-…" once the server took them.
std::set<std::string> poll_keys(const std::map<std::string, Widget> &widgets) {
  std::set<std::string> out;
  constexpr std::string_view prefix = "poll-option#";
  for (const auto &[id, w] : widgets)
    if (id.starts_with(prefix)) {
      const std::string rest = id.substr(prefix.size());
      out.insert(rest.substr(0, rest.find('#')));
    }
  return out;
}

TEST_F(TwoDevices, APollAndAQuizFromTheAttachMenuTakeBothDevicesVotes) {
  if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
  ASSERT_NO_FATAL_FAILURE(start_both_signed_in());
  int64_t group = 0;
  ASSERT_NO_FATAL_FAILURE(open_found_chat(ann, "Velmora dev", group));

  // The attach menu's "Poll" opens the creation window; its fields are typed into in turn.
  const auto open_poll_window = [&] {
    const auto attach = wait_until_still(ann, "composer-attach");
    ASSERT_TRUE(attach);
    click(ann, *attach);
    const auto entry = wait_for(ann, "attach-poll");
    ASSERT_TRUE(entry) << "the attach menu has no Poll";
    click(ann, *entry);
    ASSERT_TRUE(wait_until_still(ann, "poll-question")) << "the poll window did not open";
  };
  // The form scrolls inside the window between its title and its buttons: the wheel over it
  // brings a row into that open part.
  const auto in_form = [&](const std::string &id) {
    std::optional<Widget> found;
    eventually([&] {
      wait_for(ann, "poll-cancel", false);
      const auto widgets = ann.widgets();
      const auto at = widgets.find(id);
      const auto top = widgets.find("poll-close");
      const auto bottom = widgets.find("poll-cancel");
      if (at == widgets.end() || top == widgets.end() || bottom == widgets.end()) return false;
      const float upper = top->second.y + top->second.h + 40;
      const float lower = bottom->second.y - 40;
      if (at->second.y > upper && at->second.y + at->second.h < lower) {
        found = at->second;
        return true;
      }
      gui::use_display(ann.display);
      gui::click(ann.origin[0] + static_cast<int>(bottom->second.x + 20),
                 ann.origin[1] + static_cast<int>((upper + lower) / 2),
                 at->second.y <= upper ? 4 : 5);
      std::this_thread::sleep_for(300ms);
      return false;
    });
    return found;
  };
  const auto fill = [&](std::string_view question, std::vector<std::string_view> options) {
    const auto field = in_form("poll-question");
    ASSERT_TRUE(field);
    ASSERT_TRUE(click_field(ann, *field)) << "the question took no focus";
    type(ann, question);
    for (std::size_t i = 0; i < options.size(); ++i) {
      const auto option = in_form("poll-option-field#" + std::to_string(i));
      ASSERT_TRUE(option) << "no field for answer " << i + 1;
      ASSERT_TRUE(click_field(ann, *option)) << "answer " << i + 1 << " took no focus";
      type(ann, options[i]);
    }
  };
  // Create, and the new card once the server gave it its id.
  const auto create = [&](std::string &key) {
    const std::set<std::string> before = poll_keys(ann.widgets());
    const auto button = wait_for(ann, "poll-create");
    if (!button) keep_screenshot(ann, "poll_create_off");
    ASSERT_TRUE(button) << "Create stayed off";
    click(ann, *button);
    ASSERT_TRUE(eventually([&] {
      for (const std::string &k : poll_keys(ann.widgets()))
        if (!before.contains(k) && k.starts_with("msg-")) key = k;
      if (key.empty()) wait_for(ann, "composer-input", false);
      return !key.empty();
    })) << "the new poll's card did not come";
    ASSERT_TRUE(eventually([&] { return !ann.widgets().contains("poll-question"); }))
        << "the window stayed open";
  };
  // A chat opens at its first unread message, and the card refreshes every few seconds with its
  // boxes and Vote off while a request is out (a click then is not taken). One step at a time
  // until the card shows the results: the wheel brings the option and Vote into the open part
  // of the timeline (clipped rows are drawn too), then the box is ticked and Vote clicked; with
  // the box on, Vote off means nothing is ticked.
  const auto vote = [&](Device &d, const std::string &key, int option) {
    const std::string box_id = "poll-option#" + key + "#" + std::to_string(option);
    const std::string vote_id = "poll-vote#" + key;
    const std::string result = "poll-result#" + key + "#" + std::to_string(option);
    const bool voted = eventually([&] {
      wait_for(d, "composer-input", false);
      const auto widgets = d.widgets();
      if (widgets.contains(result)) return true;
      const auto input = widgets.find("composer-input");
      const auto header = widgets.find("chat-header-open-info");
      if (input == widgets.end() || header == widgets.end()) return false;
      const auto in_view = [&](const Widget &w) {
        return w.y > header->second.y + header->second.h + 40 && w.y + w.h < input->second.y - 30;
      };
      const auto box = widgets.find(box_id);
      const auto button = widgets.find(vote_id);
      gui::use_display(d.display);
      if (box == widgets.end() || button == widgets.end() || !in_view(box->second) ||
          !in_view(button->second)) {
        const bool above = box != widgets.end() && box->second.y < input->second.y / 3;
        gui::click(d.origin[0] + static_cast<int>(input->second.x + input->second.w / 2),
                   d.origin[1] + static_cast<int>(input->second.y) - 120, above ? 4 : 5);
        std::this_thread::sleep_for(300ms);
      } else if (button->second.enabled) {
        click(d, button->second);
      } else if (box->second.enabled) {
        click(d, box->second);
      }
      return false;
    });
    if (!voted) keep_screenshot(d, "vote_not_taken_" + key);
    ASSERT_TRUE(voted) << d.name << ": the vote showed no results";
  };

  // A public poll: the card before anyone voted.
  ASSERT_NO_FATAL_FAILURE(open_poll_window());
  ASSERT_NO_FATAL_FAILURE(fill("Where do we meet", {"Office", "Online"}));
  const auto show_voters = in_form("poll-public");
  ASSERT_TRUE(show_voters);
  click(ann, *show_voters);
  std::string poll;
  ASSERT_NO_FATAL_FAILURE(create(poll));
  ASSERT_TRUE(wait_until_still(ann, "poll-vote#" + poll, false));
  gui::use_display(ann.display);
  gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
  EXPECT_TRUE(region_matches(ann, {"poll-card-body#" + poll}, "polls_card_before_vote", 0, 0));

  // Bob's device votes "Office", Ann "Online": both votes in Ann's card and its voters list.
  int64_t bobs_group = 0;
  ASSERT_NO_FATAL_FAILURE(open_found_chat(bob, "Velmora dev", bobs_group));
  ASSERT_NO_FATAL_FAILURE(vote(bob, poll, 0));
  ASSERT_NO_FATAL_FAILURE(vote(ann, poll, 1));
  const auto voters = wait_until_still(ann, "poll-voters#" + poll, false);
  ASSERT_TRUE(voters) << "Ann's vote showed no results";
  gui::use_display(ann.display);
  gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
  EXPECT_TRUE(region_matches(ann, {"poll-card-body#" + poll}, "polls_card_after_vote", 0, 0));
  click(ann, *voters);
  ASSERT_TRUE(wait_until_still(ann, "poll-voters-list#" + poll, false)) << "no voters list";
  gui::use_display(ann.display);
  gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
  EXPECT_TRUE(region_matches(ann, {"poll-voters#" + poll, "poll-voters-list#" + poll},
                             "polls_voters", 6, 0));

  // Closing asks first; closed, nobody can vote.
  const auto close = wait_until_still(ann, "poll-close#" + poll);
  ASSERT_TRUE(close) << "Ann's card offers no Close poll";
  click(ann, *close);
  const auto confirm = wait_until_still(ann, "poll-close-confirm#" + poll);
  ASSERT_TRUE(confirm) << "no Close poll? question";
  gui::use_display(ann.display);
  gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
  EXPECT_TRUE(region_matches(ann, {"poll-close-confirm#" + poll, "poll-close-cancel#" + poll},
                             "polls_close_question", 6, 0));
  click(ann, *confirm);
  EXPECT_TRUE(eventually([&] {
    wait_for(ann, "poll-option#" + poll + "#0", false);
    const auto widgets = ann.widgets();
    return widgets.contains("poll-option#" + poll + "#0") && !widgets.contains("poll-vote#" + poll);
  })) << "the closed poll still takes votes";

  // A quiz: its correct answer marked beside the options.
  ASSERT_NO_FATAL_FAILURE(open_poll_window());
  const auto quiz = in_form("poll-quiz");
  ASSERT_TRUE(quiz);
  click(ann, *quiz);
  ASSERT_NO_FATAL_FAILURE(fill("Which codec carries the camera", {"VP8", "Morse"}));
  const auto correct = in_form("poll-correct#0");
  ASSERT_TRUE(correct) << "the quiz has no correct-answer boxes";
  click(ann, *correct);
  ASSERT_TRUE(wait_for(ann, "poll-create")) << "the marked quiz cannot be created";
  gui::use_display(ann.display);
  gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
  EXPECT_TRUE(region_matches(ann, {"poll-window"}, "polls_quiz_window", 0, 0));
  std::string quiz_key;
  ASSERT_NO_FATAL_FAILURE(create(quiz_key));
  ASSERT_NO_FATAL_FAILURE(vote(bob, quiz_key, 0));
  EXPECT_TRUE(wait_for(bob, "poll-option#" + quiz_key + "#0", false))
      << "the quiz did not reach Bob";
}

// ---- settings moved between two of Ann's devices
// -------------------------------------------------

// The text the X server's clipboard holds on `display_name` ("" is the suite's), through xclip.
std::string clipboard_text(const std::string &display_name) {
  const std::string command =
      (display_name.empty() ? std::string() : "DISPLAY=" + display_name + " ") +
      "xclip -selection clipboard -o 2>/dev/null";
  std::string out;
  if (FILE *pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

TEST_F(TwoDevices, SettingsMoveToAnotherOfAnnsDevicesUnderTheirOneTimeCode) {
  ASSERT_NO_FATAL_FAILURE(start_server());
  ASSERT_NO_FATAL_FAILURE(start_second_display());
  // The second device is Ann's too, in the folder of a first account, whose keyring entries are
  // apart from those of the first device's account folder.
  Device &second = bob;
  second.name = "ann_second";
  const fs::path second_data = second.root / "data" / "orvane" / "velmora" / "data";
  fs::create_directories(second_data);
  std::ofstream(second_data / "active-account.json") << R"({"legacy":4200,"active":4200})";
  // What the first device holds: a tag of its own and two recent emojis.
  const fs::path first_prefs = ann.root / "data" / "orvane" / "velmora" / "preferences";
  fs::create_directories(first_prefs);
  std::ofstream(first_prefs / "client-1.json")
      << R"({"emoji":{"built_in":true,"custom":true,"tags":{"😀":["работа"]}}})";
  const std::string recent = R"({"entries":[{"emoji":"🙂","use_count":2,"last_used":1767000000},)"
                             R"({"emoji":"😀","use_count":1,"last_used":1766000000}]})";
  // The list shared before any sign-in, which the signed-in account takes over.
  std::ofstream(first_prefs / "recent-emoji.json") << recent;

  ASSERT_NO_FATAL_FAILURE(start(ann));
  ASSERT_NO_FATAL_FAILURE(start(second));
  ASSERT_NO_FATAL_FAILURE(sign_in(ann, "ann", "ann-dev-password", "ann@example.test"));
  ASSERT_NO_FATAL_FAILURE(sign_in(second, "ann", "ann-dev-password", "ann@example.test"));

  const auto menu_item = [&](Device &d, std::string_view id) {
    const auto menu = wait_until_still(d, "sidebar-main-menu", false);
    ASSERT_TRUE(menu) << d.name;
    click(d, *menu);
    const auto item = wait_until_still(d, id, false);
    ASSERT_TRUE(item) << d.name << ": no " << id;
    click(d, *item);
  };
  // The settings pages are longer than their window: the wheel over `id` to their foot (5) or
  // head (4).
  const auto wheel = [&](Device &d, std::string_view id, unsigned button) {
    const auto over = wait_until_still(d, id, false);
    ASSERT_TRUE(over) << d.name << ": no " << id;
    gui::use_display(d.display);
    for (int i = 0; i < 12; ++i) {
      gui::click(d.origin[0] + static_cast<int>(over->x + over->w / 2),
                 d.origin[1] + static_cast<int>(over->y + over->h / 2), button);
      std::this_thread::sleep_for(100ms);
    }
  };
  const auto open_transfer_page = [&](Device &d) {
    ASSERT_NO_FATAL_FAILURE(menu_item(d, "main-menu-settings"));
    ASSERT_NO_FATAL_FAILURE(wheel(d, "settings-profile", 5));
    const auto row = wait_until_still(d, "settings-transfer", false);
    ASSERT_TRUE(row) << d.name << ": no transfer row";
    click(d, *row);
    ASSERT_TRUE(wait_until_still(d, "fetch-preferences", false)) << d.name << ": no transfer page";
  };
  const auto tick = [&](Device &d, std::string_view id) {
    const auto box = wait_until_still(d, id);
    ASSERT_TRUE(box) << id;
    click(d, *box);
  };

  // The first device: night mode, all four categories, a package.
  ASSERT_NO_FATAL_FAILURE(menu_item(ann, "main-menu-night"));
  ASSERT_NO_FATAL_FAILURE(open_transfer_page(ann));
  ASSERT_NO_FATAL_FAILURE(tick(ann, "transfer-appearance"));
  ASSERT_NO_FATAL_FAILURE(tick(ann, "transfer-gifs"));
  ASSERT_NO_FATAL_FAILURE(wheel(ann, "transfer-gifs", 5));
  const auto create = wait_until_still(ann, "publish-preferences");
  ASSERT_TRUE(create);
  click(ann, *create);
  const auto copy = wait_until_still(ann, "copy-preferences");
  ASSERT_TRUE(copy) << "no code came: " << read_file(ann.errors());
  keep_screenshot(ann, "transfer_published");
  click(ann, *copy);
  std::string code;
  ASSERT_TRUE(eventually([&] {
    code = clipboard_text(ann.display);
    return code.size() == 60;
  })) << "the clipboard holds "
      << code.size() << " bytes";
  ASSERT_TRUE(code.starts_with("qiv-settings-v1."));
  const std::string key_text = code.substr(16);
  // The page alone: the chat behind it shows times of day.
  const std::vector<std::string> page_parts{
      "transfer-",          "publish-preferences", "copy-preferences",         "fetch-preferences",
      "revoke-preferences", "apply-preferences",   "cancel-preferences-import"};
  EXPECT_TRUE(region_matches(ann, page_parts, "settings_transfer_published", 16, 0));

  // The second device: the code typed in, fetched, applied.
  ASSERT_NO_FATAL_FAILURE(open_transfer_page(second));
  ASSERT_NO_FATAL_FAILURE(wheel(second, "transfer-gifs", 5));
  const auto second_copy = wait_until_still(second, "copy-preferences", false);
  ASSERT_TRUE(second_copy);
  ASSERT_TRUE(click_field(second, *second_copy, -44)) << "the code field took no focus";
  gui::use_display(second.display);
  for (const char c : code) {
    const char name[2] = {c, 0};
    if (c == '+')
      gui::press_keys({"Shift_L", "equal"});
    else if (c == '=')
      gui::press_keys({"equal"});
    else if (c == '/')
      gui::press_keys({"slash"});
    else if (c == '.')
      gui::press_keys({"period"});
    else if (c == '-')
      gui::press_keys({"minus"});
    else if (std::isupper(static_cast<unsigned char>(c)))
      gui::press_keys({"Shift_L", name});
    else
      gui::type_character(c);
  }
  const auto fetch = wait_until_still(second, "fetch-preferences");
  ASSERT_TRUE(fetch);
  click(second, *fetch);
  ASSERT_TRUE(wait_until_still(second, "apply-preferences"))
      << "nothing was fetched: " << read_file(second.errors());
  ASSERT_NO_FATAL_FAILURE(wheel(second, "transfer-gifs", 5));
  const auto apply = wait_until_still(second, "apply-preferences");
  ASSERT_TRUE(apply);
  EXPECT_TRUE(region_matches(second, page_parts, "settings_transfer_received", 16, 0));
  keep_screenshot(second, "transfer_received");
  click(second, *apply);
  const fs::path second_prefs = second.root / "data" / "orvane" / "velmora" / "preferences";
  const bool arrived = eventually([&] {
    wait_for(second, "fetch-preferences", false);
    return !files_holding(second_prefs, "работа").empty();
  });
  keep_screenshot(second, "transfer_applied");
  ASSERT_TRUE(arrived) << "the tags did not arrive";
  ASSERT_TRUE(eventually([&] { return !files_holding(second_prefs, "1767000000").empty(); }));
  EXPECT_EQ(read_file(files_holding(second_prefs, "1767000000").front()), recent);
  ASSERT_TRUE(eventually([&] {
    return !files_holding(second.root / "data" / "orvane" / "velmora", "\"DarkMode\": true")
                .empty();
  })) << "the theme did not switch";

  // Revoked on the first device, the package is gone for the second.
  const auto revoke = wait_until_still(ann, "revoke-preferences");
  ASSERT_TRUE(revoke);
  click(ann, *revoke);
  ASSERT_TRUE(eventually([&] {
    const auto widgets = ann.widgets();
    const auto it = widgets.find("copy-preferences");
    if (it == widgets.end() || it->second.enabled) wait_for(ann, "fetch-preferences", false);
    return it != widgets.end() && !it->second.enabled;
  })) << "the code stayed after the revoke";
  const auto fetch_again = wait_until_still(second, "fetch-preferences");
  ASSERT_TRUE(fetch_again);
  click(second, *fetch_again);
  ASSERT_TRUE(wait_until_still(second, "fetch-preferences"));
  EXPECT_FALSE(second.widgets().contains("apply-preferences"));
  keep_screenshot(second, "transfer_revoked");

  // No log of either device, nor the server's, holds the key.
  for (const fs::path &log : {ann.errors(), second.errors(), server_errors, server_output})
    EXPECT_EQ(read_file(log).find(key_text), std::string::npos) << log;
}

// Ann finds a GIF in the composer's popup, stars it, picks it from Saved, and Bob's window shows
// the animation: the development server's catalogue and its media host over loopback HTTPS,
// trusted through the development root the server hands out.
TEST_F(TwoDevices, AGifFoundStarredAndPickedFromSavedReachesTheOtherDevice) {
  ASSERT_NO_FATAL_FAILURE(start_both_signed_in());
  ASSERT_NO_FATAL_FAILURE(open_direct_chat(ann));
  ASSERT_NO_FATAL_FAILURE(open_direct_chat(bob));
  const std::set<int64_t> bob_before = ids(bob, "timeline-message#");

  const auto emoji = wait_until_still(ann, "composer-emoji");
  ASSERT_TRUE(emoji);
  click(ann, *emoji);
  const auto gif_tab = wait_until_still(ann, "emoji-tab-gif");
  if (!gif_tab) keep_screenshot(ann, "no_emoji_popup");
  ASSERT_TRUE(gif_tab);
  click(ann, *gif_tab);
  // The popular GIFs load with their previews.
  const std::string cat = "internal:happy-cat";
  if (!wait_until_still(ann, "gif-cell#" + cat, false)) keep_screenshot(ann, "no_popular_gifs");
  ASSERT_TRUE(wait_for(ann, "gif-cell#internal:thumbs-up", false)) << "the popular list";
  EXPECT_TRUE(region_matches(ann, {"gif-", "emoji-tab-"}, "gifs_gif_tab", 0, 0));

  // "cat" finds the cats, whatever the case of their titles; the happy one is starred.
  const auto field = wait_until_still(ann, "gif-search");
  if (!field) keep_screenshot(ann, "no_gif_search");
  ASSERT_TRUE(field);
  ASSERT_TRUE(click_field(ann, *field));
  type(ann, "cat");
  ASSERT_TRUE(eventually([&] {
    const auto widgets = ann.widgets();
    return widgets.contains("gif-cell#" + cat) && !widgets.contains("gif-cell#internal:thumbs-up");
  })) << "the search for cat";
  const auto star = wait_until_still(ann, "gif-star#" + cat);
  ASSERT_TRUE(star);
  click(ann, *star);
  // Saved: the starred GIF, played once the pointer rests on it.
  const auto saved_tab = wait_until_still(ann, "emoji-tab-saved");
  ASSERT_TRUE(saved_tab);
  ASSERT_TRUE(wait_for(ann, "gif-star#" + cat)) << "the save ends";
  click(ann, *saved_tab);
  const auto saved = wait_until_still(ann, "gif-cell#" + cat, false);
  if (!saved) keep_screenshot(ann, "no_saved_gif");
  ASSERT_TRUE(saved);
  EXPECT_FALSE(ann.widgets().contains("gif-cell#internal:laughing")) << "only the starred one";
  EXPECT_TRUE(region_matches(ann, {"gif-", "emoji-tab-"}, "gifs_saved_tab", 0, 0));
  // The pointer rests in the cell's lower right corner: the title's tooltip falls outside it.
  gui::use_display(ann.display);
  gui::move_pointer(ann.origin[0] + static_cast<int>(saved->x + saved->w) - 4,
                    ann.origin[1] + static_cast<int>(saved->y + saved->h) - 4);
  // Resting on it, its cell draws the hover player's frames instead of the still preview.
  const auto playing = wait_for(ann, "gif-playing#" + cat, false, false);
  if (!playing) keep_screenshot(ann, "no_hover_playback");
  ASSERT_TRUE(playing) << "the hovered GIF plays";
  // Its yellow ball moves over blue in the window (neither black nor still), as the reference
  // shows one frame; a moving ball matches it once near its place there.
  const auto hovered_cell = [&] {
    gui::use_display(ann.display);
    return gui::crop(gui::capture_window(ann.window), static_cast<int>(playing->x),
                     static_cast<int>(playing->y), static_cast<int>(playing->w),
                     static_cast<int>(playing->h));
  };
  const auto first_frame = hovered_cell();
  EXPECT_TRUE(eventually([&] { return hovered_cell().pixels != first_frame.pixels; }))
      << "the hovered cell moves";
  ::testing::AssertionResult hover_frame = ::testing::AssertionFailure() << "never compared";
  eventually([&] {
    hover_frame = gui::matches_reference(hovered_cell(), "gifs_hover_frame",
                                         {.per_channel = 24, .differing_pixels = 300});
    return static_cast<bool>(hover_frame);
  });
  EXPECT_TRUE(hover_frame);

  // The pick closes the popup and sends the animation; Bob's window shows it.
  const auto cell = wait_for(ann, "gif-cell#" + cat, false);
  ASSERT_TRUE(cell);
  click(ann, *cell);
  EXPECT_TRUE(eventually([&] { return !ann.widgets().contains("emoji-tab-gif"); }))
      << "the popup closes";
  const int64_t arrived = new_message(bob, bob_before);
  if (arrived == 0) keep_screenshot(bob, "no_gif_message");
  ASSERT_NE(arrived, 0) << "Bob's window shows the GIF; Ann's errors: " << read_file(ann.errors());
  EXPECT_TRUE(eventually(
      [&] { return bob.widgets().contains("timeline-message#" + std::to_string(arrived)); }));

  // Settings -> Emoji and GIFs manages the saved GIF: the same body with a remove button.
  const auto menu = wait_until_still(ann, "sidebar-main-menu", false);
  ASSERT_TRUE(menu);
  click(ann, *menu);
  const auto settings = wait_until_still(ann, "main-menu-settings", false);
  ASSERT_TRUE(settings);
  click(ann, *settings);
  const auto top_row = wait_until_still(ann, "settings-profile", false);
  ASSERT_TRUE(top_row);
  gui::use_display(ann.display);
  // The row lies below the main page's first screen: the wheel until it is well inside the
  // settings window (which ends some 90 points above the window's foot).
  ASSERT_TRUE(eventually([&] {
    const auto widgets = ann.widgets();
    const auto found = widgets.find("settings-emoji");
    if (found != widgets.end() && found->second.y + found->second.h < 600) return true;
    gui::click(ann.origin[0] + static_cast<int>(top_row->x + top_row->w / 2),
               ann.origin[1] + static_cast<int>(top_row->y + top_row->h / 2), 5);
    return false;
  })) << "no Emoji and GIFs row";
  const auto emoji_row = wait_until_still(ann, "settings-emoji", false);
  ASSERT_TRUE(emoji_row);
  click(ann, *emoji_row);
  auto managed = wait_until_still(ann, "gif-star#" + cat, false);
  if (!managed) keep_screenshot(ann, "no_managed_gif");
  ASSERT_TRUE(managed) << "the saved GIF on the settings page";
  // The GIFs end the page, below the settings window's first screen: the wheel over their
  // search field until the page stops at its foot.
  for (int turn = 0; turn < 10; ++turn) {
    const float before = managed->y;
    const auto over = wait_until_still(ann, "gif-search", false);
    ASSERT_TRUE(over);
    gui::use_display(ann.display);
    for (int i = 0; i < 4; ++i)
      gui::click(ann.origin[0] + static_cast<int>(over->x + over->w / 2),
                 ann.origin[1] + static_cast<int>(over->y + over->h / 2), 5);
    managed = wait_until_still(ann, "gif-star#" + cat, false);
    ASSERT_TRUE(managed);
    if (std::abs(managed->y - before) < 1.0f) break;
  }
  EXPECT_TRUE(
      region_matches(ann, {"gif-search", "gif-cell#", "gif-star#"}, "gifs_settings_manage", 4, 24));
}

} // namespace

// Ann shares a place and then her live position with Bob through the place picker: the attach
// menu's "Location", a search for "cafe" on the development server's geocoder, a picked result,
// a route from the position the desktop's location service (a stand-in on the suite's bus,
// named as the system bus) gives, the place sent; then her position shared live for 15 minutes
// and stopped from the live status window. Each step is kept as a screenshot.
TEST_F(TwoDevices, AnnSharesAPlaceWithARouteAndThenHerLivePosition) {
  if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
  const char *bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(bus, nullptr);
  velmora::testing::FakeGeoClue geoclue(
      {.polls = {velmora::testing::FakeGeoClue::Fix{55.7570, 37.6150, 12.0, 0}}});
  ASSERT_TRUE(geoclue.start()) << "the location service stand-in could not own its name";
  ann.environment.push_back(std::string("DBUS_SYSTEM_BUS_ADDRESS=") + bus);
  ASSERT_NO_FATAL_FAILURE(start_server());
  ASSERT_NO_FATAL_FAILURE(start(ann));
  ASSERT_NO_FATAL_FAILURE(sign_in(ann, "ann", "ann-dev-password", "ann@example.test"));
  ASSERT_NO_FATAL_FAILURE(open_direct_chat(ann));
  const std::vector<std::string> picker{"location-",
                                        "place-",
                                        "locate-device",
                                        "route-location",
                                        "send-location",
                                        "share-live-location",
                                        "live-location-duration"};

  // The picker's form scrolls in a window of 760 points: a widget is scrolled into view before
  // it is clicked, the wheel over the window's close button row.
  const auto reach = [&](const std::string &id) -> std::optional<Widget> {
    std::optional<Widget> seen;
    eventually([&] {
      const auto close = wait_for(ann, "location-close", false);
      const auto w = wait_until_still(ann, id, false);
      if (!close || !w) return false;
      const float top = close->y + close->h + 8.0f;
      // The window reaches down to the screen's last few points.
      const float bottom = 752.0f;
      if (w->y >= top && w->y + w->h <= bottom) {
        seen = w;
        return true;
      }
      // Never over the map, which takes the wheel for its zoom.
      const auto widgets = ann.widgets();
      const auto map = widgets.find("location-map");
      float y = top + 30.0f;
      for (const float candidate :
           {top + 30.0f, bottom - 30.0f, map != widgets.end() ? map->second.y - 15.0f : top,
            map != widgets.end() ? map->second.y + map->second.h + 15.0f : top}) {
        const bool on_map = map != widgets.end() && candidate >= map->second.y - 5.0f &&
                            candidate <= map->second.y + map->second.h + 5.0f;
        if (candidate >= top + 10.0f && candidate <= bottom - 10.0f && !on_map) {
          y = candidate;
          break;
        }
      }
      gui::use_display(ann.display);
      gui::click(ann.origin[0] + static_cast<int>(close->x) - 60,
                 ann.origin[1] + static_cast<int>(y), w->y < top ? 4 : 5);
      return false;
    });
    return seen;
  };
  const auto open_picker = [&] {
    const auto attach = wait_until_still(ann, "composer-attach", false);
    ASSERT_TRUE(attach);
    click(ann, *attach);
    const auto entry = wait_until_still(ann, "attach-location");
    if (!entry) keep_screenshot(ann, "no_location_entry");
    ASSERT_TRUE(entry) << "the attach menu has no Location entry";
    click(ann, *entry);
    ASSERT_TRUE(wait_until_still(ann, "location-search-field", false)) << "no picker opened";
  };

  // ---- a place: searched, picked, routed to and sent ----------------------------------------
  ASSERT_NO_FATAL_FAILURE(open_picker());
  const auto field = wait_until_still(ann, "location-search-field", false);
  ASSERT_TRUE(field);
  ASSERT_TRUE(click_field(ann, *field)) << "the search field took no focus";
  type(ann, "cafe");
  const auto search = wait_for(ann, "place-search");
  ASSERT_TRUE(search) << "Search places stayed off";
  click(ann, *search);
  const auto result = wait_until_still(ann, "place-result#0", false);
  if (!result) keep_screenshot(ann, "no_places");
  ASSERT_TRUE(result) << "no places came; Ann's errors: " << read_file(ann.errors());
  gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
  keep_screenshot(ann, "picker_search_results");
  EXPECT_TRUE(region_matches(ann, {"place-result#", "place-search", "location-search-field"},
                             "two_devices_picker_results", 6, 0));
  click(ann, *result);
  ASSERT_TRUE(wait_until_still(ann, "location-place-name", false)) << "the place was not taken";
  const auto route = reach("route-location");
  ASSERT_TRUE(route) << "the route button was not reached";
  click(ann, *route);
  const auto summary = wait_until_still(ann, "location-route-summary", false);
  if (!summary) keep_screenshot(ann, "no_route");
  ASSERT_TRUE(summary) << "no route came; GeoClue saw: " << geoclue.calls().size()
                       << " calls; Ann's errors: " << read_file(ann.errors());
  EXPECT_TRUE(reach("location-open-navigation"));
  ASSERT_TRUE(wait_until_still(ann, "location-map-tiles", false))
      << "the picker's map never showed all its tiles";
  gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
  keep_screenshot(ann, "picker_route");
  EXPECT_TRUE(region_matches(ann, {"location-map", "location-route-summary"},
                             "two_devices_picker_route", 4, 0));

  const std::set<int64_t> before = ids(ann, "timeline-message#");
  const auto send = reach("send-location");
  ASSERT_TRUE(send);
  click(ann, *send);
  const int64_t sent = new_message(ann, before);
  ASSERT_NE(sent, 0) << "the place did not reach the chat";
  EXPECT_TRUE(eventually([&] { return !ann.widgets().contains("location-search-field"); }))
      << "the picker stayed open after the send";
  EXPECT_TRUE(wait_until_still(ann, "location-map-tiles", false));
  gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
  keep_screenshot(ann, "place_sent");

  // ---- live: the device position, 15 minutes, then Stop ---------------------------------------
  ASSERT_NO_FATAL_FAILURE(open_picker());
  const auto locate = reach("locate-device");
  ASSERT_TRUE(locate);
  click(ann, *locate);
  const auto accuracy = wait_until_still(ann, "location-accuracy", false);
  if (!accuracy) keep_screenshot(ann, "no_device_position");
  ASSERT_TRUE(accuracy) << "the location service's position did not arrive";
  const auto share = reach("share-live-location");
  ASSERT_TRUE(share);
  ASSERT_TRUE(wait_for(ann, "share-live-location")) << "live sharing stayed off";
  gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
  keep_screenshot(ann, "picker_live");
  click(ann, *share);
  const auto stop_button = wait_until_still(ann, "live-location-stop");
  if (!stop_button) keep_screenshot(ann, "no_live_status");
  ASSERT_TRUE(stop_button) << "no live status window; Ann's errors: " << read_file(ann.errors());
  gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
  keep_screenshot(ann, "live_status");
  EXPECT_TRUE(region_matches(ann, {"live-location-status", "live-location-stop"},
                             "two_devices_live_status", 10, 48));
  click(ann, *stop_button);
  EXPECT_TRUE(eventually([&] { return !ann.widgets().contains("live-location-stop"); }))
      << "the live status window stayed after Stop";
  gui::move_pointer(ann.origin[0] + 7, ann.origin[1] + 5);
  keep_screenshot(ann, "live_stopped");
}

// Ann finds Bob's seeded voice note in their chat by words of its transcript only: the search
// window names the hit a transcript, and a click on it closes the window with the note shown in
// the timeline. A loose screenshot of the window's hits.
TEST_F(TwoDevices, AnnFindsBobsVoiceNoteByWordsOfItsTranscript) {
  if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
  ASSERT_NO_FATAL_FAILURE(start_server());
  ASSERT_NO_FATAL_FAILURE(start(ann));
  ASSERT_NO_FATAL_FAILURE(sign_in(ann, "ann", "ann-dev-password", "ann@example.test"));
  ASSERT_NO_FATAL_FAILURE(open_direct_chat(ann));
  const auto search = wait_until_still(ann, "chat-header-search");
  ASSERT_TRUE(search) << "the chat header has no search button";
  click(ann, *search);
  ASSERT_TRUE(wait_for(ann, "chat-search-close", false)) << "the search window did not open";
  // Opened from the header, its field has the keyboard.
  type(ann, "minutes late");
  std::set<int64_t> hits;
  const bool found = eventually([&] {
    hits = ids(ann, "chat-search-hit#");
    if (hits.size() != 1) wait_for(ann, "chat-search-close", false);
    return hits.size() == 1;
  });
  if (!found) keep_screenshot(ann, "no_transcript_hit");
  ASSERT_TRUE(found) << "hits: " << hits.size();
  const std::string note = std::to_string(*hits.begin());
  gui::use_display(ann.display);
  gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
  EXPECT_TRUE(region_matches(ann, {"chat-search-hit#", "chat-search-close"},
                             "two_devices_chat_search_transcript", 12, 0));
  const auto hit = wait_until_still(ann, "chat-search-hit#" + note);
  ASSERT_TRUE(hit);
  click(ann, *hit);
  const bool jumped = eventually([&] {
    const auto widgets = ann.widgets();
    return !widgets.contains("chat-search-close") && widgets.contains("timeline-message#" + note);
  });
  if (!jumped) keep_screenshot(ann, "no_jump_to_note");
  EXPECT_TRUE(jumped) << "the window stayed, or the note is not in view";
}

// Reactions in the direct chat: Bob puts a heart on Ann's new message from its menu, Ann sees
// "❤️ 1" come in with its burst, adds a thumbs-up from her menu, and Bob sees both. Loose
// screenshots of the menu's reaction picker and of the chips.
TEST_F(TwoDevices, BobHeartsAnnsMessageAndAnnAddsAThumbsUpThatBobSees) {
  if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
  const std::string heart = "\u2764\uFE0F";
  const std::string thumbs = "\U0001F44D";
  ASSERT_NO_FATAL_FAILURE(start_both_signed_in());
  ASSERT_NO_FATAL_FAILURE(open_direct_chat(bob));
  ASSERT_NO_FATAL_FAILURE(open_direct_chat(ann));
  const std::set<int64_t> ann_before = ids(ann, "timeline-message#");
  const std::set<int64_t> bob_before = ids(bob, "timeline-message#");

  const auto input = wait_for(ann, "composer-input", false);
  ASSERT_TRUE(input);
  ASSERT_TRUE(click_field(ann, *input)) << "the composer took no focus";
  type(ann, "react to this one");
  gui::use_display(ann.display);
  gui::press_keys({"Return"});
  const auto new_row = [&](Device &d, const std::set<int64_t> &before) {
    int64_t found = 0;
    eventually([&] {
      for (const int64_t id : ids(d, "timeline-message#"))
        if (!before.contains(id)) found = std::max(found, id);
      return found != 0;
    });
    return found;
  };
  const int64_t ann_row = new_row(ann, ann_before);
  const int64_t bob_row = new_row(bob, bob_before);
  ASSERT_NE(ann_row, 0) << "Ann's message is not in her timeline";
  ASSERT_NE(bob_row, 0) << "Ann's message did not reach Bob";

  // The message's menu, its reaction search and the emoji found; `shot` names the picker's
  // reference taken before the pick.
  const auto pick = [&](Device &d, int64_t row, std::string_view query, const std::string &glyph,
                        const std::string &shot) {
    const auto bubble = wait_until_still(d, "timeline-message#" + std::to_string(row), false);
    ASSERT_TRUE(bubble) << d.name << ": the message is not drawn";
    std::optional<Widget> search;
    ASSERT_TRUE(eventually([&] {
      gui::use_display(d.display);
      gui::click(d.origin[0] + static_cast<int>(bubble->x + bubble->w / 2),
                 d.origin[1] + static_cast<int>(bubble->y + bubble->h / 2), 3);
      search = wait_for(d, "emoji-search", false);
      return search.has_value();
    })) << d.name
        << ": the message menu shows no reaction picker";
    // The grid takes input once the message's reactions are loaded; the menu has stopped
    // growing open by then.
    search = wait_until_still(d, "emoji-search");
    if (!search) keep_screenshot(d, "reaction_picker_not_ready");
    ASSERT_TRUE(search) << d.name << ": the reaction picker stayed greyed";
    click(d, *search);
    type(d, query);
    const auto emoji = wait_until_still(d, "emoji-" + glyph);
    if (!emoji) keep_screenshot(d, "reaction_not_found");
    ASSERT_TRUE(emoji) << d.name << ": the picker does not offer " << glyph;
    if (!shot.empty()) {
      gui::use_display(d.display);
      gui::move_pointer(d.origin[0] + 5, d.origin[1] + 5);
      EXPECT_TRUE(region_matches(d, {"message-menu-", "emoji-"}, shot, 8, 0))
          << "the menu's reaction picker looks different";
    }
    click(d, *emoji);
  };
  ASSERT_NO_FATAL_FAILURE(pick(bob, bob_row, "red heart", heart, "reactions_menu_picker"));
  const std::string bob_chips = "reaction-chip#" + std::to_string(bob_row) + "#";
  EXPECT_TRUE(eventually([&] { return bob.widgets().contains(bob_chips + heart + " 1#mine"); }))
      << "Bob's heart does not show on his device";

  const std::string ann_chips = "reaction-chip#" + std::to_string(ann_row) + "#";
  ASSERT_TRUE(eventually([&] { return ann.widgets().contains(ann_chips + heart + " 1"); }))
      << "Bob's heart never reached Ann; her errors: " << read_file(ann.errors());
  EXPECT_NE(read_file(ann.probe()).find("\"reaction-burst\""), std::string::npos)
      << "the new heart came without its burst";

  ASSERT_NO_FATAL_FAILURE(pick(ann, ann_row, "thumbs up", thumbs, ""));
  ASSERT_TRUE(eventually([&] { return ann.widgets().contains(ann_chips + thumbs + " 1#mine"); }))
      << "Ann's thumbs-up does not show on her device";
  ASSERT_TRUE(eventually([&] {
    const auto widgets = bob.widgets();
    return widgets.contains(bob_chips + heart + " 1#mine") &&
           widgets.contains(bob_chips + thumbs + " 1");
  })) << "Bob does not see both reactions; his errors: "
      << read_file(bob.errors());
  gui::use_display(bob.display);
  gui::move_pointer(bob.origin[0] + 5, bob.origin[1] + 5);
  EXPECT_TRUE(region_matches(bob, {bob_chips}, "reactions_chips", 10, 0))
      << "the chips under Bob's copy of the message look different";
}

// Ann's channel from the run command's seed: its first post's button counts the three comments
// of its discussion, which opens with the post in front; her comment there, and the way back to
// the channel. Bob reads the channel as a guest: the button explains itself on hover, and
// "Subscribe" makes him a member whose buttons open discussions.
TEST_F(TwoDevices, AnnCommentsUnderHerChannelPostAndBobSubscribesToTheChannel) {
  if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
  ASSERT_NO_FATAL_FAILURE(start_both_signed_in());
  // The channel is the one chat of the Channels tab.
  const auto open_channel = [&](Device &d) -> int64_t {
    const auto tab = wait_until_still(d, "sidebar-filter-channels", false);
    if (!tab) return 0;
    click(d, *tab);
    std::set<int64_t> rows;
    if (!eventually([&] {
          rows = ids(d, "chat-row#");
          if (rows.size() != 1) wait_for(d, "sidebar-main-menu", false);
          return rows.size() == 1;
        }))
      return 0;
    const int64_t chat = *rows.begin();
    for (int attempt = 0; attempt < 5; ++attempt) {
      const auto row = wait_until_still(d, "chat-row#" + std::to_string(chat), false);
      if (!row) return 0;
      click(d, *row);
      if (wait_for(d, "chat-header#" + std::to_string(chat), false)) return chat;
    }
    return 0;
  };
  const auto rest = [&](Device &d) {
    gui::use_display(d.display);
    gui::move_pointer(d.origin[0] + 5, d.origin[1] + 5);
  };

  const int64_t channel = open_channel(ann);
  ASSERT_NE(channel, 0) << "Ann's channel did not open";
  // The text post came before the voice note: its button is the first.
  std::set<int64_t> buttons;
  ASSERT_TRUE(eventually([&] {
    buttons = ids(ann, "post-comments#");
    if (buttons.size() < 2) wait_for(ann, "sidebar-main-menu", false);
    return buttons.size() >= 2;
  })) << "the posts have no comment buttons";
  const int64_t post = *buttons.begin();
  const std::string button = "post-comments#" + std::to_string(post);
  rest(ann);
  EXPECT_TRUE(view_matches(ann, "discussions_ann_channel"));

  const auto comments = wait_until_still(ann, button);
  ASSERT_TRUE(comments);
  click(ann, *comments);
  const auto back = wait_until_still(ann, "discussion-back");
  if (!back) keep_screenshot(ann, "no_discussion");
  ASSERT_TRUE(back) << "the discussion did not open; Ann's errors: " << read_file(ann.errors());
  // The post heads its comments.
  std::map<std::string, Widget> rows;
  ASSERT_TRUE(eventually([&] {
    rows.clear();
    for (auto &[id, w] : ann.widgets())
      if (id.starts_with("timeline-message#")) rows.emplace(id, w);
    return rows.size() >= 4 && rows.contains("timeline-message#" + std::to_string(post));
  })) << "the post and its three comments are not shown";
  const float post_top = rows.at("timeline-message#" + std::to_string(post)).y;
  for (const auto &[id, w] : rows)
    EXPECT_LE(post_top, w.y) << id << " stands above the post";
  rest(ann);
  EXPECT_TRUE(view_matches(ann, "discussions_ann_discussion"));

  std::set<int64_t> before;
  for (const auto &[id, w] : rows)
    before.insert(std::stoll(id.substr(std::string_view("timeline-message#").size())));
  const auto input = wait_for(ann, "composer-input", false);
  ASSERT_TRUE(input);
  ASSERT_TRUE(click_field(ann, *input)) << "the composer took no focus";
  type(ann, "Thanks for reading");
  press(ann, "Return");
  ASSERT_NE(new_message(ann, before), 0) << "Ann's comment is not in the discussion";
  rest(ann);
  EXPECT_TRUE(view_matches(ann, "discussions_ann_commented"));

  click(ann, *wait_until_still(ann, "discussion-back"));
  ASSERT_TRUE(wait_for(ann, "chat-header#" + std::to_string(channel), false))
      << "the way back did not lead to the channel";
  ASSERT_TRUE(wait_until_still(ann, button));
  rest(ann);
  EXPECT_TRUE(view_matches(ann, "discussions_ann_back"));

  // Bob, a guest: the button is there but off, and says why.
  const int64_t bobs = open_channel(bob);
  ASSERT_NE(bobs, 0) << "Bob's channel did not open";
  ASSERT_TRUE(wait_until_still(bob, "channel-subscription")) << "no Subscribe panel";
  std::set<int64_t> guest_buttons;
  ASSERT_TRUE(eventually([&] {
    guest_buttons = ids(bob, "post-comments#");
    if (guest_buttons.size() < 2) wait_for(bob, "sidebar-main-menu", false);
    return guest_buttons.size() >= 2;
  }));
  const std::string guest_button = "post-comments#" + std::to_string(*guest_buttons.begin());
  const auto off = wait_until_still(bob, guest_button, false);
  ASSERT_TRUE(off);
  EXPECT_FALSE(bob.widgets().at(guest_button).enabled);
  gui::use_display(bob.display);
  gui::move_pointer(bob.origin[0] + static_cast<int>(off->x + off->w / 2),
                    bob.origin[1] + static_cast<int>(off->y + off->h / 2));
  EXPECT_TRUE(view_matches(bob, "discussions_bob_guest_hover"));

  click(bob, *wait_until_still(bob, "channel-subscription"));
  const auto member = wait_until_still(bob, guest_button, true);
  if (!member) keep_screenshot(bob, "not_subscribed");
  ASSERT_TRUE(member) << "subscribing did not enable the comment buttons; Bob's errors: "
                      << read_file(bob.errors());
  EXPECT_FALSE(bob.widgets().contains("channel-subscription"));
  rest(bob);
  EXPECT_TRUE(view_matches(bob, "discussions_bob_subscribed"));
}

// The voice rooms of Ann's channel: she owns it and sees the public, the private and the locked
// room with their settings buttons, and the editor of the private one with its invitation
// checklist; Bob, a plain member, sees the same three rooms without them.
TEST_F(TwoDevices, AnnsChannelListsItsVoiceRoomsAndHerEditorInvitesMembers) {
  if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
  constexpr std::string_view private_room = "00000000-0000-4000-8000-0000000000a2";
  constexpr std::string_view locked_room = "00000000-0000-4000-8000-0000000000a3";
  ASSERT_NO_FATAL_FAILURE(start_server());
  const auto open_rooms = [&](Device &d) {
    const auto channels = wait_until_still(d, "sidebar-filter-channels", false);
    ASSERT_TRUE(channels);
    click(d, *channels);
    std::set<int64_t> rows;
    ASSERT_TRUE(eventually([&] {
      rows = ids(d, "chat-row#");
      if (rows.size() != 1) wait_for(d, "sidebar-main-menu", false);
      return rows.size() == 1;
    })) << "the Channels tab does not show the one channel";
    const auto row = wait_until_still(d, "chat-row#" + std::to_string(*rows.begin()), false);
    ASSERT_TRUE(row);
    click(d, *row);
    const auto toggle = wait_until_still(d, "sidebar-voice-rooms", false);
    ASSERT_TRUE(toggle) << "no voice rooms button for the channel";
    click(d, *toggle);
    ASSERT_TRUE(wait_until_still(d, "voice-room#" + std::string(locked_room), false))
        << "the seeded rooms are not listed";
  };

  ASSERT_NO_FATAL_FAILURE(start(ann));
  ASSERT_NO_FATAL_FAILURE(sign_in(ann, "ann", "ann-dev-password", "ann@example.test"));
  ASSERT_NO_FATAL_FAILURE(open_rooms(ann));
  gui::use_display(ann.display);
  gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
  EXPECT_TRUE(region_matches(ann, {"voice-room#", "voice-room-settings#", "voice-room-create"},
                             "voice_rooms_of_anns_channel", 8, 0));
  const auto settings =
      wait_until_still(ann, "voice-room-settings#" + std::string(private_room), false);
  ASSERT_TRUE(settings) << "the owner has no room settings button";
  click(ann, *settings);
  const auto invite = wait_until_still(ann, "voice-room-invite-header", false);
  ASSERT_TRUE(invite) << "the private room's editor shows no invitations";
  click(ann, *invite);
  ASSERT_TRUE(wait_until_still(ann, "voice-room-lock", false)) << "no lock section";
  gui::use_display(ann.display);
  gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
  EXPECT_TRUE(region_matches(ann,
                             {"voice-room-name", "voice-room-public", "voice-room-allowed",
                              "voice-room-invite", "voice-room-lock", "save-voice-room",
                              "delete-voice-room"},
                             "voice_room_editor_invitations", 12, 30));

  ASSERT_NO_FATAL_FAILURE(start_second_display());
  ASSERT_NO_FATAL_FAILURE(start(bob));
  ASSERT_NO_FATAL_FAILURE(sign_in(bob, "bob", "bob-dev-password", "bob@example.test"));
  ASSERT_NO_FATAL_FAILURE(open_rooms(bob));
  EXPECT_FALSE(bob.widgets().contains("voice-room-settings#" + std::string(private_room)))
      << "a member manages no room";
  gui::use_display(bob.display);
  gui::move_pointer(bob.origin[0] + 5, bob.origin[1] + 5);
  EXPECT_TRUE(region_matches(bob, {"voice-room#"}, "voice_rooms_as_bob", 8, 0));

  // His click on the locked room says until when, in the status line under the rooms.
  const auto quiet = wait_until_still(bob, "voice-room#" + std::string(locked_room), false);
  ASSERT_TRUE(quiet);
  click(bob, *quiet);
  ASSERT_TRUE(wait_until_still(bob, "voice-rooms-status", false))
      << "the locked room's click shows no status line";
  gui::use_display(bob.display);
  gui::move_pointer(bob.origin[0] + 5, bob.origin[1] + 5);
  EXPECT_TRUE(
      region_matches(bob, {"voice-room#", "voice-rooms-status"}, "voice_room_locked_as_bob", 8, 0));
}

// The README's profile path: Ann opens "My profile" from the main menu, with the about line, phone
// and birthday the server keeps for her; she picks a built-in wallpaper in the gallery, and in
// "Profile customization" takes "Sky" without an effect and saves. Bob, signed in after her,
// finds her in their chat's members in the new paint.
TEST_F(TwoDevices, AnnSavesHerNewNamePaintAndBobListsHerInIt) {
  if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
  ASSERT_NO_FATAL_FAILURE(start_server());
  ASSERT_NO_FATAL_FAILURE(start(ann));
  ASSERT_NO_FATAL_FAILURE(sign_in(ann, "ann", "ann-dev-password", "ann@example.test"));
  const auto menu = wait_until_still(ann, "sidebar-main-menu", false);
  ASSERT_TRUE(menu);
  click(ann, *menu);
  const auto item = wait_until_still(ann, "main-menu-profile", false);
  ASSERT_TRUE(item);
  click(ann, *item);
  const auto close = wait_until_still(ann, "my-profile-close", false);
  ASSERT_TRUE(close) << "My profile did not open";
  ASSERT_TRUE(wait_until_still(ann, "profile-about", false));
  gui::use_display(ann.display);
  gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
  EXPECT_TRUE(region_matches(ann, {"my-profile-close", "profile-add-account", "profile-phone"},
                             "profile_window_of_ann", 12, 0));
  // The wheel over the window's body until `id` stands in its upper part.
  const auto bring = [&](const std::string &id) {
    std::optional<Widget> found;
    eventually([&] {
      found = wait_for(ann, id, false, false);
      if (found && found->y + found->h < close->y + 420) return true;
      gui::use_display(ann.display);
      gui::click(ann.origin[0] + static_cast<int>(close->x - 200),
                 ann.origin[1] + static_cast<int>(close->y + 300), 5);
      std::this_thread::sleep_for(300ms);
      return false;
    });
    return wait_until_still(ann, id, false);
  };
  const auto gallery = bring("chat-wallpaper");
  ASSERT_TRUE(gallery) << "no wallpaper button";
  click(ann, *gallery);
  const auto card = wait_until_still(ann, "wallpaper-card#2", false);
  if (!card) keep_screenshot(ann, "no_wallpaper_gallery");
  ASSERT_TRUE(card) << "the gallery shows no built-in cards";
  click(ann, *card);
  ASSERT_TRUE(wait_until_still(ann, "wallpaper-selected#2", false)) << "the card is not chosen";
  gui::use_display(ann.display);
  gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
  EXPECT_TRUE(
      region_matches(ann, {"wallpaper-card#", "gallery-"}, "wallpaper_gallery_of_ann", 12, 40));
  const auto gallery_close = wait_until_still(ann, "chat-wallpaper-gallery-close", false);
  ASSERT_TRUE(gallery_close);
  click(ann, *gallery_close);

  const auto customize = bring("profile-customize");
  ASSERT_TRUE(customize);
  click(ann, *customize);
  const auto sky = wait_until_still(ann, "username-preset#2", false);
  ASSERT_TRUE(sky) << "the customization window shows no presets";
  click(ann, *sky);
  const auto done = wait_until_still(ann, "customization-done", false);
  ASSERT_TRUE(done);
  gui::use_display(ann.display);
  gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
  EXPECT_TRUE(
      region_matches(ann, {"profile-customization-close", "username-preset#", "customization-done"},
                     "profile_customization_of_ann", 12, 0));
  // Her seeded fire and its particles give way to the classic paint, which holds still.
  const auto in_view = [&](const std::string &id) {
    std::optional<Widget> found;
    eventually([&] {
      found = wait_for(ann, id, false, false);
      if (found && found->y + found->h < done->y - 24) return true;
      gui::use_display(ann.display);
      gui::click(ann.origin[0] + static_cast<int>(done->x + 40),
                 ann.origin[1] + static_cast<int>(done->y - 160), 5);
      std::this_thread::sleep_for(300ms);
      return false;
    });
    return wait_until_still(ann, id, false);
  };
  const auto classic = in_view("name-effect-style#0");
  ASSERT_TRUE(classic);
  click(ann, *classic);
  const auto particles = in_view("name-effect-particles");
  ASSERT_TRUE(particles);
  click(ann, *particles);
  click(ann, *done);
  ASSERT_TRUE(eventually([&] { return !ann.widgets().contains("customization-done"); }))
      << "the customization window stayed; Ann's errors: " << read_file(ann.errors());

  ASSERT_NO_FATAL_FAILURE(start_second_display());
  ASSERT_NO_FATAL_FAILURE(start(bob));
  ASSERT_NO_FATAL_FAILURE(sign_in(bob, "bob", "bob-dev-password", "bob@example.test"));
  ASSERT_NO_FATAL_FAILURE(open_direct_chat(bob));
  const auto info = wait_until_still(bob, "chat-header-open-info", false);
  ASSERT_TRUE(info);
  click(bob, *info);
  const auto call = wait_until_still(bob, "chat-header-call", false);
  ASSERT_TRUE(call);
  eventually([&] {
    const auto widgets = bob.widgets();
    if (const auto at = widgets.find("chat-member-row#4200");
        at != widgets.end() && at->second.y + at->second.h < call->y + 640)
      return true;
    gui::use_display(bob.display);
    gui::click(bob.origin[0] + static_cast<int>(call->x - 30),
               bob.origin[1] + static_cast<int>(call->y + 400), 5);
    std::this_thread::sleep_for(300ms);
    return false;
  });
  const auto ann_row = wait_until_still(bob, "chat-member-row#4200", false);
  if (!ann_row) keep_screenshot(bob, "no_ann_member_row");
  ASSERT_TRUE(ann_row) << "Ann's row is not in Bob's chat info panel";
  gui::use_display(bob.display);
  gui::move_pointer(bob.origin[0] + 5, bob.origin[1] + 5);
  EXPECT_TRUE(region_matches(bob, {"chat-member-row#4200"}, "anns_new_paint_for_bob", 4, 0))
      << "Bob lists Ann without her new paint";
}

// The message styles between the two: Ann opens Style settings, gives the light top panel more
// lensing and saves it on her device, then picks her selection colours and saves them for
// everyone; Bob opens their chat after that, and his quote of her message wears her colours
// while his own selected message wears the style the server seeded for him. Loose screenshots:
// the page in the light and the dark theme, and Bob's chat.
TEST_F(TwoDevices, AnnsMessageStyleReachesBobsQuoteOfHerMessage) {
  if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
  ASSERT_NO_FATAL_FAILURE(start_both_signed_in());
  const auto preferences = [](const Device &d, std::string_view head) -> std::optional<fs::path> {
    const fs::path folder = d.root / "data" / "orvane" / "velmora" / "preferences";
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(folder, error))
      if (const std::string name = entry.path().filename().string();
          name.starts_with(head) && name.ends_with(".json") && name != std::string(head) + "0.json")
        return entry.path();
    return std::nullopt;
  };
  const auto json_of = [](const std::optional<fs::path> &path) {
    return path ? nlohmann::json::parse(read_file(*path), nullptr, false) : nlohmann::json();
  };
  const auto step = [&](Device &d, const std::string &id) {
    const auto w = wait_until_still(d, id);
    if (!w) keep_screenshot(d, "no_" + id);
    ASSERT_TRUE(w) << d.name << ": no " << id;
    click(d, *w);
  };
  // Scrolls the settings window's page until the element lies inside the window.
  const auto scroll_to = [&](Device &d, const std::string &id) {
    for (int i = 0; i < 30; ++i) {
      const auto close = wait_for(d, "settings-close", false);
      const auto w = wait_for(d, id, false);
      if (!close || !w) return;
      const bool above = w->y < close->y + 60;
      if (!above && w->y + w->h < close->y + 500) return;
      gui::use_display(d.display);
      gui::click(d.origin[0] + static_cast<int>(close->x) - 200,
                 d.origin[1] + static_cast<int>(close->y) + 250, above ? 4 : 5);
      std::this_thread::sleep_for(300ms);
    }
  };
  const auto open_style_page = [&](Device &d) {
    ASSERT_NO_FATAL_FAILURE(step(d, "sidebar-main-menu"));
    ASSERT_NO_FATAL_FAILURE(step(d, "main-menu-settings"));
    ASSERT_TRUE(wait_until_still(d, "settings-profile", false)) << d.name << ": no settings";
    scroll_to(d, "settings-styles");
    ASSERT_NO_FATAL_FAILURE(step(d, "settings-styles"));
    const bool shown = wait_until_still(d, "styles-theme-light", false).has_value();
    if (!shown) keep_screenshot(d, "no_style_page");
    ASSERT_TRUE(shown) << d.name << ": no style page";
  };

  ASSERT_NO_FATAL_FAILURE(open_style_page(ann));
  gui::use_display(ann.display);
  gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
  ASSERT_TRUE(wait_until_still(ann, "chat-style-top", false));
  keep_screenshot(ann, "style_page_light");

  // Three quarters along the top panel's lensing slider: 1.5.
  ASSERT_NO_FATAL_FAILURE(step(ann, "chat-style-top"));
  const auto lens = wait_until_still(ann, "top-lens");
  ASSERT_TRUE(lens) << "the top panel did not open";
  gui::use_display(ann.display);
  gui::click(ann.origin[0] + static_cast<int>(lens->x + 9 + (lens->w - 18) * 0.75f),
             ann.origin[1] + static_cast<int>(lens->y + lens->h / 2));
  std::this_thread::sleep_for(600ms);
  scroll_to(ann, "save-chat-panels");
  ASSERT_NO_FATAL_FAILURE(step(ann, "save-chat-panels"));
  ASSERT_TRUE(eventually([&] {
    const auto saved = json_of(preferences(ann, "client-"));
    const auto at = nlohmann::json::json_pointer("/chat_panels/light/top/lens");
    return saved.is_object() && saved.contains(at) && saved[at].is_number() &&
           std::abs(saved[at].get<double>() - 1.5) < 0.011;
  })) << "the light top panel's lensing was not saved on Ann's device: "
      << read_file(preferences(ann, "client-").value_or(ann.root / "none"));

  // Her selection colours from the pickers: a red border over a pale rose fill. Her editor opens
  // although the server held no style of hers.
  scroll_to(ann, "save-message-style");
  const auto pick = [&](const std::string &swatch_id, float hue, float s, float v) {
    ASSERT_NO_FATAL_FAILURE(step(ann, swatch_id));
    const auto hue_bar = wait_until_still(ann, "color-picker-hue", false);
    ASSERT_TRUE(hue_bar) << swatch_id << ": no picker";
    gui::use_display(ann.display);
    gui::click(ann.origin[0] + static_cast<int>(hue_bar->x + hue_bar->w * hue),
               ann.origin[1] + static_cast<int>(hue_bar->y + hue_bar->h / 2));
    std::this_thread::sleep_for(400ms);
    const auto square = wait_until_still(ann, "color-picker-square", false);
    ASSERT_TRUE(square);
    gui::click(ann.origin[0] + static_cast<int>(square->x + square->w * s),
               ann.origin[1] + static_cast<int>(square->y + square->h * (1 - v)));
    std::this_thread::sleep_for(400ms);
    press(ann, "Escape");
  };
  ASSERT_NO_FATAL_FAILURE(pick("message-style-border", 0.01f, 0.9f, 0.85f));
  ASSERT_NO_FATAL_FAILURE(pick("message-style-fill", 0.01f, 0.2f, 0.98f));
  ASSERT_NO_FATAL_FAILURE(step(ann, "save-message-style"));
  // Saved: the button rests again, and her cache holds what the server took.
  nlohmann::json ann_style;
  ASSERT_TRUE(eventually([&] {
    const auto cache = json_of(preferences(ann, "message-styles-"));
    if (!cache.is_object() || !cache.contains("ann")) return false;
    ann_style = cache["ann"];
    return ann_style.value("selection_border", nlohmann::json()) !=
           nlohmann::json::array({42, 139, 224});
  })) << "Ann's style was not saved for everyone: "
      << read_file(preferences(ann, "message-styles-").value_or(ann.root / "none"));
  const std::vector<int> border = ann_style["selection_border"].get<std::vector<int>>();
  EXPECT_GT(border[0], 150) << "not the red picked";
  EXPECT_LT(border[2], 80) << "not the red picked";

  // The page in the dark theme.
  press(ann, "Escape");
  ASSERT_NO_FATAL_FAILURE(step(ann, "settings-close"));
  ASSERT_NO_FATAL_FAILURE(step(ann, "sidebar-main-menu"));
  ASSERT_NO_FATAL_FAILURE(step(ann, "main-menu-night"));
  press(ann, "Escape");
  ASSERT_NO_FATAL_FAILURE(open_style_page(ann));
  scroll_to(ann, "styles-theme-dark");
  ASSERT_NO_FATAL_FAILURE(step(ann, "styles-theme-dark"));
  gui::use_display(ann.display);
  gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
  ASSERT_TRUE(wait_until_still(ann, "chat-style-top", false));
  keep_screenshot(ann, "style_page_dark");

  // Ann writes; Bob opens the chat only now, so his fetch brings her new style, and quotes her.
  ASSERT_NO_FATAL_FAILURE(step(ann, "settings-close"));
  ASSERT_NO_FATAL_FAILURE(open_direct_chat(ann));
  ASSERT_NO_FATAL_FAILURE(open_direct_chat(bob));
  ASSERT_TRUE(eventually([&] { return ids(bob, "timeline-message#").size() >= 2; }));
  const std::set<int64_t> before = ids(bob, "timeline-message#");
  const auto input = wait_for(ann, "composer-input", false);
  ASSERT_TRUE(input);
  ASSERT_TRUE(click_field(ann, *input));
  type(ann, "Colours for everyone");
  press(ann, "Return");
  const int64_t hers = new_message(bob, before);
  ASSERT_NE(hers, 0) << "Ann's message did not reach Bob";
  // His window may have shown their chat since before she saved; another chat and back
  // fetches the styles of its authors again.
  const std::set<int64_t> rows = ids(bob, "chat-row#");
  const auto other =
      std::ranges::find_if(rows, [&](int64_t id) { return id != direct_chat["bob"]; });
  ASSERT_NE(other, rows.end());
  ASSERT_NO_FATAL_FAILURE(step(bob, "chat-row#" + std::to_string(*other)));
  ASSERT_TRUE(wait_for(bob, "chat-header#" + std::to_string(*other), false));
  ASSERT_NO_FATAL_FAILURE(step(bob, "chat-row#" + std::to_string(direct_chat["bob"])));
  ASSERT_TRUE(wait_for(bob, "timeline-message#" + std::to_string(hers), false));
  const auto menu_on = [&](int64_t row, const std::string &item) {
    std::optional<Widget> found;
    ASSERT_TRUE(eventually([&] {
      const auto bubble = wait_until_still(bob, "timeline-message#" + std::to_string(row), false);
      if (!bubble) return false;
      gui::use_display(bob.display);
      gui::click(bob.origin[0] + static_cast<int>(bubble->x + bubble->w / 2),
                 bob.origin[1] + static_cast<int>(bubble->y + bubble->h / 2), 3);
      found = wait_for(bob, item, false);
      return found.has_value();
    })) << "no " << item;
    click(bob, *found);
  };
  ASSERT_NO_FATAL_FAILURE(menu_on(hers, "message-menu-reply"));
  const auto bob_input = wait_for(bob, "composer-input", false);
  ASSERT_TRUE(bob_input);
  ASSERT_TRUE(click_field(bob, *bob_input));
  type(bob, "Nice");
  const std::set<int64_t> with_hers = ids(bob, "timeline-message#");
  press(bob, "Return");
  const int64_t reply = new_message(bob, with_hers);
  ASSERT_NE(reply, 0) << "Bob's reply is not in his timeline";

  // His cache holds her style as she saved it.
  ASSERT_TRUE(eventually([&] {
    const auto cache = json_of(preferences(bob, "message-styles-"));
    return cache.is_object() && cache.contains("ann") && cache["ann"] == ann_style &&
           cache.contains("bob");
  })) << "Bob's cache: "
      << read_file(preferences(bob, "message-styles-").value_or(bob.root / "none"));

  // Pixels of a colour within a widget's rectangle on Bob's screen.
  const auto count = [&](const Widget &w, std::array<int, 3> rgb) {
    gui::use_display(bob.display);
    const auto image = gui::settled_capture(bob.window);
    int n = 0;
    for (int y = static_cast<int>(w.y); y < static_cast<int>(w.y + w.h) && y < image.height; ++y)
      for (int x = static_cast<int>(w.x); x < static_cast<int>(w.x + w.w) && x < image.width; ++x) {
        const auto p = image.at(x, y);
        if (std::abs(p[0] - rgb[0]) + std::abs(p[1] - rgb[1]) + std::abs(p[2] - rgb[2]) < 24) ++n;
      }
    return n;
  };
  const std::array<int, 3> her_border{border[0], border[1], border[2]};
  gui::use_display(bob.display);
  gui::move_pointer(bob.origin[0] + 5, bob.origin[1] + 5);
  std::optional<Widget> reply_bubble;
  EXPECT_TRUE(eventually([&] {
    reply_bubble = wait_for(bob, "timeline-message#" + std::to_string(reply), false, false);
    return reply_bubble && count(*reply_bubble, her_border) >= 20;
  })) << "the quote of Ann's message does not wear her border colour";
  keep_screenshot(bob, "quote_in_anns_colours");

  // His own message selected: the border is his seeded orange.
  ASSERT_NO_FATAL_FAILURE(menu_on(reply, "message-menu-select"));
  gui::use_display(bob.display);
  gui::move_pointer(bob.origin[0] + 5, bob.origin[1] + 5);
  EXPECT_TRUE(eventually([&] {
    reply_bubble = wait_for(bob, "timeline-message#" + std::to_string(reply), false, false);
    return reply_bubble && count(*reply_bubble, {224, 112, 40}) >= 40;
  })) << "the selected message does not wear Bob's border colour";
  keep_screenshot(bob, "selected_in_bobs_colours");
}

// Bob's article in the public group "Design corner", as Ann's program shows it from her synced
// store: closed, then with its spoiler open, its secret shown and its section open; "Copy
// secret" puts the secret on her X server's clipboard, where another client reads it.
TEST_F(TwoDevices, AnnReadsBobsArticleAndCopiesItsSecret) {
  if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
  ASSERT_NO_FATAL_FAILURE(start_server());
  ASSERT_NO_FATAL_FAILURE(start(ann));
  ASSERT_NO_FATAL_FAILURE(sign_in(ann, "ann", "ann-dev-password", "ann@example.test"));
  int64_t design = 0;
  ASSERT_NO_FATAL_FAILURE(open_found_chat(ann, "Design corner", design));
  const std::string header_id = "chat-header#" + std::to_string(design);
  const auto header = wait_for(ann, header_id, false);
  ASSERT_TRUE(header);
  // The timeline's lower edge: the composer under it is at most 100 points high.
  const float bottom = header->y + 760.0f - 100.0f - 10.0f;
  // The chat opens at the messages waiting for Ann, the post and the article among them: the
  // wheel over the timeline brings the article's section, spoiler and secret into view (down
  // until they show, up while the section is above the header or only the secret shows).
  const std::vector<std::string> controls{"document-section", "document-spoiler",
                                          "document-secret"};
  const auto in_view = [&] {
    return eventually([&] {
      const auto widgets = ann.widgets();
      const auto section = widgets.find(controls[0]);
      const auto spoiler = widgets.find(controls[1]);
      const auto secret = widgets.find(controls[2]);
      unsigned wheel = 5;
      if (section != widgets.end() && secret != widgets.end()) {
        const bool below_header = section->second.y > header->y + header->h + 8;
        const bool above_bar = secret->second.y + secret->second.h < bottom;
        // The post above has a spoiler too: the one found must lie in the article's bubble.
        const bool ours = spoiler != widgets.end() &&
                          std::ranges::any_of(widgets, [&](const auto &entry) {
                            const Widget &b = entry.second;
                            return entry.first.starts_with("timeline-message#") &&
                                   section->second.y >= b.y && spoiler->second.y >= b.y &&
                                   secret->second.y + secret->second.h <= b.y + b.h;
                          });
        if (ours && below_header && above_bar) return true;
        if (!below_header) wheel = 4;
      } else if (secret != widgets.end()) {
        wheel = 4;
      }
      gui::use_display(ann.display);
      gui::click(ann.origin[0] + static_cast<int>(header->x + header->w / 2),
                 ann.origin[1] + static_cast<int>(header->y + header->h) + 200, wheel);
      // The next pass shows where the wheel took the timeline.
      std::this_thread::sleep_for(300ms);
      return false;
    });
  };
  const auto rest = [&] {
    gui::use_display(ann.display);
    gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
  };
  const bool shown = in_view();
  if (!shown) {
    keep_screenshot(ann, "article");
    for (const auto &[id, w] : ann.widgets())
      if (id.starts_with("document-") || id.starts_with("timeline-message#"))
        ADD_FAILURE() << id << " at " << w.x << ", " << w.y << " (" << w.w << " × " << w.h << ")";
  }
  ASSERT_TRUE(shown) << "the article's controls never came into view";
  rest();
  EXPECT_TRUE(region_matches(ann, controls, "document_article_closed", 12, 0));

  for (const std::string &id : controls) {
    ASSERT_TRUE(in_view()) << id;
    const auto w = wait_until_still(ann, id, false);
    ASSERT_TRUE(w) << id;
    click(ann, *w);
  }
  ASSERT_TRUE(wait_for(ann, "document-secret-copy", false)) << "the secret has no copy button";
  ASSERT_TRUE(in_view());
  rest();
  EXPECT_TRUE(region_matches(ann, controls, "document_article_open", 12, 0));

  const auto copy = wait_until_still(ann, "document-secret-copy", false);
  ASSERT_TRUE(copy);
  click(ann, *copy);
  std::string copied;
  EXPECT_TRUE(eventually([&] { return (copied = clipboard_text(ann.display)) == "VLM-2417"; }))
      << "the clipboard holds \"" << copied << "\"";
}

namespace {

// Ann writes an article to Bob from the attach menu: she types, bolds a word from the toolbar,
// adds a table and a column to its right, attaches a picture through the desktop's file dialog,
// turns on the final view and opens the preview tab. Loose screenshots, beside the test's
// failures, for a person to look at: the source with the toolbar, the final view with the table
// and the picture and the live preview beside it, the live preview under the editor in a window
// under 650 points wide, and the preview tab.
TEST_F(TwoDevices, AnnWritesAnArticleWithTheToolbarATableAndThePreview) {
  if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
  velmora::testing::FakeFileChooser chooser(0, {});
  ASSERT_TRUE(chooser.start()) << "the file dialog's portal could not own its name";
  const fs::path harbour =
      write_picture(folder / "pictures" / "harbour.png", 240, 160, {40, 90, 170}, {90, 170, 220});
  ASSERT_NO_FATAL_FAILURE(start_server());
  ASSERT_NO_FATAL_FAILURE(start(ann));
  ASSERT_NO_FATAL_FAILURE(sign_in(ann, "ann", "ann-dev-password", "ann@example.test"));
  ASSERT_NO_FATAL_FAILURE(open_direct_chat(ann));

  const auto attach = wait_until_still(ann, "composer-attach");
  ASSERT_TRUE(attach);
  click(ann, *attach);
  const auto article = wait_until_still(ann, "attach-article");
  ASSERT_TRUE(article) << "the attach menu has no Article";
  click(ann, *article);
  const auto title = wait_until_still(ann, "article-title", false);
  ASSERT_TRUE(title) << "the article window did not open";
  ASSERT_TRUE(click_field(ann, *title));
  type(ann, "Harbour");
  const auto body = wait_until_still(ann, "article-body", false);
  ASSERT_TRUE(body);
  ASSERT_TRUE(click_field(ann, *body));
  type(ann, "Harbour notes");
  // The last word selected and made bold from the toolbar.
  gui::use_display(ann.display);
  gui::press_keys({"Control_L", "Shift_L", "Left"});
  std::this_thread::sleep_for(300ms);
  const auto bold = wait_until_still(ann, "article-format-0");
  ASSERT_TRUE(bold);
  click(ann, *bold);
  press(ann, "End");
  const auto table = wait_until_still(ann, "article-format-14");
  ASSERT_TRUE(table);
  click(ann, *table);
  const auto right = wait_until_still(ann, "article-table-add-0-3", false);
  ASSERT_TRUE(right) << "the table has no Column right";
  click(ann, *right);
  // A third column gives the table a wider outline: its button moves right.
  ASSERT_TRUE(eventually([&] {
    const auto moved = wait_for(ann, "article-table-add-0-3", false);
    return moved && moved->x > right->x;
  })) << "Column right added no column";
  keep_screenshot(ann, "article_source_toolbar");

  // The picture goes after the table: the caret to the draft's end first.
  const auto typed = wait_until_still(ann, "article-body", false);
  ASSERT_TRUE(typed);
  ASSERT_TRUE(click_field(ann, *typed));
  gui::use_display(ann.display);
  gui::press_keys({"Control_L", "End"});
  std::this_thread::sleep_for(300ms);
  chooser.answer_with(0, {gui::file_uri(harbour.string())});
  const auto files = wait_until_still(ann, "article-files");
  ASSERT_TRUE(files);
  click(ann, *files);
  ASSERT_TRUE(eventually([&] { return !chooser.calls().empty(); })) << "no file dialog opened";
  const auto visual = wait_until_still(ann, "article-visual", false);
  ASSERT_TRUE(visual);
  click(ann, *visual);
  // The picture's preview inside the final view and again in the live preview beside it.
  ASSERT_TRUE(eventually([&] {
    std::size_t pictures = 0;
    for (const auto &[id, w] : ann.widgets())
      pictures += id == "article-media";
    if (pictures == 0) wait_for(ann, "article-visual", false);
    return pictures > 0;
  })) << "the picture is not shown; Ann's errors: " << read_file(ann.errors());
  const auto visual_body = wait_until_still(ann, "article-body", false);
  ASSERT_TRUE(visual_body);
  EXPECT_TRUE(wait_for(ann, "article-table-add-0-3", false));
  gui::use_display(ann.display);
  gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
  (void)wait_until_still(ann, "article-publish", false);
  keep_screenshot(ann, "article_visual_table_picture");

  // Narrower than 650 points, the live preview goes under the editor.
  resize(ann.display, ann.window, 680, 760);
  ASSERT_TRUE(eventually([&] {
    // Beside the preview the editor had half the window; under it, the whole width.
    const auto narrow = wait_for(ann, "article-body", false);
    return narrow && narrow->w > visual_body->w + 50.0f;
  })) << "the live preview stayed beside the editor";
  // The wheel over the page's margin brings the preview under the editor into view.
  const auto below = wait_until_still(ann, "article-body", false);
  ASSERT_TRUE(below);
  EXPECT_TRUE(eventually([&] {
    gui::use_display(ann.display);
    gui::click(ann.origin[0] + static_cast<int>(below->x) - 15,
               ann.origin[1] + static_cast<int>(below->y + 40), 5);
    const auto scrolled = wait_for(ann, "article-body", false, false);
    return scrolled && scrolled->y < below->y - 150.0f;
  })) << "the editing area did not scroll";
  gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
  (void)wait_until_still(ann, "article-body", false);
  (void)wait_until_still(ann, "article-publish", false);
  keep_screenshot(ann, "article_live_preview_below");

  const auto tab = wait_until_still(ann, "article-tab-preview");
  ASSERT_TRUE(tab);
  click(ann, *tab);
  ASSERT_TRUE(eventually([&] {
    const auto widgets = ann.widgets();
    if (!widgets.contains("article-reveal")) wait_for(ann, "article-tab-preview", false);
    return widgets.contains("article-reveal") && !widgets.contains("article-format-0");
  })) << "the preview tab kept the toolbar";
  gui::use_display(ann.display);
  gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
  (void)wait_until_still(ann, "article-publish", false);
  keep_screenshot(ann, "article_preview_tab");
}

// Ann writes an article to Bob in their chat: a mention of Bob from the editor's menu, the text
// put in a "Warning" callout, two pictures from the file button (played by the suite's file
// dialog), the first hidden as a spoiler and the second set to 300 wide by its card's number
// field, and a link through the link editor of the final view; she publishes it, and Bob's open
// chat shows it in the document view with both pictures. Loose screenshots, beside the test's
// failures, for a person to look at: the mention menu, the file cards, the link row and Bob's view.
TEST_F(TwoDevices, AnnPublishesAnArticleWithTwoPicturesAMentionACalloutAndALink) {
  if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
  velmora::testing::FakeFileChooser chooser(0, {});
  ASSERT_TRUE(chooser.start()) << "the file dialog's portal could not own its name";
  const fs::path dunes =
      write_picture(folder / "pictures" / "dunes.png", 240, 160, {230, 170, 80}, {250, 220, 150});
  const fs::path tide =
      write_picture(folder / "pictures" / "tide.png", 240, 160, {30, 110, 160}, {120, 200, 230});
  ASSERT_NO_FATAL_FAILURE(start_both_signed_in());
  ASSERT_NO_FATAL_FAILURE(open_direct_chat(bob));
  ASSERT_NO_FATAL_FAILURE(open_direct_chat(ann));
  ASSERT_TRUE(eventually([&] { return ids(bob, "timeline-message#").size() >= 2; }));
  const std::set<int64_t> seeded = ids(bob, "timeline-message#");
  const auto press_on = [&](const std::string &id, bool enabled = true) {
    const auto w = wait_until_still(ann, id, enabled);
    if (!w) keep_screenshot(ann, "article_without_" + id);
    if (w) click(ann, *w);
    return w.has_value();
  };
  // A menu's row, clicked until its menu closes: a click in the frames the popup still fades in
  // reaches no row.
  const auto choose = [&](const std::string &menu, const std::string &row) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (!ann.widgets().contains(menu + "-popup") && !press_on(menu)) return false;
      if (!press_on(menu + "#" + row)) continue;
      if (eventually([&] {
            const auto widgets = ann.widgets();
            return widgets.contains(menu) && !widgets.contains(menu + "-popup");
          }))
        return true;
    }
    keep_screenshot(ann, "article_menu_" + menu);
    return false;
  };
  // The editing area scrolls between the insert row and the footer, and a control scrolled under
  // either is still recorded: the wheel over the area's margin brings `id` between them.
  const auto in_view = [&](const std::string &id) {
    const bool shown = eventually([&] {
      const auto w = wait_for(ann, id, false);
      const auto row = wait_for(ann, "article-callout", false);
      const auto footer = wait_for(ann, "article-counts", false);
      const auto body = wait_for(ann, "article-body", false);
      if (!w || !row || !footer || !body) return false;
      const bool below_row = w->y >= row->y + row->h + 2.0f;
      const bool above_footer = w->y + w->h <= footer->y + 2.0f;
      if (below_row && above_footer) return true;
      // The wheel goes to the window's margin left of the editor (15 points wide): its middle,
      // since its outer edge is the window's border and a wheel there scrolls nothing.
      gui::use_display(ann.display);
      gui::click(ann.origin[0] + static_cast<int>(body->x) - 7,
                 ann.origin[1] + static_cast<int>(footer->y) - 40, below_row ? 5 : 4);
      (void)wait_until_still(ann, id, false);
      return false;
    });
    if (!shown) keep_screenshot(ann, "article_out_of_view_" + id);
    return shown;
  };

  ASSERT_TRUE(press_on("composer-attach"));
  ASSERT_TRUE(press_on("attach-article")) << "the attach menu has no Article";
  const auto title = wait_until_still(ann, "article-title", false);
  ASSERT_TRUE(title) << "the article window did not open";
  ASSERT_TRUE(click_field(ann, *title));
  type(ann, "Low tide");
  const auto body = wait_until_still(ann, "article-body", false);
  ASSERT_TRUE(body);
  ASSERT_TRUE(click_field(ann, *body));
  type(ann, "Hi ");

  // ---- Bob from the mention menu, then the whole text in a callout ---------------------------
  ASSERT_TRUE(press_on("article-mention"));
  ASSERT_TRUE(wait_until_still(ann, "article-mention#bob")) << "the menu lists no Bob";
  keep_screenshot(ann, "article_mention_menu");
  ASSERT_TRUE(choose("article-mention", "bob"));
  type(ann, " mind the rocks");
  gui::use_display(ann.display);
  gui::press_keys({"Control_L", "a"});
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(choose("article-callout", "Warning"));
  gui::use_display(ann.display);
  gui::press_keys({"Control_L", "End"});
  std::this_thread::sleep_for(300ms);

  // ---- two pictures from the file button: the first hidden, the second 300 wide --------------
  chooser.answer_with(0, {gui::file_uri(dunes.string()), gui::file_uri(tide.string())});
  ASSERT_TRUE(press_on("article-files"));
  ASSERT_TRUE(eventually([&] { return !chooser.calls().empty(); })) << "no file dialog opened";
  ASSERT_TRUE(in_view("article-media-card#1"))
      << "the pictures gave no cards; Ann's errors: " << read_file(ann.errors());
  // A card's control scrolled under the insert row would click the row's button instead.
  ASSERT_TRUE(in_view("article-media-spoiler-toggle#0"));
  ASSERT_TRUE(press_on("article-media-spoiler-toggle#0"));
  ASSERT_TRUE(wait_until_still(ann, "article-media-spoiler-toggle#0")) << "the card lost its button";
  // 320 until the source gives a width. The number field follows the pointer's offset from the
  // press: dragged far left it stops at 48, and back to 20 points left of the press it is 300.
  ASSERT_TRUE(in_view("article-media-width-field#1"));
  const auto field = wait_until_still(ann, "article-media-width-field#1", false);
  ASSERT_TRUE(field);
  gui::use_display(ann.display);
  const int fx = ann.origin[0] + static_cast<int>(field->x + field->w / 2);
  const int fy = ann.origin[1] + static_cast<int>(field->y + field->h / 2);
  gui::move_pointer(fx, fy);
  std::this_thread::sleep_for(300ms);
  gui::press_button();
  for (int step = 1; step <= 30; ++step) {
    gui::move_pointer(fx - 10 * step, fy);
    std::this_thread::sleep_for(30ms);
  }
  for (int step = 1; step <= 40; ++step) {
    gui::move_pointer(fx - 300 + 7 * step, fy);
    std::this_thread::sleep_for(30ms);
  }
  gui::release_button();
  const bool resized = wait_until_still(ann, "article-media-auto#1").has_value();
  if (!resized) keep_screenshot(ann, "article_width_not_set");
  ASSERT_TRUE(resized) << "no width reached the source";
  ASSERT_TRUE(in_view("article-media-width-field#1"));
  gui::use_display(ann.display);
  gui::move_pointer(ann.origin[0] + 5, ann.origin[1] + 5);
  (void)wait_until_still(ann, "article-media-card#1", false);
  keep_screenshot(ann, "article_file_cards");

  // ---- a link through the link editor of the final view -------------------------------------
  ASSERT_TRUE(press_on("article-visual", false));
  ASSERT_TRUE(press_on("article-format-8"));
  const auto url = wait_until_still(ann, "article-link-url", false);
  if (!url) keep_screenshot(ann, "article_no_link_row");
  ASSERT_TRUE(url) << "Link opened no link editor";
  ASSERT_TRUE(click_field(ann, *url));
  press(ann, "End");
  type(ann, "example.test/tides");
  ASSERT_TRUE(wait_until_still(ann, "article-link-apply")) << "the URL was not accepted";
  keep_screenshot(ann, "article_link_row");
  ASSERT_TRUE(press_on("article-link-apply"));
  ASSERT_TRUE(eventually([&] { return !ann.widgets().contains("article-link-row"); }));

  ASSERT_TRUE(press_on("article-publish"));
  ASSERT_TRUE(eventually([&] { return !ann.widgets().contains("article-title"); }))
      << "Publish left the window open";

  // ---- what Bob reads -------------------------------------------------------------------------
  const int64_t published = new_message(bob, seeded);
  if (published == 0) keep_screenshot(bob, "article_not_arrived");
  ASSERT_NE(published, 0) << "the article did not reach Bob; Ann's errors: "
                          << read_file(ann.errors());
  // Both pictures in the document view, the first under its cover.
  const bool pictures = eventually([&] {
    const auto widgets = bob.widgets();
    if (!widgets.contains("document-medium#1")) wait_for(bob, "document-medium#1", false);
    return widgets.contains("document-medium#0") && widgets.contains("document-medium#1") &&
           widgets.contains("document-medium-covered#0") &&
           !widgets.contains("document-medium-covered#1");
  });
  if (!pictures) keep_screenshot(bob, "article_without_pictures");
  ASSERT_TRUE(pictures) << "Bob's view lacks a picture or the spoiler's cover";
  const auto second = wait_until_still(bob, "document-medium#1", false);
  ASSERT_TRUE(second);
  EXPECT_NEAR(second->w, 300.0f, 1.0f) << "the second picture is not 300 wide";
  gui::use_display(bob.display);
  gui::move_pointer(bob.origin[0] + 5, bob.origin[1] + 5);
  (void)wait_until_still(bob, "timeline-message#" + std::to_string(published), false);
  keep_screenshot(bob, "article_read");
}

} // namespace
