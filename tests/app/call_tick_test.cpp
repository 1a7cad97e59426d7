// The call tick on a headless frame host over a real SQLCipher store: the owner binding, the
// credentials job and the worker it starts (a scripted worker here: the real handle over channels
// the test holds), the updates and engine events, and the camera, share and permission upkeep.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "app/messenger_app.hpp"
#include "client_core/service/media_cache.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/encoding.hpp"
#include "support/call_doubles.hpp"
#include "support/fake_api/call_desk.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_notification_server.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"
#include "support/signed_in_store.hpp"
#include "support/temp_home.hpp"

namespace {

// Waits until the camera decoder has nothing left, then uploads what it made.
void settle_pictures(calls_ui::CallsUi &ui, app::FrameHost &host) {
  // A state without a decoder has nothing waiting, so there is nothing to drain or upload.
  if (!ui.video_decoder) return;
  // The limit keeps a stuck decoder from hanging the test run: after 20 s the upload happens
  // anyway and the caller's own expectation fails instead.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ui.video_decoder->idle() && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  ui.upload_video_frames(host);
}

using namespace std::chrono_literals;
using app::CallCredentialsResult;
using app::MessengerApp;
using client_core::call_types::Call;
using client_core::call_types::CallMember;
using client_core::call_types::CallSnapshot;
using client_core::call_types::CallStream;
using client_core::service::ClientCore;
using velmora::testing::HeadlessFrameHost;
using velmora::testing::ScriptedCallWorker;
namespace cc = client_core::calls;
namespace ca = client_core::call_types::call_action;
namespace mc = media_protocol::media_command;
namespace me = media_protocol::media_event;

// Must equal the public user id of the account that signed_in_core sets up, because the worker's
// start owner is compared with it. It also yields the session text "session-11" that the share
// test expects literally.
constexpr int64_t own_id = 11;
constexpr auto wait_limit = 20s;

// ---- records ------------------------------------------------------------------------------------

CallMember member(int64_t user, std::string name, bool joined, int64_t invited_by = 0,
                  std::optional<std::string> stream = std::nullopt, bool audio = false) {
  CallMember m;
  m.user_id = user;
  m.username = std::move(name);
  m.joined = joined;
  m.invited_by = invited_by;
  m.session_id = "session-" + std::to_string(user);
  // Without a stream id the member shares nothing and the audio argument has no effect.
  if (stream) {
    m.stream = CallStream{*stream, {}};
    m.stream->settings.include_audio = audio;
  }
  return m;
}

Call call(std::string id, std::vector<CallMember> members) {
  Call c;
  c.id = std::move(id);
  c.members = std::move(members);
  return c;
}

CallSnapshot snapshot(std::vector<Call> calls, std::vector<Call> group_calls = {}) {
  CallSnapshot s;
  s.available = true;
  s.calls = std::move(calls);
  s.group_calls = std::move(group_calls);
  return s;
}

// A JPEG of this size as Base64; `claimed_width` rewrites the width its header declares.
std::string jpeg_base64(int width, int height, std::optional<int> claimed_width = std::nullopt) {
  // Three bytes per pixel of one grey, so 8 x 8 gives 192 bytes. The cast comes first so that the
  // whole product is computed as size_t and not as int.
  std::vector<uint8_t> rgb(static_cast<std::size_t>(width) * height * 3, 0x80);
  std::vector<uint8_t> out;
  // The encoder hands its output over in pieces, so the callback appends each one to the vector
  // behind the context pointer.
  stbi_write_jpg_to_func(
      [](void *context, void *data, int size) {
        auto *bytes = static_cast<std::vector<uint8_t> *>(context);
        bytes->insert(bytes->end(), static_cast<uint8_t *>(data),
                      static_cast<uint8_t *>(data) + size);
      },
      &out, width, height, 3, rgb.data(), 80);
  // After the two marker bytes come two length bytes, one precision byte and two height bytes,
  // which puts the width at offsets 7 and 8, high byte first. A claimed 641 is written as 0x02
  // 0x81. The picture data stays as encoded, so only the declared size is out of bounds, which
  // tests that the header is checked.
  if (claimed_width)
    for (std::size_t i = 0; i + 8 < out.size(); ++i)
      if (out[i] == 0xFF && out[i + 1] == 0xC0) { // baseline frame header: …, height, width
        out[i + 7] = static_cast<uint8_t>(*claimed_width >> 8);
        out[i + 8] = static_cast<uint8_t>(*claimed_width & 0xFF);
        break;
      }
  return common::encoding::base64(out);
}

// Keeps the order in which the commands were sent and leaves other kinds out, so a test can count
// one kind without caring what else the tick sent.
template <class T> std::vector<T> of_kind(const std::vector<cc::CallCommand> &commands) {
  std::vector<T> out;
  for (const auto &c : commands)
    if (const auto *v = std::get_if<T>(&c.value)) out.push_back(*v);
  return out;
}

// The index names of the commands, for order checks.
std::vector<std::size_t> kinds(const std::vector<media_protocol::MediaCommand> &commands) {
  std::vector<std::size_t> out;
  for (const auto &c : commands)
    out.push_back(c.value.index());
  return out;
}

// Puts a default T into the command variant and takes its index at compile time. Compared with
// kinds(), it lets order checks name the command types, so they still hold when the alternatives
// of the variant are rearranged.
template <class T> constexpr std::size_t index_of() {
  return media_protocol::MediaCommand::Value(T{}).index();
}

// The credentials job's calls: counted, answered from the script, optionally held until the test
// lets them go.
struct Credentials {
  std::mutex lock;
  std::condition_variable changed;
  int attempts = 0;
  bool hold = false;
  std::optional<std::string> failure;
  std::string token = "call-token-1";
  // Runs on the job's own thread. The attempt is counted before the wait, so wait_for(1) can see a
  // request that is still held; the failure and token are read after it, so the answer is the
  // script's state at the moment of release.
  CallCredentialsResult answer() {
    std::unique_lock guard(lock);
    ++attempts;
    changed.notify_all();
    // Waiting gives the lock up, which lets count() and release() run while a request is held.
    // With hold unset it returns at once.
    changed.wait(guard, [&] { return !hold; });
    if (failure) return std::unexpected(*failure);
    return client_core::service::CallCredentials{{"https://api.test", "wss://rt.test"}, token};
  }
  int count() {
    const std::lock_guard guard(lock);
    return attempts;
  }
  // Returns once at least this many requests have begun, not finished; false after 20 s.
  bool wait_for(int count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(20), [&] { return attempts >= count; });
  }
  void release() {
    const std::lock_guard guard(lock);
    hold = false;
    changed.notify_all();
  }
};

// Drives the tick by hand with scripted parts. Both clocks stand still until a test moves them, so
// the one-minute request limit and the permission expiries can be checked to the second, however
// long the real threads take.
class CallTickTest : public ::testing::Test {
protected:
  void SetUp() override {
    keyring_ = velmora::testing::MemoryKeyring::install();
    // The flag lives outside the app, so each test sets the value it relies on before the app is
    // made.
    client_core::service::MEDIA_PREVIEWS_ENABLED.store(true);
    app_ = MessengerApp::new_with_core(host_, {{"/usr/bin/Velmora"}}, std::nullopt, std::nullopt,
                                       velmora::testing::signed_in_core(false));
    // While the first-run setup is present the tick binds the owner and goes no further, so no
    // test below would get a worker.
    app_->first_run_setup.reset();
    // The expected ring and status texts are the English ones.
    app_->language = client_core::localization::AppLanguage::English;
    app_->calls.start_worker = ScriptedCallWorker::factory(worker_);
    // The lambda holds its own shared pointer, so a job thread that outlives the app still has a
    // valid script to read from.
    app_->calls.credentials_call = [c = credentials_](ClientCore &) { return c->answer(); };
    app_->calls.start_system_audio = velmora::testing::TestSystemAudio::starter(audio_);
    // Notes the camera asked for and keeps the feeding end, so a test can see which device was
    // chosen, while the app gets the capture end.
    app_->calls.start_camera = [this](std::optional<std::string> camera,
                                      client_core::voice::VoiceAudioConfig, app::Waker) {
      auto [capture, feed] = velmora::testing::TestCamera::make();
      cameras_.push_back({std::move(camera), std::move(feed)});
      // A name from a structured binding is not moved from implicitly on return, so the move has
      // to be written out.
      return std::move(capture);
    };
    // Both clocks read the fixture's fields at each call, so a changed field takes effect at the
    // next tick.
    app_->calls.steady_now = [this] { return clock_; };
    app_->unix_clock = [this] { return unix_now_; };
    // Collects the rings in place of the desktop dispatch; the notification server test puts the
    // real function back.
    app_->notification_dispatch.standalone = [this](notifications::MessageNotification n) {
      rings_.push_back(std::move(n));
    };
    // An hour ahead, so the camera and microphone gates are open unless a test closes them by
    // setting the expiry to unix_now_.
    app_->camera_permission_expires_at = unix_now_ + 3600;
    app_->microphone_permission_expires_at = unix_now_ + 3600;
  }

  void TearDown() override {
    // Comes first, because a job still held in answer() would otherwise never return.
    credentials_->release();
    // Copied before the app goes, as it is read after the app has been destroyed.
    const app::LiveThreads live = app_->live_threads;
    app_.reset();
    // Gives the app's threads up to 20 s to end, so they do not run on into the next test.
    const auto until = std::chrono::steady_clock::now() + wait_limit;
    while (live.running() > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(2ms);
  }

  calls_ui::CallsUi &ui() { return app_->calls.ui; }
  // A tick, and the camera pictures it handed over uploaded once decoded, as the next tick would.
  void frame() {
    host_.run_frame([this](app::FrameHost &h) { app_->tick_calls(h); });
    settle_pictures(ui(), host_);
  }
  // Frames until `done` holds (the credentials job answers on its own thread).
  bool settle(const std::function<bool()> &done) {
    // The limit is in real time while clock_ stands still, so no number of frames here makes
    // another credentials request due. The condition is checked after a frame, so at least one
    // tick runs even if it held from the start.
    const auto until = std::chrono::steady_clock::now() + wait_limit;
    while (std::chrono::steady_clock::now() < until) {
      frame();
      if (done()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  bool job_done() { return !app_->calls.credentials.running(); }
  // Signed in with a worker and nothing sent yet.
  void bring_up() {
    // A failed ASSERT leaves only this helper and the test body goes on, so the checks after the
    // call may fail as well. On success the start-up commands are read and dropped, which lets a
    // test count from zero.
    ASSERT_TRUE(settle([&] { return ui().worker.has_value(); }));
    (void)worker_->sent();
  }
  // A connected call "c1" of the owner with user 7 sharing "s7" and user 3 not joined.
  void in_call(std::optional<std::string> own_stream = std::nullopt, bool own_audio = false) {
    // The snapshot makes "c1" the current call and Connected marks the media as up; one frame
    // takes in both. The commands that follow from connecting are dropped at the end. Passing an
    // own stream id makes the owner a sharer too, and a second call with another id replaces the
    // share within the same call.
    worker_->update({cc::call_update::Snapshot{
        snapshot({call("c1", {member(own_id, "ann", true, 0, own_stream, own_audio),
                              member(7, "bo", true, 0, "s7"), member(3, "cy", false)})})}});
    worker_->event({me::Connected{}});
    frame();
    (void)worker_->sent();
  }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring_;
  HeadlessFrameHost host_;
  std::unique_ptr<MessengerApp> app_;
  std::shared_ptr<ScriptedCallWorker> worker_ = std::make_shared<ScriptedCallWorker>();
  std::shared_ptr<Credentials> credentials_ = std::make_shared<Credentials>();
  std::shared_ptr<velmora::testing::TestSystemAudio> audio_ =
      std::make_shared<velmora::testing::TestSystemAudio>();
  // The call cameras started, with the camera each was asked for.
  std::vector<std::pair<std::optional<std::string>, velmora::testing::TestCamera>> cameras_;
  std::chrono::steady_clock::time_point clock_{std::chrono::hours(1000)};
  // Unix seconds. A permission whose expiry equals this value already counts as run out.
  int64_t unix_now_ = 1'800'000'000;
  std::vector<notifications::MessageNotification> rings_;
};

// ---- owner, credentials, worker -----------------------------------------------------------------

TEST_F(CallTickTest, CredentialsAreAskedOncePerMinuteAndStartTheWorkerOnce) {
  credentials_->failure = "offline";
  const std::string status = app_->status;
  // Each step waits until the job is done, so no request is still running when the next step asks.
  // The 27 steps end at 130 s, before a fourth request would be due at 180 s.
  for (int second = 0; second <= 130; second += 5) {
    clock_ = std::chrono::steady_clock::time_point(std::chrono::hours(1000)) +
             std::chrono::seconds(second);
    ASSERT_TRUE(settle([&] { return job_done(); }));
  }
  EXPECT_EQ(credentials_->count(), 3) << "at 0, 60 and 120 s only";
  EXPECT_FALSE(ui().worker);
  EXPECT_EQ(app_->status, status) << "a failed request says nothing";

  credentials_->failure.reset();
  // The clock goes from 130 s to 190 s, which is 70 s after the last request at 120 s, so the
  // fourth one is due at once.
  clock_ += 60s;
  bring_up();
  ASSERT_EQ(worker_->starts.size(), 1U);
  const auto &start = worker_->starts[0];
  EXPECT_EQ(start.server.api_url, "https://api.test");
  EXPECT_EQ(start.server.ws_url, "wss://rt.test");
  EXPECT_EQ(start.token, "call-token-1");
  EXPECT_EQ(start.owner, own_id);
  EXPECT_TRUE(start.allow_incoming);
  EXPECT_EQ(start.audio.opus_bitrate, 64'000U);
  EXPECT_FALSE(start.audio.echo_probe);
  EXPECT_EQ(start.audio.noise_suppression, client_core::voice::NoiseSuppressionLevel::Moderate);

  credentials_->token = "call-token-2";
  // The fourth request was made at 190 s: at 249 s nothing is due yet, at 250 s the fifth is.
  clock_ += 59s;
  frame();
  EXPECT_EQ(credentials_->count(), 4);
  clock_ += 1s;
  // The count rises before the answer exists, so the finished job is waited for too, and one more
  // frame makes sure its token has been passed on.
  ASSERT_TRUE(settle([&] { return credentials_->count() == 5 && job_done(); }));
  frame();
  const auto tokens = of_kind<cc::call_command::SetToken>(worker_->sent());
  ASSERT_EQ(tokens.size(), 1U);
  EXPECT_EQ(tokens[0].token, "call-token-2");
  EXPECT_EQ(worker_->starts.size(), 1U) << "a running worker only gets the new token";
}

// A request that falls due during a running one is not lost and not made in parallel: it follows
// when the first has ended, without the clock moving again.
TEST_F(CallTickTest, ARequestDueWhileTheLastOneRunsIsMadeOnceThatOneAnswers) {
  credentials_->failure = "offline";
  credentials_->hold = true;
  frame();
  ASSERT_TRUE(credentials_->wait_for(1));
  clock_ += 60s;
  frame(); // due, with the first request still running
  credentials_->release();
  ASSERT_TRUE(settle([&] { return job_done(); })); // it failed

  credentials_->failure.reset();
  ASSERT_TRUE(settle([&] { return ui().worker.has_value(); })) << "no minute more to wait";
  EXPECT_EQ(credentials_->count(), 2);
  // The minute counts from the second request, not from the first, which is why 59 s later there
  // is still nothing to do.
  EXPECT_EQ(ui().credentials_checked_at, clock_);
  clock_ += 59s;
  frame();
  EXPECT_EQ(credentials_->count(), 2) << "still one request a minute at most";
}

// All call state belongs to one account. A change of the profile's public id has to drop the
// announced calls and the worker, or the new owner would act through the old owner's connection.
TEST_F(CallTickTest, AnotherOwnerGetsAFreshStateAndTheOldWorkerIsToldToEnd) {
  bring_up();
  ui().announced_calls.insert("old");
  // Set aside before the change, so that the first worker's Shutdown can still be read when the
  // script serves the next worker.
  auto old_commands = std::move(*worker_->commands);

  app_->active_profile->public_user_id = 12;
  // A failing request keeps the new owner without a worker, which makes the gap between the two
  // workers visible.
  credentials_->failure = "held back";
  frame();
  EXPECT_EQ(ui().account_user_id, 12);
  EXPECT_FALSE(ui().worker) << "no worker until credentials arrive";
  EXPECT_TRUE(ui().announced_calls.empty());
  bool shutdown = false;
  // Reads the queue to its end, since other commands may stand before the Shutdown.
  while (auto command = old_commands.try_recv())
    shutdown = shutdown || std::holds_alternative<cc::call_command::Shutdown>(command->value);
  EXPECT_TRUE(shutdown);

  credentials_->failure.reset();
  // Moves past the minute limit, so a request is due whatever was asked before.
  clock_ += 60s;
  ASSERT_TRUE(settle([&] { return ui().worker.has_value(); }));
  EXPECT_EQ(worker_->starts.back().owner, 12);

  // With no profile there is no owner, and the worker has to go with it.
  app_->active_profile.reset();
  frame();
  EXPECT_FALSE(ui().account_user_id);
  EXPECT_FALSE(ui().worker);
}

TEST_F(CallTickTest, TheFirstRunSetupBindsTheOwnerAndNothingMore) {
  app_->first_run_setup.emplace();
  frame();
  // A second tick, because the first one binds the owner and a later one could still go on to ask
  // for credentials.
  frame();
  EXPECT_EQ(ui().account_user_id, own_id);
  EXPECT_FALSE(ui().credentials_checked_at);
  EXPECT_EQ(credentials_->count(), 0);
  EXPECT_FALSE(ui().allow_incoming_sent);
}

TEST_F(CallTickTest, TheIncomingSettingIsRememberedAndSentWithARefresh) {
  app_->audio.receive_calls_on_device = false;
  // Keeps the worker away while the setting changes from off to on, so the two frames have nobody
  // to send it to.
  credentials_->failure = "no worker yet";
  frame();
  app_->audio.receive_calls_on_device = true;
  frame();
  EXPECT_TRUE(ui().allow_incoming_sent) << "remembered without a worker";

  credentials_->failure.reset();
  clock_ += 60s;
  // The setting is on when the worker starts; the commands from starting are dropped, so the two
  // counted next come from switching it off.
  bring_up();
  app_->audio.receive_calls_on_device = false;
  frame();
  const auto sent = worker_->sent();
  // The setting goes first and the refresh second, so the snapshot asked for is made under the new
  // setting.
  ASSERT_EQ(sent.size(), 2U);
  ASSERT_TRUE(std::holds_alternative<cc::call_command::AllowIncoming>(sent[0].value));
  EXPECT_FALSE(std::get<cc::call_command::AllowIncoming>(sent[0].value).allow);
  EXPECT_TRUE(std::holds_alternative<cc::call_command::Refresh>(sent[1].value));
  // The setting equals the one remembered as sent, so a further tick is silent.
  frame();
  EXPECT_TRUE(worker_->sent().empty());
}

// ---- snapshots ----------------------------------------------------------------------------------

TEST_F(CallTickTest, AnIncomingCallRingsOnceAndOnlyWhileCallsAreReceived) {
  bring_up();
  // With receiving off a call must not be noted as announced either. Otherwise the same snapshot
  // could not ring after the setting is switched on, which is what the second half checks.
  app_->audio.receive_calls_on_device = false;
  const auto ringing =
      snapshot({call("c1", {member(5, "alice", true), member(own_id, "ann", false, 5)})},
               {call("g1", {member(own_id, "ann", false, 99)})});
  worker_->update({cc::call_update::Snapshot{ringing}});
  frame();
  EXPECT_TRUE(rings_.empty());
  EXPECT_TRUE(ui().announced_calls.empty());

  app_->audio.receive_calls_on_device = true;
  ui().error = "old";
  worker_->update({cc::call_update::Snapshot{ringing}});
  // The same two calls arrive twice within one tick. Two rings and not four show that the
  // announced calls are noted per snapshot, not per frame.
  worker_->update({cc::call_update::Snapshot{ringing}});
  frame();
  ASSERT_EQ(rings_.size(), 2U);
  EXPECT_EQ(rings_[0].title, "Incoming call");
  EXPECT_EQ(rings_[0].body, "@alice");
  EXPECT_TRUE(rings_[0].sound);
  EXPECT_FALSE(rings_[0].avatar_path);
  EXPECT_FALSE(rings_[0].chat_link_slug);
  // The owner was invited to "g1" by user 99, who is not in its member list, so no name can be
  // looked up and the general one is used.
  EXPECT_EQ(rings_[1].body, "@Velmora") << "the inviter is not a member";
  EXPECT_EQ(host_.count<app::command::RequestAttention>(), 2U);
  // A good snapshot clears an earlier error.
  EXPECT_FALSE(ui().error);

  // The title follows the language at the time of the ring. A new call id is needed, as "c1" has
  // been announced already.
  app_->language = client_core::localization::AppLanguage::Russian;
  worker_->update({cc::call_update::Snapshot{
      snapshot({call("c2", {member(5, "alice", true), member(own_id, "ann", false, 5)})})}});
  frame();
  ASSERT_EQ(rings_.size(), 3U);
  EXPECT_EQ(rings_[2].title, "Входящий звонок");
}

// Separates what belongs to one call (pictures, camera, search text, share view) from what belongs
// to a person, such as their volume, which outlives the call.
TEST_F(CallTickTest, ACallChangeStartsTheCallViewAfreshAndPrunesWhoLeft) {
  bring_up();
  in_call();
  ASSERT_EQ(ui().current_call_id, "c1");
  EXPECT_TRUE(ui().window_open);
  ui().member_volumes[7] = 0.4;
  ui().invite_query = "bo";
  ui().stream.watching = 7;
  // The test keeps the other end of the camera, whose stop flag shows that the capture was really
  // ended and not just forgotten.
  auto [camera, camera_side] = velmora::testing::TestCamera::make();
  ui().camera.emplace(std::move(camera));
  ui().camera_on = true;
  app_->window_layer.call_sound_settings_open = true;
  for (int64_t user : {own_id, int64_t{7}}) {
    worker_->event({me::VideoFrame{user, jpeg_base64(8, 8)}});
  }
  // User 3 is listed but has not joined, so this picture must not become a third texture.
  worker_->event({me::VideoFrame{3, jpeg_base64(8, 8)}});
  // Speakers are kept until the next snapshot prunes them: 7 is then listed as not joined and 3 is
  // not listed at all, so the list ends up empty.
  worker_->event({me::Speaking{{7, 3}}});
  frame();
  EXPECT_EQ(host_.textures().live.size(), 2U) << "a member who has not joined sends no picture";
  EXPECT_EQ(host_.textures().named("call-video-7"), 1U);

  // The same call, user 7 no longer joined.
  worker_->update({cc::call_update::Snapshot{
      snapshot({call("c1", {member(own_id, "ann", true), member(7, "bo", false)})})}});
  frame();
  EXPECT_EQ(ui().video_textures.count(7), 0U);
  EXPECT_EQ(ui().video_textures.count(own_id), 1U);
  EXPECT_TRUE(ui().speaking.empty());
  EXPECT_FALSE(ui().stream.watching) << "a watched user who left is no longer watched";

  // The number has to grow by one when the camera is dropped, so that a late engine report about
  // the earlier camera carries an old number and is ignored.
  const uint64_t generation = ui().camera_generation;
  worker_->update(
      {cc::call_update::Snapshot{snapshot({call("c9", {member(own_id, "ann", true)})})}});
  frame();
  EXPECT_EQ(ui().current_call_id, "c9");
  EXPECT_TRUE(ui().window_open);
  EXPECT_FALSE(app_->window_layer.call_sound_settings_open);
  EXPECT_EQ(ui().member_volumes.at(7), 0.4) << "a member's volume stays for later calls";
  // The owner is in the new call as well, yet even their own tile goes, since it was made for the
  // old call.
  EXPECT_TRUE(host_.textures().live.empty());
  EXPECT_FALSE(ui().camera);
  EXPECT_TRUE(camera_side.stop->load());
  EXPECT_FALSE(ui().camera_on);
  EXPECT_EQ(ui().camera_generation, generation + 1);
  EXPECT_EQ(ui().invite_query, "");
  EXPECT_EQ(ui().stream.settings.height, 1080U);
  EXPECT_EQ(ui().stream.settings.fps, 15U);
}

TEST_F(CallTickTest, NoCallEndsTheCallViewAndTheDeviceTestsUnlessSettingsAreOpen) {
  // Delivers neither a recording nor a frame, so nothing but the cleanup under test can end this
  // camera test.
  struct QuietCamera : client_core::voice::VideoRecorder {
    std::optional<std::string> poll() override { return std::nullopt; }
    std::optional<client_core::voice::CameraFrame> take_frame() override { return std::nullopt; }
  };
  bring_up();
  in_call();
  // The state is filled again in each round because the empty snapshot clears it. In the second
  // round no call is current any more, so the cleanup must also work when the snapshot changes
  // nothing about the current call.
  for (const bool settings_open : {true, false}) {
    ui().media_connected = true;
    ui().media_connecting = true;
    ui().invite_open = true;
    ui().speaking = {7};
    ui().invite_results.push_back({});
    app_->window_layer.camera_test = std::make_unique<QuietCamera>();
    app_->window_layer.microphone_test.emplace().call_level = ui().microphone_level;
    app_->surfaces.settings_window = settings_open;
    worker_->update({cc::call_update::Snapshot{snapshot({})}});
    frame();
    EXPECT_FALSE(ui().current_call_id);
    EXPECT_FALSE(ui().window_open);
    EXPECT_FALSE(ui().media_connected);
    EXPECT_FALSE(ui().media_connecting);
    EXPECT_FALSE(ui().invite_open);
    EXPECT_TRUE(ui().speaking.empty());
    EXPECT_TRUE(ui().invite_results.empty());
    // The settings window runs the same device tests outside a call, so the end of a call may stop
    // them only when that window is closed.
    EXPECT_EQ(app_->window_layer.camera_test != nullptr, settings_open);
    EXPECT_EQ(app_->window_layer.microphone_test.has_value(), settings_open);
  }
}

// ---- engine events ------------------------------------------------------------------------------

TEST_F(CallTickTest, EngineEventsChangeTheCallState) {
  bring_up();
  in_call();
  // Sends one level through the event channel, ticks and reads back what the interface would show.
  // Finite values are limited to 0 through 1, so 3.5 becomes 1 and -1 becomes 0.
  const auto level = [&](float x) {
    worker_->event({me::MicrophoneLevel{x}});
    frame();
    return ui().microphone_level.load();
  };
  EXPECT_EQ(level(3.5f), 1.0f);
  EXPECT_EQ(level(0.25f), 0.25f);
  EXPECT_EQ(level(-1.0f), 0.0f);
  EXPECT_EQ(level(std::numeric_limits<float>::quiet_NaN()), 0.0f) << "not a number reads as 0";
  // Infinity is not cut down to 1 as 3.5 is: what is not finite reads as 0.
  EXPECT_EQ(level(std::numeric_limits<float>::infinity()), 0.0f);

  // A camera report of an older generation changes nothing; the current one does.
  auto [camera, side] = velmora::testing::TestCamera::make();
  ui().camera.emplace(std::move(camera));
  ui().camera_generation = 4;
  worker_->event({me::Camera{true, 3}});
  frame();
  EXPECT_FALSE(ui().camera_on);
  worker_->event({me::Camera{true, 4}});
  frame();
  EXPECT_TRUE(ui().camera_on);
  // The picture and the camera's end arrive in the same tick. frame() waits for the decoder
  // afterwards, so a picture that was still being decoded for the owner would show up here if it
  // were not dropped as well.
  worker_->event({me::VideoFrame{own_id, jpeg_base64(4, 4)}});
  worker_->event({me::Camera{false, 4}});
  frame();
  EXPECT_FALSE(ui().camera_on);
  EXPECT_FALSE(ui().camera);
  EXPECT_TRUE(side.stop->load());
  EXPECT_EQ(ui().video_textures.count(own_id), 0U);

  media_protocol::StreamMetrics receiving;
  receiving.user_id = 7;
  // Copied before the frame rate is set, so the two records differ in direction and rate. They are
  // stored under the pair of user and direction, and the sending one must not overwrite the 30 of
  // the receiving one.
  media_protocol::StreamMetrics sending = receiving;
  sending.sending = true;
  receiving.fps = 30;
  worker_->event({me::StreamMetrics{receiving}});
  worker_->event({me::StreamMetrics{sending}});
  worker_->event({me::Devices{{{"mic-1", "Mic"}}, {{"out-1", "Speakers"}}}});
  worker_->event(
      {me::StreamSources{{{client_core::call_types::StreamSourceKind::window, 5, "W"}}}});
  worker_->event({me::Speaking{{7}}});
  worker_->event({me::Error{"engine trouble"}});
  frame();
  EXPECT_EQ(ui().stream.metrics.size(), 2U);
  EXPECT_EQ(ui().stream.metrics.at({7, false}).fps, 30);
  EXPECT_EQ(ui().recording_devices.at(0).first, "mic-1");
  EXPECT_EQ(ui().playback_devices.at(0).second, "Speakers");
  EXPECT_EQ(ui().stream.sources.size(), 1U);
  EXPECT_EQ(ui().speaking, std::vector<int64_t>{7});
  EXPECT_EQ(ui().error, "engine trouble");
  // An engine error goes both to the call view and to the app's status line.
  EXPECT_EQ(app_->status, "engine trouble");

  worker_->event({me::VideoFrame{7, jpeg_base64(4, 4)}});
  worker_->event({me::VideoFrame{own_id, jpeg_base64(4, 4)}});
  frame();
  ASSERT_EQ(ui().video_textures.size(), 2U);
  // Ends one participant's picture and leaves the others.
  worker_->event({me::VideoStopped{7}});
  frame();
  EXPECT_EQ(ui().video_textures.count(7), 0U);
  EXPECT_EQ(ui().video_textures.count(own_id), 1U);
  // Pictures and speakers describe the broken connection, so they go at once, but the call view
  // stays in its connecting state.
  worker_->event({me::Reconnecting{}});
  frame();
  EXPECT_FALSE(ui().media_connected);
  EXPECT_TRUE(ui().media_connecting) << "reconnecting";
  EXPECT_TRUE(ui().speaking.empty());
  EXPECT_TRUE(ui().video_textures.empty());

  // Connecting was left set by the reconnect above; a server error has to end it, or the view
  // would show an attempt that is over.
  worker_->update({cc::call_update::Error{"server said no"}});
  worker_->update({cc::call_update::Busy{true}});
  frame();
  EXPECT_FALSE(ui().media_connecting);
  EXPECT_TRUE(ui().busy);
  EXPECT_EQ(app_->status, "server said no");

  worker_->event({me::Connected{}});
  frame();
  // Set after the connection is back, so the check below shows that Closed itself resets the
  // choice.
  ui().stream.watching = 7;
  worker_->event({me::VideoFrame{7, jpeg_base64(4, 4)}});
  worker_->event({me::Closed{}});
  frame();
  EXPECT_FALSE(ui().media_connected);
  EXPECT_FALSE(ui().media_connecting);
  EXPECT_TRUE(ui().video_textures.empty());
  EXPECT_FALSE(ui().stream.watching) << "a fresh share view";
  EXPECT_TRUE(ui().stream.metrics.empty());
}

// A connected engine is told the whole state again. The order is fixed: devices first, then the
// watch target, then the stream volumes and the participant volumes.
TEST_F(CallTickTest, AReconnectResendsDevicesWatchTargetAndVolumesInOrder) {
  bring_up();
  in_call();
  ui().stream.watching = 7;
  ui().stream.stream_volumes[7] = 0.5;
  ui().member_volumes[3] = 0.8;
  // Both events are taken in by one tick, so the state must be sent even though no frame was drawn
  // between them.
  worker_->event({me::Reconnecting{}});
  worker_->event({me::Connected{}});
  ui().error = "before";
  frame();
  const auto sent = worker_->sent_media();
  // Other commands may follow; only the first five have a fixed order.
  ASSERT_GE(sent.size(), 5U);
  const auto all = kinds(sent);
  const std::vector<std::size_t> first5(all.begin(), all.begin() + 5);
  EXPECT_EQ(first5, (std::vector<std::size_t>{
                        index_of<mc::RecordingDevice>(), index_of<mc::PlaybackDevice>(),
                        index_of<mc::WatchStream>(), index_of<mc::StreamVolume>(),
                        index_of<mc::ParticipantVolume>()}));
  EXPECT_EQ(std::get<mc::RecordingDevice>(sent[0].value).device, "") << "none chosen";
  EXPECT_EQ(std::get<mc::WatchStream>(sent[2].value).user_id, 7);
  EXPECT_EQ(std::get<mc::StreamVolume>(sent[3].value), (mc::StreamVolume{7, 0.5}));
  // User 3 has not joined the call, but a volume chosen for them is sent all the same.
  EXPECT_EQ(std::get<mc::ParticipantVolume>(sent[4].value), (mc::ParticipantVolume{3, 0.8}));
  EXPECT_TRUE(ui().media_connected);
  EXPECT_FALSE(ui().error);
}

TEST_F(CallTickTest, ShareFramesReachTheScreenOnlyFromTheWatchedUserWhileUnlocked) {
  bring_up();
  in_call();
  ui().stream.watching = 7;
  // Four pixels for a 2 x 2 picture; a share frame's pixel count has to match its sides exactly.
  std::vector<uint32_t> pixels(4, 0xFF0000FFu);
  worker_->event({me::StreamFrame{8, "t", jpeg_base64(16, 16)}});
  frame();
  EXPECT_EQ(host_.textures().named("call-stream"), 0U) << "not the watched user";

  app_->unlocked = false;
  worker_->event({me::StreamPixels{7, "t", 2, 2, pixels}});
  frame();
  EXPECT_EQ(host_.textures().named("call-stream"), 0U) << "locked";

  app_->unlocked = true;
  worker_->event({me::StreamPixels{7, "t1", 2, 2, pixels}});
  frame();
  ASSERT_TRUE(ui().stream.frame);
  EXPECT_EQ(ui().stream.frame->track_id, "t1");
  // Raw pixels and JPEG frames end in the same place: this one takes over from the pixels of "t1",
  // and one texture remains.
  worker_->event({me::StreamFrame{7, "t2", jpeg_base64(16, 16)}});
  frame();
  EXPECT_EQ(host_.textures().named("call-stream"), 1U) << "one texture for the share";
  EXPECT_EQ(ui().stream.frame->track_id, "t2");
  EXPECT_EQ(ui().stream.frame->texture.width(), 16);

  // A late stop for the earlier track must not take away the picture of the track that replaced
  // it.
  worker_->event({me::StreamStopped{7, "t1"}});
  frame();
  EXPECT_TRUE(ui().stream.frame) << "another track";
  worker_->event({me::StreamStopped{7, "t2"}});
  frame();
  EXPECT_FALSE(ui().stream.frame);
  EXPECT_TRUE(host_.textures().live.empty());
}

TEST(CallFrames, OversizedOrMalformedFramesAreRefusedAndTheOldPictureStays) {
  HeadlessFrameHost host;
  calls_ui::StreamUi stream;
  const auto pixels = [](uint64_t n) { return std::vector<uint32_t>(n, 0x11223344u); };
  struct Case {
    uint32_t width, height;
    uint64_t count;
    bool shown;
  };
  // The first two cases are the largest and smallest accepted here, 3840 x 2160 and 2 x 2. The
  // next three have the right pixel count but a side out of range: 1, 3841 and 2161. The last two
  // have good sides, but 15 and 17 pixels where 4 x 4 needs 16.
  for (const Case &c :
       {Case{3840, 2160, 3840ULL * 2160, true}, Case{2, 2, 4, true}, Case{1, 100, 100, false},
        Case{3841, 2, 7682, false}, Case{3840, 2161, 3840ULL * 2161, false}, Case{4, 4, 15, false},
        Case{4, 4, 17, false}}) {
    // Cleared for each case, so a picture from an accepted case cannot pass for the result of a
    // refused one.
    stream.frame.reset();
    const auto result = stream.set_pixels(host, "t", c.width, c.height, pixels(c.count));
    EXPECT_EQ(result.has_value(), c.shown) << c.width << "x" << c.height << " " << c.count;
    EXPECT_EQ(stream.frame.has_value(), c.shown);
    if (!c.shown) {
      EXPECT_EQ(result.error(), "Invalid screen frame dimensions");
    }
  }

  calls_ui::CallsUi ui;
  ui.set_video_frame(host, 7, jpeg_base64(8, 8));
  settle_pictures(ui, host);
  ASSERT_EQ(ui.video_textures.count(7), 1U);
  // Taken after the good picture. An unchanged count then shows that a bad frame is turned away
  // before it reaches the textures, not shown and put back.
  const int uploads = host.textures().uploads;
  // In turn: a declared width one above the 640 accepted below, a far larger one, text that is not
  // Base64, bytes that are not a JPEG, and text four characters over the limit.
  for (const std::string &bad :
       {jpeg_base64(8, 8, 641), jpeg_base64(8, 8, 60'000), std::string("not base64!"),
        common::encoding::base64(std::vector<uint8_t>{0x89, 'P', 'N', 'G'}),
        std::string(calls_ui::max_video_frame_text + 4, 'A')}) {
    ui.set_video_frame(host, 7, bad);
    settle_pictures(ui, host);
  }
  EXPECT_EQ(host.textures().uploads, uploads);
  EXPECT_EQ(host.textures().updates, 0);
  EXPECT_EQ(ui.video_textures.at(7).width(), 8) << "the previous picture stays";
  ui.set_video_frame(host, 7, jpeg_base64(640, 16));
  settle_pictures(ui, host);
  EXPECT_EQ(ui.video_textures.at(7).width(), 640);

  // The text limit: a JPEG padded after its end to 150,000 bytes is 200,000 Base64 characters.
  const auto padded = [](std::size_t bytes) {
    // Zero bytes after the end of the picture do not disturb decoding, so the text can be brought
    // to an exact length without changing the 24 x 24 image.
    auto jpeg = common::encoding::decode_base64(jpeg_base64(24, 24)).value();
    jpeg.resize(bytes, 0);
    return common::encoding::base64(jpeg);
  };
  ASSERT_EQ(padded(150'000).size(), calls_ui::max_video_frame_text);
  ui.set_video_frame(host, 7, padded(150'000));
  settle_pictures(ui, host);
  EXPECT_EQ(ui.video_textures.at(7).width(), 24) << "exactly the limit is decoded";
  // One character over the limit, 200,001, and the next full Base64 length, 150,003 / 3 x 4 =
  // 200,004. User 8 has no earlier picture, so a missing texture proves the refusal.
  for (const std::string &over : {padded(150'000) + "=", padded(150'003)}) {
    ui.set_video_frame(host, 8, over);
    settle_pictures(ui, host);
    EXPECT_EQ(ui.video_textures.count(8), 0U) << over.size();
  }

  // A share JPEG that claims more than 3840 a side is not decoded.
  stream.frame.reset();
  // The data is a plain 8 x 8 picture, so the declared width alone causes the refusal.
  stream.set_frame(host, "t", jpeg_base64(8, 8, 3841));
  EXPECT_FALSE(stream.frame);
  stream.set_frame(host, "t", jpeg_base64(8, 8));
  EXPECT_TRUE(stream.frame);
  // Only the sides bound a share JPEG: a 16:10 screen larger than 3840 × 2160 is still shown.
  stream.set_frame(host, "wide", jpeg_base64(3840, 2400));
  // Raw pixels of 3840 x 2161 were refused above while this 3840 x 2400 JPEG passes: the two ways
  // into the share view have different height limits.
  ASSERT_TRUE(stream.frame);
  EXPECT_EQ(stream.frame->track_id, "wide");
  EXPECT_EQ(stream.frame->texture.width(), 3840);
  EXPECT_EQ(stream.frame->texture.height(), 2400);
}

// The interface thread only hands a camera frame over and uploads the decoded picture; a frame
// still waiting is replaced by a newer one of the same participant, which alone is decoded.
TEST(CallFrames, CameraPicturesAreDecodedOffTheInterfaceThreadAndOnlyTheNewestWaits) {
  HeadlessFrameHost host;
  calls_ui::CallsUi ui;
  ui.set_video_frame(host, 7, jpeg_base64(8, 8));
  // The decoder exists once the first frame has been handed over.
  ASSERT_TRUE(ui.video_decoder);
  calls_ui::VideoDecoder &decoder = *ui.video_decoder;
  settle_pictures(ui, host);
  ASSERT_EQ(ui.video_textures.at(7).width(), 8);

  // Keeps the decoder from taking frames, so what waits and what gets replaced does not depend on
  // thread timing.
  decoder.hold(true);
  ui.set_video_frame(host, 7, jpeg_base64(16, 16));
  ui.set_video_frame(host, 7, jpeg_base64(24, 24));
  // Another participant's frame waits beside that of user 7 and replaces nothing, so the replaced
  // count stays at 1 after three frames.
  ui.set_video_frame(host, 9, jpeg_base64(4, 4));
  // Called directly, because settle_pictures would wait for a held decoder to become idle until
  // its 20 s ran out.
  ui.upload_video_frames(host);
  EXPECT_EQ(ui.video_textures.at(7).width(), 8) << "nothing decoded here meanwhile";
  EXPECT_EQ(ui.video_textures.count(9), 0U);
  EXPECT_EQ(decoder.stats().replaced, 1U);

  // A participant dropped while their frame waits never shows it.
  ui.set_video_frame(host, 11, jpeg_base64(4, 4));
  ui.drop_video(11);
  decoder.hold(false);
  settle_pictures(ui, host);
  EXPECT_EQ(ui.video_textures.at(7).width(), 24) << "the newest frame";
  EXPECT_EQ(ui.video_textures.at(9).width(), 4);
  EXPECT_EQ(ui.video_textures.count(11), 0U);

  const calls_ui::VideoDecoder::Stats stats = decoder.stats();
  // The three are the first 8 x 8 picture, the 24 x 24 one of user 7 and the 4 x 4 one of user 9.
  EXPECT_EQ(stats.decoded, 3U) << "the replaced and the dropped frames were never decoded";
  EXPECT_EQ(stats.decoded_by_owner, 0U) << "never on the interface thread";
}

// The share's sound is captured on this side and needs a running engine. Without one the share is
// ended at the server, so that it does not go on without the sound it promised.
TEST_F(CallTickTest, TheOwnShareStartsSystemAudioOrIsStoppedWhenItCannot) {
  bring_up();
  in_call("s1", true);
  // Not the owner's share: nothing.
  worker_->event({me::StreamState{"s7", true}});
  frame();
  EXPECT_FALSE(ui().stream.live_stream_id);

  // No engine runs: the share is stopped, once, with the reason.
  worker_->event({me::StreamState{"s1", true}});
  frame();
  EXPECT_EQ(ui().error, "Media engine unavailable");
  EXPECT_EQ(ui().stream.stopped_stream_id, "s1");
  auto actions = of_kind<cc::call_command::Action>(worker_->sent());
  ASSERT_EQ(actions.size(), 1U);
  const auto &stop = std::get<ca::StreamStop>(actions[0].action.value);
  EXPECT_EQ(stop.call_id, "c1");
  EXPECT_EQ(stop.session_id, "session-11");
  EXPECT_EQ(stop.stream_id, "s1");
  // The engine may report the same share again before the server has ended it; the remembered
  // stopped id keeps that report from bringing it back.
  worker_->event({me::StreamState{"s1", true}});
  frame();
  EXPECT_FALSE(ui().stream.live_stream_id) << "a share asked to stop does not come back";

  // A new share with an engine: the capture runs until the share ends.
  auto engine = worker_->run_engine();
  // The same call with a new stream id: the mark left by "s1" must not block "s2".
  in_call("s2", true);
  worker_->event({me::StreamState{"s2", true}});
  frame();
  ASSERT_EQ(audio_->started.size(), 1U);
  EXPECT_EQ(audio_->started[0].stream_id, "s2");
  EXPECT_EQ(ui().stream.live_stream_id, "s2");
  EXPECT_TRUE(ui().stream.audio);
  worker_->event({me::StreamState{"s2", true}});
  frame();
  EXPECT_EQ(audio_->started.size(), 1U) << "already captured";
  // Reports a failure the way the capture itself would, through its error channel; the next tick
  // reads it, sets the stop flag and shows the reason.
  ASSERT_TRUE(audio_->started[0].errors.try_send("System audio capture stopped"));
  frame();
  EXPECT_FALSE(ui().stream.audio);
  EXPECT_TRUE(audio_->started[0].stop->load());
  EXPECT_EQ(ui().error, "System audio capture stopped");
  worker_->event({me::StreamState{"s2", false}});
  frame();
  EXPECT_FALSE(ui().stream.live_stream_id);
}

// ---- upkeep -------------------------------------------------------------------------------------

TEST_F(CallTickTest, TheCameraRunsWhileConnectedUnlockedAndPermittedAndForwardsPublishedFrames) {
  bring_up();
  in_call();
  auto [camera, side] = velmora::testing::TestCamera::make();
  ui().camera.emplace(std::move(camera));
  // Stands for the engine having accepted the camera. Frames are forwarded only in that state.
  ui().camera_on = true;
  // All three results wait for one tick. The first is forwarded, the failure turns the camera off,
  // and the third, coming after it, is no longer sent but still becomes the own tile, 12 wide.
  ASSERT_TRUE(side.results.send(jpeg_base64(8, 8)));
  ASSERT_TRUE(side.results.send(std::unexpected(std::string("Camera stopped delivering frames"))));
  ASSERT_TRUE(side.results.send(jpeg_base64(12, 12)));
  const uint64_t generation = ui().camera_generation;
  frame();
  const auto sent = worker_->sent_media();
  ASSERT_EQ(sent.size(), 2U) << "the first frame and the camera's stop";
  EXPECT_TRUE(std::holds_alternative<mc::CameraFrame>(sent[0].value));
  // Turning the camera off also uses up a generation, so the engine's answers about the old
  // capture are out of date.
  EXPECT_EQ(std::get<mc::Camera>(sent[1].value), (mc::Camera{false, generation + 1}));
  EXPECT_EQ(ui().error, "Camera stopped delivering frames");
  EXPECT_FALSE(ui().camera);
  EXPECT_TRUE(side.stop->load());
  ASSERT_EQ(ui().video_textures.count(own_id), 1U) << "the second frame is the own tile";
  EXPECT_EQ(ui().video_textures.at(own_id).width(), 12);

  // The repaint that keeps frames coming, and the gate: an expiry at this very second counts.
  auto [again, again_side] = velmora::testing::TestCamera::make();
  // This camera is not published, yet it stays open as long as the gate allows it.
  ui().camera.emplace(std::move(again));
  frame();
  EXPECT_TRUE(ui().camera);
  // Camera frames do not wake the interface by themselves, so the tick asks for a repaint within
  // 83 ms, about twelve a second.
  EXPECT_LE(host_.last_repaint(), std::optional(83ms));
  app_->camera_permission_expires_at = unix_now_;
  frame();
  EXPECT_FALSE(ui().camera);
  EXPECT_TRUE(again_side.stop->load());
}

TEST_F(CallTickTest, TheOtherScreensSeeTheOwnIdAndTheListedCallsOfThisAccount) {
  bring_up();
  // A reference, so each check reads what the latest tick has copied there.
  const calls_ui::CallScreens &screens = app_->chat_overlays.calls;
  EXPECT_EQ(screens.call_user_id, own_id) << "the direct chat's Call finds the partner by it";
  worker_->update({cc::call_update::Snapshot{snapshot(
      {call("c1", {member(own_id, "ann", true), member(7, "bo", false)})},
      {call("g1", {member(own_id, "ann", false), member(5, "alice", true)})})}});
  frame();
  ASSERT_EQ(screens.calls.size(), 1U);
  EXPECT_EQ(screens.calls[0].id, "c1");
  ASSERT_EQ(screens.group_calls.size(), 1U);
  EXPECT_EQ(screens.group_calls[0].id, "g1");
  // An empty snapshot has to clear the copies too, or other screens would offer calls that have
  // ended.
  worker_->update({cc::call_update::Snapshot{snapshot({})}});
  frame();
  EXPECT_TRUE(screens.calls.empty());
  EXPECT_TRUE(screens.group_calls.empty());
}

TEST_F(CallTickTest, TheCallCameraAsksTheEngineOnlyWhenConnectedAndPermittedAndStopsWithIt) {
  bring_up();
  in_call();
  (void)worker_->sent_media();
  const uint64_t generation = ui().camera_generation;
  // The two conditions are closed one at a time, first the permission and then the connection, so
  // each is shown to be enough to refuse the camera.
  app_->camera_permission_expires_at = unix_now_; // run out this second
  app_->begin_call_camera();
  EXPECT_TRUE(worker_->sent_media().empty()) << "no permission";
  app_->camera_permission_expires_at = unix_now_ + 60;
  ui().media_connected = false;
  app_->begin_call_camera();
  EXPECT_TRUE(worker_->sent_media().empty()) << "not connected";
  ui().media_connected = true;
  EXPECT_TRUE(cameras_.empty()) << "no capture opened without the engine or the permission";
  app_->audio.video_device = "Video/Source:Test Camera:";
  app_->begin_call_camera();
  auto sent = worker_->sent_media();
  ASSERT_EQ(sent.size(), 1U);
  // The request carries the next generation; the engine's report further down has to repeat it to
  // be accepted.
  EXPECT_EQ(std::get<mc::Camera>(sent[0].value), (mc::Camera{true, generation + 1}));
  ASSERT_EQ(cameras_.size(), 1U);
  EXPECT_EQ(cameras_[0].first, "Video/Source:Test Camera:");
  // The capture opens with the request, but camera_on waits for the engine's report.
  EXPECT_TRUE(ui().camera.has_value());

  // Published, the camera goes off once its permission runs out.
  worker_->event({me::Camera{true, generation + 1}});
  frame();
  ASSERT_TRUE(ui().camera_on);
  (void)worker_->sent_media();
  app_->camera_permission_expires_at = unix_now_;
  // Two ticks and one command: the expiry is acted on once, not on each tick.
  frame();
  frame();
  EXPECT_FALSE(ui().camera_on);
  sent = worker_->sent_media();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(std::get<mc::Camera>(sent[0].value), (mc::Camera{false, generation + 2}));
}

TEST_F(CallTickTest, WhileLockedTheOwnShareIsStoppedOnceAndNothingIsWatched) {
  bring_up();
  // Holds the engine's end of the command channel. It counts as a running engine, so the share
  // gets its sound, and it later shows the stop sent to the engine.
  auto engine = worker_->run_engine();
  in_call("s1", true);
  ui().stream.watching = 7;
  frame();
  // Empties the media commands sent so far and returns the watch targets in order; an entry
  // without a user means watching nobody.
  auto watch = [&] {
    std::vector<std::optional<int64_t>> targets;
    for (const auto &command : worker_->sent_media())
      if (const auto *w = std::get_if<mc::WatchStream>(&command.value))
        targets.push_back(w->user_id);
    return targets;
  };
  EXPECT_EQ(watch(), (std::vector<std::optional<int64_t>>{7}));
  worker_->event({me::StreamState{"s1", true}});
  frame();
  ASSERT_TRUE(ui().stream.audio);
  (void)worker_->sent();

  app_->unlocked = false;
  std::size_t stops = 0;
  std::vector<std::optional<int64_t>> targets;
  // The snapshot still lists "s1" through all ten ticks, so a stop that was not remembered would
  // be sent ten times.
  for (int i = 0; i < 10; ++i) {
    frame();
    // Reading takes the commands out, so server actions and watch targets are gathered in the same
    // pass.
    for (const auto &command : worker_->sent()) {
      if (const auto *a = std::get_if<cc::call_command::Action>(&command.value))
        stops += std::holds_alternative<ca::StreamStop>(a->action.value) ? 1 : 0;
      if (const auto *m = std::get_if<cc::call_command::Media>(&command.value))
        if (const auto *w = std::get_if<mc::WatchStream>(&m->command.value))
          targets.push_back(w->user_id);
    }
  }
  EXPECT_EQ(stops, 1U) << "the server still lists the share, but it is asked to stop once";
  EXPECT_FALSE(ui().stream.audio);
  EXPECT_EQ(targets, (std::vector<std::optional<int64_t>>{std::nullopt}));
  // The share is ended in two places: the server gets an action, the engine its own stop command.
  auto engine_stop = engine.try_recv();
  ASSERT_TRUE(engine_stop);
  EXPECT_EQ(std::get<mc::StreamStop>(engine_stop->value).stream_id, "s1");

  app_->unlocked = true;
  frame();
  // The lock did not touch the chosen user, so unlocking is enough to watch them again.
  EXPECT_EQ(watch(), (std::vector<std::optional<int64_t>>{7}));
}

// The chosen user and the target last sent are kept apart: minimising sends "nobody" and drops the
// picture, and restoring the window sends the unchanged choice again.
TEST_F(CallTickTest, AMinimisedCallWindowWatchesNobody) {
  bring_up();
  in_call();
  ui().stream.watching = 7;
  frame();
  worker_->event({me::StreamPixels{7, "t", 2, 2, std::vector<uint32_t>(4, 0)}});
  frame();
  ASSERT_TRUE(ui().stream.frame);
  (void)worker_->sent();

  host_.windows_minimized[std::string(app::call_window_id)] = true;
  frame();
  auto sent = worker_->sent_media();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(std::get<mc::WatchStream>(sent[0].value).user_id, std::nullopt);
  EXPECT_FALSE(ui().stream.frame);
  EXPECT_EQ(ui().stream.watching, 7) << "still chosen";

  host_.windows_minimized[std::string(app::call_window_id)] = false;
  frame();
  sent = worker_->sent_media();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(std::get<mc::WatchStream>(sent[0].value).user_id, 7);

  // Without a worker the target is still remembered.
  ui().worker.reset();
  ui().stream.watching.reset();
  frame();
  // The target was 7 before; it is brought up to date although there is nobody to send it to.
  EXPECT_EQ(ui().stream.watch_sent, std::nullopt);
}

TEST_F(CallTickTest, AnExpiredMicrophonePermissionLeavesTheCallOnce) {
  bring_up();
  in_call();
  app_->microphone_permission_expires_at = unix_now_;
  frame();
  // A second tick with the permission still expired and the call still current must not send
  // another Leave.
  frame();
  const auto actions = of_kind<cc::call_command::Action>(worker_->sent());
  ASSERT_EQ(actions.size(), 1U);
  EXPECT_EQ(std::get<ca::Leave>(actions[0].action.value).call_id, "c1");
  EXPECT_EQ(app_->status, "Microphone permission expired.");
  // The media state ends at once, without waiting for the server to confirm.
  EXPECT_FALSE(ui().media_connected);
  EXPECT_FALSE(ui().media_connecting);
  EXPECT_EQ(ui().current_call_id, "c1") << "kept until the next snapshot";
}

// An action without a worker can get no answer, so the waiting states must be cleared here or the
// view would stay busy for good. This state has no app and no language, and the text carries both
// languages.
TEST(CallsUiAction, WithoutAWorkerTheRequestIsDroppedWithTheServerText) {
  calls_ui::CallsUi ui;
  ui.busy = true;
  ui.action({ca::Join{"c1"}});
  EXPECT_FALSE(ui.busy);
  EXPECT_FALSE(ui.media_connecting);
  EXPECT_EQ(ui.error, "Нет соединения с сервером звонков / Call server connection unavailable");
}

TEST_F(CallTickTest, TheRingReachesTheDesktopsNotificationServer) {
  const auto server = velmora::testing::start_notification_server({"body"});
  ASSERT_NE(server, nullptr);
  app_->notification_dispatch.standalone = notifications::dispatch_standalone_message_notification;
  bring_up();
  worker_->update({cc::call_update::Snapshot{
      snapshot({call("c1", {member(5, "alice", true), member(own_id, "ann", false, 5)})})}});
  frame();
  const auto notify = server->wait_for("Notify", 10s);
  ASSERT_TRUE(notify);
  const gchar *summary = nullptr;
  const gchar *body = nullptr;
  // The arguments are those of the desktop Notify call; the null pointers skip what is not
  // checked. The & in the format returns pointers into the message, so both texts are valid only
  // as long as notify lives.
  g_variant_get(notify->arguments, "(&su&s&s&sas@a{sv}i)", nullptr, nullptr, nullptr, &summary,
                &body, nullptr, nullptr, nullptr);
  EXPECT_STREQ(summary, "Incoming call");
  EXPECT_STREQ(body, "@alice");
  worker_->update({cc::call_update::Snapshot{
      snapshot({call("c1", {member(5, "alice", true), member(own_id, "ann", false, 5)})})}});
  frame();
  EXPECT_FALSE(server->wait_for("Notify", 300ms, 1)) << "a call rings once";
}

// ---- the real worker ----------------------------------------------------------------------------

namespace with_worker {

namespace fake = velmora::testing::fake_api;

// HOME must be set, as a null pointer cannot be turned into a path. The engine leaves its input
// and its process id there.
std::filesystem::path home_file(const char *name) {
  return std::filesystem::path(std::getenv("HOME")) / name;
}

// Reads the whole file anew at each call. A file that does not exist yet gives an empty list, so
// it can be polled while the engine is still starting.
std::vector<std::string> engine_input() {
  std::vector<std::string> lines;
  std::ifstream in(home_file("tembrix-input"), std::ios::binary);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Uses the command's own JSON form, so an expected command can be compared with a logged line as
// text.
std::string line_of(const media_protocol::MediaCommand &command) {
  std::string out;
  command.append_json(out);
  return out;
}

// The name and stream id go in without escaping, so they must not contain quotes or backslashes.
std::string member_json(int64_t user, std::string_view name, std::string_view stream = "") {
  std::string out = R"({"user_id":)" + std::to_string(user) + R"(,"username":")" +
                    std::string(name) + R"(","invited_by":7,"session_id":"s)" +
                    std::to_string(user) +
                    R"(","joined":true,"expires_at":1700000100,"muted":false,"deafened":false)";
  if (!stream.empty())
    out += R"(,"stream":{"id":")" + std::string(stream) +
           R"(","settings":{"source":"window","source_id":42,"height":1080,"fps":30,)"
           R"("include_audio":false,"profile":"motion"}})";
  return out + "}";
}

const std::string call_id = "0b7e2f1a-3c4d-4e5f-8a9b-0c1d2e3f4a5b";

// Runs the app against a local server and an engine process. The worker has to reach the engine
// with the resent state, and replacing the state must return at once although this engine does not
// stop when told to.
TEST(CallTickWithTheWorker, AConnectedEngineGetsItsStateAgainAndDroppingTheStateDoesNotWaitForIt) {
  const auto keyring = velmora::testing::MemoryKeyring::install();
  // Files left by an earlier run would satisfy the checks on the engine's input or point to a
  // process that is not ours.
  for (const char *name : {"tembrix-input", "tembrix-pid", "tembrix-fds"})
    std::filesystem::remove(home_file(name));
  fake::FakeApi api;
  fake::CallDesk desk{api};
  // An engine that ignores its stop: the driver waits a second for it, then kills it.
  desk.set_media_endpoint("fake:ignore-stop");
  desk.set_snapshot(R"({"available":true,"calls":[{"id":")" + call_id +
                    R"(","created_at":1700000000,)"
                    R"("connected_once":true,"members":[)" +
                    member_json(own_id, "ann") + "," + member_json(7, "bo", "st7") +
                    R"(]}],"group_calls":[]})");

  auto store = client_core::storage::SqliteStore::open(velmora::testing::test_folder() / "account" /
                                                       "messenger.sqlite3");
  ASSERT_TRUE(store);
  velmora::testing::add_signed_in_account(*store, false);
  HeadlessFrameHost host;
  auto app = MessengerApp::new_with_core(
      host, {{"/usr/bin/Velmora"}}, std::nullopt, std::nullopt,
      ClientCore(std::move(*store),
                 client_core::protocol::server_endpoint::ServerEndpoint{api.base_url(), ""}));
  app->first_run_setup.reset();
  // A recognisable device, so the first expected line cannot match a default.
  app->audio.recording_device = "mic-9";
  // This test runs on the app's real clock, so the expiry is taken from it; an expired microphone
  // permission would leave the call.
  app->microphone_permission_expires_at = app->now_unix() + 3600;
  app->notification_dispatch.standalone = [](notifications::MessageNotification) {};
  calls_ui::CallsUi &ui = app->calls.ui;
  const auto settle = [&](const std::function<bool()> &done) {
    const auto until = std::chrono::steady_clock::now() + wait_limit;
    while (std::chrono::steady_clock::now() < until) {
      host.run_frame([&](app::FrameHost &h) { app->tick_calls(h); });
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  };

  ASSERT_TRUE(settle([&] { return ui.worker && ui.current_call_id == call_id; }));
  // Set before joining, so the engine can learn them from the resend that follows the connection.
  ui.stream.watching = 7;
  ui.stream.stream_volumes[7] = 0.5;
  ui.member_volumes[7] = 0.8;
  // The worker and the call had to be there first: without a worker the request would be dropped.
  ui.action({ca::Join{call_id}});
  ASSERT_TRUE(settle([&] { return ui.media_connected; }))
      << ui.error.value_or("no error") << " | " << app->status << " | "
      << ::testing::PrintToString(desk.actions()) << ::testing::PrintToString(desk.sessions());

  const std::vector<std::string> expected = {
      line_of({mc::RecordingDevice{"mic-9"}}), line_of({mc::PlaybackDevice{""}}),
      line_of({mc::WatchStream{7}}), line_of({mc::StreamVolume{7, 0.5}}),
      line_of({mc::ParticipantVolume{7, 0.8}})};
  // Looks for the expected lines as a subsequence: other lines may stand between them, but their
  // order must hold. It is polled because the engine logs its input while it runs.
  const auto in_order = [&] {
    const auto lines = engine_input();
    std::size_t next = 0;
    for (const auto &line : lines)
      if (next < expected.size() && line == expected[next]) ++next;
    return next == expected.size();
  };
  ASSERT_TRUE(settle(in_order)) << "the engine saw: " << ::testing::PrintToString(engine_input());

  std::ifstream pid_file(home_file("tembrix-pid"));
  pid_t pid = 0;
  ASSERT_TRUE(pid_file >> pid);
  ASSERT_GT(pid, 0);
  // Destroys the old state and with it the worker's handle, on this thread.
  app->calls.ui = calls_ui::CallsUi{};
  // Signal 0 sends nothing and only asks whether the process exists. It still does, so the
  // assignment did not wait out the second that the driver gives the engine.
  EXPECT_EQ(::kill(pid, 0), 0) << "the engine still stops while the state is already replaced";

  const auto until = std::chrono::steady_clock::now() + wait_limit;
  while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  // An ended child that nobody has waited for would still be found, so this also shows that the
  // driver collected it.
  EXPECT_NE(::kill(pid, 0), 0) << "the driver ends the engine";
  // Copied before the app goes. The wait below shares the limit set before the engine check, so
  // both together take at most 20 s.
  const app::LiveThreads live = app->live_threads;
  app.reset();
  while (live.running() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(2ms);
}

} // namespace with_worker

} // namespace
