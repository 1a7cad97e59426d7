// The auto-delete runs, the device storage job and the export's answer in the frame, over a real
// SQLCipher store at the default place (where the jobs open their own), real cache files and the
// loopback fake API; and the idle-window rule for them: the jobs wake the window, their timers
// are deadlines, nothing polls.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/messenger_app.hpp"
#include "app/storage_jobs.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "signed_in_jobs_fixture.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
using client_core::models::AutoDeletePolicy;
using velmora::testing::fake_api::Reply;
using velmora::testing::fake_api::Request;
namespace dsu = device_storage_ui;
namespace ds = client_core::storage::device_storage;

constexpr int64_t day = 86400;

// Builds a policy from a global lifetime in seconds and per-chat lifetimes keyed by remote chat
// id. Without the second argument only the global rule is set.
AutoDeletePolicy policy(int64_t global, std::map<std::string, int64_t> chats = {}) {
  AutoDeletePolicy p;
  p.global_seconds = global;
  p.chats = std::move(chats);
  return p;
}

// Signed-in fixture whose fake server answers the auto-delete routes from members. A test steers
// the next run by assigning served_policy_ or post_reply_, and reads what reached the server from
// policy_gets_ and posted().
class StorageFrameTest : public velmora::testing::SignedInJobsFixture {
protected:
  void SetUp() override {
    SignedInJobsFixture::SetUp();
    // The routes have to exist before start_signed_in(), because the first run starts there and
    // already asks for the policy.
    api_.route("GET", "/users/me/auto-delete", [this](const Request &) {
      ++policy_gets_;
      return Reply::json(200, served_policy_);
    });
    api_.route("POST", "/users/me/auto-delete", [this](const Request &request) {
      // Overlapping runs post from the server's threads at once.
      std::lock_guard guard(posted_lock_);
      // The body is recorded before the reply is chosen, so a request answered with an error shows
      // up in posted() too.
      posted_.push_back(request.body);
      return post_reply_;
    });
  }

  // A message two days old; an own one with a server id goes for everyone.
  int64_t old_message(int64_t chat_id, bool own = false) {
    return old_message_in(store(), chat_id, own);
  }
  // Takes the store as a parameter so that a test can also seed another account's store. The
  // message is dated now minus two days, so a policy of one day expires it. An own message is
  // outgoing and carries the server id msg-own, so its expiry also calls the server's delete
  // route; an incoming one has no server id.
  int64_t old_message_in(client_core::storage::SqliteStore &in, int64_t chat_id, bool own) {
    EXPECT_TRUE(in.connection().execute(
        "INSERT INTO messages (chat_id, server_message_id, author_name, body, sent_at, direction, "
        "status) VALUES (?1, ?2, 'bo', 'old', ?3, ?4, 'synced')",
        chat_id, own ? std::optional<std::string>("msg-own") : std::nullopt,
        app_->now_unix() - 2 * day, own ? "outgoing" : "incoming"));
    // Valid only right after the insert on the same connection, as a later insert there would
    // change it.
    return in.connection().last_insert_rowid();
  }
  // The outer value() belongs to the read and the inner has_value() to the row, so a failed read
  // does not pass for a deleted message.
  bool exists(int64_t id) { return store().message(id).value().has_value(); }

  // Atomic because the route handler counts on a server thread while the test reads it.
  std::atomic<int> policy_gets_{0};
  // Read by the GET handler without a lock, so assign it only while no run is in flight.
  std::string served_policy_ = R"({"global_seconds":0,"chats":{}})";
  // Returns a copy made under the lock, so a test can inspect it while overlapping runs still
  // append.
  std::vector<std::string> posted() {
    std::lock_guard guard(posted_lock_);
    return posted_;
  }
  std::mutex posted_lock_;
  std::vector<std::string> posted_;
  // Like served_policy_ it has no lock: set it before starting the run that should receive it.
  Reply post_reply_ = Reply::status_only(204);
};

// ---- auto-delete --------------------------------------------------------------------------------

TEST(AutoDeleteInterval, FifteenSecondsWhileAnyRuleIsOnElseFiveMinutes) {
  // Zero and negative lifetimes count as off, both globally and per chat. One chat with a positive
  // lifetime is enough for the short interval, while {c: 0, d: -4} has entries but no active rule
  // and stays at 300.
  const struct {
    AutoDeletePolicy policy;
    double seconds;
  } cases[] = {
      {policy(0), 300},
      {policy(1), 15},
      {policy(0, {{"c", day}}), 15},
      {policy(0, {{"c", 0}, {"d", -4}}), 300},
      {policy(-1), 300},
  };
  for (const auto &c : cases)
    EXPECT_EQ(auto_delete_ui::sweep_interval(c.policy), c.seconds) << c.policy.to_json();
}

TEST_F(StorageFrameTest, TheFirstRunFetchesThePolicyAndItsRulesSetTheNextSweep) {
  served_policy_ = R"({"global_seconds":0,"chats":{"c-1":86400}})";
  start_signed_in();
  EXPECT_EQ(policy_gets_.load(), 1);
  const app::MessengerApp &a = *app_;
  EXPECT_EQ(a.auto_delete.policy.to_json(), policy(0, {{"c-1", day}}).to_json());
  EXPECT_FALSE(a.auto_delete.error);
  // One chat on: every 15 s, and the server is asked again only after 300 s.
  const double swept_at = a.auto_delete.next_sweep - 15;
  EXPECT_GT(swept_at, 0);
  EXPECT_LT(swept_at, now() + 0.01);
  EXPECT_NEAR(a.auto_delete.next_policy_refresh, 300, 1);

  // The clock jumps to the sweep's due time, about 15 s in. That is well before the policy refresh
  // at about 300 s, so this run has no reason to ask the server.
  at(a.auto_delete.next_sweep);
  frame();
  ASSERT_TRUE(a.auto_delete.job);
  ASSERT_TRUE(settle([&] { return !a.auto_delete.job; }));
  EXPECT_EQ(policy_gets_.load(), 1); // the stored policy this time
  served_policy_ = R"({"global_seconds":0,"chats":{}})";
  at(a.auto_delete.next_policy_refresh);
  // The count rises while the run is still working, so the wait also needs the job to be gone.
  // Only then has a frame taken the answer and set next_sweep from the new policy.
  ASSERT_TRUE(settle([&] { return policy_gets_.load() == 2 && !a.auto_delete.job; }));
  EXPECT_NEAR(a.auto_delete.next_sweep - now(), 300, 1); // everything off: every 5 minutes
}

TEST_F(StorageFrameTest, ANewPolicyIsSentBeforeTheExpiryAndPostponesTheNextFetch) {
  start_signed_in();
  app::MessengerApp &a = *app_;
  const int64_t chat_id = chat("c-1");
  const int64_t message = old_message(chat_id);
  // The start has already fetched once, so the later check compares with this baseline instead of
  // zero.
  const int gets = policy_gets_.load();

  // A refused policy ends the run before the expiry: the old message stays.
  post_reply_ = Reply::json(400, R"({"error":"lifetime too short"})");
  a.start_auto_delete_worker(policy(day), now());
  ASSERT_TRUE(settle([&] { return !a.auto_delete.job; }));
  EXPECT_EQ(a.auto_delete.error, "lifetime too short");
  EXPECT_TRUE(exists(message));

  post_reply_ = Reply::status_only(204);
  a.start_auto_delete_worker(policy(day), now());
  // Checked before waiting for the answer: the refresh is pushed 300 s ahead when the run starts,
  // not when it succeeds.
  EXPECT_NEAR(a.auto_delete.next_policy_refresh, now() + 300, 0.01);
  ASSERT_TRUE(settle([&] { return !a.auto_delete.job; }));
  EXPECT_FALSE(a.auto_delete.error);
  // The refused attempt was recorded as well, so the accepted policy is the last entry.
  EXPECT_EQ(posted().back(), R"({"global_seconds":86400,"chats":{}})");
  EXPECT_FALSE(exists(message));
  EXPECT_EQ(a.auto_delete.policy.global_seconds, day);
  EXPECT_EQ(policy_gets_.load(), gets); // no fetch in a run that set the policy
  EXPECT_NEAR(a.auto_delete.next_sweep - now(), 15, 1);
}

TEST_F(StorageFrameTest, AFailingRefreshStillExpiresAndAnExpiryFailureIsReportedFirst) {
  start_signed_in();
  app::MessengerApp &a = *app_;
  // Written straight to the store, so the run has a rule to apply even though its fetch will fail.
  ASSERT_TRUE(store().save_auto_delete_policy(policy(day)));
  const int64_t chat_id = chat("c-1");
  const int64_t message = old_message(chat_id);
  // Takes the place of the fixture's route for this path, so policy_gets_ does not count from here
  // on.
  api_.route("GET", "/users/me/auto-delete",
             Reply::json(500, R"({"error":"policy store is down"})"));

  // Makes the refresh due at once. With no new policy passed, the run then goes for the fetch
  // instead of posting.
  a.auto_delete.next_policy_refresh = 0;
  a.start_auto_delete_worker(std::nullopt, now());
  ASSERT_TRUE(settle([&] { return !a.auto_delete.job; }));
  EXPECT_EQ(a.auto_delete.error, "policy store is down");
  EXPECT_FALSE(exists(message)); // the stored policy expired it anyway

  // Both fail: the expiry's error wins.
  old_message(chat_id, true);
  // The own message added above has the server id msg-own, so its expiry needs this route. The
  // policy fetch still answers 500, which gives the run two errors to choose from.
  api_.route("POST", "/messenger/messages/msg-own/delete",
             Reply::json(500, R"({"error":"delete refused"})"));
  a.auto_delete.next_policy_refresh = 0;
  a.start_auto_delete_worker(std::nullopt, now());
  ASSERT_TRUE(settle([&] { return !a.auto_delete.job; }));
  EXPECT_EQ(a.auto_delete.error, "delete refused");
}

TEST_F(StorageFrameTest, OverlappingRunsReplaceEachOtherWithoutALockedDatabase) {
  start_signed_in();
  app::MessengerApp &a = *app_;
  const int64_t chat_id = chat("c-1");
  for (int i = 0; i < 20; ++i)
    old_message(chat_id);
  // Each start drops the earlier receiver; the earlier threads still expire on their own
  // connections, and the store's busy wait absorbs the overlap.
  for (int i = 0; i < 4; ++i)
    a.start_auto_delete_worker(policy(day), now());
  // Only the last start's receiver is left, so this waits for that run alone. Earlier threads may
  // still be at work, but the last run has done its own expiry by the time it answers.
  ASSERT_TRUE(settle([&] { return !a.auto_delete.job; }));
  // The streamed text is evaluated only when the check fails, which is when error holds a value,
  // so the dereference does not meet an empty optional.
  EXPECT_FALSE(a.auto_delete.error) << *a.auto_delete.error;
  EXPECT_EQ(store()
                .connection()
                .query_one<int64_t>("SELECT COUNT(*) FROM messages WHERE chat_id = ?1", chat_id)
                .value(),
            0);
}

TEST_F(StorageFrameTest, ARunForAnotherAccountEndsWithAccountChanged) {
  start_signed_in();
  // Two targets that do not match the signed-in account: a different owner id and no owner at all.
  for (const std::optional<int64_t> owner :
       {std::optional<int64_t>(99), std::optional<int64_t>()}) {
    // Called directly on the test's thread, without a frame or a channel, so the result can be
    // checked at once.
    auto swept = app::storage_jobs::run_auto_delete(target_for(owner), policy(day), true);
    ASSERT_FALSE(swept);
    EXPECT_EQ(swept.error(), "Account changed");
  }
  // The account is checked before the policy is sent, so neither run reached the server.
  EXPECT_TRUE(posted().empty());

  // Another account in the state: it is reset for the signed-in one and reads the stored policy.
  app::MessengerApp &a = *app_;
  // The fake server still serves a global lifetime of 0, so the 60 seen after the frame can only
  // have come from the store.
  ASSERT_TRUE(store().save_auto_delete_policy(policy(60)));
  a.auto_delete.owner = 99;
  a.auto_delete.error = "old";
  // Far in the future, so the run seen after the frame must come from the reset and not from this
  // timer falling due.
  a.auto_delete.next_sweep = now() + 1000;
  frame();
  EXPECT_EQ(a.auto_delete.owner, a.active_profile->id);
  EXPECT_FALSE(a.auto_delete.error);
  EXPECT_EQ(a.auto_delete.policy.global_seconds, 60);
  EXPECT_TRUE(a.auto_delete.job); // next sweep 0: a run at once
}

// A run taken for this account whose thread only runs once the default store is another
// account's (the data folder is another, this account signed out under the other's session, both
// profiles local row 1) opens its own account's store still: "Account changed", and the other
// store keeps its messages and policy. While this account is signed in, the run works on its
// store and on that one only.
TEST_F(StorageFrameTest, ARunStartedBeforeTheAccountChangedTouchesOnlyItsOwnStore) {
  start_signed_in();
  app::MessengerApp &a = *app_;
  const int64_t own_chat = chat("c-a");
  const int64_t own_message = old_message(own_chat);
  // Taken while this account is still the active one and before the data folder moves; both runs
  // below use this same target.
  const auto target = screens::account_guard::target_of(a, a.auto_delete.owner);

  // open_default() finds its folder through this variable, so from here on the default store is a
  // different file. The object has to live until the end of the test to keep it that way.
  velmora::testing::ScopedEnv moved("XDG_DATA_HOME",
                                    (velmora::testing::test_folder() / "other-data").string());
  auto other = client_core::storage::SqliteStore::open_default();
  ASSERT_TRUE(other) << other.error().message();
  ASSERT_NE(other->path(), store().path());
  // The row gets local id 1 on purpose, the same as this account's profile. Comparing local ids
  // alone could not tell the two accounts apart.
  ASSERT_TRUE(other->connection().execute_batch(
      "INSERT INTO local_users (id, display_name, username, created_at, server_user_id, "
      "public_user_id) VALUES (1, 'bo', 'bo', 1, 220, 22);"));
  // Signing in here also ends this account's session in its own store, which the last assertion of
  // the setup confirms.
  ASSERT_TRUE(
      other->set_auth_session({220, "token-bo", "refresh-bo", 4'000'000'000, std::nullopt}));
  client_core::models::NewChat other_chat;
  other_chat.remote_id = "c-b";
  other_chat.title = "Other";
  const auto stored_chat = other->upsert_remote_chat(other_chat);
  ASSERT_TRUE(stored_chat);
  // Two days old as well, so a run with the one-day policy would delete it if it worked on the
  // wrong store.
  const int64_t other_message = old_message_in(*other, stored_chat->id, false);
  ASSERT_EQ(other->active_profile().value()->id, a.active_profile->id);
  ASSERT_FALSE(store().active_profile().value());

  auto swept = app::storage_jobs::run_auto_delete(target, policy(day), false);
  ASSERT_FALSE(swept);
  EXPECT_EQ(swept.error(), "Account changed");
  EXPECT_TRUE(posted().empty());
  EXPECT_TRUE(other->message(other_message).value().has_value());
  EXPECT_EQ(other->auto_delete_policy().value().global_seconds, 0);
  EXPECT_TRUE(exists(own_message));

  // Signed in again on its own store (the other account is signed out by that).
  ASSERT_TRUE(
      store().set_auth_session({110, "token-ann", "refresh-ann", 4'000'000'000, std::nullopt}));
  swept = app::storage_jobs::run_auto_delete(target, policy(day), false);
  ASSERT_TRUE(swept) << swept.error();
  // Exactly one post in the whole test: the run that ended with "Account changed" sent nothing,
  // and this one sent its policy once.
  EXPECT_EQ(posted().size(), 1U);
  EXPECT_FALSE(exists(own_message));
  EXPECT_TRUE(other->message(other_message).value().has_value());
  EXPECT_EQ(other->auto_delete_policy().value().global_seconds, 0);
}

TEST_F(StorageFrameTest, DeletedMessagesReloadTheViewsAndErrorsToo) {
  start_signed_in();
  app::MessengerApp &a = *app_;
  const struct {
    const char *name;
    auto_delete_ui::SweepResult result;
    bool reloads;
    std::optional<std::string> error;
  } cases[] = {
      {"nothing deleted", auto_delete_ui::Swept{policy(0), 0}, false, std::nullopt},
      {"two deleted", auto_delete_ui::Swept{policy(0), 2}, true, std::nullopt},
      {"error", std::unexpected(std::string("boom")), true, "boom"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = a.chats_revision;
    // Puts an already answered job in place, so a single frame takes the result without a thread
    // or the server.
    a.auto_delete.job.emplace(answered_with(c.result));
    frame();
    EXPECT_EQ(a.chats_revision != before, c.reloads);
    EXPECT_EQ(a.auto_delete.error, c.error);
  }
  // A job whose sender went away without an answer has no error text of its own, so the frame
  // supplies a general one.
  a.auto_delete.job.emplace(gone<auto_delete_ui::SweepResult>());
  frame();
  EXPECT_EQ(a.auto_delete.error, "Could not update auto-delete");
}

// ---- device storage -----------------------------------------------------------------------------

TEST(StorageSize, BytesKilobytesMegabytesAndGigabytes) {
  // The unit is picked from the exact byte count before rounding. 1073741823 is one byte short of
  // a gigabyte, so it stays in megabytes and rounds up to 1024.0 MB. Gigabytes get two decimals,
  // the smaller units one, and plain bytes none.
  const struct {
    uint64_t bytes;
    const char *text;
  } cases[] = {{0, "0 B"},
               {1023, "1023 B"},
               {1024, "1.0 KB"},
               {1536, "1.5 KB"},
               {1048576, "1.0 MB"},
               {1073741823, "1024.0 MB"},
               {1073741824, "1.00 GB"},
               {5368709120, "5.00 GB"}};
  for (const auto &c : cases)
    EXPECT_EQ(dsu::storage_size(c.bytes), c.text) << c.bytes;
}

TEST_F(StorageFrameTest, AScanDuringACleanIsIgnoredAndACleanWaitsForFilesInUse) {
  start_signed_in();
  app::MessengerApp &a = *app_;
  // keep holds the sending end for the whole test, so the job stays pending: it neither answers
  // nor looks abandoned.
  auto [keep, pending] = common::channel::Channel<dsu::StorageResult>::unbounded();
  a.device_storage.job.emplace(std::move(pending));
  const double next = a.device_storage.next_cleanup;
  a.start_device_storage_job(dsu::Scan{});
  EXPECT_EQ(a.device_storage.next_cleanup, next); // ignored: the same job, the same timer
  EXPECT_FALSE(a.device_storage.job->senders_gone());
  a.device_storage.job.reset();

  // Each reader of cached files postpones a clean by 30 s; a scan still runs.
  std::vector<common::channel::Sender<app::SendWorkerResult>> send_keep;
  // Gives a worker a receiver whose sender is kept in send_keep, so it counts as still running
  // even when frames are drawn.
  const auto sending = [&] {
    auto [sender, receiver] = common::channel::Channel<app::SendWorkerResult>::unbounded();
    send_keep.push_back(std::move(sender));
    return std::move(receiver);
  };
  // Each entry switches one reader of cached files on or off. The jobs made with gone() are
  // already over, but they count as readers until a frame takes them, and the cleans below are
  // tried before any frame is drawn.
  const std::vector<std::pair<const char *, std::function<void(bool)>>> readers{
      {"viewer",
       [&](bool on) {
         a.media_jobs.viewer_attachment =
             on ? std::optional<app::AttachmentViewer>(app::AttachmentViewer{})
                : std::nullopt;
       }},
      {"download",
       [&](bool on) {
         if (on)
           a.media_jobs.download.emplace(1, gone<app::DownloadResult>());
         else
           a.media_jobs.download.reset();
       }},
      {"preload",
       [&](bool on) {
         if (on)
           a.media_jobs.video_preload.emplace(gone<app::VideoPreloadResult>());
         else
           a.media_jobs.video_preload.reset();
       }},
      {"text preview",
       [&](bool on) {
         if (on)
           a.media_jobs.text_preview.emplace(1, gone<app::TextPreviewResult>());
         else
           a.media_jobs.text_preview.reset();
       }},
      {"export",
       [&](bool on) {
         if (on)
           a.export_job.emplace(gone<chat_export::ExportResult>());
         else
           a.export_job.reset();
       }},
      {"send",
       [&](bool on) {
         if (on) {
           a.send_workers.emplace_back();
           a.send_workers.back().attach(sending());
         } else {
           a.send_workers.clear();
         }
       }},
      {"transcription",
       [&](bool on) {
         if (on)
           a.voice_transcription_workers[4].attach(sending());
         else
           a.voice_transcription_workers.clear();
       }},
      {"article playing",
       [&](bool on) {
         // Switching off leaves the draft and its preview in place and clears only the playing
         // flag, so it is playback that holds up a clean, not the mere presence of media.
         a.articles.drafts[7].media = {"/v.mp4"};
         a.articles.drafts[7].previews["/v.mp4"].playing = on;
       }},
  };
  for (const auto &[name, set] : readers) {
    SCOPED_TRACE(name);
    set(true);
    // The timers are computed from this frame time and not from the clock: a postponed clean gives
    // 500 + 30 = 530, a started job 500 + 300 = 800.
    a.device_storage.frame_time = 500;
    for (const dsu::DeviceStorageRequest request :
         {dsu::DeviceStorageRequest(dsu::CleanByPolicy{}),
          dsu::DeviceStorageRequest(dsu::CleanSelected{})}) {
      // Cleared for each request, so the 530 below is set by this very call and not left over from
      // the one before.
      a.device_storage.next_cleanup = 0;
      a.start_device_storage_job(request);
      EXPECT_FALSE(a.device_storage.job);
      EXPECT_EQ(a.device_storage.next_cleanup, 530);
    }
    // Comes after the cleans because settling draws frames, which may take the finished reader
    // jobs away.
    a.start_device_storage_job(dsu::Scan{});
    EXPECT_TRUE(a.device_storage.job);
    EXPECT_EQ(a.device_storage.next_cleanup, 800);
    ASSERT_TRUE(settle([&] { return !a.device_storage.job; }));
    set(false);
  }
  // With every reader switched off the clean starts at once, and the next one is due at 900 + 300
  // = 1200.
  a.device_storage.frame_time = 900;
  a.start_device_storage_job(dsu::CleanByPolicy{});
  EXPECT_TRUE(a.device_storage.job);
  EXPECT_EQ(a.device_storage.next_cleanup, 1200);
}

TEST_F(StorageFrameTest, SetPolicyAnswersWithThePolicyAsStoredAndTheUsageMeasuredAfter) {
  start_signed_in();
  app::MessengerApp &a = *app_;
  const ds::CachePolicy chosen{100, 50, 7};
  // A leftover error has to vanish as soon as the new job starts, which is checked before its
  // answer arrives.
  a.device_storage.error = "old";
  a.start_device_storage_job(dsu::SetPolicy{chosen});
  EXPECT_FALSE(a.device_storage.error);
  ASSERT_TRUE(settle([&] { return !a.device_storage.job; }));
  EXPECT_EQ(a.device_storage.policy, chosen);
  EXPECT_EQ(store().cache_policy().value(), chosen);
  ASSERT_TRUE(a.device_storage.usage);
  EXPECT_EQ(*a.device_storage.usage, store().device_storage_usage().value());
  // Changing the policy freed and skipped nothing here, so there is nothing to announce.
  EXPECT_FALSE(a.device_storage.notice);
}

TEST_F(StorageFrameTest, ACleanSkipsTheFileAReaderHoldsAndSaysSo) {
  start_signed_in();
  app::MessengerApp &a = *app_;
  const auto cache = store().path().parent_path() / "files";
  std::filesystem::create_directories(cache);
  const int64_t chat_id = chat("c-files");
  std::vector<std::filesystem::path> files;
  for (const char *name : {"held.png", "free.png"}) {
    const auto path = cache / name;
    // The temporary stream closes at the end of the statement, so all 1536 bytes are on disk
    // before the clean measures them. That size is the 1.5 KB in the notice.
    std::ofstream(path) << std::string(1536, 'x');
    files.push_back(path);
    ASSERT_TRUE(store().connection().execute(
        "INSERT INTO messages (chat_id, server_message_id, author_name, body, sent_at, "
        "direction, status) VALUES (?1, ?2, 'bo', 'pic', 1, 'incoming', 'synced')",
        chat_id, std::string("srv-") + name));
    // Has to be read before the attachment is inserted, since that insert changes the connection's
    // last row id.
    const int64_t message_id = store().connection().last_insert_rowid();
    ASSERT_TRUE(store().connection().execute(
        "INSERT INTO attachments (message_id, file_name, mime_type, local_path, storage_key, "
        "upload_status, created_at) VALUES (?1, 'f', 'image/png', ?2, ?3, 'complete', 1)",
        message_id, path.string(), std::string("file-") + name));
  }
  // held stays in scope until the end of the test, so the first file is in use for the whole
  // clean.
  auto held = ds::FileInUse::hold(files[0]);
  ASSERT_TRUE(held);
  // A texture keyed by the path of the file that will go. One pixel needs four bytes, one per
  // colour channel and alpha.
  a.image_textures.emplace(files[1].string(),
                           *host_.upload_texture("image", 1, 1, std::vector<uint8_t>(4, 255)));

  ds::Selection all{};
  all.fill(true);
  a.start_device_storage_job(dsu::CleanSelected{all});
  ASSERT_TRUE(settle([&] { return !a.device_storage.job; }));
  ASSERT_TRUE(a.device_storage.usage);
  EXPECT_EQ(a.device_storage.usage->skipped_files, 1U);
  EXPECT_EQ(a.device_storage.usage->freed_bytes, 1536U);
  EXPECT_EQ(a.device_storage.notice, "Freed: 1.5 KB. Files skipped (busy or unavailable): 1");
  EXPECT_TRUE(std::filesystem::exists(files[0]));
  EXPECT_FALSE(std::filesystem::exists(files[1]));
  EXPECT_TRUE(a.image_textures.empty());
}

// ---- the answers --------------------------------------------------------------------------------

TEST_F(StorageFrameTest, TheCleanupNoticeAndTheTexturesFollowWhatWasFreedOrSkipped) {
  start_signed_in();
  app::MessengerApp &a = *app_;
  const auto texture = [&] {
    a.image_textures.clear();
    a.image_textures.emplace("/a.png",
                             *host_.upload_texture("image", 1, 1, std::vector<uint8_t>(4, 255)));
  };
  // Passes a finished measurement through one frame, so notice, error and textures can be checked
  // straight afterwards.
  const auto answer = [&](uint64_t freed, uint64_t skipped) {
    ds::DeviceStorageUsage usage;
    usage.freed_bytes = freed;
    usage.skipped_files = skipped;
    a.device_storage.job.emplace(answered_with(dsu::StorageResult(dsu::Measured{usage, {}})));
    frame();
  };
  texture();
  a.device_storage.error = "old";
  // Nothing freed and nothing skipped: no notice and the textures stay, but the old error is still
  // cleared by a successful answer.
  answer(0, 0);
  EXPECT_FALSE(a.device_storage.notice);
  EXPECT_EQ(a.image_textures.size(), 1U);
  EXPECT_FALSE(a.device_storage.error);
  EXPECT_EQ(host_.textures().live.size(), 1U);

  answer(1536, 2);
  EXPECT_EQ(a.device_storage.notice, "Freed: 1.5 KB. Files skipped (busy or unavailable): 2");
  EXPECT_TRUE(a.image_textures.empty());
  // Emptying the map is not enough: the host's own textures must be released too, or they would
  // leak.
  EXPECT_TRUE(host_.textures().live.empty());

  a.language = client_core::localization::AppLanguage::Russian;
  // Skipped files alone are enough for a notice, which then reports 0 B freed.
  answer(0, 3);
  EXPECT_EQ(a.device_storage.notice,
            "Освобождено: 0 B. Пропущено файлов (заняты или недоступны): 3");

  a.device_storage.job.emplace(answered_with(dsu::StorageResult(std::unexpected("disk gone"))));
  frame();
  EXPECT_EQ(a.device_storage.error, "disk gone");
  a.language = client_core::localization::AppLanguage::English;
  a.device_storage.job.emplace(gone<dsu::StorageResult>());
  frame();
  EXPECT_EQ(a.device_storage.error, "Could not finish operation");
}

TEST_F(StorageFrameTest, ExportAnswersInBothLanguages) {
  start_signed_in();
  app::MessengerApp &a = *app_;
  const chat_export::ChatExportReport report{"/tmp/chat.html", 12, 3};
  a.export_error = "old";
  a.export_job.emplace(answered_with(chat_export::ExportResult(report)));
  frame();
  EXPECT_EQ(a.status, "History exported: /tmp/chat.html (12 messages, 3 files)");
  ASSERT_TRUE(a.toast);
  EXPECT_EQ(a.toast->text, a.status);
  EXPECT_FALSE(a.export_error);
  ASSERT_TRUE(a.last_export_report);
  EXPECT_EQ(a.last_export_report->message_count, 12U);

  a.language = client_core::localization::AppLanguage::Russian;
  // The two counts need different Russian plural forms: 12 takes the form for many, 3 the form for
  // a few.
  a.export_job.emplace(answered_with(chat_export::ExportResult(report)));
  frame();
  EXPECT_EQ(a.status, "История экспортирована: /tmp/chat.html (12 сообщений, 3 файлы)");

  // The worker's error text is shown as it came, whatever the language. Only the message for a
  // vanished worker, checked next, is translated.
  a.export_job.emplace(answered_with(chat_export::ExportResult(std::unexpected("no space"))));
  frame();
  EXPECT_EQ(a.export_error, "no space");
  EXPECT_EQ(a.status, "no space");
  a.export_job.emplace(gone<chat_export::ExportResult>());
  frame();
  EXPECT_EQ(a.export_error, "Процесс экспорта неожиданно остановлен.");
  a.language = client_core::localization::AppLanguage::English;
  a.export_job.emplace(gone<chat_export::ExportResult>());
  frame();
  EXPECT_EQ(a.export_error, "The export worker stopped unexpectedly.");
  EXPECT_FALSE(a.export_job);
}

// ---- the idle window ----------------------------------------------------------------------------

TEST_F(StorageFrameTest, RunningJobsWakeTheWindowAndTheIdleFrameSleepsUntilItsTimers) {
  start_signed_in();
  app::MessengerApp &a = *app_;
  // Other sources of repaints are switched off first, so that the checks below see the storage and
  // auto-delete timers alone.
  a.first_frame_time = now() - 60;            // past the start-up animation
  a.game_activity.preferences.detect = false; // no game scan on its timer
  auto check = a.update.check.start();        // no update timer
  a.toast.reset();
  frame();
  // No timer runs (every rule off): the window sleeps until something wakes it.
  EXPECT_FALSE(host_.last_repaint());

  // Only a job runs: no polling frame; its answer wakes the window.
  auto [storage_keep, storage_pending] = common::channel::Channel<dsu::StorageResult>::unbounded();
  auto [sweep_keep, sweep_pending] =
      common::channel::Channel<auto_delete_ui::SweepResult>::unbounded();
  // Both senders are still held above, so the jobs stay pending through the frame and can only be
  // waited for.
  a.device_storage.job.emplace(std::move(storage_pending));
  a.auto_delete.job.emplace(std::move(sweep_pending));
  frame();
  EXPECT_FALSE(host_.last_repaint());

  // Its answer wakes the window.
  const int wakes = host_.wakes();
  // The pending job has to go first, because a start is ignored while one is running. A due time
  // of 0 is then overdue at any clock time.
  a.device_storage.job.reset();
  a.device_storage.next_cleanup = 0;
  frame(); // a clean by policy starts
  ASSERT_TRUE(a.device_storage.job);
  ASSERT_TRUE(settle([&] { return !a.device_storage.job; }));
  // The job wakes the window just after it hands over its answer, which a frame may take first.
  EXPECT_TRUE(settle([&] { return host_.wakes() > wakes; }));

  // Hidden in the tray: no style fetch and no cleanup timer; a sweep only while a rule is on.
  a.hidden_in_tray = true;
  a.auto_delete.job.reset();
  a.auto_delete.next_sweep = now() + 120;
  a.device_storage.next_cleanup = now() + 200;
  frame();
  EXPECT_FALSE(host_.last_repaint());
  // One active chat rule makes the sweep timer count again. next_sweep was set by hand to 120 s
  // ahead, so the rule's own 15 s interval plays no part yet.
  a.auto_delete.policy = policy(0, {{"c-1", 60}});
  frame();
  ASSERT_TRUE(host_.last_repaint());
  // The repaint delay is in milliseconds, hence the factor 1000. It should be about 120 s plus one
  // headless time step, with 100 ms of tolerance.
  EXPECT_NEAR(static_cast<double>(host_.last_repaint()->count()),
              (a.auto_delete.next_sweep - now() + host_.headless().time_step) * 1000, 100);
}

} // namespace
