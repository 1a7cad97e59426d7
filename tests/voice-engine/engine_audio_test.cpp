// The engine's audio helpers: identities, capture settings, the microphone permission, device
// requests, and device switches against a PulseAudio server of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "client_core/child_process.hpp"
#include "engine/audio.hpp"
#include "engine/engine.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_home.hpp"

namespace engine_audio_test {
namespace {

using namespace engine::audio;
using namespace std::chrono_literals;

// The number is read from the part before the first dot, and that whole part must parse: "42.desk"
// gives 42, while "4 2" and "+-3" give nothing. A leading plus is accepted. 9223372036854775807 is
// the largest value that fits; one more, or 300 nines, yields no id instead of wrapping.
TEST(IdentityUserId, Table) {
  const struct {
    std::string identity;
    std::optional<int64_t> user_id;
    // Differs from user_id only for zero and negative numbers: "0" and "-5" are kept here, while
    // identity_user_id accepts positive ids only.
    std::optional<int64_t> speaker;
  } cases[] = {
      {"42", 42, 42},
      {"42.desk", 42, 42},
      {"+7", 7, 7},
      {"1.2.3", 1, 1},
      {"", std::nullopt, std::nullopt},
      {"0", std::nullopt, 0},
      {"0.x", std::nullopt, 0},
      {"-5", std::nullopt, -5},
      {".5", std::nullopt, std::nullopt},
      {"abc", std::nullopt, std::nullopt},
      {"4 2", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"+-3", std::nullopt, std::nullopt},
      {"9223372036854775807", 9223372036854775807, 9223372036854775807},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {std::string(300, '9'), std::nullopt, std::nullopt},
  };
  for (const auto &entry : cases) {
    // The message is cut to 24 characters so that the row of 300 nines stays readable when it
    // fails.
    EXPECT_EQ(identity_user_id(entry.identity), entry.user_id) << entry.identity.substr(0, 24);
    EXPECT_EQ(speaker_user_id(entry.identity), entry.speaker) << entry.identity.substr(0, 24);
  }
}

// The level is capped at 4 and forced to 0 when suppression is off, so level 3 without suppression
// is sent as 0. Volumes are clamped to 0.0 through 2.0, and a NaN or infinite volume becomes the
// neutral 1.0, not a bound.
TEST(CaptureSettings, LevelsAndVolumes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    bool suppression;
    uint8_t level;
    double volume;
    uint8_t sent_level;
    double sent_volume;
  } cases[] = {
      {true, 9, 1.0, 4, 1.0}, {false, 3, 1.0, 0, 1.0}, {true, 2, -1.0, 2, 0.0},
      {true, 4, 3.5, 4, 2.0}, {true, 1, nan, 1, 1.0},  {true, 1, inf, 1, 1.0},
  };
  for (const auto &entry : cases) {
    media_protocol::MediaConfig config;
    config.echo_cancellation = true;
    config.noise_suppression = entry.suppression;
    config.noise_suppression_level = entry.level;
    config.input_volume = entry.volume;
    const CaptureSettings settings = capture_settings(config);
    EXPECT_TRUE(settings.echo_cancellation);
    EXPECT_EQ(settings.noise_suppression_level, entry.sent_level);
    EXPECT_EQ(settings.input_volume, entry.sent_volume);
  }
  // Playback volume keeps the same range as the capture volume: NaN becomes 1.0, 5.0 becomes 2.0
  // and -1.0 becomes 0.0.
  EXPECT_EQ(playback_volume(std::numeric_limits<double>::quiet_NaN()), 1.0);
  EXPECT_EQ(playback_volume(5.0), 2.0);
  EXPECT_EQ(playback_volume(-1.0), 0.0);
  EXPECT_EQ(playback_volume(0.5), 0.5);
}

// No permission at all allows the microphone, and so does an empty source list when publishing is
// allowed. A list that is not empty must contain 2, so {1, 2} passes and {1, 3} does not. A false
// first field wins even when 2 is listed.
TEST(MicrophoneAllowed, Table) {
  EXPECT_TRUE(microphone_allowed(std::nullopt));
  EXPECT_TRUE(microphone_allowed(Permission{true, {}}));
  EXPECT_TRUE(microphone_allowed(Permission{true, {1, 2}}));
  EXPECT_FALSE(microphone_allowed(Permission{true, {1, 3}}));
  EXPECT_FALSE(microphone_allowed(Permission{false, {}}));
  EXPECT_FALSE(microphone_allowed(Permission{false, {2}}));
}

// A request may carry "wasapi:" and then the prefix of its kind; what remains is compared with ids
// and names. "wasapi:Audio/Sink:USB Dock" loses both prefixes and matches by name. Ids ignore case
// but names and prefixes do not, so "Index:2" is found and "Audio/Sink:speakers" is not. A prefix
// of the other kind matches nothing.
TEST(ResolveAudioDevice, Table) {
  // Two devices share the name "Speakers"; a request by that name gets the first one, vsink, so
  // index:2 can only be reached by its id.
  const std::vector<DeviceEntry> devices = {
      {"alsa_output.usb-Dock", "USB Dock"},
      {"vsink", "Speakers"},
      {"index:2", "Speakers"},
  };
  const struct {
    std::string requested;
    std::string prefix;
    // Empty when nothing matches; an empty request gives the same result.
    std::string id;
  } cases[] = {
      {"wasapi:Audio/Sink:USB Dock", std::string(playout_prefix), "alsa_output.usb-Dock"},
      {"Audio/Sink:Speakers", std::string(playout_prefix), "vsink"},
      {"Audio/Sink:speakers", std::string(playout_prefix), ""},
      {"AUDIO/SINK:Speakers", std::string(playout_prefix), ""},
      {"ALSA_OUTPUT.USB-dock", std::string(playout_prefix), "alsa_output.usb-Dock"},
      {"Index:2", std::string(playout_prefix), "index:2"},
      {"wasapi:vsink", std::string(playout_prefix), "vsink"},
      {"wasapi:", std::string(playout_prefix), ""},
      {"Audio/Source:Speakers", std::string(playout_prefix), ""},
      {"Audio/Source:Speakers", std::string(recording_prefix), "vsink"},
      {"nothing", std::string(playout_prefix), ""},
      {"", std::string(playout_prefix), ""},
  };
  for (const auto &entry : cases) {
    EXPECT_EQ(resolve_audio_device(entry.requested, entry.prefix, devices), entry.id)
        << entry.requested;
  }
}

// True only when the process could be run and also exited successfully; has_value() has to come
// first because the exit status exists only in a successful result.
bool pactl(const std::vector<std::string> &args) {
  std::vector<std::string> command = {"pactl"};
  command.insert(command.end(), args.begin(), args.end());
  auto ran = client_core::child_process::run_captured(command, {}, 1 << 16, 1 << 12);
  return ran.has_value() && ran->exit.success();
}

// Polls every 20 ms for up to 20 s. The condition is called many times, so it must be cheap and
// repeatable.
bool eventually(const std::function<bool()> &done) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) {
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  // One last look, so that a change during the final sleep still counts.
  return done();
}

// Member order matters: server_ is built before factory_ and destroyed after it, so the audio
// server is up for the factory's whole life.
class Switching : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ready());
    // The platform audio module has to be held before recording and playout are enabled on it;
    // TearDown gives it back while factory_ still exists.
    ASSERT_TRUE(factory_.acquire_platform_adm());
    factory_.set_adm_recording_enabled(true);
    factory_.set_adm_playout_enabled(true);
  }
  void TearDown() override { factory_.release_platform_adm(); }

  // The extra null sink gives the tests a second playback device with a known id, "other", and a
  // known name, "Other".
  velmora::testing::PulseServer server_{
      velmora::testing::test_folder() / "pulse",
      {"module-null-sink sink_name=other sink_properties=device.description=Other"}};
  rtc::PeerConnectionFactory factory_ = rtc::PeerConnectionFactory::with_options(false, false);
};

TEST_F(Switching, ListsBothKindsAndSwitchesARunningPlayout) {
  const auto lists = device_lists(factory_);
  // An ASSERT, because the next line indexes entry 1.
  ASSERT_EQ(lists.playback.size(), 2u);
  EXPECT_EQ(lists.playback[1], (DeviceEntry{"other", "Other"}));
  EXPECT_FALSE(lists.recording.empty());

  // Playout is started first so that the choice below has to switch a live stream, not just store
  // a setting.
  ASSERT_TRUE(factory_.init_playout());
  ASSERT_TRUE(factory_.start_playout());
  // Carries the chosen id from one call to the next: empty at first, then "other", and empty again
  // once the request falls back to the system device.
  std::string current;
  media_protocol::MediaConfig config;
  ASSERT_TRUE(choose_device(factory_, DeviceKind::playout, "Audio/Sink:Other", config, current));
  EXPECT_EQ(current, "other");
  EXPECT_TRUE(factory_.playout_is_initialized());
  // The same device again changes nothing.
  ASSERT_TRUE(choose_device(factory_, DeviceKind::playout, "OTHER", config, current));
  EXPECT_EQ(current, "other");
  // An unknown name resolves to the system device.
  ASSERT_TRUE(choose_device(factory_, DeviceKind::playout, "Audio/Sink:gone", config, current));
  EXPECT_EQ(current, "");
}

TEST_F(Switching, ASwitchToADeviceThatFailsRestoresThePreviousOne) {
  ASSERT_TRUE(factory_.init_recording());
  ASSERT_TRUE(factory_.start_recording());
  // The id goes straight to the switch without being resolved, so the unknown device really is
  // tried and fails. The empty last argument names the system device as the one to go back to.
  const auto switched = switch_audio_device(factory_, DeviceKind::recording, "no-such", "");
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error(),
            "Не удалось выбрать микрофон. Предыдущее или системное устройство восстановлено.");
  // The failed switch must leave recording usable, not merely report the error.
  EXPECT_TRUE(factory_.recording_is_initialized());
}

TEST_F(Switching, WithEveryDeviceRemovedTheDeviceIsUnavailable) {
  // A PulseAudio sink also offers a monitor source, so the null sink has to go along with the sine
  // source before no recording device is left.
  ASSERT_TRUE(pactl({"unload-module", "module-null-sink"}));
  ASSERT_TRUE(pactl({"unload-module", "module-sine-source"}));
  // Removal reaches the factory with a delay, so the count is polled; a negative count is accepted
  // as none.
  ASSERT_TRUE(eventually([&] { return factory_.recording_devices() <= 0; }));
  // Neither the requested device nor the previous one, "old", exists, so the fallback fails too
  // and the error differs from the one given after a successful restore.
  const auto switched = switch_audio_device(factory_, DeviceKind::recording, "no-such", "old");
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error(),
            "Недоступен микрофон. Подключите устройство и выберите его в настройках звонка.");
  EXPECT_TRUE(device_lists(factory_).recording.empty());
}

// The last two arguments are muted and deafened, in that order. The three calls share one factory
// and build on each other: playout must still be off after the first, before the second turns it
// on.
TEST_F(Switching, RestoringVoiceAudioFollowsTheFlagsAndLeavesPlayoutAloneWithNobodyToHear) {
  const auto &native = factory_.native();
  auto microphone = native->create_device_audio_track("microphone");
  ASSERT_TRUE(microphone);
  media_protocol::MediaConfig config;
  // Nobody else: recording starts, playout is never touched.
  ASSERT_TRUE(restore_voice_audio(factory_, microphone, {}, config, false, false));
  EXPECT_TRUE(microphone->enabled());
  EXPECT_TRUE(factory_.recording_is_initialized());
  EXPECT_FALSE(factory_.playout_is_initialized());

  auto voice = native->create_device_audio_track("voice");
  auto share_audio = native->create_device_audio_track("share audio");
  ASSERT_TRUE(voice && share_audio);
  // Deafened: the microphone and every remote track off, playout running for when it ends.
  ASSERT_TRUE(restore_voice_audio(factory_, microphone, {voice, share_audio}, config, false, true));
  // Deafening silences the microphone even though the muted flag is false.
  EXPECT_FALSE(microphone->enabled());
  EXPECT_FALSE(voice->enabled());
  EXPECT_FALSE(share_audio->enabled());
  EXPECT_TRUE(factory_.playout_is_initialized());
  // Only muted: the others are heard again, the microphone stays off.
  ASSERT_TRUE(restore_voice_audio(factory_, microphone, {voice, share_audio}, config, true, false));
  EXPECT_FALSE(microphone->enabled());
  EXPECT_TRUE(voice->enabled());
  EXPECT_TRUE(share_audio->enabled());
}

} // namespace
} // namespace engine_audio_test

namespace engine_republish_test {
namespace {

using namespace std::chrono_literals;
using Schedule = engine::RepublishSchedule;

// Times are passed in, so nothing sleeps. The arguments after the time say whether an attempt is
// allowed and whether the track is still published.
TEST(RepublishSchedule, OneAttemptAtATimeAndThePauseAfterEachEnd) {
  const auto t0 = Schedule::Clock::time_point{} + 1h;
  Schedule schedule(2000ms, t0);
  EXPECT_FALSE(schedule.may_start(t0, false, false)); // not allowed
  EXPECT_FALSE(schedule.may_start(t0, true, true));   // still published
  // The first attempt needs no pause; the 2000 ms count only from the end of an earlier one.
  ASSERT_TRUE(schedule.may_start(t0, true, false));
  schedule.started();
  // 20 s is ten times the pause, yet a running attempt blocks the next until ended() is called.
  EXPECT_FALSE(schedule.may_start(t0 + 20s, true, false)); // one runs
  // An attempt that failed after its 15 s: the next only 2 s after that end, whatever came before.
  schedule.ended(t0 + 15s);
  EXPECT_FALSE(schedule.may_start(t0 + 15s, true, false));
  // The end at 15 s plus 2 s gives 17 s; this is one millisecond short of it.
  EXPECT_FALSE(schedule.may_start(t0 + 16999ms, true, false));
  EXPECT_TRUE(schedule.may_start(t0 + 17s, true, false));
  // A quick failure does not make a burst: ends 1 ms apart still wait the pause each time.
  schedule.started();
  schedule.ended(t0 + 17001ms);
  // The second end, at 17.001 s, moves the earliest start to 19.001 s, so 18 s is too early
  // although the first pause is long over.
  EXPECT_FALSE(schedule.may_start(t0 + 18s, true, false));
  EXPECT_TRUE(schedule.may_start(t0 + 19001ms, true, false));
}

} // namespace
} // namespace engine_republish_test
