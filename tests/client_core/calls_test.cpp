// The call worker against the loopback call server (CallDesk) and the stand-in engine built beside
// this suite (fake_tembrix.cpp). The worker's clock is the test's: refreshes that are due "every
// 3 seconds" run when the test moves the clock, so nothing here waits for time to pass.
#include "client_core/calls.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "support/fake_api/call_desk.hpp"

namespace {

namespace calls = client_core::calls;
namespace cc = client_core::calls::call_command;
namespace cu = client_core::calls::call_update;
namespace ca = client_core::call_types::call_action;
namespace mp = media_protocol;
namespace mc = media_protocol::media_command;
namespace me = media_protocol::media_event;
namespace fake = velmora::testing::fake_api;
using client_core::call_types::CallAction;
using client_core::protocol::server_endpoint::ServerEndpoint;
using client_core::voice::VoiceAudioConfig;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Generous bounds for waits that end as soon as the awaited thing happens.
constexpr auto patience = 60s;

const std::string call_a = "0b7e2f1a-3c4d-4e5f-8a9b-0c1d2e3f4a5b";
const std::string call_b = "1c8f3a2b-4d5e-4f60-9b0c-1d2e3f4a5b6c";
constexpr int64_t own_id = 7;
constexpr int64_t bob_id = 9;

// ---- the calls state as the server writes it ---------------------------------------------------

struct Member {
  Member(int64_t user = own_id, std::string session = "s7", bool is_joined = true,
         bool is_muted = false, bool is_deafened = false, std::optional<std::string> share = {})
      : user_id(user), session_id(std::move(session)), joined(is_joined), muted(is_muted),
        deafened(is_deafened), stream(std::move(share)) {}
  int64_t user_id;
  std::string session_id;
  bool joined;
  bool muted;
  bool deafened;
  std::optional<std::string> stream; // a share's id
};

struct CallJson {
  std::string id;
  std::vector<Member> members;
};

std::string member_json(const Member &m) {
  std::string out = R"({"user_id":)" + std::to_string(m.user_id) + R"(,"username":"u)" +
                    std::to_string(m.user_id) + R"(","invited_by":)" + std::to_string(bob_id) +
                    R"(,"session_id":")" + m.session_id + R"(","joined":)" +
                    (m.joined ? "true" : "false") + R"(,"expires_at":1700000100,"muted":)" +
                    (m.muted ? "true" : "false") + R"(,"deafened":)" +
                    (m.deafened ? "true" : "false");
  if (m.stream)
    out += R"(,"stream":{"id":")" + *m.stream +
           R"(","settings":{"source":"window","source_id":42,"height":1080,"fps":30,)"
           R"("include_audio":true,"profile":"motion"}})";
  return out + "}";
}

std::string calls_json(const std::vector<CallJson> &calls) {
  std::string out = "[";
  for (const CallJson &call : calls) {
    if (out.size() > 1) out += ",";
    out +=
        R"({"id":")" + call.id + R"(","created_at":1700000000,"connected_once":true,"members":[)";
    for (std::size_t i = 0; i < call.members.size(); ++i)
      out += (i ? "," : "") + member_json(call.members[i]);
    out += "]}";
  }
  return out + "]";
}

std::string snapshot_json(const std::vector<CallJson> &calls,
                          const std::vector<CallJson> &group_calls = {}) {
  return R"({"available":true,"calls":)" + calls_json(calls) + R"(,"group_calls":)" +
         calls_json(group_calls) + "}";
}

// Call A with the user joined in session s7 (and Bob), as after a join.
std::string joined_a(Member own = {}) { return snapshot_json({{call_a, {own, {bob_id, "s9"}}}}); }

// ---- what reached the engine -------------------------------------------------------------------

std::filesystem::path home_file(const char *name) {
  return std::filesystem::path(std::getenv("HOME")) / name;
}

Strings engine_input() {
  Strings lines;
  std::ifstream in(home_file("tembrix-input"), std::ios::binary);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::string line_of(const mp::MediaCommand &command) {
  std::string out;
  command.append_json(out);
  return out;
}

std::string short_id(const std::string &call_id) {
  return call_id == call_a ? "a" : call_id == call_b ? "b" : call_id;
}

// Set once the worker and every engine driver have let go of their repaint hook.
struct EndSignal {
  std::promise<void> ended;
  ~EndSignal() { ended.set_value(); }
};

// One worker on a fake server of its own, with the test's clock.
class Harness {
public:
  explicit Harness(VoiceAudioConfig audio = {}, bool allow_incoming = true,
                   std::function<void()> on_repaint = {}) {
    for (const char *name : {"tembrix-input", "tembrix-pid", "tembrix-fds"})
      std::filesystem::remove(home_file(name));
    api.route("GET", "/users/search", fake::Reply::json(200, R"({"users":[]})"));
    auto signal = std::make_shared<EndSignal>();
    ended_ = signal->ended.get_future();
    calls::WorkerEnvironment environment;
    environment.now = [ms = clock_ms_, base = std::chrono::steady_clock::now()] {
      return base + std::chrono::milliseconds(ms->load());
    };
    worker.emplace(calls::CallWorker::start(
        ServerEndpoint{api.base_url(), ""}, "tok", own_id, std::move(audio), allow_incoming,
        [signal, on_repaint] {
          if (on_repaint) on_repaint();
        },
        std::move(environment)));
    // The first pass reads the calls state at once.
    EXPECT_EQ(controls(1), Strings{"Snapshot[]"});
  }
  Harness(const Harness &) = delete;
  Harness &operator=(const Harness &) = delete;
  ~Harness() { drop(); }

  // Drops the handle and waits until the worker and its engines have ended.
  void drop() {
    if (!worker) return;
    worker.reset();
    EXPECT_EQ(ended_.wait_for(patience), std::future_status::ready);
  }

  // Moves the clock once the current pass has ended: a pass sets its next refresh time after
  // the refresh's update went out, so the clock must not move under it. A user search answers
  // only in a later pass.
  void at(std::chrono::milliseconds time) {
    sync();
    clock_ms_->store(time.count());
  }
  // The clock moved with no command: the worker notices at its next idle wake.
  void quietly_at(std::chrono::milliseconds time) { clock_ms_->store(time.count()); }
  // Returns once the worker has handled every command sent before.
  void sync() {
    send({cc::SearchUsers{"sync"}});
    EXPECT_EQ(controls(2), (Strings{"SearchResults(0)", "Busy(false)"}));
  }
  void send(calls::CallCommand command) { ASSERT_TRUE(worker->send(std::move(command))); }
  void act(CallAction action) { send({cc::Action{std::move(action)}}); }

  // The next `count` updates other than engine events, in order.
  Strings controls(std::size_t count) {
    while (control_.size() < control_seen_ + count && pump()) {
    }
    Strings out(control_.begin() + static_cast<std::ptrdiff_t>(control_seen_), control_.end());
    out.resize(std::min(out.size(), count));
    control_seen_ += out.size();
    return out;
  }
  // Engine events up to and including the first one described as `last`.
  Strings media_until(const std::string &last) {
    std::size_t i = media_seen_;
    while (true) {
      for (; i < media_.size(); ++i)
        if (media_[i] == last) {
          Strings out(media_.begin() + static_cast<std::ptrdiff_t>(media_seen_),
                      media_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
          media_seen_ = i + 1;
          return out;
        }
      if (!pump()) return {"(no " + last + ")"};
    }
  }
  // The command lines the engine acknowledged since the last look, found by sending a marker
  // command through the worker and reading up to its acknowledgement.
  Strings engine_commands() {
    const mp::MediaCommand marker{mc::RefreshDevices{}};
    send({cc::Media{marker}});
    Strings lines = media_until("Ack " + line_of(marker));
    lines.pop_back();
    Strings out;
    for (const std::string &line : lines)
      if (line.starts_with("Ack ")) out.push_back(line.substr(4));
    return out;
  }

  // Lets the current loop pass end: a refresh runs only in a later one.
  void next_pass() {
    send({cc::Refresh{}});
    EXPECT_EQ(controls(1).size(), 1u);
  }

  // Joins call A (the server lists the user as joined) and waits for the engine to be up.
  void join_a(Member own = {}) {
    desk.set_snapshot(joined_a(own));
    act({ca::Join{call_a}});
    EXPECT_EQ(controls(4), (Strings{"Busy(true)", "Snapshot[a]", "Busy(false)", "Snapshot[a]"}));
    EXPECT_EQ(media_until("Connected").back(), "Connected");
  }

  Strings media_log() const { return media_; }

  std::size_t requests(std::string_view method, std::string_view body_part = "") const {
    std::size_t n = 0;
    for (const fake::Request &r : api.requests())
      if (r.method == method && r.path.starts_with("/calls") &&
          r.body.find(body_part) != std::string::npos)
        ++n;
    return n;
  }

  fake::FakeApi api;
  fake::CallDesk desk{api};
  std::optional<calls::CallWorker> worker;
  std::vector<std::vector<client_core::models::UserSearchResult>> search_results;

private:
  bool pump() {
    auto update = worker->call_updates().recv_for(patience);
    if (!update) return false;
    std::visit([&](auto &u) { record(u); }, update->value);
    return true;
  }
  void record(const cu::Snapshot &u) {
    std::string ids;
    for (const auto &call : u.snapshot.calls)
      ids += (ids.empty() ? "" : ",") + short_id(call.id);
    std::string text = "Snapshot[" + ids + "]";
    if (!u.snapshot.group_calls.empty())
      text += " groups " + std::to_string(u.snapshot.group_calls.size());
    control_.push_back(text);
  }
  void record(const cu::Error &u) { control_.push_back("Error(" + u.text + ")"); }
  void record(const cu::Busy &u) { control_.push_back(u.busy ? "Busy(true)" : "Busy(false)"); }
  void record(const cu::SearchResults &u) {
    control_.push_back("SearchResults(" + std::to_string(u.users.size()) + ")");
    search_results.push_back(u.users);
  }
  void record(const cu::Media &u) {
    std::string text = "Other";
    if (u.event.is<me::Connected>()) text = "Connected";
    if (u.event.is<me::Closed>()) text = "Closed";
    if (const auto *e = std::get_if<me::Error>(&u.event.value)) text = "Error(" + e->text + ")";
    if (const auto *s = std::get_if<me::StreamState>(&u.event.value))
      text = s->enabled ? "Ack " + s->stream_id : "ShareEnded " + s->stream_id;
    if (u.event.is<me::VideoFrame>() || u.event.is<me::StreamPixels>()) text = "Frame";
    media_.push_back(text);
  }

  std::shared_ptr<std::atomic<int64_t>> clock_ms_ = std::make_shared<std::atomic<int64_t>>(0);
  std::future<void> ended_;
  Strings control_;
  std::size_t control_seen_ = 0;
  Strings media_;
  std::size_t media_seen_ = 0;
};

std::string state_line(bool muted, bool deafened) { return line_of({mc::State{muted, deafened}}); }

// ---- calls placed, joined and ended ------------------------------------------------------------

TEST(CallWorker, EachEnteringActionStartsTheEngineForTheFirstJoinedCall) {
  const std::vector<std::pair<std::string, CallAction>> cases = {
      {"create", {ca::Create{bob_id}}},
      {"create_group", {ca::CreateGroup{"chat-1"}}},
      {"join", {ca::Join{call_a}}},
  };
  for (const auto &[name, action] : cases) {
    SCOPED_TRACE(name);
    Harness h;
    EXPECT_FALSE(h.worker->media_sender()) << "no engine before the first call";
    // Invited (not joined) to B, joined to A in session s7, muted.
    h.desk.set_snapshot(snapshot_json(
        {{call_b, {{own_id, "s1", false}}}, {call_a, {{own_id, "s7", true, true, false}}}}));
    h.act(action);
    EXPECT_EQ(h.controls(4),
              (Strings{"Busy(true)", "Snapshot[b,a]", "Busy(false)", "Snapshot[b,a]"}));
    EXPECT_EQ(h.media_until("Connected").back(), "Connected");
    EXPECT_EQ(h.desk.sessions(), Strings{call_a});
    EXPECT_TRUE(h.worker->media_sender());

    const Strings input = engine_input();
    ASSERT_FALSE(input.empty());
    const auto start = mp::MediaStart::from_json(input[0]);
    ASSERT_TRUE(start) << start.error();
    EXPECT_EQ(start->video_ipc_version, 2);
    EXPECT_EQ(start->session.endpoint, "wss://media.test/rooms/" + call_a);
    EXPECT_EQ(start->session.token, "media-token-" + call_a);
    EXPECT_TRUE(start->muted);
    EXPECT_FALSE(start->deafened);
    const Strings actions = h.desk.actions();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[1],
              R"({"action":"heartbeat","call_id":")" + call_a + R"(","session_id":"s7"})");

    // Leaving stops the engine first; the refresh after it reads the plain state.
    h.desk.set_snapshot(snapshot_json({}));
    h.act({ca::Leave{call_a}});
    EXPECT_EQ(h.controls(4), (Strings{"Busy(true)", "Snapshot[]", "Busy(false)", "Snapshot[]"}));
    h.next_pass();
    EXPECT_FALSE(h.worker->media_sender());
    EXPECT_EQ(h.requests("GET"), 3u);
    EXPECT_EQ(h.requests("POST", "heartbeat"), 1u);
    h.drop();
    EXPECT_EQ(engine_input().back(), "\"Stop\"");
    EXPECT_EQ(h.requests("POST", "disconnect"), 0u) << "a left call needs no disconnect";
  }
}

TEST(CallWorker, AnUnchangedStateIsToldAgainOnlyAfterACommand) {
  Harness h;
  h.at(3s);
  EXPECT_EQ(h.controls(1), Strings{"Snapshot[]"}) << "a command came in between";
  // The clock moves on with no command until the server was asked `more` more times. (The
  // worker takes its next refresh time after a refresh, so each step goes past it.)
  auto clock = 3s;
  const auto asked_again = [&](std::size_t more) {
    const std::size_t target = h.requests("GET") + more;
    for (int i = 0; i < 3000 && h.requests("GET") < target; ++i) {
      h.quietly_at(clock += 3s);
      std::this_thread::sleep_for(10ms);
    }
    return h.requests("GET") >= target;
  };
  // The same state again: no update, so no frame.
  ASSERT_TRUE(asked_again(1));
  // A changed one is told; two more answers, so one surely read it.
  h.desk.set_snapshot(snapshot_json({{call_a, {{own_id, "s7", false}}}}));
  ASSERT_TRUE(asked_again(2));
  EXPECT_EQ(h.controls(1), Strings{"Snapshot[a]"}) << "the unchanged state was never sent";
}

TEST(CallWorker, AJoinWhoseAnswerDoesNotListTheUserStartsNoEngine) {
  Harness h;
  h.desk.set_snapshot(snapshot_json({{call_a, {{own_id, "s7", false}}}}));
  h.act({ca::Join{call_a}});
  EXPECT_EQ(h.controls(4), (Strings{"Busy(true)", "Snapshot[a]", "Busy(false)", "Snapshot[a]"}));
  EXPECT_TRUE(h.desk.sessions().empty());
  EXPECT_FALSE(h.worker->media_sender());
  EXPECT_EQ(h.requests("GET"), 2u);
}

TEST(CallWorker, MuteAndDeafenReachTheEngine) {
  Harness h;
  h.join_a();
  EXPECT_EQ(h.engine_commands(), Strings{state_line(false, false)}) << "the refresh's state";

  // The action tells the engine first; the refresh after it repeats the server's state.
  h.desk.set_snapshot(joined_a({own_id, "s7", true, true, true}));
  h.act({ca::State{call_a, "s7", true, true}});
  EXPECT_EQ(h.controls(4), (Strings{"Busy(true)", "Snapshot[a]", "Busy(false)", "Snapshot[a]"}));
  EXPECT_EQ(h.engine_commands(), (Strings{state_line(true, true), state_line(true, true)}));
  EXPECT_EQ(h.desk.actions().back(),
            R"({"action":"heartbeat","call_id":")" + call_a + R"(","session_id":"s7"})");

  // Every refresh of a call repeats it, changed or not.
  h.at(3s);
  EXPECT_EQ(h.controls(1), Strings{"Snapshot[a]"});
  EXPECT_EQ(h.engine_commands(), Strings{state_line(true, true)});
}

TEST(CallWorker, FramesWaitInTheFrameStoreAndOnlyTheNewestOfEachSource) {
  Harness h;
  h.desk.set_media_endpoint("fake:frames");
  h.join_a();
  // Two trips through worker and engine: the first proves the frames reached the engine's
  // store, the second that a later pass moved them on; the refresh then proves that pass ended.
  h.engine_commands();
  h.engine_commands();
  h.send({cc::Refresh{}});
  EXPECT_EQ(h.controls(1), Strings{"Snapshot[a]"});

  std::map<std::string, std::string> frames;
  for (const mp::MediaEvent &event : h.worker->ui_frames().take()) {
    if (const auto *v = std::get_if<me::VideoFrame>(&event.value))
      frames["camera " + std::to_string(v->user_id)] = v->jpeg;
    if (const auto *p = std::get_if<me::StreamPixels>(&event.value))
      frames["share " + std::to_string(p->user_id)] = std::to_string(p->width) + "x" +
                                                      std::to_string(p->height) + " " +
                                                      std::to_string(p->pixels.size());
  }
  const std::map<std::string, std::string> expected = {
      {"camera 1", "cam-1-b"}, {"camera 2", "cam-2-a"}, {"share 3", "2x2 4"}};
  EXPECT_EQ(frames, expected);
  EXPECT_TRUE(h.worker->ui_frames().take().empty());
  h.send({cc::Refresh{}});
  EXPECT_EQ(h.controls(1), Strings{"Snapshot[a]"});
  const Strings seen = h.media_log();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "Frame"), 0) << "frames never travel as updates";
}

} // namespace

namespace {

Strings tail(Strings lines, std::size_t count) {
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
  return lines;
}

std::string read_home_file(const char *name) {
  std::ifstream in(home_file(name), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string action_json(const CallAction &action) { return action.to_json(); }

TEST(CallWorker, AnEngineThatDiesMidCallIsReportedAndTheWorkerGoesIdle) {
  Harness h;
  h.join_a();
  const std::string pid = read_home_file("tembrix-pid");
  ASSERT_FALSE(pid.empty());
  ASSERT_EQ(::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL), 0);

  EXPECT_EQ(tail(h.media_until("Closed"), 2),
            (Strings{"Error(voice engine stopped unexpectedly)", "Closed"}));
  // The session is let go and the state read at once; the server still lists the user, yet no
  // engine starts again.
  EXPECT_EQ(h.controls(1), Strings{"Snapshot[a]"});
  EXPECT_EQ(h.desk.actions().back(), action_json({ca::Disconnect{call_a, "s7"}}));
  h.next_pass();
  EXPECT_FALSE(h.worker->media_sender());
  h.at(3s);
  EXPECT_EQ(h.controls(1), Strings{"Snapshot[a]"});
  EXPECT_EQ(h.requests("POST", "heartbeat"), 1u);
  EXPECT_EQ(h.desk.sessions(), Strings{call_a});
}

TEST(CallWorker, AnActionTheServerRefusesChangesNoState) {
  struct Case {
    std::string name;
    bool in_call;
    CallAction action;
    std::string tag;
  };
  const std::vector<Case> cases = {
      {"join while idle", false, {ca::Join{call_a}}, "join"},
      {"create while idle", false, {ca::Create{bob_id}}, "create"},
      {"state in a call", true, {ca::State{call_a, "s7", true, false}}, "state"},
      {"join another call in a call", true, {ca::Join{call_b}}, "join"},
      {"stream start in a call", true, {ca::StreamStart{call_a, "s7", {}}}, "stream_start"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    if (c.in_call)
      h.join_a();
    else
      h.desk.set_snapshot(joined_a());
    const std::size_t heartbeats = h.requests("POST", "heartbeat");
    h.desk.refuse_action(c.tag, 403, "not allowed here");
    h.act(c.action);
    EXPECT_EQ(h.controls(4),
              (Strings{"Busy(true)", "Error(not allowed here)", "Busy(false)", "Snapshot[a]"}));
    h.next_pass();
    EXPECT_EQ(h.requests("POST", "heartbeat"), heartbeats + (c.in_call ? 2 : 0));
    EXPECT_EQ(h.desk.sessions(), c.in_call ? Strings{call_a} : Strings{});
    EXPECT_EQ(h.worker->media_sender().has_value(), c.in_call);
    if (c.in_call) {
      // The engine runs on; a refused share start leaves no share to stop.
      h.desk.set_snapshot(joined_a());
      h.at(3s);
      EXPECT_EQ(h.controls(1), Strings{"Snapshot[a]"});
      EXPECT_EQ(tail(h.engine_commands(), 1), Strings{state_line(false, false)});
    }
  }
}

TEST(CallWorker, AShareStartsOnlyFromTheCallJoinedOnThisDevice) {
  const std::vector<std::pair<bool, CallAction>> cases = {
      {false, {ca::StreamStart{call_a, "s7", {}}}},
      {true, {ca::StreamStart{call_a, "s8", {}}}},
      {true, {ca::StreamStart{call_b, "s7", {}}}},
  };
  for (const auto &[in_call, action] : cases) {
    SCOPED_TRACE(action.to_json());
    Harness h;
    if (in_call) h.join_a();
    const std::size_t requests = h.api.request_count();
    h.act(action);
    EXPECT_EQ(h.controls(3),
              (Strings{"Busy(true)", "Error(Join the call on this device before streaming)",
                       "Busy(false)"}));
    EXPECT_EQ(h.api.request_count(), requests) << "nothing reached the server";
    h.next_pass();
    EXPECT_EQ(h.requests("POST", "stream_start"), 0u);
  }
}

TEST(CallWorker, AUserSearchEndsBusyWithoutStartingIt) {
  Harness h;
  h.api.route("GET", "/users/search",
              fake::Reply::json(200, R"({"users":[{"public_user_id":8,"username":"ann",)"
                                     R"("first_name":"Ann","last_name":"Lee","status":"online",)"
                                     R"("last_seen_label":""}]})"));
  h.send({cc::SearchUsers{"@ann"}});
  EXPECT_EQ(h.controls(2), (Strings{"SearchResults(1)", "Busy(false)"}));
  ASSERT_EQ(h.search_results.size(), 1u);
  EXPECT_EQ(h.search_results[0].at(0).username, "ann");
  EXPECT_EQ(h.api.requests().back().target, "/users/search?q=ann");

  h.api.route("GET", "/users/search", fake::Reply::json(500, R"({"error":"search is down"})"));
  h.send({cc::SearchUsers{"bob"}});
  EXPECT_EQ(h.controls(2), (Strings{"Error(search is down)", "Busy(false)"}));
}

TEST(CallWorker, AFailingHeartbeatLosesTheCallOnlyPastTheGraceOrWhenTheSessionExpired) {
  struct Case {
    std::chrono::milliseconds at;
    std::string text;
    bool lost;
  };
  const std::vector<Case> cases = {
      {20s, "calls are down", false},
      {25s, "calls are down", false}, // exactly the grace is not yet past it
      {25001ms, "calls are down", true},
      {3s, "your call session expired", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.at.count()) + " ms, " + c.text);
    Harness h;
    h.join_a(); // the last good answer at 0
    h.desk.refuse_action("heartbeat", 500, c.text);
    const std::size_t answered = h.desk.answered();
    h.at(c.at);
    ASSERT_TRUE(h.desk.wait_answered(answered + 1, patience));
    if (c.lost) {
      EXPECT_EQ(h.controls(1), Strings{"Error(" + c.text + ")"});
      EXPECT_EQ(h.media_log().back(), "Closed") << "Closed comes before the error";
      h.next_pass();
      EXPECT_FALSE(h.worker->media_sender());
      EXPECT_EQ(h.requests("GET"), 2u) << "idle again: the refresh reads the plain state";
    } else {
      // Nothing was reported: the next update is the snapshot of a good heartbeat.
      h.send({cc::Refresh{}});
      EXPECT_EQ(h.controls(1), Strings{"Snapshot[a]"});
      const Strings media = h.media_log();
      EXPECT_EQ(std::count(media.begin(), media.end(), "Closed"), 0);
      EXPECT_TRUE(h.worker->media_sender());
    }
  }
}

TEST(CallWorker, AFailingStateReadWhileIdleIsNotReported) {
  Harness h;
  h.desk.refuse_state(503, "calls are down");
  const std::size_t answered = h.desk.answered();
  h.at(3s);
  ASSERT_TRUE(h.desk.wait_answered(answered + 1, patience));
  h.send({cc::Refresh{}});
  EXPECT_EQ(h.controls(1), Strings{"Snapshot[]"});
  EXPECT_EQ(h.requests("GET"), 3u);
}

TEST(CallWorker, AStateThatNoLongerHoldsTheSessionEndsTheCallWithoutAnError) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"left", snapshot_json({{call_a, {{bob_id, "s9"}}}})},
      {"not joined", joined_a({own_id, "s7", false})},
      {"another session", joined_a({own_id, "s8"})},
      {"call gone", snapshot_json({})},
  };
  for (const auto &[name, state] : cases) {
    SCOPED_TRACE(name);
    Harness h;
    h.join_a();
    h.desk.set_snapshot(state);
    h.at(3s);
    EXPECT_EQ(h.controls(1).size(), 1u);
    EXPECT_EQ(h.media_log().back(), "Closed");
    h.next_pass();
    EXPECT_FALSE(h.worker->media_sender());
    EXPECT_EQ(h.requests("GET"), 2u);
    EXPECT_EQ(h.requests("POST", "disconnect"), 0u);
  }
}

TEST(CallWorker, WithoutIncomingCallsOnlyRefreshesDropCallsNotJoined) {
  Harness h({}, false);
  // Invited to B (not joined); B is also a group call.
  const CallJson b{call_b, {{own_id, "s1", false}, {bob_id, "s9"}}};
  h.desk.set_snapshot(snapshot_json({b, {call_a, {{bob_id, "s9"}}}}, {b}));
  h.send({cc::Refresh{}});
  EXPECT_EQ(h.controls(1), Strings{"Snapshot[] groups 1"});
  h.act({ca::Invite{call_b, bob_id}});
  EXPECT_EQ(h.controls(4), (Strings{"Busy(true)", "Snapshot[b,a] groups 1", "Busy(false)",
                                    "Snapshot[] groups 1"}));
  // The choice alone forces no refresh; the next one keeps the calls.
  const std::size_t reads = h.requests("GET");
  h.send({cc::AllowIncoming{true}});
  h.send({cc::Refresh{}});
  EXPECT_EQ(h.controls(1), Strings{"Snapshot[b,a] groups 1"});
  EXPECT_EQ(h.requests("GET"), reads + 1);
}

TEST(CallWorker, ANewTokenIsUsedByARefreshInTheSamePass) {
  Harness h;
  h.send({cc::SetToken{"tok-2"}});
  EXPECT_EQ(h.controls(1), Strings{"Snapshot[]"});
  const auto requests = h.api.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok-2");
}

TEST(CallWorker, DroppingTheHandleInACallDisconnectsTheSessionAndStopsTheEngine) {
  Harness h;
  h.join_a();
  h.drop();
  EXPECT_EQ(h.desk.actions().back(), action_json({ca::Disconnect{call_a, "s7"}}));
  EXPECT_EQ(engine_input().back(), "\"Stop\"");
}

TEST(CallWorker, AFailedMediaSessionLetsTheMemberSessionGo) {
  Harness h;
  h.desk.set_snapshot(joined_a());
  h.desk.refuse_sessions(503, "media is down");
  h.act({ca::Join{call_a}});
  EXPECT_EQ(h.controls(5), (Strings{"Busy(true)", "Error(media is down)", "Snapshot[a]",
                                    "Busy(false)", "Snapshot[a]"}));
  EXPECT_EQ(h.desk.actions().back(), action_json({ca::Disconnect{call_a, "s7"}}));
  EXPECT_EQ(h.requests("POST", "heartbeat"), 0u);
  h.next_pass();
  EXPECT_FALSE(h.worker->media_sender());
}

TEST(CallWorker, JoiningAnotherCallLetsTheOldSessionGo) {
  Harness h;
  h.join_a();
  h.desk.set_snapshot(snapshot_json({{call_b, {{own_id, "s8"}}}}));
  h.act({ca::Join{call_b}});
  EXPECT_EQ(h.controls(4), (Strings{"Busy(true)", "Snapshot[b]", "Busy(false)", "Snapshot[b]"}));
  EXPECT_EQ(h.desk.sessions(), (Strings{call_a, call_b}));
  const Strings actions = h.desk.actions();
  ASSERT_GE(actions.size(), 4u);
  EXPECT_EQ(actions[actions.size() - 3], action_json({ca::Join{call_b}}));
  EXPECT_EQ(actions[actions.size() - 2], action_json({ca::Disconnect{call_a, "s7"}}));
  EXPECT_EQ(actions.back(), action_json({ca::Heartbeat{call_b, "s8"}}));

  // Joined again in the same session: the server's session is kept.
  h.act({ca::Join{call_b}});
  EXPECT_EQ(h.controls(4), (Strings{"Busy(true)", "Snapshot[b]", "Busy(false)", "Snapshot[b]"}));
  EXPECT_EQ(h.requests("POST", "disconnect"), 1u);
}

// ---- the media side ----------------------------------------------------------------------------

VoiceAudioConfig devices(std::optional<std::string> microphone, std::optional<std::string> output) {
  VoiceAudioConfig audio;
  audio.recording_device = std::move(microphone);
  audio.playback_device = std::move(output);
  return audio;
}

TEST(CallWorker, DevicesChosenBeforeTheCallReachTheEngineRightAfterItsStart) {
  Harness h(devices(std::nullopt, "spk-0"));
  h.send({cc::Media{{mc::RecordingDevice{"mic-1"}}}});
  h.join_a();
  EXPECT_EQ(h.engine_commands(),
            (Strings{line_of({mc::RecordingDevice{"mic-1"}}),
                     line_of({mc::PlaybackDevice{"spk-0"}}), state_line(false, false)}));
}

TEST(CallWorker, NewAudioSettingsSendOnlyWhatChanged) {
  Harness h(devices("mic-1", "spk-0"));
  h.join_a();
  EXPECT_EQ(h.engine_commands().size(), 3u);

  VoiceAudioConfig audio = devices("mic-1", "spk-0");
  const auto step = [&](auto change) {
    change(audio);
    h.send({cc::AudioConfig{audio}});
    return h.engine_commands();
  };
  const auto configure = [&] {
    return line_of({mc::Configure{client_core::call_media::media_config(audio)}});
  };
  EXPECT_EQ(step([](VoiceAudioConfig &) {}), Strings{}) << "nothing changed";
  EXPECT_EQ(step([](VoiceAudioConfig &a) { a.playback_device = "spk-1"; }),
            Strings{line_of({mc::PlaybackDevice{"spk-1"}})});
  EXPECT_EQ(step([](VoiceAudioConfig &a) { a.recording_device.reset(); }),
            Strings{line_of({mc::RecordingDevice{""}})});
  EXPECT_EQ(step([](VoiceAudioConfig &a) { a.voice_activation_threshold_db = -30; }), Strings{})
      << "not a capture setting";
  const Strings echo = step([](VoiceAudioConfig &a) { a.echo_cancellation = true; });
  EXPECT_EQ(echo, Strings{configure()});
  Strings both = step([](VoiceAudioConfig &a) {
    a.recording_device = "mic-2";
    a.noise_suppression_level = 3;
  });
  EXPECT_EQ(both, (Strings{line_of({mc::RecordingDevice{"mic-2"}}), configure()}));
}

TEST(CallWorker, TheMediaSenderFeedsTheRunningEngineDirectly) {
  Harness h;
  h.join_a();
  h.engine_commands();
  const auto sender = h.worker->media_sender();
  ASSERT_TRUE(sender);
  const mp::MediaCommand audio{mc::StreamAudio{"st1", 1700000000000, "AAAA", false}};
  ASSERT_TRUE(sender->send(audio));
  EXPECT_EQ(tail(h.media_until("Ack " + line_of(audio)), 1), Strings{"Ack " + line_of(audio)});
}

// Holds engine drivers inside their repaint requests while closed, so that they take no
// commands; the worker's own requests (the thread of the very first one) always pass.
class DriverGate {
public:
  void pass() {
    std::unique_lock guard(lock_);
    const auto self = std::this_thread::get_id();
    if (!worker_) worker_ = self;
    if (self == *worker_ || !closed_) return;
    ++held_;
    changed_.notify_all();
    changed_.wait(guard, [&] { return !closed_; });
    --held_;
  }
  void close() {
    std::lock_guard guard(lock_);
    closed_ = true;
  }
  void open() {
    {
      std::lock_guard guard(lock_);
      closed_ = false;
    }
    changed_.notify_all();
  }
  bool wait_held() {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, patience, [&] { return held_ > 0; });
  }

private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::optional<std::thread::id> worker_;
  bool closed_ = false;
  int held_ = 0;
};

TEST(CallWorker, CameraFramesBeyondAFullEngineQueueAreDroppedButOtherCommandsWait) {
  auto gate = std::make_shared<DriverGate>();
  Harness h({}, true, [gate] { gate->pass(); });
  h.join_a();
  h.engine_commands();

  // The driver stops in the repaint of an event; the engine queue then only fills.
  gate->close();
  const mp::MediaCommand nudge{mc::WatchStream{std::nullopt}};
  ASSERT_TRUE(h.worker->media_sender()->send(nudge));
  ASSERT_TRUE(gate->wait_held());
  Strings expected = {line_of(nudge)};
  for (int i = 0; i < 40; ++i) {
    const mp::MediaCommand frame{mc::CameraFrame{"frame-" + std::to_string(i)}};
    h.send({cc::Media{frame}});
    if (i < static_cast<int>(client_core::call_media::command_queue_capacity))
      expected.push_back(line_of(frame));
  }
  h.sync(); // every frame was offered while the driver was held
  mp::MediaConfig config;
  config.opus_bitrate = 32000;
  const mp::MediaCommand configure{mc::Configure{config}};
  h.send({cc::Media{configure}});
  expected.push_back(line_of(configure));
  gate->open();
  EXPECT_EQ(h.engine_commands(), expected);
}

client_core::call_types::StreamSettings requested_share() {
  return {client_core::call_types::StreamSourceKind::screen, std::nullopt, 720, 15, false,
          client_core::call_types::StreamProfile::clarity};
}

// The share the server lists (member_json), with the profile of the request.
std::string started_share_line(const std::string &id) {
  return line_of({mc::StreamStart{id,
                                  {client_core::call_types::StreamSourceKind::window, 42, 1080, 30,
                                   true, client_core::call_types::StreamProfile::clarity}}});
}

TEST(CallWorker, AnAcceptedShareStartsInTheEngineWithTheServersSettings) {
  Harness h;
  h.join_a();
  h.engine_commands();
  h.desk.set_snapshot(joined_a({own_id, "s7", true, false, false, "st1"}));
  h.act({ca::StreamStart{call_a, "s7", requested_share()}});
  EXPECT_EQ(h.controls(4), (Strings{"Busy(true)", "Snapshot[a]", "Busy(false)", "Snapshot[a]"}));
  EXPECT_EQ(h.engine_commands(), (Strings{started_share_line("st1"), state_line(false, false)}));

  // The server stops listing it: the engine stops it, the server is not asked.
  h.desk.set_snapshot(joined_a());
  h.at(3s);
  EXPECT_EQ(h.controls(1), Strings{"Snapshot[a]"});
  EXPECT_EQ(h.engine_commands(),
            (Strings{line_of({mc::StreamStop{"st1"}}), state_line(false, false)}));
  h.at(6s);
  EXPECT_EQ(h.controls(1), Strings{"Snapshot[a]"});
  EXPECT_EQ(h.engine_commands(), Strings{state_line(false, false)});
  EXPECT_EQ(h.requests("POST", "stream_stop"), 0u);
}

TEST(CallWorker, AShareTheEngineEndsIsStoppedOnTheServerUntilItAccepts) {
  Harness h;
  h.desk.set_media_endpoint("fake:share-ends");
  h.join_a();
  h.desk.set_snapshot(joined_a({own_id, "s7", true, false, false, "st1"}));
  h.desk.refuse_action("stream_stop", 500, "try later");
  h.act({ca::StreamStart{call_a, "s7", requested_share()}});
  EXPECT_EQ(h.controls(4), (Strings{"Busy(true)", "Snapshot[a]", "Busy(false)", "Snapshot[a]"}));
  EXPECT_EQ(h.media_until("ShareEnded st1").back(), "ShareEnded st1");
  // The refresh of that same pass offers the stop (refused), the next one again (accepted).
  EXPECT_EQ(h.controls(1), Strings{"Snapshot[a]"});
  EXPECT_EQ(h.requests("POST", "stream_stop"), 1u);
  h.desk.set_snapshot(joined_a());
  h.at(3s);
  EXPECT_EQ(h.controls(1), Strings{"Snapshot[a]"});
  EXPECT_EQ(h.desk.actions().at(h.desk.actions().size() - 2),
            action_json({ca::StreamStop{call_a, "s7", "st1"}}));
  h.at(6s);
  EXPECT_EQ(h.controls(1), Strings{"Snapshot[a]"});
  EXPECT_EQ(h.requests("POST", "stream_stop"), 2u);
}

TEST(CallWorker, AShareTheWorkerDoesNotKnowIsStoppedAtOnceAndOnTheServerNext) {
  Harness h;
  h.join_a();
  h.engine_commands();
  h.desk.set_snapshot(joined_a({own_id, "s7", true, false, false, "st9"}));
  h.at(3s);
  EXPECT_EQ(h.controls(1), Strings{"Snapshot[a]"});
  EXPECT_EQ(h.engine_commands(),
            (Strings{line_of({mc::StreamStop{"st9"}}), state_line(false, false)}));
  EXPECT_EQ(h.requests("POST", "stream_stop"), 0u);
  h.desk.set_snapshot(joined_a());
  h.at(6s);
  EXPECT_EQ(h.controls(1), Strings{"Snapshot[a]"});
  EXPECT_EQ(h.desk.actions().at(h.desk.actions().size() - 2),
            action_json({ca::StreamStop{call_a, "s7", "st9"}}));
}

} // namespace
