// The real `Velmora` signed in as Ann against the development server, whose Bob plays Terraria on
// his phone, with a stand-in game running in her home (a copy of sleep that nothing proposes).
// Through XTest she adds the game by hand on Settings → Privacy → Game activity (the desktop's
// file chooser played on the suite's bus), sees it among the running games and in the drop-down,
// hides it and shows it again, and sees its card in her profile; then Bob's compact card under his
// member row in their group's chat info, and his full card in the user card that row opens. The
// screenshots are kept loose, beside the tests' failures, for a person to look at.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <X11/Xlib.h>

#include "app/install_options.hpp"
#include "client_core/child_process.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "support/fake_file_chooser.hpp"
#include "support/gui/gui_harness.hpp"
#include "support/gui/xdnd_source.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace game_pages_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace child_process = client_core::child_process;
namespace gui = velmora::testing::gui;
using Widget = gui::ProbeWidget;
using Clock = std::chrono::steady_clock;

constexpr auto limit = 150s; // a sanitizer build on a busy machine is slow
constexpr int64_t ann_id = 4200;

std::string file_text(const fs::path &path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

template <class F> bool eventually(F condition) {
  for (const auto give_up = Clock::now() + limit; Clock::now() < give_up;
       std::this_thread::sleep_for(100ms))
    if (condition()) return true;
  return false;
}

// Ends a child and waits for it; killed when it does not end in time.
void stop(std::optional<child_process::Child> &child) {
  if (!child) return;
  if (child->pid() > 0) {
    ::kill(child->pid(), SIGTERM);
    const bool ended = eventually([&] {
      auto done = child->try_wait();
      return !done || done->has_value();
    });
    if (!ended) ::kill(child->pid(), SIGKILL);
  }
  child.reset();
}

class GamePagesProgram : public ::testing::Test {
protected:
  void TearDown() override {
    stop(program);
    if (game && game->pid() > 0) ::kill(game->pid(), SIGKILL);
    game.reset();
    stop(server);
  }

  // The development server with Bob's phone playing; its environment becomes ours.
  void start_server() {
    const fs::path env_file = folder / "server.env";
    auto started = child_process::spawn_at(
        "/bin/sh",
        {"-c", "exec \"$0\" --env-file \"$1\" --state \"$2\" --phone-game >\"$3\" 2>\"$4\"",
         DEV_SERVER_PATH, env_file.string(), (folder / "server").string(), server_output.string(),
         (folder / "server-err.txt").string()},
        {child_process::Stream::null, child_process::Stream::null, -1,
         child_process::Stream::null});
    ASSERT_TRUE(started) << started.error();
    server.emplace(std::move(*started));
    ASSERT_TRUE(eventually([&] { return fs::exists(env_file); }))
        << "the server did not start: " << file_text(folder / "server-err.txt");
    std::istringstream lines(file_text(env_file));
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("export ")) continue;
      const std::string pair = line.substr(7);
      const auto equals = pair.find('=');
      if (equals == std::string::npos) continue;
      // The variable keeps the name's text, which must outlive it.
      const std::string &name = environment_names.emplace_back(pair.substr(0, equals));
      server_environment.emplace_back(name.c_str(), pair.substr(equals + 1));
    }
    ASSERT_FALSE(server_environment.empty());
  }
  // Ann signed in in the test's data folder with the code the server "mails".
  void sign_in_ann() {
    auto store = client_core::storage::SqliteStore::open_default();
    ASSERT_TRUE(store);
    client_core::service::ClientCore core(
        std::move(*store),
        client_core::protocol::server_endpoint::ServerEndpoint::from_env_or_default());
    auto challenge = core.request_login_code({"ann", "ann-dev-password"});
    ASSERT_TRUE(challenge) << challenge.error().to_string();
    const std::string head = "code for ann@example.test: ";
    std::string code;
    ASSERT_TRUE(eventually([&] {
      std::istringstream lines(file_text(server_output));
      for (std::string line; std::getline(lines, line);)
        if (line.starts_with(head)) code = line.substr(head.size());
      return !code.empty();
    })) << "no code was mailed";
    ASSERT_TRUE(core.verify_login_code(challenge->challenge_id, code));
  }
  // The stand-in: a copy of sleep in no launcher's or engine's layout and under no "Games"
  // folder, so that no program on the machine proposes it; only Ann's catalog will name it.
  void start_game() {
    const fs::path dir = fs::path(std::getenv("HOME")) / "Apps" / "Moon Lake";
    fs::create_directories(dir);
    executable = dir / "moon-lake.x86_64";
    fs::copy_file("/bin/sleep", executable, fs::copy_options::overwrite_existing);
    fs::permissions(executable, fs::perms::owner_all);
    auto started =
        child_process::spawn_at(executable.string(), {"600"},
                                {child_process::Stream::null, child_process::Stream::null, -1,
                                 child_process::Stream::null});
    ASSERT_TRUE(started) << started.error();
    game.emplace(std::move(*started));
  }
  void launch() {
    velmora::testing::ScopedEnv probe_file("VELMORA_PROBE_FILE", probe.string());
    velmora::testing::ScopedEnv errors_file("ERRORS", errors.string());
    auto started = child_process::spawn_at(
        "/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>>\"$ERRORS\"", VELMORA_PATH},
        {child_process::Stream::null, child_process::Stream::null, -1,
         child_process::Stream::inherit});
    ASSERT_TRUE(started) << started.error();
    program.emplace(std::move(*started));
    ASSERT_TRUE(eventually([&] {
      if (auto w = gui::find_window("org.orvane.Velmora"); w && gui::window_mapped(*w)) window = w;
      return window.has_value();
    })) << "no window appeared";
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    ::Window below = 0;
    XTranslateCoordinates(display, static_cast<::Window>(*window), DefaultRootWindow(display), 0, 0,
                          &origin[0], &origin[1], &below);
    XCloseDisplay(display);
  }

  void nudge() { gui::move_pointer(origin[0] + 5 + (nudges++ % 2), origin[1] + 5); }
  std::map<std::string, Widget> widgets() const { return gui::last_probe_pass(probe.string()); }
  // The first id of the last pass with this head and tail, once one is drawn.
  std::optional<std::string> id_like(std::string_view head, std::string_view tail) {
    std::optional<std::string> found;
    eventually([&] {
      for (const auto &[id, w] : widgets())
        if (id.starts_with(head) && id.ends_with(tail) && id.size() > head.size() + tail.size())
          found = id;
      if (!found) nudge();
      return found.has_value();
    });
    return found;
  }
  std::optional<Widget> still(std::string_view id) {
    const auto find = [&]() -> std::optional<Widget> {
      std::optional<Widget> found;
      eventually([&] {
        const auto all = widgets();
        if (auto it = all.find(std::string(id));
            it != all.end() && !all.contains("startup-animation-input"))
          found = it->second;
        else
          nudge();
        return found.has_value();
      });
      return found;
    };
    return gui::wait_until_still(probe.string(), limit, find, [&] { nudge(); });
  }
  void click(const Widget &w) {
    gui::click(origin[0] + static_cast<int>(w.x + w.w / 2),
               origin[1] + static_cast<int>(w.y + w.h / 2));
    // A click lands in the next frame; what follows may be aimed at what it opens.
    std::this_thread::sleep_for(600ms);
  }
  void click(std::string_view id) {
    const auto w = still(id);
    ASSERT_TRUE(w) << "no " << id << "; the program's errors: " << file_text(errors);
    click(*w);
  }
  void menu_item(std::string_view id) {
    ASSERT_NO_FATAL_FAILURE(click("sidebar-main-menu"));
    ASSERT_NO_FATAL_FAILURE(click(id));
  }
  // The wheel over the settings page until the middle of `id` lies inside the window's body
  // (`down`: toward the page's foot), read again after each turn.
  void scroll_page_to(std::string_view id, bool down) {
    const auto close = still("settings-close");
    ASSERT_TRUE(close);
    const bool shown = eventually([&] {
      const auto all = widgets();
      if (auto it = all.find(std::string(id)); it != all.end()) {
        const float middle = it->second.y + it->second.h / 2;
        if (middle > close->y + 50 && middle < close->y + 535) return true;
      }
      gui::click(origin[0] + static_cast<int>(close->x - 200),
                 origin[1] + static_cast<int>(close->y + 300), down ? 5 : 4);
      std::this_thread::sleep_for(200ms);
      return false;
    });
    if (!shown) keep("not_in_view", {0, 0, 1180, 760}, 0);
    ASSERT_TRUE(shown) << id << " never came into the page's view";
    ASSERT_TRUE(still(id));
  }
  void open_game_page() {
    ASSERT_NO_FATAL_FAILURE(menu_item("main-menu-settings"));
    ASSERT_NO_FATAL_FAILURE(click("settings-privacy"));
    ASSERT_NO_FATAL_FAILURE(click("privacy-game-activity"));
    ASSERT_TRUE(still("game-activity-notify")) << "no Game activity page";
  }
  // The window's picture around `w`, `margin` points wider on each side, kept as `name`.
  void keep(const std::string &name, const Widget &w, int margin) {
    gui::move_pointer(origin[0] + 2, origin[1] + 2);
    const auto image = gui::settled_capture(*window);
    const auto cut =
        gui::crop(image, static_cast<int>(w.x) - margin, static_cast<int>(w.y) - margin,
                  static_cast<int>(w.w) + 2 * margin, static_cast<int>(w.h) + 2 * margin);
    fs::create_directories(gui::failure_folder());
    EXPECT_TRUE(
        gui::write_png(std::string(gui::failure_folder()) + "/game_pages_" + name + ".png", cut));
  }
  // The settings window's body below its close button.
  Widget settings_window() {
    const auto close = still("settings-close");
    EXPECT_TRUE(close);
    if (!close) return {};
    return {close->x + close->w - 440, close->y - 6, 452, 556};
  }

  fs::path folder = velmora::testing::test_folder();
  fs::path server_output = folder / "server-out.txt";
  fs::path probe = folder / "probe.jsonl";
  fs::path errors = folder / "stderr.txt";
  fs::path executable;
  std::deque<std::string> environment_names;
  std::deque<velmora::testing::ScopedEnv> server_environment;
  std::optional<child_process::Child> server;
  std::optional<child_process::Child> game;
  std::optional<child_process::Child> program;
  std::optional<std::uint64_t> window;
  std::array<int, 2> origin{};
  int nudges = 0;
};

TEST_F(GamePagesProgram, AnnAddsSeesAndHidesHerGameAndBobsPhoneGameShowsInHisCards) {
  if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
  ASSERT_NO_FATAL_FAILURE(start_server());
  ASSERT_TRUE(app::install_options::write_install_options({{"Language", "en"}}));
  ASSERT_NO_FATAL_FAILURE(sign_in_ann());
  ASSERT_NO_FATAL_FAILURE(start_game());
  velmora::testing::FakeFileChooser chooser(0, {gui::file_uri(executable.string())});
  ASSERT_TRUE(chooser.start()) << "the file chooser's portal could not own its name";
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(still("sidebar-main-menu")) << "no main screen: " << file_text(errors);

  // ---- the page: the game added by hand, then found running -----------------------------------
  ASSERT_NO_FATAL_FAILURE(open_game_page());
  ASSERT_NO_FATAL_FAILURE(scroll_page_to("game-activity-add-executable", true));
  const auto field = still("game-activity-name");
  ASSERT_TRUE(field);
  click(*field);
  ASSERT_TRUE(gui::wait_for_caret_in(probe.string(), *field, limit, [&] { nudge(); }))
      << "the name field took no focus";
  gui::type_text("Moon Lake");
  ASSERT_TRUE(eventually([&] { return widgets()["game-activity-add-executable"].enabled; }));
  ASSERT_NO_FATAL_FAILURE(click("game-activity-add-executable"));
  const auto catalog = id_like("game-activity-catalog#", "-primary");
  if (!catalog) keep("no_catalog_row", {0, 0, 1180, 760}, 0);
  ASSERT_TRUE(catalog) << "the game was not added; the chooser was asked " << chooser.calls().size()
                       << " times; the program's errors: " << file_text(errors);
  const std::string game_id =
      catalog->substr(std::string_view("game-activity-catalog#").size(), catalog->size() - 22 - 8);
  const std::string running_hide = "game-activity-running#" + game_id + "-primary";
  ASSERT_TRUE(eventually([&] {
    nudge();
    return widgets().contains(running_hide);
  })) << "the added game was not found running";
  ASSERT_NO_FATAL_FAILURE(scroll_page_to(*catalog, true));
  keep("page_added_running", settings_window(), 0);

  // The drop-down lists it after "Automatic".
  ASSERT_NO_FATAL_FAILURE(scroll_page_to("game-activity-preferred", false));
  ASSERT_NO_FATAL_FAILURE(click("game-activity-preferred"));
  keep("page_drop_down", settings_window(), 0);
  ASSERT_NO_FATAL_FAILURE(click("game-activity-preferred"));

  // ---- hidden, and shown again ----------------------------------------------------------------
  ASSERT_NO_FATAL_FAILURE(scroll_page_to(running_hide, true));
  ASSERT_NO_FATAL_FAILURE(click(running_hide));
  const std::string shown_again = "game-activity-hidden#" + game_id + "-primary";
  ASSERT_TRUE(eventually([&] {
    nudge();
    return widgets().contains(shown_again);
  })) << "the game did not move to Hidden games";
  EXPECT_FALSE(widgets().contains(running_hide));
  ASSERT_NO_FATAL_FAILURE(scroll_page_to(shown_again, true));
  keep("page_hidden", settings_window(), 0);
  const fs::path prefs = fs::path(std::getenv("XDG_DATA_HOME")) / "orvane" / "velmora" /
                         "game-activity" / (std::to_string(ann_id) + ".json");
  EXPECT_NE(file_text(prefs).find("\"hidden\": {\n    \"" + game_id + "\": \"Moon Lake\""),
            std::string::npos)
      << file_text(prefs);
  // Shown again, it is the game her profile shows.
  ASSERT_NO_FATAL_FAILURE(click(shown_again));
  ASSERT_TRUE(eventually([&] {
    nudge();
    return widgets().contains(running_hide);
  })) << "the game did not come back among the running games";
  ASSERT_NO_FATAL_FAILURE(click("settings-close"));

  // ---- her profile's card ---------------------------------------------------------------------
  ASSERT_NO_FATAL_FAILURE(menu_item("main-menu-profile"));
  const auto own = still("game-card#" + game_id);
  ASSERT_TRUE(own) << "no game card in the profile";
  keep("ann_profile_card", *own, 12);
  ASSERT_NO_FATAL_FAILURE(click("my-profile-close"));

  // ---- Bob's phone game: his member row in the group's chat info, his user card ---------------
  // The server's chats in its order: the direct chat with Bob first, then the group with him.
  std::set<int64_t> chats;
  ASSERT_TRUE(eventually([&] {
    chats.clear();
    for (const auto &[id, w] : widgets())
      if (id.starts_with("chat-row#")) chats.insert(std::stoll(id.substr(9)));
    if (chats.size() < 2) nudge();
    return chats.size() >= 2;
  })) << "the chats did not arrive";
  const std::string group = std::to_string(*chats.begin() + 1);
  // Rows move while the first sync brings chats in: the click is repeated until the group opens.
  bool opened = false;
  for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
    ASSERT_NO_FATAL_FAILURE(click("chat-row#" + group));
    opened = eventually([&] {
      nudge();
      return widgets().contains("chat-header#" + group);
    });
  }
  ASSERT_TRUE(opened) << "the group did not open";
  const auto call = still("chat-header-call");
  ASSERT_TRUE(call);
  ASSERT_NO_FATAL_FAILURE(click("chat-header-open-info"));
  // The members come below the panel's other sections: the wheel over the panel brings Bob's row
  // and his card into view.
  ASSERT_TRUE(eventually([&] {
    const auto all = widgets();
    if (const auto at = all.find("game-card-compact#terraria");
        at != all.end() && all.contains("chat-member-row#5100") &&
        at->second.y + at->second.h < call->y + 640)
      return true;
    gui::click(origin[0] + static_cast<int>(call->x - 30),
               origin[1] + static_cast<int>(call->y + 400), 5);
    std::this_thread::sleep_for(300ms);
    return false;
  })) << "no card under Bob's member row";
  const auto member = still("chat-member-row#5100");
  const auto member_card = still("game-card-compact#terraria");
  ASSERT_TRUE(member && member_card);
  keep("bob_member_row",
       {member->x, member->y, std::max(member->w, member_card->w),
        member_card->y + member_card->h - member->y},
       10);
  click(*member);
  const auto full = still("game-card#terraria");
  ASSERT_TRUE(full) << "no card in Bob's user card";
  const auto card_close = still("user-card-close");
  ASSERT_TRUE(card_close);
  keep("bob_user_card",
       {card_close->x + card_close->w - 372, card_close->y - 6, 382,
        full->y + full->h + 12 - card_close->y},
       0);
}

} // namespace
} // namespace game_pages_test
