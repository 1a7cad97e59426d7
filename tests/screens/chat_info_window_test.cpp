// The chat info panel in a real window on the test's X server: the floating panel of a group with
// two participants on its map, the panel docked beside the chat after its tile widened the window
// through the frame host, and a member's management popup, each as a loose screenshot; the chat
// link copied to the clipboard and read back by another X client (xclip); closing the docked panel
// gives the width back. The management section of a group (the owner's view) and of a channel
// with its voice rooms, the channel's background window, and two chosen users as chips in the
// add-members section, as loose screenshots too.
#include "support/gui/gui_harness.hpp"
#include "support/gui/main_screen_window.hpp"
#include "ui/toolkit/gui_fixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>

#include "app/messenger_app.hpp"
#include "calls_ui/rooms.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "screens/chat_info.hpp"
#include "screens/location_ui.hpp"
#include "screens/new_chat.hpp"
#include "screens/root_view.hpp"
#include "screens/sidebar.hpp"
#include "support/memory_keyring.hpp"
#include "support/sample_pictures.hpp"
#include "support/temp_home.hpp"
#include "ui/backgrounds.hpp"
#include "ui/icons.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/ui.hpp"

namespace chat_info_window_test {
namespace {

using namespace ui::toolkit;
using namespace velmora::testing::gui;
using client_core::models::ChatKind;
using client_core::models::MessageKind;
using client_core::models::MessageStatus;

// The test's clock and context; window sizes go to the real window, as the program's host does.
class ResizingHost final : public app::FrameHost {
public:
  ResizingHost(Context &ctx, Window &window) : ctx_(ctx), window_(window) {}
  Context &ctx() override { return ctx_; }
  double now() const override { return ctx_.input().time; }
  app::ViewportInfo viewport() const override { return {}; }
  app::DisplayKind display_kind() const override { return app::DisplayKind::x11; }
  bool can_open_native_windows() const override { return false; }
  void send(app::ViewportCommand command) override {
    if (const auto *size = std::get_if<app::command::InnerSize>(&command))
      window_.set_size_points(size->width, size->height);
  }
  void request_repaint_after(std::chrono::milliseconds) override {}

private:
  Context &ctx_;
  Window &window_;
};

std::optional<std::string> run_output(const char *command) {
  FILE *pipe = ::popen(command, "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    out.append(buffer.data(), n);
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

class ChatInfoOnScreen : public MainScreenWindow {
protected:
  void SetUp() override {
    settle_rounds = 120;
    // 900 wide, so the docked width (1260) still fits the test's 1280-point screen.
    open_window(900, 640);
    ASSERT_FALSE(HasFatalFailure());
    window->set_position(0, 0); // the widened window stays on the screen

    auto store = open_store();
    ASSERT_TRUE(store);
    client_core::models::NewChat c;
    c.remote_id = "r-design";
    c.title = "Design team";
    c.kind = ChatKind::group;
    c.description = "Mock-ups, reviews and the style guide at velmora.app/style.";
    c.public_link_slug = "design-team";
    c.role = "admin";
    c.created_by_public_user_id = 7;
    c.profile_background = "gradient2:parallel:#3A7BD5|#00D2FF";
    c.avatar_path =
        "data:image/png;base64," + std::string(velmora::testing::sample_pictures::green_png);
    design = store->upsert_remote_chat(c)->id;
    const auto message = [&](std::string author, std::string body, int64_t at, MessageKind kind) {
      client_core::models::NewMessage m;
      m.chat_id = design;
      m.server_message_id = "s-" + std::to_string(at);
      m.author_name = std::move(author);
      m.body = std::move(body);
      m.sent_at = at;
      m.kind = kind;
      m.status = MessageStatus::read;
      return store->insert_message(m)->id;
    };
    message("mia", "The review notes: https://velmora.app/review", 1'700'000'000,
            MessageKind::message);
    const auto attach = [&](int64_t message_id, std::string name, std::string mime) {
      client_core::models::NewAttachment a;
      a.message_id = message_id;
      a.file_name = std::move(name);
      a.mime_type = std::move(mime);
      a.size_bytes = 2048;
      a.upload_status = "complete";
      a.upload_progress = 100;
      ASSERT_TRUE(store->insert_attachment(a));
    };
    attach(message("bo", "", 1'700'000'060, MessageKind::voice), "note.ogg", "audio/ogg");
    attach(message("cy", "The new icons", 1'700'000'120, MessageKind::message), "icons.png",
           "image/png");
    std::vector<client_core::models::ChatMember> members;
    for (const auto &[id, first, last, role, status] :
         {std::tuple{int64_t{7}, "Mia", "Chen", "admin", "offline"},
          std::tuple{int64_t{8}, "Bo", "Lind", "admin", "offline"},
          std::tuple{int64_t{9}, "Cy", "Moss", "moderator", "online"},
          std::tuple{int64_t{10}, "Dee", "Park", "member", "online"}}) {
      client_core::models::ChatMember m;
      m.chat_id = design;
      m.public_user_id = id;
      m.username = common_lower(first);
      m.first_name = first;
      m.last_name = last;
      m.show_first_name = m.show_last_name = true;
      m.role = role;
      m.status = status;
      m.last_seen_label = std::string(status) == "online" ? "" : "last seen recently";
      members.push_back(m);
    }
    ASSERT_TRUE(store->replace_chat_members(design, members));

    start(std::move(*store), design, std::make_unique<ResizingHost>(ctx, *window));
  }

  static std::string common_lower(std::string text) {
    for (char &ch : text)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return text;
  }

  // The main screen as the root view lays it out, the window layer over it, then the window's
  // size commands to the host.
  void draw(Context &c) override {
    ui::probe::begin_pass(c);
    const Rect screen = c.screen_rect();
    c.layer_painter(LayerId::background())
        .rect_filled(screen, {}, Color32::from_rgb(250, 252, 255));
    const bool docked = app->surfaces.chat_info && app->chat_info.docked;
    const auto layout = screens::root_view::main_layout(screen, docked);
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
    Ui root(c, LayerId::background(), Id::from_text("root"), screen, screen);
    app->app_windows(root, screen, docked, now);
    screens::chat_overlays::send_viewport_commands(*app, *host);
  }
  // Wheel steps over `over` until the widget is drawn above the window's bottom edge.
  // Until the widget's bottom lies `clear` points above the window's (clear of a bar there).
  void scroll_to(const std::string &id, Vec2 over, float clear = 60.0f) {
    move_pointer(origin[0] + static_cast<int>(over.x), origin[1] + static_cast<int>(over.y));
    settle();
    for (int i = 0; i < 40; ++i) {
      const auto *found = ui::probe::find(ctx, id);
      if (found != nullptr && found->rect.max.y < ctx.screen_rect().max.y - clear) break;
      press_button(5);
      release_button(5);
      settle(0.05);
    }
    settle();
  }
  void pointer_away() {
    move_pointer(origin[0] + 5, origin[1] + 630);
    settle();
  }
  int width() const { return static_cast<int>(std::lround(ctx.screen_rect().width())); }

  int64_t design = 0;
};

TEST_F(ChatInfoOnScreen, FloatingThenDockedThenAMembersPopup) {
  app->change_chat_info(ctx, screens::chat_info::Change::open_floating);
  pointer_away();
  EXPECT_NE(ui::probe::find(ctx, "chat-info-tile-dock"), nullptr);
  // Two participants share their places; no load replaces them while the test looks.
  auto &map = app->location.chat_info_map;
  for (int i = 0; i < 400 && map.marker_receiver; ++i)
    settle(0.01);
  ASSERT_FALSE(map.marker_receiver);
  map.section_markers = {{9, "cy", {55.7539, 37.6208, std::nullopt, 0}},
                         {10, "dee", {55.7298, 37.6031, std::nullopt, 0}}};
  map.next_refresh = 1e12;
  map.fit(380.0f);
  window->request_repaint();
  settle();
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2),
                                "chat_info_floating",
                                {.per_channel = 24, .differing_pixels = 400}));

  // The link reaches the clipboard, where another client reads it.
  scroll_to("public-link-copy", {660.0f, 500.0f});
  click_on("public-link-copy");
  EXPECT_EQ(app->status, "Link copied.");
  // The window answers the reader while it draws, so the reader runs beside the frames.
  auto reading = std::async(std::launch::async,
                            [] { return run_output("timeout 20 xclip -selection clipboard -o"); });
  for (int i = 0;
       i < 400 && reading.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++i)
    settle(0.01);
  const auto copied = reading.get();
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, "https://velmora.app/design-team");

  // The dock tile: the window grows by the panel's width and the chat keeps its own.
  click_on("chat-info-tile-dock");
  settle();
  EXPECT_TRUE(app->surfaces.chat_info && app->chat_info.docked);
  EXPECT_EQ(width(), 1260);
  EXPECT_TRUE(app->chat_info.widened);
  pointer_away();
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2),
                                "chat_info_docked", {.per_channel = 24, .differing_pixels = 500}));

  // A member's popup from its management button.
  scroll_to("chat-member-menu#10", {1080.0f, 400.0f});
  click_on("chat-member-menu#10");
  EXPECT_NE(ui::probe::find(ctx, "member-role-moderator"), nullptr);
  move_pointer(origin[0] + 5, origin[1] + 5);
  settle();
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2),
                                "chat_info_member_popup",
                                {.per_channel = 24, .differing_pixels = 500}));

  // Closing the docked panel gives the width back.
  move_pointer(origin[0] + 5, origin[1] + 630);
  press_button();
  release_button();
  settle();
  click_on("chat-info-close");
  settle();
  EXPECT_FALSE(app->surfaces.chat_info);
  EXPECT_EQ(width(), 900);
}

// The banners as the development server seeds them: the group's four colours in rings with its
// title flowing in a palette, then a two-colour cone under a real JPEG photo in the data folder.
TEST_F(ChatInfoOnScreen, TheBannersOfAFourColourCircleAndOfAConeUnderAPhoto) {
  RgbaImage hills{320, 120, std::vector<std::uint8_t>(320 * 120 * 4, 255)};
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 320; ++x) {
      const bool ground = y > 80 + static_cast<int>(12.0 * std::sin(x / 30.0));
      const auto i = (static_cast<std::size_t>(y) * 320 + static_cast<std::size_t>(x)) * 4;
      hills.pixels[i] = static_cast<std::uint8_t>(ground ? 40 : 250 - y);
      hills.pixels[i + 1] = static_cast<std::uint8_t>(ground ? 110 : 150 - y / 2);
      hills.pixels[i + 2] = static_cast<std::uint8_t>(ground ? 60 : 90 + y);
    }
  const auto photo = ui::backgrounds::save_draft_background_image(hills, "hills");
  ASSERT_TRUE(photo);
  const auto show = [&](std::string value, std::optional<std::string> picture) {
    for (auto &chat : app->chats)
      if (chat.id == design) {
        chat.profile_background = std::move(value);
        chat.profile_background_photo = std::move(picture);
      }
    window->request_repaint();
    settle();
  };
  show(
      R"(gradient4:circle:#F4B84A|#DA5B54|#7854DA|#3EABC6;fx1={"style":"gradient_flow","count":4})",
      std::nullopt);
  app->change_chat_info(ctx, screens::chat_info::Change::open_floating);
  pointer_away();
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2),
                                "chat_info_banner_circle",
                                {.per_channel = 24, .differing_pixels = 500}));
  show("gradient2:cone:#D65860|#7854DA", *photo);
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2),
                                "chat_info_banner_cone_photo",
                                {.per_channel = 24, .differing_pixels = 500}));
}

TEST_F(ChatInfoOnScreen, TheManagementSectionsOfAGroupAndAChannelAndTheAddMembersChips) {
  // The owner's view of the group, with the danger zone at its end.
  ASSERT_TRUE(app->core->store().connection().execute_batch(
      "UPDATE chats SET role = 'owner' WHERE id = " + std::to_string(design) + ";"));
  app->reload_chats();
  app->change_chat_info(ctx, screens::chat_info::Change::open_floating);
  app->chat_info.manage_open = true;
  pointer_away();
  scroll_to("start-destructive-chat-delete", {660.0f, 400.0f});
  pointer_away();
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2),
                                "chat_info_manage_group",
                                {.per_channel = 24, .differing_pixels = 500}));

  // Two chosen users as chips before the "Invite" button.
  auto &invite = app->invites[design];
  for (const auto &[id, name] : {std::pair{int64_t{21}, "dora"}, {int64_t{22}, "eli"}}) {
    client_core::models::UserSearchResult user;
    user.public_user_id = id;
    user.username = name;
    invite.selection.push_back(user);
  }
  app->chat_info.manage_open = false;
  app->chat_info.add_members_open = true;
  app->chat_info.scroll_target = screens::chat_info::scroll_to_add_members;
  pointer_away();
  scroll_to("invite-selected-members", {660.0f, 400.0f});
  pointer_away();
  EXPECT_NE(ui::probe::find(ctx, "invite-chip#22"), nullptr);
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2),
                                "chat_info_add_members",
                                {.per_channel = 24, .differing_pixels = 500}));

  // A channel: its access switches on and disabled, then its discussion switches.
  client_core::models::NewChat c;
  c.remote_id = "r-news";
  c.title = "Studio news";
  c.kind = ChatKind::channel;
  c.role = "owner";
  const auto channel = app->core->store().upsert_remote_chat(c);
  ASSERT_TRUE(channel);
  app->reload_chats();
  app->select_chat(channel->id);
  app->chat_info.add_members_open = false;
  app->chat_info.manage_open = true;
  app->change_chat_info(ctx, screens::chat_info::Change::open_floating);
  pointer_away();
  scroll_to("discussion-video", {660.0f, 400.0f});
  pointer_away();
  EXPECT_FALSE(ui::probe::find(ctx, "chat-access-posting")->enabled);
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2),
                                "chat_info_manage_channel",
                                {.per_channel = 24, .differing_pixels = 500}));

  // Its voice rooms: the owner's rules editor and both room buttons.
  app->calls.ui.snapshot.room_rules["r-news"].create = true;
  scroll_to("create-voice-room", {660.0f, 400.0f});
  press_button(4); // a step back up: the rules' heading shows too
  release_button(4);
  settle(0.05);
  pointer_away();
  EXPECT_NE(ui::probe::find(ctx, "create-voice-room"), nullptr);
  EXPECT_TRUE(ui::probe::find(ctx, "voice-room-rule-create")->enabled);
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2),
                                "chat_info_manage_voice_rooms",
                                {.per_channel = 24, .differing_pixels = 500}));

  // "Background" opens the customisation window on the channel's background.
  scroll_to("chat-background-v2", {660.0f, 400.0f});
  click_on("chat-background-v2");
  settle();
  pointer_away();
  EXPECT_TRUE(app->profile_windows.profile_customization_open);
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2),
                                "chat_info_manage_background",
                                {.per_channel = 24, .differing_pixels = 500}));
}

TEST_F(ChatInfoOnScreen, TheNewChatWindowForAGroupAndAChannelThenTheNewChatInTheSidebar) {
  screens::new_chat::reset(app->new_chat, "12345678");
  screens::new_chat::open_create_group(app->new_chat);
  app->new_chat.title = "Review crew";
  app->new_chat.description = "Weekly design reviews.";
  app->refresh_new_chat_public_link();
  for (const auto &[id, name] : {std::pair{int64_t{21}, "dora"}, {int64_t{22}, "eli"}}) {
    client_core::models::UserSearchResult user;
    user.public_user_id = id;
    user.username = name;
    app->new_chat.members.push_back(user);
  }
  app->surfaces.new_chat_form = true;
  pointer_away();
  EXPECT_NE(ui::probe::find(ctx, "new-chat-chip#22"), nullptr);
  EXPECT_EQ(app->new_chat.public_link, "https://velmora.app/review-crew-12345678");
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2),
                                "new_chat_group", {.per_channel = 24, .differing_pixels = 500}));

  // A channel: the posting note, its discussion switches and a voice room prepared for it.
  screens::new_chat::open_create_channel(app->new_chat);
  app->new_chat.title = "Studio news";
  app->new_chat.members.clear();
  app->new_chat.discussion_files = true;
  app->refresh_new_chat_public_link();
  app->calls.ui.new_channel_rooms.push_back(calls_ui::rooms::RoomDraft::new_room(""));
  app->calls.ui.new_channel_rooms.back().room.name = "Lobby";
  pointer_away();
  scroll_to("new-channel-room-add", {450.0f, 250.0f}, 130.0f);
  pointer_away();
  EXPECT_NE(ui::probe::find(ctx, "new-channel-room#0"), nullptr);
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2),
                                "new_chat_channel", {.per_channel = 24, .differing_pixels = 500}));

  // Made on this device (no server): the sidebar shows the Channels tab with it selected.
  click_on("create-chat");
  settle();
  pointer_away();
  EXPECT_FALSE(app->surfaces.new_chat_form) << app->status;
  ASSERT_TRUE(app->current_chat_id);
  EXPECT_EQ(app->chat_filter, screens::sidebar::ChatFilter::Channels);
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2),
                                "new_chat_created", {.per_channel = 24, .differing_pixels = 500}));
}

} // namespace
} // namespace chat_info_window_test
