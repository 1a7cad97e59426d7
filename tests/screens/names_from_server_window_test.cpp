// Names in their own colours as the development server gives them, in a real window on the test's
// X server: Ann signs in to the server with her mailed code and syncs her store, then the program
// shows that store with the group open and its info panel docked. Ann's red-to-blue gradient with
// fire and particles, Bob's neon glow and Cara's hidden colour (a plain name) are compared loosely
// with small references of the chat list, Bob's bubble and the member rows, at a fixed clock.
// Once more with animations off: the same pictures in their first frame, and nothing asks for
// another frame.
#include "support/gui/main_screen_window.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "client_core/child_process.hpp"
#include "client_core/service/client_core.hpp"
#include "screens/chat_info.hpp"
#include "screens/root_view.hpp"
#include "support/scoped_env.hpp"

namespace names_from_server_window_test {
namespace {

using namespace ui::toolkit;
using namespace velmora::testing::gui;
namespace fs = std::filesystem;
namespace child_process = client_core::child_process;

// A guard against a hung server, not a measure: a sanitizer build seeds in seconds.
constexpr auto server_limit = std::chrono::seconds(120);
constexpr int64_t ann_id = 4200;
constexpr int64_t bob_id = 5100;
constexpr int64_t cara_id = 6100;

std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// What `find` returns once it returns something, asked every 50 ms up to the limit.
template <class F> auto eventually(F find) -> decltype(find()) {
  for (const auto give_up = std::chrono::steady_clock::now() + server_limit;
       std::chrono::steady_clock::now() < give_up;
       std::this_thread::sleep_for(std::chrono::milliseconds(50)))
    if (auto found = find()) return found;
  return {};
}

// The value after "export NAME=" in the server's environment file.
std::optional<std::string> exported(const std::string &lines, const std::string &name) {
  const std::string head = "export " + name + "=";
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(head)) return line.substr(head.size());
  return std::nullopt;
}

class NamesFromTheServer : public MainScreenWindow {
protected:
  void SetUp() override {
    // The effects ask for frames all along, so the window never falls quiet: a settle is a
    // fixed number of frames.
    settle_rounds = 16;
    open_window(1240, 700);
    ASSERT_FALSE(HasFatalFailure());
    window->set_position(0, 0);
    const fs::path folder = velmora::testing::test_folder() / "server";
    fs::create_directories(folder);
    const fs::path env_file = folder / "server.env";
    const fs::path printed = folder / "printed.txt";
    const int out = ::open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    auto started = child_process::spawn_at(
        DEV_SERVER_PATH, {"--env-file", env_file.string(), "--state", (folder / "state").string()},
        {child_process::Stream::null, child_process::Stream::descriptor, out,
         child_process::Stream::inherit});
    ::close(out);
    ASSERT_TRUE(started) << started.error();
    server.emplace(std::move(*started));
    const auto lines = eventually([&]() -> std::optional<std::string> {
      std::string text = read_file(env_file);
      if (!exported(text, "ORVANE_WS_URL")) return std::nullopt;
      return text;
    });
    ASSERT_TRUE(lines) << "the development server did not start";
    velmora::testing::ScopedEnv api("ORVANE_API_URL", exported(*lines, "ORVANE_API_URL"));
    velmora::testing::ScopedEnv ws("ORVANE_WS_URL", exported(*lines, "ORVANE_WS_URL"));

    // Ann's store, synced from the server as her first sign-in leaves it.
    {
      auto store = open_store();
      ASSERT_TRUE(store);
      client_core::service::ClientCore core(
          std::move(*store),
          client_core::protocol::server_endpoint::ServerEndpoint::from_env_or_default());
      auto challenge = core.request_login_code({"ann@example.test", "ann-dev-password"});
      ASSERT_TRUE(challenge) << challenge.error().to_string();
      const std::string head = "code for ann@example.test: ";
      const auto code = eventually([&]() -> std::optional<std::string> {
        const std::string text = read_file(printed);
        const auto at = text.find(head);
        const auto end = at == std::string::npos ? at : text.find('\n', at);
        if (end == std::string::npos) return std::nullopt;
        return text.substr(at + head.size(), end - at - head.size());
      });
      ASSERT_TRUE(code) << read_file(printed);
      ASSERT_TRUE(core.verify_login_code(challenge->challenge_id, *code));
      auto synced = core.sync_remote_state_from(true);
      ASSERT_TRUE(synced) << synced.error().to_string();
      const auto chats = core.store().chats();
      ASSERT_TRUE(chats);
      for (const auto &chat : *chats)
        if (chat.kind == client_core::models::ChatKind::group && chat.title == "Velmora developers")
          group = chat.id;
      ASSERT_NE(group, 0);
    }
    server.reset(); // the program below never reaches it: what it shows is the store

    auto store = open_store();
    ASSERT_TRUE(store);
    start(std::move(*store), group);
    auto members = app->core->chat_members(group);
    ASSERT_TRUE(members);
    app->members_by_chat[group] = std::move(*members);
    app->change_chat_info(ctx, screens::chat_info::Change::open_docked);
    move_pointer(origin[0] + 1230, origin[1] + 690);
    settle();
  }

  // The sidebar, the chat and the docked info panel as the root view lays them out.
  void draw(Context &c) override {
    ui::probe::begin_pass(c);
    const Rect screen = c.screen_rect();
    c.layer_painter(LayerId::background())
        .rect_filled(screen, {}, Color32::from_rgb(250, 252, 255));
    const auto layout = screens::root_view::main_layout(screen, true);
    const double now = c.input().time;
    Ui side(c, LayerId::background(), Id::from_text("side"), layout.sidebar, layout.sidebar);
    app->sidebar(side, now, 0);
    Ui area(c, LayerId::background(), Id::from_text("area"), layout.main, layout.main);
    app->chat_template(area, now, 0);
    if (layout.info_panel) {
      Ui info(c, LayerId::background(), Id::from_text("info"), *layout.info_panel,
              *layout.info_panel);
      app->chat_info_side_panel(info, *layout.info_panel, now);
    }
  }

  // A few frames a twentieth of a second apart, for a wheel step to land and scroll.
  void frames(int rounds) {
    for (int round = 0; round < rounds; ++round) {
      clock += 0.05;
      for (auto *w : loop->wait(std::chrono::milliseconds(40)))
        run_pass(*w, ctx, [this](Context &c) { draw(c); });
    }
  }

  // `rounds` frames at the one clock `at`; how many of the last rounds drew nothing.
  int frames_at(double at, int rounds) {
    clock = at;
    int quiet = 0;
    for (int round = 0; round < rounds; ++round) {
      const auto due = loop->wait(std::chrono::milliseconds(40));
      quiet = due.empty() ? quiet + 1 : 0;
      for (auto *w : due)
        run_pass(*w, ctx, [this](Context &c) { draw(c); });
    }
    return quiet;
  }

  // Wheel steps over the info panel until the member row stands above the window's bottom.
  void scroll_to_member(int64_t id) {
    const std::string row = "chat-member-row#" + std::to_string(id);
    // Below the participants' map, which takes the wheel for its zoom.
    move_pointer(origin[0] + 1080, origin[1] + 620);
    settle();
    for (int i = 0; i < 60; ++i) {
      const auto *found = ui::probe::find(ctx, row);
      if (found != nullptr && found->rect.max.y < ctx.screen_rect().max.y - 40.0f) break;
      press_button(5);
      release_button(5);
      frames(4);
    }
    move_pointer(origin[0] + 1230, origin[1] + 690);
    settle();
  }

  // Wheel steps over the chat until Bob's "Glad to be here." is wholly in view; its id.
  int64_t bobs_message_in_view() {
    int64_t id = 0;
    for (const auto &m : app->messages)
      if (m.author_name == "@bob" && m.body == "Glad to be here.") id = m.id;
    if (id == 0) return 0;
    // Below the header and the pinned bar, above the composer.
    const Rect chat =
        screens::root_view::main_layout(ctx.screen_rect(), true).main.expanded2({0.0f, -130.0f});
    move_pointer(origin[0] + 600, origin[1] + 400);
    settle();
    for (int i = 0; i < 60; ++i) {
      const auto *bubble = ui::probe::find(ctx, "timeline-message#" + std::to_string(id));
      if (bubble != nullptr && chat.contains_rect(bubble->rect)) break;
      press_button(5);
      release_button(5);
      frames(4);
    }
    move_pointer(origin[0] + 1230, origin[1] + 690);
    settle();
    const auto *bubble = ui::probe::find(ctx, "timeline-message#" + std::to_string(id));
    return bubble != nullptr && chat.contains_rect(bubble->rect) ? id : 0;
  }

  // The three pictures: the chat list with the times covered, Bob's bubble and the member rows.
  void expect_pictures(const std::string &suffix) {
    const RgbaImage shot = capture_window(window->native_handle());
    const Rect list = screens::root_view::main_layout(ctx.screen_rect(), true).sidebar;
    RgbaImage chats = crop(shot, 0, 0, static_cast<int>(list.max.x), 420);
    // The rows' relative times and unread badges follow the wall clock of the seeding.
    cover(chats, static_cast<int>(list.max.x) - 62, 100, 50, 320);
    EXPECT_TRUE(matches_reference(chats, "names_chat_list" + suffix,
                                  {.per_channel = 32, .differing_pixels = 900}));

    const auto *bubble = ui::probe::find(ctx, "timeline-message#" + std::to_string(bob_message));
    ASSERT_NE(bubble, nullptr);
    const Rect b = bubble->rect.expanded(12.0f);
    RgbaImage sender = crop(shot, static_cast<int>(b.min.x), static_cast<int>(b.min.y),
                            static_cast<int>(b.width()), static_cast<int>(b.height()));
    // So does the bubble's time.
    cover(sender, static_cast<int>(b.width()) - 124, static_cast<int>(b.height()) - 42, 104, 30);
    EXPECT_TRUE(matches_reference(sender, "names_bubble_sender" + suffix,
                                  {.per_channel = 32, .differing_pixels = 300}));

    Rect rows = Rect::nothing();
    for (const int64_t id : {ann_id, bob_id, cara_id}) {
      const auto *row = ui::probe::find(ctx, "chat-member-row#" + std::to_string(id));
      ASSERT_NE(row, nullptr) << id;
      rows = rows.united(row->rect);
    }
    rows = rows.expanded(8.0f);
    EXPECT_TRUE(matches_reference(
        crop(shot, static_cast<int>(rows.min.x), static_cast<int>(rows.min.y),
             static_cast<int>(rows.width()), static_cast<int>(rows.height())),
        "names_member_rows" + suffix, {.per_channel = 32, .differing_pixels = 700}));
  }

  std::optional<child_process::Child> server;
  int64_t group = 0;
  int64_t bob_message = 0;
};

TEST_F(NamesFromTheServer, ChatListBubbleAndMemberRowsThenWithAnimationsOff) {
  bob_message = bobs_message_in_view();
  ASSERT_NE(bob_message, 0) << "Bob writes in the group";
  scroll_to_member(cara_id);
  // The members' paints as the server gave them: Cara hides hers.
  const auto &members = app->members_by_chat[group];
  const auto paint_of = [&](int64_t id) {
    for (const auto &m : members)
      if (m.public_user_id == id) return name_effect_ui::member_username_paint(m);
    ADD_FAILURE() << id;
    return std::optional<name_effect_ui::UsernamePaint>();
  };
  ASSERT_TRUE(paint_of(ann_id));
  EXPECT_EQ(paint_of(ann_id)->effect.style, shared::name_effects::NameStyle::fire);
  EXPECT_TRUE(paint_of(ann_id)->end);
  ASSERT_TRUE(paint_of(bob_id));
  EXPECT_EQ(paint_of(bob_id)->effect.style, shared::name_effects::NameStyle::neon_glow);
  EXPECT_FALSE(paint_of(cara_id));

  // At 100.5 s the glow's pulse and the flames stand elsewhere than in their first frame.
  EXPECT_EQ(frames_at(100.5, 12), 0) << "the effects ask for their next frames";
  expect_pictures("");

  Style still = ctx.style();
  still.animation_time = 0.0f;
  ctx.set_style(still);
  window->request_repaint();
  EXPECT_GE(frames_at(100.5, 12), 3) << "with animations off nothing asks for frames";
  expect_pictures("_still");
}

} // namespace
} // namespace names_from_server_window_test
