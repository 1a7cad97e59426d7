// The event output against a real socket pair, read back as the main program reads it.
#include "engine/output.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <future>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#include "engine/startup.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace output_test {
namespace {

namespace mp = media_protocol;
namespace me = media_protocol::media_event;
using engine::output::MediaOutput;
using engine::output::StopFlag;
using engine::output::UniqueFd;
using namespace std::chrono_literals;

// The longest a single wait may take before a test fails; a passing run does not use it up.
constexpr auto patience = 30s;

// Each pixel repeats the user id in its four bytes, so user 2 gives 0x02020202 and the shares of
// users 1 and 2 differ in their pixels too.
me::StreamPixels share(int64_t user, std::string track, uint32_t width = 2, uint32_t height = 2) {
  me::StreamPixels frame{user, std::move(track), width, height, {}};
  frame.pixels.assign(std::size_t{width} * height, static_cast<uint32_t>(user) * 0x01010101U);
  return frame;
}

bool is_frame(const mp::MediaEvent &event) {
  return event.is<me::VideoFrame>() || event.is<me::StreamFrame>() || event.is<me::StreamPixels>();
}

// A running output and the main program's end of its socket.
class OutputTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Writing to a socket whose reader is gone would raise SIGPIPE and kill the test process;
    // ignored, it comes back as a write error.
    std::signal(SIGPIPE, SIG_IGN);
    // SetUp also runs again for each case inside some tests, so a flag raised by one case must not
    // reach the next.
    stop_ = std::make_shared<std::atomic<bool>>(false);
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    // A small send buffer, so a large event keeps the writer inside its pass.
    const int size = 64 * 1024;
    ASSERT_EQ(::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
    // A stuck writer fails the test instead of hanging it.
    const timeval timeout{.tv_sec = std::chrono::seconds(patience).count(), .tv_usec = 0};
    ASSERT_EQ(::setsockopt(ends[0], SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout), 0);
    reader_end_ = UniqueFd(ends[0]);
    output_.emplace(MediaOutput::start(stop_, UniqueFd(ends[1])));
    // The reader works on the descriptor that reader_end_ owns, so reader_end_ has to stay open
    // while it is used.
    reader_.emplace(reader_end_.get());
  }

  // Makes the writer start a pass with one large camera frame that the socket cannot hold, and
  // returns once the pass is under way: what is sent next waits for the following pass.
  void block_writer() {
    // The blocker is 900,000 bytes against a send buffer requested at 64 KiB, so the writer stays
    // blocked until someone reads.
    output_->send({blocker()});
    // Polling takes nothing out of the socket, so the blocker is still read first and in full.
    pollfd ready{.fd = reader_end_.get(), .events = POLLIN, .revents = 0};
    ASSERT_EQ(::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(patience).count())), 1);
  }
  // No test sends another frame for user 99, so nothing can replace this one.
  static mp::MediaEvent blocker() { return {me::VideoFrame{99, std::string(900'000, 'b')}}; }

  // Every event up to the end of the stream.
  std::vector<mp::MediaEvent> read_to_end() {
    std::vector<mp::MediaEvent> events;
    while (true) {
      auto read = mp::read_media_event(*reader_);
      EXPECT_TRUE(read) << read.error();
      if (!read || !read->has_value()) return events;
      events.push_back(std::move(**read));
    }
  }

  // The writer blocked on a full socket is joined only while someone reads.
  std::future<std::vector<mp::MediaEvent>> read_in_background() {
    return std::async(std::launch::async, [this] { return read_to_end(); });
  }

  // Reads the socket directly. Do not combine it with reader_ in one test, since a buffered reader
  // may already have taken bytes.
  std::string raw_to_end() {
    std::string bytes;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(reader_end_.get(), buffer, sizeof buffer)) > 0)
      bytes.append(buffer, static_cast<std::size_t>(n));
    // 0 is the end of the stream. A receive timeout gives -1 and fails here.
    EXPECT_EQ(n, 0) << "the stream should end";
    return bytes;
  }

  bool wait_for_stop() {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!stop_->load()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

  StopFlag stop_ = std::make_shared<std::atomic<bool>>(false);
  UniqueFd reader_end_;
  std::optional<MediaOutput> output_;
  std::optional<mp::BufferedReader> reader_;
};

struct CoalescingCase {
  const char *name;
  std::vector<mp::MediaEvent> sent;
  // What follows the blocker: the queued events in order, then the frames in any order.
  std::vector<mp::MediaEvent> events;
  std::vector<mp::MediaEvent> frames;
};

TEST_F(OutputTest, KeepsOnlyTheNewestFrameOfEachSourceWhileTheWriterIsBusy) {
  // Cameras are kept per user, so user 2's frame survives two from user 1. Shares have one slot
  // for all users, so screen-2 replaces screen-1. A stop removes only the pending frame it names:
  // stopping t2 leaves t1, stopping user 5 leaves user 6. Reconnecting clears both kinds.
  const std::vector<CoalescingCase> cases = {
      {"two camera frames of one user",
       {{me::VideoFrame{1, "first"}}, {me::VideoFrame{1, "second"}}, {me::VideoFrame{2, "other"}}},
       {},
       {{me::VideoFrame{1, "second"}}, {me::VideoFrame{2, "other"}}}},
      {"share frames of two users",
       {{share(1, "screen-1")}, {share(2, "screen-2")}},
       {},
       {{share(2, "screen-2")}}},
      {"a stop of another share track",
       {{share(1, "t1")}, {me::StreamStopped{1, "t2"}}},
       {{me::StreamStopped{1, "t2"}}},
       {{share(1, "t1")}}},
      {"a stop of the pending share track",
       {{share(1, "t1")}, {me::StreamStopped{1, "t1"}}},
       {{me::StreamStopped{1, "t1"}}},
       {}},
      {"a camera that stopped",
       {{me::VideoFrame{5, "stale"}}, {me::VideoFrame{6, "kept"}}, {me::VideoStopped{5}}},
       {{me::VideoStopped{5}}},
       {{me::VideoFrame{6, "kept"}}}},
      {"a reconnect",
       {{me::VideoFrame{1, "stale"}}, {share(2, "screen")}, {me::Reconnecting{}}},
       {{me::Reconnecting{}}},
       {}},
      {"events between frames keep their order",
       {{me::Connected{}}, {me::VideoFrame{1, "a"}}, {me::Speaking{{1, 2}}}, {me::Error{"x"}}},
       {{me::Connected{}}, {me::Speaking{{1, 2}}}, {me::Error{"x"}}},
       {{me::VideoFrame{1, "a"}}}},
  };
  for (const CoalescingCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new socket and writer, because the previous case stopped its output.
    TearDown();
    SetUp();
    block_writer();
    for (const mp::MediaEvent &event : c.sent)
      output_->send(event);
    auto reading = read_in_background();
    output_->stop();
    std::vector<mp::MediaEvent> read = reading.get();
    ASSERT_FALSE(read.empty());
    EXPECT_EQ(read.front(), blocker());
    read.erase(read.begin());
    const auto first_frame = std::find_if(read.begin(), read.end(), is_frame);
    const std::vector<mp::MediaEvent> events(read.begin(), first_frame);
    std::vector<mp::MediaEvent> frames(first_frame, read.end());
    EXPECT_EQ(events, c.events);
    EXPECT_TRUE(std::all_of(frames.begin(), frames.end(), is_frame));
    std::vector<mp::MediaEvent> expected_frames = c.frames;
    // Frames have no fixed order among themselves, so both lists are sorted by their JSON text
    // before comparing.
    const auto by_text = [](const mp::MediaEvent &a, const mp::MediaEvent &b) {
      std::string x, y;
      a.append_json(x);
      b.append_json(y);
      return x < y;
    };
    std::sort(frames.begin(), frames.end(), by_text);
    std::sort(expected_frames.begin(), expected_frames.end(), by_text);
    EXPECT_EQ(frames, expected_frames);
    // An ordinary stop does not raise the flag; the tests below see it raised when the writer ends
    // by itself.
    EXPECT_FALSE(stop_->load());
  }
}

TEST_F(OutputTest, ClosedDiscardsPendingFramesAndIsTheLastLine) {
  block_writer();
  output_->send({me::VideoFrame{1, "stale"}});
  output_->send({share(2, "screen")});
  output_->send({me::Error{"the call ended"}});
  // Closed removes both pending frames, as a reconnect does, but the Error queued before it stays.
  output_->send({me::Closed{}});
  auto reading = read_in_background();
  // Destroying the output still writes what is queued, so the background read has to be running
  // already.
  output_.reset();
  const std::vector<mp::MediaEvent> expected = {
      blocker(), {me::Error{"the call ended"}}, {me::Closed{}}};
  EXPECT_EQ(reading.get(), expected);
}

TEST_F(OutputTest, ErrorAndClosedReachTheSocketWhenTheOutputIsDroppedAtOnce) {
  output_->send({me::Error{"Update \"both\"\n"}});
  output_->send({me::Closed{}});
  output_.reset();
  EXPECT_EQ(raw_to_end(), "{\"Error\":\"Update \\\"both\\\"\\n\"}\n\"Closed\"\n");
}

TEST_F(OutputTest, WritesANonFiniteLevelAsNull) {
  // JSON has no NaN, so null takes its place. 0.25 is exact in binary and therefore prints without
  // extra digits.
  output_->send({me::MicrophoneLevel{std::nanf("")}});
  output_->send({me::MicrophoneLevel{0.25F}});
  output_->stop();
  EXPECT_EQ(raw_to_end(), "{\"MicrophoneLevel\":null}\n{\"MicrophoneLevel\":0.25}\n");
}

struct SidesCase {
  uint32_t width;
  uint32_t height;
  std::size_t pixels;
  bool written;
};

TEST_F(OutputTest, ScreenFramesOutsideTheLimitsEndTheWriterBeforeAByteOfThemIsWritten) {
  // Up to 3840x2160 is accepted in either orientation, and the pixel count must be exactly width
  // times height: 4x4 needs 16, so 15 and 17 fail. 3841 and 2161 are one past a limit, and 2x1 has
  // a side that is too short.
  const std::vector<SidesCase> cases = {
      {3840, 2160, 3840 * 2160, true},
      {2160, 3840, 3840 * 2160, true},
      {2, 2, 4, true},
      {3841, 2, 3841 * 2, false},
      {2, 1, 2, false},
      {3840, 2161, 3840 * 2161, false},
      {4, 4, 15, false},
      {4, 4, 17, false},
  };
  for (const SidesCase &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " with " +
                 std::to_string(c.pixels) + " pixels");
    TearDown();
    SetUp();
    me::StreamPixels frame{3, "screen", c.width, c.height, {}};
    frame.pixels.assign(c.pixels, 0x11223344U);
    output_->send({me::Connected{}});
    output_->send({frame});
    // Waiting for the flag makes sure that the writer has given up before Speaking is sent, so
    // that send meets an ended writer.
    if (!c.written) ASSERT_TRUE(wait_for_stop());
    // A writer that ended drops what it is sent, and the sender never notices.
    output_->send({me::Speaking{{1}}});
    auto reading = read_in_background();
    output_->stop();
    std::vector<mp::MediaEvent> expected = {{me::Connected{}}};
    if (c.written) expected.push_back({frame});
    // The frame may have shared the first pass with `Speaking`, which then came first.
    std::vector<mp::MediaEvent> read = reading.get();
    std::erase(read, mp::MediaEvent{me::Speaking{{1}}});
    EXPECT_EQ(read, expected);
    EXPECT_EQ(stop_->load(), !c.written);
  }
}

TEST_F(OutputTest, AReaderThatGoesAwayRaisesTheStopFlagAndLaterSendsReturn) {
  output_->send({me::Connected{}});
  reader_.reset();
  reader_end_.reset();
  output_->send({me::VideoFrame{1, "frame"}});
  ASSERT_TRUE(wait_for_stop());
  for (int i = 0; i < 100; ++i)
    output_->send({me::VideoFrame{1, "frame"}});
  output_->send({me::Closed{}});
  output_->stop();
}

TEST(Runtime, RunsTasksOnTwoThreadsAndDropsTheRestAtShutdown) {
  auto runtime = engine::startup::Runtime::build();
  ASSERT_TRUE(runtime) << runtime.error();
  // Each task waits for the other: only two threads at once let both finish.
  std::atomic<int> arrived = 0;
  std::promise<void> both;
  auto all_done = both.get_future();
  std::atomic<int> finished = 0;
  for (int i = 0; i < 2; ++i)
    boost::asio::post((*runtime)->context(), [&] {
      ++arrived;
      // With a single worker the first task would spin forever waiting for the second; the
      // deadline lets the test fail instead.
      const auto deadline = std::chrono::steady_clock::now() + patience;
      while (arrived.load() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      // The atomic increment gives 2 to one task only, so the promise is set once; a second
      // set_value would throw.
      if (++finished == 2) both.set_value();
    });
  ASSERT_EQ(all_done.wait_for(patience), std::future_status::ready);
  EXPECT_EQ(arrived.load(), 2);

  // A task still queued when the runtime shuts down is destroyed without running.
  struct Dropped {
    std::shared_ptr<bool> dropped;
    ~Dropped() {
      if (dropped) *dropped = true;
    }
  };
  auto dropped = std::make_shared<bool>(false);
  std::promise<void> release;
  // A shared future can be copied into both tasks, so one promise releases the two of them.
  auto released = release.get_future().share();
  std::atomic<bool> ran = false;
  std::atomic<int> busy = 0;
  for (int i = 0; i < 2; ++i)
    boost::asio::post((*runtime)->context(), [&busy, released] {
      ++busy;
      released.wait();
    });
  // Both workers must be held before the next post, or a free one could run that task at once.
  while (busy.load() < 2)
    std::this_thread::yield();
  boost::asio::post((*runtime)->context(), [&ran, guard = Dropped{dropped}] { ran = true; });
  boost::asio::io_context &context = (*runtime)->context();
  // shutdown() runs on its own thread because the tasks holding the workers are released only
  // further down, by this one.
  std::thread shutdown([&] { (*runtime)->shutdown(); });
  // The workers are held until shutdown has asked them to stop.
  while (!context.stopped())
    std::this_thread::yield();
  // Releasing earlier could let a worker pick up the queued task before the stop.
  release.set_value();
  shutdown.join();
  EXPECT_FALSE(ran.load());
  EXPECT_TRUE(*dropped);
}

} // namespace
} // namespace output_test
