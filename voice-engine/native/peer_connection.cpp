/*
 * Runs WebRTC connections on GStreamer's webrtcbin behind a typed API. The factory builds a PcCore
 * with its pipeline; add_transceiver hangs a sending bin on it, and PcCore::on_pad_added a
 * receiving bin for a stream that arrives. Video leaves the sending bin as raw pictures, passes
 * VideoEncodeStage and re-enters before the payloader; received media ends in a TrackCore or
 * RemoteAudio. Signal handlers run on GStreamer's threads and post observer calls to the runtime
 * through a weak reference. PcCore::mutex guards the SDP texts, senders and receivers, and a valve
 * keeps senders shut until negotiation succeeds.
 */
#include "native/peer_connection.hpp"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtp/rtp.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "native/audio_source.hpp"
#include "native/frame_transform_probe.hpp"
#include "native/call_audio.hpp"
#include "native/sdp_rewrite.hpp"
#include "native/stats_report.hpp"
#include "native/track_core.hpp"
#include "native/video_decoder_choice.hpp"
#include "native/video_source.hpp"

namespace livekit_ffi {

namespace {

// The pinned list is process-wide. prepare_agent copies it while a connection is being created, so
// a later change leaves existing connections as they are.
std::mutex pinned_mutex;
std::vector<std::string> pinned_addresses;

// A null error gives a default RtcError, which the callers here read as success through ok(). An
// error of another domain stays InternalError with its message kept; DTLS, fingerprint,
// data-channel and SCTP failures keep that type too and are told apart by the detail.
RtcError to_error(const GError *error) {
  if (error == nullptr) {
    return RtcError{};
  }
  RtcErrorType type = RtcErrorType::InternalError;
  RtcErrorDetail detail = RtcErrorDetail::None;
  // The header declares the domain's quark function without C linkage; its name is stable.
  if (error->domain == g_quark_from_static_string("gst-webrtc-error-quark")) {
    switch (error->code) {
    case GST_WEBRTC_ERROR_INVALID_STATE:
      type = RtcErrorType::InvalidState;
      break;
    case GST_WEBRTC_ERROR_SDP_SYNTAX_ERROR:
      type = RtcErrorType::SyntaxError;
      detail = RtcErrorDetail::SdpSyntaxError;
      break;
    case GST_WEBRTC_ERROR_INVALID_MODIFICATION:
      type = RtcErrorType::InvalidModification;
      break;
    case GST_WEBRTC_ERROR_TYPE_ERROR:
      type = RtcErrorType::InvalidParameter;
      break;
    case GST_WEBRTC_ERROR_DTLS_FAILURE:
      detail = RtcErrorDetail::DtlsFailure;
      break;
    case GST_WEBRTC_ERROR_FINGERPRINT_FAILURE:
      detail = RtcErrorDetail::FingerprintFailure;
      break;
    case GST_WEBRTC_ERROR_DATA_CHANNEL_FAILURE:
      detail = RtcErrorDetail::DataChannelFailure;
      break;
    case GST_WEBRTC_ERROR_SCTP_FAILURE:
      detail = RtcErrorDetail::SctpFailure;
      break;
    default:
      break;
    }
  }
  return make_error(type, error->message != nullptr ? error->message : "", detail);
}

// GStreamer puts closed second in its own enum, so a plain cast would give observers other
// numbers. Here a state without a case becomes 5, the number that close() and signaling_state()
// also use for closed.
int32_t signaling_number(GstWebRTCSignalingState state) {
  switch (state) {
  case GST_WEBRTC_SIGNALING_STATE_STABLE:
    return 0;
  case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER:
    return 1;
  case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER:
    return 2;
  case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER:
    return 3;
  case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER:
    return 4;
  default:
    return 5;
  }
}

// A direction without a case here becomes inactive, so going to GStreamer and back through
// our_direction does not restore it.
GstWebRTCRTPTransceiverDirection gst_direction(RtpTransceiverDirection direction) {
  switch (direction) {
  case RtpTransceiverDirection::SendRecv:
    return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV;
  case RtpTransceiverDirection::SendOnly:
    return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY;
  case RtpTransceiverDirection::RecvOnly:
    return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY;
  default:
    return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE;
  }
}

RtpTransceiverDirection our_direction(GstWebRTCRTPTransceiverDirection direction) {
  switch (direction) {
  case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV:
    return RtpTransceiverDirection::SendRecv;
  case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY:
    return RtpTransceiverDirection::SendOnly;
  case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY:
    return RtpTransceiverDirection::RecvOnly;
  default:
    return RtpTransceiverDirection::Inactive;
  }
}

// A missing description gives an empty text, so callers can pass on what a property read returned
// without a check. GStreamer allocates the text; it is copied and freed here.
std::string sdp_text(const GstWebRTCSessionDescription *description) {
  if (description == nullptr || description->sdp == nullptr) {
    return {};
  }
  gchar *text = gst_sdp_message_as_text(description->sdp);
  std::string out = text;
  g_free(text);
  return out;
}

// The parsed message moves into the description and is not freed here. The caller owns the
// description: it frees it or hands it to a SessionDescription.
GstWebRTCSessionDescription *description_from_text(GstWebRTCSDPType type, const std::string &text) {
  GstSDPMessage *message = nullptr;
  gst_sdp_message_new_from_text(text.c_str(), &message);
  return gst_webrtc_session_description_new(type, message);
}

// Empty until the transceiver has been given a mid; callers take an empty text as not negotiated
// yet. g_object_get returns a fresh string, and g_free accepts null, so one path serves both
// cases.
std::string transceiver_mid(GstWebRTCRTPTransceiver *transceiver) {
  gchar *mid = nullptr;
  g_object_get(transceiver, "mid", &mid, nullptr);
  std::string out = mid != nullptr ? mid : "";
  g_free(mid);
  return out;
}

// The encoding chain and RTP caps of a sent track.
struct SendCodec {
  std::string chain;
  std::string caps;
};

// The payload number goes into the payloader's pt and into the caps, and the two must agree:
// add_transceiver puts a caps filter with these caps behind the chain, and a mismatch would keep
// the branch from negotiating. For payload 96 the video chain ends in pt=96 and the caps in
// payload=96.
SendCodec send_codec(const std::string &kind, int payload) {
  const std::string pt = std::to_string(payload);
  if (kind == "video") {
    // The scaler and its caps filter stand in for the encoding's scale-down. The raw pictures
    // leave through "raw" to the encoder the factory chose, whose units come back through
    // "coded" to the payloader.
    // The queue before the encoder holds two pictures: with the encoder behind, the branch
    // waits, and a pushed source drops its newest pictures instead of queueing them.
    return {"videoconvert ! videoscale name=scale ! capsfilter name=limits ! "
            "queue max-size-buffers=2 max-size-bytes=0 max-size-time=0 ! "
            "videoconvert ! video/x-raw,format=I420 ! appsink name=raw sync=false async=false "
            "enable-last-sample=false  "
            "appsrc name=coded is-live=true format=time ! rtpvp8pay picture-id-mode=15-bit pt=" +
                pt,
            "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=" + pt};
  }
  // The names encoder and payloader are looked up later: add_transceiver adds the level extension
  // to the payloader, and set_dtx and bit-rate changes go to the encoder. The lookups accept a
  // missing element, so renaming one here would cut those paths without an error.
  return {
      // The level meta feeds the payloader's audio-level header extension, which media
      // servers read to tell who speaks.
      "audioconvert ! audioresample ! level audio-level-meta=true post-messages=false ! queue ! "
      "opusenc name=encoder dtx=true ! rtpopuspay name=payloader pt=" +
          pt,
      "application/"
      "x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,encoding-params=(string)2,payload=" +
          pt};
}

constexpr const char *audio_level_uri = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";

// Until the sender's parameters name a bit rate.
constexpr int32_t default_video_bitrate_bps = 600'000;
// A key frame at least every this many pictures: a viewer that joins late, or lost a picture
// without its request reaching us, waits for no more than that.
constexpr int key_frame_interval = 30;

// The element names are a contract with on_pad_added: depay and frames mark a video branch, audio
// and gain an audio branch. The VP8 depayloader is the default, so a further codec from
// choose_video_decoder needs its own case here. An encoding without a decoder ends in a fakesink,
// which keeps the pad linked and discards the media.
std::string receive_chain(const std::string &encoding) {
  const std::optional<std::string> decoder =
      encoding == "OPUS" ? std::nullopt : choose_video_decoder(encoding, real_decoder_registry());
  if (decoder) {
    std::string depayloader = "rtpvp8depay";
    if (encoding == "VP9") {
      depayloader = "rtpvp9depay";
    } else if (encoding == "H264") {
      depayloader = "rtph264depay";
    } else if (encoding == "H265") {
      depayloader = "rtph265depay";
    }
    // The sink keeps one picture and replaces it when the consumer is slow, and sync=false hands
    // pictures out as they are decoded instead of waiting for their time on the clock. Both keep
    // delay low at the price of skipped pictures.
    return depayloader + " name=depay ! " + *decoder +
           " ! videoconvert ! video/x-raw,format=I420 ! appsink name=frames max-buffers=1 "
           "drop=true sync=false";
  }
  if (encoding == "OPUS") {
    // on_new_audio casts the bytes to 16-bit samples without looking at caps, so this fixed format
    // of 48 kHz interleaved stereo must stay in step with it.
    return "rtpopusdepay ! opusdec ! audioconvert ! audioresample ! "
           "audio/x-raw,format=S16LE,rate=48000,channels=2,layout=interleaved ! volume name=gain ! "
           "appsink name=audio sync=false";
  }
  return "fakesink sync=false";
}

} // namespace

namespace {

// Hands a pushed source's chunks to the sender's appsrc, which stamps them as they arrive.
class PushedAudio : public AudioSink {
public:
  // The sink holds its own reference, so a source that still pushes while the branch goes down
  // finds a live element.
  explicit PushedAudio(GstElement *appsrc) : appsrc_(GST_ELEMENT(gst_object_ref(appsrc))) {}
  ~PushedAudio() override { gst_object_unref(appsrc_); }
  PushedAudio(const PushedAudio &) = delete;
  PushedAudio &operator=(const PushedAudio &) = delete;

  // The samples are the caller's, so they are copied. 10 ms of 48 kHz stereo is 480 * 2 * 2 = 1920
  // bytes. The push takes the buffer over, which is why it is not released here.
  void OnData(const int16_t *samples, int, int, std::size_t channels, std::size_t frames) override {
    const std::size_t bytes = frames * channels * sizeof(int16_t);
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    gst_buffer_fill(buffer, 0, samples, bytes);
    gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer);
  }

private:
  GstElement *appsrc_;
};

// Ignores ASCII case, unlike CodecTypeFromFormat: "vp8" is found here, but the pass-through
// factory knows "VP8" alone.
std::optional<webrtc::VideoCodecType> codec_type_of(const std::string &name) {
  static const std::pair<const char *, webrtc::VideoCodecType> names[] = {
      {"VP8", webrtc::VideoCodecType::kVideoCodecVP8},
      {"VP9", webrtc::VideoCodecType::kVideoCodecVP9},
      {"AV1", webrtc::VideoCodecType::kVideoCodecAV1},
      {"H264", webrtc::VideoCodecType::kVideoCodecH264},
      {"H265", webrtc::VideoCodecType::kVideoCodecH265},
      {"HEVC", webrtc::VideoCodecType::kVideoCodecH265}};
  for (const auto &[known, type] : names) {
    if (g_ascii_strcasecmp(known, name.c_str()) == 0) {
      return type;
    }
  }
  return std::nullopt;
}

// These caps are a promise about the encoder's output: whole access units in byte-stream form for
// H264 and H265, whole temporal units for AV1. An encoder that delivers another layout would have
// its units misread by the elements behind the appsrc. A type without a case is announced as VP8.
const char *coded_caps_of(webrtc::VideoCodecType type) {
  switch (type) {
  case webrtc::VideoCodecType::kVideoCodecVP9:
    return "video/x-vp9";
  case webrtc::VideoCodecType::kVideoCodecH264:
    return "video/x-h264,stream-format=byte-stream,alignment=au";
  case webrtc::VideoCodecType::kVideoCodecH265:
    return "video/x-h265,stream-format=byte-stream,alignment=au";
  case webrtc::VideoCodecType::kVideoCodecAV1:
    return "video/x-av1,stream-format=obu-stream,alignment=tu";
  default:
    return "video/x-vp8";
  }
}

// A monotonic clock, so a correction of the wall clock cannot bend encoding times or frame rates.
int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Frames per second over the last whole second, written by one streaming thread and read by
// statistics requests without a lock.
class FrameRate {
public:
  // The frame that opens a window counts as zero, so the window holds intervals: at 30 fps the
  // 30th frame after it comes about one second later and gives 30 / 1.0 s = 30. A gap of more than
  // two windows starts afresh instead of averaging the pause in. The separate loads and stores
  // would lose counts with a second writer.
  void tick(int64_t now_ns) {
    const int64_t start = window_start_.load(std::memory_order_relaxed);
    const uint32_t frames = in_window_.load(std::memory_order_relaxed) + 1;
    if (start < 0 || now_ns - start > 2 * window_ns) {
      // First frame, or the first after a pause: a new window.
      window_start_.store(now_ns, std::memory_order_relaxed);
      in_window_.store(0, std::memory_order_relaxed);
      rate_.store(0.0, std::memory_order_relaxed);
    } else if (now_ns - start >= window_ns) {
      rate_.store(static_cast<double>(frames) * 1e9 / static_cast<double>(now_ns - start),
                  std::memory_order_relaxed);
      window_start_.store(now_ns, std::memory_order_relaxed);
      in_window_.store(0, std::memory_order_relaxed);
    } else {
      in_window_.store(frames, std::memory_order_relaxed);
    }
    last_.store(now_ns, std::memory_order_relaxed);
  }
  // 0 once frames have stopped coming; within the first second, the rate so far.
  double read(int64_t now_ns) const {
    const int64_t last = last_.load(std::memory_order_relaxed);
    if (last < 0 || now_ns - last > 2 * window_ns) {
      return 0.0;
    }
    // The rate of the last closed window holds until the next one closes, so readers see it change
    // about once a second.
    if (const double rate = rate_.load(std::memory_order_relaxed); rate > 0) {
      return rate;
    }
    const int64_t start = window_start_.load(std::memory_order_relaxed);
    const uint32_t frames = in_window_.load(std::memory_order_relaxed);
    // Before a first window has closed the rate is estimated, but not from less than a quarter of
    // a second: 8 intervals over 0.26 s give about 31, while two frames 5 ms apart would claim
    // 200.
    return start >= 0 && last - start >= window_ns / 4
               ? static_cast<double>(frames) * 1e9 / static_cast<double>(last - start)
               : 0.0;
  }

private:
  static constexpr int64_t window_ns = 1'000'000'000;
  // -1 means no frame yet, since 0 is a valid clock reading.
  std::atomic<int64_t> window_start_{-1};
  std::atomic<uint32_t> in_window_{0};
  std::atomic<double> rate_{0.0};
  std::atomic<int64_t> last_{-1};
};

// What a video sender's branch counts: frames of its source, frames it had no room for while
// the encoder was behind, and what the encoder made of the rest.
struct SendFrameCounts {
  std::atomic<uint32_t> source_frames{0};
  std::atomic<uint32_t> dropped{0};
  std::atomic<uint32_t> encoded{0};
  std::atomic<uint32_t> key_encoded{0};
  // Units the appsrc accepted. One it refused is counted in encoded but not here.
  std::atomic<uint32_t> sent{0};
  // Nanoseconds spent in Encode calls that returned OK. Handing the unit to the appsrc is part of
  // it, as the encoder delivers from inside the call.
  std::atomic<uint64_t> encode_ns{0};
  FrameRate source_rate;
  FrameRate encoded_rate;
};

// A receiver's: frames that arrived whole (their last packet carries the marker), those the
// depayloader assembled of them and the decoder gave out, and those dropped before decoding:
// the depayloader waits for a key frame (a viewer joining mid-stream) and the decoder may drop
// one it cannot decode.
struct ReceiveFrameCounts {
  std::atomic<uint32_t> received{0};
  std::atomic<uint32_t> assembled{0};
  std::atomic<uint32_t> decoded{0};
  std::atomic<uint32_t> key_decoded{0};
  // Received frames the depayloader gave nothing for, up to the one it works on.
  std::atomic<uint32_t> unassembled{0};
  std::atomic<uint32_t> decoder_dropped{0};
  FrameRate decoded_rate;

  // The two numbers are loaded one after the other, so the sum may be a frame off while media
  // flows; that is enough for statistics.
  uint32_t dropped() const {
    return unassembled.load(std::memory_order_relaxed) +
           decoder_dropped.load(std::memory_order_relaxed);
  }
};

// A receive branch's counts, kept on its bin for the pipeline's messages to find.
constexpr const char *frame_counts_key = "velmora-frame-counts";

// A sender's encoder, between the branch's raw pictures (or a pushed source's encoded units) and
// its payloader: the encoder factory's choice for the sender's format, made on the first picture
// and made again when the format or the picture size changes. Encoding runs on the streaming
// thread that delivered the picture; the stage's mutex keeps one picture at a time.
class VideoEncodeStage : public webrtc::EncodedImageCallback {
public:
  VideoEncodeStage(std::shared_ptr<webrtc::VideoEncoderFactory> factory,
                   webrtc::SdpVideoFormat format, GstElement *coded)
      : factory_(std::move(factory)), format_(std::move(format)),
        coded_(GST_ELEMENT(gst_object_ref(coded))) {}
  // The encoder was given this object as its callback. Release ends its work before the appsrc
  // reference is given up, because OnEncodedImage pushes into that element.
  ~VideoEncodeStage() override {
    if (encoder_) {
      encoder_->Release();
    }
    gst_object_unref(coded_);
  }
  VideoEncodeStage(const VideoEncodeStage &) = delete;
  VideoEncodeStage &operator=(const VideoEncodeStage &) = delete;

  // Takes effect with the next picture.
  void set_format(const webrtc::SdpVideoFormat &format) {
    std::lock_guard lock(mutex_);
    // Setting the same format again leaves the encoder running. A rebuild would cost a new encoder
    // and a key frame.
    if (format != format_) {
      format_ = format;
      rebuild_ = true;
    }
  }
  // The lower bound of 1 matters because apply_rates casts to unsigned: -1 would become 4294967295
  // bits per second. Without an encoder the value waits until ready_for starts one. The call waits
  // for a picture that is being encoded, since both hold the mutex.
  void set_bitrate(int32_t bits_per_second) {
    std::lock_guard lock(mutex_);
    bitrate_bps_ = std::max(bits_per_second, 1);
    if (encoder_) {
      apply_rates();
    }
  }
  int32_t bitrate() const {
    std::lock_guard lock(mutex_);
    return bitrate_bps_;
  }
  // Not under the encoding's mutex: a statistics request never waits for a slow encoder.
  std::string implementation() const {
    std::lock_guard lock(name_mutex_);
    return implementation_;
  }
  // Sets an atomic flag and takes no lock, so the payloader's event probe, or a caller that holds
  // the connection's mutex, does not wait for a running encode. Several requests before the next
  // picture give one key frame.
  void request_keyframe() { keyframe_wanted_ = true; }
  SendFrameCounts &counts() { return counts_; }

  // Called by the raw branch's appsink callback and, for encoded units, by the pushed source's
  // sink. A null buffer or a size no encoder could be started for is skipped silently; a waiting
  // key-frame request survives that, because it is taken after the check.
  void encode(const std::shared_ptr<const webrtc::VideoFrameBuffer> &buffer, GstClockTime pts,
              std::optional<int64_t> capture_time_us) {
    std::lock_guard lock(mutex_);
    if (buffer == nullptr || !ready_for(buffer->width(), buffer->height())) {
      return;
    }
    webrtc::VideoFrame frame;
    frame.buffer = buffer;
    // The presentation time in 90 kHz ticks: 2 s gives 180000. The cast to 32 bits wraps after
    // about 13 hours, as RTP timestamps do.
    frame.rtp_timestamp = static_cast<uint32_t>(gst_util_uint64_scale(pts, 90000, GST_SECOND));
    // Read and cleared in one step, so a request that arrives during Encode stays for the next
    // picture. It must come after ready_for, which sets the flag for a freshly started encoder.
    const bool key = keyframe_wanted_.exchange(false);
    const std::vector<webrtc::VideoFrameType> types{key ? webrtc::VideoFrameType::kVideoFrameKey
                                                        : webrtc::VideoFrameType::kVideoFrameDelta};
    // OnEncodedImage stamps the unit with these two values, as the encoder returns neither. They
    // must be set before Encode, and the unit must come back before the call ends.
    pts_ = pts;
    capture_time_us_ = capture_time_us;
    if (periodic_keys_ && ++since_key_ >= key_frame_interval) {
      keyframe_wanted_ = true;
    }
    const int64_t started = steady_ns();
    const int result = encoder_->Encode(frame, &types);
    if (result == webrtc::WEBRTC_VIDEO_CODEC_OK) {
      counts_.encode_ns.fetch_add(
          static_cast<uint64_t>(std::max<int64_t>(steady_ns() - started, 0)),
          std::memory_order_relaxed);
    }
    if (result != webrtc::WEBRTC_VIDEO_CODEC_OK && key) {
      keyframe_wanted_ = true; // the next picture asks again
    }
  }

  // Expects to be called from inside Encode, so the stage's mutex is already held and covers the
  // time and caps fields used here. Locking it again would deadlock. An error result goes to the
  // encoder, which can pass it on as the result of Encode. An empty unit is ignored and not
  // counted.
  Result OnEncodedImage(const webrtc::EncodedImage &image,
                        const webrtc::CodecSpecificInfo *) override {
    if (image.data == nullptr || image.data->empty()) {
      return {};
    }
    counts_.encoded.fetch_add(1, std::memory_order_relaxed);
    counts_.encoded_rate.tick(steady_ns());
    if (image.frame_type == webrtc::VideoFrameType::kVideoFrameKey) {
      counts_.key_encoded.fetch_add(1, std::memory_order_relaxed);
    }
    // The caps follow the size the encoder reports, which need not be the size it was given. The
    // stored size starts at 0, so the first unit brings caps along, and they are set before the
    // push so the payloader knows them when the unit comes. A frame rate of 0/1 means a variable
    // rate in GStreamer.
    if (image.encoded_width != caps_width_ || image.encoded_height != caps_height_) {
      caps_width_ = image.encoded_width;
      caps_height_ = image.encoded_height;
      GstCaps *caps = gst_caps_from_string(coded_caps_of(type_));
      gst_caps_set_simple(caps, "width", G_TYPE_INT, caps_width_, "height", G_TYPE_INT,
                          caps_height_, "framerate", GST_TYPE_FRACTION, 0, 1, nullptr);
      gst_app_src_set_caps(GST_APP_SRC(coded_), caps);
      gst_caps_unref(caps);
    }
    // The bytes are copied, so the encoder's data need not outlive the call. The push takes the
    // buffer over even when it fails, so the error path below has nothing to release.
    GstBuffer *buffer = gst_buffer_new_memdup(image.data->data(), image.data->size());
    GST_BUFFER_PTS(buffer) = pts_;
    if (capture_time_us_) {
      set_capture_time(buffer, *capture_time_us_);
    }
    // The delta flag is how later elements tell key frames from the rest. The counter is reset by
    // what the encoder really delivered, so a key frame it made unasked counts as well.
    if (image.frame_type != webrtc::VideoFrameType::kVideoFrameKey) {
      GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    } else {
      since_key_ = 0;
    }
    if (gst_app_src_push_buffer(GST_APP_SRC(coded_), buffer) != GST_FLOW_OK) {
      return {Result::ERROR_SEND_FAILED};
    }
    counts_.sent.fetch_add(1, std::memory_order_relaxed);
    return {};
  }

private:
  // Under `mutex_`: an encoder initialised for this size, made anew when needed.
  bool ready_for(int width, int height) {
    if (width <= 0 || height <= 0) {
      return false;
    }
    // The usual path: same size, same format, nothing to set up.
    if (encoder_ && !rebuild_ && width == width_ && height == height_) {
      return true;
    }
    // Just a new format replaces the encoder object. A new picture size keeps it and runs
    // InitEncode again further down.
    if (encoder_ && rebuild_) {
      encoder_->Release();
      encoder_.reset();
    }
    rebuild_ = false;
    // When the name is unknown or the factory makes no encoder, encoder_ stays null, so the next
    // picture comes this way again and retries.
    const std::optional<webrtc::VideoCodecType> type = codec_type_of(format_.name);
    if (!type) {
      return false;
    }
    if (!encoder_) {
      encoder_ = factory_ ? factory_->Create(format_) : nullptr;
      if (!encoder_) {
        GST_WARNING("No video encoder for the sender's format %s", format_.name.c_str());
        return false;
      }
      encoder_->RegisterEncodeCompleteCallback(this);
      {
        // The name's lock is taken inside the stage's mutex. implementation() takes the name's
        // lock alone, so the two cannot block each other.
        std::lock_guard lock(name_mutex_);
        implementation_ = encoder_->GetEncoderInfo().implementation_name;
      }
      // A producer of encoded units (the pass-through takes native buffers) decides its own key
      // frames; only real requests reach it.
      periodic_keys_ = !encoder_->GetEncoderInfo().supports_native_handle;
    }
    type_ = *type;
    webrtc::VideoCodec codec;
    codec.codecType = *type;
    codec.width = width;
    codec.height = height;
    // Kilobits per second here: the default of 600000 becomes 600. apply_rates sends the value in
    // bits per second afterwards.
    codec.startBitrate = static_cast<unsigned>(bitrate_bps_ / 1000);
    codec.maxBitrate = codec.startBitrate;
    codec.maxFramerate = 30;
    codec.numberOfSimulcastStreams = 1;
    codec.simulcastStream[0] = {width, height};
    // An encoder that did not start is thrown away, so the next picture creates a fresh one, and
    // its name is cleared so that statistics do not report it. The new size is stored just after a
    // success.
    if (encoder_->InitEncode(&codec, webrtc::VideoEncoderSettings{}) !=
        webrtc::WEBRTC_VIDEO_CODEC_OK) {
      GST_WARNING("The video encoder did not start for %dx%d", width, height);
      encoder_->Release();
      encoder_.reset();
      std::lock_guard name_lock(name_mutex_);
      implementation_.clear();
      return false;
    }
    width_ = width;
    height_ = height;
    apply_rates();
    keyframe_wanted_ = true; // a new encoder's first unit is a key frame for the far decoder
    return true;
  }

  // Both callers hold the mutex and have an encoder in place. The whole rate goes to the first
  // spatial and temporal layer, since a single stream is encoded, and the 30 matches the
  // maxFramerate given in ready_for.
  void apply_rates() {
    webrtc::RateControlParameters rates;
    rates.bitrate.SetBitrate(0, 0, static_cast<uint32_t>(bitrate_bps_));
    rates.framerate_fps = 30.0;
    encoder_->SetRates(rates);
  }

  // Held for the length of an Encode call. It covers the encoder, its format, sizes, rate and the
  // current picture's times; the name, the key-frame flag and the counters are reachable without
  // it.
  mutable std::mutex mutex_;
  mutable std::mutex name_mutex_;
  std::string implementation_; // the current encoder's, under `name_mutex_`
  std::shared_ptr<webrtc::VideoEncoderFactory> factory_;
  webrtc::SdpVideoFormat format_;
  bool rebuild_ = false;
  GstElement *coded_;
  std::unique_ptr<webrtc::VideoEncoder> encoder_;
  webrtc::VideoCodecType type_ = webrtc::VideoCodecType::kVideoCodecVP8;
  int width_ = 0;
  int height_ = 0;
  // The size last announced on the appsrc, kept apart from the size the encoder was started with,
  // because the encoder's output may differ from its input.
  int caps_width_ = 0;
  int caps_height_ = 0;
  int32_t bitrate_bps_ = default_video_bitrate_bps;
  GstClockTime pts_ = GST_CLOCK_TIME_NONE;
  std::optional<int64_t> capture_time_us_;
  int since_key_ = 0;
  bool periodic_keys_ = true;
  std::atomic<bool> keyframe_wanted_{true};
  SendFrameCounts counts_;
};

// Pulls a picture, packs it into an I420Buffer and encodes it on this streaming thread, which
// holds the branch back while the encoder works. A sample that cannot be read is skipped with
// FLOW_OK, since an error would stop the whole branch.
GstFlowReturn on_raw_picture(GstAppSink *sink, gpointer data) {
  GstSample *sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) {
    return GST_FLOW_OK;
  }
  GstVideoInfo info;
  GstBuffer *buffer = gst_sample_get_buffer(sample);
  GstCaps *caps = gst_sample_get_caps(sample);
  GstVideoFrame mapped;
  if (buffer != nullptr && caps != nullptr && gst_video_info_from_caps(&info, caps) &&
      gst_video_frame_map(&mapped, &info, buffer, GST_MAP_READ)) {
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    auto picture = std::make_shared<webrtc::I420Buffer>(width, height);
    uint8_t *planes[3] = {picture->MutableDataY(), picture->MutableDataU(),
                          picture->MutableDataV()};
    // GStreamer may pad rows: a 638 pixel wide luma row takes 640 bytes. Rows are therefore copied
    // one by one into the packed planes and the padding stays behind. Chroma is halved both ways,
    // so 640x480 has 240 rows of 320 bytes in each chroma plane.
    for (guint plane = 0; plane < 3; ++plane) {
      const auto *from = static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, plane));
      const auto stride = static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, plane));
      const auto row = static_cast<std::size_t>(plane == 0 ? width : width / 2);
      const int rows = plane == 0 ? height : height / 2;
      for (int r = 0; r < rows; ++r) {
        std::memcpy(planes[plane] + static_cast<std::size_t>(r) * row,
                    from + static_cast<std::size_t>(r) * stride, row);
      }
    }
    gst_video_frame_unmap(&mapped);
    static_cast<std::shared_ptr<VideoEncodeStage> *>(data)->get()->encode(
        picture, GST_BUFFER_PTS(buffer), capture_time_of(buffer));
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

// Each callback or probe is given its own heap-allocated shared pointer, and GStreamer calls this
// when it drops the registration. The stage thus stays alive while a callback can still arrive.
void free_stage(gpointer data) { delete static_cast<std::shared_ptr<VideoEncodeStage> *>(data); }

// The payloader asks for a key frame (the far side lost a picture, or a new viewer came).
GstPadProbeReturn catch_key_unit_request(GstPad *, GstPadProbeInfo *info, gpointer data) {
  GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
  if (event != nullptr && gst_video_event_is_force_key_unit(event)) {
    static_cast<std::shared_ptr<VideoEncodeStage> *>(data)->get()->request_keyframe();
  }
  return GST_PAD_PROBE_OK;
}

// Clock time minus base time: with the clock at 105 s and the base at 100 s the result is 5 s, the
// scale buffer timestamps use. Without a clock, or with a base still ahead, it gives 0; the times
// are unsigned, so a plain subtraction would wrap.
GstClockTime running_time(GstElement *element) {
  GstClock *clock = gst_element_get_clock(element);
  if (clock == nullptr) {
    return 0;
  }
  const GstClockTime now = gst_clock_get_time(clock);
  gst_object_unref(clock);
  const GstClockTime base = gst_element_get_base_time(element);
  return now > base ? now - base : 0;
}

// Pictures that may wait in a pushed source's appsrc for the branch.
constexpr guint64 max_waiting_pictures = 1;

// Hands a pushed video source's frames to the sender's appsrc, with caps of the frame's size;
// encoded units skip the raw branch and go to the encoder stage as they are.
class PushedVideo : public VideoSourceSink {
public:
  PushedVideo(GstElement *appsrc, std::shared_ptr<VideoEncodeStage> stage)
      : appsrc_(GST_ELEMENT(gst_object_ref(appsrc))), stage_(std::move(stage)) {}
  ~PushedVideo() override { gst_object_unref(appsrc_); }
  PushedVideo(const PushedVideo &) = delete;
  PushedVideo &operator=(const PushedVideo &) = delete;

  void OnFrame(const VideoFrame &frame) override {
    // Counted before anything can drop the frame, so source_frames includes the dropped ones.
    if (stage_) {
      stage_->counts().source_frames.fetch_add(1, std::memory_order_relaxed);
      stage_->counts().source_rate.tick(steady_ns());
    }
    if (frame.buffer != nullptr) {
      // Stamped on arrival, as the raw branch's appsrc stamps its pictures.
      if (stage_) {
        stage_->encode(frame.buffer, running_time(appsrc_), frame.timestamp_us);
      }
      return;
    }
    // A picture still waits for the branch: the encoder is behind, and a queue of old pictures
    // would only add delay and memory. The newest is dropped; the waiting one goes out first.
    if (gst_app_src_get_current_level_buffers(GST_APP_SRC(appsrc_)) >= max_waiting_pictures) {
      if (stage_) {
        stage_->counts().dropped.fetch_add(1, std::memory_order_relaxed);
      }
      return;
    }
    // The size starts at 0, so the first raw frame sets caps and later ones do so on a change.
    // Caps must go ahead of the buffer, because the branch learns from them how to read its bytes.
    if (frame.width != width_ || frame.height != height_) {
      width_ = frame.width;
      height_ = frame.height;
      GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width",
                                          G_TYPE_INT, width_, "height", G_TYPE_INT, height_,
                                          "framerate", GST_TYPE_FRACTION, 0, 1, nullptr);
      gst_app_src_set_caps(GST_APP_SRC(appsrc_), caps);
      gst_caps_unref(caps);
    }
    GstBuffer *buffer = gst_buffer_new_memdup(frame.i420.data(), frame.i420.size());
    // The packet trailer finds the frame's metadata again by this time after the encoder.
    set_capture_time(buffer, frame.timestamp_us);
    gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer);
  }

private:
  GstElement *appsrc_;
  std::shared_ptr<VideoEncodeStage> stage_;
  int width_ = 0;
  int height_ = 0;
};

} // namespace

// Replaces the whole list, so an empty one gives new connections back to libnice's own choice of
// addresses.
void pin_ice_local_addresses(std::vector<std::string> addresses) {
  std::lock_guard lock(pinned_mutex);
  pinned_addresses = std::move(addresses);
}

// ---- the connection's shared state

// Frame rate and size limits of a video sender, shared with its pad probes.
struct SendShaping {
  std::mutex mutex;
  std::optional<double> max_framerate;
  std::optional<double> scale_down;
  int width = 0;
  int height = 0;
  // Time of the last frame limit_rate let through; frames it drops leave this alone.
  GstClockTime last_kept = GST_CLOCK_TIME_NONE;
  GstElement *limits = nullptr; // the bin's caps filter, alive as long as the bin

  // Under `mutex`.
  void apply_size() const {
    // No filter to set: an audio sender, or a video sender whose bin is not wired yet.
    if (limits == nullptr) {
      return;
    }
    GstCaps *caps = nullptr;
    // Without a factor above 1, or before the input size is known, the filter accepts anything and
    // the scaler passes pictures through unchanged. watch_size runs this again when the size
    // arrives.
    if (scale_down && *scale_down > 1.0 && width > 0 && height > 0) {
      // Rounded down to an even number, because I420 halves its chroma planes, and never under 2.
      // A width of 1279 scaled down by 2 gives 639.5, cut to 639, then 638.
      const int w = std::max(2, static_cast<int>(width / *scale_down) & ~1);
      const int h = std::max(2, static_cast<int>(height / *scale_down) & ~1);
      caps = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, w, "height", G_TYPE_INT, h,
                                 nullptr);
    } else {
      caps = gst_caps_new_any();
    }
    g_object_set(limits, "caps", caps, nullptr);
    gst_caps_unref(caps);
  }
};

void free_shaping(gpointer data) { delete static_cast<std::shared_ptr<SendShaping> *>(data); }

// Drops frames that come sooner than the maximum frame rate allows.
GstPadProbeReturn limit_rate(GstPad *, GstPadProbeInfo *info, gpointer data) {
  // The probe's data is a heap-allocated shared pointer: the first star gives that pointer, the
  // second the settings it shares with the sender.
  SendShaping &shaping = **static_cast<std::shared_ptr<SendShaping> *>(data);
  GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buffer == nullptr || !GST_BUFFER_PTS_IS_VALID(buffer)) {
    return GST_PAD_PROBE_OK;
  }
  std::lock_guard lock(shaping.mutex);
  if (!shaping.max_framerate || *shaping.max_framerate <= 0) {
    return GST_PAD_PROBE_OK;
  }
  const GstClockTime pts = GST_BUFFER_PTS(buffer);
  // At a limit of 15 fps the spacing is 66.7 ms and the slack a tenth of it, 6.7 ms. From a 30 fps
  // source, a frame 33.3 ms after the last kept one is dropped, as 40 is under 66.7, and the one
  // at 66.7 ms is kept.
  const auto spacing = static_cast<GstClockTime>(GST_SECOND / *shaping.max_framerate);
  // A little slack, so a source at exactly the limit keeps all its frames.
  if (GST_CLOCK_TIME_IS_VALID(shaping.last_kept) && pts > shaping.last_kept &&
      pts - shaping.last_kept + spacing / 10 < spacing) {
    return GST_PAD_PROBE_DROP;
  }
  // Moves with kept frames alone; if dropped frames moved it too, a fast source would never get
  // another frame through. A frame with a time at or before the mark also lands here, so a
  // restarted timeline goes on at once.
  shaping.last_kept = pts;
  return GST_PAD_PROBE_OK;
}

// Records the input size as caps arrive, so a scale-down follows it.
GstPadProbeReturn watch_size(GstPad *, GstPadProbeInfo *info, gpointer data) {
  GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
  if (event == nullptr || GST_EVENT_TYPE(event) != GST_EVENT_CAPS) {
    return GST_PAD_PROBE_OK;
  }
  GstCaps *caps = nullptr;
  gst_event_parse_caps(event, &caps);
  // A size missing from the caps stays 0, which apply_size treats as unknown.
  int width = 0;
  int height = 0;
  if (caps != nullptr && gst_caps_get_size(caps) > 0) {
    const GstStructure *structure = gst_caps_get_structure(caps, 0);
    gst_structure_get_int(structure, "width", &width);
    gst_structure_get_int(structure, "height", &height);
  }
  SendShaping &shaping = **static_cast<std::shared_ptr<SendShaping> *>(data);
  std::lock_guard lock(shaping.mutex);
  // New caps on the filter make the branch renegotiate, so it is touched on a real change of size
  // alone.
  if (width != shaping.width || height != shaping.height) {
    shaping.width = width;
    shaping.height = height;
    shaping.apply_size();
  }
  return GST_PAD_PROBE_OK;
}

// One sending branch, reached under PcCore::mutex once it is in the list. The transceiver is an
// owned reference; bin, valve and encoder are borrowed and live as long as the bin stays in the
// pipeline. remove_track shuts an entry but leaves it in the list, so ~PcCore is where its
// transceiver is released.
struct Send {
  GstWebRTCRTPTransceiver *transceiver = nullptr;
  GstElement *bin = nullptr;
  GstElement *valve = nullptr;
  std::shared_ptr<TrackCore> track;
  // The pushed media's feed into the sender's appsrc, when the track has a pushed source.
  std::shared_ptr<AudioSink> pushed;
  std::shared_ptr<VideoSourceSink> pushed_video;
  // A video sender's encoder, fed by the branch's raw pictures or by the pushed source's units.
  std::shared_ptr<VideoEncodeStage> stage;
  // Media flows only once the m-line is negotiated: packets of an SSRC the far side cannot
  // place yet can leave its webrtcbin without a pad for the stream.
  std::shared_ptr<std::atomic<bool>> ready = std::make_shared<std::atomic<bool>>(false);
  // The encoding's "active": off closes the gate like a disabled track.
  std::shared_ptr<std::atomic<bool>> active = std::make_shared<std::atomic<bool>>(true);
  GstElement *encoder = nullptr;
  std::shared_ptr<SendShaping> shaping = std::make_shared<SendShaping>();
  // What set_parameters was given, for what the branch cannot report itself.
  webrtc::RtpEncodingParameters encoding{};
  std::optional<webrtc::DegradationPreference> degradation{};
  std::shared_ptr<FixedVideoEncoderSelector> selector{};
  // The current encoder's format; its backend word says what the branch was built for.
  webrtc::SdpVideoFormat format{};
};

// One receiving branch. Pad and transceiver are owned references, given up in free_receive, while
// the pipeline owns the bin. Copying the struct copies the raw pointers without new references, so
// of two copies just one may be freed.
struct Receive {
  GstPad *pad = nullptr;
  GstElement *bin = nullptr;
  GstWebRTCRTPTransceiver *transceiver = nullptr;
  std::shared_ptr<TrackCore> track;
  std::string stream_id;
  // A received audio track's place in the playout mix.
  std::shared_ptr<RemoteAudio> audio;
  // A received video track's frames, counted on the branch's streaming thread.
  std::shared_ptr<ReceiveFrameCounts> counts;
};

// Packets reach the depayloader on one streaming thread, which has finished with the previous
// frame when the next frame's last packet comes: what it assembled by then is exact.
GstPadProbeReturn on_received_packet(GstPad *, GstPadProbeInfo *info, gpointer data) {
  ReceiveFrameCounts &counts = **static_cast<std::shared_ptr<ReceiveFrameCounts> *>(data);
  GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (buffer == nullptr || !gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) {
    return GST_PAD_PROBE_OK;
  }
  const bool last = gst_rtp_buffer_get_marker(&rtp) != FALSE;
  gst_rtp_buffer_unmap(&rtp);
  if (last) {
    // fetch_add returns the count before this frame: with 10 whole frames before it and 8
    // assembled, 2 were lost. The frame that ends now is left out, as the depayloader may still
    // deliver it. The comparison keeps the unsigned difference from wrapping when more was
    // assembled than was seen to end.
    const uint32_t before = counts.received.fetch_add(1, std::memory_order_relaxed);
    const uint32_t assembled = counts.assembled.load(std::memory_order_relaxed);
    counts.unassembled.store(before > assembled ? before - assembled : 0,
                             std::memory_order_relaxed);
  }
  return GST_PAD_PROBE_OK;
}

// The depayloader marks every frame but a key frame as a delta unit; the decoder's pictures
// carry no such mark.
GstPadProbeReturn on_received_frame(GstPad *, GstPadProbeInfo *info, gpointer data) {
  ReceiveFrameCounts &counts = **static_cast<std::shared_ptr<ReceiveFrameCounts> *>(data);
  counts.assembled.fetch_add(1, std::memory_order_relaxed);
  GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buffer != nullptr && !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)) {
    counts.key_decoded.fetch_add(1, std::memory_order_relaxed);
  }
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn on_decoded_frame(GstPad *, GstPadProbeInfo *, gpointer data) {
  ReceiveFrameCounts &counts = **static_cast<std::shared_ptr<ReceiveFrameCounts> *>(data);
  counts.decoded.fetch_add(1, std::memory_order_relaxed);
  counts.decoded_rate.tick(steady_ns());
  return GST_PAD_PROBE_OK;
}

// Each probe owns a copy of the shared pointer, released when the pad drops the probe, so the
// counts outlive the connection's entry if they have to. An element without that pad is left
// uncounted.
void count_frames(GstElement *element, const char *pad_name,
                  const std::shared_ptr<ReceiveFrameCounts> &counts, GstPadProbeCallback probe) {
  if (GstPad *pad = gst_element_get_static_pad(element, pad_name)) {
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER, probe, new std::shared_ptr<ReceiveFrameCounts>(counts),
        [](gpointer data) { delete static_cast<std::shared_ptr<ReceiveFrameCounts> *>(data); });
    gst_object_unref(pad);
  }
}

// A video decoder tells of each frame it drops in a QoS message with its running totals.
void note_decoder_drops(GstMessage *message) {
  GstObject *source = GST_MESSAGE_SRC(message);
  // Other elements, sinks among them, post QoS messages as well; those are turned away here.
  if (source == nullptr || !GST_IS_VIDEO_DECODER(source)) {
    return;
  }
  GstFormat format{};
  guint64 processed = 0;
  guint64 dropped = 0;
  gst_message_parse_qos_stats(message, &format, &processed, &dropped);
  if (format != GST_FORMAT_BUFFERS) {
    return;
  }
  // Climbs from the decoder through its enclosing bins to the one on_pad_added marked with the
  // counts. gst_object_get_parent returns a new reference, so each object left behind is released.
  // The number is stored and not added, because the message holds a total, and it is capped to fit
  // 32 bits.
  GstObject *at = gst_object_get_parent(source);
  while (at != nullptr) {
    if (auto *counts = static_cast<std::shared_ptr<ReceiveFrameCounts> *>(
            g_object_get_data(G_OBJECT(at), frame_counts_key))) {
      (*counts)->decoder_dropped.store(
          static_cast<uint32_t>(std::min<guint64>(dropped, std::numeric_limits<uint32_t>::max())),
          std::memory_order_relaxed);
      gst_object_unref(at);
      return;
    }
    GstObject *parent = gst_object_get_parent(at);
    gst_object_unref(at);
    at = parent;
  }
}

// Nobody reads the connection's bus: its messages are handled as they are posted and never
// queued, or a long call would pile them up.
GstBusSyncReply on_pipeline_message(GstBus *, GstMessage *message, gpointer) {
  switch (GST_MESSAGE_TYPE(message)) {
  case GST_MESSAGE_QOS:
    note_decoder_drops(message);
    break;
  case GST_MESSAGE_ERROR:
  // Logged and nothing more: the observer is not told and the pipeline is not stopped from here.
  case GST_MESSAGE_WARNING: {
    GError *error = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      gst_message_parse_error(message, &error, nullptr);
    } else {
      gst_message_parse_warning(message, &error, nullptr);
    }
    GST_WARNING("%s: %s", GST_MESSAGE_SRC_NAME(message),
                error != nullptr ? error->message : "no text");
    g_clear_error(&error);
    break;
  }
  default:
    break;
  }
  return GST_BUS_DROP;
}

// The state behind a PeerConnection and its sender, receiver and transceiver wrappers. They hold
// it by shared pointer, so any wrapper still in use keeps the pipeline alive. Signal handlers get
// a raw pointer, which is why the destructor stops the pipeline and disconnects them before the
// fields go.
struct PcCore : std::enable_shared_from_this<PcCore> {
  std::shared_ptr<RtcRuntime> runtime;
  std::shared_ptr<webrtc::VideoEncoderFactory> video_encoders;
  std::shared_ptr<CallAudioTransport> playout;
  std::unique_ptr<PeerConnectionObserverWrapper> observer;
  RtcConfiguration configuration;
  // The pipeline is the owned reference. webrtcbin belongs to the pipeline once it has been added,
  // so it is not released on its own.
  GstElement *pipeline = nullptr;
  GstElement *webrtc = nullptr;

  // Guards the SDP fields, the lists, the payload numbers and the transform slots. Where a track's
  // or shaping mutex is needed as well, it is taken after this one. GStreamer calls that wait for
  // a streaming thread do not belong under it, since on_pad_added takes it on such a thread.
  mutable std::mutex mutex;
  SdpRewriter rewriter;
  // The last created description in two forms: the text shown to the far side and webrtcbin's own
  // original. They change together. set_local_description recognises the text and gives webrtcbin
  // its original back.
  std::string outbound_text;
  GstWebRTCSessionDescription *outbound_native = nullptr;
  // The remote description as it was given, before it is rewritten for webrtcbin. Mids, stream ids
  // and candidates are looked up in this one.
  std::string latest_remote;
  std::vector<Send> sends;
  std::map<std::string, Receive> receives; // by mid
  // 96 is the first of RTP's dynamic payload types; add_transceiver counts up from here, once per
  // kind of media.
  int next_payload = 96;
  std::map<std::string, int> payload_of_kind;
  std::atomic<uint32_t> negotiation_events{0};
  // Frame transformers by transceiver, installed whether its branch exists yet or not.
  std::map<void *, std::shared_ptr<FrameTransformSlot>> transform_slots;

  // Creates the slot on first use, so it does not matter whether the transformer or the branch
  // comes first; both meet in the same object. It takes the mutex itself, so a caller must not
  // hold it.
  std::shared_ptr<FrameTransformSlot> transform_slot(void *transceiver) {
    std::lock_guard lock(mutex);
    std::shared_ptr<FrameTransformSlot> &slot = transform_slots[transceiver];
    if (!slot) {
      slot = std::make_shared<FrameTransformSlot>();
    }
    return slot;
  }
  std::atomic<bool> closed{false};

  ~PcCore();

  // The event runs on the runtime's thread. It is dropped when the connection has gone by then or
  // has no observer, and being queued does not keep the connection alive.
  template <typename Event> void post_event(Event event) {
    std::weak_ptr<PcCore> weak = weak_from_this();
    runtime->post([weak, event = std::move(event)]() mutable {
      if (std::shared_ptr<PcCore> core = weak.lock(); core && core->observer) {
        event(*core);
      }
    });
  }

  // Locks for itself, so it must not be called with the mutex held. The copied shared pointer
  // stays valid after the lock is gone.
  std::shared_ptr<TrackCore> sent_track(GstWebRTCRTPTransceiver *transceiver) const {
    std::lock_guard lock(mutex);
    for (const Send &send : sends) {
      if (send.transceiver == transceiver) {
        return send.track;
      }
    }
    return nullptr;
  }

  // Unlike sent_track this takes no lock: the caller must hold the mutex and drop the pointer
  // before letting go, as on_pad_added may erase the entry.
  const Receive *receive_of(GstWebRTCRTPTransceiver *transceiver) const {
    for (const auto &[mid, receive] : receives) {
      if (receive.transceiver == transceiver) {
        return &receive;
      }
    }
    return nullptr;
  }

  void free_receive(Receive &receive) const;
  void on_pad_added(GstPad *pad);
  void open_negotiated_senders();
};

// Runs after a local or remote description was set and opens the senders that negotiation has just
// allowed to send. Calling it again is harmless, because an open sender is skipped.
void PcCore::open_negotiated_senders() {
  std::lock_guard lock(mutex);
  for (Send &send : sends) {
    GstWebRTCRTPTransceiverDirection current = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_NONE;
    g_object_get(send.transceiver, "current-direction", &current, nullptr);
    const bool sending = current == GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY ||
                         current == GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV;
    // A sender that is already open is not asked for another key frame. One withdrawn by
    // remove_track stays shut even if webrtcbin still reports its direction as sending.
    if (!sending || send.ready->load() || rewriter.unpublished(transceiver_mid(send.transceiver))) {
      continue;
    }
    // Set before the track's mutex is taken. The track's apply_enabled hook reads this flag under
    // that mutex, so whichever of the two comes second sees the other's change and leaves the
    // valve right.
    send.ready->store(true);
    std::lock_guard track_lock(send.track->mutex);
    g_object_set(send.valve, "drop", send.track->enabled && send.active->load() ? FALSE : TRUE,
                 nullptr);
    // What was encoded while the valve was shut went nowhere, so the far decoder needs a key frame
    // to begin with.
    if (send.stage) {
      send.stage->request_keyframe();
    }
  }
}

// Takes a branch apart from its consumers inwards: playout, the track and its hooks, then the bin,
// then the references. The hooks hold a raw pointer to an element in the bin and must be cleared
// before it goes. Fields are nulled as they are released, so a second call on the same entry does
// nothing more to them.
void PcCore::free_receive(Receive &receive) const {
  receive.audio.reset();
  if (receive.track) {
    receive.track->end();
    std::lock_guard lock(receive.track->mutex);
    receive.track->apply_volume = nullptr;
    receive.track->apply_enabled = nullptr;
  }
  if (receive.bin != nullptr) {
    GstPad *sink = gst_element_get_static_pad(receive.bin, "sink");
    if (receive.pad != nullptr && sink != nullptr) {
      gst_pad_unlink(receive.pad, sink);
    }
    if (sink != nullptr) {
      gst_object_unref(sink);
    }
    // An element must be in the NULL state before it is freed. The change also waits for the
    // branch's streaming thread, so this must not run on that thread.
    gst_element_set_state(receive.bin, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(pipeline), receive.bin);
    receive.bin = nullptr;
  }
  if (receive.pad != nullptr) {
    gst_object_unref(receive.pad);
    receive.pad = nullptr;
  }
  if (receive.transceiver != nullptr) {
    gst_object_unref(receive.transceiver);
    receive.transceiver = nullptr;
  }
}

PcCore::~PcCore() {
  // Streaming and webrtcbin's own threads stop first: a handler still running meanwhile finds the
  // fields in place and posts only to an expired connection.
  if (pipeline != nullptr) {
    gst_element_set_state(pipeline, GST_STATE_NULL);
  }
  if (webrtc != nullptr) {
    // Matches by the data pointer and so removes the handlers that create_peer_connection
    // connected with this object, whatever their signal.
    g_signal_handlers_disconnect_matched(webrtc, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
  }
  for (auto &[mid, receive] : receives) {
    free_receive(receive);
  }
  // The track and its source may live on after the connection. Its hook and sinks lead to the
  // valve and the appsrc, so they are detached before the pipeline is released. The hook is
  // cleared under the track's mutex, as a caller could be using it.
  for (Send &send : sends) {
    {
      std::lock_guard lock(send.track->mutex);
      send.track->apply_enabled = nullptr;
    }
    if (send.pushed && send.track->audio_source) {
      send.track->audio_source->RemoveSink(send.pushed);
    }
    if (send.pushed_video && send.track->video_source) {
      send.track->video_source->RemoveSink(send.pushed_video);
    }
    gst_object_unref(send.transceiver);
  }
  if (outbound_native != nullptr) {
    gst_webrtc_session_description_free(outbound_native);
  }
  // Comes last: this frees the bins, and with them the valves and encoders the senders borrowed.
  if (pipeline != nullptr) {
    gst_object_unref(pipeline);
  }
}

namespace {

// The sink holds the track weakly, so a running branch does not keep a track alive. When the track
// is gone the sample is still pulled and released, which keeps the branch flowing.
GstFlowReturn on_new_frame(GstAppSink *sink, gpointer data) {
  GstSample *sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) {
    return GST_FLOW_OK;
  }
  auto *track = static_cast<std::weak_ptr<TrackCore> *>(data);
  std::shared_ptr<TrackCore> core = track->lock();
  GstCaps *caps = gst_sample_get_caps(sample);
  GstBuffer *buffer = gst_sample_get_buffer(sample);
  int width = 0;
  int height = 0;
  if (core && caps != nullptr && buffer != nullptr) {
    GstStructure *structure = gst_caps_get_structure(caps, 0);
    gst_structure_get_int(structure, "width", &width);
    gst_structure_get_int(structure, "height", &height);
    // GStreamer pads each row to its own stride (a multiple of 4): the frame's planes are
    // copied row by row into the packed layout, never read past a row's end.
    GstVideoInfo info;
    GstVideoFrame mapped;
    if (width > 0 && height > 0 && gst_video_info_from_caps(&info, caps) &&
        GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_I420 &&
        gst_video_frame_map(&mapped, &info, buffer, GST_MAP_READ)) {
      VideoFrame frame;
      frame.width = width;
      frame.height = height;
      // GStreamer counts nanoseconds and the frame microseconds, hence the 1000. A picture without
      // a time gets 0.
      frame.timestamp_us =
          GST_BUFFER_PTS_IS_VALID(buffer) ? static_cast<int64_t>(GST_BUFFER_PTS(buffer) / 1000) : 0;
      frame.rtp_timestamp = rtp_timestamp_of(buffer).value_or(0);
      // Chroma sizes round up, so odd sizes keep their last column and row: 641x481 has chroma
      // planes of 321x241 and takes 308321 + 2 * 77361 = 463043 bytes.
      const auto chroma_width = static_cast<std::size_t>((width + 1) / 2);
      const int chroma_rows = (height + 1) / 2;
      frame.i420.resize(static_cast<std::size_t>(width) * height +
                        2 * chroma_width * static_cast<std::size_t>(chroma_rows));
      uint8_t *out = frame.i420.data();
      for (guint plane = 0; plane < 3; ++plane) {
        const auto *from = static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, plane));
        const auto stride = static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, plane));
        const std::size_t row = plane == 0 ? static_cast<std::size_t>(width) : chroma_width;
        const int rows = plane == 0 ? height : chroma_rows;
        for (int r = 0; r < rows; ++r, out += row) {
          std::memcpy(out, from + static_cast<std::size_t>(r) * stride, std::min(row, stride));
        }
      }
      gst_video_frame_unmap(&mapped);
      // The frame owns its bytes by now, so the GStreamer buffer is unmapped first and is not held
      // while consumers run. They run on this streaming thread; the sink replaces pictures that
      // come meanwhile.
      core->deliver(frame);
    }
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

void free_weak_track(gpointer data) { delete static_cast<std::weak_ptr<TrackCore> *>(data); }

// Hands decoded samples to the track's place in the mix for as long as that exists. The count
// covers both channels: 20 ms of 48 kHz stereo is 3840 bytes, so 1920 samples.
GstFlowReturn on_new_audio(GstAppSink *sink, gpointer data) {
  GstSample *sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) {
    return GST_FLOW_OK;
  }
  std::shared_ptr<RemoteAudio> audio = static_cast<std::weak_ptr<RemoteAudio> *>(data)->lock();
  GstBuffer *buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (audio && buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    audio->push(reinterpret_cast<const int16_t *>(map.data), map.size / sizeof(int16_t));
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

void free_weak_audio(gpointer data) { delete static_cast<std::weak_ptr<RemoteAudio> *>(data); }

} // namespace

// Builds the receiving branch for a new stream: finds its transceiver, makes the track, parses a
// decoding bin, wires callbacks and counters, links and starts it, records it under its mid and
// tells the observer. It runs on the thread that added the pad, so whatever waits for a streaming
// thread is posted away.
void PcCore::on_pad_added(GstPad *pad) {
  // The sink pads add_transceiver requests raise this signal too; they carry outgoing media.
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) {
    return;
  }
  // The pad may have no fixed caps this early. The query then tells what it can carry.
  GstCaps *caps = gst_pad_get_current_caps(pad);
  if (caps == nullptr) {
    caps = gst_pad_query_caps(pad, nullptr);
  }
  std::string media = "audio";
  std::string encoding;
  std::optional<uint32_t> ssrc;
  std::optional<int> payload_type;
  // Empty caps have no structure to read and ANY caps describe nothing, so the defaults above
  // stay.
  if (caps != nullptr && !gst_caps_is_empty(caps) && !gst_caps_is_any(caps)) {
    const GstStructure *structure = gst_caps_get_structure(caps, 0);
    if (const gchar *value = gst_structure_get_string(structure, "media")) {
      media = value;
    }
    if (const gchar *value = gst_structure_get_string(structure, "encoding-name")) {
      encoding = value;
    }
    guint number = 0;
    if (gst_structure_get_uint(structure, "ssrc", &number)) {
      ssrc = number;
    }
    int payload = 0;
    if (gst_structure_get_int(structure, "payload", &payload)) {
      payload_type = payload;
    }
  }
  if (caps != nullptr) {
    gst_caps_unref(caps);
  }
  GstWebRTCRTPTransceiver *transceiver = nullptr;
  std::optional<std::string> described;
  {
    std::lock_guard lock(mutex);
    described = mid_for_stream(latest_remote, ssrc, payload_type);
  }
  // The remote description is asked first: the SSRC or payload type leads to an m-line and its
  // mid. The pad's own transceiver is the fallback when the description does not place the stream.
  if (described) {
    // Ends at the match or at the first index without a transceiver. The signal returns a
    // reference: those passed over are released, the match keeps its own until the end of this
    // function.
    for (gint index = 0; transceiver == nullptr; ++index) {
      GstWebRTCRTPTransceiver *candidate = nullptr;
      g_signal_emit_by_name(webrtc, "get-transceiver", index, &candidate);
      if (candidate == nullptr) {
        break;
      }
      if (transceiver_mid(candidate) == *described) {
        transceiver = candidate;
      } else {
        gst_object_unref(candidate);
      }
    }
  }
  if (transceiver == nullptr) {
    g_object_get(pad, "transceiver", &transceiver, nullptr);
  }
  if (transceiver == nullptr) {
    return;
  }
  const std::string mid = transceiver_mid(transceiver);

  auto track = std::make_shared<TrackCore>();
  track->kind = media == "video" ? "video" : "audio";
  std::string stream_id;
  {
    std::lock_guard lock(mutex);
    const std::optional<Msid> msid = msid_of_mid(latest_remote, mid);
    // A stream without a track id in the description is named after its mid.
    track->id = msid && !msid->track_id.empty() ? msid->track_id : mid;
    stream_id = msid ? msid->stream_id : "";
  }

  GError *error = nullptr;
  // The leading queue gives the branch a streaming thread of its own, so a slow decoder does not
  // hold up webrtcbin. TRUE asks for ghost pads, which make the sink pad that is linked further
  // down.
  GstElement *bin =
      gst_parse_bin_from_description(("queue ! " + receive_chain(encoding)).c_str(), TRUE, &error);
  if (bin == nullptr) {
    GST_WARNING("cannot decode received %s: %s", encoding.c_str(),
                error != nullptr ? error->message : "");
    g_clear_error(&error);
    gst_object_unref(transceiver);
    return;
  }
  // The callbacks and probes from here on are set before the bin is linked and started, so the
  // first picture already passes through them.
  if (GstElement *frames = gst_bin_get_by_name(GST_BIN(bin), "frames")) {
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = on_new_frame;
    gst_app_sink_set_callbacks(GST_APP_SINK(frames), &callbacks,
                               new std::weak_ptr<TrackCore>(track), free_weak_track);
    gst_object_unref(frames);
  }
  if (GstElement *depay = gst_bin_get_by_name(GST_BIN(bin), "depay")) {
    transform_slot(transceiver)->attach_receive(depay);
    gst_object_unref(depay);
  }
  std::shared_ptr<ReceiveFrameCounts> counts;
  if (GstElement *frames = gst_bin_get_by_name(GST_BIN(bin), "frames")) {
    counts = std::make_shared<ReceiveFrameCounts>();
    // The counts are shared three ways: the bin carries them for note_decoder_drops, the probes
    // write them, and the Receive entry lets statistics read them.
    g_object_set_data_full(
        G_OBJECT(bin), frame_counts_key, new std::shared_ptr<ReceiveFrameCounts>(counts),
        [](gpointer data) { delete static_cast<std::shared_ptr<ReceiveFrameCounts> *>(data); });
    count_frames(frames, "sink", counts, on_decoded_frame);
    gst_object_unref(frames);
    if (GstElement *depay = gst_bin_get_by_name(GST_BIN(bin), "depay")) {
      count_frames(depay, "sink", counts, on_received_packet);
      count_frames(depay, "src", counts, on_received_frame);
      gst_object_unref(depay);
    }
  }
  std::shared_ptr<RemoteAudio> audio;
  if (GstElement *decoded = gst_bin_get_by_name(GST_BIN(bin), "audio")) {
    // With a playout transport the samples join the call's mix; without one a RemoteAudio of the
    // track's own takes them. The sink keeps a weak pointer, so it does not prolong either.
    audio = playout ? playout->add_remote_audio() : std::make_shared<RemoteAudio>();
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = on_new_audio;
    gst_app_sink_set_callbacks(GST_APP_SINK(decoded), &callbacks,
                               new std::weak_ptr<RemoteAudio>(audio), free_weak_audio);
    gst_object_unref(decoded);
  }
  if (GstElement *gain = gst_bin_get_by_name(GST_BIN(bin), "gain")) {
    // The element lives as long as the bin; the branch clears the hooks before freeing it. Both
    // run under the track's mutex, so they read its other setting as it stands: a disabled
    // track plays nothing at any volume.
    TrackCore *core = track.get();
    std::lock_guard hooks(track->mutex);
    // The hooks capture the track by raw pointer because they are stored in that very track: a
    // shared pointer would make it own itself and never be freed.
    track->apply_volume = [gain, core](double volume) {
      g_object_set(gain, "volume", core->enabled ? volume : 0.0, nullptr);
    };
    track->apply_enabled = [gain, core](bool enabled) {
      g_object_set(gain, "volume", enabled ? core->volume : 0.0, nullptr);
    };
    g_object_set(gain, "volume", track->enabled ? track->volume : 0.0, nullptr);
    gst_object_unref(gain);
  }
  // The order counts: the bin joins the pipeline, is linked, and is then started. A bin added to a
  // running pipeline does not start by itself, and until it follows its parent's state it would
  // refuse the packets webrtcbin sends.
  gst_bin_add(GST_BIN(pipeline), bin);
  GstPad *sink = gst_element_get_static_pad(bin, "sink");
  gst_pad_link(pad, sink);
  gst_object_unref(sink);
  gst_element_sync_state_with_parent(bin);

  // Filled under the lock and dealt with outside it, since taking a branch apart waits for its
  // thread.
  Receive stale;
  {
    std::lock_guard lock(mutex);
    auto found = receives.find(mid);
    if (found != receives.end()) {
      stale = found->second;
      receives.erase(found);
    }
    // The entry takes its own references on pad and transceiver; free_receive gives them back.
    receives[mid] = Receive{GST_PAD(gst_object_ref(pad)),
                            bin,
                            GST_WEBRTC_RTP_TRANSCEIVER(gst_object_ref(transceiver)),
                            track,
                            stream_id,
                            audio,
                            counts};
  }
  if (stale.bin != nullptr || stale.pad != nullptr) {
    // A reused mid: the old pad stays on webrtcbin, its branch goes. Freed off the streaming
    // thread, which may be the old branch's own.
    std::weak_ptr<PcCore> weak = weak_from_this();
    runtime->post([weak, stale]() mutable {
      if (std::shared_ptr<PcCore> core = weak.lock()) {
        core->free_receive(stale);
        return;
      }
      // The pipeline went with the connection and took the branch along; our references stay.
      if (stale.pad != nullptr) {
        gst_object_unref(stale.pad);
      }
      if (stale.transceiver != nullptr) {
        gst_object_unref(stale.transceiver);
      }
    });
  }
  // This extra reference keeps the transceiver alive until the event runs, where the two wrappers
  // take their own and it is released. The event is posted after the entry was stored, because
  // receiver->streams() looks the entry up.
  gpointer handle = gst_object_ref(transceiver);
  gst_object_unref(transceiver);
  post_event([handle, stream_id, track](PcCore &core) {
    std::shared_ptr<PcCore> self = core.shared_from_this();
    auto wrapper = std::make_shared<RtpTransceiver>(self, handle);
    auto receiver = std::make_shared<RtpReceiver>(self, handle);
    gst_object_unref(handle);
    core.observer->on_add_track(receiver, receiver->streams());
    core.observer->on_track(wrapper);
  });
}

namespace {

// The counter is atomic because this runs on webrtcbin's thread as a signal handler and on the
// caller's thread when remove_track asks for an offer. Each event carries its own number, starting
// at 1.
void on_negotiation_needed(GstElement *, gpointer data) {
  auto *core = static_cast<PcCore *>(data);
  const uint32_t id = ++core->negotiation_events;
  core->post_event([id](PcCore &pc) {
    pc.observer->on_renegotiation_needed();
    pc.observer->on_negotiation_needed_event(id);
  });
}

// webrtcbin names the m-line by index alone, so the mid is looked up at that position in the local
// description. It stays empty when there is no description or no such line.
void on_ice_candidate(GstElement *webrtc, guint mline_index, gchar *candidate, gpointer data) {
  auto *core = static_cast<PcCore *>(data);
  GstWebRTCSessionDescription *local = nullptr;
  g_object_get(webrtc, "local-description", &local, nullptr);
  std::string mid = mid_at(sdp_text(local), mline_index).value_or("");
  if (local != nullptr) {
    gst_webrtc_session_description_free(local);
  }
  auto ice = std::make_shared<IceCandidate>(mid, static_cast<int32_t>(mline_index),
                                            candidate != nullptr ? candidate : "");
  core->post_event([ice](PcCore &pc) { pc.observer->on_ice_candidate(ice); });
}

// One handler for four properties, told apart by name. The value is read here and travels with the
// event, so the observer hears of this change even if the state has moved on before the event
// runs. Just the signalling state needs renumbering; the other three are passed on as GStreamer
// counts them.
void on_state_notify(GObject *object, GParamSpec *spec, gpointer data) {
  auto *core = static_cast<PcCore *>(data);
  const std::string name = g_param_spec_get_name(spec);
  if (name == "connection-state") {
    GstWebRTCPeerConnectionState state{};
    g_object_get(object, "connection-state", &state, nullptr);
    core->post_event(
        [state](PcCore &pc) { pc.observer->on_connection_change(static_cast<int32_t>(state)); });
  } else if (name == "signaling-state") {
    GstWebRTCSignalingState state{};
    g_object_get(object, "signaling-state", &state, nullptr);
    core->post_event(
        [state](PcCore &pc) { pc.observer->on_signaling_change(signaling_number(state)); });
  } else if (name == "ice-gathering-state") {
    GstWebRTCICEGatheringState state{};
    g_object_get(object, "ice-gathering-state", &state, nullptr);
    core->post_event(
        [state](PcCore &pc) { pc.observer->on_ice_gathering_change(static_cast<int32_t>(state)); });
  } else if (name == "ice-connection-state") {
    GstWebRTCICEConnectionState state{};
    g_object_get(object, "ice-connection-state", &state, nullptr);
    // webrtcbin keeps a single ICE connection state, so both observer calls get the same value.
    core->post_event([state](PcCore &pc) {
      pc.observer->on_ice_connection_change(static_cast<int32_t>(state));
      pc.observer->on_standardized_ice_connection_change(static_cast<int32_t>(state));
    });
  }
}

void on_pad_added(GstElement *, GstPad *pad, gpointer data) {
  static_cast<PcCore *>(data)->on_pad_added(pad);
}

// The wrapper is made here, on webrtcbin's thread, so its signals are watched before the
// channel's first message; the typed layer hears of it on the signalling thread.
void on_remote_data_channel(GstElement *, GstWebRTCDataChannel *channel, gpointer data) {
  auto *core = static_cast<PcCore *>(data);
  std::shared_ptr<DataChannel> wrapper = DataChannel::create(core->runtime, channel);
  core->post_event([wrapper](PcCore &pc) { pc.observer->on_data_channel(wrapper); });
}

// One asynchronous request in flight. Its context leaves exactly once: into the posted result,
// or with the request when webrtcbin drops the promise unanswered.
struct Request {
  std::weak_ptr<PcCore> core;
  std::shared_ptr<RtcRuntime> runtime;
  PeerContextPtr context;
  SdpSuccessCallback on_success;
  SdpErrorCallback on_error;
  CompletionCallback on_complete;
  bool answer = false;
};

void free_request(gpointer data) { delete static_cast<Request *>(data); }

// The error belongs to the reply and is valid while the promise holds it, so callers convert it at
// once. A field of another type counts as no error.
const GError *reply_error(const GstStructure *reply) {
  if (reply == nullptr || !gst_structure_has_field(reply, "error")) {
    return nullptr;
  }
  const GValue *value = gst_structure_get_value(reply, "error");
  return G_VALUE_HOLDS(value, G_TYPE_ERROR) ? static_cast<const GError *>(g_value_get_boxed(value))
                                            : nullptr;
}

// Answers create_offer and create_answer. It runs on the thread that resolved the promise, turns
// webrtcbin's description into the form for the far side, and posts one of the two callbacks to
// the runtime.
void on_description_created(GstPromise *promise, gpointer data) {
  auto *request = static_cast<Request *>(data);
  if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
    return; // unanswered: the context goes with the request
  }
  const GstStructure *reply = gst_promise_get_reply(promise);
  GstWebRTCSessionDescription *native = nullptr;
  if (reply != nullptr) {
    gst_structure_get(reply, request->answer ? "answer" : "offer",
                      GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &native, nullptr);
  }
  RtcError error = native == nullptr ? to_error(reply_error(reply)) : RtcError{};
  // Neither a description nor an error came back. An error is made up here, so the caller's error
  // callback does not get a value that reads as success.
  if (native == nullptr && error.ok()) {
    error = make_error(RtcErrorType::InternalError, request->answer ? "webrtcbin created no answer"
                                                                    : "webrtcbin created no offer");
  }
  std::shared_ptr<PcCore> core = request->core.lock();
  // The connection is gone: no callback runs, and the context is freed along with the request.
  if (!core) {
    if (native != nullptr) {
      gst_webrtc_session_description_free(native);
    }
    return;
  }
  std::unique_ptr<SessionDescription> outbound;
  if (native != nullptr) {
    // webrtcbin's description and the rewritten text are replaced together under the lock, since
    // set_local_description compares with one and uses the other. The core takes over the native
    // description; the caller gets a separate one parsed from the rewritten text.
    std::lock_guard lock(core->mutex);
    const std::string text = sdp_text(native);
    const std::string out = request->answer ? core->rewriter.local_answer_for_remote(text)
                                            : core->rewriter.local_offer_for_remote(text);
    if (core->outbound_native != nullptr) {
      gst_webrtc_session_description_free(core->outbound_native);
    }
    core->outbound_native = native;
    core->outbound_text = out;
    outbound = std::make_unique<SessionDescription>(description_from_text(native->type, out));
  }
  // The callbacks are moved out of the request, because it is freed once this function has
  // returned and the posted task runs later on another thread.
  core->runtime->post([context = std::move(request->context),
                       on_success = std::move(request->on_success),
                       on_error = std::move(request->on_error), outbound = std::move(outbound),
                       error = std::move(error)]() mutable {
    if (outbound) {
      on_success(std::move(context), std::move(outbound));
    } else {
      on_error(std::move(context), std::move(error));
    }
  });
}

// Serves local and remote descriptions alike, since a sender's direction is settled by whichever
// comes second. Senders are opened before the completion is posted, so the caller finds them open
// when it hears of the success. A reply without an error field is a success.
void on_description_set(GstPromise *promise, gpointer data) {
  auto *request = static_cast<Request *>(data);
  if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
    return;
  }
  RtcError error = to_error(reply_error(gst_promise_get_reply(promise)));
  if (error.ok()) {
    if (std::shared_ptr<PcCore> core = request->core.lock()) {
      core->open_negotiated_senders();
    }
  }
  request->runtime->post(
      [context = std::move(request->context), on_complete = std::move(request->on_complete),
       error = std::move(error)]() mutable { on_complete(std::move(context), std::move(error)); });
}

GstStructure *offer_options(const RtcOfferAnswerOptions &) {
  // webrtcbin 1.22 reads no offer or answer options.
  return gst_structure_new_empty("application/x-gst-webrtc-offer-options");
}

// The longest add_transceiver blocks its caller when the new branch yields no caps.
constexpr auto caps_deadline = std::chrono::seconds(5);

// The flag remembers a notification that came before the waiting began; the condition variable
// alone would lose it.
struct CapsWait {
  std::mutex mutex;
  std::condition_variable changed;
  bool arrived = false;
};

// Runs on the thread that set the caps. Writing the flag under the lock keeps the wake-up from
// falling between the waiter's check and its sleep.
void on_caps_notify(GObject *, GParamSpec *, gpointer data) {
  CapsWait *wait = static_cast<std::shared_ptr<CapsWait> *>(data)->get();
  std::lock_guard lock(wait->mutex);
  wait->arrived = true;
  wait->changed.notify_all();
}

} // namespace

// ---- sender settings

namespace {

// Encoders name this property differently, so target-bitrate is preferred where it exists. Without
// an encoder the answer is 0.
int encoder_bitrate(GstElement *encoder) {
  if (encoder == nullptr) {
    return 0;
  }
  const char *property =
      g_object_class_find_property(G_OBJECT_GET_CLASS(encoder), "target-bitrate") != nullptr
          ? "target-bitrate"
          : "bitrate";
  gint value = 0;
  g_object_get(encoder, property, &value, nullptr);
  return value;
}

void set_encoder_bitrate(GstElement *encoder, int32_t bits_per_second) {
  if (encoder == nullptr) {
    return;
  }
  const char *property =
      g_object_class_find_property(G_OBJECT_GET_CLASS(encoder), "target-bitrate") != nullptr
          ? "target-bitrate"
          : "bitrate";
  GParamSpec *spec = g_object_class_find_property(G_OBJECT_GET_CLASS(encoder), property);
  // g_object_set takes untyped arguments, so a property that is missing or not a plain int is left
  // alone instead of being given a value of the wrong width.
  if (spec == nullptr || !G_IS_PARAM_SPEC_INT(spec)) {
    return;
  }
  const GParamSpecInt *range = G_PARAM_SPEC_INT(spec);
  // Kept within the property's own range, as GObject does not accept a value outside it. With a
  // range of 4000 to 650000, a request for 1000000 sets 650000.
  g_object_set(encoder, property, std::clamp(bits_per_second, range->minimum, range->maximum),
               nullptr);
}

// Needs exclusive use of the sender: set_parameters holds the connection's mutex, add_transceiver
// has not listed the sender yet. A missing bit rate keeps the present one, while a missing frame
// rate or scale factor lifts the earlier limit, since those two are assigned as they come.
void apply_encoding(Send &send, const webrtc::RtpEncodingParameters &encoding) {
  if (encoding.max_bitrate_bps) {
    if (send.stage) {
      send.stage->set_bitrate(*encoding.max_bitrate_bps);
    } else {
      set_encoder_bitrate(send.encoder, *encoding.max_bitrate_bps);
    }
  }
  {
    std::lock_guard lock(send.shaping->mutex);
    send.shaping->max_framerate = encoding.max_framerate;
    send.shaping->scale_down = encoding.scale_resolution_down_by;
    send.shaping->apply_size();
  }
  send.active->store(encoding.active);
  bool enabled = true;
  {
    std::lock_guard lock(send.track->mutex);
    enabled = send.track->enabled;
  }
  // The gate has three conditions, here and in the track's hook: the track enabled, the m-line
  // negotiated, the encoding active.
  const bool open = enabled && send.ready->load() && encoding.active;
  g_object_set(send.valve, "drop", open ? FALSE : TRUE, nullptr);
  // The stored encoding is still the previous one, so this catches the change from inactive to
  // active. That is why the new encoding is stored last.
  if (open && send.stage && !send.encoding.active) {
    send.stage->request_keyframe(); // the far decoder starts again from here
  }
  send.encoding = encoding;
}

// The branch's encoder for the format a selector asked for: the stage makes it from the factory
// with the next picture (a backend without the codec falls back as the factory says); the
// selector then sees its word and asks no more.
void switch_encoder(Send &send, const webrtc::SdpVideoFormat &format) {
  send.format = format;
  if (send.stage) {
    send.stage->set_format(format);
  }
  if (send.selector) {
    send.selector->OnCurrentEncoder(send.format);
  }
}

// The result points into the vector, which moves its elements when it grows, so it is usable just
// while the connection's mutex is held.
Send *send_of(std::vector<Send> &sends, void *transceiver) {
  for (Send &send : sends) {
    if (send.transceiver == transceiver) {
      return &send;
    }
  }
  return nullptr;
}

// The negotiated description and not a pending offer, so the text is empty until the first
// negotiation is complete.
std::string local_text(GstElement *webrtc) {
  GstWebRTCSessionDescription *local = nullptr;
  g_object_get(webrtc, "current-local-description", &local, nullptr);
  std::string text = sdp_text(local);
  if (local != nullptr) {
    gst_webrtc_session_description_free(local);
  }
  return text;
}

// Guarantees at least one encoding, even for an unknown mid or an empty description:
// RtpSender::get_parameters reads the first one unchecked. Each call gives a new transaction id.
webrtc::RtpParameters described_parameters(const std::string &sdp, const std::string &mid) {
  std::optional<webrtc::RtpParameters> found;
  if (!mid.empty()) {
    found = rtp_parameters_of_mid(sdp, mid);
  }
  webrtc::RtpParameters out = found.value_or(webrtc::RtpParameters{});
  if (out.encodings.empty()) {
    out.encodings.emplace_back();
  }
  out.mid = mid;
  out.transaction_id = create_random_uuid();
  return out;
}

// The two callers return parameters and no error, so a failed conversion is logged and becomes
// empty parameters.
RtpParameters bridge_or_empty(const webrtc::RtpParameters &native) {
  auto bridge = from_native_rtp_parameters(native);
  if (bridge) {
    return std::move(*bridge);
  }
  GST_WARNING("RTP parameters with a text that is not UTF-8: %s", bridge.error().c_str());
  return RtpParameters{};
}

} // namespace

// ---- wrappers

RtpSender::RtpSender(std::shared_ptr<PcCore> pc, void *transceiver)
    : pc_(std::move(pc)), transceiver_(gst_object_ref(transceiver)) {}
RtpSender::~RtpSender() { gst_object_unref(transceiver_); }

void RtpSender::set_frame_transformer(std::shared_ptr<FrameTransformerInterface> transformer) const {
  pc_->transform_slot(transceiver_)->set(std::move(transformer));
}

std::shared_ptr<MediaStreamTrack> RtpSender::track() const {
  // sent_track looks the sender up under the mutex and releases it, so the runtime is called
  // without the lock. A transceiver that has no sending branch gives null.
  std::shared_ptr<TrackCore> core =
      pc_->sent_track(static_cast<GstWebRTCRTPTransceiver *>(transceiver_));
  return core ? pc_->runtime->get_or_create_media_stream_track(core) : nullptr;
}

std::string RtpSender::mid() const {
  return transceiver_mid(static_cast<GstWebRTCRTPTransceiver *>(transceiver_));
}

MediaType RtpSender::media_type() const {
  // webrtcbin knows a new transceiver's kind only once it is negotiated; our track knows it.
  if (std::shared_ptr<TrackCore> track =
          pc_->sent_track(static_cast<GstWebRTCRTPTransceiver *>(transceiver_))) {
    return track->kind == "video" ? MediaType::Video : MediaType::Audio;
  }
  GstWebRTCKind kind{};
  g_object_get(transceiver_, "kind", &kind, nullptr);
  return kind == GST_WEBRTC_KIND_VIDEO ? MediaType::Video : MediaType::Audio;
}

// Starts from the negotiated local description and lays the sender's own settings over it.
// webrtcbin is asked before the connection's mutex is taken. A transceiver without a branch here
// returns what the description says.
RtpParameters RtpSender::get_parameters() const {
  webrtc::RtpParameters native = described_parameters(local_text(pc_->webrtc), mid());
  {
    std::lock_guard lock(pc_->mutex);
    if (Send *send = send_of(pc_->sends, transceiver_)) {
      webrtc::RtpEncodingParameters encoding = send->encoding;
      encoding.ssrc = native.encodings.front().ssrc;
      // The bit rate is read back from the encoder, so a value that was clamped shows as it really
      // is. If none was ever set it stays absent, and the default is not passed off as the
      // caller's choice.
      if (encoding.max_bitrate_bps) {
        encoding.max_bitrate_bps =
            send->stage ? send->stage->bitrate() : encoder_bitrate(send->encoder);
      }
      native.encodings = {encoding};
      native.degradation_preference = send->degradation;
    }
  }
  return bridge_or_empty(native);
}

// Exactly one encoding is accepted, as a branch sends a single stream. Both checks come before the
// first change, so a refused call leaves the sender as it was.
std::expected<void, std::string> RtpSender::set_parameters(const RtpParameters &parameters) const {
  const webrtc::RtpParameters native = to_native_rtp_parameters(parameters);
  std::lock_guard lock(pc_->mutex);
  Send *send = send_of(pc_->sends, transceiver_);
  if (send == nullptr) {
    return std::unexpected(serialize_error(
        make_error(RtcErrorType::InvalidState, "The sender has no media of this connection")));
  }
  if (native.encodings.size() != 1) {
    return std::unexpected(serialize_error(
        make_error(RtcErrorType::InvalidModification,
                   "Attempted to set RtpParameters with different encoding count")));
  }
  apply_encoding(*send, native.encodings.front());
  send->degradation = native.degradation_preference;
  // A new rate is the selector's moment to ask for its backend.
  if (send->selector) {
    if (std::optional<webrtc::SdpVideoFormat> wanted = send->selector->OnAvailableBitrate(
            native.encodings.front().max_bitrate_bps.value_or(0))) {
      switch_encoder(*send, *wanted);
    }
  }
  return {};
}

// Installs a selector and switches nothing yet: the next set_parameters asks it and changes the
// encoder if it wants another. Auto removes the selector and leaves the present encoder running.
void RtpSender::set_video_encoder_backend(VideoEncoderBackend backend) const {
  // media_type() takes the connection's mutex itself, so the check has to stand before the lock
  // below.
  if (media_type() != MediaType::Video) {
    GST_WARNING("Ignoring video encoder backend preference on non-video sender.");
    return;
  }
  std::lock_guard lock(pc_->mutex);
  Send *send = send_of(pc_->sends, transceiver_);
  if (send == nullptr) {
    return;
  }
  if (backend == VideoEncoderBackend::Auto) {
    send->selector.reset();
    return;
  }
  send->selector = std::make_shared<FixedVideoEncoderSelector>(backend);
  send->selector->OnCurrentEncoder(send->format);
}

// Has an effect where the branch has an encoder element with a dtx property, as the Opus chain
// does. Other senders ignore the call.
void RtpSender::set_dtx(bool enabled) const {
  std::lock_guard lock(pc_->mutex);
  const Send *send = send_of(pc_->sends, transceiver_);
  if (send != nullptr && send->encoder != nullptr &&
      g_object_class_find_property(G_OBJECT_GET_CLASS(send->encoder), "dtx") != nullptr) {
    g_object_set(send->encoder, "dtx", enabled ? TRUE : FALSE, nullptr);
  }
}

webrtc::SdpVideoFormat RtpSender::current_encoder_format() const {
  std::lock_guard lock(pc_->mutex);
  const Send *send = send_of(pc_->sends, transceiver_);
  return send != nullptr ? send->format : webrtc::SdpVideoFormat{};
}

RtpReceiver::RtpReceiver(std::shared_ptr<PcCore> pc, void *transceiver)
    : pc_(std::move(pc)), transceiver_(gst_object_ref(transceiver)) {}
RtpReceiver::~RtpReceiver() { gst_object_unref(transceiver_); }

void RtpReceiver::set_frame_transformer(
    std::shared_ptr<FrameTransformerInterface> transformer) const {
  pc_->transform_slot(transceiver_)->set(std::move(transformer));
}

std::shared_ptr<MediaStreamTrack> RtpReceiver::track() const {
  std::shared_ptr<TrackCore> core;
  {
    std::lock_guard lock(pc_->mutex);
    if (const Receive *receive =
            pc_->receive_of(static_cast<GstWebRTCRTPTransceiver *>(transceiver_))) {
      core = receive->track;
    }
  }
  return core ? pc_->runtime->get_or_create_media_stream_track(core) : nullptr;
}

// A receiver is described by the far side, so the remote text is used as it was given. It is
// copied under the lock and parsed outside it.
RtpParameters RtpReceiver::get_parameters() const {
  const std::string mid = transceiver_mid(static_cast<GstWebRTCRTPTransceiver *>(transceiver_));
  std::string remote;
  {
    std::lock_guard lock(pc_->mutex);
    remote = pc_->latest_remote;
  }
  return bridge_or_empty(described_parameters(remote, mid));
}

// Builds a new MediaStream on each call, holding this receiver's track. A stream without an id in
// the description gives an empty list.
std::vector<std::shared_ptr<MediaStream>> RtpReceiver::streams() const {
  std::lock_guard lock(pc_->mutex);
  const Receive *receive = pc_->receive_of(static_cast<GstWebRTCRTPTransceiver *>(transceiver_));
  if (receive == nullptr || receive->stream_id.empty()) {
    return {};
  }
  return {std::make_shared<MediaStream>(pc_->runtime, receive->stream_id,
                                        std::vector<std::shared_ptr<TrackCore>>{receive->track})};
}

RtpTransceiver::RtpTransceiver(std::shared_ptr<PcCore> pc, void *transceiver)
    : pc_(std::move(pc)), transceiver_(gst_object_ref(transceiver)) {}
RtpTransceiver::~RtpTransceiver() { gst_object_unref(transceiver_); }

std::string RtpTransceiver::mid() const {
  return transceiver_mid(static_cast<GstWebRTCRTPTransceiver *>(transceiver_));
}

std::string RtpTransceiver::name() const {
  gchar *name = gst_object_get_name(GST_OBJECT(transceiver_));
  std::string out = name != nullptr ? name : "";
  g_free(name);
  return out;
}

// The wanted direction, which can differ from what was negotiated; open_negotiated_senders looks
// at the negotiated one.
RtpTransceiverDirection RtpTransceiver::direction() const {
  GstWebRTCRTPTransceiverDirection direction{};
  g_object_get(transceiver_, "direction", &direction, nullptr);
  return our_direction(direction);
}

namespace {

// The counters read when statistics were asked for travel with the request and are written into
// the report together with webrtcbin's answer. The promise owns the request and frees it through
// free_stats_request.
struct StatsRequest {
  std::shared_ptr<RtcRuntime> runtime;
  PeerContextPtr context;
  StatsCallback on_stats;
  bool video = false;
  StreamMeasures measures;
};

// The size and rate the pictures of a branch element's pad were negotiated at.
void measure_caps(GstElement *bin, const char *element, const char *pad_name,
                  StreamMeasures &measures) {
  if (bin == nullptr) {
    return;
  }
  GstElement *found = gst_bin_get_by_name(GST_BIN(bin), element);
  if (found == nullptr) {
    return;
  }
  if (GstPad *pad = gst_element_get_static_pad(found, pad_name)) {
    if (GstCaps *caps = gst_pad_get_current_caps(pad)) {
      // A field the caps lack leaves its measure as it was. The frame rate is a fraction:
      // 30000/1001 gives 29.97, and 0/1, a variable rate, gives 0.
      if (gst_caps_get_size(caps) > 0) {
        const GstStructure *format = gst_caps_get_structure(caps, 0);
        gst_structure_get_int(format, "width", &measures.width);
        gst_structure_get_int(format, "height", &measures.height);
        int num = 0;
        int den = 0;
        if (gst_structure_get_fraction(format, "framerate", &num, &den) && den > 0) {
          measures.fps = static_cast<double>(num) / den;
        }
      }
      gst_caps_unref(caps);
    }
    gst_object_unref(pad);
  }
  gst_object_unref(found);
}

// The SSRC webrtcbin's pad carries in its caps once the stream flows.
std::optional<uint32_t> ssrc_of(GstPad *pad) {
  std::optional<uint32_t> ssrc;
  if (GstCaps *caps = gst_pad_get_current_caps(pad)) {
    guint value = 0;
    if (gst_caps_get_size(caps) > 0 &&
        gst_structure_get_uint(gst_caps_get_structure(caps, 0), "ssrc", &value)) {
      ssrc = value;
    }
    gst_caps_unref(caps);
  }
  return ssrc;
}

void free_stats_request(gpointer data) { delete static_cast<StatsRequest *>(data); }

void on_stats_delivered(GstPromise *promise, gpointer data) {
  auto *request = static_cast<StatsRequest *>(data);
  if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
    return; // unanswered: the context goes with the request
  }
  // The report is written here because the reply belongs to the promise. The posted task carries a
  // finished text and does not touch GStreamer.
  std::string text =
      write_stats_report(gst_promise_get_reply(promise), request->video, request->measures);
  request->runtime->post([context = std::move(request->context),
                          on_stats = std::move(request->on_stats),
                          text = std::move(text)]() mutable {
    on_stats(std::move(context), std::move(text));
  });
}

// webrtcbin filters its report by one of its pads: the sink pad feeding a transceiver, or the
// src pad it delivers on.
GstPad *pad_of(GstElement *webrtc, void *transceiver, GstPadDirection direction) {
  GstPad *found = nullptr;
  // The caller gets its own reference to the pad, or null when the transceiver has no pad in that
  // direction yet.
  GstIterator *pads = gst_element_iterate_pads(webrtc);
  GValue item = G_VALUE_INIT;
  bool done = false;
  while (!done && found == nullptr) {
    switch (gst_iterator_next(pads, &item)) {
    case GST_ITERATOR_OK: {
      auto *pad = GST_PAD(g_value_get_object(&item));
      // Reading a property an object does not have makes GObject warn, so its existence is checked
      // first.
      if (GST_PAD_DIRECTION(pad) == direction &&
          g_object_class_find_property(G_OBJECT_GET_CLASS(pad), "transceiver") != nullptr) {
        GstWebRTCRTPTransceiver *owner = nullptr;
        g_object_get(pad, "transceiver", &owner, nullptr);
        if (owner == transceiver) {
          found = GST_PAD(gst_object_ref(pad));
        }
        if (owner != nullptr) {
          gst_object_unref(owner);
        }
      }
      // Drops the reference the iterator put into the value; the pad that was found has been
      // referenced separately.
      g_value_reset(&item);
      break;
    }
    // The pads changed during the walk. It starts over, and nothing is lost, as the loop goes on
    // just while no pad was found.
    case GST_ITERATOR_RESYNC: gst_iterator_resync(pads); break;
    default: done = true; break;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(pads);
  return found;
}

// Collects what this side counted, then asks webrtcbin for the rest. The local numbers are read
// now and webrtcbin's a little later, so the two halves of a report may differ by a few frames.
void request_stats(const std::shared_ptr<PcCore> &core, void *transceiver, GstPadDirection direction,
                   bool video, PeerContextPtr context, StatsCallback on_stats) {
  GstPad *pad = pad_of(core->webrtc, transceiver, direction);
  if (pad == nullptr) {
    // Nothing of this stream flows yet: an empty report.
    core->runtime->post([context = std::move(context), on_stats = std::move(on_stats)]() mutable {
      on_stats(std::move(context), std::string());
    });
    return;
  }
  auto *request = new StatsRequest{core->runtime, std::move(context), std::move(on_stats), video,
                                   {}};
  StreamMeasures &measures = request->measures;
  // The direction is seen from webrtcbin: its sink pad takes in what this side sends.
  measures.sending = direction == GST_PAD_SINK;
  if (const std::optional<uint32_t> ssrc = ssrc_of(pad)) {
    measures.ssrcs.push_back(*ssrc);
  }
  if (video) {
    const int64_t now = steady_ns();
    std::lock_guard lock(core->mutex);
    if (direction == GST_PAD_SINK) {
      for (const Send &send : core->sends) {
        if (send.transceiver != transceiver) {
          continue;
        }
        // The raw appsink sits behind the scaler, so this is the size that goes to the encoder and
        // not the size of the source.
        measure_caps(send.bin, "raw", "sink", measures);
        const std::string implementation = send.stage ? send.stage->implementation() : "";
        // The name comes from the running encoder if there is one, else from the encoder element's
        // factory, else from the format. A video sender before its first picture therefore reports
        // the format's name.
        measures.encoder = !implementation.empty() ? implementation
                           : send.encoder != nullptr
                               ? GST_OBJECT_NAME(gst_element_get_factory(send.encoder))
                               : send.format.name;
        if (send.stage) {
          SendFrameCounts &counts = send.stage->counts();
          measures.counted = true;
          measures.source_frames = counts.source_frames.load(std::memory_order_relaxed);
          measures.source_fps = counts.source_rate.read(now);
          measures.frames_encoded = counts.encoded.load(std::memory_order_relaxed);
          measures.key_frames_encoded = counts.key_encoded.load(std::memory_order_relaxed);
          measures.frames_sent = counts.sent.load(std::memory_order_relaxed);
          measures.encode_seconds =
              static_cast<double>(counts.encode_ns.load(std::memory_order_relaxed)) / 1e9;
          // A pushed source's pictures carry no rate in their caps: the counted one holds, the
          // caps' until a rate is known.
          if (const double encoded_fps = counts.encoded_rate.read(now); encoded_fps > 0) {
            measures.fps = encoded_fps;
          }
        }
      }
    } else if (const Receive *receive =
                   core->receive_of(static_cast<GstWebRTCRTPTransceiver *>(transceiver))) {
      // Read at the decoder's end of the branch, so this is the size of the decoded pictures.
      measure_caps(receive->bin, "frames", "sink", measures);
      if (receive->counts) {
        measures.counted = true;
        measures.frames_received = receive->counts->received.load(std::memory_order_relaxed);
        measures.frames_decoded = receive->counts->decoded.load(std::memory_order_relaxed);
        measures.key_frames_decoded = receive->counts->key_decoded.load(std::memory_order_relaxed);
        measures.frames_dropped = receive->counts->dropped();
        if (const double decoded_fps = receive->counts->decoded_rate.read(now); decoded_fps > 0) {
          measures.fps = decoded_fps;
        }
      }
    }
  }
  // The promise owns the request from here on. webrtcbin keeps what it needs of pad and promise,
  // so the references held here are released right after the signal.
  GstPromise *promise =
      gst_promise_new_with_change_func(on_stats_delivered, request, free_stats_request);
  g_signal_emit_by_name(core->webrtc, "get-stats", pad, promise);
  gst_promise_unref(promise);
  gst_object_unref(pad);
}

} // namespace

void RtpSender::get_stats(PeerContextPtr context, StatsCallback on_stats) const {
  request_stats(pc_, transceiver_, GST_PAD_SINK, media_type() == MediaType::Video,
                std::move(context), std::move(on_stats));
}

void RtpReceiver::get_stats(PeerContextPtr context, StatsCallback on_stats) const {
  GstWebRTCKind kind{};
  g_object_get(transceiver_, "kind", &kind, nullptr);
  request_stats(pc_, transceiver_, GST_PAD_SRC, kind == GST_WEBRTC_KIND_VIDEO, std::move(context),
                std::move(on_stats));
}

MediaType RtpTransceiver::media_type() const {
  GstWebRTCKind kind{};
  g_object_get(transceiver_, "kind", &kind, nullptr);
  return kind == GST_WEBRTC_KIND_VIDEO ? MediaType::Video : MediaType::Audio;
}

// A new wrapper on each call. Its identity is the transceiver, which is what remove_track and the
// lookups compare, so two wrappers of one transceiver act as the same sender.
std::shared_ptr<RtpSender> RtpTransceiver::sender() const {
  return std::make_shared<RtpSender>(pc_, transceiver_);
}

std::shared_ptr<RtpReceiver> RtpTransceiver::receiver() const {
  return std::make_shared<RtpReceiver>(pc_, transceiver_);
}

// Turns the list into caps with one structure per codec, in the order given, which webrtcbin takes
// as the order of preference. A codec without a name ends the call before anything was set, so
// earlier preferences stay.
std::expected<void, std::string>
RtpTransceiver::set_codec_preferences(std::vector<RtpCodecCapability> codecs) const {
  GstCaps *caps = gst_caps_new_empty();
  for (RtpCodecCapability &bridge : codecs) {
    const webrtc::RtpCodecCapability codec = to_native_rtp_codec_capability(std::move(bridge));
    if (codec.name.empty()) {
      gst_caps_unref(caps);
      return std::unexpected(serialize_error(make_error(
          RtcErrorType::InvalidModification, "Invalid codec preferences: a codec has no name")));
    }
    // RTP caps in GStreamer write encoding names in capitals and compare them exactly, so vp8 has
    // to become VP8.
    std::string name = codec.name;
    for (char &c : name) {
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    GstStructure *structure =
        gst_structure_new("application/x-rtp", "media", G_TYPE_STRING,
                          codec.kind == webrtc::MediaType::VIDEO ? "video" : "audio",
                          "encoding-name", G_TYPE_STRING, name.c_str(), nullptr);
    if (codec.clock_rate) {
      gst_structure_set(structure, "clock-rate", G_TYPE_INT, *codec.clock_rate, nullptr);
    }
    if (codec.preferred_payload_type) {
      gst_structure_set(structure, "payload", G_TYPE_INT, *codec.preferred_payload_type, nullptr);
    }
    if (codec.num_channels) {
      // The channel count is a string in RTP caps: two channels become "2", not the number 2.
      gst_structure_set(structure, "encoding-params", G_TYPE_STRING,
                        std::to_string(*codec.num_channels).c_str(), nullptr);
    }
    for (const auto &[key, value] : codec.parameters) {
      // The backend mark stays between the sender and its encoder.
      if (!key.empty() && key != kBackendParameter &&
          gst_structure_get_field_type(structure, key.c_str()) == G_TYPE_INVALID) {
        // Fields set above win over a parameter of the same name. One called payload, for example,
        // would otherwise replace the number with a string.
        gst_structure_set(structure, key.c_str(), G_TYPE_STRING, value.c_str(), nullptr);
      }
    }
    // The caps take the structure over, so it is not freed. The caps themselves are released after
    // the property is set.
    gst_caps_append_structure(caps, structure);
  }
  g_object_set(transceiver_, "codec-preferences", caps, nullptr);
  gst_caps_unref(caps);
  return {};
}

// ---- peer connection

PeerConnection::PeerConnection(std::shared_ptr<PcCore> core) : core_(std::move(core)) {
  GST_DEBUG("PeerConnection::PeerConnection()");
}

PeerConnection::~PeerConnection() { GST_DEBUG("PeerConnection::~PeerConnection()"); }

// Changes nothing: it accepts a configuration whose compared fields equal the present ones and
// refuses the rest. Servers are compared position by position, so the same servers in another
// order count as a change.
std::expected<void, std::string>
PeerConnection::set_configuration(const RtcConfiguration &configuration) const {
  auto same_servers = [](const std::vector<IceServer> &a, const std::vector<IceServer> &b) {
    if (a.size() != b.size()) {
      return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].urls != b[i].urls || a[i].username != b[i].username ||
          a[i].password != b[i].password) {
        return false;
      }
    }
    return true;
  };
  const RtcConfiguration &now = core_->configuration;
  if (!same_servers(now.ice_servers, configuration.ice_servers) ||
      now.ice_transport_type != configuration.ice_transport_type ||
      now.continual_gathering_policy != configuration.continual_gathering_policy ||
      now.enable_sctp_snap != configuration.enable_sctp_snap) {
    return std::unexpected(serialize_error(make_error(
        RtcErrorType::InvalidModification, "Modifying the configuration in an unsupported way.")));
  }
  return {};
}

void PeerConnection::create_offer(const RtcOfferAnswerOptions &options, PeerContextPtr context,
                                  SdpSuccessCallback on_success, SdpErrorCallback on_error) const {
  // The promise owns the request and frees it after on_description_created, or without it if
  // webrtcbin drops the promise. The callbacks therefore have one owner on both paths.
  auto *request = new Request{
      core_,   core_->runtime, std::move(context), std::move(on_success), std::move(on_error),
      nullptr, false};
  GstPromise *promise =
      gst_promise_new_with_change_func(on_description_created, request, free_request);
  GstStructure *settings = offer_options(options);
  g_signal_emit_by_name(core_->webrtc, "create-offer", settings, promise);
  gst_structure_free(settings);
  gst_promise_unref(promise);
}

void PeerConnection::create_answer(const RtcOfferAnswerOptions &options, PeerContextPtr context,
                                   SdpSuccessCallback on_success, SdpErrorCallback on_error) const {
  // The last field, true here, makes on_description_created read the reply's answer and use the
  // rewriting for answers.
  auto *request = new Request{core_,
                              core_->runtime,
                              std::move(context),
                              std::move(on_success),
                              std::move(on_error),
                              nullptr,
                              true};
  GstPromise *promise =
      gst_promise_new_with_change_func(on_description_created, request, free_request);
  GstStructure *settings = offer_options(options);
  g_signal_emit_by_name(core_->webrtc, "create-answer", settings, promise);
  gst_structure_free(settings);
  gst_promise_unref(promise);
}

void PeerConnection::set_local_description(std::unique_ptr<SessionDescription> description,
                                           PeerContextPtr context,
                                           CompletionCallback on_complete) const {
  std::unique_ptr<SessionDescription> copy = description->clone();
  description.reset();
  GstWebRTCSessionDescription *given = copy->release();
  GstWebRTCSessionDescription *native = nullptr;
  {
    std::lock_guard lock(core_->mutex);
    const std::string text = sdp_text(given);
    // The text webrtcbin last created, given back unchanged, is replaced by the kept original. A
    // text the caller has edited, or one from elsewhere, differs and goes through the rewriter
    // into a form webrtcbin accepts.
    if (core_->outbound_native != nullptr && text == core_->outbound_text) {
      native = gst_webrtc_session_description_copy(core_->outbound_native);
    } else {
      native = description_from_text(given->type, core_->rewriter.local_for_webrtcbin(text));
    }
  }
  gst_webrtc_session_description_free(given);
  auto *request = new Request{
      core_, core_->runtime, std::move(context), nullptr, nullptr, std::move(on_complete), false};
  GstPromise *promise = gst_promise_new_with_change_func(on_description_set, request, free_request);
  g_signal_emit_by_name(core_->webrtc, "set-local-description", native, promise);
  gst_promise_unref(promise);
  // The signal works on its own copy of the description, so the one made here is freed.
  gst_webrtc_session_description_free(native);
}

void PeerConnection::set_remote_description(std::unique_ptr<SessionDescription> description,
                                            PeerContextPtr context,
                                            CompletionCallback on_complete) const {
  const std::string text = description->stringify();
  // GStreamer numbers its description types from 1 and the typed layer from 0, so its 0 becomes
  // GST_WEBRTC_SDP_TYPE_OFFER.
  const GstWebRTCSDPType type =
      static_cast<GstWebRTCSDPType>(static_cast<int>(description->sdp_type()) + 1);
  description.reset();
  // Collects the m-lines that just receive on this side, from the negotiated local description;
  // the rewriting of a remote offer takes them into account. webrtcbin is asked before the
  // connection's mutex is taken.
  std::set<std::string> recvonly;
  GstWebRTCSessionDescription *current = nullptr;
  g_object_get(core_->webrtc, "current-local-description", &current, nullptr);
  for (const auto &[mid, direction] : directions_by_mid(sdp_text(current))) {
    if (direction == "recvonly") {
      recvonly.insert(mid);
    }
  }
  if (current != nullptr) {
    gst_webrtc_session_description_free(current);
  }
  std::string shown;
  {
    std::lock_guard lock(core_->mutex);
    if (type == GST_WEBRTC_SDP_TYPE_OFFER) {
      shown = core_->rewriter.remote_offer_for_webrtcbin(text, recvonly);
    } else if (type == GST_WEBRTC_SDP_TYPE_ANSWER || type == GST_WEBRTC_SDP_TYPE_PRANSWER) {
      shown = core_->rewriter.remote_answer_for_webrtcbin(text);
    } else {
      shown = text;
    }
    // Stored before webrtcbin is given the description, because a pad can appear while it is being
    // applied and on_pad_added then looks the stream up here.
    core_->latest_remote = text;
  }
  GstWebRTCSessionDescription *native = description_from_text(type, shown);
  auto *request = new Request{
      core_, core_->runtime, std::move(context), nullptr, nullptr, std::move(on_complete), false};
  GstPromise *promise = gst_promise_new_with_change_func(on_description_set, request, free_request);
  g_signal_emit_by_name(core_->webrtc, "set-remote-description", native, promise);
  gst_promise_unref(promise);
  gst_webrtc_session_description_free(native);
}

// Checks the candidate against the remote description before passing it on and reports the outcome
// through the completion, posted to the runtime.
void PeerConnection::add_ice_candidate(const std::shared_ptr<IceCandidate> &candidate,
                                       PeerContextPtr context,
                                       CompletionCallback on_complete) const {
  const std::string mid = candidate->sdp_mid();
  int32_t index = candidate->sdp_mline_index();
  const std::string text = candidate->release();
  if (core_->closed) {
    // A closed webrtcbin drops the candidate and never answers; so does the request, and the
    // context goes unanswered with it.
    return;
  }
  RtcError error;
  {
    std::lock_guard lock(core_->mutex);
    const std::string &remote = core_->latest_remote;
    if (remote.empty()) {
      error = make_error(RtcErrorType::InvalidState, "The remote description was null");
    } else if (!mid.empty()) {
      // A mid outranks the index that came with it: with the mids a, b, c in the remote
      // description, mid c gives index 2 whatever the candidate said. The -1 remains when no line
      // matches.
      index = -1;
      const std::size_t count = media_count(remote);
      for (std::size_t i = 0; i < count; ++i) {
        if (mid_at(remote, i) == mid) {
          index = static_cast<int32_t>(i);
          break;
        }
      }
      if (index < 0) {
        error = make_error(RtcErrorType::InvalidParameter,
                           "The ICE candidate names an unknown mid: " + mid);
      }
    } else if (index < 0 || static_cast<std::size_t>(index) >= media_count(remote)) {
      error = make_error(RtcErrorType::InvalidParameter,
                         "The ICE candidate names an unknown m-line index");
    }
  }
  if (error.ok()) {
    // The signal returns no result. Success thus means that the candidate was handed over, not
    // that it led to a usable path.
    g_signal_emit_by_name(core_->webrtc, "add-ice-candidate", static_cast<guint>(index),
                          text.c_str());
  }
  core_->runtime->post(
      [context = std::move(context), on_complete = std::move(on_complete),
       error = std::move(error)]() mutable { on_complete(std::move(context), std::move(error)); });
}

// Makes a sending branch and its transceiver: source, codec chain, a shut valve and a caps filter
// in one bin, linked to a new webrtcbin pad. Callbacks and probes are put in place before the bin
// starts, so no picture slips past them. The call then blocks until the branch's caps are known or
// the deadline passes.
std::expected<std::shared_ptr<RtpTransceiver>, std::string>
PeerConnection::add_transceiver(const std::shared_ptr<MediaStreamTrack> &track,
                                const RtpTransceiverInit &init) const {
  if (!track || !track->core() || track->core()->source_description.empty()) {
    return std::unexpected(serialize_error(
        make_error(RtcErrorType::InvalidParameter, "The track has no local media to send")));
  }
  if (core_->closed) {
    return std::unexpected(
        serialize_error(make_error(RtcErrorType::InvalidState, "The peer connection is closed")));
  }
  const std::shared_ptr<TrackCore> &source = track->core();
  // One payload type per codec across the connection: a media server answers a later m-line
  // of a codec with the type it settled on for the first, and drops packets of any other.
  int payload = 0;
  {
    std::lock_guard lock(core_->mutex);
    // The first kind of media to send gets 96, the second 97, and later tracks of a kind reuse its
    // number. 111 is passed over because add_transceiver_for_media uses it for Opus.
    auto [known, added] = core_->payload_of_kind.try_emplace(source->kind, 0);
    if (added) {
      known->second = core_->next_payload++;
      if (known->second == 111) {
        known->second = core_->next_payload++;
      }
    }
    payload = known->second;
  }
  const SendCodec codec = send_codec(source->kind, payload);
  // The valve starts shut and open_negotiated_senders opens it. Its drop mode still lets sticky
  // events through, caps among them; without that webrtcbin's pad would get no caps and the wait
  // at the end would run to its deadline.
  const std::string description =
      source->source_description + " ! " + codec.chain +
      " ! valve name=gate drop=true drop-mode=forward-sticky-events ! capsfilter caps=\"" +
      codec.caps + "\"";
  GError *error = nullptr;
  GstElement *bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
  if (bin == nullptr) {
    std::string message = error != nullptr ? error->message : "cannot build the sender";
    g_clear_error(&error);
    return std::unexpected(
        serialize_error(make_error(RtcErrorType::InvalidParameter, std::move(message))));
  }
  // The parser can return a bin and a recoverable error together, so the error is cleared on this
  // path too.
  g_clear_error(&error);
  GstPad *sink = gst_element_request_pad_simple(core_->webrtc, "sink_%u");
  if (sink == nullptr) {
    gst_object_unref(bin);
    return std::unexpected(
        serialize_error(make_error(RtcErrorType::InternalError, "webrtcbin gave no sink pad")));
  }
  // webrtcbin's pad takes one stream id, so just the first is used. The property is looked up
  // first, because a pad without it would make GObject warn.
  if (!init.stream_ids.empty() &&
      g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "msid") != nullptr) {
    g_object_set(sink, "msid", init.stream_ids.front().c_str(), nullptr);
  }
  gst_bin_add(GST_BIN(core_->pipeline), bin);
  GstPad *source_pad = gst_element_get_static_pad(bin, "src");
  gst_pad_link(source_pad, sink);
  gst_object_unref(source_pad);
  // Requesting the sink pad made webrtcbin create the transceiver. The direction is set at once,
  // so the first offer already carries it.
  GstWebRTCRTPTransceiver *transceiver = nullptr;
  g_object_get(sink, "transceiver", &transceiver, nullptr);
  g_object_set(transceiver, "direction", gst_direction(init.direction), nullptr);
  GstElement *valve = gst_bin_get_by_name(GST_BIN(bin), "gate");
  // The entry takes its own reference to the transceiver; the local one is released at the end.
  Send send{GST_WEBRTC_RTP_TRANSCEIVER(gst_object_ref(transceiver)),
            bin,
            valve,
            source,
            nullptr,
            nullptr,
            nullptr};
  if (source->kind == "audio") {
    if (GstElement *payloader = gst_bin_get_by_name(GST_BIN(bin), "payloader")) {
      // The payloader writes the level meta into each packet; webrtcbin announces the
      // extension from the payloader's caps.
      if (GstRTPHeaderExtension *level =
              gst_rtp_header_extension_create_from_uri(audio_level_uri)) {
        gst_rtp_header_extension_set_id(level, 1);
        g_signal_emit_by_name(payloader, "add-extension", level);
        gst_object_unref(level);
      }
      gst_object_unref(payloader);
    }
  }
  send.encoder = gst_bin_get_by_name(GST_BIN(bin), "encoder");
  if (send.encoder != nullptr) {
    gst_object_unref(send.encoder); // the bin keeps it
  }
  if (source->kind == "video") {
    // A video sender starts with VP8 in software. A selector can replace this format later through
    // set_parameters.
    send.format = WithBackend(webrtc::SdpVideoFormat{"VP8", {}}, VideoEncoderBackend::Software);
    GstElement *raw = gst_bin_get_by_name(GST_BIN(bin), "raw");
    GstElement *coded = gst_bin_get_by_name(GST_BIN(bin), "coded");
    send.stage = std::make_shared<VideoEncodeStage>(core_->video_encoders, send.format, coded);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = on_raw_picture;
    gst_app_sink_set_callbacks(GST_APP_SINK(raw), &callbacks,
                               new std::shared_ptr<VideoEncodeStage>(send.stage), free_stage);
    // The rate limit sits at the end of the raw branch, so a frame it drops is not encoded.
    GstPad *raw_pad = gst_element_get_static_pad(raw, "sink");
    gst_pad_add_probe(raw_pad, GST_PAD_PROBE_TYPE_BUFFER, limit_rate,
                      new std::shared_ptr<SendShaping>(send.shaping), free_shaping);
    gst_object_unref(raw_pad);
    // Key-frame requests travel upstream from the payloader and reach this pad first.
    GstPad *coded_pad = gst_element_get_static_pad(coded, "src");
    gst_pad_add_probe(coded_pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, catch_key_unit_request,
                      new std::shared_ptr<VideoEncodeStage>(send.stage), free_stage);
    gst_object_unref(coded_pad);
    core_->transform_slot(transceiver)->attach_send(coded);
    gst_object_unref(raw);
    gst_object_unref(coded);
    GstElement *limits = gst_bin_get_by_name(GST_BIN(bin), "limits");
    GstElement *scale = gst_bin_get_by_name(GST_BIN(bin), "scale");
    send.shaping->limits = limits;
    if (scale != nullptr) {
      GstPad *pad = gst_element_get_static_pad(scale, "sink");
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, watch_size,
                        new std::shared_ptr<SendShaping>(send.shaping), free_shaping);
      gst_object_unref(pad);
      gst_object_unref(scale);
    }
    if (limits != nullptr) {
      gst_object_unref(limits);
    }
  }
  // Comes after the stage and the caps filter are in place, as it writes to both. The sender is
  // not negotiated yet, so the valve stays shut whatever the encoding says.
  if (!init.send_encodings.empty()) {
    apply_encoding(send, to_native_rtp_encoding_paramters(init.send_encodings.front()));
  }
  // A bin made for a pushed source has an element of this name. Other tracks bring a source
  // element that produces media by itself.
  if (GstElement *pushed = gst_bin_get_by_name(GST_BIN(bin), "pushed")) {
    if (source->audio_source) {
      send.pushed = std::make_shared<PushedAudio>(pushed);
      source->audio_source->AddSink(send.pushed);
    } else if (source->video_source) {
      send.pushed_video = std::make_shared<PushedVideo>(pushed, send.stage);
      source->video_source->AddSink(send.pushed_video);
    }
    gst_object_unref(pushed);
  }
  {
    // The hook is stored in the track, which may outlive this sender. It shares the two flags,
    // holds the stage weakly, and borrows the valve, which is why ~PcCore clears the hook before
    // the bin is freed.
    std::lock_guard lock(source->mutex);
    source->apply_enabled = [valve, ready = send.ready, active = send.active,
                             stage = std::weak_ptr<VideoEncodeStage>(send.stage)](bool enabled) {
      const bool open = enabled && ready->load() && active->load();
      g_object_set(valve, "drop", open ? FALSE : TRUE, nullptr);
      if (std::shared_ptr<VideoEncodeStage> held = stage.lock(); held && open) {
        held->request_keyframe();
      }
    };
  }
  {
    // Listed before the bin starts, so a negotiation that completes during the wait below finds
    // the sender.
    std::lock_guard lock(core_->mutex);
    core_->sends.push_back(std::move(send));
  }
  gst_object_unref(valve);
  // Shared with the handler, which may still run on a streaming thread after the disconnect.
  auto caps_wait = std::make_shared<CapsWait>();
  const gulong watch = g_signal_connect_data(
      sink, "notify::caps", G_CALLBACK(on_caps_notify), new std::shared_ptr<CapsWait>(caps_wait),
      [](gpointer data, GClosure *) { delete static_cast<std::shared_ptr<CapsWait> *>(data); },
      GConnectFlags{});
  gst_element_sync_state_with_parent(bin);
  // webrtcbin writes a stream's ssrc into the offer only once its caps are known, and the far
  // side's webrtcbin places bundled packets by those ssrc lines: an offer made before would leave
  // the new m-line without a pad there.
  {
    std::unique_lock lock(caps_wait->mutex);
    // The caps may have been set before the handler was connected, so the pad itself is asked too.
    // After the deadline the call goes on and returns the transceiver all the same.
    caps_wait->changed.wait_for(
        lock, caps_deadline, [&] { return caps_wait->arrived || gst_pad_has_current_caps(sink); });
  }
  g_signal_handler_disconnect(sink, watch);
  gst_object_unref(sink);
  auto wrapper = std::make_shared<RtpTransceiver>(core_, transceiver);
  gst_object_unref(transceiver);
  return wrapper;
}

// Adds an m-line without a sending branch, for receiving. Nothing is entered in the list of
// senders, so set_parameters on its sender answers InvalidState and its parameters come from the
// description alone.
std::expected<std::shared_ptr<RtpTransceiver>, std::string>
PeerConnection::add_transceiver_for_media(MediaType media, const RtpTransceiverInit &init) const {
  GstCaps *caps = gst_caps_from_string(
      media == MediaType::Video
          ? "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=96"
          : "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,"
            "encoding-params=(string)2,payload=111");
  GstWebRTCRTPTransceiver *transceiver = nullptr;
  g_signal_emit_by_name(core_->webrtc, "add-transceiver", gst_direction(init.direction), caps,
                        &transceiver);
  gst_caps_unref(caps);
  if (transceiver == nullptr) {
    return std::unexpected(
        serialize_error(make_error(RtcErrorType::InternalError, "webrtcbin added no transceiver")));
  }
  auto wrapper = std::make_shared<RtpTransceiver>(core_, transceiver);
  gst_object_unref(transceiver);
  return wrapper;
}

// Withdraws the sender without taking its branch apart: the valve shuts and the rewriter hides the
// m-line from the far side. The entry and its bin stay until the connection ends. Without a mid
// the m-line was never negotiated and there is nothing to hide.
std::expected<void, std::string>
PeerConnection::remove_track(const std::shared_ptr<RtpSender> &sender) const {
  auto *transceiver = static_cast<GstWebRTCRTPTransceiver *>(sender->transceiver_);
  std::string mid;
  {
    std::lock_guard lock(core_->mutex);
    auto found = std::find_if(core_->sends.begin(), core_->sends.end(),
                              [&](const Send &send) { return send.transceiver == transceiver; });
    if (found == core_->sends.end()) {
      return std::unexpected(serialize_error(make_error(
          RtcErrorType::InvalidParameter, "The sender was not created by this connection")));
    }
    g_object_set(found->valve, "drop", TRUE, nullptr);
    // Without this, enabling the track again would reopen the valve through its hook.
    found->ready->store(false);
    mid = transceiver_mid(transceiver);
    if (!mid.empty()) {
      core_->rewriter.unpublish(mid);
    }
  }
  // webrtcbin sees no change of its own, so the next offer is asked for here.
  on_negotiation_needed(core_->webrtc, core_.get());
  return {};
}

std::expected<std::shared_ptr<DataChannel>, std::string>
PeerConnection::create_data_channel(const std::string &label, const DataChannelInit &init) const {
  if (core_->closed) {
    return std::unexpected(
        serialize_error(make_error(RtcErrorType::InvalidState, "The peer connection is closed")));
  }
  const webrtc::DataChannelInit native = to_native_data_channel_init(init);
  GstStructure *options =
      gst_structure_new("application/x-gst-webrtc-data-channel", "ordered", G_TYPE_BOOLEAN,
                        native.ordered, "protocol", G_TYPE_STRING, native.protocol.c_str(),
                        "negotiated", G_TYPE_BOOLEAN, native.negotiated, nullptr);
  // Settings that were not given are left out of the structure, so webrtcbin's own defaults apply.
  if (native.maxRetransmitTime) {
    gst_structure_set(options, "max-packet-lifetime", G_TYPE_INT, *native.maxRetransmitTime,
                      nullptr);
  }
  if (native.maxRetransmits) {
    gst_structure_set(options, "max-retransmits", G_TYPE_INT, *native.maxRetransmits, nullptr);
  }
  // A negative id means that none was chosen, and webrtcbin picks one.
  if (native.id >= 0) {
    gst_structure_set(options, "id", G_TYPE_INT, native.id, nullptr);
  }
  if (native.priority) {
    // WebRTC's four priorities are 128, 256, 512 and 1024; a value in between takes the level
    // below it. 600 becomes medium and 100 very low.
    const GstWebRTCPriorityType priority =
        *native.priority >= 1024  ? GST_WEBRTC_PRIORITY_TYPE_HIGH
        : *native.priority >= 512 ? GST_WEBRTC_PRIORITY_TYPE_MEDIUM
        : *native.priority >= 256 ? GST_WEBRTC_PRIORITY_TYPE_LOW
                                  : GST_WEBRTC_PRIORITY_TYPE_VERY_LOW;
    gst_structure_set(options, "priority", GST_TYPE_WEBRTC_PRIORITY_TYPE, priority, nullptr);
  }
  GstWebRTCDataChannel *channel = nullptr;
  g_signal_emit_by_name(core_->webrtc, "create-data-channel", label.c_str(), options, &channel);
  gst_structure_free(options);
  if (channel == nullptr) {
    return std::unexpected(serialize_error(make_error(
        RtcErrorType::InternalError, "Failed to create the data channel \"" + label + "\"",
        RtcErrorDetail::DataChannelFailure)));
  }
  // The wrapper must hold its own reference by the time the signal's one is released.
  std::shared_ptr<DataChannel> wrapper = DataChannel::create(core_->runtime, channel);
  gst_object_unref(channel);
  return wrapper;
}

// webrtcbin offers no count, so the index runs until it returns null. The wrappers are new on each
// call.
std::vector<std::shared_ptr<RtpTransceiver>> PeerConnection::get_transceivers() const {
  std::vector<std::shared_ptr<RtpTransceiver>> out;
  for (guint index = 0;; ++index) {
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_signal_emit_by_name(core_->webrtc, "get-transceiver", static_cast<gint>(index), &transceiver);
    if (transceiver == nullptr) {
      break;
    }
    out.push_back(std::make_shared<RtpTransceiver>(core_, transceiver));
    gst_object_unref(transceiver);
  }
  return out;
}

// webrtcbin's description is put into the form the far side was shown, so the caller gets the text
// it knows and not webrtcbin's variant. Null before the first negotiation.
std::unique_ptr<SessionDescription> PeerConnection::current_local_description() const {
  GstWebRTCSessionDescription *current = nullptr;
  g_object_get(core_->webrtc, "current-local-description", &current, nullptr);
  if (current == nullptr) {
    return nullptr;
  }
  std::string text = sdp_text(current);
  {
    std::lock_guard lock(core_->mutex);
    text = current->type == GST_WEBRTC_SDP_TYPE_OFFER
               ? core_->rewriter.local_offer_for_remote(text)
               : core_->rewriter.local_answer_for_remote(text);
  }
  auto out = std::make_unique<SessionDescription>(description_from_text(current->type, text));
  gst_webrtc_session_description_free(current);
  return out;
}

// webrtcbin was given a rewritten text, so it supplies the type here and the text comes from what
// the far side sent.
std::unique_ptr<SessionDescription> PeerConnection::current_remote_description() const {
  GstWebRTCSessionDescription *current = nullptr;
  g_object_get(core_->webrtc, "current-remote-description", &current, nullptr);
  if (current == nullptr) {
    return nullptr;
  }
  std::string text;
  {
    std::lock_guard lock(core_->mutex);
    text = core_->latest_remote;
  }
  auto out = std::make_unique<SessionDescription>(description_from_text(current->type, text));
  gst_webrtc_session_description_free(current);
  return out;
}

// After close() the answer comes from the flag and not from a stopped webrtcbin. 5 is closed in
// GstWebRTCPeerConnectionState, whose numbers are passed on unchanged otherwise.
int32_t PeerConnection::connection_state() const {
  if (core_->closed) {
    return 5;
  }
  GstWebRTCPeerConnectionState state{};
  g_object_get(core_->webrtc, "connection-state", &state, nullptr);
  return static_cast<int32_t>(state);
}

int32_t PeerConnection::signaling_state() const {
  if (core_->closed) {
    return 5;
  }
  GstWebRTCSignalingState state{};
  g_object_get(core_->webrtc, "signaling-state", &state, nullptr);
  return signaling_number(state);
}

// The exchange lets one call through; a repeated close does nothing. The flag is set before the
// pipeline stops, so new requests are refused meanwhile. Stopping waits for the streaming threads,
// so this must not run on one of them. The observer is told explicitly, and the branches are freed
// later, with the core.
void PeerConnection::close() const {
  if (core_->closed.exchange(true)) {
    return;
  }
  gst_element_set_state(core_->pipeline, GST_STATE_NULL);
  core_->post_event([](PcCore &pc) {
    pc.observer->on_signaling_change(5);
    pc.observer->on_connection_change(5);
  });
}

// ---- factory

std::shared_ptr<PeerConnectionFactory>
create_peer_connection_factory_with_options(bool zero_playout_delay, bool enable_warp) {
  return std::make_shared<PeerConnectionFactory>(RtcRuntime::create(), zero_playout_delay,
                                                 enable_warp);
}

std::shared_ptr<MediaStreamTrack>
PeerConnectionFactory::create_local_track(const std::string &kind, const std::string &id,
                                          const std::string &source_description) const {
  return livekit_ffi::create_local_track(runtime_, kind, id, source_description);
}

namespace {

// Reaches through webrtcbin's ICE object to the libnice agent. It runs before the pipeline starts,
// because candidates are gathered with the addresses the agent has by then. The list is copied so
// its lock is not held during these calls.
void prepare_agent(GstElement *webrtc) {
  std::vector<std::string> addresses;
  {
    std::lock_guard lock(pinned_mutex);
    addresses = pinned_addresses;
  }
  GObject *ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  if (ice == nullptr) {
    return;
  }
  NiceAgent *agent = nullptr;
  // Not every version of the ICE object exposes its agent. Where it does not, the settings below
  // are skipped.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent") != nullptr) {
    g_object_get(ice, "agent", &agent, nullptr);
  }
  if (agent != nullptr) {
    // libnice would otherwise ask the local network's router for port mappings over UPnP
    // multicast; a call never needs that, and a pinned agent must send nowhere else.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp") != nullptr) {
      g_object_set(agent, "upnp", FALSE, nullptr);
    }
    for (const std::string &text : addresses) {
      NiceAddress address;
      nice_address_init(&address);
      // A text that is no address is skipped. Once one address has been added, libnice gathers on
      // the given ones instead of on each interface it finds.
      if (nice_address_set_from_string(&address, text.c_str())) {
        nice_agent_add_local_address(agent, &address);
      }
    }
    g_object_unref(agent);
  }
  g_object_unref(ice);
}

// User names and passwords become part of a URI, where a colon or an at sign would end them early:
// a:b@c becomes a%3Ab%40c.
std::string escaped(const std::string &text) {
  gchar *out = g_uri_escape_string(text.c_str(), nullptr, FALSE);
  std::string result = out;
  g_free(out);
  return result;
}

void apply_ice_servers(GstElement *webrtc, const RtcConfiguration &configuration) {
  bool stun_set = false;
  for (const IceServer &server : configuration.ice_servers) {
    for (const std::string &url : server.urls) {
      // The address without its query: turn:host:3478?transport=tcp gives turn:host:3478. The
      // transport is read from the full URL below.
      const std::string bare = url.substr(0, std::min(url.find('?'), url.size()));
      // webrtcbin has room for a single STUN server, so the first one wins. TURN servers add up.
      if (!stun_set && bare.starts_with("stun:")) {
        const std::string uri = "stun://" + bare.substr(5);
        g_object_set(webrtc, "stun-server", uri.c_str(), nullptr);
        stun_set = true;
      } else if (bare.starts_with("turn:") || bare.starts_with("turns:")) {
        const bool secure = bare.starts_with("turns:");
        const std::string host = bare.substr(secure ? 6 : 5);
        std::string uri = std::string(secure ? "turns://" : "turn://") + escaped(server.username) +
                          ":" + escaped(server.password) + "@" + host;
        if (url.find("transport=tcp") != std::string::npos) {
          uri += "?transport=tcp";
        }
        gboolean added = FALSE;
        g_signal_emit_by_name(webrtc, "add-turn-server", uri.c_str(), &added);
      }
    }
  }
  // 1 allows relayed paths alone. With another value webrtcbin's default stays, which permits
  // direct ones too.
  if (configuration.ice_transport_type == 1) {
    g_object_set(webrtc, "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY, nullptr);
  }
}

} // namespace

// Fills a core, configures webrtcbin, connects the handlers and starts the pipeline, in that
// order: servers, addresses and handlers must be in place before webrtcbin begins to work. On
// failure the core's destructor cleans up what was made so far.
std::expected<std::shared_ptr<PeerConnection>, std::string>
PeerConnectionFactory::create_peer_connection(
    const RtcConfiguration &configuration,
    std::unique_ptr<PeerConnectionObserverWrapper> observer) const {
  auto core = std::make_shared<PcCore>();
  core->runtime = runtime_;
  core->video_encoders = video_encoders_;
  core->playout = transport_;
  core->observer = std::move(observer);
  core->configuration = configuration;
  core->pipeline = gst_pipeline_new(nullptr);
  core->webrtc = gst_element_factory_make("webrtcbin", nullptr);
  if (core->pipeline == nullptr || core->webrtc == nullptr) {
    GST_ERROR("Failed to create peer connection: webrtcbin is not available");
    // webrtcbin is not in a pipeline yet, so nothing else would release it. The field is cleared
    // because the core's destructor would use it.
    if (core->webrtc != nullptr) {
      gst_object_unref(core->webrtc);
      core->webrtc = nullptr;
    }
    return std::unexpected(
        serialize_error(make_error(RtcErrorType::InternalError, "failed to initialize pc")));
  }
  // The pipeline owns webrtcbin from here on.
  gst_bin_add(GST_BIN(core->pipeline), core->webrtc);
  GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(core->pipeline));
  gst_bus_set_sync_handler(bus, on_pipeline_message, nullptr, nullptr);
  gst_object_unref(bus);
  // Bundles the media of the connection on one transport, so one set of ICE candidates serves it.
  g_object_set(core->webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  if (zero_playout_delay_) {
    // The playout-delay trial's counterpart: received media leaves the jitter buffer at once.
    g_object_set(core->webrtc, "latency", 0U, nullptr);
  }
  apply_ice_servers(core->webrtc, configuration);
  prepare_agent(core->webrtc);
  // The handlers get a raw pointer. A shared one would tie the core and its own webrtcbin into a
  // cycle, and neither would be freed; the destructor disconnects them instead.
  PcCore *raw = core.get();
  g_signal_connect(core->webrtc, "on-negotiation-needed", G_CALLBACK(on_negotiation_needed), raw);
  g_signal_connect(core->webrtc, "on-ice-candidate", G_CALLBACK(on_ice_candidate), raw);
  g_signal_connect(core->webrtc, "notify::connection-state", G_CALLBACK(on_state_notify), raw);
  g_signal_connect(core->webrtc, "notify::signaling-state", G_CALLBACK(on_state_notify), raw);
  g_signal_connect(core->webrtc, "notify::ice-gathering-state", G_CALLBACK(on_state_notify), raw);
  g_signal_connect(core->webrtc, "notify::ice-connection-state", G_CALLBACK(on_state_notify), raw);
  g_signal_connect(core->webrtc, "pad-added", G_CALLBACK(on_pad_added), raw);
  g_signal_connect(core->webrtc, "on-data-channel", G_CALLBACK(on_remote_data_channel), raw);
  if (gst_element_set_state(core->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    GST_ERROR("Failed to create peer connection: the pipeline did not start");
    return std::unexpected(
        serialize_error(make_error(RtcErrorType::InternalError, "failed to initialize pc")));
  }
  return std::make_shared<PeerConnection>(core);
}

} // namespace livekit_ffi
