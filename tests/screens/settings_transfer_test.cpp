// The settings transfer page and its worker over a real signed-in store and the loopback fake
// API's package shelf: the page's enabled controls, a publish whose stored ciphertext libsodium
// opens on its own, a fetch and an apply of every category, a revoke, the apply's rollbacks and
// a thread the system refuses. Jobs are held and run by the test, so every step is one state.
#include <gtest/gtest.h>

#include <fstream>
#include <sodium.h>
#include <system_error>
#include <thread>

#include "app/messenger_app.hpp"
#include "client_core/emoji.hpp"
#include "common/json.hpp"
#include "common/services.hpp"
#include "screens/client_preferences_ui.hpp"
#include "support/fake_api/auth_desk.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/preferences_desk.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"
#include "support/signed_in_store.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

namespace fake = velmora::testing::fake_api;
namespace prefs = client_preferences_ui;
using app::MessengerApp;
using client_core::localization::AppLanguage;
using ui::toolkit::Id;
using ui::toolkit::LayerId;
using ui::toolkit::PointerButton;
using ui::toolkit::Vec2;
using nlohmann::json;

// Drives the transfer page through publish, fetch, apply and revoke against a fake server, and
// checks the result at both ends. A click starts a job whose body the fixture holds back; run_jobs
// executes it on the test's own thread, and the next frame takes the result in, so a test can look
// at the page before, during and after a transfer. The code on the page joins a prefix with the
// key, while the server files the package under the key text's digest; hence the helpers here that
// hash and decrypt without the app's own code.
std::string hex_sha256(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(text.data()), text.size());
  std::string out;
  for (unsigned char byte : digest) {
    static constexpr char digits[] = "0123456789abcdef";
    // High half first, as hex is written: byte 0xa3 becomes "a3".
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

// The stored text opened with libsodium alone: "xchacha20poly1305:v1:" + base64(nonce, sealed)
// under the decoded key, with the data "legacy-chunk".
std::optional<std::string> open_ciphertext(std::string_view key_text, std::string_view stored) {
  constexpr std::string_view prefix = "xchacha20poly1305:v1:";
  if (!stored.starts_with(prefix)) return std::nullopt;
  stored.remove_prefix(prefix.size());
  // Base64 text is longer than what it encodes, so a buffer of the text's length always holds the
  // decoded bytes. The key buffer is exactly 32: a longer key fails to decode, and a shorter one
  // is caught by the length check.
  std::vector<unsigned char> key(32), sealed(stored.size());
  std::size_t key_len = 0, sealed_len = 0;
  // With no end pointer given, libsodium rejects text that has anything left over after the
  // base64, so trailing junk counts as a failure too.
  if (sodium_base642bin(key.data(), key.size(), key_text.data(), key_text.size(), nullptr, &key_len,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      key_len != 32)
    return std::nullopt;
  if (sodium_base642bin(sealed.data(), sealed.size(), stored.data(), stored.size(), nullptr,
                        &sealed_len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      sealed_len < crypto_aead_xchacha20poly1305_ietf_NPUBBYTES)
    return std::nullopt;
  constexpr std::string_view aad = "legacy-chunk";
  const std::size_t nonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
  std::string plain(sealed_len, '\0');
  unsigned long long plain_len = 0;
  // The nonce is the front of the decoded bytes and the rest is ciphertext with its tag; the
  // length check above keeps the subtraction from wrapping. Decryption also verifies the tag, so a
  // wrong key, an altered byte or other associated data ends in nullopt.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char *>(plain.data()), &plain_len, nullptr,
          sealed.data() + nonce, sealed_len - nonce,
          reinterpret_cast<const unsigned char *>(aad.data()), aad.size(), sealed.data(),
          key.data()) != 0)
    return std::nullopt;
  // The buffer was sized for nonce, text and tag together; only plain_len bytes of it are text.
  plain.resize(plain_len);
  return plain;
}

// Only the id varies, so two of these compare equal exactly when their ids do.
gif_types::Gif saved_gif(std::string id) {
  gif_types::Gif gif;
  gif.id = std::move(id);
  gif.provider = "giphy";
  gif.title = "Wave";
  gif.preview_url = "https://gifs.example/p.gif";
  gif.media_url = "https://gifs.example/m.gif";
  gif.width = 10;
  gif.height = 10;
  return gif;
}

// Fixture with one signed-in account, a fake API and a page drawn without a window. Calls from the
// test and held jobs share one thread, so app state needs no locking between a click and settle.
class SettingsTransfer : public ::testing::Test {
protected:
  void SetUp() override {
    // sodium_init returns 1 when the library is already initialised, as it is from the second test
    // on in one process, so only a negative result is a failure.
    ASSERT_EQ(sodium_init() < 0, false);
    keyring = velmora::testing::MemoryKeyring::install();
    fake::DeskAccount ann;
    ann.user_id = 110;
    ann.public_user_id = 11;
    desk.emplace(api, std::vector<fake::DeskAccount>{ann});
    // The session is opened at the desk first and its tokens are handed to the core below, so the
    // requests carry tokens the fake API has issued.
    tokens = desk->start_session(110);
    // Tall enough to show the page at once: click aims at a widget's centre and never scrolls.
    host.headless().input().screen_rect = {{0, 0}, {460, 1400}};
    const std::vector<std::string> args{"Velmora"};
    app = MessengerApp::new_with_core(
        host, args, std::nullopt, std::nullopt,
        velmora::testing::signed_in_core_at(
            api.base_url(),
            {110, tokens.access_token, tokens.refresh_token, 4'000'000'000, tokens.session_id}));
    ASSERT_TRUE(app->signed_in());
    app->language = AppLanguage::English;
    // Takes the place of the app's thread start: a body is queued rather than run. The refusal
    // throws what std::thread throws when the system has no thread to give.
    app->start_thread = [this](std::function<void()> body) {
      if (refuse_threads) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      held_jobs.push_back(std::move(body));
    };
    ui::probe::set_recording(host.ctx(), true);
    // The account is bound inside a frame, so it can be read only after this one.
    frame();
    ASSERT_TRUE(app->client_preferences.account);
    account = *app->client_preferences.account;
  }
  void TearDown() override {
    // Bodies still held are run while the app they refer to exists; the loop then gives real
    // threads up to 500 * 10 ms, five seconds, to end.
    run_jobs();
    for (int i = 0; i < 500 && app && app->live_threads.running() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // One frame: the account binding and the transfer step of the frame logic, then the page.
  void frame() {
    time += 1.0 / 60.0;
    host.headless().input().time = time;
    host.run_frame([&](app::FrameHost &h) {
      auto &ctx = h.ctx();
      ui::probe::begin_pass(ctx);
      // The order matters: the account is bound before a finished transfer is looked at, so a
      // result for another account can be told apart, and the page is drawn last, so it shows the
      // result in the same frame.
      app->bind_client_preferences();
      app->apply_preferences_transfer_result();
      const auto screen = ctx.screen_rect();
      ui::toolkit::Ui ui(ctx, LayerId::background(), Id::from_text("settings"), screen, screen);
      app->settings_client_preferences_page(ui);
    });
  }
  void run_jobs() {
    // The list is moved out before the loop: a job that starts another one adds to held_jobs,
    // which would otherwise be the vector under iteration. The new body waits for the next call.
    auto jobs = std::move(held_jobs);
    held_jobs.clear();
    for (auto &job : jobs)
      job();
  }
  // Runs what the click started and takes its result in.
  void settle() {
    run_jobs();
    frame();
  }
  // Records a failure and returns null when the widget isn't on the page; where absence is
  // expected, the tests ask the probe directly.
  const ui::probe::Record *widget(std::string_view id) {
    const auto *w = ui::probe::find(host.ctx(), id);
    EXPECT_NE(w, nullptr) << id;
    return w;
  }
  bool enabled(std::string_view id) {
    const auto *w = widget(id);
    return w && w->enabled;
  }
  // Move, press and release each get a frame of their own, so the page sees the button go down and
  // up over the widget. Afterwards a transfer has been started but its body hasn't run; that takes
  // settle.
  void click(std::string_view id) {
    frame();
    const auto *w = widget(id);
    ASSERT_NE(w, nullptr);
    auto &h = host.headless();
    h.move_pointer(w->rect.center());
    frame();
    h.set_button(PointerButton::primary, true);
    frame();
    h.set_button(PointerButton::primary, false);
    frame();
  }
  // A file that doesn't exist reads as an empty string, which the rollback test relies on.
  std::string file_bytes() {
    std::ifstream in(app->preferences_path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Saves first and then sets the copy in memory, so the file and the held preferences agree.
  void set_criteria(prefs::Criteria criteria) {
    prefs::Preferences next = app->client_preferences.preferences;
    next.criteria = criteria;
    ASSERT_TRUE(app->save_client_preferences(next));
    app->client_preferences.preferences = next;
  }
  std::vector<gif_types::Gif> saved_gifs() {
    auto library = app->core->gif_library(account);
    EXPECT_TRUE(library);
    std::vector<gif_types::Gif> out;
    // The library also lists GIFs that aren't saved, so the flag decides.
    if (library)
      for (auto &[gif, saved] : *library)
        if (saved) out.push_back(gif);
    return out;
  }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring;
  // Members are destroyed in reverse order: the app goes before the host and the API it uses, and
  // the API outlives the shelf and the desk built on it.
  fake::FakeApi api;
  fake::PreferencesDesk shelf{api};
  std::optional<fake::AuthDesk> desk;
  fake::DeskTokens tokens;
  velmora::testing::HeadlessFrameHost host;
  std::unique_ptr<MessengerApp> app;
  std::vector<std::function<void()>> held_jobs;
  bool refuse_threads = false;
  int64_t account = 0;
  double time = 0;
};

TEST_F(SettingsTransfer, CreateNeedsACategoryAndACodeOfOnlySpacesEnablesOnlyCopy) {
  // The flags stand for emoji tags, recent emojis, appearance and GIFs, in that order.
  set_criteria({false, false, false, false});
  frame();
  EXPECT_FALSE(enabled("publish-preferences"));
  EXPECT_FALSE(enabled("copy-preferences"));
  EXPECT_FALSE(enabled("fetch-preferences"));
  set_criteria({false, false, false, true});
  // Three spaces are not empty, so Copy is on, but they hold no code, so Fetch and Revoke stay
  // off.
  app->client_preferences.transfer_code = client_core::crypto::SecretText(std::string("   "));
  frame();
  EXPECT_TRUE(enabled("publish-preferences"));
  EXPECT_TRUE(enabled("copy-preferences"));
  EXPECT_FALSE(enabled("fetch-preferences"));
  EXPECT_FALSE(enabled("revoke-preferences"));
}

TEST_F(SettingsTransfer, APublishedPackageIsFetchedAndAppliedWhole) {
  // What this device holds: a tag, two recent emojis, one saved GIF, dark mode, English.
  prefs::Preferences held = app->client_preferences.preferences;
  // All four categories are filled and ticked, so the package has something to carry in each and a
  // category lost on the way shows up after the apply.
  held.emoji = prefs::EmojiSearch{false, true, {{"😀", {"work"}}}};
  held.criteria = {true, true, true, true};
  ASSERT_TRUE(app->save_client_preferences(held));
  app->client_preferences.preferences = held;
  client_core::emoji::RecentEmojis recent;
  recent.entries = {{"🙂", 2, 200}, {"😀", 1, 100}};
  ASSERT_TRUE(app->emoji_picker.replace_recent(recent));
  ASSERT_TRUE(app->core->replace_saved_gifs(account, std::vector{saved_gif("a"), saved_gif("b")}));
  app->dark_mode = true;

  click("publish-preferences");
  // The body is still held, so this is the state between the click and the server's answer.
  EXPECT_TRUE(app->client_preferences.transfer.running());
  host.headless().remove_pointer();
  // The button's fade ends; then only the running transfer asks for passes.
  for (int i = 0; i < 120 && host.last_repaint() == std::chrono::milliseconds(0); ++i)
    frame();
  EXPECT_FALSE(enabled("publish-preferences"));
  EXPECT_FALSE(enabled("fetch-preferences"));
  ASSERT_TRUE(host.last_repaint());
  // While the transfer runs, the page asks for a pass every 100 ms so that the result is noticed
  // without input; the check after settle shows that this stops.
  EXPECT_EQ(*host.last_repaint(), std::chrono::milliseconds(100));
  settle();
  const std::string code = app->client_preferences.transfer_code.str();
  // 16 characters of prefix and 44 of base64 for a 32-byte key make 60. It must hold before
  // substr(16) below cuts the key out.
  ASSERT_EQ(code.size(), 60u) << app->client_preferences.status;
  EXPECT_EQ(app->client_preferences.status,
            "Available for 24 hours. Copy the code to the other client.");
  EXPECT_FALSE(host.last_repaint() && *host.last_repaint() == std::chrono::milliseconds(100));

  // The server holds the package under the digest of the key text, and the key opens it.
  const std::string key_text = code.substr(16);
  const auto stored = shelf.ciphertext(hex_sha256(key_text));
  ASSERT_TRUE(stored);
  const auto plain = open_ciphertext(key_text, *stored);
  ASSERT_TRUE(plain);
  const json package = json::parse(*plain);
  // The version and the four categories; a category left out is still a member, with null as its
  // value.
  ASSERT_EQ(package.size(), 5u) << *plain;
  EXPECT_EQ(package["version"], 1);
  EXPECT_EQ(package["appearance"], (json{{"dark", true}, {"language", "en"}}));
  EXPECT_EQ(package["gifs"].size(), 2u);
  // No request body may contain the key: with it the server could open the package, while the
  // digest serves only to find it.
  for (const fake::Request &request : api.requests())
    EXPECT_EQ(request.body.find(key_text), std::string::npos) << request.path;
  EXPECT_EQ(app->client_preferences.status.find(key_text), std::string::npos);

  click("copy-preferences");
  ASSERT_TRUE(host.last_copied());
  EXPECT_EQ(*host.last_copied(), code);

  // Another state of this device: nothing of it left.
  ASSERT_TRUE(app->save_client_preferences([&] {
    prefs::Preferences other = held;
    other.emoji = {};
    return other;
  }()));
  app->client_preferences.preferences.emoji = {};
  ASSERT_TRUE(app->emoji_picker.replace_recent({}));
  ASSERT_TRUE(app->core->replace_saved_gifs(account, {}));
  app->dark_mode = false;
  // The next status is therefore expected in Russian. The one after the apply is in English again,
  // which shows that the language is applied before that text is chosen.
  app->language = AppLanguage::Russian;

  click("fetch-preferences");
  settle();
  ASSERT_TRUE(app->client_preferences.received) << app->client_preferences.status;
  EXPECT_EQ(app->client_preferences.status, "Данные получены. Выберите категории и примените.");
  // On arrival the selection is set from what the package holds, here all four.
  EXPECT_EQ(app->client_preferences.import_selection, (prefs::Criteria{true, true, true, true}));

  // Unticking while the package waits changes only the selection.
  const std::string before = file_bytes();
  // The third flag goes off and the file stays the same byte for byte; the second click ticks it
  // again so that everything is applied.
  click("transfer-appearance");
  EXPECT_EQ(app->client_preferences.import_selection, (prefs::Criteria{true, true, false, true}));
  EXPECT_EQ(file_bytes(), before);
  click("transfer-appearance");

  click("apply-preferences");
  EXPECT_EQ(app->client_preferences.status, "Settings applied");
  EXPECT_FALSE(app->client_preferences.received);
  EXPECT_EQ(app->client_preferences.preferences.emoji, held.emoji);
  // Read back from disk, since a change made only in memory would pass the line above.
  EXPECT_EQ(prefs::Preferences::from_json(file_bytes())->emoji, held.emoji);
  EXPECT_EQ(app->emoji_picker.recent, recent);
  EXPECT_EQ(saved_gifs(), (std::vector{saved_gif("a"), saved_gif("b")}));
  EXPECT_TRUE(app->dark_mode);
  EXPECT_EQ(app->language, AppLanguage::English);

  click("revoke-preferences");
  settle();
  EXPECT_EQ(app->client_preferences.status, "Package access revoked");
  EXPECT_TRUE(app->client_preferences.transfer_code.empty());
  EXPECT_EQ(shelf.size(), 0u);
  // Revoking cleared the field, so the code is put back by hand: the fetch must now fail at the
  // server and not for want of a code.
  app->client_preferences.transfer_code = client_core::crypto::SecretText(code);
  click("fetch-preferences");
  settle();
  EXPECT_EQ(app->client_preferences.status, "preferences package not found");
  EXPECT_FALSE(app->client_preferences.received);
}

TEST_F(SettingsTransfer, ARecentOnlyPackageSelectsOnlyRecentAndAppliesNothingElse) {
  prefs::Package package;
  package.recent = client_core::emoji::RecentEmojis{{{"🙂", 1, 5}}};
  set_criteria({true, false, false, false});
  app->client_preferences.received = package;
  app->client_preferences.import_selection = prefs::Criteria{false, true, false, false};
  frame();
  EXPECT_TRUE(enabled("apply-preferences"));
  // A category is ticked, so Create would normally be on; the waiting package is what turns it
  // off.
  EXPECT_FALSE(enabled("publish-preferences"));
  // The package has no GIF member. Ticking the category anyway must leave the saved GIF alone: an
  // absent list means nothing to apply, unlike an empty one.
  click("transfer-gifs");
  EXPECT_EQ(app->client_preferences.import_selection, (prefs::Criteria{false, true, false, true}));
  ASSERT_TRUE(app->core->replace_saved_gifs(account, std::vector{saved_gif("kept")}));
  click("apply-preferences");
  EXPECT_EQ(app->client_preferences.status, "Settings applied");
  EXPECT_EQ(app->emoji_picker.recent, *package.recent);
  EXPECT_EQ(saved_gifs(), std::vector{saved_gif("kept")});
  // Cancel brings back the held criteria.
  app->client_preferences.received = package;
  app->client_preferences.import_selection = prefs::Criteria{false, true, false, false};
  click("cancel-preferences-import");
  EXPECT_FALSE(app->client_preferences.received);
  // The button exists only while a package waits. The probe is asked directly, because widget
  // would count its absence as a failure.
  EXPECT_EQ(ui::probe::find(host.ctx(), "apply-preferences"), nullptr);
}

TEST_F(SettingsTransfer, AnEmptyGifListClearsTheSavedGifs) {
  ASSERT_TRUE(app->core->replace_saved_gifs(account, std::vector{saved_gif("old")}));
  prefs::Package package;
  package.gifs = std::vector<gif_types::Gif>{};
  app->apply_preferences_package(package, prefs::Criteria{true, true, true, true});
  EXPECT_EQ(app->client_preferences.status, "Settings applied");
  EXPECT_TRUE(saved_gifs().empty());
}

TEST_F(SettingsTransfer, ARefusedThreadLeavesNoTransferRunning) {
  set_criteria({true, false, false, false});
  refuse_threads = true;
  click("publish-preferences");
  // The exception is caught where the transfer starts and the running state is taken back, so the
  // button works again without a restart.
  EXPECT_FALSE(app->client_preferences.transfer.running());
  EXPECT_EQ(app->client_preferences.status, "Transfer interrupted / Перенос прерван");
  EXPECT_TRUE(enabled("publish-preferences"));
}

TEST_F(SettingsTransfer, AnAccountSwitchMidFetchDropsTheResult) {
  // The code is well formed, so the fetch really starts; nothing was published under it.
  app->client_preferences.transfer_code =
      client_core::crypto::SecretText(std::string("qiv-settings-v1.AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="));
  click("fetch-preferences");
  ASSERT_TRUE(app->client_preferences.transfer.running());
  auto other = *app->active_profile;
  other.id += 1;
  app->active_profile = other;
  // This frame binds the other account while the old job is still held. When settle then runs the
  // job, its outcome belongs to the earlier account: no package and not even a status text may
  // appear.
  frame();
  settle();
  EXPECT_FALSE(app->client_preferences.transfer.running());
  EXPECT_TRUE(app->client_preferences.status.empty()) << app->client_preferences.status;
  EXPECT_FALSE(app->client_preferences.received);
}

// A package of tags, recent emojis and GIFs, waiting on the page.
prefs::Package waiting_package() {
  prefs::Package package;
  package.emoji = prefs::EmojiSearch{true, true, {{"😀", {"new"}}}};
  package.recent = client_core::emoji::RecentEmojis{{{"🙂", 1, 5}}};
  package.gifs = std::vector{saved_gif("new")};
  return package;
}

TEST_F(SettingsTransfer, AFailedRecentSaveRestoresTheFileAndKeepsThePackage) {
  // Empty when no preferences file has been written yet. The rollback then leaves a file with the
  // held preferences rather than removing it, hence the two cases in the comparison below.
  const std::string before = file_bytes();
  const prefs::Preferences held = app->client_preferences.preferences;
  // Nothing can take the place of a folder, whoever runs the test.
  std::filesystem::remove(app->emoji_picker.recent_path);
  // The old file was removed first, because create_directories can't make a folder where a file
  // stands.
  std::filesystem::create_directories(app->emoji_picker.recent_path / "in-the-way");
  app->client_preferences.received = waiting_package();
  app->client_preferences.import_selection = prefs::Criteria{true, true, false, true};
  click("apply-preferences");
  const std::string status = app->client_preferences.status;
  EXPECT_FALSE(status.empty());
  // With the settings put back, the status reports the failed save alone.
  EXPECT_EQ(status.find("rollback"), std::string::npos) << status;
  EXPECT_EQ(file_bytes(), before.empty() ? held.to_json() : before);
  EXPECT_EQ(app->client_preferences.preferences, held);
  EXPECT_TRUE(app->client_preferences.received);
  // The steps run in the order settings file, recent emojis, GIFs, so a failure at the second
  // never reaches the third.
  EXPECT_TRUE(saved_gifs().empty());
}

TEST_F(SettingsTransfer, AFailedGifImportPutsTheRecentListAndTheFileBack) {
  client_core::emoji::RecentEmojis old_recent;
  old_recent.entries = {{"😀", 4, 40}};
  ASSERT_TRUE(app->emoji_picker.replace_recent(old_recent));
  const prefs::Preferences held = app->client_preferences.preferences;
  app->client_preferences.received = waiting_package();
  app->client_preferences.import_selection = prefs::Criteria{true, true, false, true};
  frame();
  // Without a core the GIF step has no storage, while the settings file and the recent list can
  // still be written. Both are thus already changed when the failure comes, and both have to be
  // put back.
  auto kept_core = std::move(app->core);
  app->core.reset();
  click("apply-preferences");
  EXPECT_EQ(app->client_preferences.status,
            "Storage unavailable; history rollback: Ok(()); settings rollback: Ok(())");
  // The recent list must be the one from before the click, not the single entry the package
  // brought.
  EXPECT_EQ(app->emoji_picker.recent, old_recent);
  EXPECT_EQ(prefs::Preferences::from_json(file_bytes()).value_or(prefs::Preferences{}), held);
  EXPECT_EQ(app->client_preferences.preferences, held);
  EXPECT_TRUE(app->client_preferences.received);
  // Given back before teardown, so the app ends with its core in place.
  app->core = std::move(kept_core);
}

TEST_F(SettingsTransfer, TheShelfKeepsOnePackagePerAccountForADay) {
  shelf.set_now(1'000'000);
  auto first = app->core->publish_preferences(account, R"({"version":1})");
  auto second = app->core->publish_preferences(account, R"({"version":1})");
  ASSERT_TRUE(first && second);
  // Two publishes leave one package: the second takes the first one's place, and the first code no
  // longer finds anything.
  EXPECT_EQ(shelf.size(), 1u);
  auto replaced = app->core->fetch_preferences(account, first->str());
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().to_string(), "preferences package not found");
  // The limit is exclusive: one second before keep_seconds have passed the package is there, and
  // at exactly keep_seconds it is gone.
  shelf.set_now(1'000'000 + fake::PreferencesDesk::keep_seconds - 1);
  EXPECT_TRUE(app->core->fetch_preferences(account, second->str()));
  shelf.set_now(1'000'000 + fake::PreferencesDesk::keep_seconds);
  EXPECT_FALSE(app->core->fetch_preferences(account, second->str()));
}

TEST_F(SettingsTransfer, APublishOfOnlyTheSavedGifsSendsTheOtherMembersAsNull) {
  set_criteria({false, false, false, true});
  ASSERT_TRUE(app->core->replace_saved_gifs(account, std::vector{saved_gif("only")}));
  // Started without the page's button; the body is held as after a click, so settle is needed here
  // too.
  app->start_preferences_transfer(0);
  settle();
  const std::string code = app->client_preferences.transfer_code.str();
  ASSERT_EQ(code.size(), 60u) << app->client_preferences.status;
  const auto stored = shelf.ciphertext(hex_sha256(code.substr(16)));
  ASSERT_TRUE(stored);
  const auto plain = open_ciphertext(code.substr(16), *stored);
  ASSERT_TRUE(plain);
  const json package = json::parse(*plain);
  // Null and not an empty list: on the receiving side an empty list would clear the category,
  // while null leaves it alone.
  EXPECT_TRUE(package["emoji"].is_null() && package["recent"].is_null() &&
              package["appearance"].is_null())
      << *plain;
  ASSERT_EQ(package["gifs"].size(), 1u);
  EXPECT_EQ(package["gifs"][0]["id"], "only");
}

TEST_F(SettingsTransfer, TheCodeFieldNeverCopiesItsText) {
  const std::string code = "qiv-settings-v1.AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  app->client_preferences.transfer_code = client_core::crypto::SecretText(code);
  frame();
  // The field (32 high) lies one item spacing above the row of the copy button.
  const auto *copy = widget("copy-preferences");
  ASSERT_TRUE(copy);
  // From the top of the copy button up over the spacing of 10 and half the field's height of 32,
  // which is 16: the middle of the field.
  const Vec2 field{copy->rect.center().x, copy->rect.min.y - 10.0f - 16.0f};
  auto &h = host.headless();
  h.move_pointer(field);
  frame();
  h.set_button(PointerButton::primary, true);
  frame();
  h.set_button(PointerButton::primary, false);
  frame();
  h.press_key(ui::toolkit::Key::a, {.ctrl = true});
  frame();
  h.send(ui::toolkit::EventKind::copy);
  frame();
  h.send(ui::toolkit::EventKind::cut);
  frame();
  // The message dereferences the optional only when the expectation fails, and then it holds a
  // value.
  EXPECT_FALSE(host.last_copied()) << *host.last_copied();
  // The cut must not remove the text either; otherwise the code would be lost without having
  // reached the clipboard.
  EXPECT_EQ(app->client_preferences.transfer_code, code);
  // The field had the focus and the whole code selected: typing replaces it.
  h.send(ui::toolkit::EventKind::text, "x");
  frame();
  EXPECT_EQ(app->client_preferences.transfer_code, std::string_view("x"));
  EXPECT_FALSE(host.last_copied());
}

} // namespace
