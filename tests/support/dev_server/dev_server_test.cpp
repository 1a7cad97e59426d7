// The development server as a person uses it: the executable started, its printed lines read,
// and two client cores of the landed client pointed at it by those lines, each signing in with
// the code the server printed, then writing to the other through the seeded, encrypted chat.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "client_core/call_types.hpp"
#include "client_core/formatting.hpp"
#include "client_core/models.hpp"
#include "client_core/protocol/http_client.hpp"
#include "client_core/protocol/reports.hpp"
#include "client_core/protocol/user_profile.hpp"
#include "client_core/realtime/session.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/service/hls_variants.hpp"
#include "common/clock.hpp"
#include "common/encoding.hpp"
#include "common/json.hpp"
#include "common/sha256.hpp"
#include "records/location_types.hpp"
#include "records/message_style_types.hpp"
#include "records/reaction_types.hpp"
#include "shared/name_effects.hpp"
#include "shared/polls.hpp"
#include "support/dev_server/dev_server.hpp"
#include "support/memory_keyring.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"
#include "ui/avatars.hpp"
#include "ui/links.hpp"

namespace {

namespace fs = std::filesystem;
namespace models = client_core::models;
namespace realtime = client_core::realtime;
using client_core::service::ClientCore;
using velmora::testing::test_folder;

// A guard against a hung server, not a measure: a line normally comes in well under a second.
constexpr std::chrono::seconds line_limit{90};

// The server as a child process whose standard output the test reads line by line.
class ServerProcess {
public:
  explicit ServerProcess(std::vector<std::string> args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      std::vector<char *> argv;
      for (std::string &arg : args)
        argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = fds[0];
  }
  ServerProcess(const ServerProcess &) = delete;
  ServerProcess &operator=(const ServerProcess &) = delete;
  ~ServerProcess() {
    stop();
    if (out_ >= 0) ::close(out_);
  }

  // The next whole line, none when the server ends or says nothing for `line_limit`.
  std::optional<std::string> next_line() {
    for (;;) {
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      pollfd ready{out_, POLLIN, 0};
      if (out_ < 0 || ::poll(&ready, 1, static_cast<int>(line_limit.count() * 1000)) <= 0)
        return std::nullopt;
      char buffer[4096];
      const ssize_t got = ::read(out_, buffer, sizeof buffer);
      if (got <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<size_t>(got));
      output_.append(buffer, static_cast<size_t>(got));
    }
  }

  // SIGTERM, then the exit status (-1 when it did not exit normally).
  int stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string &output() const { return output_; }

private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
  std::string output_;
};

std::string file_text(const fs::path &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> bodies(ClientCore &core, int64_t chat_id) {
  std::vector<std::string> out;
  const auto messages = core.store().latest_messages_from(chat_id, 50, std::nullopt).value();
  for (const models::Message &m : messages)
    out.push_back(m.body);
  return out;
}

bool holds(const std::vector<std::string> &texts, const std::string &text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// One realtime session of a signed-in client core on its own thread; it ends with the object.
class Listener {
public:
  explicit Listener(ClientCore &core) {
    auto signals = realtime::signal_channel();
    auto commands = common::channel::Channel<realtime::RealtimeCommand>::unbounded();
    signals_.emplace(std::move(signals.second));
    commands_.emplace(std::move(commands.first));
    auto token = core.auth_token();
    EXPECT_TRUE(token);
    thread_ = std::thread([token = token.value_or(""), endpoint = core.endpoint(),
                           sender = std::move(signals.first),
                           receiver = std::move(commands.second)]() mutable {
      std::chrono::seconds retry_after{0};
      (void)realtime::run_realtime_session(endpoint, token, 1, 1, sender, receiver, retry_after);
    });
  }
  Listener(const Listener &) = delete;
  Listener &operator=(const Listener &) = delete;
  ~Listener() {
    commands_.reset(); // a dropped command sender ends the session
    thread_.join();
  }

  bool connected() { return next<realtime::RealtimeSignal::Connected>().has_value(); }
  void send(realtime::RealtimeCommand command) { (void)commands_->send(std::move(command)); }

  // The next signal of kind `T`, skipping others; none when the session ends or goes quiet.
  template <class T> std::optional<T> next() {
    for (;;) {
      auto signal = signals_->recv_for(line_limit);
      if (!signal) return std::nullopt;
      if (auto *found = std::get_if<T>(&signal->value)) return *found;
    }
  }

private:
  std::optional<realtime::SignalReceiver> signals_;
  std::optional<realtime::CommandSender> commands_;
  std::thread thread_;
};

class DevServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    keyring = velmora::testing::MemoryKeyring::install();
    server = std::make_unique<ServerProcess>(
        std::vector<std::string>{DEV_SERVER_PATH, "--state", (test_folder() / "server").string(),
                                 "--env-file", env_file.string()});
  }

  // The printed code for `email`, the next line of the output.
  std::string printed_code(const std::string &email) {
    const auto line = server->next_line();
    const std::string head = "code for " + email + ": ";
    EXPECT_TRUE(line && line->starts_with(head)) << server->output();
    return line ? line->substr(std::min(line->size(), head.size())) : std::string();
  }

  // Under "accounts/{n}": every device has a keyring namespace of its own.
  std::unique_ptr<ClientCore> open_device(const std::string &name) {
    static int devices = 0;
    auto core = ClientCore::open_database(test_folder() / name / "accounts" /
                                          std::to_string(++devices) / "messenger.sqlite3");
    EXPECT_TRUE(core) << core.error().to_string();
    return core ? std::make_unique<ClientCore>(std::move(*core)) : nullptr;
  }

  const fs::path env_file = test_folder() / "dev-server.env";
  std::shared_ptr<velmora::testing::MemoryKeyring> keyring;
  std::unique_ptr<ServerProcess> server;
};

TEST_F(DevServerTest, SeededAccountsSignInWithPrintedCodesAndReadEachOther) {
  // The lines up to the codes' notice: the environment lines, the same as the file holds.
  std::map<std::string, std::string> environment;
  std::string env_lines;
  for (;;) {
    const auto line = server->next_line();
    ASSERT_TRUE(line) << server->output();
    if (line->starts_with("export ")) {
      const auto equals = line->find('=');
      ASSERT_NE(equals, std::string::npos) << *line;
      environment[line->substr(7, equals - 7)] = line->substr(equals + 1);
      env_lines += *line + "\n";
    }
    if (line->starts_with("Sign-in codes")) break;
  }
  ASSERT_EQ(environment.size(), 7u) << server->output();
  // The GIF media host's certificate, the windows' development root.
  EXPECT_TRUE(fs::is_regular_file(environment["VELMORA_DEV_TRUST_ROOT"]));
  EXPECT_TRUE(environment["ORVANE_API_URL"].starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(environment["ORVANE_WS_URL"].starts_with("ws://127.0.0.1:"));
  EXPECT_TRUE(environment["ORVANE_WS_URL"].ends_with("/messenger-ws"));
  EXPECT_EQ(environment["ORVANE_UPDATE_MANIFEST_URL"],
            environment["ORVANE_API_URL"] + "/download/latest-linux.json");
  EXPECT_EQ(environment["QIV_GEOCODER_URL"], environment["ORVANE_API_URL"]);
  EXPECT_EQ(environment["QIV_ROUTER_URL"], environment["ORVANE_API_URL"]);
  EXPECT_EQ(environment["QIV_TILE_URL"], environment["ORVANE_API_URL"] + "/tiles");
  EXPECT_EQ(file_text(env_file), env_lines);
  const std::size_t start_output = server->output().size();
  velmora::testing::ScopedEnv api("ORVANE_API_URL", environment["ORVANE_API_URL"]);
  velmora::testing::ScopedEnv ws("ORVANE_WS_URL", environment["ORVANE_WS_URL"]);

  // Ann signs in by e-mail address with her code.
  auto ann = open_device("ann");
  ASSERT_TRUE(ann);
  auto ann_challenge = ann->request_login_code({"ann@example.test", "ann-dev-password"});
  ASSERT_TRUE(ann_challenge) << ann_challenge.error().to_string();
  const std::string ann_code = printed_code("ann@example.test");
  EXPECT_EQ(ann_code.size(), 10u);
  ASSERT_TRUE(ann->verify_login_code(ann_challenge->challenge_id, ann_code));

  // Bob by username; a resent code replaces the first.
  auto bob = open_device("bob");
  ASSERT_TRUE(bob);
  auto bob_challenge = bob->request_login_code({"bob", "bob-dev-password"});
  ASSERT_TRUE(bob_challenge) << bob_challenge.error().to_string();
  const std::string first_code = printed_code("bob@example.test");
  ASSERT_TRUE(bob->endpoint().resend_login_code(bob_challenge->challenge_id));
  const std::string bob_code = printed_code("bob@example.test");
  EXPECT_EQ(bob_code.size(), 10u);
  EXPECT_NE(bob_code, first_code);
  EXPECT_FALSE(bob->verify_login_code(bob_challenge->challenge_id, first_code));
  ASSERT_TRUE(bob->verify_login_code(bob_challenge->challenge_id, bob_code));

  // Both find the seeded chats with their keys, and read the phones' messages.
  for (ClientCore *core : {ann.get(), bob.get()}) {
    auto synced = core->sync_remote_state_from(true);
    ASSERT_TRUE(synced) << synced.error().to_string();
  }
  const auto direct_of = [](ClientCore &core) -> std::optional<models::Chat> {
    const auto chats = core.store().chats().value();
    for (const models::Chat &chat : chats)
      if (chat.kind == models::ChatKind::direct && chat.remote_id && !chat.is_system) return chat;
    return std::nullopt;
  };
  const auto ann_direct = direct_of(*ann);
  const auto bob_direct = direct_of(*bob);
  ASSERT_TRUE(ann_direct && bob_direct);
  EXPECT_EQ(ann_direct->remote_id, bob_direct->remote_id);
  // Members are listed under their names.
  for (const models::ChatMember &member : bob->chat_members(bob_direct->id).value())
    EXPECT_EQ(member.display_name(), member.public_user_id == 4200 ? "Ann Lee" : "Bob Ray");
  // Neither has the other among linked accounts: a switch would need no password.
  for (ClientCore *core : {ann.get(), bob.get()}) {
    auto token = core->auth_token();
    ASSERT_TRUE(token);
    auto linked = core->endpoint().linked_accounts(*token);
    ASSERT_TRUE(linked) << linked.error();
    EXPECT_TRUE(linked->accounts.empty());
  }
  // Nobody holds the realtime channel yet: every member reads offline.
  for (const models::ChatMember &member : ann->chat_members(ann_direct->id).value())
    EXPECT_EQ(member.status, "offline") << member.public_user_id;
  const auto chats = ann->store().chats().value();
  EXPECT_EQ(std::count_if(chats.begin(), chats.end(),
                          [](const models::Chat &chat) { return chat.remote_id.has_value(); }),
            8);
  // The channel's first post has a discussion of three comments, which the chat list hides;
  // Bob reads the channel as a guest.
  {
    const auto discussions = ann->store().discussion_chat_ids().value();
    ASSERT_EQ(discussions.size(), 1u);
    const int64_t thread = *discussions.begin();
    const auto info = ann->store().discussion_info(thread).value();
    ASSERT_TRUE(info);
    const auto channel = ann->store().chat_by_remote_id(info->channel_id).value();
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->title, "Velmora news");
    const auto comments = bodies(*ann, thread);
    EXPECT_EQ(comments.size(), 3u);
    EXPECT_TRUE(holds(comments, "Will the notes cover the new sidebar?")) << comments.size();
    const auto root = ann->discussion_root(thread).value();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->body, "Release notes go here first.");
    auto token = ann->auth_token();
    ASSERT_TRUE(token);
    const auto overview = ann->endpoint().discussion_overview(*token, info->channel_id);
    ASSERT_TRUE(overview) << overview.error();
    ASSERT_EQ(overview->threads.size(), 1u);
    EXPECT_EQ(overview->threads[0].count, 3);
    const auto bob_channel = bob->store().chat_by_remote_id(info->channel_id).value();
    ASSERT_TRUE(bob_channel);
    EXPECT_EQ(bob_channel->role, "guest");
  }
  // The channel for the sidebar's Channels tab and the group its chat link opens.
  EXPECT_EQ(std::count_if(
                chats.begin(), chats.end(),
                [](const models::Chat &chat) { return chat.kind == models::ChatKind::channel; }),
            1);
  // Bob's post and article reach Ann in the public group as documents, the post with its cover
  // and the article with its three pictures.
  {
    const auto design = std::ranges::find(chats, std::optional<std::string>("design-corner"),
                                          &models::Chat::public_link_slug);
    ASSERT_NE(design, chats.end());
    const auto page = ann->messages_page(design->id, 100).value();
    namespace f = client_core::formatting;
    EXPECT_EQ(std::ranges::count_if(page,
                                    [](const models::Message &m) {
                                      return m.document && m.document->mode == f::Mode::post &&
                                             m.attachments.size() == 1;
                                    }),
              1);
    EXPECT_EQ(std::ranges::count_if(page,
                                    [](const models::Message &m) {
                                      return m.document && m.document->mode == f::Mode::article &&
                                             m.attachments.size() == 3 &&
                                             m.document->spoiler_attachment_indices().size() == 1;
                                    }),
              1);
  }
  EXPECT_TRUE(std::any_of(chats.begin(), chats.end(), [](const models::Chat &chat) {
    return chat.public_link_slug == "design-corner";
  }));
  for (ClientCore *core : {ann.get(), bob.get()}) {
    const auto texts = bodies(*core, direct_of(*core)->id);
    EXPECT_TRUE(holds(texts, "Hi Bob! This chat is end-to-end encrypted.")) << texts.size();
    EXPECT_TRUE(holds(texts, "Hi Ann! Only our devices can read it.")) << texts.size();
  }
  // Bob's voice note reaches Ann with its transcript and its length; Ann's three pictures go in
  // one message of the group.
  {
    const auto page = ann->messages_page(direct_of(*ann)->id, 100).value();
    const auto voice = std::ranges::find_if(page, [](const models::Message &m) {
      return m.kind == models::MessageKind::voice && !m.outgoing;
    });
    ASSERT_NE(voice, page.end()) << "no voice note";
    EXPECT_FALSE(voice->outgoing);
    EXPECT_EQ(voice->attachments.size(), 1u);
    EXPECT_EQ(voice->voice_transcript, "Running ten minutes late, start the review without me.");
    EXPECT_EQ(voice->voice_duration_ms, 6000);
    // And his round video message, for the run command's Ann to watch.
    const auto video = std::ranges::find_if(page, [](const models::Message &m) {
      return m.kind == models::MessageKind::video_note && !m.outgoing;
    });
    ASSERT_NE(video, page.end()) << "no video note";
    EXPECT_EQ(video->attachments.size(), 1u);
    // Ann's voice note in her channel reaches Bob without a transcript, for him to ask for one.
    const auto bob_chats = bob->store().chats().value();
    const auto bob_news =
        std::ranges::find(bob_chats, std::string("Velmora news"), &models::Chat::title);
    ASSERT_NE(bob_news, bob_chats.end());
    const auto bob_page = bob->messages_page(bob_news->id, 100).value();
    const auto anns = std::ranges::find_if(bob_page, [](const models::Message &m) {
      return m.kind == models::MessageKind::voice && !m.outgoing;
    });
    ASSERT_NE(anns, bob_page.end()) << "Ann's voice note did not reach Bob";
    EXPECT_EQ(anns->attachments.size(), 1u);
    EXPECT_FALSE(anns->voice_transcript);
    EXPECT_NE(anns->voice_transcription_status, "completed");
    const auto team =
        std::ranges::find(chats, std::string("Velmora developers"), &models::Chat::title);
    ASSERT_NE(team, chats.end());
    const auto team_page = ann->messages_page(team->id, 100).value();
    EXPECT_TRUE(std::ranges::any_of(team_page, [](const models::Message &m) {
      return m.body == "The office through the day." && m.attachments.size() == 3;
    }));
  }
  // Bob's place to meet and his live location in the direct chat, his position in the group.
  {
    std::vector<location_ui::location_types::Location> places;
    for (const std::string &text : bodies(*ann, ann_direct->id))
      if (auto place = location_ui::location_types::Location::decode(text))
        places.push_back(std::move(*place));
    ASSERT_EQ(places.size(), 2u);
    EXPECT_EQ(places[0].type, "location_live");
    EXPECT_EQ(places[1].name, "Cafe Pushkin");
    const auto group = std::ranges::find_if(
        chats, [](const models::Chat &chat) { return chat.title == "Velmora developers"; });
    ASSERT_NE(group, chats.end());
    const auto markers = ann->location_markers(group->id, std::nullopt);
    ASSERT_TRUE(markers) << markers.error().to_string();
    ASSERT_EQ(markers->size(), 1u);
    EXPECT_EQ(markers->front().public_user_id, 5100) << "Bob's";
    EXPECT_EQ(markers->front().name.find("eyJ"), std::string::npos) << "a name, not a token";
    // The tiles are pictures.
    namespace http = client_core::protocol::http_client;
    const auto client = http::Client::build(
        {{std::chrono::seconds(30), std::chrono::seconds(10)}, std::nullopt, std::nullopt});
    ASSERT_TRUE(client) << client.error();
    http::Request request;
    request.url = environment["QIV_TILE_URL"] + "/3/4/2.png";
    const auto tile = client->send(request, 1'000'000);
    ASSERT_TRUE(tile) << tile.error().text;
    EXPECT_TRUE(tile->body.starts_with("\x89PNG")) << tile->body.substr(0, 16);
  }
  // The public group's bubbles: an older day, a reply, a forward from the channel and a contact
  // card; Ann's system chat holds a security notice with a code and a session of hers.
  {
    const auto design = std::ranges::find(chats, std::optional<std::string>("design-corner"),
                                          &models::Chat::public_link_slug);
    ASSERT_NE(design, chats.end());
    const auto page = ann->messages_page(design->id, 100).value();
    ASSERT_GE(page.size(), 6u);
    EXPECT_LT(page.front().sent_at, page.back().sent_at - 86400) << "the first is days old";
    EXPECT_TRUE(std::ranges::any_of(page, [](const models::Message &m) {
      return m.reply_to_body == "Mock-ups for the new sidebar are in.";
    }));
    EXPECT_TRUE(std::ranges::any_of(page, [](const models::Message &m) {
      return m.forwarded_from && m.forwarded_from->chat_kind == "channel";
    }));
    EXPECT_TRUE(std::ranges::any_of(
        page, [](const models::Message &m) { return m.body.starts_with("QIVCONTACT/1:"); }));
    // Bob's files: his field notes' cover and the article's three pictures, then two pictures in
    // one message, a video, an archive.
    const auto files_of = [&](std::string_view mime) {
      std::vector<std::size_t> counts;
      for (const models::Message &m : page)
        if (!m.outgoing && !m.attachments.empty() &&
            std::ranges::all_of(m.attachments, [&](const models::Attachment &a) {
              return a.mime_type.starts_with(mime);
            }))
          counts.push_back(m.attachments.size());
      return counts;
    };
    EXPECT_EQ(files_of("image/"), (std::vector<std::size_t>{1, 3, 2}));
    EXPECT_EQ(files_of("video/"), std::vector<std::size_t>{1});
    EXPECT_EQ(files_of("application/zip"), std::vector<std::size_t>{1});
    const auto system = std::ranges::find_if(
        chats, [](const models::Chat &chat) { return chat.is_system && chat.title == "Velmora"; });
    ASSERT_NE(system, chats.end());
    const auto notices = ann->messages_page(system->id, 10).value();
    ASSERT_EQ(notices.size(), 1u);
    ASSERT_TRUE(notices[0].body.starts_with("VELMORA_EVENT:")) << notices[0].body;
    const auto event = nlohmann::json::parse(notices[0].body.substr(14));
    EXPECT_EQ(event["code"], "482913");
    const std::string session = event["session_id"].get<std::string>();
    auto sessions = ann->active_sessions();
    ASSERT_TRUE(sessions) << sessions.error().to_string();
    EXPECT_TRUE(std::ranges::any_of(*sessions, [&](const auto &s) { return s.id == session; }))
        << "the notice names a session of Ann's";
  }

  // The group's pinned welcome, Ann's Saved messages, and a release log longer than a page of
  // history: what the first sync left out comes with the older pages.
  {
    const auto team = std::ranges::find(chats, std::optional<std::string>("velmora-developers"),
                                        &models::Chat::public_link_slug);
    ASSERT_NE(team, chats.end());
    const auto pinned = ann->store().pinned_messages(team->id).value();
    ASSERT_EQ(pinned.size(), 1u);
    EXPECT_EQ(pinned[0].body, "Welcome to the developers' group.");
    const auto saved = std::ranges::find_if(chats, [](const models::Chat &chat) {
      return chat.is_system && chat.kind == models::ChatKind::direct &&
             chat.title == "Saved messages";
    });
    ASSERT_NE(saved, chats.end());
    // What "Save to Saved messages" does: the welcome forwarded into it.
    auto saved_copy = ann->forward_message(pinned[0].id, saved->id);
    ASSERT_TRUE(saved_copy) << saved_copy.error().to_string();
    const auto delivered = ann->store().message(saved_copy->id).value();
    ASSERT_TRUE(delivered);
    EXPECT_EQ(delivered->status, models::MessageStatus::synced) << "the server took it";
    const auto releases =
        std::ranges::find(chats, std::string("Release log"), &models::Chat::title);
    ASSERT_NE(releases, chats.end());
    const auto newest = ann->messages_page(releases->id, 100).value();
    ASSERT_FALSE(newest.empty());
    EXPECT_EQ(newest.back().body, "Checked build 149 on the test machines: all fine.");
    const auto older = ann->older_messages_page(releases->id, newest.front().id, 100);
    ASSERT_TRUE(older) << older.error().to_string();
    EXPECT_EQ(newest.size() + older->size(), 150u);
    ASSERT_FALSE(older->empty());
    EXPECT_EQ(older->front().body, "Nightly build 1 is green.");
    EXPECT_LT(older->front().sent_at, newest.back().sent_at - 2 * 86400) << "days of history";
    // Two pins, and Bob's checks wait unread.
    const auto pins = ann->store().pinned_messages(releases->id).value();
    ASSERT_EQ(pins.size(), 2u);
    EXPECT_TRUE(std::ranges::any_of(
        pins, [](const models::Message &m) { return m.body == "Nightly build 141 is green."; }));
    EXPECT_TRUE(std::ranges::any_of(newest, [](const models::Message &m) {
      return !m.outgoing && m.status != models::MessageStatus::read;
    }));
  }

  // Names come in their own colours: Ann's gradient with fire, Bob's neon glow, and a group
  // member who hides hers.
  const auto ann_group = std::find_if(chats.begin(), chats.end(), [](const models::Chat &chat) {
    return chat.kind == models::ChatKind::group && chat.title == "Velmora developers";
  });
  ASSERT_NE(ann_group, chats.end());
  std::map<std::string, models::ChatMember> members;
  for (const models::ChatMember &m : ann->store().chat_members(ann_group->id).value())
    members[m.username] = m;
  ASSERT_EQ(members.size(), 4u) << "a group of four to mention";
  // What the group's info panel shows: its description and link, an admin, a moderator and a
  // member who is online.
  EXPECT_NE(ann_group->description.find("velmora.app/roadmap"), std::string::npos);
  EXPECT_EQ(ann_group->public_link_slug, "velmora-developers");
  EXPECT_EQ(members["bob"].role, "admin");
  EXPECT_EQ(members["dana"].role, "moderator");
  EXPECT_EQ(members["dana"].display_name(), "Dana Petrova");
  EXPECT_EQ(members["cara"].role, "member");
  EXPECT_EQ(members["cara"].status, "online");
  EXPECT_TRUE(members["ann"].show_username_color);
  EXPECT_EQ(members["ann"].username_color,
            R"(#E0245E..#2A6BE0;fx1={"style":"fire","particles":true,"density":40})");
  EXPECT_EQ(members["bob"].username_color, R"(#7A3FE0;fx1={"style":"neon_glow"})");
  EXPECT_FALSE(members["cara"].show_username_color);
  EXPECT_FALSE(members["cara"].username_color) << "a hidden colour is not kept";
  // The group's open public poll, which Bob has voted in: the poll routes answer it for Ann.
  {
    const auto page = ann->messages_page(ann_group->id, 100).value();
    const auto poll = std::ranges::find(page, models::MessageKind::poll, &models::Message::kind);
    ASSERT_NE(poll, page.end());
    ASSERT_TRUE(poll->server_message_id);
    const auto state = ann->poll_snapshot(*poll->server_message_id);
    ASSERT_TRUE(state) << state.error().to_string();
    EXPECT_FALSE(state->closed);
    EXPECT_TRUE(state->rules.public_votes);
    EXPECT_EQ(state->total_voters, 1u);
    EXPECT_EQ(state->counts, (std::vector<uint64_t>{0, 1, 0}));
    ASSERT_EQ(state->voters.size(), 1u);
    EXPECT_EQ(state->voters[0].username, "bob");
    EXPECT_TRUE(state->selected.empty());
  }
  EXPECT_TRUE(members["dana"].show_username_color);
  EXPECT_EQ(members["dana"].username_color, "#0F9D58");
  EXPECT_EQ(ann->store().active_profile().value()->username_color,
            R"(#E0245E..#2A6BE0;fx1={"style":"fire","particles":true,"density":40})");
  // Everyone has an inline avatar that decodes; the group has a background photo and a message
  // whose links the bubbles underline.
  for (const auto &[name, member] : members) {
    if (name == "dana") continue; // a member without a picture shows her initials
    ASSERT_TRUE(member.avatar_path) << name;
    EXPECT_TRUE(screens::avatars::decode_shared_raster(*member.avatar_path)) << name;
  }
  EXPECT_EQ(ann_direct->avatar_path, members["bob"].avatar_path);
  ASSERT_TRUE(ann_group->profile_background_photo);
  const auto photo = screens::avatars::decode_shared_raster(*ann_group->profile_background_photo);
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->width, 320);
  // Its banner's colours in rings, and its title's effect riding along in the value.
  EXPECT_TRUE(ann_group->profile_background.starts_with("gradient4:circle:"))
      << ann_group->profile_background;
  EXPECT_EQ(shared::name_effects::split(ann_group->profile_background).effect.style,
            shared::name_effects::NameStyle::gradient_flow);
  const auto team_texts = bodies(*ann, ann_group->id);
  const auto links = std::find_if(team_texts.begin(), team_texts.end(),
                                  [](const std::string &t) { return t.starts_with("Links: "); });
  ASSERT_NE(links, team_texts.end());
  std::vector<std::string> urls;
  for (const auto &span : ui::links::url_spans(*links))
    urls.push_back(span.url);
  EXPECT_EQ(urls, (std::vector<std::string>{"https://velmora.app", "https://velmora.app/docs",
                                            "https://dev.velmora.app:8443/status"}));

  // What a signed-in window asks for at once is served: reactions, styles, auto-delete rules and
  // calls. A route the server does not serve answers with its error.
  {
    auto token = ann->auth_token();
    ASSERT_TRUE(token);
    const auto messages =
        ann->store().latest_messages_from(ann_direct->id, 50, std::nullopt).value();
    std::vector<std::string> ids;
    for (const models::Message &m : messages)
      if (m.server_message_id) ids.push_back(*m.server_message_id);
    ASSERT_FALSE(ids.empty());
    auto reactions = ann->endpoint().reaction_snapshots(*token, *ann_direct->remote_id, ids);
    ASSERT_TRUE(reactions) << reactions.error();
    EXPECT_EQ(reactions->size(), ids.size());
    message_style_types::MessageStyle style;
    style.selection_fill = message_style_types::Rgb{1, 2, 3};
    ASSERT_TRUE(ann->endpoint().save_message_style(*token, style));
    auto styles = ann->endpoint().fetch_message_styles(*token, {"ann", "bob"});
    ASSERT_TRUE(styles) << styles.error();
    ASSERT_EQ(styles->size(), 2u); // Bob's is seeded
    EXPECT_EQ(styles->at("ann").selection_fill, style.selection_fill);
    EXPECT_EQ(styles->at("bob").selection_border, (message_style_types::Rgb{224, 112, 40}));
    auto rules = ann->endpoint().auto_delete_policy(*token);
    ASSERT_TRUE(rules) << rules.error();
    EXPECT_EQ(rules->global_seconds, 0);
    models::AutoDeletePolicy day;
    day.global_seconds = 86'400;
    ASSERT_TRUE(ann->endpoint().set_auto_delete_policy(*token, day));
    EXPECT_EQ(ann->endpoint().auto_delete_policy(*token).value().global_seconds, 86'400);
    auto calls = ann->endpoint().call_snapshot(*token);
    ASSERT_TRUE(calls) << calls.error();
    EXPECT_TRUE(calls->calls.empty());
    // The sidebar's server search: three people whose usernames begin with "ca", and a
    // channel only the server knows, stored once found.
    auto people = ann->endpoint().search_users(*token, "ca");
    ASSERT_TRUE(people) << people.error();
    std::vector<std::string> usernames;
    for (const auto &person : *people)
      usernames.push_back(person.username);
    EXPECT_EQ(usernames, (std::vector<std::string>{"cara", "carlos", "cassia"}));
    auto found = ann->search_chats("ca");
    ASSERT_TRUE(found) << found.error().to_string();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().title, "Local cafes");
    auto unserved = ann->endpoint().fetch_preferences(*token, "no-such-package");
    ASSERT_FALSE(unserved);
    EXPECT_NE(unserved.error().find("not found"), std::string::npos) << unserved.error();
  }

  // Ann's contacts are the other people, in the order the server keeps; Bob's profile shows his
  // phone and background; a contact is removed and added again, and a block lifted.
  {
    const auto contact_names = [&] {
      std::vector<std::string> names;
      auto list = ann->contacts();
      EXPECT_TRUE(list) << list.error().to_string();
      for (const models::ChatMember &m : list.value_or(std::vector<models::ChatMember>{}))
        names.push_back(m.username);
      return names;
    };
    EXPECT_EQ(contact_names(),
              (std::vector<std::string>{"bob", "cara", "dana", "carlos", "cassia"}));
    auto token = ann->auth_token();
    ASSERT_TRUE(token);
    auto profile = ann->endpoint().user_profile(*token, 5100);
    ASSERT_TRUE(profile) << profile.error();
    EXPECT_EQ(profile->user.display_name(), "Bob Ray");
    EXPECT_TRUE(profile->user.show_phone);
    EXPECT_EQ(profile->user.phone, "+1 555 0100");
    EXPECT_EQ(profile->user.profile_background, "gradient2:cone:#D65860|#7854DA");
    EXPECT_TRUE(ann->endpoint().user_profile(*token, 6100)) << "everyone the server knows";
    EXPECT_FALSE(ann->endpoint().user_profile(*token, 777)) << "nobody by that id";

    ASSERT_TRUE(ann->endpoint().remove_contact(*token, 6101));
    EXPECT_EQ(contact_names(), (std::vector<std::string>{"bob", "cara", "carlos", "cassia"}));
    ASSERT_TRUE(ann->endpoint().add_contact(*token, 6101));
    ASSERT_TRUE(ann->endpoint().add_contact(*token, 6101)) << "once a contact, it stays one";
    EXPECT_EQ(contact_names(),
              (std::vector<std::string>{"bob", "cara", "carlos", "cassia", "dana"}));
    EXPECT_FALSE(ann->endpoint().add_contact(*token, 4200)) << "not oneself";

    EXPECT_TRUE(ann->endpoint().blocked_users(*token).value().empty());
    ASSERT_TRUE(ann->endpoint().block_user(*token, 6300));
    auto blocked = ann->endpoint().blocked_users(*token);
    ASSERT_TRUE(blocked) << blocked.error();
    ASSERT_EQ(blocked->size(), 1u);
    EXPECT_EQ(blocked->front().public_user_id, 6300);
    EXPECT_EQ(blocked->front().display_name(), "Carlos Mendes");
    EXPECT_FALSE(blocked->front().blocked_at.empty());
    ASSERT_TRUE(ann->endpoint().unblock_user(*token, 6300));
    EXPECT_TRUE(ann->endpoint().blocked_users(*token).value().empty());
    // Bob's list is his own.
    auto bob_token = bob->auth_token();
    ASSERT_TRUE(bob_token);
    EXPECT_TRUE(bob->endpoint().blocked_users(*bob_token).value().empty());
    EXPECT_TRUE(bob->contacts().value().empty());
  }

  // Ann's seeded report reads as reviewed; Bob's new one about their chat is pending, sent twice
  // with its id it is filed once, and a chat the server does not know is refused by name.
  {
    auto token = ann->auth_token();
    ASSERT_TRUE(token);
    auto mine = ann->endpoint().my_reports(*token);
    ASSERT_TRUE(mine) << mine.error();
    ASSERT_EQ(mine->size(), 1u);
    EXPECT_EQ(mine->front().status, "resolved");
    EXPECT_EQ(mine->front().category, "Spam");
    auto bob_token = bob->auth_token();
    ASSERT_TRUE(bob_token);
    const auto bob_chats = bob->store().chats().value();
    const auto direct = std::ranges::find(bob_chats, models::ChatKind::direct, &models::Chat::kind);
    ASSERT_NE(direct, bob_chats.end());
    ASSERT_TRUE(direct->remote_id);
    const client_core::protocol::reports::Report report{"0f1e2d3c4b5a49788796a5b4c3d2e1f0", "Spam",
                                                        "Sends me ads."};
    auto filed = bob->endpoint().submit_report(*bob_token, *direct->remote_id, report);
    ASSERT_TRUE(filed) << filed.error();
    EXPECT_EQ(bob->endpoint().submit_report(*bob_token, *direct->remote_id, report), *filed);
    auto his = bob->endpoint().my_reports(*bob_token);
    ASSERT_TRUE(his) << his.error();
    ASSERT_EQ(his->size(), 1u);
    EXPECT_EQ(his->front().id, *filed);
    EXPECT_EQ(his->front().status, "pending");
    auto unknown = bob->endpoint().submit_report(*bob_token, "no-such-chat", report);
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().find("chat not found"), std::string::npos) << unknown.error();
  }

  // Ann's phone sent the group a clip whose streaming variant Bob can open: its rung is chosen
  // from the clip's 360-pixel height.
  const auto chats_of_bob = bob->store().chats().value();
  const auto group = std::find_if(chats_of_bob.begin(), chats_of_bob.end(), [](const auto &chat) {
    return chat.kind == models::ChatKind::group && chat.remote_id.has_value() &&
           chat.title == "Velmora developers";
  });
  ASSERT_NE(group, chats_of_bob.end());
  std::optional<std::string> clip_key;
  for (const models::Message &m :
       bob->store().latest_messages_from(group->id, 50, std::nullopt).value())
    for (const models::Attachment &a : m.attachments)
      if (a.mime_type == "video/mp4") clip_key = a.storage_key;
  ASSERT_TRUE(clip_key);
  auto bob_token = bob->auth_token();
  ASSERT_TRUE(bob_token);
  const fs::path cache = velmora::testing::test_folder() / "variant-cache";
  fs::create_directories(cache);
  auto sources = client_core::service::hls_variants::playback_sources(
      bob->endpoint(), *bob_token, cache, *clip_key,
      bob->store().chat_key(group->id).value().value().str());
  ASSERT_TRUE(sources) << sources.error();
  ASSERT_EQ(sources->size(), 1u);
  EXPECT_EQ((*sources)[0].label, "480p");
  EXPECT_TRUE(fs::is_regular_file((*sources)[0].location));

  // The first sync of Bob's new device brought every seeded file under its own name: the small
  // ones fetched into his cache, the tone and the clip left to stream when played.
  std::map<std::string, models::Attachment> received;
  for (const models::Chat &chat : chats_of_bob)
    for (const models::Message &m :
         bob->store().latest_messages_from(chat.id, 50, std::nullopt).value())
      for (const models::Attachment &a : m.attachments)
        received[a.file_name] = a;
  for (const std::string name : {"build-status.png", "release-party.jpg", "build.log",
                                 "release-notes.pdf", "test-tone.ogg", "test-pattern.mp4"}) {
    ASSERT_TRUE(received.contains(name)) << name;
    const models::Attachment &a = received[name];
    EXPECT_EQ(a.spoiler, name == "release-party.jpg") << name;
    const fs::path local(a.local_path);
    if (name.ends_with(".ogg") || name.ends_with(".mp4")) {
      EXPECT_EQ(local.parent_path().filename(), "media-stream") << name;
      continue;
    }
    EXPECT_TRUE(fs::is_regular_file(local)) << name;
    EXPECT_EQ(fs::file_size(local), static_cast<uintmax_t>(a.size_bytes)) << name;
  }
  EXPECT_EQ(received["release-notes.pdf"].mime_type, "application/pdf");
  auto log_preview = bob->prepare_attachment_for_preview(received["build.log"]);
  ASSERT_TRUE(log_preview) << log_preview.error().to_string();
  EXPECT_EQ(std::count(log_preview->text.begin(), log_preview->text.end(), '\n'), 20);

  // Both listen on the realtime channel. Ann types, then writes: Bob gets both events, and his
  // sync reads the message.
  Listener ann_live(*ann);
  ASSERT_TRUE(ann_live.connected());
  Listener bob_live(*bob);
  ASSERT_TRUE(bob_live.connected());
  // Bob's channel is open: Ann is told he is online.
  const auto online = ann_live.next<realtime::RealtimeSignal::Presence>();
  ASSERT_TRUE(online);
  EXPECT_EQ(online->public_user_id, 5100);
  EXPECT_EQ(online->status, "online");
  ann_live.send(
      realtime::RealtimeCommand{realtime::RealtimeCommand::Typing{*ann_direct->remote_id, true}});
  const auto typing = bob_live.next<realtime::RealtimeSignal::Typing>();
  ASSERT_TRUE(typing);
  EXPECT_EQ(*typing, (realtime::RealtimeSignal::Typing{*bob_direct->remote_id, 4200, "ann", true}));

  // Ann starts a game: Bob hears of it, named by her socket, and of its end.
  client_core::game_activity::GameActivity playing;
  playing.game_id = "terraria";
  playing.name = "Terraria";
  playing.elapsed_secs = 12;
  ann_live.send(realtime::RealtimeCommand{realtime::RealtimeCommand::GameActivity{playing, 1}});
  const auto game = bob_live.next<realtime::RealtimeSignal::GameActivity>();
  ASSERT_TRUE(game);
  EXPECT_EQ(game->public_user_id, 4200);
  EXPECT_EQ(game->activity, playing);
  EXPECT_TRUE(client_core::game_activity::valid_connection_id(game->connection_id));
  ann_live.send(
      realtime::RealtimeCommand{realtime::RealtimeCommand::GameActivity{std::nullopt, 1}});
  const auto stopped = bob_live.next<realtime::RealtimeSignal::GameActivity>();
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->activity);
  EXPECT_EQ(stopped->connection_id, game->connection_id);

  const std::string text = "Written on Ann's new device";
  auto sent =
      ann->send_local_text_reply_with_forward(ann_direct->id, text, std::nullopt, std::nullopt);
  ASSERT_TRUE(sent) << sent.error().to_string();
  EXPECT_EQ(ann->store().message(sent->id).value()->status, models::MessageStatus::synced);
  const auto event = bob_live.next<realtime::RealtimeSignal::Message>();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->chat_id, *bob_direct->remote_id);
  EXPECT_EQ(event->from_public_user_id, 4200);
  EXPECT_EQ(event->from_username, "ann");

  auto pulled = bob->sync_remote_chat_messages(*bob_direct->remote_id, std::nullopt);
  ASSERT_TRUE(pulled) << pulled.error().to_string();
  EXPECT_TRUE(holds(bodies(*bob, bob_direct->id), text));

  // Bob reads it: Ann's device is told the chat has news, and its sync shows the message read.
  ASSERT_TRUE(bob->mark_messages_read({event->server_message_id}));
  const auto read = ann_live.next<realtime::RealtimeSignal::ChatSyncRequired>();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->chat_id, *ann_direct->remote_id);
  ASSERT_TRUE(ann->sync_remote_chat_messages(read->chat_id, std::nullopt));
  EXPECT_EQ(ann->store().message(sent->id).value()->status, models::MessageStatus::read);

  // A chat's management through this server: Ann, who made the group, renames it, lets only
  // admins post and invites the two people the search finds who are not members yet; the voice
  // room rules she sets for her channel are in every later calls state, and nobody else may set
  // them.
  {
    client_core::service::ChatSettingsEdit edit;
    edit.is_private = ann_group->is_private;
    edit.admin_only_messages = true;
    edit.admin_only_invites = ann_group->admin_only_invites;
    edit.allow_message_editing = ann_group->allow_message_editing;
    edit.profile_background = ann_group->profile_background;
    edit.profile_background_photo = ann_group->profile_background_photo;
    edit.title = "Velmora core team";
    auto renamed = ann->update_chat_settings(ann_group->id, edit);
    ASSERT_TRUE(renamed) << renamed.error().to_string();
    const auto stored = ann->store().chat(ann_group->id).value();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->title, "Velmora core team");
    EXPECT_TRUE(stored->admin_only_messages);

    auto token = ann->auth_token();
    ASSERT_TRUE(token);
    auto people = ann->endpoint().search_users(*token, "ca");
    ASSERT_TRUE(people) << people.error();
    const auto in_group = ann->chat_members(ann_group->id).value();
    std::vector<models::UserSearchResult> outside;
    for (const auto &person : *people)
      if (std::ranges::none_of(in_group, [&](const models::ChatMember &m) {
            return m.public_user_id == person.public_user_id;
          }))
        outside.push_back(person);
    ASSERT_EQ(outside.size(), 2u) << "Carlos and Cassia; Cara is a member";
    auto invited = ann->add_chat_members(ann_group->id, outside);
    ASSERT_TRUE(invited) << invited.error().to_string();
    EXPECT_EQ(invited->size(), in_group.size() + 2);

    const auto news = std::find_if(chats.begin(), chats.end(), [](const models::Chat &chat) {
      return chat.kind == models::ChatKind::channel && chat.title == "Velmora news";
    });
    ASSERT_NE(news, chats.end());
    ASSERT_TRUE(news->remote_id);
    {
      // The seeded rooms: public, private with Bob invited, and locked; each user's "can_join"
      // their own.
      const auto seeded = ann->endpoint().call_snapshot(*token);
      ASSERT_TRUE(seeded) << seeded.error();
      std::vector<std::string> names;
      for (const auto &room : seeded->voice_rooms)
        if (room.chat_id == *news->remote_id) names.push_back(room.name);
      EXPECT_EQ(names, (std::vector<std::string>{"Lobby", "Backstage", "Quiet room"}));
      EXPECT_TRUE(seeded->room_rules.at(*news->remote_id).block);
      const auto quiet = std::ranges::find(seeded->voice_rooms, std::string("Quiet room"),
                                           &client_core::call_types::VoiceRoom::name);
      EXPECT_GT(quiet->blocked_until, common::clock::now_unix());
      auto bobs_token = bob->auth_token();
      ASSERT_TRUE(bobs_token);
      const auto bobs = bob->endpoint().call_snapshot(*bobs_token);
      ASSERT_TRUE(bobs) << bobs.error();
      const auto backstage = std::ranges::find(bobs->voice_rooms, std::string("Backstage"),
                                               &client_core::call_types::VoiceRoom::name);
      ASSERT_NE(backstage, bobs->voice_rooms.end());
      EXPECT_TRUE(backstage->is_private);
      EXPECT_TRUE(backstage->can_join) << "Bob is invited";
    }
    client_core::call_types::VoiceRoomRules rules;
    rules.create = true;
    auto answered = ann->endpoint().call_action(
        *token, {client_core::call_types::call_action::RoomRules{*news->remote_id, rules}});
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_TRUE(answered->room_rules.at(*news->remote_id).create);
    EXPECT_TRUE(
        ann->endpoint().call_snapshot(*token).value().room_rules.at(*news->remote_id).create);
    auto bob_token = bob->auth_token();
    ASSERT_TRUE(bob_token);
    auto refused = bob->endpoint().call_action(
        *bob_token, {client_core::call_types::call_action::RoomRules{*news->remote_id, {}}});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("only the channel owner"), std::string::npos) << refused.error();

    // The New chat window's road: Ann makes a group with Bob, which his next sync brings, and a
    // channel with a voice room that every later calls state holds.
    client_core::service::NewChatForm group;
    group.title = "Release crew";
    group.kind = models::ChatKind::group;
    group.members = {
        *std::ranges::find(*people, std::string("cara"), &models::UserSearchResult::username)};
    auto bob_found = ann->endpoint().search_users(*token, "bob");
    ASSERT_TRUE(bob_found) << bob_found.error();
    ASSERT_FALSE(bob_found->empty());
    group.members.push_back(bob_found->front());
    auto made = ann->create_local_chat(group);
    ASSERT_TRUE(made) << made.error().to_string();
    ASSERT_TRUE(made->remote_id);
    ASSERT_TRUE(bob->sync_remote_state_from(true));
    const auto bobs = bob->store().chats().value();
    EXPECT_TRUE(std::ranges::any_of(bobs, [](const models::Chat &c) {
      return c.title == "Release crew";
    })) << "the new group reaches Bob";

    client_core::service::NewChatForm studio;
    studio.title = "Studio news";
    studio.kind = models::ChatKind::channel;
    auto channel = ann->create_local_chat(studio);
    ASSERT_TRUE(channel) << channel.error().to_string();
    ASSERT_TRUE(channel->remote_id);
    client_core::call_types::VoiceRoom lobby;
    lobby.id = "00000000-0000-4000-8000-00000000100b";
    lobby.chat_id = *channel->remote_id;
    lobby.name = "Lobby";
    auto saved_room = ann->endpoint().call_action(
        *token, {client_core::call_types::call_action::RoomSave{lobby}});
    ASSERT_TRUE(saved_room) << saved_room.error();
    const auto later = ann->endpoint().call_snapshot(*token);
    ASSERT_TRUE(later) << later.error();
    EXPECT_TRUE(std::ranges::any_of(later->voice_rooms, [&](const auto &room) {
      return room.name == "Lobby" && room.chat_id == *channel->remote_id;
    }));
    // Saved again with the same id (renamed, locked): the one room changes in place.
    lobby.name = "Lobby (quiet)";
    lobby.blocked_until = common::clock::now_unix() + 600;
    auto edited = ann->endpoint().call_action(
        *token, {client_core::call_types::call_action::RoomSave{lobby}});
    ASSERT_TRUE(edited) << edited.error();
    const auto again = ann->endpoint().call_snapshot(*token);
    ASSERT_TRUE(again) << again.error();
    std::vector<client_core::call_types::VoiceRoom> in_studio;
    for (const auto &room : again->voice_rooms)
      if (room.chat_id == *channel->remote_id) in_studio.push_back(room);
    ASSERT_EQ(in_studio.size(), 1u) << "no second copy of the room";
    EXPECT_EQ(in_studio[0].name, "Lobby (quiet)");
    EXPECT_EQ(in_studio[0].blocked_until, lobby.blocked_until);
    auto bob_room = bob->endpoint().call_action(
        *bob_token, {client_core::call_types::call_action::RoomSave{lobby}});
    EXPECT_FALSE(bob_room) << "Bob is no member of Ann's channel";
    auto bob_delete = bob->endpoint().call_action(
        *bob_token, {client_core::call_types::call_action::RoomDelete{lobby.id}});
    EXPECT_FALSE(bob_delete) << "nor may he delete its rooms";
    auto deleted = ann->endpoint().call_action(
        *token, {client_core::call_types::call_action::RoomDelete{lobby.id}});
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_TRUE(std::ranges::none_of(deleted->voice_rooms,
                                     [&](const auto &room) { return room.id == lobby.id; }));
    auto unknown = ann->endpoint().call_action(
        *token, {client_core::call_types::call_action::RoomDelete{lobby.id}});
    EXPECT_FALSE(unknown) << "a room deleted already is not found";
  }

  // A group call on the live call desk: Ann starts it and Bob, invited and told so on his
  // channel, joins with a session of his own and gets a media session for the call's room, which
  // nobody gets before joining. A heartbeat of another session is refused as expired; Ann
  // moderates Bob; once nobody is in the room, the call is gone.
  {
    namespace ca = client_core::call_types::call_action;
    using client_core::call_types::CallAction;
    using client_core::call_types::CallMember;
    const auto member = [](const client_core::call_types::Call &call,
                           int64_t user) -> std::optional<CallMember> {
      for (const CallMember &m : call.members)
        if (m.user_id == user) return m;
      return std::nullopt;
    };
    auto ann_token = ann->auth_token();
    ASSERT_TRUE(ann_token);
    auto started =
        ann->endpoint().call_action(*ann_token, CallAction{ca::CreateGroup{*ann_group->remote_id}});
    ASSERT_TRUE(started) << started.error();
    ASSERT_EQ(started->calls.size(), 1u);
    const auto call = started->calls.front();
    EXPECT_EQ(call.chat_id, ann_group->remote_id);
    EXPECT_FALSE(call.connected_once);
    ASSERT_TRUE(member(call, 4200) && member(call, 5100));
    EXPECT_TRUE(member(call, 4200)->joined);
    EXPECT_FALSE(member(call, 5100)->joined);
    EXPECT_TRUE(bob_live.next<realtime::RealtimeSignal::CallChanged>());

    auto invited = bob->endpoint().call_snapshot(*bob_token);
    ASSERT_TRUE(invited) << invited.error();
    ASSERT_EQ(invited->group_calls.size(), 1u);
    EXPECT_EQ(invited->group_calls.front().id, call.id);
    EXPECT_FALSE(bob->endpoint().voice_session(*bob_token, call.id));

    auto joined = bob->endpoint().call_action(*bob_token, CallAction{ca::Join{call.id}});
    ASSERT_TRUE(joined) << joined.error();
    ASSERT_EQ(joined->calls.size(), 1u);
    const auto bob_member = member(joined->calls.front(), 5100);
    ASSERT_TRUE(bob_member && bob_member->joined);
    EXPECT_TRUE(joined->calls.front().connected_once);
    auto session = bob->endpoint().voice_session(*bob_token, call.id);
    ASSERT_TRUE(session) << session.error();
    EXPECT_TRUE(session->endpoint.starts_with("ws://127.0.0.1:")) << session->endpoint;
    const std::string payload_part = session->token.substr(
        session->token.find('.') + 1, session->token.rfind('.') - session->token.find('.') - 1);
    const auto payload = common::encoding::decode_base64url(payload_part);
    ASSERT_TRUE(payload);
    const std::string claims(payload->begin(), payload->end());
    EXPECT_NE(claims.find(R"("sub":"5100.)" + bob_member->session_id + "\""), std::string::npos)
        << claims;
    EXPECT_NE(claims.find(R"("room":")" + call.id + "\""), std::string::npos) << claims;

    auto stale =
        bob->endpoint().call_action(*bob_token, CallAction{ca::Heartbeat{call.id, "session-0"}});
    ASSERT_FALSE(stale);
    EXPECT_NE(stale.error().find("call session expired"), std::string::npos) << stale.error();
    ASSERT_TRUE(bob->endpoint().call_action(
        *bob_token, CallAction{ca::Heartbeat{call.id, bob_member->session_id}}));

    // Bob shares his screen from his session and everyone's snapshot lists it, with its settings,
    // until he stops it; another session's share is refused.
    const client_core::call_types::StreamSettings share{
        client_core::call_types::StreamSourceKind::screen, 3, 720, 30, true, {}};
    EXPECT_FALSE(bob->endpoint().call_action(
        *bob_token, CallAction{ca::StreamStart{call.id, "session-0", share}}));
    auto live = bob->endpoint().call_action(
        *bob_token, CallAction{ca::StreamStart{call.id, bob_member->session_id, share}});
    ASSERT_TRUE(live) << live.error();
    auto seen = ann->endpoint().call_snapshot(*ann_token);
    ASSERT_TRUE(seen && !seen->calls.empty());
    const auto sharing = member(seen->calls.front(), 5100);
    ASSERT_TRUE(sharing && sharing->stream);
    EXPECT_EQ(sharing->stream->settings, share);
    auto stopped = bob->endpoint().call_action(
        *bob_token,
        CallAction{ca::StreamStop{call.id, bob_member->session_id, sharing->stream->id}});
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_FALSE(member(stopped->calls.front(), 5100)->stream);

    // Ann mutes Bob for good: his own unmute keeps him muted until she lifts it. Nobody
    // moderates themselves, and a kick takes Bob out of the room but leaves him invited.
    auto forced = ann->endpoint().call_action(*ann_token,
                                              CallAction{ca::Moderate{call.id, 5100, false, true}});
    ASSERT_TRUE(forced) << forced.error();
    ASSERT_TRUE(member(forced->calls.front(), 5100));
    EXPECT_TRUE(member(forced->calls.front(), 5100)->forced_muted);
    auto unmuted = bob->endpoint().call_action(
        *bob_token, CallAction{ca::State{call.id, bob_member->session_id, false, false}});
    ASSERT_TRUE(unmuted) << unmuted.error();
    EXPECT_TRUE(member(unmuted->calls.front(), 5100)->muted);
    auto lifted = ann->endpoint().call_action(
        *ann_token, CallAction{ca::Moderate{call.id, 5100, false, false}});
    ASSERT_TRUE(lifted) << lifted.error();
    EXPECT_FALSE(member(lifted->calls.front(), 5100)->forced_muted);
    auto self = bob->endpoint().call_action(*bob_token,
                                            CallAction{ca::Moderate{call.id, 5100, true, false}});
    ASSERT_FALSE(self);
    EXPECT_NE(self.error().find("you cannot moderate yourself"), std::string::npos) << self.error();
    auto kicked = ann->endpoint().call_action(*ann_token,
                                              CallAction{ca::Moderate{call.id, 5100, true, false}});
    ASSERT_TRUE(kicked) << kicked.error();
    ASSERT_TRUE(member(kicked->calls.front(), 5100));
    EXPECT_FALSE(member(kicked->calls.front(), 5100)->joined);
    EXPECT_FALSE(bob->endpoint().voice_session(*bob_token, call.id));

    // Bob is out of the room already, so the call ends when Ann leaves.
    ASSERT_TRUE(ann->endpoint().call_action(*ann_token, CallAction{ca::Leave{call.id}}));
    auto after = bob->endpoint().call_snapshot(*bob_token);
    ASSERT_TRUE(after) << after.error();
    EXPECT_TRUE(after->calls.empty());
    EXPECT_TRUE(after->group_calls.empty());
  }

  // Ann's profile carries her own lines; a colour she saves reaches Bob's member lists.
  {
    const auto profile = ann->active_profile().value();
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->about, "Ships the desktop builds and keeps the release notes.");
    EXPECT_EQ(profile->birthday, "1994-05-17");
    EXPECT_EQ(profile->phone, "+1 555 0142");
    EXPECT_EQ(profile->public_user_id, 4200);
    models::UserProfile edited = *profile;
    edited.username_color = "#2A8BE0..#3EB4C6";
    const auto saved = ann->update_profile(edited);
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_EQ(saved->username_color, "#2A8BE0..#3EB4C6");
    ASSERT_TRUE(bob->sync_remote_state_from(true));
    bool seen = false;
    for (const models::ChatMember &member : bob->chat_members(bob_direct->id).value())
      if (member.public_user_id == 4200) {
        seen = true;
        EXPECT_EQ(member.username_color, "#2A8BE0..#3EB4C6");
      }
    EXPECT_TRUE(seen);
  }

  // After its start the server printed the codes and nothing else, and ended cleanly.
  std::istringstream printed(server->output().substr(start_output));
  for (std::string line; std::getline(printed, line);)
    EXPECT_TRUE(line.starts_with("code for ")) << line;
  EXPECT_EQ(server->stop(), 0);
  EXPECT_FALSE(fs::exists(env_file));
}

// Ann blocks and unblocks Bob, then deletes the public group for good with the code the server
// printed: a wrong code is refused with the server's text, the right one deletes it, and a later
// sync does not bring it back.
TEST_F(DevServerTest, BlockingAndDeletingAChatByThePrintedCode) {
  std::map<std::string, std::string> environment;
  for (;;) {
    const auto line = server->next_line();
    ASSERT_TRUE(line) << server->output();
    if (line->starts_with("export ")) {
      const auto equals = line->find('=');
      environment[line->substr(7, equals - 7)] = line->substr(equals + 1);
    }
    if (line->starts_with("Sign-in codes")) break;
  }
  velmora::testing::ScopedEnv api("ORVANE_API_URL", environment["ORVANE_API_URL"]);
  velmora::testing::ScopedEnv ws("ORVANE_WS_URL", environment["ORVANE_WS_URL"]);
  const auto sign_in = [&](const std::string &login, const std::string &password,
                           const std::string &email) {
    auto core = open_device(login);
    EXPECT_TRUE(core);
    if (!core) return core;
    auto challenge = core->request_login_code({login, password});
    EXPECT_TRUE(challenge);
    if (!challenge) return decltype(core)();
    EXPECT_TRUE(core->verify_login_code(challenge->challenge_id, printed_code(email)));
    EXPECT_TRUE(core->sync_remote_state_from(true));
    return core;
  };
  auto ann = sign_in("ann", "ann-dev-password", "ann@example.test");
  ASSERT_TRUE(ann);

  auto token = ann->auth_token();
  ASSERT_TRUE(token);
  ASSERT_TRUE(ann->endpoint().block_user(*token, 5100));
  auto blocked = ann->endpoint().blocked_users(*token);
  ASSERT_TRUE(blocked) << blocked.error();
  ASSERT_EQ(blocked->size(), 1u);
  EXPECT_EQ((*blocked)[0].public_user_id, 5100);
  EXPECT_EQ((*blocked)[0].display_name(), "Bob Ray");
  EXPECT_FALSE(ann->endpoint().block_user(*token, 4200)); // herself
  ASSERT_TRUE(ann->endpoint().unblock_user(*token, 5100));
  EXPECT_TRUE(ann->endpoint().blocked_users(*token).value().empty());

  const auto chats = ann->store().chats().value();
  const auto design = std::ranges::find(chats, std::optional<std::string>("design-corner"),
                                        &models::Chat::public_link_slug);
  ASSERT_NE(design, chats.end());
  auto challenge = ann->start_chat_delete(design->id);
  ASSERT_TRUE(challenge) << challenge.error().to_string();
  const auto line = server->next_line();
  const std::string head = "code to delete the chat design-corner: ";
  ASSERT_TRUE(line && line->starts_with(head)) << server->output();
  const std::string code = line->substr(head.size());
  auto wrong = ann->confirm_chat_delete(design->id, challenge->challenge_id, code + "0");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string(), "invalid code");
  EXPECT_TRUE(ann->store().chat(design->id).value());
  ASSERT_TRUE(ann->confirm_chat_delete(design->id, challenge->challenge_id, code));
  EXPECT_FALSE(ann->store().chat(design->id).value());
  ASSERT_TRUE(ann->sync_remote_state_from(true));
  const auto after = ann->store().chats().value();
  EXPECT_EQ(std::ranges::find(after, std::optional<std::string>("design-corner"),
                              &models::Chat::public_link_slug),
            after.end());
  EXPECT_EQ(server->stop(), 0);
}

// Asked to, the server offers a newer release: the manifest names it with the digest and the
// signature of the package it serves.
// With --phone-game, Bob's phone plays: each socket Ann opens hears of it at once, from the phone's
// own connection, with a checked activity.
TEST(DevServerPhoneGame, BobsPhoneGameReachesEachNewSocketOfAnn) {
  const auto keyring = velmora::testing::MemoryKeyring::install();
  ServerProcess server(
      {DEV_SERVER_PATH, "--state", (test_folder() / "server").string(), "--phone-game"});
  std::map<std::string, std::string> environment;
  for (;;) {
    const auto line = server.next_line();
    ASSERT_TRUE(line) << server.output();
    if (line->starts_with("export ")) {
      const auto equals = line->find('=');
      environment[line->substr(7, equals - 7)] = line->substr(equals + 1);
    }
    if (line->starts_with("Sign-in codes")) break;
  }
  velmora::testing::ScopedEnv api("ORVANE_API_URL", environment["ORVANE_API_URL"]);
  velmora::testing::ScopedEnv ws("ORVANE_WS_URL", environment["ORVANE_WS_URL"]);
  auto opened =
      ClientCore::open_database(test_folder() / "ann" / "accounts" / "1" / "messenger.sqlite3");
  ASSERT_TRUE(opened) << opened.error().to_string();
  ClientCore ann(std::move(*opened));
  auto challenge = ann.request_login_code({"ann", "ann-dev-password"});
  ASSERT_TRUE(challenge) << challenge.error().to_string();
  const auto line = server.next_line();
  const std::string head = "code for ann@example.test: ";
  ASSERT_TRUE(line && line->starts_with(head)) << server.output();
  ASSERT_TRUE(ann.verify_login_code(challenge->challenge_id, line->substr(head.size())));

  std::optional<std::string> phone;
  for (int socket = 0; socket < 2; ++socket) {
    Listener live(ann);
    ASSERT_TRUE(live.connected());
    const auto game = live.next<realtime::RealtimeSignal::GameActivity>();
    ASSERT_TRUE(game) << "socket " << socket;
    EXPECT_EQ(game->public_user_id, 5100);
    ASSERT_TRUE(game->activity);
    EXPECT_EQ(game->activity->name, "Terraria");
    EXPECT_EQ(game->activity->state, client_core::game_activity::GameState::foreground);
    EXPECT_TRUE(client_core::game_activity::GameActivity::valid(*game->activity));
    EXPECT_TRUE(client_core::game_activity::valid_connection_id(game->connection_id));
    if (phone) EXPECT_EQ(game->connection_id, *phone); // one device: the phone
    phone = game->connection_id;
  }
}

TEST(DevServerRelease, OfferedWhenAsked) {
  ServerProcess server(
      {DEV_SERVER_PATH, "--state", (test_folder() / "server").string(), "--offer-update"});
  std::string manifest_url;
  for (;;) {
    const auto line = server.next_line();
    ASSERT_TRUE(line) << server.output();
    const std::string head = "export ORVANE_UPDATE_MANIFEST_URL=";
    if (line->starts_with(head)) manifest_url = line->substr(head.size());
    if (line->starts_with("Sign-in codes")) break;
  }
  namespace http = client_core::protocol::http_client;
  const auto client = http::Client::build(
      {{std::chrono::seconds(30), std::chrono::seconds(10)}, std::nullopt, std::nullopt});
  ASSERT_TRUE(client) << client.error();
  http::Request request;
  request.url = manifest_url;
  const auto manifest = client->send(request, 65536);
  ASSERT_TRUE(manifest) << manifest.error().text;
  const auto fields = nlohmann::json::parse(manifest->body);
  EXPECT_EQ(fields.at("version"), "99.0.0");
  EXPECT_EQ(fields.at("download_url"), "VelmoraSetup-99.0.0.run");
  EXPECT_EQ(fields.at("signature").get<std::string>().size(), 88u);
  const std::string package_url =
      manifest_url.substr(0, manifest_url.rfind('/') + 1) + "VelmoraSetup-99.0.0.run";
  request.url = package_url;
  const auto package = client->send(request, 65536);
  ASSERT_TRUE(package) << package.error().text;
  EXPECT_EQ(package->status, 200);
  EXPECT_TRUE(package->body.starts_with("#!/bin/sh\n"));
  EXPECT_EQ(common::encoding::hex(common::sha256::of(package->body)),
            fields.at("sha256").get<std::string>());
}

} // namespace
