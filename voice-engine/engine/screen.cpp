/*
 * Lists what can be shared, turns a requested height and frame rate into encoder limits, and runs
 * a share from its first grabbed picture to its unpublication. `publish` starts a capture thread
 * and waits on a one-place slot for its first frame size or error; only then does it create and
 * publish the video track, followed by system audio if asked for. From then on pictures go from
 * the capture thread straight into the video source, and audio blocks go through a queue to a
 * detached feed thread. `stop` mutes, joins the capture and unpublishes, while the share's
 * destructor does the same without unpublishing.
 */
#include "engine/screen.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <limits>

#include "native/audio_source.hpp"
#include "native/media_stream.hpp"
#include "native/peer_connection.hpp"
#include "room/room.hpp"
#include "rtc/audio_source.hpp"

namespace engine::screen {

namespace mp = media_protocol;

std::optional<Quality> quality_of(uint32_t height, uint32_t fps) {
  if (fps != 15 && fps != 30 && fps != 60) {
    return std::nullopt;
  }
  int32_t bitrate = 0;
  switch (height) {
  case 720:
    bitrate = 3'000'000;
    break;
  case 1080:
    bitrate = 6'000'000;
    break;
  case 1440:
    bitrate = 10'000'000;
    break;
  case 2160:
    bitrate = 20'000'000;
    break;
  default:
    return std::nullopt;
  }
  // The four heights divide evenly, so the width is exact: 1080 * 16 / 9 = 1920. At 60 fps the
  // bitrate doubles, which makes 12,000,000 for 1080.
  return Quality{height * 16 / 9, height, fps == 60 ? bitrate * 2 : bitrate};
}

bool hardware_encoding_usable() {
  // Only the variable's presence counts; its value is not read.
  if (std::getenv("VELMORA_DISABLE_GPU_CAPTURE") != nullptr) {
    return false;
  }
  const auto available = rtc::list_available_video_encoder_backends();
  return std::ranges::find(available, rtc::VideoEncoderBackend::Hardware) != available.end();
}

PublishOptions publish_options(const mp::StreamSettings &settings, bool hardware) {
  PublishOptions options;
  const auto quality = quality_of(settings.height, settings.fps);
  options.max_bitrate = quality ? quality->max_bitrate : 0;
  options.max_framerate = settings.fps;
  options.video_codec = hardware ? "h264" : "vp8";
  options.backend =
      hardware ? rtc::VideoEncoderBackend::Hardware : rtc::VideoEncoderBackend::Software;
  // The frame rate is tested before the profile, so a 60 fps share holds both rate and resolution
  // even when clarity was chosen.
  if (settings.fps == 60) {
    options.degradation = rtc::DegradationPreference::MaintainFramerateAndResolution;
  } else if (settings.profile == client_core::call_types::StreamProfile::clarity) {
    options.degradation = rtc::DegradationPreference::MaintainResolution;
  } else {
    options.degradation = rtc::DegradationPreference::MaintainFramerate;
  }
  return options;
}

// Bitrate, frame rate and degradation preference carry over. For a share that was already on
// software the result equals the input, so the second attempt is a plain repeat.
PublishOptions fallback_options(PublishOptions options) {
  options.video_codec = "vp8";
  options.backend = rtc::VideoEncoderBackend::Software;
  return options;
}

namespace {

uint32_t even_side(double value) {
  // The clamp keeps the cast to `uint32_t` defined. Clearing the lowest bit then rounds down to
  // even, so 1079.6 becomes 1079 and then 1078; I420 stores colour at half size in both
  // directions.
  const double cut =
      std::floor(std::clamp(value, 0.0, static_cast<double>(std::numeric_limits<uint32_t>::max())));
  const auto side = static_cast<uint32_t>(cut) & ~uint32_t{1};
  return std::max<uint32_t>(side, 2);
}

} // namespace

std::optional<Size> output_size(int32_t width, int32_t height, uint32_t height_limit) {
  if (width < 2 || height < 2 || width > max_frame_side || height > max_frame_side) {
    return std::nullopt;
  }
  // The tighter of the two limits wins, so the aspect ratio holds but for the rounding: 7680x2160
  // with a limit of 2160 gives min(1.0, 0.5), hence 3840x1080. The cap at 1.0 leaves smaller
  // pictures at their own size.
  double scale =
      std::min(static_cast<double>(height_limit) / height, static_cast<double>(max_width) / width);
  scale = std::min(scale, 1.0);
  return Size{even_side(width * scale), even_side(height * scale)};
}

namespace {

void append(std::vector<mp::StreamSource> &out, const std::vector<rtc::CaptureSource> &list,
            mp::StreamSourceKind kind) {
  // The number in a made-up title is the entry's place in its own list, so an untitled entry after
  // a titled one is "Display 2".
  for (std::size_t i = 0; i < list.size() && i < max_listed; ++i) {
    out.push_back(mp::StreamSource{kind, list[i].id,
                                   list[i].title.empty() ? "Display " + std::to_string(i + 1)
                                                         : list[i].title});
  }
}

std::vector<rtc::CaptureSource> list_of(rtc::DesktopCaptureSourceType type) {
  auto capturer = rtc::DesktopCapturer::create({type, true});
  // A capturer that cannot be created yields an empty list, so the other kind of source is still
  // offered.
  return capturer ? capturer->get_source_list() : std::vector<rtc::CaptureSource>{};
}

} // namespace

std::vector<mp::StreamSource> sources_from(const std::vector<rtc::CaptureSource> &screens,
                                           const std::vector<rtc::CaptureSource> &windows) {
  std::vector<mp::StreamSource> out;
  append(out, screens, mp::StreamSourceKind::screen);
  append(out, windows, mp::StreamSourceKind::window);
  return out;
}

std::vector<mp::StreamSource> sources() {
  // The picker entry carries no id, and it is the one kind that `publish` accepts without one.
  if (std::getenv("WAYLAND_DISPLAY") != nullptr) {
    return {mp::StreamSource{mp::StreamSourceKind::system_picker, std::nullopt,
                             std::string(system_picker_name)}};
  }
  return sources_from(list_of(rtc::DesktopCaptureSourceType::Screen),
                      list_of(rtc::DesktopCaptureSourceType::Window));
}

void ReportSlot::try_send(Report report) {
  {
    const std::lock_guard guard(lock_);
    // The unread report wins and the newer one is lost. That suits the start of a share, which
    // needs just one delivered size or one error.
    if (report_ || receiver_closed_ || sender_closed_) {
      return;
    }
    report_ = std::move(report);
  }
  changed_.notify_all();
}

void ReportSlot::close_sender() {
  {
    const std::lock_guard guard(lock_);
    // A report already in the slot stays there and can still be read after the close.
    sender_closed_ = true;
  }
  changed_.notify_all();
}

void ReportSlot::close_receiver() {
  // Nobody is notified, because the sending side never waits.
  const std::lock_guard guard(lock_);
  receiver_closed_ = true;
  report_.reset();
}

ReportSlot::Outcome ReportSlot::wait(std::chrono::milliseconds limit, Report &out) {
  std::unique_lock guard(lock_);
  if (!changed_.wait_for(guard, limit, [&] { return report_.has_value() || sender_closed_; })) {
    return Outcome::TimedOut;
  }
  // The report is looked at before the closed flag: a capture thread that fails sends its error
  // text and closes at once, and the text must not be lost to `Closed`.
  if (report_) {
    out = std::move(*report_);
    report_.reset();
    return Outcome::Report;
  }
  return Outcome::Closed;
}

std::optional<Size> deliver(const rtc::DesktopFrame &frame, uint32_t height_limit,
                            const rtc::NativeVideoSource &source) {
  const int32_t width = frame.width();
  const int32_t height = frame.height();
  const auto size = output_size(width, height, height_limit);
  // The size check comes first, so both sides are positive and at most 16384 before `4 * width`
  // and the casts. The data must then hold every row: 1920x1080 with a stride of 7680 needs
  // 8,294,400 bytes.
  if (!size || frame.stride() < 4 * width ||
      frame.data().size() <
          static_cast<std::size_t>(frame.stride()) * static_cast<std::size_t>(height)) {
    return std::nullopt;
  }
  rtc::I420Buffer buffer =
      rtc::I420Buffer::create(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  const auto strides = buffer.strides();
  auto planes = buffer.data_mut();
  rtc::argb_to_i420(frame.data(), static_cast<uint32_t>(frame.stride()), planes.y, strides.y,
                    planes.u, strides.u, planes.v, strides.v, width, height);
  // Conversion runs at the grabbed size, and the scaling pass is skipped when the picture already
  // fits.
  if (size->width != static_cast<uint32_t>(width) ||
      size->height != static_cast<uint32_t>(height)) {
    buffer = buffer.scale(size->width, size->height);
  }
  (void)source.capture_frame(
      rtc::VideoFrame{rtc::VideoRotation::R0, 0, std::nullopt, std::move(buffer)});
  return size;
}

namespace {

rtc::DesktopCaptureSourceType type_of(mp::StreamSourceKind kind) {
  switch (kind) {
  case mp::StreamSourceKind::screen:
    return rtc::DesktopCaptureSourceType::Screen;
  case mp::StreamSourceKind::window:
    return rtc::DesktopCaptureSourceType::Window;
  case mp::StreamSourceKind::system_picker:
    break;
  }
  return rtc::DesktopCaptureSourceType::Generic;
}

} // namespace

Capture::Capture(CaptureSettings settings, rtc::NativeVideoSource source,
                 std::shared_ptr<ReportSlot> slot)
    : frame_rate_(std::make_shared<std::atomic<uint32_t>>(settings.fps)) {
  // The thread gets its own copies of the shared pointers and settings and never touches `this`.
  thread_ = std::thread([settings, source = std::move(source), slot, stop = stop_, failed = failed_,
                         rate = frame_rate_] {
    // Closes the slot on every way out, so a waiting `publish` learns at once that no frame will
    // come. Declared before the capturer, it is destroyed after it.
    struct CloseOnExit {
      ReportSlot &slot;
      ~CloseOnExit() { slot.close_sender(); }
    } close_on_exit{*slot};
    auto capturer = rtc::DesktopCapturer::create({type_of(settings.kind), true});
    if (!capturer) {
      slot->try_send(std::string(unavailable_text));
      return;
    }
    std::optional<uint64_t> selected;
    if (settings.kind != mp::StreamSourceKind::system_picker) {
      // The list is read afresh because a window may have closed since it was offered. A missing
      // id matches nothing and ends the same way.
      for (const auto &entry : capturer->get_source_list()) {
        if (settings.source_id && entry.id == *settings.source_id) {
          selected = entry.id;
          break;
        }
      }
      if (!selected) {
        slot->try_send(std::string(source_gone_text));
        return;
      }
    }
    uint32_t applied = settings.fps;
    capturer->set_max_frame_rate(applied);
    capturer->start_capture([&](rtc::DesktopCaptureResult result) {
      if (rate->load() == 0) {
        return;
      }
      if (const auto *error = std::get_if<rtc::DesktopCaptureError>(&result)) {
        // Other errors are passed over and the next grab tries again. A permanent one ends the
        // loop below, and before the first frame `publish` then sees the slot closed.
        if (*error == rtc::DesktopCaptureError::Permanent) {
          failed->store(true);
        }
        return;
      }
      // A dropped picture sends no report, so `publish` keeps waiting for a usable one.
      if (auto size = deliver(std::get<rtc::DesktopFrame>(result), settings.height, source)) {
        slot->try_send(*size);
      }
    });
    if (selected) {
      (void)capturer->select_source(*selected);
    }
    for (;;) {
      const auto began = std::chrono::steady_clock::now();
      const uint32_t now_rate = rate->load();
      if (now_rate != 0) {
        if (now_rate != applied) {
          applied = now_rate;
          capturer->set_max_frame_rate(applied);
        }
        capturer->capture_frame();
      }
      // The period counts from the start of the grab: at 30 fps it is 33,333 µs, so a grab of 10
      // ms leaves about 23 ms to wait. The floor of 10 also rules out a division by zero.
      const auto period = std::chrono::microseconds(1'000'000 / std::max<uint32_t>(now_rate, 10));
      if (failed->load()) {
        break;
      }
      std::unique_lock guard(stop->lock);
      // Waiting on the condition instead of sleeping lets the destructor end the thread in the
      // middle of a period.
      if (stop->changed.wait_until(guard, began + period, [&] { return stop->requested; })) {
        break;
      }
    }
  });
}

Capture::~Capture() {
  {
    const std::lock_guard guard(stop_->lock);
    stop_->requested = true;
  }
  stop_->changed.notify_all();
  if (thread_.joinable()) {
    // Waits out a grab that is under way; after this no more pictures reach the source.
    thread_.join();
  }
}

room::TrackPublishOptions room_options(const PublishOptions &options, const std::string &name) {
  room::TrackPublishOptions out;
  out.name = name;
  out.source = options.source;
  out.max_bitrate = options.max_bitrate;
  out.max_framerate = options.max_framerate;
  out.encoder_backend = static_cast<int32_t>(options.backend);
  out.degradation_preference = static_cast<int32_t>(options.degradation);
  return out;
}

Share::~Share() {
  if (video_track) {
    video_track->set_enabled(false);
  }
  if (audio) {
    audio->track->set_enabled(false);
    audio->source->clear_buffer();
    // Closing the queue is what lets the detached feed thread finish.
    audio->queue->close_sender();
  }
  capture.reset();
}

std::expected<void, std::string> Share::audio_filtered(std::string_view id, std::string_view pcm,
                                                       bool includes_call_audio) const {
  // Tested before anything else, so a late block for an earlier share is ignored rather than
  // reported as an error.
  if (id != stream_id) {
    return {};
  }
  if (pcm.size() > max_block_text) {
    return std::unexpected(std::string(block_too_large_text));
  }
  if (!audio) {
    return {};
  }
  auto samples = decode_block(pcm);
  if (!samples) {
    return std::unexpected(std::move(samples.error()));
  }
  // A full queue still counts as success; only a closed one is an error.
  if (audio->queue->try_put(PcmBlock{std::move(*samples), includes_call_audio}) ==
      PcmQueue::Put::Closed) {
    return std::unexpected(std::string(input_stopped_text));
  }
  return {};
}

namespace {

// Runs `work` on a thread of its own and waits at most `limit` for it; a late end is ignored.
void bounded(std::function<void()> work, std::chrono::milliseconds limit) {
  // Shared with the thread, so work that ends after the limit still has a valid promise to fulfil.
  // For the same reason `work` must own all it uses, and the callers capture copies.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([done, work = std::move(work)] {
    work();
    done->set_value();
  }).detach();
  (void)finished.wait_for(limit);
}

std::expected<void, std::string>
publish_system_audio(const Publisher &room,
                     const std::shared_ptr<livekit_ffi::PeerConnectionFactory> &factory,
                     Share &share) {
  auto created = rtc::NativeAudioSource::create({}, 48'000, 2, 0);
  if (!created) {
    return std::unexpected(created.error().message);
  }
  auto source = std::make_shared<rtc::NativeAudioSource>(std::move(*created));
  std::shared_ptr<livekit_ffi::MediaStreamTrack> track =
      factory->create_audio_track("system-audio", source->native());
  room::TrackPublishOptions options;
  options.name = "system-audio";
  options.source = 4; // screen-share audio
  options.dtx = false;
  options.max_bitrate = system_audio_bitrate;
  auto sid = room.publish(track, options);
  if (!sid) {
    track->set_enabled(false);
    return std::unexpected(std::move(sid.error()));
  }
  auto queue = std::make_shared<PcmQueue>();
  // Set only once the track is published, so a failure above leaves the share without audio and
  // `stop` with no audio sid to unpublish.
  share.audio = SystemAudio{track, std::move(*sid), queue, source->native()};
  SystemAudioFeed feed(
      [factory](std::span<int16_t> frame) { return factory->filter_loopback(frame); },
      [source](std::span<const int16_t> frame) {
        return source->capture_frame(rtc::AudioFrame{frame, 48'000, 2, 480}).has_value();
      });
  // The feed's callbacks hold shares of the factory and the source, which keeps both alive on the
  // detached thread after the share is gone.
  std::thread([feed = std::move(feed), queue]() mutable {
    run_system_audio(std::move(feed), queue);
  }).detach();
  return {};
}

} // namespace

std::expected<std::unique_ptr<Share>, std::string>
publish(const Publisher &room, const std::shared_ptr<livekit_ffi::PeerConnectionFactory> &factory,
        const std::string &stream_id, const mp::StreamSettings &settings,
        const std::shared_ptr<std::atomic<bool>> &cancelled, bool hardware, ShareLimits limits) {
  const auto quality = quality_of(settings.height, settings.fps);
  if (!quality) {
    return std::unexpected(std::string(unsupported_quality_text));
  }
  if (settings.source != mp::StreamSourceKind::system_picker && !settings.source_id) {
    return std::unexpected(std::string(no_source_text));
  }
  rtc::NativeVideoSource source({quality->width, quality->height},
                                settings.profile ==
                                    client_core::call_types::StreamProfile::clarity);
  auto slot = std::make_shared<ReportSlot>();
  auto share = std::make_unique<Share>();
  share->stream_id = stream_id;
  // From here an early return destroys the share, which stops and joins the capture thread.
  share->capture = std::make_unique<Capture>(
      CaptureSettings{settings.source, settings.source_id, settings.height, settings.fps}, source,
      slot);
  const auto deadline = std::chrono::steady_clock::now() + limits.first_frame;
  for (;;) {
    if (cancelled->load()) {
      return std::unexpected(std::string("cancelled"));
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) {
      return std::unexpected(std::string(timed_out_text));
    }
    Report report;
    // Nothing signals the slot on cancellation, so the wait is cut into slices of at most 50 ms
    // and the flag is read between them.
    const auto outcome = slot->wait(std::min(left, std::chrono::milliseconds(50)), report);
    if (outcome == ReportSlot::Outcome::Closed) {
      return std::unexpected(std::string(stopped_early_text));
    }
    if (outcome == ReportSlot::Outcome::Report) {
      if (const auto *text = std::get_if<std::string>(&report)) {
        return std::unexpected(*text);
      }
      break;
    }
  }
  const std::string name = "screen-" + stream_id;
  // Created only after a frame has arrived, so a refused or failed capture never shows up as a
  // publication.
  share->video_track = factory->create_video_track(name, source.native());
  const PublishOptions options = publish_options(settings, hardware);
  auto sid = room.publish(share->video_track, room_options(options, name));
  if (!sid) {
    sid = room.publish(share->video_track, room_options(fallback_options(options), name));
  }
  if (!sid) {
    return std::unexpected(std::move(sid.error()));
  }
  share->video_sid = std::move(*sid);
  if (settings.include_audio) {
    auto published = publish_system_audio(room, factory, *share);
    if (!published) {
      // The video is already published here, so dropping the share would not be enough; `stop`
      // takes the publication back.
      stop(std::move(share), room, limits);
      return std::unexpected(std::move(published.error()));
    }
  }
  // The flag may have been raised while the publish calls were running, which do not look at it.
  if (cancelled->load()) {
    stop(std::move(share), room, limits);
    return std::unexpected(std::string("cancelled"));
  }
  slot->close_receiver();
  return share;
}

void stop(std::unique_ptr<Share> share, const Publisher &room, ShareLimits limits) {
  if (!share) {
    return;
  }
  if (share->video_track) {
    share->video_track->set_enabled(false);
  }
  share->capture.reset();
  if (share->audio) {
    // Moved out so that the share's destructor finds no audio and does not close it a second time.
    SystemAudio audio = std::move(*share->audio);
    share->audio.reset();
    audio.track->set_enabled(false);
    audio.queue->close_sender();
    // Each publication has its own limit, so with the defaults the two calls wait at most 10 s in
    // all.
    bounded([unpublish = room.unpublish, sid = audio.sid] { unpublish(sid); }, limits.unpublish);
  }
  if (!share->video_sid.empty()) {
    bounded([unpublish = room.unpublish, sid = share->video_sid] { unpublish(sid); },
            limits.unpublish);
  }
}

void republished(Share &share, std::string_view previous_sid, std::string_view new_sid) {
  // `stop` unpublishes by the stored sid, so it has to follow the track's new publication. A sid
  // that matches neither track changes nothing.
  if (share.video_sid == previous_sid) {
    share.video_sid = new_sid;
  }
  if (share.audio && share.audio->sid == previous_sid) {
    share.audio->sid = new_sid;
  }
}

} // namespace engine::screen
