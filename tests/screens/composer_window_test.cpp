// The composer in a real window on the test's X server, typed into through XTest: the panel with
// its four buttons, Return that sends, the mention list over a group of four, the edit menu opened
// by a right click on a misspelt word (Hunspell's English dictionary) or by Shift+F10, its Cut and
// Paste through the X clipboard that xclip reads and owns, and the header of an edit; files pasted
// from xclip's file list with Ctrl+V into the draft panel, an edit's file chips, and a timeline of
// a file card, two pictures and a video playing muted. Loose screenshots of each.
#include "support/gui/main_screen_window.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/messenger_app.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/clock.hpp"
#include "support/main_screen_pass.hpp"
#include "support/memory_keyring.hpp"
#include "support/temp_home.hpp"
#include "ui/icons.hpp"
#include "ui/probe.hpp"
#include "ui/spelling.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/text_edit.hpp"
#include "ui/toolkit/ui.hpp"

// Last: its macros would clash with the names above.
#include <X11/Xlib.h>

namespace composer_window_test {
namespace {

using namespace ui::toolkit;
using namespace velmora::testing::gui;
using client_core::models::ChatKind;
using client_core::models::MessageStatus;

// What a command printed on its standard output.
std::string run_output(const std::string &command) {
  std::string out;
  if (FILE *pipe = popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer{};
    for (std::size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
      out.append(buffer.data(), n);
    pclose(pipe);
  }
  return out;
}

// xclip owns the CLIPBOARD selection with these bytes as `target` (it forks to serve them), once
// the selection has an owner.
void own_clipboard(const std::string &target, const std::string &contents) {
  const auto file = velmora::testing::test_folder() / "clipboard-contents";
  std::ofstream(file, std::ios::binary) << contents;
  Display *d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const ::Window before = XGetSelectionOwner(d, clipboard);
  const std::string command =
      "xclip -selection clipboard -t " + target + " -i '" + file.string() + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  for (int i = 0; i < 500; ++i) {
    const ::Window owner = XGetSelectionOwner(d, clipboard);
    if (owner != 0 && owner != before) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XCloseDisplay(d);
}

// Where a label of a popup layer was painted, in window points.
std::optional<Rect> label_rect(Context &ctx, Id layer, std::string_view text) {
  if (const auto *shapes = ctx.find_layer_shapes({Order::foreground, layer}))
    for (std::size_t i = 0; i < ctx.layer_shape_count({Order::foreground, layer}); ++i)
      if (const auto *t = std::get_if<TextShape>(&(*shapes)[i].shape);
          t && t->galley->job && t->galley->job->text == text)
        return Rect::from_min_size(t->pos, t->galley->size());
  return std::nullopt;
}

class ComposerOnScreen : public MainScreenWindow {
protected:
  void SetUp() override {
    open_window(1000, 640);
    ASSERT_FALSE(HasFatalFailure());
    auto store = open_store();
    ASSERT_TRUE(store);
    const int64_t now = common::clock::now_unix();
    client_core::models::NewChat c;
    c.remote_id = "r-team";
    c.title = "Velmora developers";
    c.kind = ChatKind::group;
    c.role = "owner";
    c.allow_message_editing = true;
    c.updated_at = now - 3600;
    team = store->upsert_remote_chat(c)->id;
    // Four members: one shows her colour, one hides it.
    const auto member = [&](int64_t id, std::string username, std::string first,
                            std::optional<std::string> colour, bool shown) {
      client_core::models::ChatMember m;
      m.chat_id = team;
      m.public_user_id = id;
      m.username = std::move(username);
      m.first_name = std::move(first);
      m.show_first_name = true;
      m.username_color = std::move(colour);
      m.show_username_color = shown;
      return m;
    };
    const std::vector<client_core::models::ChatMember> members{
        member(41, "ann", "Ann", std::nullopt, false),
        member(42, "bob", "Bob", std::nullopt, false),
        member(43, "cara", "Cara", "#C2410C", false),
        member(44, "dana", "Dana", "#0F9D58", true),
    };
    ASSERT_TRUE(store->replace_chat_members(team, members));
    const auto message = [&](std::string author, std::string body, int64_t at, bool outgoing) {
      client_core::models::NewMessage m;
      m.chat_id = team;
      m.server_message_id = "s-" + std::to_string(at);
      m.author_name = std::move(author);
      m.body = std::move(body);
      m.sent_at = at;
      m.outgoing = outgoing;
      m.status = MessageStatus::read;
      return store->insert_message(m)->id;
    };
    message("bob", "The composer has its buttons now.", 1'700'000'000, false);
    own = message("me", "Then the edit menu is next.", 1'700'000'060, true);
    ASSERT_TRUE(store->connection().execute_batch(
        "UPDATE chats SET updated_at = " + std::to_string(now - 3600) + ";"));

    start(std::move(*store), team);
    move_pointer(sx(990), sy(630));
    settle();
  }

  void type(std::string_view text) {
    type_text(text);
    settle();
  }
  const ui::probe::Record *widget(const std::string &id) { return ui::probe::find(ctx, id); }
  void shot(const std::string &name) {
    EXPECT_TRUE(matches_reference(capture_window(window->native_handle()), name,
                                  {.per_channel = 40, .differing_pixels = 3000}));
  }

  Id field() const {
    return Id::from_text("composer-input").with(static_cast<std::uint64_t>(team));
  }
  // The field's cursor range as (primary, secondary) character indexes.
  std::pair<std::size_t, std::size_t> selection() {
    const auto state = TextEditState::load(ctx, field());
    if (!state || !state->cursor_range) return {99, 99};
    return {state->cursor_range->primary.index, state->cursor_range->secondary.index};
  }
  // Frames until the spelling worker's answer underlines `count` words.
  bool underlined(std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
      const auto *record = ui::spelling::find_editor(ctx, field());
      if (record && record->errors.size() == count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      move_pointer(sx(990 - static_cast<float>(i % 2)), sy(630)); // a frame to poll the answer
      settle();
    }
    return false;
  }
  void right_click_field() {
    const auto *input = widget("composer-input");
    ASSERT_NE(input, nullptr);
    click_at(input->rect.min.x + 4, input->rect.center().y, 3);
    ASSERT_NE(widget("edit-menu"), nullptr);
  }

  int64_t team = 0, own = 0;
};

TEST_F(ComposerOnScreen, ReturnSendsTheDraftAndShiftReturnAddsALine) {
  ASSERT_TRUE(app->composer_focused);
  const std::size_t before = app->messages.size();
  type("Ready");
  press_keys({"Shift_L", "Return"});
  press_keys({"Control_L", "Return"});
  type("set");
  EXPECT_EQ(app->composer_text, "Ready\n\nset");
  press_keys({"Return"});
  settle();
  EXPECT_EQ(app->composer_text, "") << "sent, nothing inserted";
  ASSERT_EQ(app->messages.size(), before + 1);
  EXPECT_EQ(app->messages.back().body, "Ready\n\nset");
  EXPECT_TRUE(app->composer_focused);
}

// Cut puts the two middle letters on the X clipboard, where another program reads them; Paste
// takes what another program owns; a clipboard with no text pastes nothing.
TEST_F(ComposerOnScreen, TheEditMenuCutsToTheXClipboardAndPastesFromIt) {
  type("abcd");
  press_keys({"Left"});
  press_keys({"Shift_L", "Left"});
  press_keys({"Shift_L", "Left"});
  settle();
  ASSERT_EQ(selection(), (std::pair<std::size_t, std::size_t>{1, 3}));
  ASSERT_NO_FATAL_FAILURE(right_click_field());
  EXPECT_EQ(selection(), (std::pair<std::size_t, std::size_t>{1, 3})) << "the selection stays";
  for (const char *row : {"Cut    Ctrl+X", "Copy    Ctrl+C", "Delete"})
    EXPECT_TRUE(widget(std::string("edit-menu#") + row)->enabled) << row;
  click_on("edit-menu#Cut    Ctrl+X");
  EXPECT_EQ(app->composer_text, "ad");
  EXPECT_EQ(selection(), (std::pair<std::size_t, std::size_t>{1, 1}));
  // The window owns the selection now; xclip asks it (the loop answers while it waits).
  std::string copied;
  for (int i = 0; i < 100 && copied != "bc"; ++i) {
    auto reader = std::async(std::launch::async, [] {
      return run_output("timeout 5 xclip -selection clipboard -o 2>/dev/null");
    });
    while (reader.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
      settle(0.01);
    copied = reader.get();
  }
  EXPECT_EQ(copied, "bc");

  own_clipboard("UTF8_STRING", "from xclip \u05e9\u05dc\u05d5\u05dd");
  ASSERT_NO_FATAL_FAILURE(right_click_field());
  click_on("edit-menu#Paste    Ctrl+V");
  EXPECT_EQ(app->composer_text, "afrom xclip \u05e9\u05dc\u05d5\u05ddd");
  const std::string kept = app->composer_text;
  own_clipboard("image/png", "\x89PNG\r\n\x1a\n not text");
  ASSERT_NO_FATAL_FAILURE(right_click_field());
  click_on("edit-menu#Paste    Ctrl+V");
  EXPECT_EQ(app->composer_text, kept) << "no text on the clipboard: nothing changes";
  EXPECT_EQ(widget("edit-menu"), nullptr);
}

// Shift+F10 opens the menu from the keyboard: its spelling section is the word at the start of
// the selection, not the one under the pointer; the Spelling submenu beside it; a suggestion
// replaces exactly its word.
TEST_F(ComposerOnScreen, ShiftF10OffersTheWordAtTheSelectionStart) {
  type("Helo wrold");
  ASSERT_TRUE(underlined(2)) << "Hunspell never marked both words";
  press_keys({"Home"});
  const auto *input = widget("composer-input");
  ASSERT_NE(input, nullptr);
  // The pointer over the second word.
  move_pointer(sx(input->rect.min.x + 62), sy(input->rect.center().y));
  settle();
  press_keys({"Shift_L", "F10"});
  settle();
  ASSERT_NE(widget("edit-menu"), nullptr);
  EXPECT_NE(widget("spelling-suggestion#Help"), nullptr) << "the first word's";
  EXPECT_EQ(widget("spelling-suggestion#world"), nullptr) << "not the pointer's";
  const Id menu = field().with("edit-actions");
  const auto spelling = label_rect(ctx, menu, "Spelling");
  ASSERT_TRUE(spelling);
  move_pointer(sx(spelling->center().x), sy(spelling->center().y));
  settle();
  const Id sub_menu = field().with("spelling-menu");
  for (int i = 0; i < 20 && !label_rect(ctx, sub_menu, "Dictionary licenses"); ++i)
    settle();
  ASSERT_TRUE(label_rect(ctx, sub_menu, "Dictionary licenses")) << "the Spelling submenu";
  shot("composer_spelling_submenu");
  click_on("spelling-suggestion#Help");
  EXPECT_EQ(app->composer_text, "Help wrold");
  EXPECT_EQ(selection(), (std::pair<std::size_t, std::size_t>{4, 4})) << "after the word";
  EXPECT_EQ(widget("edit-menu"), nullptr);
}

TEST_F(ComposerOnScreen, TheFourButtonsBesideADraft) {
  ASSERT_TRUE(app->composer_focused);
  type("Ready for review");
  for (const char *id : {"composer-attach", "composer-emoji", "composer-record", "composer-send"})
    EXPECT_NE(widget(id), nullptr) << id;
  EXPECT_TRUE(widget("composer-send")->enabled);
  shot("composer_buttons");
}

TEST_F(ComposerOnScreen, AnAtSignListsTheGroupsMembers) {
  type("Thanks @");
  const auto *list = widget("mentions");
  ASSERT_NE(list, nullptr) << app->composer_text << " focused " << app->composer_focused
                           << " members " << app->members_by_chat.count(team);
  for (int id = 41; id <= 44; ++id)
    EXPECT_NE(widget("mention#" + std::to_string(id)), nullptr) << id;
  shot("composer_mentions");
  type("da");
  EXPECT_EQ(widget("mention#41"), nullptr);
  const auto *dana = widget("mention#44");
  ASSERT_NE(dana, nullptr);
  click_at(dana->rect.center().x, dana->rect.center().y);
  EXPECT_EQ(app->composer_text, "Thanks <@44> ");
  EXPECT_TRUE(app->composer_focused);
}

TEST_F(ComposerOnScreen, ARightClickOnAMisspeltWordOffersItsSuggestions) {
  type("Helo there");
  // The checker answers on its own thread once the text has rested for 300 ms.
  const Id field = Id::from_text("composer-input").with(static_cast<std::uint64_t>(team));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
    const auto *record = ui::spelling::find_editor(ctx, field);
    if (record && !record->errors.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    move_pointer(sx(990 - static_cast<float>(i % 2)), sy(630)); // a frame to poll the answer
    settle();
  }
  const auto *record = ui::spelling::find_editor(ctx, field);
  ASSERT_TRUE(record && !record->errors.empty()) << "Hunspell never marked the word";
  const auto *input = widget("composer-input");
  ASSERT_NE(input, nullptr);
  click_at(input->rect.min.x + 14, input->rect.center().y, 3);
  ASSERT_NE(widget("edit-menu"), nullptr);
  EXPECT_NE(widget("spelling-suggestion#Help"), nullptr) << "Hunspell's first suggestion";
  EXPECT_TRUE(widget("edit-menu#Paste    Ctrl+V")->enabled);
  EXPECT_FALSE(widget("edit-menu#Cut    Ctrl+X")->enabled) << "nothing is selected";
  shot("composer_edit_menu");
  const auto *add = widget("spelling-add");
  ASSERT_NE(add, nullptr);
  click_at(add->rect.center().x, add->rect.center().y);
  EXPECT_EQ(widget("edit-menu"), nullptr) << "the menu closes";
  const auto settings = ui::spelling::settings(ctx);
  std::lock_guard guard(settings->lock);
  EXPECT_TRUE(settings->value.words.contains("helo"));
}

TEST_F(ComposerOnScreen, EditingShowsItsHeaderAndSave) {
  app->editing_message_id = own;
  app->composer_text = "Then the edit menu is next, with spelling.";
  app->focus_composer = true;
  move_pointer(sx(980), sy(620));
  settle();
  const auto preview = screens::composer::composer_mode_preview(*app);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->title, "Editing");
  shot("composer_editing");
}

TEST_F(ComposerOnScreen, ALongDraftScrollsInsideTheInputToTheCaret) {
  // Seven lines typed: the input keeps three rows and shows the last ones, where the caret is.
  type("Line 1 of a long draft");
  for (int i = 2; i <= 7; ++i) {
    press_keys({"Shift_L", "Return"});
    type("Line " + std::to_string(i) + " of a long draft");
  }
  ASSERT_EQ(app->composer_text.substr(0, 22), "Line 1 of a long draft");
  const auto *input = widget("composer-input");
  ASSERT_NE(input, nullptr);
  EXPECT_LE(input->rect.height(), 68.5f);
  const auto caret = ctx.text_input_rect();
  ASSERT_TRUE(caret);
  EXPECT_GE(caret->min.y, input->rect.min.y - 0.5f);
  EXPECT_LE(caret->max.y, input->rect.max.y + 0.5f);
  shot("composer_long_draft");
}

TEST_F(ComposerOnScreen, TheNightHintIsPaleOnTheDarkGlass) {
  app->dark_mode = true;
  app::configure_style_for_theme(ctx, true); // as the frame driver does
  move_pointer(sx(980), sy(620));
  settle();
  shot("composer_night_hint");
}

} // namespace
} // namespace composer_window_test

namespace composer_window_test {
namespace {

namespace fs = std::filesystem;

// A gradient picture of `width` × `height` with a tint, as a PNG file.
fs::path gradient_png(const fs::path &path, int width, int height, std::uint8_t tint) {
  RgbaImage image{width, height,
                  std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t *p = &image.pixels[static_cast<std::size_t>((y * width + x) * 4)];
      p[0] = static_cast<std::uint8_t>(40 + 180 * x / width);
      p[1] = tint;
      p[2] = static_cast<std::uint8_t>(230 - 150 * y / height);
      p[3] = 255;
    }
  fs::create_directories(path.parent_path());
  EXPECT_TRUE(write_png(path.string(), image));
  return path;
}

// Three seconds of GStreamer's colour bars, 192 × 108, as VP8 in WebM: the same picture in every
// frame, so a screenshot of it playing is stable.
fs::path bars_webm(const fs::path &path) {
  fs::create_directories(path.parent_path());
  const std::string command = "gst-launch-1.0 -q videotestsrc pattern=smpte100 num-buffers=60 ! "
                              "video/x-raw,width=192,height=108,framerate=20/1 ! vp8enc "
                              "deadline=1 ! webmmux ! filesink location='" +
                              path.string() + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return path;
}

client_core::models::NewAttachment local_file(const fs::path &path, std::string mime) {
  client_core::models::NewAttachment a;
  a.file_name = path.filename().string();
  a.mime_type = std::move(mime);
  a.local_path = path.string();
  std::error_code error;
  a.size_bytes = static_cast<int64_t>(fs::file_size(path, error));
  a.upload_status = "complete";
  a.upload_progress = 100;
  return a;
}

// A chat whose messages carry files: a card, a grid of two pictures, a video that plays muted in
// the timeline, and one of the user's own with three files to edit.
class AttachmentsOnScreen : public MainScreenWindow {
protected:
  void SetUp() override {
    open_window(1000, 760);
    ASSERT_FALSE(HasFatalFailure());
    auto store = open_store();
    ASSERT_TRUE(store);
    const fs::path files = velmora::testing::test_folder() / "files";
    const fs::path dunes = gradient_png(files / "dunes.png", 210, 140, 120);
    const fs::path coast = gradient_png(files / "coast.png", 140, 140, 200);
    const fs::path clip = bars_webm(files / "walkthrough.webm");
    const fs::path specs = files / "specs.zip";
    std::ofstream(specs, std::ios::binary)
        << std::string("PK\x03\x04", 4) << std::string(4000, 'z');
    const fs::path notes = files / "notes.txt";
    std::ofstream(notes) << "Agenda\n1. Layouts\n2. Previews\n";
    const fs::path paper = files / "paper.pdf";
    std::ofstream(paper) << "%PDF-1.4 " << std::string(2000, 'p');

    client_core::models::NewChat c;
    c.remote_id = "r-review";
    c.title = "Design review";
    c.kind = ChatKind::group;
    c.role = "owner";
    c.allow_message_editing = true;
    const auto chat = store->upsert_remote_chat(c);
    ASSERT_TRUE(chat);
    review = chat->id;
    const int64_t now = common::clock::now_unix();
    const int64_t day = now - now % 86400;
    const auto post = [&](std::string id, std::string author, std::string body, int64_t at,
                          bool outgoing,
                          std::vector<client_core::models::NewAttachment> attachments) {
      client_core::models::NewMessage m;
      m.chat_id = review;
      m.server_message_id = std::move(id);
      m.author_name = std::move(author);
      m.body = std::move(body);
      m.sent_at = day + at;
      m.outgoing = outgoing;
      m.status = MessageStatus::read;
      auto stored = store->insert_message_with_attachments(m, attachments);
      EXPECT_TRUE(stored);
      return stored ? stored->first.id : 0;
    };
    // The user's own message first, so the newest, Bob's, fill the view.
    own = post("s-own", "me", "Files for the review", 9 * 3600, true,
               {local_file(notes, "text/plain"), local_file(dunes, "image/png"),
                local_file(paper, "application/pdf")});
    post("s-pictures", "bob", "Both mock-ups", 9 * 3600 + 60, false,
         {local_file(dunes, "image/png"), local_file(coast, "image/png")});
    post("s-video", "bob", "The walkthrough", 9 * 3600 + 120, false,
         {local_file(clip, "video/webm")});
    post("s-specs", "bob", "The specs", 9 * 3600 + 180, false,
         {local_file(specs, "application/zip")});
    draft_files = {dunes, notes, clip};
    start(std::move(*store), review);
  }

  // The root view's paste and drop handling before the main screen, as the program runs them.
  void draw(ui::toolkit::Context &c) override {
    if (app) {
      Ui root(c, LayerId::background(), Id::from_text("paste-root"), c.screen_rect(),
              c.screen_rect());
      app->handle_paste_and_drop(root, c.input().time);
    }
    MainScreenWindow::draw(c);
  }

  void rest_pointer() {
    move_pointer(sx(990), sy(750));
    settle();
  }
  void shot(const std::string &name) {
    // Half size keeps the references small.
    EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2), name,
                                  {.per_channel = 32, .differing_pixels = 1000}));
  }

  int64_t review = 0, own = 0;
  std::vector<fs::path> draft_files;
};

TEST_F(AttachmentsOnScreen, TheTimelineShowsAFileCardTwoPicturesAndAMutedVideo) {
  // The video plays in a player of the inline pool, muted, its frames in a texture.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until && app->media_jobs.inline_video_textures.empty())
    settle(0.05);
  ASSERT_EQ(app->media_jobs.inline_video_previews.size(), 1u);
  const auto &[id, preview] = *app->media_jobs.inline_video_previews.begin();
  EXPECT_TRUE(preview.player.muted);
  EXPECT_TRUE(preview.player.playing);
  EXPECT_FALSE(app->media_jobs.inline_video_textures.empty());
  rest_pointer();
  shot("attachments_timeline");
}

TEST_F(AttachmentsOnScreen, ThreeFilesPastedWithCtrlVWaitInTheDraftPanel) {
  std::string list;
  for (const fs::path &path : draft_files)
    list += "file://" + path.string() + "\r\n";
  own_clipboard("text/uri-list", list);
  rest_pointer();
  press_keys({"Control_L", "v"});
  settle();
  ASSERT_TRUE(app->media_jobs.attachment_draft) << app->status;
  const auto &draft = *app->media_jobs.attachment_draft;
  std::vector<std::string> wanted;
  for (const fs::path &path : draft_files)
    wanted.push_back(path.string());
  EXPECT_EQ(draft.paths, wanted);
  // The picture goes hidden; the text file has no spoiler and needs its ZIP.
  EXPECT_EQ(ui::probe::find(ctx, "attachment-draft-spoiler-1"), nullptr);
  click_on("attachment-draft-spoiler-0");
  EXPECT_EQ(app->media_jobs.attachment_draft->spoilers, (std::vector<bool>{true, false, false}));
  EXPECT_FALSE(widget("attachment-draft-send").enabled) << "the text file needs packing first";
  rest_pointer();
  shot("attachment_draft_three_files");
  click_on("attachment-draft-cancel");
  EXPECT_FALSE(app->media_jobs.attachment_draft);
}

TEST_F(AttachmentsOnScreen, EditingAMessagesFilesShowsTheChipsAndTheSelectedList) {
  app->editing_message_id = own;
  app->composer_text = "Files for the review";
  rest_pointer();
  ASSERT_NE(ui::probe::find(ctx, "edit-attachment-chip#2"), nullptr);
  click_on("edit-attachment-remove#1");
  ASSERT_TRUE(app->chat_overlays.replacing_attachments);
  EXPECT_EQ(app->chat_overlays.replacement_files.size(), 2u);
  rest_pointer();
  shot("edit_attachment_chips");
}

} // namespace
} // namespace composer_window_test
