// The meter's reduction of a report to one stream metrics record, on hand-built entry lists.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

#include "client_core/media_protocol.hpp"
#include "common/channel.hpp"
#include "engine/metrics.hpp"

namespace {

namespace st = rtc::stats;
using namespace std::chrono_literals;

// Fills in just the kind and the byte counter. A test that checks other fields sets them on the
// returned entry, so whatever it doesn't set keeps its default.
st::OutboundRtpStats outbound(uint64_t bytes, std::string kind = "video") {
  st::OutboundRtpStats out;
  out.stream.kind = std::move(kind);
  out.sent.bytesSent = bytes;
  return out;
}

st::InboundRtpStats inbound(uint64_t bytes) {
  st::InboundRtpStats in;
  in.stream.kind = "video";
  in.inbound.bytesReceived = bytes;
  return in;
}

// The rate is the growth of the summed byte counter times eight, divided by the seconds since the
// previous sample. A single meter therefore has to see the samples in time order.
TEST(StreamMeter, BitrateFromByteGrowth) {
  const auto t0 = metrics::Clock::time_point{} + 10s;
  metrics::Meter meter(t0);
  // The first sample only sets the base.
  EXPECT_EQ(meter.sample({outbound(100'000)}, 7, true, t0 + 2s).bitrate, 0u);
  // 100,000 more bytes in 2 s are 800,000 bits, so 400,000 bit/s. The next sample sums two layers
  // to 250,000 bytes, 50,000 above this one, which gives 200,000 bit/s.
  EXPECT_EQ(meter.sample({outbound(200'000)}, 7, true, t0 + 4s).bitrate, 400'000u);
  // Several video layers add up; audio entries and the other direction do not count.
  EXPECT_EQ(meter.sample({outbound(150'000), outbound(100'000), outbound(9'999'999, "audio"),
                          inbound(9'999'999)},
                         7, true, t0 + 6s)
                .bitrate,
            200'000u);
}

// A byte counter that falls must not wrap around in the unsigned subtraction. The meter reports 0
// for that sample and counts on from the lower value. The last step adds 1 byte at an unchanged
// time: 8 bits giving 8,000 bit/s means the elapsed time is taken as at least 1 ms.
TEST(StreamMeter, CounterGoingBackStartsANewBase) {
  const auto t0 = metrics::Clock::time_point{};
  metrics::Meter meter(t0);
  meter.sample({inbound(5'000'000)}, 3, false, t0 + 2s);
  EXPECT_EQ(meter.sample({inbound(1'000)}, 3, false, t0 + 4s).bitrate, 0u);
  EXPECT_EQ(meter.last_bytes, 1'000u);
  // Growth is measured from the new base of 1,000, not from the old 5,000,000: 10,000 bytes in 2 s
  // are 40,000 bit/s.
  EXPECT_EQ(meter.sample({inbound(11'000)}, 3, false, t0 + 6s).bitrate, 40'000u);
  // No time passed: the shortest time base keeps the figure finite.
  EXPECT_EQ(meter.sample({inbound(11'001)}, 3, false, t0 + 6s).bitrate, 8'000u);
}

// Checks the fields that are filled when sending. None of them depends on elapsed time, so a new
// meter and a single sample are enough.
TEST(StreamMeter, SendingRecord) {
  struct Case {
    double total_encode;
    uint32_t frames;
    double encode_ms;
  };
  // The encode time is the average per frame in milliseconds: 0.5 s over 4 frames is 125 ms. With
  // no frame encoded yet the divisor counts as 1, which yields 500 ms instead of a division by
  // zero.
  for (const Case c : {Case{0.5, 0, 500.0}, Case{0.5, 4, 125.0}}) {
    auto out = outbound(0);
    out.outbound.frameWidth = 1280;
    out.outbound.frameHeight = 720;
    out.outbound.framesPerSecond = 30;
    out.outbound.encoderImplementation = "vp8enc";
    out.outbound.qualityLimitationReason = st::QualityLimitationReason::Cpu;
    out.outbound.totalEncodeTime = c.total_encode;
    out.outbound.framesEncoded = c.frames;
    metrics::Meter meter;
    const auto record = meter.sample({out}, 42, true);
    EXPECT_EQ(record.user_id, 42);
    EXPECT_TRUE(record.sending);
    EXPECT_EQ(record.width, 1280u);
    EXPECT_EQ(record.height, 720u);
    EXPECT_EQ(record.fps, 30.0);
    EXPECT_EQ(record.encoder, "vp8enc");
    EXPECT_EQ(record.quality_limitation, "Cpu");
    EXPECT_DOUBLE_EQ(record.encode_ms, c.encode_ms);
    EXPECT_EQ(record.dropped_frames, 0u);
  }
}

// Loss is lost / (lost + received) as a percentage, so 5 lost and 95 received give 5 %. Nothing
// lost and nothing received has to give 0, not the NaN of 0 / 0.
TEST(StreamMeter, ReceivedLoss) {
  struct Case {
    // Signed, because RTP loss counts can drop below zero when duplicates arrive. Such a count is
    // reported as 0 %.
    int64_t lost;
    uint64_t received;
    double percent;
  };
  for (const Case c : {Case{-3, 100, 0.0}, Case{5, 95, 5.0}, Case{0, 0, 0.0}}) {
    auto in = inbound(0);
    in.received.packetsLost = c.lost;
    in.received.packetsReceived = c.received;
    in.received.jitter = 0.004;
    in.inbound.framesDropped = 2;
    metrics::Meter meter;
    const auto record = meter.sample({in}, 9, false);
    EXPECT_FALSE(record.sending);
    EXPECT_DOUBLE_EQ(record.loss_percent, c.percent) << c.lost << " of " << c.received;
    // Jitter arrives in seconds and is recorded in milliseconds, so 0.004 becomes 4.
    EXPECT_DOUBLE_EQ(record.jitter_ms, 4.0);
    EXPECT_EQ(record.dropped_frames, 2u);
    // The encoder name and the quality limit describe the sending side and stay empty on a
    // received stream.
    EXPECT_EQ(record.encoder, "");
    EXPECT_EQ(record.quality_limitation, "");
  }
}

// When sending, loss comes from the fraction the remote side reports, scaled by 100. Values
// outside 0 to 1 are cut to the range, so 1.5 gives 100 and -0.1 gives 0.
TEST(StreamMeter, RemoteFractionLostClamped) {
  for (const auto [fraction, percent] : {std::pair{1.5, 100.0}, std::pair{-0.1, 0.0},
                                         std::pair{0.25, 25.0}}) {
    st::RemoteInboundRtpStats remote;
    remote.stream.kind = "video";
    remote.remote_inbound.fractionLost = fraction;
    metrics::Meter meter;
    EXPECT_DOUBLE_EQ(meter.sample({remote}, 1, true).loss_percent, percent) << fraction;
  }
}

st::CandidatePairStats pair(double rtt, bool nominated = true) {
  st::CandidatePairStats p;
  p.pair.nominated = nominated;
  p.pair.currentRoundTripTime = rtt;
  return p;
}

// Entries are taken in list order. When sending, a remote entry sets the round trip, while a
// nominated pair can only raise it. The same two entries can thus give 50 ms or 30 ms depending on
// which comes first.
TEST(StreamMeter, RoundTripOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  st::RemoteInboundRtpStats remote;
  remote.stream.kind = "video";
  remote.remote_inbound.roundTripTime = 0.030;
  struct Case {
    // The order within the list is part of the case and must not be rearranged.
    std::vector<st::RtcStats> entries;
    bool sending;
    double rtt_ms;
  };
  const Case cases[] = {
      {{remote, pair(0.020)}, true, 30.0},      // the pair cannot lower the remote figure
      {{remote, pair(0.050)}, true, 50.0},      // the larger wins
      {{pair(0.050), remote}, true, 30.0},      // a later remote entry overwrites
      {{pair(0.050, false)}, false, 0.0},       // not nominated: passed over
      {{pair(0.010), pair(0.040)}, false, 40.0},
      {{pair(nan), pair(0.015)}, false, 15.0},  // a NaN candidate leaves the value
      {{remote, pair(0.020)}, false, 20.0},     // receiving reads pairs only
  };
  for (const Case &c : cases) {
    metrics::Meter meter;
    EXPECT_DOUBLE_EQ(meter.sample(c.entries, 1, c.sending).rtt_ms, c.rtt_ms);
  }
  // A NaN from the remote entry must not stick. Ordered comparisons with NaN are false, so a
  // stored NaN could keep the valid 12 ms of the pair from taking over.
  st::RemoteInboundRtpStats bad = remote;
  bad.remote_inbound.roundTripTime = nan;
  metrics::Meter meter;
  EXPECT_DOUBLE_EQ(meter.sample({bad, pair(0.012)}, 1, true).rtt_ms, 12.0);
}

// JSON has no literal for NaN or infinity, so writing them as numbers would make the whole event
// unparsable. The test looks at the raw text, where null has to appear in their place.
TEST(StreamMeter, NonFiniteValuesWrittenAsNull) {
  media_protocol::StreamMetrics record;
  record.rtt_ms = std::numeric_limits<double>::quiet_NaN();
  record.fps = std::numeric_limits<double>::infinity();
  std::string text;
  media_protocol::MediaEvent{media_protocol::media_event::StreamMetrics{record}}.append_json(text);
  EXPECT_NE(text.find(R"("rtt_ms":null)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("fps":null)"), std::string::npos) << text;
}

} // namespace

namespace {

// The task against a scripted query: a failing tick sends nothing and the meter keeps its base.
TEST(StreamMetricsTask, SamplesUntilDroppedAndSurvivesFailures) {
  auto [sender, receiver] = common::channel::Channel<media_protocol::MediaEvent>::bounded(8);
  // Shared between the test and the query, so the count stays valid for as long as either of them
  // holds it.
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto task = std::make_unique<metrics::Task>(
      [calls](std::chrono::milliseconds deadline)
          -> std::expected<std::vector<rtc::stats::RtcStats>, std::string> {
        EXPECT_EQ(deadline, 1000ms);
        const int call = ++*calls;
        // The failure falls between two good reports. That shows both that the task goes on
        // afterwards and that the base of the first report survives.
        if (call == 2) return std::unexpected(std::string("refused report"));
        // The byte counter follows the call number: call 1 reports 1,000 bytes and call 3 reports
        // 3,000.
        return std::vector<rtc::stats::RtcStats>{outbound(static_cast<uint64_t>(call) * 1000)};
      },
      sender, 5, true);
  auto first = receiver.recv();
  ASSERT_TRUE(first.has_value());
  // Refers into `first`, which has to stay alive while the record is read.
  const auto &one = std::get<media_protocol::media_event::StreamMetrics>(first->value).metrics;
  EXPECT_EQ(one.user_id, 5);
  EXPECT_TRUE(one.sending);
  EXPECT_EQ(one.bitrate, 0u);
  auto second = receiver.recv();
  ASSERT_TRUE(second.has_value());
  // The refused call 2 produced no event, so the second event can come from call 3 at the
  // earliest.
  EXPECT_GE(calls->load(), 3);
  // 2000 bytes over the two periods since the first sample: about 4000 bit/s, a little more when
  // a busy machine took the first sample late and the next on time.
  const auto &two = std::get<media_protocol::media_event::StreamMetrics>(second->value).metrics;
  // Had the failed tick reset the meter, this record would only set a new base and its rate would
  // be 0.
  EXPECT_GT(two.bitrate, 0u);
  EXPECT_LE(two.bitrate, 4400u);
  task.reset();
  const int after = calls->load();
  // Three calls were needed for the two records. The bound leaves room for one more tick between
  // the second record and the end of the task.
  EXPECT_LE(after, 4);
}

} // namespace
