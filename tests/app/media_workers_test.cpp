// Players and text previews opened off the interface thread: the quality a player starts on, the
// fallbacks of an attachment's player, the two dispatchers, and the state's own workers. Real
// GStreamer players over files made per test, a real SQLCipher store.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "app/messenger_app.hpp"
#include "client_core/child_process.hpp"
#include "client_core/media_player.hpp"
#include "frame_jobs_fixture.hpp"
#include "screens/media_player_jobs.hpp"
#include "screens/voice_bubble.hpp"
#include "support/account_target.hpp"
#include "support/memory_keyring.hpp"
#include "support/signed_in_store.hpp"
#include "support/temp_home.hpp"

namespace media_workers_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace jobs = screens::media_player_jobs;
namespace mp = media_player;
using client_core::models::Attachment;
using common::channel::Channel;
using common::channel::Receiver;
using common::channel::TryRecvError;
using screens::account_guard::AccountTarget;

// The longest a test waits for one answer. It is only reached when something hangs, as a wait ends
// once the answer is there.
constexpr auto answer_limit = 30s;

// A second of small VP8 video.
fs::path make_webm(const std::string &name) {
  // The path depends on the name alone, so the same name in one test folder means the same file,
  // written again.
  const fs::path file = velmora::testing::test_folder() / "media" / name;
  fs::create_directories(file.parent_path());
  const auto made = client_core::child_process::run_captured(
      {"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=30", "!",
       "video/x-raw,width=64,height=48,framerate=30/1", "!", "vp8enc", "deadline=1", "!", "webmmux",
       "!", "filesink", "location=" + file.string()},
      {}, 0, 4096);
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
  // that returns one. The message is the tool's own error if it ran, else the reason it could not
  // be started.
  EXPECT_TRUE(made && made->exit.success()) << (made ? made->error : made.error());
  return file;
}

// The path is taken as given, so a test can pass an empty one, one with spaces around it or one
// where no file exists. The id 7 comes back in the viewer test at the end.
Attachment video(std::string local_path) {
  Attachment a;
  a.id = 7;
  a.file_name = "clip.webm";
  a.mime_type = "video/webm";
  a.local_path = std::move(local_path);
  return a;
}

// Real threads, counted, so a test can wait for every job to have ended.
struct CountedThreads {
  // Shared with the threads, which are detached and may still count down after this object is
  // gone.
  std::shared_ptr<std::atomic<int>> running = std::make_shared<std::atomic<int>>(0);

  jobs::StartThread start() const {
    return [running = running](std::function<void()> body) {
      // Counted before the thread exists. Counted inside it, ended() could see zero between the
      // start and the first step of the job.
      ++*running;
      std::thread([running, body = std::move(body)]() mutable {
        body();
        body = nullptr; // what it held goes before the count falls
        --*running;
      }).detach();
      return true;
    };
  }
  // Gives up after answer_limit and returns false, so a job that never ends fails the test and
  // does not hang it.
  bool ended() const {
    const auto until = std::chrono::steady_clock::now() + answer_limit;
    while (running->load() > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(2ms);
    return running->load() == 0;
  }
};

// A time-out and a sender that went away both come back as errors. A job's own failure is a value
// here, so callers check two levels: first that an answer came, then what it says.
template <class T> std::expected<T, TryRecvError> answer(Receiver<T> &receiver) {
  return receiver.recv_for(answer_limit);
}

// An opener that fails for whatever account it is asked for, so nothing in a test that uses it can
// come from a store.
jobs::CoreOpener no_store(std::string text = "store is locked") {
  return
      [text](
          const AccountTarget &) -> std::expected<client_core::service::ClientCore, std::string> {
        return std::unexpected(text);
      };
}

// ---- which quality a player starts on -----------------------------------------------------------

TEST(MediaPlayerOpen, StartsOn1080pThen720pThenTheFirstElseTheGivenLocation) {
  // Different files, so the path of the opened player tells which source was chosen.
  const std::string a = make_webm("a.webm").string();
  const std::string b = make_webm("b.webm").string();
  // a is the given location in each round. In the first case b wins although 720p is listed before
  // it, and the spaces around its label do not matter. In the fourth 1080p is chosen by its label
  // before its blank location is noticed, so the player falls back to a and not to the 720p file.
  // That source still counts among the qualities, which makes one.
  struct Case {
    std::vector<mp::MediaQualitySource> sources;
    std::string opened;
    const char *why;
  } cases[] = {
      {{{"720p", a, {}}, {" 1080p ", b, {}}}, b, "1080p, trimmed, over 720p"},
      {{{"480p", a, {}}, {"720p", b, {}}}, b, "720p without 1080p"},
      {{{"Original", b, {}}, {"480p", a, {}}}, b, "else the first"},
      {{{"1080p", "  ", {}}, {"720p", b, {}}}, a, "a blank location: the given one"},
      {{}, a, "no qualities"},
  };
  for (auto &c : cases) {
    // Has to be counted before the next line moves the sources away.
    const std::size_t count = mp::normalized_quality_sources(c.sources).size(); // blanks dropped
    auto receiver = jobs::open_media_player_async(a, std::move(c.sources), false);
    auto result = answer(receiver);
    ASSERT_TRUE(result) << c.why;
    ASSERT_TRUE(*result) << c.why << ": " << result->error();
    EXPECT_EQ((*result)->path, fs::path(c.opened)) << c.why;
    EXPECT_EQ((*result)->player.quality_sources().size(), count) << c.why;
  }
}

TEST(MediaPlayerOpen, AFileThatCannotPlayAnswersWithItsErrorText) {
  // Nothing ever writes this file. The failure must arrive as an answer and not as a closed
  // channel, hence the separate checks.
  auto receiver = jobs::open_media_player_async(
      (velmora::testing::test_folder() / "gone.webm").string(), {}, true);
  auto result = answer(receiver);
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error(), "Media file was not found on this device.");
}

TEST(MediaPlayerOpen, ARefusedThreadReadsAsALostOpenAndADroppedReceiverLeavesNoPlayer) {
  // The refused job is dropped together with its sender, so the channel is already closed when the
  // call returns and try_recv need not wait.
  auto refused = jobs::open_media_player_async(make_webm("a.webm").string(), {}, false,
                                               [](std::function<void()>) { return false; });
  EXPECT_EQ(refused.try_recv().error(), TryRecvError::disconnected);

  CountedThreads threads;
  {
    // The receiver dies with this block, most likely while the file is still being opened.
    auto dropped =
        jobs::open_media_player_async(make_webm("b.webm").string(), {}, true, threads.start());
  }
  // The job built its player, found nobody waiting and shut it down on its own thread.
  EXPECT_TRUE(threads.ended());
}

// ---- an attachment's player -------------------------------------------------------------------

TEST(PreparedMediaPlayer, AStoreThatCannotOpenStillPlaysTheLocalFile) {
  const fs::path clip = make_webm("local.webm");
  // The spaces around the path are there on purpose: it is trimmed before use, so the result has
  // the clean path. The store's failure is not reported as long as the local file can be played.
  auto result = jobs::open_prepared_attachment_media_player(video(" " + clip.string() + " "), false,
                                                            {}, no_store());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->path, clip);
  EXPECT_FALSE(result->player.poll().playing);

  // With no local path either, the error is about the missing file and not the store's "store is
  // locked".
  auto missing = jobs::open_prepared_attachment_media_player(video(""), false, {}, no_store());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Media file was not found on this device.");
}

TEST(PreparedMediaPlayer, WithoutVariantsOrAFileTheCoreSaysWhy) {
  const auto keyring = velmora::testing::MemoryKeyring::install();
  auto core = velmora::testing::signed_in_core(false);
  const auto profile = core.store().active_profile().value();
  ASSERT_TRUE(profile);
  // The target only names the account. The opener further down uses it to open a core of its own
  // and does not share the one above.
  const AccountTarget target = velmora::testing::target_for(core, profile->id);
  Attachment nowhere = video((velmora::testing::test_folder() / "never.webm").string());
  // With a storage key the attachment also names a stored file, so the core has something to look
  // for beyond the local path.
  nowhere.storage_key = "file-42";
  nowhere.size_bytes = 4096;
  // The expected text is asked of the core itself, so the test does not depend on its wording,
  // only on the player's error being the same one.
  const auto expected = core.prepare_media_attachment(nowhere, true);
  ASSERT_FALSE(expected);

  auto result = jobs::open_prepared_attachment_media_player(nowhere, false, target,
                                                            jobs::default_core_opener());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), expected.error().to_string());

  // The file the user picked on this device plays.
  const fs::path clip = make_webm("picked.webm");
  // The opener is the same as before but the file exists, so the player opens. Paths are compared
  // in canonical form, as one file can be reached by differently spelled paths.
  auto picked = jobs::open_prepared_attachment_media_player(video(clip.string()), true, target,
                                                            jobs::default_core_opener());
  ASSERT_TRUE(picked) << picked.error();
  EXPECT_EQ(fs::canonical(picked->path), fs::canonical(clip));
}

// ---- the dispatchers --------------------------------------------------------------------------

TEST(AttachmentWorkers, ASlowJobHoldsUpNoOtherAndBothAreAnswered) {
  std::promise<void> release;
  // A shared future can be copied along with the opener that captures it, which a plain one
  // cannot.
  std::shared_future<void> released = release.get_future().share();
  const jobs::CoreOpener opener = [released](const AccountTarget &target)
      -> std::expected<client_core::service::ClientCore, std::string> {
    // The database name serves as a switch: "slow" blocks until the test releases it, anything
    // else fails at once. The name is also in the error, so each answer shows which job it belongs
    // to.
    if (target.database == "slow") released.wait();
    return std::unexpected(target.database.string() + " store");
  };
  // Declared outside the block, so it is still there to wait on after the worker has gone.
  CountedThreads threads;
  {
    auto worker = jobs::spawn_attachment_preview_worker(threads.start(), opener);
    ASSERT_TRUE(worker.sender());
    auto [slow_reply, slow] = Channel<jobs::TextPreviewResult>::unbounded();
    auto [fast_reply, fast] = Channel<jobs::TextPreviewResult>::unbounded();
    AccountTarget slow_target, fast_target;
    slow_target.database = "slow";
    fast_target.database = "fast";
    // The slow job is queued first on purpose. A dispatcher that ran its jobs one after the other
    // would be stuck in it, and the fast answer below would never come.
    ASSERT_TRUE(worker.sender()->send({video(""), slow_target, std::move(slow_reply)}));
    ASSERT_TRUE(worker.sender()->send({video(""), fast_target, std::move(fast_reply)}));

    auto first = answer(fast);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, std::unexpected(std::string("fast store")));
    // Empty and not disconnected: the slow job is still at work and holds its reply.
    EXPECT_EQ(slow.try_recv().error(), TryRecvError::empty);
    // Must come before the block ends, or the slow job would wait for good.
    release.set_value();
    auto second = answer(slow);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, std::unexpected(std::string("slow store")));
  }
  EXPECT_TRUE(threads.ended());
}

TEST(AttachmentWorkers, DroppingTheSenderEndsTheDispatcherAfterItHandedOutTheQueue) {
  CountedThreads threads;
  const fs::path clip = make_webm("queued.webm");
  auto [reply, receiver] = Channel<jobs::PlayerOpenResult>::unbounded();
  // The second job has a reply channel of its own, so its receiver can be dropped without touching
  // the first.
  auto [lost_reply, lost] = Channel<jobs::PlayerOpenResult>::unbounded();
  {
    auto worker = jobs::spawn_media_prepare_worker(threads.start(), no_store());
    ASSERT_TRUE(worker.sender()->send({video(clip.string()), false, {}, std::move(reply)}));
    // Both jobs are in the queue before the worker goes. Closing the sender must not lose them:
    // what was queued is still handed out, and only then does the dispatcher end.
    ASSERT_TRUE(worker.sender()->send({video(clip.string()), true, {}, std::move(lost_reply)}));
    // Its owner going waits for the dispatcher to end.
  }
  { auto gone = std::move(lost); } // nobody waits for the second player any more
  // The answer arrives though the worker is gone, since the job runs on a thread of its own. The
  // store cannot open, so the player comes from the local file.
  auto result = answer(receiver);
  ASSERT_TRUE(result);
  ASSERT_TRUE(*result) << result->error();
  EXPECT_EQ((*result)->path, clip);
  // Covers the second job too: with its receiver gone it still has to finish and not wait for
  // somebody to take the player.
  EXPECT_TRUE(threads.ended());
}

TEST(AttachmentWorkers, AJobWhoseThreadIsRefusedReadsAsLost) {
  // The send below succeeds all the same, so the caller learns of the refusal only from the reply
  // channel, which closes without an answer.
  auto worker =
      jobs::spawn_media_prepare_worker([](std::function<void()>) { return false; }, no_store());
  auto [reply, receiver] = Channel<jobs::PlayerOpenResult>::unbounded();
  ASSERT_TRUE(worker.sender()->send({video(""), false, {}, std::move(reply)}));
  // Waits, unlike the direct open with a refused thread, because the job first has to be taken off
  // the queue. The exact error matters: a time-out would mean that the reply was still held
  // somewhere.
  EXPECT_EQ(receiver.recv_for(answer_limit).error(), TryRecvError::disconnected);
}

TEST(AttachmentWorkers, WithoutAWorkerThatTakesTheJobTheOpenRunsOnItsOwnThread) {
  const fs::path clip = make_webm("alone.webm");
  CountedThreads threads;
  // Will hold a sender whose receiver is dead, which is how a worker that has ended looks to a
  // caller.
  std::optional<common::channel::Sender<jobs::MediaPrepareJob>> gone;
  {
    auto [sender, receiver] = Channel<jobs::MediaPrepareJob>::unbounded();
    // The sender moves out of the block while the receiver dies in it, so any later send on it
    // fails.
    gone.emplace(std::move(sender));
  }
  // First a worker that no longer takes jobs, then none at all. In both rounds the open has to
  // fall back to threads.start() and still answer on the receiver it returned.
  for (const auto &worker :
       {gone, std::optional<common::channel::Sender<jobs::MediaPrepareJob>>()}) {
    auto receiver = jobs::open_prepared_media_player_async(video(clip.string()), false, {}, worker,
                                                           threads.start(), no_store());
    auto result = answer(receiver);
    ASSERT_TRUE(result);
    ASSERT_TRUE(*result) << result->error();
    EXPECT_EQ((*result)->path, clip);
  }
  EXPECT_TRUE(threads.ended());
}

TEST(VoiceWaveform, AVoiceFileGives64LevelsAndAMissingOneItsError) {
  const fs::path voice = velmora::testing::test_folder() / "media" / "voice.ogg";
  fs::create_directories(voice.parent_path());
  const auto made = client_core::child_process::run_captured(
      {"gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=40", "!", "audioconvert", "!",
       "opusenc", "!", "oggmux", "!", "filesink", "location=" + voice.string()},
      {}, 0, 4096);
  ASSERT_TRUE(made && made->exit.success());
  // No starter is passed, so the job runs on whatever thread start_waveform_job uses by itself.
  auto receiver = jobs::start_waveform_job(voice);
  auto levels = answer(receiver);
  ASSERT_TRUE(levels);
  ASSERT_TRUE(*levels) << levels->error();
  EXPECT_EQ((*levels)->size(), 64u);
  // The first star opens the channel's answer and the second the job's result; both were asserted
  // above.
  for (const float level : **levels) {
    EXPECT_GE(level, 0.04f);
    EXPECT_LE(level, 1.0f);
  }

  // A file that is not there is an answer with an error and not a lost job, so the receiver still
  // gets a value.
  auto missing_receiver = jobs::start_waveform_job(voice.parent_path() / "gone.ogg");
  auto missing = answer(missing_receiver);
  ASSERT_TRUE(missing);
  ASSERT_FALSE(*missing);
  EXPECT_FALSE(missing->error().empty());
}

// ---- a voice message's playback entry ----------------------------------------------------------

fs::path make_voice(const std::string &name) {
  // The ticks make the loudness uneven, so the file's levels can be told apart from the
  // placeholder bars in the test that uses it.
  const fs::path voice = velmora::testing::test_folder() / "media" / name;
  fs::create_directories(voice.parent_path());
  const auto made = client_core::child_process::run_captured(
      {"gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=40", "wave=ticks", "!", "audioconvert",
       "!", "opusenc", "!", "oggmux", "!", "filesink", "location=" + voice.string()},
      {}, 0, 4096);
  EXPECT_TRUE(made && made->exit.success());
  return voice;
}

// Polls the entry as the bubble does each frame until it awaits nothing more.
void settle(jobs::InlineVoicePlayback &entry) {
  // Polling is what moves the entry on: it takes the finished player, starts the waveform job and
  // later takes its levels. Past the deadline this just returns, and the caller's checks show what
  // is still pending.
  const auto deadline = std::chrono::steady_clock::now() + answer_limit;
  while (screens::voice_bubble::poll_voice_playback(entry) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(2ms);
}

TEST(VoicePlayback, APreparedPlayerBringsTheFilesWaveformOnTheEntrysOwnThread) {
  const fs::path voice = make_voice("entry.ogg");
  jobs::InlineVoicePlayback entry(9);
  // The placeholder is worked out from the number given to the entry, so calling the function
  // again with 9 gives the same bars to compare with.
  EXPECT_EQ(entry.bars, jobs::placeholder_voice_bars(9));
  // Only the player is asked for here. The waveform job is started by the polling once the player
  // has come, with no further call from the test.
  entry.preparing = jobs::open_media_player_async(voice.string(), {}, false);
  settle(entry);
  ASSERT_FALSE(entry.error) << *entry.error;
  ASSERT_TRUE(entry.player);
  // Shows that settle() ended because both jobs were answered and not because its time ran out.
  EXPECT_FALSE(entry.preparing || entry.waveform_job);
  EXPECT_EQ(entry.bars.size(), 64u);
  EXPECT_NE(entry.bars, jobs::placeholder_voice_bars(9));
  // The thread is the entry's: it is still to be joined, by the entry.
  EXPECT_TRUE(entry.waveform_thread.joinable());
}

TEST(VoicePlayback, AnUndecodableFileKeepsThePlaceholderBars) {
  const fs::path junk = velmora::testing::test_folder() / "media" / "junk.ogg";
  fs::create_directories(junk.parent_path());
  std::ofstream(junk) << "not a voice note";
  jobs::InlineVoicePlayback entry(3);
  // Started directly, without a player, so the only thing that can fail is reading the levels.
  entry.start_waveform(junk);
  settle(entry);
  // Missing levels are no reason to refuse playback, so the failure leaves the entry without an
  // error and with the bars it began with.
  EXPECT_FALSE(entry.error);
  EXPECT_EQ(entry.bars, jobs::placeholder_voice_bars(3));
}

TEST(VoicePlayback, APreparationErrorOrAVanishedWorkerBecomesTheError) {
  jobs::InlineVoicePlayback failed(1);
  {
    auto [sender, receiver] = Channel<jobs::PlayerOpenResult>::unbounded();
    failed.preparing.emplace(std::move(receiver));
    // The sender is still alive and has sent nothing, so the entry keeps waiting and reports no
    // error yet.
    EXPECT_TRUE(screens::voice_bubble::poll_voice_playback(failed)); // nothing yet
    ASSERT_TRUE(sender.send(std::unexpected(std::string("no such file"))));
  }
  // The sender is gone by now too, but what it sent comes first: the error is the job's text and
  // not the one for a vanished worker.
  EXPECT_FALSE(screens::voice_bubble::poll_voice_playback(failed));
  EXPECT_EQ(failed.error, "no such file");
  EXPECT_FALSE(failed.player);

  jobs::InlineVoicePlayback dropped(2);
  {
    auto [sender, receiver] = Channel<jobs::PlayerOpenResult>::unbounded();
    // Nothing is ever sent. The end of the block closes the channel, and the next poll turns that
    // into the fixed text and clears the slot.
    dropped.preparing.emplace(std::move(receiver));
  }
  EXPECT_FALSE(screens::voice_bubble::poll_voice_playback(dropped));
  EXPECT_EQ(dropped.error, "Voice player preparation stopped.");
  EXPECT_FALSE(dropped.preparing);
}

// ---- the state's own workers ------------------------------------------------------------------

class StateWorkers : public velmora::testing::FrameJobsFixture {};

TEST_F(StateWorkers, TheStateStartsBothWorkersAndItsPlayersComeThroughThem) {
  start(velmora::testing::signed_in_core(false));
  // The worker is tested before its sender is asked for, as either may be absent.
  ASSERT_TRUE(app_->media_prepare_worker && app_->media_prepare_worker->sender());
  ASSERT_TRUE(app_->attachment_preview_worker && app_->attachment_preview_worker->sender());
  const fs::path clip = make_webm("state.webm");
  // Neither a starter nor an opener is passed, so the defaults are at work, with the app's own
  // account and its worker's sender.
  auto receiver = jobs::open_prepared_media_player_async(video(clip.string()), false,
                                                         screens::account_guard::target_of(*app_),
                                                         app_->media_prepare_worker->sender());
  auto result = answer(receiver);
  ASSERT_TRUE(result);
  ASSERT_TRUE(*result) << result->error();
  EXPECT_EQ(fs::canonical((*result)->path), fs::canonical(clip));
  // Ending the viewer's player hands it to the viewer's pool and forgets what it belonged to.
  app_->media_jobs.viewer_player.emplace(std::move((*result)->player));
  // Each viewer field gets a value first, so the checks after the reset can tell cleared from
  // never set.
  app_->media_jobs.viewer_player_attachment = 7;
  app_->media_jobs.viewer_player_location = clip.string();
  app_->media_jobs.viewer_player_error = "old";
  // An open still under way when the reset comes. It has to be forgotten like the rest, and its
  // player must not end up in the pool: the count below is 1, for the player that was in use.
  app_->media_jobs.viewer_player_open.emplace(
      jobs::open_media_player_async(clip.string(), {}, false));
  app_->reset_media_player();
  EXPECT_EQ(app_->viewer_player_pool.idle(), 1u);
  EXPECT_FALSE(app_->media_jobs.viewer_player);
  EXPECT_FALSE(app_->media_jobs.viewer_player_open);
  EXPECT_FALSE(app_->media_jobs.viewer_player_attachment);
  EXPECT_EQ(app_->media_jobs.viewer_player_location, "");
  EXPECT_FALSE(app_->media_jobs.viewer_player_error);
  // The pool finds players by location. An empty result would mean that it has none for this file,
  // so the outer check comes before the player's own result.
  auto reused = app_->viewer_player_pool.reuse_location(clip.string(), false);
  ASSERT_TRUE(reused && *reused) << (reused ? reused->error() : "");

  auto [reply, preview] = Channel<jobs::TextPreviewResult>::unbounded();
  // Made from the video helper for its id; the name and type turn it into a text file, and the
  // path stays empty.
  Attachment text = video("");
  text.file_name = "notes.txt";
  text.mime_type = "text/plain";
  // Sent straight to the worker the app started, so the answer shows that its dispatcher is
  // running and takes jobs.
  ASSERT_TRUE(app_->attachment_preview_worker->sender()->send(
      {text, screens::account_guard::target_of(*app_), std::move(reply)}));
  auto previewed = answer(preview);
  ASSERT_TRUE(previewed);
  ASSERT_FALSE(*previewed); // nothing of it is on this device, and no server answers
  EXPECT_FALSE(previewed->error().empty());
}

} // namespace
} // namespace media_workers_test
