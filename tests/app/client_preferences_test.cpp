// The per-account client preferences file, its account binding and the settings transfer results
// (steps 7 to 9 of the frame), the language switch and the presence labels; real files in the
// test's data folder, a read-only folder through setpriv.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "common/json.hpp"

#include "app/install_options.hpp"
#include "app/messenger_app.hpp"
#include "app/program.hpp"
#include "common/services.hpp"
#include "support/as_another_user.hpp"
#include "support/headless_frame_host.hpp"
#include "support/kill_at_step.hpp"
#include "support/memory_keyring.hpp"
#include "ui/toolkit/context.hpp"

namespace client_preferences_test {
namespace {

namespace fs = std::filesystem;
namespace prefs = client_preferences_ui;
namespace options = app::install_options;
using app::MessengerApp;
using client_core::localization::AppLanguage;
using velmora::testing::HeadlessFrameHost;

// The program path alone, so the app starts with no option given.
const std::vector<std::string> plain_args{"/usr/bin/Velmora"};

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, so a comparison with expected text fails instead of throwing.
std::string read_all(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Missing parent folders are made first, because an output stream creates only the file.
// Truncation lets a test replace a file it wrote earlier, as the sign-out test does with
// client-3.json.
void write_file(const fs::path &path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Builds the expected path on its own instead of asking the app, so that preferences_path() can be
// checked against it. Account 42 gives preferences/client-42.json below the data folder.
fs::path preferences_file(int64_t account) {
  return services::app_data_directory() / "preferences" /
         ("client-" + std::to_string(account) + ".json");
}

// Turns both outcomes into text for a single EXPECT_EQ. Calling error() on a result that holds a
// value is undefined, so an unexpected success is reported as "saved".
std::string refusal(const std::expected<void, std::string> &saved) {
  return saved ? std::string("saved") : saved.error();
}

client_core::models::UserProfile profile(int64_t id) {
  client_core::models::UserProfile p;
  p.id = id;
  return p;
}

// Takes the transparency as text, so the digits land in the JSON exactly as written and no float
// formatting of the test's own gets between the expected and the saved bytes.
std::string surface(std::string_view transparency) {
  return R"({"variant":"Regular","lens":1.0,"blur":1.0,"transparency":)" +
         std::string(transparency) + R"(,"background":null,"foreground":null})";
}

// The defaults as the file holds them, byte for byte.
std::string golden_defaults() {
  // Both voice entries share this text, and below the dark and light profiles share one text too,
  // so the golden bytes also state that these defaults are equal.
  const std::string voice = R"({"border":[160,185,215,140],"background":[20,27,39,160]})";
  const std::string profile =
      R"({"voice_widgets":)" + voice + R"(,"system_voice_widgets":)" + voice + R"(,"top":)" +
      surface("0.06") + R"(,"bottom":)" + surface("0.06") + R"(,"top_buttons":)" + surface("0.08") +
      R"(,"bottom_buttons":)" + surface("0.08") + R"(,"input":)" + surface("0.09") + "}";
  return R"({"emoji":{"built_in":true,"custom":true,"tags":{}},"chat_panels":{"version":3,"dark":)" +
         profile + R"(,"light":)" + profile +
         R"(},"criteria":{"tags":true,"recent":true,"appearance":false,"gifs":false}})";
}

// Builds an app without a store and drives it frame by frame. Tests change the app's state, run a
// frame so that logic() reacts, then look at client_preferences, the pickers or the files on disk.
class ClientPreferencesTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The in-memory keyring goes in before the app is built, so it is already in place for
    // whatever the constructor does.
    keyring_ = velmora::testing::MemoryKeyring::install();
    // The core is handed over as an error, so the app comes up with no message store behind it.
    app_ = MessengerApp::new_with_core(
        host_, plain_args, std::nullopt, std::nullopt,
        std::unexpected(client_core::service::CoreError::message("no store in this test")));
    // Assigned directly, because set_language() would also write the install options, and the
    // language test needs to start with no such file.
    app_->language = AppLanguage::English;
  }
  // Runs `before` inside the same frame and ahead of logic(), so that a popup opened or closed
  // there is what logic() sees.
  void frame(const std::function<void(app::FrameHost &)> &before = {}) {
    host_.run_frame([&](app::FrameHost &h) {
      if (before) before(h);
      app_->logic(h);
    });
  }
  // Setting the profile loads nothing by itself; the frame that follows notices the new account
  // and reads its file. After this call client_preferences is bound to `id`.
  void sign_in(int64_t id) {
    app_->active_profile = profile(id);
    frame();
  }

  // Members are destroyed in reverse order, so the app goes first while the host and the keyring
  // it was built with still exist. Keep app_ last.
  std::shared_ptr<velmora::testing::MemoryKeyring> keyring_;
  HeadlessFrameHost host_;
  std::unique_ptr<MessengerApp> app_;
};

// ---- saving -------------------------------------------------------------------------------------

TEST_F(ClientPreferencesTest, SavingIsRefusedWithoutALoadedAccount) {
  // With nobody signed in the path falls back to account 0. The save must therefore be refused
  // before it writes, or a client-0.json would appear that belongs to no account.
  EXPECT_EQ(app_->preferences_path(), preferences_file(0));
  const auto refused = app_->save_client_preferences(prefs::Preferences{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Preferences unavailable / Настройки недоступны");
  EXPECT_FALSE(fs::exists(services::app_data_directory() / "preferences" / "client-0.json"));
}

// Starts with two faults at once and mends them one by one, so each message shows which check
// comes first: the emoji tags before the panel styles.
TEST_F(ClientPreferencesTest, RefusalsComeInTheirOrder) {
  sign_in(42);
  prefs::Preferences bad;
  bad.emoji.tags["smile"] = {"happy"};
  bad.chat_panels.light.top.lens = 5.0F;
  auto refused = app_->save_client_preferences(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Invalid emoji tags / Некорректные теги emoji");

  bad.emoji = {};
  refused = app_->save_client_preferences(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Invalid chat panel styles");
  // The light profile is mended and the fault moves to the dark one, which shows that both
  // profiles are checked and not just the first.
  bad.chat_panels.light = {};
  bad.chat_panels.dark.input.transparency = -1.0F;
  EXPECT_EQ(refusal(app_->save_client_preferences(bad)), "Invalid chat panel styles");
  EXPECT_FALSE(fs::exists(preferences_file(42)));

  // The defaults passed here are valid, so the unavailable flag is the only thing left that can
  // refuse the save, even with an account signed in.
  app_->client_preferences.unavailable = true;
  EXPECT_EQ(refusal(app_->save_client_preferences(prefs::Preferences{})),
            "Preferences unavailable / Настройки недоступны");
}

TEST_F(ClientPreferencesTest, TheFileHoldsTheGoldenCompactBytes) {
  sign_in(42);
  // Signing in only reads. The folder must not exist yet, so that everything checked below was
  // made by the save.
  ASSERT_FALSE(fs::exists(services::app_data_directory() / "preferences"));
  ASSERT_TRUE(app_->save_client_preferences(prefs::Preferences{}));
  EXPECT_EQ(app_->preferences_path(), preferences_file(42));
  EXPECT_EQ(read_all(preferences_file(42)), golden_defaults());
  struct stat info {};
  ASSERT_EQ(::stat(preferences_file(42).c_str(), &info), 0);
  // The mask drops the file type bits but keeps the set-id and sticky bits, so a stray special bit
  // would fail the comparison as well.
  EXPECT_EQ(info.st_mode & 07777, 0600U) << "private to its owner, as every file of the program";
  // Nothing but the file itself is left in the folder.
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(preferences_file(42).parent_path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"client-42.json"});
}

TEST_F(ClientPreferencesTest, AFailedWriteLeavesFileAndMemoryAsTheyWere) {
  // A file where the folder should be.
  write_file(services::app_data_directory() / "preferences", "not a folder");
  // The blocking file has to be there before the sign-in, so that the load and the save both meet
  // it.
  sign_in(42);
  const prefs::Preferences held = app_->client_preferences.preferences;
  prefs::Preferences changed;
  // Differs from the held value, where gifs is false. If memory were updated before the write
  // succeeded, the comparison with `held` would show it.
  changed.criteria.gifs = true;
  const auto refused = app_->save_client_preferences(changed);
  ASSERT_FALSE(refused);
  // Only the presence of a reason is checked, since its wording comes from the failed file
  // operation.
  EXPECT_FALSE(refused.error().empty());
  EXPECT_EQ(app_->client_preferences.preferences, held);
  EXPECT_EQ(read_all(services::app_data_directory() / "preferences"), "not a folder");
}

// A save killed between its flushed temporary "client-42.json.tmp" and the rename: the file stays
// as it was, the next save replaces the temporary the kill left, and the next start removes it.
TEST_F(ClientPreferencesTest, ASaveKilledBeforeItsRenameLeavesNothingAfterTheNextStart) {
  sign_in(42);
  ASSERT_TRUE(app_->save_client_preferences(prefs::Preferences{}));
  prefs::Preferences changed;
  changed.criteria.gifs = true;
  // Repeats the same interrupted save on demand: once over the defaults, and once over a file that
  // already holds `changed`.
  const auto kill_before_rename = [&] {
    return velmora::testing::killed_at_step("temporary written",
                                            [&] { (void)app_->save_client_preferences(changed); });
  };
  const fs::path folder = preferences_file(42).parent_path();
  const auto names = [&] {
    std::vector<std::string> out;
    for (const auto &entry : fs::directory_iterator(folder))
      out.push_back(entry.path().filename().string());
    // A directory iterator gives entries in no fixed order, so the names are sorted before they
    // are compared.
    std::ranges::sort(out);
    return out;
  };
  const std::vector<std::string> both{"client-42.json", "client-42.json.tmp"};
  ASSERT_TRUE(kill_before_rename());
  EXPECT_EQ(names(), both) << "the kill left its temporary";
  EXPECT_EQ(read_all(preferences_file(42)), golden_defaults());
  // The temporary already holds the complete new text, so the only step left undone was the
  // rename.
  EXPECT_EQ(read_all(folder / "client-42.json.tmp"), changed.to_json());

  // This save runs to its end with the old temporary still lying there. It must neither fail on
  // that name nor leave it behind.
  ASSERT_TRUE(app_->save_client_preferences(changed));
  EXPECT_EQ(names(), std::vector<std::string>{"client-42.json"});
  EXPECT_EQ(read_all(preferences_file(42)), changed.to_json());

  ASSERT_TRUE(kill_before_rename());
  EXPECT_EQ(names(), both);
  // Only the temporary may go. The finished client-42.json beside it has to survive the cleanup
  // with its content unchanged.
  app::program::remove_crash_leftovers();
  EXPECT_EQ(names(), std::vector<std::string>{"client-42.json"});
  EXPECT_EQ(read_all(preferences_file(42)), changed.to_json());
}

// Runs inside this executable as another user, started by the test below.
constexpr const char *child_data_variable = "VELMORA_TEST_PREFERENCES_DATA";

// The DISABLED_ prefix keeps this out of a normal run; ReadOnlyFolder starts it by its full name.
// It stands apart from the fixture because the data folder comes from the parent and must be set
// before the app is built.
TEST(ClientPreferencesAsAnotherUser, DISABLED_ChildCannotReplaceTheFile) {
  const char *data = std::getenv(child_data_variable);
  ASSERT_NE(data, nullptr) << "runs only as the child of ReadOnlyFolder";
  ::setenv("XDG_DATA_HOME", data, 1);
  HeadlessFrameHost host;
  auto app = MessengerApp::new_with_core(
      host, plain_args, std::nullopt, std::nullopt,
      std::unexpected(client_core::service::CoreError::message("no store")));
  app->active_profile = profile(42);
  host.run_frame([&](app::FrameHost &h) { app->logic(h); });
  ASSERT_FALSE(app->client_preferences.unavailable) << app->client_preferences.status;
  const prefs::Preferences held = app->client_preferences.preferences;
  // The default is false, so true proves that the parent's file was really read. A load that had
  // failed could otherwise pass for a refused save.
  EXPECT_TRUE(held.criteria.gifs);
  // These are plain defaults with gifs off, unlike the held value, so the last check would notice
  // if the refused save had changed memory.
  prefs::Preferences changed;
  const auto refused = app->save_client_preferences(changed);
  ASSERT_FALSE(refused);
  // The system's own text for a denied access must reach the message, which rules out a refusal
  // for some other reason, such as an unavailable account.
  EXPECT_NE(refused.error().find("Permission denied"), std::string::npos) << refused.error();
  EXPECT_EQ(app->client_preferences.preferences, held);
}

// Root is not stopped by permission bits, so the refused write can be seen only from a child under
// another user. Without root that child cannot be started, and the test is skipped.
TEST(ClientPreferencesAsAnotherUser, ReadOnlyFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  // The process id keeps test runs going on at the same time out of each other's folders.
  const fs::path shared = fs::path("/tmp") / ("velmora-prefs-" + std::to_string(::getpid()));
  // The child gets shared/data as its XDG_DATA_HOME, so these names must match the path the
  // program builds below it; otherwise the child would find no file and load the defaults.
  const fs::path folder = shared / "data" / "orvane" / "velmora" / "preferences";
  const std::string old_bytes = R"({"criteria":{"gifs":true}})";
  write_file(folder / "client-42.json", old_bytes);
  // Walks up from preferences through velmora, orvane and data to the shared folder, and stops
  // before /tmp. Mode 0755 lets the other user enter and read each one but create nothing in it,
  // so not even a temporary can be written.
  for (fs::path p = folder; p != shared.parent_path(); p = p.parent_path())
    ::chmod(p.c_str(), 0755);
  ::chmod((folder / "client-42.json").c_str(), 0644);
  const auto child = velmora::testing::run_test_as_nobody(
      "ClientPreferencesAsAnotherUser.DISABLED_ChildCannotReplaceTheFile", child_data_variable,
      shared / "data", shared / "child.log");
  EXPECT_TRUE(child.passed) << child.log;
  EXPECT_EQ(read_all(folder / "client-42.json"), old_bytes);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto &entry : fs::directory_iterator(folder))
    ++entries;
  // A single entry means that the refused save left no temporary beside the file.
  EXPECT_EQ(entries, 1U);
  // The checks above are EXPECT and not ASSERT, so a failure still reaches this removal.
  fs::remove_all(shared);
}

// ---- loading and the account binding ------------------------------------------------------------

TEST_F(ClientPreferencesTest, LoadingByTheFilesState) {
  // Each row is the content of one account's file and the part of the message it must lead to. An
  // empty part stands for a load that succeeds and leaves saving allowed.
  const struct {
    const char *name;
    std::optional<std::string> contents; // none: no file
    std::string status_part;             // empty: no message, saving allowed
  } rows[] = {
      {"missing", std::nullopt, ""},
      {"valid", R"({"criteria":{"gifs":true}})", ""},
      {"not JSON", "{", "line 1"},
      {"invalid light profile", R"({"chat_panels":{"light":{"top":{"lens":3.0}}}})",
       "Invalid chat panel styles"},
      {"duplicate field", R"({"emoji":{},"emoji":{}})", "duplicate field `emoji`"},
      {"colour of two items", R"({"chat_panels":{"dark":{"top":{"background":[1,2]}}}})",
       "invalid length 2"},
      {"channel of 256", R"({"chat_panels":{"dark":{"input":{"foreground":[0,0,256]}}}})", "256"},
      {"lower-case variant", R"({"chat_panels":{"light":{"bottom":{"variant":"clear"}}}})",
       "clear"},
      {"style key twice", R"({"chat_panels":{"dark":{"top":{"blur":1,"blur":1}}}})",
       "duplicate field `blur`"},
      {"lens just over 2", R"({"chat_panels":{"dark":{"top_buttons":{"lens":2.0001}}}})",
       "Invalid chat panel styles"},
      {"negative blur", R"({"chat_panels":{"light":{"input":{"blur":-0.1}}}})",
       "Invalid chat panel styles"},
      {"invalid tags", R"({"emoji":{"tags":{"smile":["x"]}}})",
       "Invalid emoji tags / Некорректные теги emoji"},
  };
  // Raised before use, so the rows get accounts 101 to 112 and no row finds the file of the one
  // before.
  int64_t account = 100;
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    ++account;
    if (row.contents) write_file(preferences_file(account), *row.contents);
    sign_in(account);
    const prefs::PreferencesUi &p = app_->client_preferences;
    EXPECT_EQ(p.account, account);
    if (row.status_part.empty()) {
      EXPECT_EQ(p.status, "");
      EXPECT_FALSE(p.unavailable);
      // Of the two rows that load, only "valid" has a file, and that file turns gifs on. Having
      // contents and having gifs set are therefore the same answer here.
      EXPECT_EQ(p.preferences.criteria.gifs, row.contents.has_value());
      EXPECT_TRUE(app_->save_client_preferences(p.preferences));
    } else {
      // Only a part is matched, because the rest of a message may carry positions or parser
      // wording.
      EXPECT_NE(p.status.find(row.status_part), std::string::npos) << p.status;
      EXPECT_TRUE(p.unavailable);
      EXPECT_EQ(p.preferences, prefs::Preferences{}); // the defaults stay in force
      EXPECT_EQ(refusal(app_->save_client_preferences(prefs::Preferences{})),
                "Preferences unavailable / Настройки недоступны");
      EXPECT_EQ(read_all(preferences_file(account)), *row.contents); // never overwritten
    }
    // A frame without a profile between the rows resets the state, so a failed row cannot pass its
    // unavailable flag to the next.
    app_->active_profile.reset();
    frame();
  }
}

TEST_F(ClientPreferencesTest, AnUnreadableFileBlocksSaving) {
  // The path exists but cannot be read as a file. That must not count as a missing file, which
  // would load the defaults and allow saving.
  fs::create_directories(preferences_file(9)); // a folder where the file should be
  sign_in(9);
  EXPECT_TRUE(app_->client_preferences.unavailable);
  EXPECT_NE(app_->client_preferences.status.find("cannot read"), std::string::npos);
}

TEST_F(ClientPreferencesTest, AnAccountChangeStartsAFreshState) {
  // A list in the shared place, from which the first account to sign in takes it over.
  write_file(emoji_picker::shared_recent_path(),
             R"({"entries":[{"emoji":"😀","use_count":2,"last_used":5}]})");
  sign_in(1);
  EXPECT_EQ(app_->emoji_picker.recent_path, emoji_picker::account_recent_path(1));
  ASSERT_EQ(app_->emoji_picker.recent.entries.size(), 1U); // the shared list moved to account 1
  // Leaves a transfer running, a code and a status behind on account 1, so that every field
  // checked after the switch had something to lose.
  auto transfer = app_->client_preferences.transfer.start();
  app_->client_preferences.transfer_code = client_core::crypto::SecretText(std::string("code"));
  app_->client_preferences.status = "Working";

  write_file(preferences_file(2), R"({"criteria":{"appearance":true}})");
  sign_in(2);
  const prefs::PreferencesUi &p = app_->client_preferences;
  EXPECT_EQ(p.account, 2);
  EXPECT_TRUE(p.preferences.criteria.appearance);
  EXPECT_EQ(p.status, "");
  EXPECT_TRUE(p.transfer_code.empty());
  EXPECT_FALSE(p.transfer.running());
  // The running transfer is no longer listened to.
  EXPECT_FALSE(transfer.send(prefs::TransferResult{prefs::TransferResult::Revoked{}}));
  EXPECT_EQ(app_->emoji_picker.recent_path, emoji_picker::account_recent_path(2));
  // The shared list already went to account 1 and account 2 has none of its own, so nothing may
  // appear here. An entry would mean that one account sees the other's recent emojis.
  EXPECT_TRUE(app_->emoji_picker.recent.entries.empty());
}

TEST_F(ClientPreferencesTest, SignOutResetsAndSignInLoadsAfresh) {
  write_file(preferences_file(3), "{");
  sign_in(3);
  ASSERT_TRUE(app_->client_preferences.unavailable);
  // Kept for the comparison after the sign-out, because the emoji picker, unlike the preferences,
  // holds on to its account's path until another account signs in.
  const fs::path picker_path = app_->emoji_picker.recent_path;

  app_->logout();
  frame();
  EXPECT_FALSE(app_->client_preferences.account);
  EXPECT_FALSE(app_->client_preferences.unavailable);
  EXPECT_EQ(app_->client_preferences.preferences, prefs::Preferences{});
  EXPECT_EQ(app_->emoji_picker.recent_path, picker_path); // signed out: the picker stays

  // The broken file is replaced while signed out. The same account must read it again at the next
  // sign-in and not remember the earlier block.
  write_file(preferences_file(3), R"({"criteria":{"recent":false}})");
  sign_in(3);
  EXPECT_FALSE(app_->client_preferences.unavailable);
  EXPECT_FALSE(app_->client_preferences.preferences.criteria.recent);
}

// ---- the transfer results -----------------------------------------------------------------------

TEST_F(ClientPreferencesTest, TransferResultsByTheirTable) {
  client_core::emoji::RecentEmojis recent;
  // Two of the four categories are filled. The "fetched" row therefore expects tags and recent
  // selected, with appearance and gifs off.
  prefs::Package with_emoji_and_recent;
  with_emoji_and_recent.emoji = prefs::EmojiSearch{};
  with_emoji_and_recent.recent = recent;

  const struct {
    const char *name;
    // Takes the sender by reference, so that a row can either send through it or move it away and
    // destroy it.
    std::function<void(common::channel::Sender<prefs::TransferOutcome> &)> send;
    std::string status;
    std::function<void(const prefs::PreferencesUi &)> check;
  } rows[] = {
      {"published",
       [](auto &s) {
         ASSERT_TRUE(s.send(prefs::TransferResult{
             prefs::TransferResult::Published{client_core::crypto::SecretText(std::string("c"))}}));
       },
       "Available for 24 hours. Copy the code to the other client.",
       [](const prefs::PreferencesUi &p) { EXPECT_EQ(p.transfer_code, "c"); }},
      {"fetched",
       [&](auto &s) {
         ASSERT_TRUE(
             s.send(prefs::TransferResult{prefs::TransferResult::Fetched{with_emoji_and_recent}}));
       },
       "Data received. Select categories and apply.",
       [&](const prefs::PreferencesUi &p) {
         ASSERT_TRUE(p.import_selection);
         EXPECT_EQ(*p.import_selection, (prefs::Criteria{true, true, false, false}));
         EXPECT_EQ(p.received, with_emoji_and_recent);
       }},
      {"revoked",
       [](auto &s) {
         ASSERT_TRUE(s.send(prefs::TransferResult{prefs::TransferResult::Revoked{}}));
       },
       "Package access revoked",
       [](const prefs::PreferencesUi &p) {
         EXPECT_TRUE(p.transfer_code.empty());
         EXPECT_FALSE(p.received);
         EXPECT_FALSE(p.import_selection);
       }},
      {"sender gone", [](auto &s) { auto gone = std::move(s); },
       "Transfer interrupted / Перенос прерван",
       [](const prefs::PreferencesUi &p) { EXPECT_EQ(p.transfer_code, "earlier"); }},
      {"error", [](auto &s) { ASSERT_TRUE(s.send(std::unexpected(std::string("x")))); }, "x",
       [](const prefs::PreferencesUi &p) { EXPECT_TRUE(p.received.has_value()); }},
  };
  // Signing in starts a fresh state, so it comes before the loop fills the fields.
  sign_in(4);
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    prefs::PreferencesUi &p = app_->client_preferences;
    // Every row starts with a code, a package and a selection already set. Only then can its check
    // tell a field that was cleared from one that was kept.
    p.transfer_code = client_core::crypto::SecretText(std::string("earlier"));
    p.received = prefs::Package{};
    p.import_selection = prefs::Criteria{};
    auto sender = p.transfer.start();
    frame();
    EXPECT_TRUE(p.transfer.running()); // nothing yet: the receiver is kept
    row.send(sender);
    frame();
    EXPECT_FALSE(p.transfer.running());
    EXPECT_EQ(p.status, row.status);
    row.check(p);
  }
}

TEST_F(ClientPreferencesTest, AFetchedPackageSelectsExactlyWhatItHolds) {
  sign_in(4);
  // Both lists are empty but present. Presence alone decides the selection, so recent and gifs are
  // ticked, giving {false, true, false, true}.
  prefs::Package package;
  package.recent = client_core::emoji::RecentEmojis{};
  package.gifs = std::vector<gif_types::Gif>{};
  auto sender = app_->client_preferences.transfer.start();
  ASSERT_TRUE(sender.send(prefs::TransferResult{prefs::TransferResult::Fetched{package}}));
  // Set before the frame, because the status text is chosen when the result is taken in.
  app_->language = AppLanguage::Russian;
  frame();
  EXPECT_EQ(app_->client_preferences.import_selection, (prefs::Criteria{false, true, false, true}));
  EXPECT_EQ(app_->client_preferences.status, "Данные получены. Выберите категории и примените.");
}

// ---- the GIF picker -----------------------------------------------------------------------------

TEST_F(ClientPreferencesTest, TheGifPickerFollowsTheAccountAndEndsItsHover) {
  gif_types::Gif gif;
  gif.provider = "giphy";
  gif.id = "g1";
  // The owner is set to the account in use, so the next frame does not take the picker for another
  // account's and reset it before the hover can be judged.
  const auto hovering = [&] {
    app_->gif_picker.owner = 6;
    app_->gif_picker.popup = gifs::popup_id;
    app_->gif_picker.animate_hover(gif, host_.ctx());
  };
  const auto open_popup = [](app::FrameHost &h) { h.ctx().open_popup(gifs::popup_id); };

  app_->active_profile = profile(6);
  hovering();
  frame(open_popup);
  EXPECT_TRUE(app_->gif_picker.hover_key); // shown and open: the hover goes on

  // The popup is opened again in this frame, so being hidden in the tray is the only thing that
  // can end the hover. The owner stays, since the account has not changed.
  app_->hidden_in_tray = true;
  frame(open_popup);
  EXPECT_FALSE(app_->gif_picker.hover_key); // hidden in the tray: ended although open
  EXPECT_EQ(app_->gif_picker.owner, 6);

  app_->hidden_in_tray = false;
  // The frame before ended the hover, so it has to be started again; otherwise the next check
  // would pass without testing anything.
  hovering();
  frame([](app::FrameHost &h) { h.ctx().close_popup(gifs::popup_id); });
  EXPECT_FALSE(app_->gif_picker.hover_key); // the popup is closed

  hovering();
  // The popup is open and the window shown, so the account change alone explains the reset. The
  // new picker has no owner yet, not even account 7.
  app_->active_profile = profile(7);
  frame(open_popup);
  EXPECT_FALSE(app_->gif_picker.owner); // another account: a fresh picker
  EXPECT_FALSE(app_->gif_picker.hover_key);
}

// ---- language and presence ----------------------------------------------------------------------

TEST_F(ClientPreferencesTest, SwitchingTheLanguageStoresIt) {
  // Choosing the current language must return without writing, so neither the options file nor its
  // backup may appear.
  app_->set_language(AppLanguage::English); // already current
  EXPECT_FALSE(fs::exists(options::install_options_path()));
  EXPECT_FALSE(fs::exists(options::install_options_backup_path()));

  // An unrelated option is stored first, to show that the switch adds the language to what is
  // there and does not replace the whole file.
  options::Options stored;
  stored.insert_or_assign("DarkMode", true);
  ASSERT_TRUE(options::write_install_options(stored));
  app_->set_language(AppLanguage::Russian);
  EXPECT_FALSE(app_->english());
  for (const fs::path &path :
       {options::install_options_path(), options::install_options_backup_path()}) {
    const options::Options written = options::read_json_options_from_path(path);
    EXPECT_EQ(options::text(written, "Language"), "ru");
    EXPECT_TRUE(options::flag(written, "DarkMode", false));
  }
  EXPECT_TRUE(app_->texts->is_loaded("ru"));
  app_->set_language(AppLanguage::English);
  EXPECT_EQ(options::text(options::read_install_options(), "Language"), "en");
}

TEST_F(ClientPreferencesTest, ALanguageStoredFirstMakesTheDataFolderPrivate) {
  const fs::path data = services::app_data_directory();
  // Removes the data folder together with its parent, so that storing the language has to create
  // both levels.
  fs::remove_all(data.parent_path());
  // Under this mask a folder made with default rights would come out as 0777 less 022, that is
  // 0755. Finding 0700 shows that the rights were asked for. The mask belongs to the whole
  // process, so it is put back at once.
  const mode_t before = ::umask(022);
  app_->set_language(AppLanguage::Russian);
  ::umask(before);
  EXPECT_EQ(options::text(options::read_install_options(), "Language"), "ru");
  for (const fs::path &folder : {data.parent_path(), data}) {
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_mode & 07777, 0700U) << folder;
  }
}

TEST_F(ClientPreferencesTest, ALanguageSwitchHoldsWhenItCannotBeStored) {
  // Makes the switch to English a real change; with English already current, set_language() would
  // return without trying to write.
  app_->language = AppLanguage::Russian;
  // A file where the data folder should be: nothing can be written below it.
  write_file(services::app_data_directory(), "file");
  app_->set_language(AppLanguage::English);
  EXPECT_TRUE(app_->english());
}

TEST_F(ClientPreferencesTest, PresenceLabelsInBothLanguages) {
  const struct {
    const char *status;
    const char *label;
    const char *english;
    const char *russian;
  } rows[] = {
      // The text table's English for the key "Online" is its lower-case form.
      {"ONLINE", "x", "online", "в сети"},
      {"offline", "Online", "online", "в сети"},
      {"offline", "  ", "", ""},
      {"offline", "was online recently", "was online recently", "был(а) недавно"},
      {"away", " 5 min ago ", " 5 min ago ", " 5 min ago "},
  };
  // The rows fix the order of the rules. An online status wins over the label "x" in upper case
  // too, the label "Online" counts even when the status is offline, a blank label gives nothing,
  // and an unknown label comes back with its spaces untouched.
  for (const auto &row : rows) {
    app_->language = AppLanguage::English;
    EXPECT_EQ(app_->localized_presence_label(row.status, row.label), row.english) << row.label;
    app_->language = AppLanguage::Russian;
    EXPECT_EQ(app_->localized_presence_label(row.status, row.label), row.russian) << row.label;
  }
}

} // namespace
} // namespace client_preferences_test
