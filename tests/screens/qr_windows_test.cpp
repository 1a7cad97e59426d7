// The QR code window, "Send as QR code" and the subscription preview, headless over a real store
// in the default place with the loopback fake API as the server: the card's entry points and
// regeneration, the save through the dialog seam, the QR picture's send job, and the preview's
// rows, notice and size.
#include <gtest/gtest.h>

#include <stb_image.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

#include "app/messenger_app.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "layer_windows_fixture.hpp"
#include "screens/attachment_menu.hpp"
#include "screens/file_dialog.hpp"
#include "screens/qr_card_image.hpp"
#include "screens/qr_export.hpp"
#include "screens/secondary_windows.hpp"
#include "screens/subscription_ui.hpp"
#include "support/temp_home.hpp"
#include "ui/icons.hpp"

namespace {

namespace fs = std::filesystem;
namespace sw = screens::secondary_windows;
namespace su = screens::subscription_ui;
using velmora::testing::layer_windows::Windows;

// Answers each save request at once with the path in answer, whatever the request says. The
// optional is filled even when answer is empty, so this dialog can neither cancel nor fail.
struct SaveTo final : screens::file_dialog::SaveDialog {
  std::string answer;
  std::expected<std::optional<std::string>, std::string>
  save_file(const screens::file_dialog::SaveFileRequest &) override {
    return std::optional<std::string>(answer);
  }
};

// Answers every pick with its paths and remembers what it was asked.
struct PickThese final : screens::file_dialog::FileDialog {
  // Set before the dialog is handed to the app, because open_files reads it from whatever thread
  // the pick runs on.
  std::vector<std::string> paths;
  // Guards asked, so that open_files may run on a worker while the test thread reads the count
  // through asked_count.
  std::mutex mutex;
  std::vector<screens::file_dialog::OpenFilesRequest> asked;
  std::expected<std::vector<std::string>, std::string>
  open_files(const screens::file_dialog::OpenFilesRequest &request) override {
    const std::lock_guard lock(mutex);
    asked.push_back(request);
    return paths;
  }
  std::size_t asked_count() {
    const std::lock_guard lock(mutex);
    return asked.size();
  }
};

class QrWindow : public Windows {
protected:
  // The hook set here replaces real texture uploads with bookkeeping, so the tests can follow a
  // card's texture from its making to its release without a graphics device.
  void SetUp() override {
    Windows::SetUp();
    // Textures by name as the card makes them; a released one leaves.
    ui::icons::set_texture_upload(
        host.ctx(),
        [this](std::string_view name, int, int, auto) {
          // Counts every upload and never goes down, while live loses an entry on release.
          // Comparing the two tells how many cards were made from how many are still held.
          ++uploads;
          // The id is raised before use, so the first texture gets 1 and no id is handed out
          // twice.
          live[++next_texture] = std::string(name);
          return std::optional<ui::toolkit::TextureId>(next_texture);
        },
        [this](ui::toolkit::TextureId id) { live.erase(id); });
  }
  // Looks only at textures not yet released. Two held under one name count as 2, since live is
  // keyed by id, so a result of 1 also proves that the older card of that name was let go.
  std::size_t uploads_named(std::string_view name) {
    return static_cast<std::size_t>(
        std::ranges::count_if(live, [&](const auto &entry) { return entry.second == name; }));
  }
  int uploads = 0;
  ui::toolkit::TextureId next_texture = 0;
  std::map<ui::toolkit::TextureId, std::string> live;
  // Writes a real PNG of 32 by 32 pixels under the test folder and returns its path, for tests
  // that need a file the app can open. Its 4096 bytes of pixel data are all 200.
  fs::path picture() {
    const fs::path path = velmora::testing::test_folder() / "pictures" / "qr.png";
    fs::create_directories(path.parent_path());
    std::vector<std::uint8_t> rgba(32 * 32 * 4, 200);
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << *screens::qr_export::png_bytes(32, 32, rgba);
    return path;
  }
};

TEST_F(QrWindow, AUsersCardEncodesTheProfileLinkUnderItsTextureName) {
  start();
  app->open_user_qr_code(host.ctx(), 42, "@bo", std::nullopt);
  EXPECT_EQ(app->qr_payload, "https://velmora.app/user/42");
  EXPECT_EQ(app->qr_caption, "@bo");
  EXPECT_TRUE(app->qr_window_open);
  // No frame has been drawn yet, so the picture and its texture must come from open_user_qr_code
  // itself and not from the window's first pass.
  ASSERT_TRUE(app->qr_image);
  EXPECT_EQ(uploads_named("user-qr-42"), 1u);
  // The card as the pure function makes it, with the window's default options.
  const auto card = screens::qr_card_image::generate_qr_card_image(
      app->qr_payload, "@bo", std::nullopt, 18.0f, true, false);
  ASSERT_TRUE(card);
  // Compares the pixels and not the settings: if the window's defaults change, the arguments of
  // the call above have to change with them.
  EXPECT_EQ(app->qr_image->rgba, card->rgba);
  open_frames();
  EXPECT_TRUE(painted("qr-code", "Text size"));
  EXPECT_NE(widget("qr-text-size"), nullptr);
  EXPECT_NE(widget("qr-profile-photo"), nullptr);
  EXPECT_NE(widget("qr-transparent"), nullptr);
}

TEST_F(QrWindow, MyProfilesButtonOpensTheOwnCard) {
  start();
  // Both optionals are checked before the next line reads through them, so a start without a
  // profile ends the test instead of reading an empty value.
  ASSERT_TRUE(app->active_profile && app->active_profile->public_user_id);
  const int64_t own = *app->active_profile->public_user_id;
  app->surfaces.profile_window = true;
  open_frames();
  // The button lies below the profile's fields: the wheel over the window brings it into view.
  for (int i = 0; i < 60 && probe("profile-qr").center().y > 540.0f; ++i) {
    // The pointer has to be over the window for the wheel to reach it. The button's place is
    // probed anew on each turn, and the limit of 60 turns ends the loop if the button never comes
    // up to 540.
    host.headless().move_pointer({500.0f, 350.0f});
    host.headless().scroll({0.0f, -80.0f});
    frame();
    frame(1.0);
  }
  click("profile-qr");
  frame();
  EXPECT_TRUE(app->qr_window_open);
  EXPECT_EQ(app->qr_payload, "https://velmora.app/user/" + std::to_string(own));
  EXPECT_EQ(app->qr_caption, app->active_profile->username_label());
  EXPECT_EQ(uploads_named("user-qr-" + std::to_string(own)), 1u);
}

TEST_F(QrWindow, EveryFrameThatMovedTheSliderRegeneratesOnce) {
  start();
  app->open_user_qr_code(host.ctx(), 42, "@bo", std::nullopt);
  open_frames();
  // Taken after the window has opened and drawn, so the upload for the first card is not counted
  // against the slider.
  const int before = uploads;
  const ui::toolkit::Rect r = probe("qr-text-size");
  auto &h = host.headless();
  h.move_pointer(r.center());
  frame();
  h.set_button(ui::toolkit::PointerButton::primary, true);
  // Counts the frames in which the size really changed. The drag has seven frames, but the test
  // does not expect seven uploads, since a move may leave the value where it was and such a frame
  // must upload nothing.
  int changed_frames = 0;
  float last = app->qr_caption_size;
  for (int i = 0; i <= 6; ++i) {
    // The turn with i = 0 only presses at the centre. The later ones move 9 points each, ending 54
    // points to the right.
    h.move_pointer(r.center() + ui::toolkit::Vec2{static_cast<float>(i) * 9.0f, 0.0f});
    frame();
    if (app->qr_caption_size != last) ++changed_frames;
    last = app->qr_caption_size;
  }
  h.set_button(ui::toolkit::PointerButton::primary, false);
  frame();
  frame();
  // Without this the next check could pass as 0 == 0 with a slider that never moved.
  EXPECT_GT(changed_frames, 1);
  // The two frames after the release are included, so one more regeneration on letting go of the
  // button would fail here.
  EXPECT_EQ(uploads - before, changed_frames);
  // Only the last card lives.
  EXPECT_EQ(uploads_named("qr-options-preview"), 1u);
  EXPECT_EQ(uploads_named("user-qr-42"), 0u);
}

TEST_F(QrWindow, TwentyLooksLikeEighteenAndTwentyOneIsTheNextScale) {
  start();
  app->open_user_qr_code(host.ctx(), 42, "@bo", std::nullopt);
  // Sets the size directly, without the slider, and regenerates. The pixels are returned by value,
  // so a result stays as it was when the next call replaces the card.
  const auto at = [&](float size) {
    app->qr_caption_size = size;
    EXPECT_TRUE(app->refresh_qr_code_image(host.ctx(), "qr-options-preview"));
    return app->qr_image->rgba;
  };
  const auto eighteen = at(18.0f);
  // The text grows in steps and not with each point of size: 18 and 20 fall on the same step and
  // give identical bytes, while 21 is already on the next.
  EXPECT_EQ(at(20.0f), eighteen);
  const auto twenty_one = at(21.0f);
  EXPECT_NE(twenty_one, eighteen);
  EXPECT_GT(app->qr_image->height, 0);
}

TEST_F(QrWindow, AFailedRegenerationKeepsTheCardAndTheWindow) {
  start();
  app->open_user_qr_code(host.ctx(), 42, "@bo", std::nullopt);
  open_frames();
  // A copy, to be compared with the card after each failure below.
  const auto shown = app->qr_image->rgba;
  app->qr_caption = std::string(300, 'x');
  EXPECT_FALSE(app->refresh_qr_code_image(host.ctx(), "qr-options-preview"));
  EXPECT_EQ(app->status, "Could not prepare QR card pixels.");
  ASSERT_TRUE(app->toast);
  EXPECT_EQ(app->toast->text, "Could not prepare QR card pixels.");
  EXPECT_TRUE(app->qr_window_open);
  ASSERT_TRUE(app->qr_image);
  EXPECT_EQ(app->qr_image->rgba, shown);
  // The caption of 300 letters is still in place, so this input is bad in two ways. The status
  // names the QR code, which shows that a payload that cannot be encoded is reported ahead of a
  // caption that cannot be drawn.
  app->qr_payload = std::string(2332, 'a');
  EXPECT_FALSE(app->refresh_qr_code_image(host.ctx(), "qr-options-preview"));
  EXPECT_TRUE(app->status.starts_with("Could not create QR code: ")) << app->status;
  EXPECT_EQ(app->qr_image->rgba, shown);
}

TEST_F(QrWindow, TheTransparentCardIsSavedUnderTheNameWithPngAdded) {
  start();
  app->open_user_qr_code(host.ctx(), 42, "@bo", std::nullopt);
  open_frames();
  // The click both flips the option and makes a new card, which is why the texture now carries the
  // options name and not the user's.
  click("qr-transparent");
  frame();
  EXPECT_TRUE(app->qr_transparent);
  EXPECT_EQ(uploads_named("qr-options-preview"), 1u);
  const fs::path dir = velmora::testing::test_folder() / "saved";
  fs::create_directories(dir);
  auto dialog = std::make_shared<SaveTo>();
  // The name has no extension on purpose; the file is looked for below as x.png.
  dialog->answer = (dir / "x").string();
  // Has to be in place before the click on save, which is what asks the dialog.
  sw::state(host.ctx()).save_dialog = dialog;
  click("qr-save");
  // The save need not be done when the click returns, so the test waits for the status to report
  // it before opening the file.
  ASSERT_TRUE(settle([&] { return app->status.starts_with("QR code saved"); }));
  EXPECT_EQ(app->status, "QR code saved: " + (dir / "x.png").string());
  int w = 0, h = 0, channels = 0;
  std::unique_ptr<stbi_uc, void (*)(void *)> png(
      stbi_load((dir / "x.png").c_str(), &w, &h, &channels, 4), stbi_image_free);
  ASSERT_TRUE(png);
  // The 4 passed to stbi_load makes the decoded pixels RGBA in any case, while channels reports
  // what the file itself holds. This is therefore the check that the alpha channel was really
  // written.
  EXPECT_EQ(channels, 4);
  EXPECT_EQ(w, app->qr_image->width);
  EXPECT_EQ(h, app->qr_image->height);
  // Byte 3 is the alpha of the first pixel. The index further down works the same way for the
  // middle of row 76: with a width of 400 it is (400 * 76 + 200) * 4 + 3 = 122403.
  EXPECT_EQ(png.get()[3], 0u); // a cut corner
  // The quiet zone under the avatar band.
  EXPECT_EQ(png.get()[(static_cast<std::size_t>(w) * 76 + w / 2) * 4 + 3], 0u);
}

TEST_F(QrWindow, WithoutAnOpenChatTheAnswerOfTheDialogSaysToChooseOne) {
  start(false);
  auto dialog = std::make_shared<PickThese>();
  dialog->paths = {picture().string()};
  app->chat_overlays.file_dialog = dialog;
  app->composer_text = "keep";
  // The wait below takes any text in status as the answer, so a message left from the start would
  // end it too early.
  app->status.clear();
  const std::size_t workers = app->send_workers.size();
  app->send_selected_qr_code(host.ctx());
  ASSERT_TRUE(settle([&] {
    // The picked paths are collected by this call, so it is repeated on each turn of the wait
    // until the answer has arrived.
    screens::attachment_menu::take_picked_files(*app, host.ctx());
    return !app->status.empty();
  }));
  // The dialog was really opened and asked once: the missing chat is noticed when the answer is
  // taken and not before the pick.
  EXPECT_EQ(dialog->asked_count(), 1u);
  EXPECT_EQ(app->status, "Choose a chat before attaching a file.");
  EXPECT_EQ(app->send_workers.size(), workers);
  EXPECT_EQ(app->composer_text, "keep");
}

TEST_F(QrWindow, AThreadRefusedBySystemSendsNothingAndKeepsTheComposer) {
  start(false);
  const int64_t chat = local_chat("Team");
  app->select_chat(chat);
  app->composer_text = "keep";
  app->reply_to_message_id = 5;
  // Fails in the way std::thread does when the system can give no more threads, so the send has to
  // cope with an exception and not with a return value.
  app->start_thread = [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  const std::size_t workers = app->send_workers.size();
  app->send_qr_picture(picture().string());
  EXPECT_EQ(app->status, "Send worker stopped.");
  // A worker that never started must leave no entry behind, and the text and the reply must
  // survive so that the user can send again.
  EXPECT_EQ(app->send_workers.size(), workers);
  EXPECT_EQ(app->composer_text, "keep");
  EXPECT_EQ(app->reply_to_message_id, 5);
  // A caption that is no UTF-8 stops before any thread too.
  app->composer_text = "bad \xff";
  // The refusing hook is taken away, so the failure can only come from the text. The byte 0xff
  // occurs nowhere in valid UTF-8, and the composer's text is what the picture takes as its
  // caption.
  app->start_thread = {};
  app->send_qr_picture(picture().string());
  EXPECT_TRUE(app->status.starts_with("Could not encode QR card: ")) << app->status;
  EXPECT_EQ(app->send_workers.size(), workers);
}

// ---- the subscription preview -----------------------------------------------------------------

TEST(SubscriptionPreview, ThePeriodRowsCharacterForCharacter) {
  // Each row holds the first line, the total and the second line. The sums agree with one another:
  // three months at 299 are 897, less 98,67 gives 798,33, and a third of that is 266,11 a month.
  const std::vector<std::array<std::string, 3>> english = {
      {"1 mo.", "299 ₽", "299 ₽ / mo.  ·  save 0 ₽"},
      {"3 mo.  ·  −11%", "798,33 ₽", "266,11 ₽ / mo.  ·  save 98,67 ₽"},
      {"6 mo.  ·  −17%", "1489,02 ₽", "248,17 ₽ / mo.  ·  save 304,98 ₽"},
      {"12 mo.  ·  −24%", "2726,88 ₽", "227,24 ₽ / mo.  ·  save 861,12 ₽"},
  };
  for (std::size_t i = 0; i < english.size(); ++i) {
    const su::PeriodTexts t = su::period_texts(i, true);
    EXPECT_EQ(t.first_line, english[i][0]);
    EXPECT_EQ(t.total, english[i][1]);
    EXPECT_EQ(t.second_line, english[i][2]);
  }
  const su::PeriodTexts russian = su::period_texts(1, false);
  EXPECT_EQ(russian.first_line, "3 мес.  ·  −11%");
  EXPECT_EQ(russian.second_line, "266,11 ₽ / мес.  ·  экономия 98,67 ₽");
  // The amount is given in hundredths of a rouble, and the fraction keeps its leading zero: 5 is
  // 0,05 and not 0,5.
  EXPECT_EQ(su::roubles(5), "0,05 ₽");
}

TEST(SubscriptionPreview, TheWindowFitsANarrowScreenAndTheTitleNeverShrinksBelowTwelve) {
  EXPECT_EQ(su::window_size({1000, 800}).x, 560.0f);
  EXPECT_EQ(su::window_size({1000, 800}).y, 690.0f);
  // Small screens leave a margin: 400 wide gives 336, which is 64 less, and 500 high gives 404,
  // which is 96 less. At 10 that would be negative, so the size stops at 1.
  EXPECT_EQ(su::window_size({400, 500}).x, 336.0f);
  EXPECT_EQ(su::window_size({400, 500}).y, 404.0f);
  EXPECT_EQ(su::window_size({10, 10}).x, 1.0f);
  EXPECT_EQ(su::banner_title_size(80.0f), 12.0f);
  EXPECT_EQ(su::banner_title_size(200.0f), 20.0f);
  EXPECT_EQ(su::banner_title_size(900.0f), 27.0f);
}

TEST_F(QrWindow, OnANarrowScreenTheSubscriptionPreviewShrinks) {
  // Set before start, so the window is never laid out at a larger size first.
  host.headless().input().screen_rect = {{0, 0}, {400, 500}};
  start();
  app->surfaces.subscription_window = true;
  open_frames();
  const auto *row = widget("subscription-period-0");
  ASSERT_NE(row, nullptr);
  // 336 is the width window_size gives for this screen. The lower bound makes sure the row still
  // fills most of the window and has not collapsed.
  EXPECT_LE(row->rect.width(), 336.0f);
  EXPECT_GT(row->rect.width(), 280.0f);
  EXPECT_TRUE(painted("subscription", "Velmora Zenthra"));
}

TEST_F(QrWindow, TheSubscriptionPreviewChoosesPeriodsShowsItsNoticeAndAsksNoServer) {
  host.headless().input().screen_rect = {{0, 0}, {1000, 900}};
  start();
  // Counted after start, so the requests made while starting are left out and the last check sees
  // only those the preview would cause.
  const std::size_t requests = api.requests().size();
  app->surfaces.subscription_window = true;
  open_frames();
  for (const std::string_view text :
       {"Velmora Zenthra", "More room to connect", "Coming soon · preview", "1 mo.",
        "299 ₽ / mo.  ·  save 0 ₽", "3 mo.  ·  −11%", "798,33 ₽",
        "Get Zenthra · coming soon", "Base version and Zenthra"})
    EXPECT_EQ(painted_exactly("subscription", text) >= 1, true) << text;
  click("subscription-period-1");
  frame();
  EXPECT_EQ(app->subscription_plan, 1u);
  // Choosing a period does not raise the notice; that takes the action button. Choosing another
  // period afterwards takes the notice away again.
  EXPECT_FALSE(app->subscription_notice);
  click("subscription-action");
  frame();
  EXPECT_TRUE(app->subscription_notice);
  EXPECT_TRUE(painted("subscription", "This is a preview: checkout is not open"));
  click("subscription-period-2");
  frame();
  EXPECT_EQ(app->subscription_plan, 2u);
  EXPECT_FALSE(app->subscription_notice);
  EXPECT_FALSE(painted("subscription", "This is a preview"));
  // Closed and opened again: the choice stays for the run.
  app->surfaces.subscription_window = false;
  // These frames run with the window closed, so the reopening below is a real one and not a flag
  // flipped back between two frames.
  open_frames();
  app->surfaces.subscription_window = true;
  open_frames();
  EXPECT_EQ(app->subscription_plan, 2u);
  EXPECT_EQ(api.requests().size(), requests);
}

} // namespace
