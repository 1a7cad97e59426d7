/*
 * Samples one video stream's statistics on a thread of its own and offers each result as an event.
 * The two factory functions bind a room, a track sid and a direction into a query; the task's
 * thread runs it every period and hands the report to a meter on its own stack. The meter keeps
 * the last byte total and its time, which turns a growing counter into a bitrate.
 */
#include "engine/metrics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "room/room.hpp"

namespace metrics {

namespace st = rtc::stats;

namespace {

// A NaN operand is passed over, so one bad pair cannot hide the others.
double larger(double running, double candidate) {
  if (std::isnan(candidate)) return running;
  if (std::isnan(running)) return candidate;
  return std::max(running, candidate);
}

uint64_t to_bitrate(double bits_per_second) {
  // The negated test also catches NaN. Together with the next check it keeps the cast defined,
  // since converting a double beyond the range of `uint64_t` is undefined behaviour.
  if (!(bits_per_second > 0)) return 0;
  if (bits_per_second >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(bits_per_second);
}

} // namespace

media_protocol::StreamMetrics Meter::sample(std::vector<st::RtcStats> stats, int64_t user_id,
                                            bool sending, Clock::time_point now) {
  media_protocol::StreamMetrics record;
  record.user_id = user_id;
  record.sending = sending;
  uint64_t bytes = 0;
  double running_rtt = 0.0;
  // Byte counts add up over matching entries, while the other stream fields keep the last one's
  // value: two outbound video entries of 1000 and 3000 bytes count as 4000.
  for (const st::RtcStats &entry : stats) {
    if (const auto *in = std::get_if<st::InboundRtpStats>(&entry)) {
      if (sending || in->stream.kind != "video") continue;
      bytes += in->inbound.bytesReceived;
      record.fps = in->inbound.framesPerSecond;
      record.width = in->inbound.frameWidth;
      record.height = in->inbound.frameHeight;
      record.dropped_frames = in->inbound.framesDropped;
      // The loss counter is signed and can go negative when duplicates arrive. 980 received and 20
      // lost give 20 * 100 / 1000 = 2 percent; the divisor's floor of 1 makes an empty stream 0.
      const double lost = static_cast<double>(std::max<int64_t>(in->received.packetsLost, 0));
      record.loss_percent =
          lost * 100.0 /
          std::max(static_cast<double>(in->received.packetsReceived) + lost, 1.0);
      record.jitter_ms = in->received.jitter * 1000.0;
    } else if (const auto *out = std::get_if<st::OutboundRtpStats>(&entry)) {
      if (!sending || out->stream.kind != "video") continue;
      bytes += out->sent.bytesSent;
      record.fps = out->outbound.framesPerSecond;
      record.width = out->outbound.frameWidth;
      record.height = out->outbound.frameHeight;
      record.encoder = out->outbound.encoderImplementation;
      record.quality_limitation = std::string(st::display_name(out->outbound.qualityLimitationReason));
      // An average over all frames encoded so far, not the last period: 1.5 s for 300 frames is 5
      // ms.
      record.encode_ms = out->outbound.totalEncodeTime * 1000.0 /
                         std::max(static_cast<double>(out->outbound.framesEncoded), 1.0);
    } else if (const auto *remote = std::get_if<st::RemoteInboundRtpStats>(&entry)) {
      if (!sending || remote->stream.kind != "video") continue;
      record.rtt_ms = remote->remote_inbound.roundTripTime * 1000.0;
      running_rtt = record.rtt_ms;
      const double loss = remote->remote_inbound.fractionLost * 100.0;
      record.loss_percent = std::isnan(loss) ? loss : std::clamp(loss, 0.0, 100.0);
      record.jitter_ms = remote->received.jitter * 1000.0;
    } else if (const auto *pair = std::get_if<st::CandidatePairStats>(&entry)) {
      if (!pair->pair.nominated) continue;
      running_rtt = larger(running_rtt, pair->pair.currentRoundTripTime * 1000.0);
      record.rtt_ms = running_rtt;
    }
  }
  if (last_bytes) {
    // A counter that went backwards (a new stream after a republication) starts a new base.
    const uint64_t delta = bytes >= *last_bytes ? bytes - *last_bytes : 0;
    // 500,000 bytes in 2 s make 2,000,000 bits per second. The floor of 1 ms avoids dividing by
    // zero when two samples share a time.
    const double seconds =
        std::max(std::chrono::duration<double>(now - last_at).count(), 0.001);
    record.bitrate = to_bitrate(static_cast<double>(delta) * 8.0 / seconds);
  }
  last_bytes = bytes;
  last_at = now;
  return record;
}

Task::Task(StatsQuery query, EventSender events, int64_t user_id, bool sending) {
  thread_ = std::thread([this, query = std::move(query), events = std::move(events), user_id,
                         sending]() mutable {
    run(std::move(query), std::move(events), user_id, sending);
  });
}

Task::~Task() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so the change cannot fall between the thread's check of the flag and
    // its sleep, where the wake-up would be lost.
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Task::run(StatsQuery query, EventSender events, int64_t user_id, bool sending) {
  Meter meter;
  Clock::time_point tick = Clock::now(); // the first tick is due at once
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (wake_.wait_until(lock, tick, [&] { return stopping_; })) return;
    }
    // Ticks missed while a request was under way are skipped, not caught up.
    tick = std::max(tick + sampling_period, Clock::now());
    auto report = query(std::chrono::duration_cast<std::chrono::milliseconds>(stats_deadline));
    // The meter keeps its old base, so the next good report spreads the growth over the whole gap,
    // about 4 s after one failed tick.
    if (!report) continue;
    media_protocol::StreamMetrics record = meter.sample(std::move(*report), user_id, sending);
    (void)events.try_send(
        media_protocol::MediaEvent{media_protocol::media_event::StreamMetrics{std::move(record)}});
  }
}

std::unique_ptr<Task> sending(std::shared_ptr<const room::Room> room, std::string track_sid, EventSender events,
                              int64_t user_id) {
  // The query owns a share of the room, so the room outlives every request the task makes.
  return std::make_unique<Task>(
      [room = std::move(room), sid = std::move(track_sid)](std::chrono::milliseconds deadline) {
        return room->local_track_stats(sid, deadline);
      },
      std::move(events), user_id, true);
}

std::unique_ptr<Task> receiving(std::shared_ptr<const room::Room> room, std::string track_sid, EventSender events,
                                int64_t user_id) {
  return std::make_unique<Task>(
      [room = std::move(room), sid = std::move(track_sid)](std::chrono::milliseconds deadline) {
        return room->remote_track_stats(sid, deadline);
      },
      std::move(events), user_id, false);
}

} // namespace metrics
