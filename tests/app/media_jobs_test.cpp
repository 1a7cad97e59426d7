// The attachment preparation, poll creation and timeline job answers in the frame, over a real
// SQLCipher store and real temporary folders; the jobs are scripted channels.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "app/messenger_app.hpp"
#include "client_core/account_ui.hpp"
#include "client_core/service/media_cache.hpp"
#include "frame_jobs_fixture.hpp"
#include "support/memory_keyring.hpp"
#include "support/signed_in_store.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
using app::MessengerApp;
using client_core::models::Message;
using client_core::service::ClientCore;
using screens::attachment_draft::AttachmentDraft;
using screens::attachment_draft::PreparedFiles;
using velmora::testing::HeadlessFrameHost;
namespace fs = std::filesystem;

// Base of the tests below. A signed-in core with two chats is built before the app exists, and
// start() hands it over and opens the first chat. A test then puts a scripted channel into one of
// the app's job slots, runs a frame and looks at what the app did with the answer.
class MediaJobsTest : public velmora::testing::FrameJobsFixture {
protected:
  // The chats are written here because start() moves the core away. One NewChat serves for both:
  // the changed remote_id makes the second upsert a chat of its own and not an update of the
  // first.
  void SetUp() override {
    FrameJobsFixture::SetUp();
    core_.emplace(velmora::testing::signed_in_core(false));
    client_core::models::NewChat c;
    c.remote_id = "r-one";
    c.title = "One";
    chat_ = core_->store().upsert_remote_chat(c).value().id;
    c.remote_id = "r-two";
    c.title = "Two";
    other_chat_ = core_->store().upsert_remote_chat(c).value().id;
  }
  // Ends with chat_ open and the start-up jobs over. core_ is empty from here on, so a test
  // reaches its data through app_ only.
  void start() {
    FrameJobsFixture::start(std::move(*core_));
    core_.reset();
    app_->select_chat(chat_);
    // The first sync's answer reloads the timeline, as do the first auto-delete sweep when it
    // fails (no server here) and the first cache cleanup; they and the style fetch end before a
    // test puts messages in memory only.
    EXPECT_TRUE(settle([&] {
      // The sync counter is needed beside the running() check: an idle sync slot could also mean
      // that the first sync has not begun yet.
      return quick_syncs_ > 0 && !app_->remote_sync_result.running() && !app_->auto_delete.job &&
             !app_->device_storage.job && !app_->message_styles.pending_job;
    }));
  }
  // A prepared archive in a temporary folder of its own.
  PreparedFiles prepared(const std::string &name) {
    // The name is part of the path, so a test that prepares files several times can check that
    // each folder goes by itself.
    const fs::path folder = velmora::testing::test_folder() / ("prepared-" + name);
    fs::create_directories(folder);
    std::ofstream(folder / "files.zip") << "zip";
    // Each value carries chat_ and 1, whatever the test is about. In the mismatch cases only the
    // owner and chat in PendingPreparation differ.
    return PreparedFiles({(folder / "files.zip").string()}, folder, false, chat_, 1);
  }
  // The id doubles as the send time, so a lower id is also an older message: loaded(8) belongs
  // above loaded(10).
  static Message loaded(int64_t id, std::optional<std::string> server_id = std::nullopt) {
    Message m;
    m.id = id;
    m.sent_at = id;
    m.server_message_id = std::move(server_id);
    return m;
  }

  // Holds the core only between SetUp() and start().
  std::optional<ClientCore> core_;
  int64_t chat_ = 0;
  int64_t other_chat_ = 0;
};

// ---- prepared files -----------------------------------------------------------------------------

TEST_F(MediaJobsTest, PreparedFilesRemoveTheirFolderExactlyOnceWhenDropped) {
  // An optional, so that the moved-from value can be destroyed in the middle of the test and not
  // at its end.
  std::optional<PreparedFiles> first = prepared("own");
  // A copy of the path, taken while this value still owns the folder; the checks below need it
  // after the owner is gone.
  const fs::path folder = first->folder();
  PreparedFiles moved = std::move(*first);
  first.reset(); // the moved-from value owns nothing
  EXPECT_TRUE(fs::exists(folder / "files.zip"));
  {
    // The draft lives only in this block. Its end destroys the prepared files it took over, and
    // that must remove the folder even though nobody asks for it.
    AttachmentDraft draft;
    draft.prepared_attachments = std::move(moved);
  }
  EXPECT_FALSE(fs::exists(folder));
}

// Account 1 and chat_ are what start() leaves active, so the answer is accepted, its files replace
// the draft's own and the send starts in the same frame.
TEST_F(MediaJobsTest, FilesPreparedForTheOpenChatAndAccountGoIntoTheDraft) {
  start();
  AttachmentDraft draft;
  // Two files with two spoiler flags go in. The single archive replaces both, so the sent draft
  // must have one path and one flag, and the old true must not carry over.
  draft.paths = {"/tmp/a.txt", "/tmp/b.txt"};
  draft.spoilers = {true, false};
  draft.zip_all = true;
  app_->media_jobs.attachment_draft = std::move(draft);
  PreparedFiles files = prepared("same");
  // Folder and paths are copied out first, since the files move into the answer below.
  const fs::path folder = files.folder();
  const std::vector<std::string> paths = files.paths;
  app_->media_jobs.pending_preparation =
      app::PendingPreparation{1, chat_, answered_with<app::PreparationResult>(std::move(files))};
  // The send job is kept, not run: the draft it took is what this test looks at.
  std::vector<std::function<void()>> jobs;
  // From here on a job the app starts only lands in the vector, so the entry in draft_sends is
  // still there when the frame returns.
  app_->start_thread = [&](std::function<void()> job) { jobs.push_back(std::move(job)); };
  frame();
  EXPECT_FALSE(app_->media_jobs.pending_preparation);
  // The prepared draft goes out at once.
  EXPECT_FALSE(app_->media_jobs.attachment_draft);
  EXPECT_EQ(jobs.size(), 1u);
  EXPECT_EQ(app_->status,
            app_->tr("Файлы отправляются в фоне...", "Files are sending in background..."));
  ASSERT_EQ(app_->media_jobs.draft_sends.size(), 1u);
  // A reference into draft_sends, valid only until the clear() below.
  const AttachmentDraft &sent = app_->media_jobs.draft_sends.front().draft;
  EXPECT_EQ(sent.paths, paths);
  EXPECT_EQ(sent.spoilers, std::vector<bool>{false}); // one fresh flag per prepared file
  ASSERT_TRUE(sent.prepared_attachments);
  // The send has not run yet, so its files must still be on disk: the draft in draft_sends keeps
  // the folder alive.
  EXPECT_TRUE(fs::exists(folder / "files.zip"));
  // Once the send is over its files go.
  app_->media_jobs.draft_sends.clear();
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(MediaJobsTest, FilesPreparedForAnotherChatOrAccountAreDroppedWithTheirFolder) {
  start();
  // owner and other_chat describe whom the files were prepared for, draft says whether a draft is
  // still open, and status is the text expected after the frame.
  struct Case {
    const char *name;
    std::optional<int64_t> owner;
    bool other_chat;
    bool draft;
    std::string status;
  };
  const std::string again = "Chat or account changed. Send the attachments again.";
  // The app stays on account 1 and chat_. "chat" differs in the chat, "account" has owner 2 and
  // "signed-out" has none, so each asks to send again. "closed" matches in both but has no draft
  // to fill, so its files go without a word.
  for (const Case &c : {Case{"chat", 1, true, true, again}, Case{"account", 2, false, true, again},
                        Case{"signed-out", std::nullopt, false, true, again},
                        Case{"closed", 1, false, false, "unchanged"}}) {
    SCOPED_TRACE(c.name);
    // Set anew in each round, or the text of the round before could pass for this one's.
    app_->status = "unchanged";
    if (c.draft)
      app_->media_jobs.attachment_draft = AttachmentDraft{.paths = {"/tmp/a"}, .spoilers = {false}};
    else
      app_->media_jobs.attachment_draft.reset();
    PreparedFiles files = prepared(c.name);
    const fs::path folder = files.folder();
    // The files move into the answer, so once the frame has taken and refused it nothing else
    // keeps the folder.
    app_->media_jobs.pending_preparation =
        app::PendingPreparation{c.owner, c.other_chat ? other_chat_ : chat_,
                                answered_with<app::PreparationResult>(std::move(files))};
    frame();
    EXPECT_EQ(app_->status, c.status);
    EXPECT_FALSE(fs::exists(folder));
    // The draft itself must survive the refusal, as the status asks the user to send it again; it
    // just holds no prepared files.
    if (c.draft) EXPECT_FALSE(app_->media_jobs.attachment_draft->prepared_attachments);
  }
  // Owner and chat match here, so the job's own error text is shown as it is. The last case left
  // no draft, which does not silence it.
  app_->media_jobs.pending_preparation = app::PendingPreparation{
      1, chat_, answered_with<app::PreparationResult>(std::unexpected(std::string("x")))};
  frame();
  EXPECT_EQ(app_->status, "x");
  // A job that ended without an answer has no text of its own, so a fixed one is shown and the
  // slot is freed.
  app_->media_jobs.pending_preparation =
      app::PendingPreparation{1, chat_, gone<app::PreparationResult>()};
  frame();
  EXPECT_EQ(app_->status, "Attachment preparation stopped. Please retry.");
  EXPECT_FALSE(app_->media_jobs.pending_preparation);
}

// ---- polls --------------------------------------------------------------------------------------

TEST_F(MediaJobsTest, PollResultsScrollOnlyForTheOpenChatAndWaitWhileHidden) {
  start();
  frame();
  // This first frame ties the poll state to account 1. It has to come before the draft is set,
  // because a change of account clears the draft, as the end of this test shows.
  EXPECT_EQ(app_->polls.account, 1);
  // Hidden in the tray: a finished creation waits for the window.
  app_->hidden_in_tray = true;
  app_->polls.draft = poll_ui::PollDraft{};
  app_->polls.draft->chat_id = chat_;
  app_->polls.pending_send = answered_with<poll_ui::SendResult>({});
  // Switched off so that a true further down can only come from the poll's answer.
  app_->keep_messages_at_newest = false;
  frame();
  EXPECT_TRUE(app_->polls.pending_send);
  app_->hidden_in_tray = false;
  // Read after the hidden frame, so the growth checked below belongs to the frame that took the
  // answer.
  const uint64_t revision = app_->messages_revision;
  frame();
  EXPECT_FALSE(app_->polls.pending_send);
  // Success starts the closing but leaves the draft in place, which is why its chat_id can still
  // be changed below.
  EXPECT_TRUE(app_->polls.closing_since);
  EXPECT_TRUE(app_->keep_messages_at_newest);
  EXPECT_GT(app_->messages_revision, revision);

  // For another chat: no scroll.
  app_->polls.closing_since.reset();
  app_->polls.draft->chat_id = other_chat_;
  app_->keep_messages_at_newest = false;
  app_->polls.pending_send = answered_with<poll_ui::SendResult>({});
  frame();
  EXPECT_TRUE(app_->polls.closing_since);
  EXPECT_FALSE(app_->keep_messages_at_newest);

  // A refusal goes to the poll's own error and not to the status line; the job's text is kept word
  // for word.
  app_->polls.pending_send =
      answered_with<poll_ui::SendResult>(std::unexpected(std::string("too many options")));
  frame();
  EXPECT_EQ(app_->polls.error, "too many options");
  app_->polls.pending_send = gone<poll_ui::SendResult>();
  frame();
  EXPECT_EQ(app_->polls.error, "Не удалось создать опрос");
  // The text for a lost job follows the language: the same event gave the Russian text just above
  // and gives the English one now.
  app_->language = client_core::localization::AppLanguage::English;
  app_->polls.pending_send = gone<poll_ui::SendResult>();
  frame();
  EXPECT_EQ(app_->polls.error, "Could not create poll");

  // Another account: the poll state starts over.
  app_->polls.error = "kept?";
  // Only the id in memory changes. The next frame finds 7 where the poll state says 1 and drops
  // both the error and the draft.
  app_->active_profile->id = 7;
  frame();
  EXPECT_EQ(app_->polls.account, 7);
  EXPECT_FALSE(app_->polls.error);
  EXPECT_FALSE(app_->polls.draft);
}

// Calls apply_poll_results alone and not a whole frame, so the repaint time read at the end is the
// one this step asked for.
TEST_F(MediaJobsTest, PollCardsFollowThePageAndACreationKeepsFramesComing) {
  start();
  app_->messages = {loaded(1, "s1"), loaded(2, "s2")};
  // Cards are keyed by server id. "s1" is on the page and stays, "gone" is not and is removed, and
  // "s2" gets no card just for being there, so one is left.
  app_->polls.cards["s1"] = {};
  app_->polls.cards["gone"] = {};
  // A sender needs a channel to come from, so it starts on a throwaway one and waiting() ties it
  // to the job. It must live to the end of the test: dropped early, the job would read as lost and
  // not as pending.
  common::channel::Sender<poll_ui::SendResult> keep =
      std::get<0>(common::channel::Channel<poll_ui::SendResult>::unbounded());
  app_->polls.pending_send = waiting(keep);
  // Matches the active account, or the step would start the poll state over and lose the cards and
  // the pending creation.
  app_->polls.account = 1;
  host_.run_frame([this](app::FrameHost &h) { app_->apply_poll_results(h, h.now()); });
  EXPECT_EQ(app_->polls.cards.size(), 1U);
  EXPECT_TRUE(app_->polls.cards.contains("s1"));
  ASSERT_TRUE(host_.last_repaint());
  EXPECT_LE(*host_.last_repaint(), 100ms);
}

// ---- the timeline's jobs ------------------------------------------------------------------------

TEST_F(MediaJobsTest, VideoPreloadAnswersClearTheirIdsAndErrorsWaitWhileHidden) {
  start();
  auto &jobs = app_->media_jobs;
  jobs.preload_video_ids = {4, 5};
  // 9 belongs to no id of this job. Taking 4 and 5 away from {4, 5, 9} must leave it alone.
  jobs.preloading_videos = {4, 5, 9};
  jobs.video_preload =
      answered_with<app::VideoPreloadResult>(std::unexpected(std::string("disk full")));
  // Only the error message is held back while hidden; the ids and the job slot are cleared in the
  // same frame all the same.
  app_->hidden_in_tray = true;
  app_->status = "before";
  frame();
  EXPECT_EQ(app_->status, "before");
  EXPECT_EQ(jobs.preloading_videos, std::set<int64_t>{9});
  EXPECT_TRUE(jobs.preload_video_ids.empty());
  EXPECT_FALSE(jobs.video_preload);

  app_->hidden_in_tray = false;
  jobs.preload_video_ids = {9};
  jobs.video_preload = gone<app::VideoPreloadResult>();
  frame();
  EXPECT_EQ(app_->status, "Video preload: video preload worker stopped");
  EXPECT_TRUE(jobs.preloading_videos.empty());

  // Nothing preloaded means nothing new to draw, so 0 leaves the revision alone while 3 raises it.
  // The ids are cleared in both rounds.
  for (const uint64_t count : {0U, 3U}) {
    const uint64_t revision = app_->messages_revision;
    jobs.preload_video_ids = {1};
    jobs.video_preload = answered_with<app::VideoPreloadResult>(count);
    frame();
    EXPECT_TRUE(jobs.preload_video_ids.empty());
    EXPECT_EQ(app_->messages_revision > revision, count != 0) << count;
  }
}

TEST_F(MediaJobsTest, OlderPagesGoAboveTheLoadedMessagesWithoutDuplicates) {
  start();
  auto &jobs = app_->media_jobs;
  // Puts back everything an answer may change, so each part starts with messages 10 and 11, more
  // history expected and a page under way.
  const auto set_page = [&] {
    app_->messages = {loaded(10), loaded(11)};
    app_->older_history_available = true;
    jobs.scroll_anchor.reset();
    jobs.older_page_loading = true;
  };
  // Only messages already on screen.
  set_page();
  // A page that brings nothing new counts as the end of the history. With no message inserted
  // there is also no position to hold, so no anchor is set.
  jobs.older_page =
      answered_with<app::OlderPageResult>(std::vector<Message>{loaded(10), loaded(11)});
  frame();
  EXPECT_FALSE(app_->older_history_available);
  EXPECT_FALSE(jobs.older_page_loading);
  EXPECT_EQ(app_->messages.size(), 2U);
  EXPECT_FALSE(jobs.scroll_anchor);

  // New ones, with one duplicate.
  set_page();
  // 8 and 9 are new and go on top, while 10 is loaded already and is skipped.
  jobs.older_page =
      answered_with<app::OlderPageResult>(std::vector<Message>{loaded(8), loaded(9), loaded(10)});
  frame();
  std::vector<int64_t> ids;
  for (const Message &m : app_->messages)
    ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<int64_t>{8, 9, 10, 11}));
  // 10 was the topmost message before the page came, so it is the one the view can hold on to
  // while 8 and 9 appear above it.
  EXPECT_EQ(jobs.scroll_anchor, 10);
  EXPECT_TRUE(app_->older_history_available);

  // A sign-in error says nothing; others are shown.
  set_page();
  app_->status = "before";
  // History is switched off here as well, though the status keeps its old text.
  jobs.older_page = answered_with<app::OlderPageResult>(
      std::unexpected(std::string("sign in before using server sync")));
  frame();
  EXPECT_FALSE(app_->older_history_available);
  EXPECT_EQ(app_->status, "before");
  jobs.older_page = gone<app::OlderPageResult>();
  frame();
  EXPECT_EQ(app_->status, "History: older message worker stopped");
}

TEST_F(MediaJobsTest, PreviewsAndDownloadsAreStoredAndRepaint) {
  start();
  auto &jobs = app_->media_jobs;
  // Waiting: frames come every 80 ms.
  common::channel::Sender<app::TextPreviewResult> keep_preview =
      std::get<0>(common::channel::Channel<app::TextPreviewResult>::unbounded());
  jobs.text_preview.emplace(3, waiting(keep_preview));
  // Only this step runs, so the recorded repaint is its own: 80 ms while a preview is pending, 0
  // once it is stored.
  host_.run_frame([this](app::FrameHost &h) { app_->apply_media_loads(h); });
  ASSERT_TRUE(host_.last_repaint());
  EXPECT_EQ(*host_.last_repaint(), 80ms);
  client_core::service::AttachmentTextPreview preview{"a.txt", "hello", 5, false};
  ASSERT_TRUE(keep_preview.send(preview));
  host_.run_frame([this](app::FrameHost &h) { app_->apply_media_loads(h); });
  EXPECT_EQ(host_.last_repaint(), 0ms);
  EXPECT_FALSE(jobs.text_preview);
  EXPECT_EQ(jobs.text_previews.at(3).value(), preview);
  // The same attachment again: the later failure replaces the preview stored under 3.
  jobs.text_preview.emplace(3, gone<app::TextPreviewResult>());
  frame();
  EXPECT_EQ(jobs.text_previews.at(3).error(), "attachment preview worker stopped");

  // Downloads.
  Message shown = loaded(20);
  client_core::models::Attachment file;
  // The id is what links the message's attachment, the viewer's and the download.
  file.id = 42;
  shown.attachments = {file};
  app_->messages = {shown};
  // The viewer holds its own copy of the attachment, so a finished download has to write the path
  // in both places.
  jobs.viewer_attachment = app::AttachmentViewer{.attachment = file};
  common::channel::Sender<app::DownloadResult> keep_download =
      std::get<0>(common::channel::Channel<app::DownloadResult>::unbounded());
  jobs.download.emplace(42, waiting(keep_download));
  host_.run_frame([this](app::FrameHost &h) { app_->apply_media_loads(h); });
  EXPECT_EQ(*host_.last_repaint(), 50ms);
  // The byte FF cannot occur in UTF-8. The stored path has the replacement character there, the
  // bytes EF BF BD, so it is valid text.
  ASSERT_TRUE(keep_download.send(std::string("/cache/f\xff.bin")));
  host_.run_frame([this](app::FrameHost &h) { app_->apply_media_loads(h); });
  EXPECT_EQ(host_.last_repaint(), 0ms);
  EXPECT_EQ(app_->messages[0].attachments[0].local_path, "/cache/f\xEF\xBF\xBD.bin");
  EXPECT_EQ(jobs.viewer_attachment->attachment.local_path, "/cache/f\xEF\xBF\xBD.bin");
  jobs.download.emplace(42,
                        answered_with<app::DownloadResult>(std::unexpected(std::string("404"))));
  frame();
  EXPECT_EQ(app_->status, "404");
  jobs.download.emplace(42, gone<app::DownloadResult>());
  frame();
  EXPECT_EQ(app_->status, "attachment download worker stopped");
}

} // namespace
