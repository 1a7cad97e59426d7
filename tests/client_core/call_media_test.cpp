// The call engine driver against the stand-in engine built beside this suite (fake_tembrix.cpp).
#include "client_core/call_media.hpp"
#include "common/utf8.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <unistd.h>

namespace {

namespace cm = client_core::call_media;
namespace mp = media_protocol;
namespace mc = media_protocol::media_command;
namespace me = media_protocol::media_event;
using namespace std::chrono_literals;

// Generous bounds for waits that end as soon as the awaited thing happens.
constexpr auto patience = 60s;

// The engine keeps its notes in $HOME, the test's own folder.
std::filesystem::path home_file(const char *name) {
  return std::filesystem::path(std::getenv("HOME")) / name;
}

std::string read_file(const char *name) {
  std::ifstream in(home_file(name), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every line the engine received, without the newline.
std::vector<std::string> engine_input() {
  std::vector<std::string> lines;
  std::istringstream in(read_file("tembrix-input"));
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// True once the engine process is gone, reaped included.
bool engine_gone() {
  const std::string pid = read_file("tembrix-pid");
  if (pid.empty()) return false;
  return ::kill(static_cast<pid_t>(std::stol(pid)), 0) != 0 && errno == ESRCH;
}

std::string line_of(const mp::MediaCommand &command) {
  std::string out;
  command.append_json(out);
  return out;
}

mp::MediaEvent ack(const mp::MediaCommand &command) {
  return {me::StreamState{line_of(command), true}};
}

client_core::voice::VoiceAudioConfig audio(uint8_t noise_level = 3) {
  client_core::voice::VoiceAudioConfig config;
  config.input_volume = 0.5;
  config.opus_bitrate = 64000;
  config.echo_cancellation = true;
  config.noise_suppression = static_cast<client_core::voice::NoiseSuppressionLevel>(noise_level);
  return config;
}

// One engine run on a thread of its own, with the test holding the other ends.
class EngineRun {
public:
  explicit EngineRun(std::string scenario) : scenario_(std::move(scenario)) {}
  ~EngineRun() {
    if (result_.valid()) {
      stopped.store(true);
      result_.wait();
    }
  }

  void start() {
    const auto start =
        cm::start_message({"fake:" + scenario_, "secret-token"}, audio(), false, true);
    result_ = std::async(std::launch::async, [this, start] {
      return cm::run_process(start, command_channel.second, frames, event_channel.first, repaint,
                             worker_stop, stopped);
    });
  }
  std::expected<void, std::string> finish() { return result_.get(); }
  bool finished_within(std::chrono::seconds bound) {
    return result_.wait_for(bound) == std::future_status::ready;
  }

  std::optional<mp::MediaEvent> next_event() {
    if (auto event = events.recv_for(patience)) return std::move(*event);
    return std::nullopt;
  }
  // What is queued once the run has finished.
  std::vector<mp::MediaEvent> queued_events() {
    std::vector<mp::MediaEvent> out;
    while (auto event = events.try_recv())
      out.push_back(std::move(*event));
    return out;
  }

  // The test holds the far end of each channel the driver runs on.
  std::pair<cm::CommandSender, cm::CommandReceiver> command_channel =
      common::channel::Channel<mp::MediaCommand>::bounded(cm::command_queue_capacity);
  cm::CommandSender &commands = command_channel.first;
  std::pair<cm::EventSender, cm::EventReceiver> event_channel =
      common::channel::Channel<mp::MediaEvent>::bounded(cm::event_queue_capacity);
  cm::EventReceiver &events = event_channel.second;
  mp::MediaFrames frames;
  std::atomic<bool> worker_stop{false};
  std::atomic<bool> stopped{false};
  cm::RequestRepaint repaint;

private:
  std::string scenario_;
  std::future<std::expected<void, std::string>> result_;
};

TEST(CallMedia, StartMessageCarriesVersionTwoAndTheCaptureSettings) {
  for (const uint8_t level : {0, 1, 3}) {
    const auto start = cm::start_message({"wss://m", "t"}, audio(level), true, false);
    EXPECT_EQ(start.video_ipc_version, 2);
    EXPECT_EQ(start.config.noise_suppression, level != 0);
    EXPECT_EQ(start.config.noise_suppression_level, level);
    EXPECT_EQ(start.config.input_volume, 0.5);
    EXPECT_EQ(start.config.opus_bitrate, 64000U);
    EXPECT_TRUE(start.config.echo_cancellation);
    EXPECT_FALSE(start.config.automatic_gain_control);
    EXPECT_TRUE(start.muted);
    EXPECT_FALSE(start.deafened);
  }
}

TEST(CallMedia, CommandsFollowTheStartLineInOrderAndNothingFollowsTheStop) {
  EngineRun run("echo");
  const std::vector<mp::MediaCommand> sent = {
      {mc::State{true, false}},
      {mc::Configure{cm::media_config(audio(0))}},
      {mc::WatchStream{std::nullopt}},
  };
  for (const auto &command : sent)
    ASSERT_TRUE(run.commands.try_send(command));
  ASSERT_TRUE(run.commands.try_send({mc::Stop{}}));
  ASSERT_TRUE(run.commands.try_send({mc::Camera{true, 1}}));
  run.start();
  const auto result = run.finish();
  EXPECT_TRUE(result) << result.error();

  const auto lines = engine_input();
  ASSERT_EQ(lines.size(), 5U);
  const auto start = mp::MediaStart::from_json(lines[0]);
  ASSERT_TRUE(start) << start.error();
  EXPECT_EQ(*start, cm::start_message({"fake:echo", "secret-token"}, audio(), false, true));
  for (std::size_t i = 0; i < sent.size(); ++i)
    EXPECT_EQ(lines[i + 1], line_of(sent[i]));
  EXPECT_EQ(lines[4], "\"Stop\"");

  const std::vector<mp::MediaEvent> expected = {
      {me::Connected{}}, ack(sent[0]), ack(sent[1]), ack(sent[2]), {me::Closed{}}};
  EXPECT_EQ(run.queued_events(), expected);
}

TEST(CallMedia, HowTheEngineEndsDecidesTheError) {
  struct Case {
    std::string scenario;
    std::string error; // empty: success
  };
  for (const Case &c : {Case{"exit=0", ""}, Case{"exit=1", "voice engine stopped unexpectedly"},
                        Case{"kill-self", "voice engine stopped unexpectedly"}}) {
    EngineRun run(c.scenario);
    run.start();
    const auto result = run.finish();
    EXPECT_EQ(result ? std::string() : result.error(), c.error) << c.scenario;
    EXPECT_TRUE(engine_gone()) << c.scenario;
    std::filesystem::remove(home_file("tembrix-pid"));
  }
}

TEST(CallMedia, TheEnginesLastErrorArrivesBeforeItsEnd) {
  EngineRun run("error-then-exit");
  run.start();
  const auto result = run.finish();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "voice engine stopped unexpectedly");
  const std::vector<mp::MediaEvent> expected = {{me::Error{"boom"}}};
  EXPECT_EQ(run.queued_events(), expected);
}

// The run ends without an error, the engine is gone, and it got the start line, `command` and
// one Stop.
void expect_stopped_after(EngineRun &run, const mp::MediaCommand &command) {
  const auto result = run.finish();
  EXPECT_TRUE(result) << result.error();
  EXPECT_TRUE(engine_gone());
  const auto lines = engine_input();
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[1], line_of(command));
  EXPECT_EQ(lines[2], "\"Stop\"");
}

TEST(CallMedia, AStopIsWrittenOnceAndAnEngineThatIgnoresItIsKilled) {
  EngineRun run("ignore-stop");
  const mp::MediaCommand state{mc::State{false, false}};
  ASSERT_TRUE(run.commands.try_send(state));
  run.start();
  EXPECT_EQ(run.next_event(), mp::MediaEvent{me::Connected{}});
  EXPECT_EQ(run.next_event(), ack(state));
  run.stopped.store(true);
  expect_stopped_after(run, state);
}

TEST(CallMedia, CommandsSentAfterAStopBeganNeverReachTheEngine) {
  EngineRun run("ignore-stop");
  const mp::MediaCommand state{mc::State{true, true}};
  for (const mp::MediaCommand &command :
       {state, mp::MediaCommand{mc::Stop{}}, mp::MediaCommand{mc::Camera{true, 2}},
        mp::MediaCommand{mc::Stop{}}, mp::MediaCommand{mc::RefreshDevices{}}})
    ASSERT_TRUE(run.commands.try_send(command));
  run.start();
  expect_stopped_after(run, state);
}

TEST(CallMedia, AnEngineThatStopsReadingCannotHoldTheDriver) {
  EngineRun run("stall-stdin");
  // Far more than the pipe holds.
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(run.commands.try_send({mc::CameraFrame{std::string(200'000, 'A')}}));
  run.start();
  const auto result = run.finish();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "write timed out");
  EXPECT_TRUE(engine_gone());
}

TEST(CallMedia, TheEngineGetsOnlyItsThreeStandardDescriptors) {
  const int stray = ::open("/dev/null", O_RDONLY); // deliberately inheritable
  ASSERT_GE(stray, 3);
  EngineRun run("exit=0");
  run.start();
  EXPECT_TRUE(run.finish());
  ::close(stray);
  EXPECT_EQ(read_file("tembrix-fds"), "0 fifo\n1 socket\n2 char\n");
}

TEST(CallMedia, TheEventStreamIsReadAsTheEngineWroteIt) {
  const std::string pixels_header =
      R"({"StreamPixels":{"user_id":4,"track_id":"t","width":2,"height":2}})"
      "\n";
  const std::string four_pixels =
      "\x01\x02\x03\xff\x04\x05\x06\xff\x07\x08\x09\xff\x0a\x0b\x0c\xff";
  struct Case {
    std::string bytes;
    std::vector<mp::MediaEvent> events; // the error, if any, is checked apart
    std::string error;
    std::size_t frames = 0;
  };
  const std::vector<Case> cases = {
      {"\"Connected\"\r\n{\"Speaking\":[1]}\n" + pixels_header + four_pixels,
       {{me::Connected{}}, {me::Speaking{{1}}}},
       "",
       1},
      {"\"Connected\"\n{bad\n\"Closed\"\n",
       {{me::Connected{}}},
       "Tembrix IPC: key must be a string at line 1 column 2"},
      {"{\"Error\":\"" + std::string(mp::max_header_line, 'x') + "\"}\n\"Closed\"\n",
       {},
       "Tembrix IPC: Invalid media event header"},
      {pixels_header + four_pixels.substr(0, 5), {}, "Tembrix IPC: failed to fill whole buffer"},
      // The parser quotes what it met; the user is shown the start of it, not half a megabyte.
      {"{\"VideoStopped\":\"" + std::string(500'000, 'v') + "\"}\n",
       {},
       ("Tembrix IPC: invalid type: string \"" + std::string(cm::max_event_bytes, 'v'))
           .substr(0, cm::max_event_bytes)},
  };
  for (const Case &c : cases) {
    std::ofstream(home_file("tembrix-replay"), std::ios::binary) << c.bytes;
    EngineRun run("replay");
    run.stopped.store(true); // the engine replays, then ends at the Stop
    run.start();
    const auto result = run.finish();
    EXPECT_TRUE(result) << result.error();
    auto events = run.queued_events();
    if (!c.error.empty()) {
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back(), mp::MediaEvent{me::Error{c.error}});
      events.pop_back();
    }
    EXPECT_EQ(events, c.events) << c.bytes.substr(0, 60);
    const auto frames = run.frames.take();
    ASSERT_EQ(frames.size(), c.frames);
    if (c.frames == 1) {
      const auto &frame = std::get<me::StreamPixels>(frames[0].value);
      ASSERT_EQ(frame.pixels.size(), 4U);
      EXPECT_EQ(std::memcmp(frame.pixels.data(), four_pixels.data(), 16), 0);
    }
  }
}

// What an engine that wrote `flood` and ended left queued while nobody read; the run must have
// ended with the events backed up.
std::vector<mp::MediaEvent> queued_after_flood(const std::string &flood) {
  std::ofstream(home_file("tembrix-replay"), std::ios::binary) << flood;
  EngineRun run("replay");
  run.start();
  const auto result = run.finish();
  EXPECT_FALSE(result);
  if (!result) EXPECT_EQ(result.error(), cm::events_backed_up);
  auto queued = run.queued_events();
  EXPECT_EQ(queued.size(), cm::event_queue_capacity);
  return queued;
}

// A flooding engine while nobody reads: levels beyond a full channel are dropped, and the first
// event that must not be lost ends the engine instead of growing the queue.
TEST(CallMedia, AFloodingEngineIsBoundedByTheEventChannel) {
  std::string flood;
  for (int i = 0; i < 3000; ++i)
    mp::MediaEvent{me::MicrophoneLevel{0.5F}}.append_json(flood), flood += '\n';
  for (int i = 0; i < 3000; ++i)
    mp::MediaEvent{me::StreamState{"stream-" + std::to_string(i), true}}.append_json(flood),
        flood += '\n';
  for (const auto &event : queued_after_flood(flood))
    EXPECT_TRUE(event.is<me::MicrophoneLevel>());
}

// An engine that writes faster than the interface takes its events: each pass still reaches the
// commands, so a stop is written and the engine is killed after its grace of 1 s.
TEST(CallMedia, AnEngineThatNeverPausesIsStillStopped) {
  EngineRun run("flood");
  run.repaint = [] { std::this_thread::sleep_for(std::chrono::microseconds(500)); };
  run.start();
  EXPECT_EQ(run.next_event(), mp::MediaEvent{me::Connected{}});
  run.stopped.store(true);
  const bool finished = run.finished_within(10s);
  EXPECT_TRUE(finished) << "the driver did not get to the stop in time";
  if (!finished) ::kill(static_cast<pid_t>(std::stol(read_file("tembrix-pid"))), SIGKILL);
  const auto result = run.finish();
  EXPECT_TRUE(result) << result.error();
  EXPECT_TRUE(engine_gone());
  const auto lines = engine_input();
  EXPECT_EQ(lines.size(), 1U) << "the engine read only its start line";
}

// Large events while nobody reads: each is cut to its bound, so the queue holds a few MB and not
// what the engine wrote (here 300 errors of 100 KB, about 30 MB).
TEST(CallMedia, AFloodOfLargeEventsIsBoundedInBytes) {
  std::string flood;
  for (int i = 0; i < 300; ++i)
    mp::MediaEvent{me::Error{std::to_string(i) + std::string(100'000, 'e')}}.append_json(flood),
        flood += '\n';
  const auto queued = queued_after_flood(flood);
  ASSERT_FALSE(queued.empty());
  std::size_t bytes = 0;
  for (const auto &event : queued) {
    EXPECT_LE(cm::event_bytes(event), cm::max_event_bytes);
    bytes += cm::event_bytes(event);
  }
  EXPECT_LE(bytes, 4u << 20);
  EXPECT_TRUE(std::get<me::Error>(queued[0].value).text.starts_with("0eee"));
}

// Each kind of event with texts or lists, cut to the bound: texts on a character boundary, lists
// to their first entries; a small event stays as it is.
TEST(CallMedia, EventsAreCutToTheirBound) {
  const std::size_t limit = cm::max_event_bytes;
  const std::string cyrillic = "\xD0\x96"; // two bytes a character
  std::vector<mp::DeviceEntry> devices;
  for (int i = 0; i < 2000; ++i)
    devices.emplace_back("id-" + std::to_string(i), "Microphone " + std::to_string(i));
  std::vector<mp::StreamSource> sources(2000, mp::StreamSource{.name = std::string(100, 'w')});
  const mp::MediaEvent large[] = {
      {me::Error{std::string(limit * 4, 'x')}},
      {me::Error{"x" +
                 [&] {
                   std::string text;
                   for (std::size_t i = 0; i < limit; ++i)
                     text += cyrillic;
                   return text;
                 }()}},
      {me::Speaking{std::vector<int64_t>(limit, 7)}},
      {me::Devices{devices, devices}},
      {me::StreamSources{sources}},
      {me::StreamState{std::string(limit * 2, 's'), true}},
      {me::StreamStopped{1, std::string(limit * 2, 't')}},
  };
  for (const auto &event : large) {
    const auto cut = cm::bounded_event(event);
    EXPECT_LE(cm::event_bytes(cut), limit) << event.value.index();
    EXPECT_GT(cm::event_bytes(cut), limit / 4) << "most of it stays: " << event.value.index();
    if (const auto *error = std::get_if<me::Error>(&cut.value))
      EXPECT_TRUE(common::utf8::valid(error->text));
  }
  const mp::MediaEvent small{me::Devices{{{"id", "Mic"}}, {{"out", "Speakers"}}}};
  EXPECT_EQ(cm::bounded_event(small), small);
}

TEST(CallMedia, FramesArriveWholeAndOnlyTheNewestOfEachSourceWaits) {
  EngineRun run("pixels");
  run.start();
  const auto result = run.finish();
  EXPECT_TRUE(result) << result.error();
  EXPECT_TRUE(run.queued_events().empty()) << "frames never travel through the event channel";
  auto frames = run.frames.take();
  ASSERT_EQ(frames.size(), 4U);
  std::vector<std::string> cameras;
  for (const mp::MediaEvent &event : frames) {
    if (const auto *camera = std::get_if<me::VideoFrame>(&event.value)) {
      cameras.push_back(camera->jpeg);
      continue;
    }
    const auto &share = std::get<me::StreamPixels>(event.value);
    EXPECT_EQ(share.user_id, 2);
    ASSERT_EQ(share.pixels.size(), 3840U * 2160U);
    bool intact = true;
    for (std::size_t i = 0; i < share.pixels.size() && intact; ++i)
      intact = share.pixels[i] == static_cast<uint32_t>(3 * 1'000'003U + i);
    EXPECT_TRUE(intact);
  }
  std::sort(cameras.begin(), cameras.end());
  EXPECT_EQ(cameras, (std::vector<std::string>{"cam-1-3", "cam-2-3", "cam-3-3"}));
}

// Counts repaint requests, so a test can wait for the driver's next event.
struct Repaints {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;

  static cm::RequestRepaint callback(const std::shared_ptr<Repaints> &repaints) {
    return [repaints] {
      {
        const std::lock_guard lock(repaints->mutex);
        ++repaints->count;
      }
      repaints->changed.notify_all();
    };
  }
  int seen() {
    const std::lock_guard lock(mutex);
    return count;
  }
  void wait_past(int seen) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, patience, [&] { return count > seen; });
  }
};

// Every event up to the closing of the event channel.
std::vector<mp::MediaEvent> events_until_closed(cm::CallMedia &media, Repaints &repaints,
                                                std::size_t stop_after = SIZE_MAX) {
  std::vector<mp::MediaEvent> out;
  while (out.size() < stop_after) {
    const int seen = repaints.seen();
    auto got = media.try_recv();
    if (got)
      out.push_back(std::move(*got));
    else if (got.error() == common::channel::TryRecvError::disconnected)
      break;
    else if (!out.empty() && std::holds_alternative<me::Closed>(out.back().value))
      // The channel closes as the driver's thread ends, with no repaint of its own.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    else
      repaints.wait_past(seen);
  }
  return out;
}

// Signals when the driver thread has let go of everything it was given.
struct DriverGone {
  std::promise<void> gone;
  ~DriverGone() { gone.set_value(); }
};

TEST(CallMedia, AnEngineThatFailsEndsWithItsErrorThenClosed) {
  auto repaints = std::make_shared<Repaints>();
  auto media = cm::CallMedia::start({"fake:exit=1", "t"}, audio(), false, false,
                                    Repaints::callback(repaints), nullptr);
  const std::vector<mp::MediaEvent> expected = {{me::Error{"voice engine stopped unexpectedly"}},
                                                {me::Closed{}}};
  EXPECT_EQ(events_until_closed(media, *repaints), expected);
  EXPECT_FALSE(media.try_send({mc::Stop{}})) << "the driver has ended";
}

TEST(CallMedia, AWorkerThatIsStoppingStartsNoEngine) {
  auto repaints = std::make_shared<Repaints>();
  auto stop = std::make_shared<std::atomic<bool>>(true);
  auto media = cm::CallMedia::start({"fake:echo", "t"}, audio(), false, false,
                                    Repaints::callback(repaints), stop);
  const std::vector<mp::MediaEvent> expected = {{me::Closed{}}};
  EXPECT_EQ(events_until_closed(media, *repaints), expected);
  EXPECT_EQ(read_file("tembrix-pid"), "");
}

TEST(CallMedia, DroppingTheHandleStopsTheEngineOnce) {
  auto repaints = std::make_shared<Repaints>();
  auto gone = std::make_shared<DriverGone>();
  auto driver_gone = gone->gone.get_future();
  cm::RequestRepaint callback = [repaints, gone, inner = Repaints::callback(repaints)] { inner(); };
  gone.reset();
  const mp::MediaCommand state{mc::State{true, false}};
  {
    auto media = cm::CallMedia::start({"fake:ignore-stop", "t"}, audio(), false, false,
                                      std::move(callback), nullptr);
    callback = nullptr;
    ASSERT_TRUE(media.send(state));
    const std::vector<mp::MediaEvent> expected = {{me::Connected{}}, ack(state)};
    EXPECT_EQ(events_until_closed(media, *repaints, 2), expected);
    ASSERT_TRUE(media.try_send({mc::RefreshDevices{}}));
  }
  ASSERT_EQ(driver_gone.wait_for(patience), std::future_status::ready);
  EXPECT_TRUE(engine_gone());
  const auto lines = engine_input();
  ASSERT_GE(lines.size(), 3U);
  EXPECT_EQ(lines[1], line_of(state));
  // The command queued just before the drop may or may not have gone out; the stop is last.
  EXPECT_EQ(lines.back(), "\"Stop\"");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "\"Stop\""), 1);
}

} // namespace
