// The article editor's and the message styles' steps of the frame: account binding, the paused
// players, the publications' answers, the styles cache with its file and the timed fetch against
// the loopback fake API, over a real store at the default place.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "common/json.hpp"

#include "app/messenger_app.hpp"
#include "app/program.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/atomic_file.hpp"
#include "common/services.hpp"
#include "screens/article_menus.hpp"
#include "screens/file_dialog.hpp"
#include "signed_in_jobs_fixture.hpp"
#include "support/kill_at_step.hpp"
#include "ui/name_effect_ui.hpp"

namespace {

using message_styles_ui::MessageStyle;
using message_styles_ui::StyleJobResult;
using message_styles_ui::StyleResult;
using velmora::testing::fake_api::Reply;
using velmora::testing::fake_api::Request;

MessageStyle style(uint8_t v) {
  MessageStyle s;
  s.selection_border = {v, v, v};
  return s;
}

// A player whose pause fails as often as asked.
struct ScriptedPlayer final : article_ui::Player {
  int failures = 0;
  int pauses = 0;
  std::expected<void, std::string> pause() override {
    ++pauses;
    if (failures-- > 0) return std::unexpected(std::string("device busy"));
    return {};
  }
  void toggle_playback() override {}
  article_ui::PlayerState poll() override { return {}; }
  std::optional<ui::toolkit::RgbaImage> take_latest_frame() override { return std::nullopt; }
};

article_ui::DraftMedia playing_with(std::shared_ptr<article_ui::Player> player) {
  article_ui::DraftMedia media;
  media.player = std::move(player);
  media.playing = true;
  return media;
}

class ArticleStylesTest : public velmora::testing::SignedInJobsFixture {
protected:
  void SetUp() override {
    SignedInJobsFixture::SetUp();
    api_.route("POST", "/users/message-styles", [this](const Request &request) {
      fetched_.push_back(request.body);
      return Reply::json(200, R"({"bo":{"selection_fill":[1,2,3]}})");
    });
  }

  void page_by(std::vector<std::string> authors) {
    app_->messages.clear();
    for (auto &author : authors) {
      client_core::models::Message m;
      m.author_name = std::move(author);
      app_->messages.push_back(std::move(m));
    }
  }
  void answer(StyleJobResult result) {
    app_->message_styles.pending_job.emplace(answered_with(std::move(result)));
    frame();
  }

  std::vector<std::string> fetched_;
};

// ---- articles -----------------------------------------------------------------------------------

TEST_F(ArticleStylesTest, TheArticleStateFollowsTheAccountAndPausesHiddenPlayers) {
  start_signed_in();
  app::MessengerApp &a = *app_;
  a.articles.owner = 99;
  a.articles.drafts[5].title = "other account";
  frame();
  EXPECT_EQ(a.articles.owner, a.active_profile->id);
  EXPECT_TRUE(a.articles.drafts.empty());

  auto hidden = std::make_shared<ScriptedPlayer>();
  hidden->failures = 1;
  auto shown = std::make_shared<ScriptedPlayer>();
  a.articles.drafts[1].media = {"/a.mp4"};
  a.articles.drafts[1].previews.emplace("/a.mp4", playing_with(hidden));
  a.articles.drafts[2].media = {"/b.mp4"};
  a.articles.drafts[2].previews.emplace("/b.mp4", playing_with(shown));
  a.articles.open_chat = 2;
  frame();
  // A failed pause stays playing with its text and is tried again.
  EXPECT_TRUE(a.articles.drafts[1].previews.at("/a.mp4").playing);
  EXPECT_EQ(a.articles.drafts[1].previews.at("/a.mp4").error,
            "Could not pause playback: device busy");
  frame();
  EXPECT_FALSE(a.articles.drafts[1].previews.at("/a.mp4").playing);
  EXPECT_EQ(hidden->pauses, 2);
  frame();
  EXPECT_EQ(hidden->pauses, 2);
  EXPECT_EQ(shown->pauses, 0); // the editor's own draft plays on
  EXPECT_TRUE(a.articles.drafts[2].previews.at("/b.mp4").playing);
}

TEST_F(ArticleStylesTest, PublicationsAnswerTogetherAndAFailedOneGetsItsDraftBack) {
  start_signed_in();
  app::MessengerApp &a = *app_;
  frame();
  using article_ui::PublishResult;
  auto [keep, pending] = common::channel::Channel<PublishResult>::unbounded();
  const auto publish = [&](int64_t chat_id, std::string title,
                           common::channel::Receiver<PublishResult> receiver) {
    ASSERT_TRUE(a.articles.open_draft(chat_id));
    a.articles.drafts[chat_id].title = std::move(title);
    ASSERT_TRUE(a.articles.publish_open_draft(std::move(receiver)));
  };
  client_core::models::NewChat open_chat;
  open_chat.remote_id = "c-open";
  open_chat.title = "Open";
  const int64_t open_id = store().upsert_remote_chat(open_chat).value().id;
  publish(open_id, "sent", answered_with(PublishResult()));
  publish(1002, "failed", answered_with(PublishResult(std::unexpected("too long"))));
  publish(1003, "pending", std::move(pending));
  publish(1004, "lost", gone<PublishResult>());
  EXPECT_TRUE(a.articles.drafts.empty());
  // While its publication is pending no second draft opens for the chat.
  EXPECT_FALSE(a.articles.open_draft(1002));
  EXPECT_FALSE(a.articles.open_chat);

  a.reload_chats();
  a.select_chat(open_id);
  a.keep_messages_at_newest = false;
  const auto revision = a.chats_revision;
  frame();
  EXPECT_NE(a.chats_revision, revision);
  EXPECT_TRUE(a.keep_messages_at_newest);
  ASSERT_EQ(a.articles.publications.size(), 1U);
  EXPECT_EQ(a.articles.publications[0].chat_id, 1003);
  ASSERT_EQ(a.articles.drafts.size(), 2U);
  EXPECT_EQ(a.articles.drafts.at(1002).title, "failed");
  EXPECT_EQ(a.articles.drafts.at(1004).title, "lost");
  EXPECT_EQ(a.articles.error, "Could not send article");
  ASSERT_TRUE(a.toast);
  EXPECT_EQ(a.toast->text, "Could not send article");
  // The failed chat's draft opens again as it was.
  EXPECT_TRUE(a.articles.open_draft(1002));
  EXPECT_EQ(a.articles.drafts.at(1002).title, "failed");
  EXPECT_FALSE(a.articles.open_draft(1003));

  // Published in another chat than the open one: the timeline is not pulled to the newest.
  ASSERT_TRUE(keep.send(PublishResult()));
  a.keep_messages_at_newest = true;
  frame();
  EXPECT_FALSE(a.keep_messages_at_newest);
  EXPECT_TRUE(a.articles.publications.empty());
}

// A publication started in the state, its job held back until the test runs it.
class HeldPublication {
public:
  explicit HeldPublication(app::MessengerApp &a) {
    a.start_thread = [this](std::function<void()> job) { jobs_.push_back(std::move(job)); };
  }
  std::size_t held() const { return jobs_.size(); }
  // Runs the jobs on a thread of their own, as the program would, and drops them.
  void run() {
    std::thread([jobs = std::exchange(jobs_, {})]() mutable {
      for (auto &job : jobs)
        job();
      jobs.clear();
    }).join();
  }

private:
  std::vector<std::function<void()>> jobs_;
};

void publish(app::MessengerApp &a, int64_t chat_id, double now) {
  ASSERT_TRUE(a.articles.open_draft(chat_id));
  article_ui::Draft &draft = a.articles.drafts.at(chat_id);
  draft.mode = client_core::formatting::Mode::post;
  draft.source = "Words";
  draft.update_document();
  a.publish_article(now);
  ASSERT_EQ(a.articles.publications.size(), 1U);
}

TEST_F(ArticleStylesTest, SigningOutOrSwitchingAccountsWhileAJobRunsDropsItsResult) {
  start_signed_in();
  app::MessengerApp &a = *app_;
  frame();
  const int64_t chat_id = chat("c-art");
  for (const bool switched : {false, true}) {
    SCOPED_TRACE(switched ? "switched" : "signed out");
    HeldPublication jobs(a);
    publish(a, chat_id, now());
    ASSERT_EQ(jobs.held(), 1U);
    // Polled again after 100 ms while nothing else wakes the window.
    EXPECT_TRUE(a.repaint_inputs(now()).background_jobs);

    const auto profile = a.active_profile;
    const std::size_t requests_before = api_.requests().size();
    const std::size_t stored_before = core().messages_page(chat_id, 10).value().size();
    if (switched) {
      // Another account is signed in by the time the job opens the store it was given.
      ASSERT_TRUE(store().connection().execute("UPDATE local_users SET auth_token = NULL"));
      a.active_profile->id += 1;
    } else {
      a.active_profile.reset();
    }
    frame();
    EXPECT_TRUE(a.articles.publications.empty());
    EXPECT_TRUE(a.articles.drafts.empty());
    jobs.run();
    // The switched account's job found another user there and sent nothing.
    const auto requests = api_.requests();
    if (switched) {
      EXPECT_EQ(core().messages_page(chat_id, 10).value().size(), stored_before);
      for (std::size_t i = requests_before; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].path.find("/messages"), std::string::npos) << requests[i].path;
      }
    }
    a.toast.reset();
    frame();
    EXPECT_TRUE(a.articles.drafts.empty());
    EXPECT_FALSE(a.articles.error);
    EXPECT_FALSE(a.toast);
    a.active_profile = profile;
    frame();
  }
}

TEST_F(ArticleStylesTest, TwoFailuresInOneFrameComeBackInStartOrderAndTheLaterErrorShows) {
  start_signed_in();
  app::MessengerApp &a = *app_;
  frame();
  using article_ui::PublishResult;
  for (const auto &[chat_id, error] : std::vector<std::pair<int64_t, std::string>>{
           {31, "first refusal"}, {32, "second refusal"}}) {
    ASSERT_TRUE(a.articles.open_draft(chat_id));
    a.articles.drafts[chat_id].title = error;
    ASSERT_TRUE(
        a.articles.publish_open_draft(answered_with(PublishResult(std::unexpected(error)))));
  }
  // A draft written meanwhile for the first chat is replaced by the one coming back.
  a.articles.drafts[31].title = "stale";
  frame();
  EXPECT_TRUE(a.articles.publications.empty());
  ASSERT_EQ(a.articles.drafts.size(), 2U);
  EXPECT_EQ(a.articles.drafts.at(31).title, "first refusal");
  EXPECT_EQ(a.articles.drafts.at(32).title, "second refusal");
  EXPECT_EQ(a.articles.error, "second refusal");
  ASSERT_TRUE(a.toast);
  EXPECT_EQ(a.toast->text, "second refusal");
  EXPECT_FALSE(a.repaint_inputs(now()).background_jobs);
}

TEST_F(ArticleStylesTest, OpeningTheEditorCachesTheChatsStoredMembersForItsMentionMenu) {
  start_signed_in();
  app::MessengerApp &a = *app_;
  frame();
  const int64_t chat_id = chat("c-members");
  client_core::models::ChatMember bob;
  bob.chat_id = chat_id;
  bob.public_user_id = 120;
  bob.username = "bob";
  ASSERT_TRUE(store().replace_chat_members(chat_id, std::span(&bob, 1)));
  a.reload_chats();
  a.select_chat(chat_id);
  a.members_by_chat.erase(chat_id);
  a.open_article();
  ASSERT_EQ(a.articles.open_chat, chat_id);
  ASSERT_TRUE(a.members_by_chat.contains(chat_id));
  ASSERT_EQ(a.members_by_chat.at(chat_id).size(), 1U);
  EXPECT_EQ(a.members_by_chat.at(chat_id)[0].username, "bob");
  // A cache already there is what the menu shows; the store is not read again.
  a.members_by_chat[chat_id].clear();
  a.open_post();
  EXPECT_TRUE(a.members_by_chat.at(chat_id).empty());
}

// The file dialog's seam, answering as scripted.
struct ScriptedDialog final : screens::file_dialog::FileDialog {
  std::expected<std::vector<std::string>, std::string> answer;
  std::vector<screens::file_dialog::OpenFilesRequest> asked;
  std::mutex mutex;
  std::expected<std::vector<std::string>, std::string>
  open_files(const screens::file_dialog::OpenFilesRequest &request) override {
    const std::lock_guard lock(mutex);
    asked.push_back(request);
    return answer;
  }
};

TEST_F(ArticleStylesTest, TheFileButtonsDialogAttachesItsFilesToTheDraftOnlyWhenItChoseSome) {
  start_signed_in();
  app::MessengerApp &a = *app_;
  frame();
  auto dialog = std::make_shared<ScriptedDialog>();
  a.chat_overlays.file_dialog = dialog;
  const auto answered = [&] {
    return settle([&] {
      host_.run_frame([&](app::FrameHost &h) { article_ui::apply_file_pick(a, h.ctx()); });
      return !a.articles.file_pick;
    });
  };
  struct Case {
    std::expected<std::vector<std::string>, std::string> answer;
    bool draft_kept;
    std::size_t files;
    std::string status;
  };
  const std::vector<Case> cases = {
      {std::vector<std::string>{"/pick/a.png", "/pick/b.txt"}, true, 2, ""},
      {std::vector<std::string>{}, true, 0, ""},
      {std::unexpected(std::string("No file dialog")), true, 0, "No file dialog"},
      {std::vector<std::string>{"/pick/a.png"}, false, 0, ""},
  };
  for (const Case &c : cases) {
    a.articles.drafts.clear();
    a.articles.drafts[8].source = "Text";
    a.status.clear();
    dialog->answer = c.answer;
    article_ui::start_file_pick(a, 8);
    ASSERT_TRUE(a.articles.file_pick);
    // One dialog at a time.
    article_ui::start_file_pick(a, 9);
    EXPECT_EQ(a.articles.file_pick->chat_id, 8);
    // Published (or reset) meanwhile: the draft is no longer there for the files.
    if (!c.draft_kept) a.articles.drafts.clear();
    ASSERT_TRUE(answered());
    EXPECT_EQ(a.status, c.status);
    if (!c.draft_kept) {
      EXPECT_TRUE(a.articles.drafts.empty());
      continue;
    }
    const article_ui::Draft &draft = a.articles.drafts.at(8);
    EXPECT_EQ(draft.media.size(), c.files);
    const std::string written =
        c.files == 0 ? "Text"
                     : "Text\n\n![a.png](attachment-index:1) ![b.txt](attachment-index:2)\n\n";
    EXPECT_EQ(draft.source, written);
  }
  ASSERT_EQ(dialog->asked.size(), cases.size());
  // Several files, no filter and no title.
  EXPECT_TRUE(dialog->asked[0].multiple);
  EXPECT_FALSE(dialog->asked[0].filter);
  EXPECT_EQ(dialog->asked[0].title, "");
  EXPECT_FALSE(dialog->asked[0].directory);
}

// ---- message styles ----------------------------------------------------------------------------

TEST(MessageStyleNames, NormalisedKeysAndTheFetchList) {
  EXPECT_EQ(message_styles_ui::normalize_username("  @@Bo\u00A0"), "bo");
  EXPECT_EQ(message_styles_ui::normalize_username("ÄNNA"), "änna");
  EXPECT_EQ(message_styles_ui::wanted_names(std::vector<std::string>{" @@Ann ", "ann"}, ""),
            (std::vector<std::string>{"ann"}));
  const std::vector<std::string> authors{
      "@Ann", " cy", "bo", "", "BO", std::string(129, 'x'), std::string(128, 'y')};
  EXPECT_EQ(message_styles_ui::wanted_names(authors, "ann"),
            (std::vector<std::string>{"ann", "bo", "cy", std::string(128, 'y')}));
  EXPECT_TRUE(message_styles_ui::wanted_names({}, "").empty());
  message_styles_ui::MessageStylesUi ui;
  ui.styles["bo"] = style(9);
  EXPECT_EQ(ui.for_username(" @BO"), style(9));
  EXPECT_EQ(ui.for_username("nobody"), MessageStyle{});
}

TEST_F(ArticleStylesTest, TheCacheFileIsReadForTheAccountAndACorruptOneIsEmpty) {
  const auto path = services::app_data_directory() / "preferences" / "message-styles-1.json";
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << R"({"ann":{"selection_fill":[1,2,3]},"bo":{"selection_border":[4,5,6]}})";
  api_.route("POST", "/users/message-styles", Reply::json(500, R"({"error":"down"})"));
  start_signed_in();
  app::MessengerApp &a = *app_;
  EXPECT_EQ(a.message_styles_path(), path);
  ASSERT_EQ(a.message_styles.styles.size(), 2U);
  EXPECT_EQ(a.message_styles.styles.at("ann").selection_fill, (message_style_types::Rgb{1, 2, 3}));
  EXPECT_EQ(a.message_styles.status, "down");

  // Another account's state: reset and read again; a corrupt file gives an empty cache quietly.
  for (const char *content : {R"({"ann":{"selection_fill":[1,2,3,4]}})", "{not json", ""}) {
    SCOPED_TRACE(content);
    std::ofstream(path, std::ios::trunc) << content;
    a.message_styles.account = 42;
    a.message_styles.status = "old";
    a.hidden_in_tray = true; // no fetch
    frame();
    EXPECT_EQ(a.message_styles.account, a.active_profile->id);
    EXPECT_TRUE(a.message_styles.styles.empty());
    EXPECT_EQ(a.message_styles.status, "");
  }
}

TEST_F(ArticleStylesTest, AFetchKeepsUnsavedEditsAndASaveTakesThem) {
  start_signed_in();
  app::MessengerApp &a = *app_;
  auto &m = a.message_styles;
  a.hidden_in_tray = true;
  m.requested_names = {"ann", "bo"};
  m.editor_dirty = true;
  m.editor_style = style(50);
  answer(StyleResult{{{"ann", style(60)}, {"bo", style(61)}}, false});
  EXPECT_EQ(m.editor_style, style(50));
  EXPECT_TRUE(m.editor_dirty);
  EXPECT_TRUE(m.own_style_loaded);
  EXPECT_EQ(m.status, "");
  EXPECT_EQ(m.styles.at("bo"), style(61));

  answer(StyleResult{{{"ann", style(70)}}, true});
  EXPECT_EQ(m.editor_style, style(70));
  EXPECT_FALSE(m.editor_dirty);
  EXPECT_EQ(m.status, "Saved for all clients");
  EXPECT_EQ(m.styles.at("bo"), style(61)); // kept
  // The whole map is in the file, compact and in key order.
  const auto written = common::atomic_file::read(a.message_styles_path(), 1 << 20);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, "{\"ann\":" + style(70).to_json() + ",\"bo\":" + style(61).to_json() + "}");

  // Not dirty: a fetch sets the editor.
  answer(StyleResult{{{"ann", style(80)}}, false});
  EXPECT_EQ(m.editor_style, style(80));

  answer(std::unexpected(std::string("token refused")));
  EXPECT_EQ(m.status, "token refused");
  m.pending_job.emplace(gone<StyleJobResult>());
  frame();
  EXPECT_EQ(m.status, "Style synchronization failed");
  EXPECT_FALSE(m.pending_job);
}

TEST_F(ArticleStylesTest, TheFileIsRewrittenOnlyWhenTheCacheChangedAndAFailedWriteKeepsTheCache) {
  start_signed_in();
  app::MessengerApp &a = *app_;
  auto &m = a.message_styles;
  a.hidden_in_tray = true;
  m.requested_names = {"cy", "dy"};
  const auto path = a.message_styles_path();
  answer(StyleResult{{{"cy", style(1)}}, false});
  ASSERT_TRUE(std::filesystem::exists(path));
  std::filesystem::remove(path);
  answer(StyleResult{{{"cy", style(1)}}, false}); // nothing new: no write
  EXPECT_FALSE(std::filesystem::exists(path));

  // The folder cannot be made: the error shows, the memory keeps the style, and the next result
  // writes even without a change.
  std::filesystem::remove_all(path.parent_path());
  std::ofstream(path.parent_path()) << "a file where the folder goes";
  answer(StyleResult{{{"dy", style(2)}}, false});
  EXPECT_FALSE(m.status.empty());
  EXPECT_EQ(m.styles.at("dy"), style(2));
  std::filesystem::remove(path.parent_path());
  answer(StyleResult{{{"dy", style(2)}}, false});
  EXPECT_EQ(m.status, "");
  EXPECT_EQ(message_styles_ui::read_cache(path), m.styles);
  // No temporary is left beside it.
  int entries = 0;
  for (const auto &entry : std::filesystem::directory_iterator(path.parent_path()))
    entries += entry.path().filename().string().starts_with("message-styles") ? 1 : 0;
  EXPECT_EQ(entries, 1);
}

TEST_F(ArticleStylesTest, ACacheWriteKilledBeforeItsRenameLeavesNothingAfterTheNextStart) {
  start_signed_in();
  app::MessengerApp &a = *app_;
  auto &m = a.message_styles;
  a.hidden_in_tray = true;
  m.requested_names = {"cy", "dy"};
  const auto path = a.message_styles_path();
  const std::string file = path.filename().string();
  const std::string temporary = path.stem().string() + ".json.tmp";
  ASSERT_EQ(message_styles_ui::cache_temporary_path(path), path.parent_path() / temporary);
  const auto names = [&] {
    std::vector<std::string> out;
    for (const auto &entry : std::filesystem::directory_iterator(path.parent_path()))
      if (entry.path().filename().string().find("message-styles") != std::string::npos)
        out.push_back(entry.path().filename().string());
    std::ranges::sort(out);
    return out;
  };
  const auto kill_before_rename = [&](const message_styles_ui::StyleMap &styles) {
    return velmora::testing::killed_at_step(
        "temporary written", [&] { (void)message_styles_ui::write_cache(path, styles); });
  };
  answer(StyleResult{{{"cy", style(1)}}, false});
  ASSERT_EQ(names(), std::vector<std::string>{file});

  // The kill leaves its temporary under the fixed name; the next write replaces it.
  ASSERT_TRUE(kill_before_rename({{"cy", style(9)}}));
  EXPECT_EQ(names(), (std::vector<std::string>{file, temporary}));
  EXPECT_EQ(message_styles_ui::read_cache(path).at("cy"), style(1));
  answer(StyleResult{{{"dy", style(2)}}, false});
  EXPECT_EQ(m.status, "");
  EXPECT_EQ(names(), std::vector<std::string>{file});
  EXPECT_EQ(message_styles_ui::read_cache(path), m.styles);

  // A leftover the program never writes over again goes at the next start.
  ASSERT_TRUE(kill_before_rename({}));
  EXPECT_EQ(names(), (std::vector<std::string>{file, temporary}));
  app::program::remove_crash_leftovers();
  EXPECT_EQ(names(), std::vector<std::string>{file});
  EXPECT_EQ(message_styles_ui::read_cache(path), m.styles);

  // The names the start removes: the temporaries of the caches and nothing else.
  for (const auto &[name, ours] :
       std::vector<std::pair<std::string, bool>>{{"message-styles-0.json.tmp", true},
                                                 {"message-styles-42.json.tmp", true},
                                                 {"message-styles-.json.tmp", false},
                                                 {"message-styles-4x.json.tmp", false},
                                                 {"message-styles-42.json", false},
                                                 {"client-42.json.tmp", false}})
    EXPECT_EQ(message_styles_ui::is_cache_temporary_name(name), ours) << name;
}

TEST_F(ArticleStylesTest, FetchesForNewAuthorsAnotherChatAReconnectAndAnUnchangedListAfterThirtySeconds) {
  start_signed_in();
  app::MessengerApp &a = *app_;
  auto &m = a.message_styles;
  const auto fetched = [&] { return fetched_.size(); };
  ASSERT_EQ(fetched(), 1U); // the own name at the start
  EXPECT_EQ(fetched_[0], R"(["ann"])");
  // The server's answer for a name nobody asked for is not kept; the own style is loaded, the
  // default one, as the server has none.
  EXPECT_FALSE(m.styles.contains("bo"));
  EXPECT_TRUE(m.own_style_loaded);
  EXPECT_EQ(m.editor_style, MessageStyle{});

  // Only the user's own messages: the same list, no fetch before thirty seconds have passed.
  page_by({"ann", "@Ann"});
  for (int i = 0; i < 3; ++i)
    frame();
  EXPECT_FALSE(m.pending_job);
  EXPECT_EQ(fetched(), 1U);
  a.first_frame_time = now() - 60;
  a.game_activity.preferences.detect = false; // no game scan on its timer
  auto check = a.update.check.start();        // no update timer
  a.toast.reset();
  frame();
  EXPECT_FALSE(host_.last_repaint());
  at(m.next_poll_at - 0.5);
  frame();
  EXPECT_FALSE(m.pending_job);
  EXPECT_EQ(fetched(), 1U);
  // Then a frame drawn for another reason fetches the same list again (no frame is asked for
  // it), and the same answer asks for none.
  at(m.next_poll_at);
  frame();
  ASSERT_TRUE(settle([&] { return !m.pending_job; }));
  ASSERT_EQ(fetched(), 2U);
  EXPECT_EQ(fetched_[1], R"(["ann"])");
  EXPECT_FALSE(host_.last_repaint());

  // New authors: at once.
  page_by({"Bo", "cy"});
  frame();
  ASSERT_TRUE(settle([&] { return !m.pending_job; }));
  ASSERT_EQ(fetched(), 3U);
  EXPECT_EQ(fetched_[2], R"(["ann","bo","cy"])");
  EXPECT_EQ(m.styles.at("bo").selection_fill, (message_style_types::Rgb{1, 2, 3}));

  // The same answer again changes nothing and asks for no frame.
  answer(StyleResult{{{"bo", m.styles.at("bo")}}, false});
  EXPECT_FALSE(host_.last_repaint());

  // A reconnect fetches the same list again; not while minimised or hidden.
  m.refresh_wanted = true;
  a.minimized = true;
  host_.viewport_script.minimized = true;
  frame();
  a.hidden_in_tray = true;
  host_.viewport_script.minimized = false;
  frame();
  EXPECT_FALSE(m.pending_job);
  a.hidden_in_tray = false;
  frame();
  ASSERT_TRUE(settle([&] { return !m.pending_job; }));
  EXPECT_EQ(fetched(), 4U);
  EXPECT_FALSE(m.refresh_wanted);

  // Another chat with the same authors fetches too.
  m.requested_chat = 12345;
  frame();
  ASSERT_TRUE(settle([&] { return !m.pending_job; }));
  EXPECT_EQ(fetched(), 5U);

  // Switching accounts drops the running job's answer unread.
  auto [keep, pending] = common::channel::Channel<StyleJobResult>::unbounded();
  m.pending_job.emplace(std::move(pending));
  m.account = 77;
  frame();
  EXPECT_FALSE(keep.try_send(StyleResult{{{"zz", style(3)}}, false})); // its receiver is gone
  EXPECT_FALSE(m.styles.contains("zz"));
}

TEST_F(ArticleStylesTest, AFetchAsksInBatchesOfAHundredAndAFailedBatchDropsThemAll) {
  start_signed_in();
  std::vector<std::string> names;
  for (int i = 0; i < 250; ++i)
    names.push_back("user" + std::to_string(1000 + i));
  int batches = 0;
  api_.route("POST", "/users/message-styles", [&](const Request &request) {
    ++batches;
    const auto sent = nlohmann::json::parse(request.body);
    EXPECT_EQ(sent.size(), batches < 3 ? 100U : 50U);
    if (batches == 3) return Reply::json(500, R"({"error":"styles down"})");
    return Reply::json(200, "{\"" + sent[0].get<std::string>() + "\":{}}");
  });
  auto failed = message_styles_ui::fetch_styles(target_for(app_->active_profile->id), names);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "styles down");
  EXPECT_EQ(batches, 3);

  names.resize(200);
  batches = 0;
  auto fetched = message_styles_ui::fetch_styles(target_for(app_->active_profile->id), names);
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(fetched->styles.size(), 2U);
  EXPECT_FALSE(fetched->saved);

  batches = 0;
  auto none = message_styles_ui::fetch_styles(target_for(app_->active_profile->id), {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->styles.empty());
  EXPECT_EQ(batches, 0);
  auto other = message_styles_ui::fetch_styles(target_for(99), {"bo"});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "Account changed");
}

TEST_F(ArticleStylesTest, ServerKeysAreNormalisedAndOnlyTheNamesAskedForAreKept) {
  start_signed_in();
  app::MessengerApp &a = *app_;
  auto &m = a.message_styles;
  a.hidden_in_tray = true;
  m.requested_names = {"ann", "bo"};
  answer(StyleResult{{{" @@Bo ", style(1)},
                      {"ANN", style(2)},
                      {"zed", style(3)},
                      {"", style(4)},
                      {std::string(129, 'b'), style(5)}},
                     false});
  EXPECT_EQ(m.styles, (message_styles_ui::StyleMap{{"ann", style(2)}, {"bo", style(1)}}));
  EXPECT_EQ(message_styles_ui::read_cache(a.message_styles_path()), m.styles);
  // A save's answer brings only the own style, whatever else it holds.
  answer(StyleResult{{{"ann", style(6)}, {"bo", style(7)}}, true});
  EXPECT_EQ(m.styles.at("ann"), style(6));
  EXPECT_EQ(m.styles.at("bo"), style(1));
}

TEST_F(ArticleStylesTest, AFetchWithTheOwnNameLoadsTheEditorEvenWithoutAStyle) {
  start_signed_in();
  app::MessengerApp &a = *app_;
  auto &m = a.message_styles;
  a.hidden_in_tray = true;
  // A fetch that did not ask for the own name leaves the editor waiting.
  m.own_style_loaded = false;
  m.editor_style = style(9);
  m.requested_names = {"bo"};
  answer(StyleResult{{}, false});
  EXPECT_FALSE(m.own_style_loaded);
  EXPECT_EQ(m.editor_style, style(9));
  // One that asked gets the default style when the server has none.
  m.requested_names = {"ann", "bo"};
  answer(StyleResult{{{"bo", style(1)}}, false});
  EXPECT_TRUE(m.own_style_loaded);
  EXPECT_EQ(m.editor_style, MessageStyle{});
  EXPECT_FALSE(m.editor_dirty);
}

TEST_F(ArticleStylesTest, AFailedThirdBatchLeavesTheCacheAndItsFileAsTheyWere) {
  start_signed_in();
  app::MessengerApp &a = *app_;
  auto &m = a.message_styles;
  a.hidden_in_tray = true;
  m.requested_names = {"ann", "old"};
  answer(StyleResult{{{"old", style(4)}}, false});
  const auto path = a.message_styles_path();
  const auto before = common::atomic_file::read(path, 1 << 20);
  ASSERT_TRUE(before);
  std::vector<std::string> sizes;
  api_.route("POST", "/users/message-styles", [&](const Request &request) {
    const auto sent = nlohmann::json::parse(request.body);
    sizes.push_back(std::to_string(sent.size()));
    if (sizes.size() == 3) return Reply::json(500, R"({"error":"styles down"})");
    return Reply::json(200, "{\"" + sent[0].get<std::string>() + "\":{}}");
  });
  std::vector<std::string> authors;
  for (int i = 0; i < 249; ++i)
    authors.push_back("User" + std::to_string(1000 + i));
  page_by(authors);
  a.hidden_in_tray = false;
  frame();
  ASSERT_TRUE(settle([&] { return !m.pending_job; }));
  EXPECT_EQ(sizes, (std::vector<std::string>{"100", "100", "50"})); // 249 authors and "ann"
  EXPECT_EQ(m.status, "styles down");
  EXPECT_EQ(m.styles, (message_styles_ui::StyleMap{{"old", style(4)}}));
  EXPECT_EQ(common::atomic_file::read(path, 1 << 20), before);
}

TEST_F(ArticleStylesTest, AnOversizedCacheFileReadsAsEmptyAndStaysWhole) {
  const auto path = services::app_data_directory() / "preferences" / "message-styles-1.json";
  std::filesystem::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary);
    out << R"({"ann":{"selection_fill":[1,2,3]},"pad":")" << std::string(5 << 20, 'x') << "\"}";
  }
  const auto size = std::filesystem::file_size(path);
  start_signed_in();
  EXPECT_TRUE(app_->message_styles.styles.empty());
  EXPECT_EQ(std::filesystem::file_size(path), size);
}

TEST_F(ArticleStylesTest, TheSaveJobSendsTheStyleAndAnswersWithTheOwnName) {
  start_signed_in();
  std::vector<std::string> bodies;
  api_.route("POST", "/users/me/message-style", [&](const Request &request) {
    bodies.push_back(request.body);
    return bodies.size() == 1 ? Reply::json(200, "{}")
                              : Reply::json(500, R"({"error":"style refused"})");
  });
  const auto target = target_for(app_->active_profile->id);
  auto saved = message_styles_ui::save_style(target, "ann", style(5));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(saved->saved);
  EXPECT_EQ(saved->styles, (message_styles_ui::StyleMap{{"ann", style(5)}}));
  ASSERT_EQ(bodies.size(), 1U);
  EXPECT_EQ(bodies[0], style(5).to_json());
  auto refused = message_styles_ui::save_style(target, "ann", style(6));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "style refused");
  EXPECT_EQ(message_styles_ui::save_style(target_for(99), "ann", style(6)).error(),
            "Account changed");

  // From the app: the job runs, the editor takes the saved style and the file holds it.
  app::MessengerApp &a = *app_;
  auto &m = a.message_styles;
  bodies.clear();
  m.editor_style = style(7);
  m.editor_dirty = true;
  ASSERT_TRUE(a.save_own_message_style());
  EXPECT_FALSE(a.save_own_message_style()); // one job at a time
  ASSERT_TRUE(settle([&] { return !m.pending_job; }));
  EXPECT_EQ(m.status, "Saved for all clients");
  EXPECT_FALSE(m.editor_dirty);
  EXPECT_EQ(m.styles.at("ann"), style(7));
  EXPECT_EQ(message_styles_ui::read_cache(a.message_styles_path()).at("ann"), style(7));
  // A refused save keeps the edits and says why.
  m.editor_style = style(8);
  m.editor_dirty = true;
  ASSERT_TRUE(a.save_own_message_style());
  ASSERT_TRUE(settle([&] { return !m.pending_job; }));
  EXPECT_EQ(m.status, "style refused");
  EXPECT_TRUE(m.editor_dirty);
  EXPECT_EQ(m.editor_style, style(8));
}

TEST(MessageStyleNames, TheUsernamePreviewColoursEachCharacterAlongTheGradient) {
  name_effect_ui::UsernamePaint paint;
  paint.start = ui::toolkit::Color32::from_rgb(0, 100, 200);
  EXPECT_EQ(message_styles_ui::username_preview_colour(paint, 2, 3), paint.start);
  paint.end = ui::toolkit::Color32::from_rgb(200, 0, 101);
  EXPECT_EQ(message_styles_ui::username_preview_colour(paint, 0, 1), paint.start);
  const ui::toolkit::Color32 expected[] = {ui::toolkit::Color32::from_rgb(0, 100, 200),
                                           ui::toolkit::Color32::from_rgb(100, 50, 150),
                                           ui::toolkit::Color32::from_rgb(200, 0, 101)};
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(message_styles_ui::username_preview_colour(paint, i, 3), expected[i]) << i;
  // Past the end it stays at the end colour.
  EXPECT_EQ(message_styles_ui::username_preview_colour(paint, 5, 3), *paint.end);
}

} // namespace
