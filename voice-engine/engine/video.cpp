/*
 * Turns a video track's frames into display events on a thread owned by each Receiver. The loop in
 * run waits for a frame, skips ahead to newer ones and drops the result when the event queue is
 * full or a camera frame comes too early. What remains goes through display_frame, which scales it
 * and then either compresses a JPEG or fills a pixel array.
 */
#include "engine/video.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "common/encoding.hpp"

namespace engine::video {

namespace mp = media_protocol;
namespace me = media_protocol::media_event;

namespace {

// f32 to u32 dropping the fraction, as a saturating cast does.
uint32_t to_u32(float value) {
  // Written as a negation so that NaN also lands here; casting NaN to an integer is undefined.
  if (!(value > 0.0F)) {
    return 0;
  }
  // The bound is 2^32, which a float holds exactly, while the largest uint32_t has no exact float.
  if (value >= 4294967296.0F) {
    return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(value);
}

struct Compressor {
  tjhandle handle = tjInitCompress();
  ~Compressor() {
    if (handle != nullptr) {
      tjDestroy(handle);
    }
  }
  Compressor() = default;
  Compressor(const Compressor &) = delete;
  Compressor &operator=(const Compressor &) = delete;
};

std::optional<std::string> camera_jpeg(const rtc::I420Buffer &picture) {
  const uint32_t width = picture.width();
  const uint32_t height = picture.height();
  std::vector<uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  picture.to_argb(rtc::RgbLayout::Abgr, rgba, width * 4, static_cast<int32_t>(width),
                  static_cast<int32_t>(height));
  // One compressor per thread, reused from frame to frame and destroyed when the thread exits.
  thread_local const Compressor compressor;
  if (compressor.handle == nullptr) {
    return std::nullopt;
  }
  // A null pointer and zero size make TurboJPEG allocate the output itself, so each path below
  // must release it with tjFree.
  unsigned char *jpeg = nullptr;
  unsigned long size = 0;
  // RGBX reads the alpha byte as padding: the picture encoded is the RGB one.
  if (tjCompress2(compressor.handle, rgba.data(), static_cast<int>(width),
                  static_cast<int>(width * 4), static_cast<int>(height), TJPF_RGBX, &jpeg, &size,
                  TJSAMP_420, camera_jpeg_quality, 0) != 0) {
    tjFree(jpeg);
    return std::nullopt;
  }
  std::optional<std::string> out;
  // The limit applies to the raw JPEG; Base64 then makes the text about a third longer.
  if (size <= camera_jpeg_limit) {
    out = common::encoding::base64(std::span<const uint8_t>(jpeg, size));
  }
  tjFree(jpeg);
  return out;
}

} // namespace

Size scaled_size(uint32_t width, uint32_t height, uint32_t limit) {
  const float longest = static_cast<float>(std::max(width, height));
  // For a limit of 320, 1280 x 720 gives 0.25 and so 320 x 180; 200 x 100 would give 1.6 and is
  // held at 1.
  const float scale = std::min(static_cast<float>(limit) / longest, 1.0F);
  return {to_u32(std::max(static_cast<float>(width) * scale, 2.0F)),
          to_u32(std::max(static_cast<float>(height) * scale, 2.0F))};
}

bool share_size_fits(Size size) {
  // The area test matters beyond the sides: 3840 x 3840 passes both side checks but has 14,745,600
  // pixels.
  return size.width >= 2 && size.width <= share_side && size.height >= 2 &&
         size.height <= share_side &&
         static_cast<uint64_t>(size.width) * size.height <= share_max_area;
}

bool camera_frame_due(std::chrono::steady_clock::time_point last,
                      std::chrono::steady_clock::time_point now) {
  return now - last >= camera_spacing;
}

std::optional<mp::MediaEvent> display_frame(const rtc::BoxVideoFrame &frame, int64_t user_id,
                                            const std::optional<std::string> &track_id) {
  if (!frame.buffer) {
    return std::nullopt;
  }
  // An I420 buffer is read where it is: its copy would hold the same pixels.
  std::optional<rtc::I420Buffer> converted;
  // The pointer borrows from the frame or from converted, so both must outlive every use of
  // source.
  const rtc::I420Buffer *source = frame.buffer->as_i420();
  if (source == nullptr) {
    converted = frame.buffer->to_i420();
    source = &*converted;
  }
  const uint32_t width = source->width();
  const uint32_t height = source->height();
  if (width == 0 || height == 0) {
    return std::nullopt;
  }
  // A 3840 x 3000 share keeps its size here, as its longer side is within the limit, and is then
  // refused for its area.
  const Size size = scaled_size(width, height, track_id ? share_side : camera_side);
  // An oversized share frame goes before any scaling or event is made.
  if (track_id && !share_size_fits(size)) {
    return std::nullopt; // "Invalid screen frame dimensions"
  }
  std::optional<rtc::I420Buffer> scaled;
  if (size != Size{width, height}) {
    scaled = source->scale(size.width, size.height);
  }
  const rtc::I420Buffer &picture = scaled ? *scaled : *source;
  if (!track_id) {
    std::optional<std::string> jpeg = camera_jpeg(picture);
    if (!jpeg) {
      return std::nullopt;
    }
    return mp::MediaEvent{me::VideoFrame{user_id, std::move(*jpeg)}};
  }
  me::StreamPixels pixels{user_id, *track_id, size.width, size.height, {}};
  // One element per pixel, viewed below as four bytes each.
  pixels.pixels.resize(static_cast<std::size_t>(size.width) * size.height);
  // Into the event's own array, which the writer sends without a copy.
  picture.to_argb(rtc::RgbLayout::Abgr,
                  std::span<uint8_t>(reinterpret_cast<uint8_t *>(pixels.pixels.data()),
                                     pixels.pixels.size() * 4),
                  size.width * 4, static_cast<int32_t>(size.width),
                  static_cast<int32_t>(size.height));
  return mp::MediaEvent{std::move(pixels)};
}

// ---- the receiver

Receiver::Receiver(rtc::RtcVideoTrack track, int64_t user_id, std::optional<std::string> track_id,
                   EventSender events)
    : user_id_(user_id), track_id_(std::move(track_id)), events_(std::move(events)),
      stream_(std::make_unique<rtc::NativeVideoStream>(std::move(track))) {
  // Started last, since run uses the stream and the counters at once.
  thread_ = std::thread([this] { run(); });
}

Receiver::~Receiver() {
  // Set before the close, so the loop ends at its next test even if frames are still waiting.
  stopping_ = true;
  stream_->close(); // the sink leaves the track now; the thread sees the end
  thread_.join();
}

void Receiver::run() {
  using Clock = std::chrono::steady_clock;
  // One second back puts the first camera frame past the 100 ms spacing.
  Clock::time_point last = Clock::now() - std::chrono::seconds(1);
  while (!stopping_) {
    // The timeout bounds how long a silent track can keep the loop from testing stopping_ again.
    std::optional<rtc::BoxVideoFrame> frame = stream_->next_for(std::chrono::milliseconds(500));
    if (!frame) {
      if (stream_->closed()) {
        return;
      }
      continue;
    }
    ++taken_;
    // Skip to the newest frame already there.
    for (int skipped = 0; skipped < skipped_per_wake; ++skipped) {
      std::optional<rtc::BoxVideoFrame> newer = stream_->next_for(std::chrono::milliseconds(0));
      if (!newer) {
        break;
      }
      ++taken_;
      frame = std::move(newer);
    }
    // Tested before last changes, so a full queue does not use up the camera's turn.
    if (!events_.has_room()) {
      continue; // nothing converted that could not be sent
    }
    const Clock::time_point now = Clock::now();
    // An early camera frame is dropped, not kept for later: 60 ms after the last conversion it is
    // lost, and the next frame past 100 ms is used.
    if (!track_id_ && !camera_frame_due(last, now)) {
      continue;
    }
    // Taken before converting, so a 30 ms conversion leaves 70 ms to wait, and a frame that yields
    // no event still counts.
    last = now;
    ++conversions_;
    if (std::optional<mp::MediaEvent> event = display_frame(*frame, user_id_, track_id_)) {
      (void)events_.try_send(std::move(*event));
    }
  }
}

} // namespace engine::video
