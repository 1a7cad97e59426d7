// One peer connection of the call worker: one webrtcbin in a pipeline of its own, the SDP
// rewriting layer (sdp_rewrite.hpp) between it and the far side, and the senders, receivers and
// transceivers over its transceivers.
//
// Life cycle: the factory makes it (`create_peer_connection`) with its observer; events flow to
// the observer on the runtime's signalling thread until the last handle and wrapper are gone;
// `close` ends the connection, the object stays valid. Asynchronous operations take a context and
// hand it back exactly once with the result; a request that webrtcbin drops unanswered destroys
// its context unanswered, which the typed layer reads as a cancel.
//
// Sent video: the branch's raw pictures leave GStreamer for the encoder the factory's encoder
// factory chooses for the sender's format (a pushed source's encoded units go to it directly),
// and its units come back to the payloader.
//
// webrtcbin has no candidate-error, selected-pair or interesting-usage signals: those observer
// entries are never called. Received media: each src pad is decoded into a newest-frame appsink;
// when a mid gets a new pad (webrtcbin emits no pad-removed for the old one) the old branch is
// unlinked and freed.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "native/data_channel.hpp"
#include "native/encoder_backend.hpp"
#include "native/media_stream.hpp"
#include "native/rtc_error.hpp"
#include "native/rtp_parameters.hpp"
#include "native/runtime.hpp"
#include "native/session_description.hpp"

namespace livekit_ffi {

struct IceServer {
  std::vector<std::string> urls;
  std::string username;
  std::string password;
};

struct RtcConfiguration {
  std::vector<IceServer> ice_servers;
  int32_t continual_gathering_policy = 0; // 0 gather once, 1 continually
  int32_t ice_transport_type = 3;         // 0 none, 1 relay, 2 no host, 3 all
  bool enable_sctp_snap = false;
};

struct RtcOfferAnswerOptions {
  int32_t offer_to_receive_video = -1;
  int32_t offer_to_receive_audio = -1;
  bool voice_activity_detection = true;
  bool ice_restart = false;
  bool use_rtp_mux = true;
  bool raw_packetization_for_video = false;
  int32_t num_simulcast_layers = 1;
  bool use_obsolete_sctp_sdp = false;
};

// The typed layer's opaque context of one asynchronous operation.
class PeerContext {
public:
  virtual ~PeerContext() = default;
};
using PeerContextPtr = std::unique_ptr<PeerContext>;

using SdpSuccessCallback = std::function<void(PeerContextPtr, std::unique_ptr<SessionDescription>)>;
using SdpErrorCallback = std::function<void(PeerContextPtr, RtcError)>;
// The report text of a statistics request (native/stats_report.hpp); empty for no object.
using StatsCallback = std::function<void(PeerContextPtr, std::string)>;
// Error type 0 means success.
using CompletionCallback = std::function<void(PeerContextPtr, RtcError)>;

struct PcCore;
class FrameTransformerInterface;
class RtpTransceiver;
class RtpReceiver;
class RtpSender;

// Events of one connection, on the signalling thread, one at a time. States are in the typed
// layer's numbering (signalling 0 stable .. 5 closed, connection and ICE as webrtcbin's).
class PeerConnectionObserverWrapper {
public:
  virtual ~PeerConnectionObserverWrapper() = default;
  virtual void on_signaling_change(int32_t) {}
  virtual void on_add_stream(std::shared_ptr<MediaStream>) {}
  virtual void on_renegotiation_needed() {}
  virtual void on_negotiation_needed_event(uint32_t) {}
  virtual void on_ice_connection_change(int32_t) {}
  virtual void on_standardized_ice_connection_change(int32_t) {}
  virtual void on_connection_change(int32_t) {}
  virtual void on_ice_gathering_change(int32_t) {}
  virtual void on_ice_candidate(std::shared_ptr<IceCandidate>) {}
  virtual void on_add_track(std::shared_ptr<RtpReceiver>,
                            std::vector<std::shared_ptr<MediaStream>>) {}
  virtual void on_track(std::shared_ptr<RtpTransceiver>) {}
  virtual void on_data_channel(std::shared_ptr<DataChannel>) {}
};

class RtpSender {
public:
  RtpSender(std::shared_ptr<PcCore> pc, void *transceiver);
  ~RtpSender();
  RtpSender(const RtpSender &) = delete;
  RtpSender &operator=(const RtpSender &) = delete;
  std::shared_ptr<MediaStreamTrack> track() const;
  std::string mid() const;
  MediaType media_type() const;

  // webrtcbin keeps no RTP parameters: they are read from the sender's branch and the
  // negotiated description (codecs, extensions, SSRC and cname) and applied to the branch (bit
  // rate to the encoder, frame rate and scale-down before it, active to the gate); the
  // degradation preference is kept and reported back, as nothing here adapts.
  RtpParameters get_parameters() const;
  std::expected<void, std::string> set_parameters(const RtpParameters &parameters) const;
  // Non-video senders only log "Ignoring video encoder backend preference on non-video sender."
  void set_video_encoder_backend(VideoEncoderBackend backend) const;
  // The format of the sender's current encoder, with the backend word it was built for.
  webrtc::SdpVideoFormat current_encoder_format() const;
  // Discontinuous transmission of an audio sender's encoder (on by default).
  void set_dtx(bool enabled) const;
  // Between the encoder and the payloader; replaces any earlier one, null removes it.
  void set_frame_transformer(std::shared_ptr<FrameTransformerInterface> transformer) const;
  // The statistics of this sender's stream, delivered once on the signalling thread; a
  // connection that ends first destroys the context unanswered.
  void get_stats(PeerContextPtr context, StatsCallback on_stats) const;

private:
  friend class PeerConnection;
  std::shared_ptr<PcCore> pc_;
  void *transceiver_;
};

class RtpReceiver {
public:
  RtpReceiver(std::shared_ptr<PcCore> pc, void *transceiver);
  ~RtpReceiver();
  RtpReceiver(const RtpReceiver &) = delete;
  RtpReceiver &operator=(const RtpReceiver &) = delete;
  std::shared_ptr<MediaStreamTrack> track() const;
  std::vector<std::shared_ptr<MediaStream>> streams() const;
  // What the latest remote description says of the receiver's mid.
  RtpParameters get_parameters() const;
  // Between the depayloader and the decoder; replaces any earlier one, null removes it.
  void set_frame_transformer(std::shared_ptr<FrameTransformerInterface> transformer) const;
  // As the sender's, for the received stream.
  void get_stats(PeerContextPtr context, StatsCallback on_stats) const;

private:
  std::shared_ptr<PcCore> pc_;
  void *transceiver_;
};

class RtpTransceiver {
public:
  RtpTransceiver(std::shared_ptr<PcCore> pc, void *transceiver);
  ~RtpTransceiver();
  RtpTransceiver(const RtpTransceiver &) = delete;
  RtpTransceiver &operator=(const RtpTransceiver &) = delete;

  // Empty while not negotiated.
  std::string mid() const;
  // webrtcbin's name for it, which the far side sees as the track id of its msid.
  std::string name() const;
  RtpTransceiverDirection direction() const;
  MediaType media_type() const;
  std::shared_ptr<RtpSender> sender() const;
  std::shared_ptr<RtpReceiver> receiver() const;
  // Applied in the given order, first most preferred. A failure is the error text.
  std::expected<void, std::string>
  set_codec_preferences(std::vector<RtpCodecCapability> codecs) const;

private:
  std::shared_ptr<PcCore> pc_;
  void *transceiver_;
};

class PeerConnection {
public:
  explicit PeerConnection(std::shared_ptr<PcCore> core);
  ~PeerConnection();
  PeerConnection(const PeerConnection &) = delete;
  PeerConnection &operator=(const PeerConnection &) = delete;

  // webrtcbin takes its ICE settings at creation: a change of servers or policy fails with
  // an unsupported-modification error text.
  std::expected<void, std::string> set_configuration(const RtcConfiguration &configuration) const;

  void create_offer(const RtcOfferAnswerOptions &options, PeerContextPtr context,
                    SdpSuccessCallback on_success, SdpErrorCallback on_error) const;
  void create_answer(const RtcOfferAnswerOptions &options, PeerContextPtr context,
                     SdpSuccessCallback on_success, SdpErrorCallback on_error) const;
  void set_local_description(std::unique_ptr<SessionDescription> description,
                             PeerContextPtr context, CompletionCallback on_complete) const;
  void set_remote_description(std::unique_ptr<SessionDescription> description,
                              PeerContextPtr context, CompletionCallback on_complete) const;
  void add_ice_candidate(const std::shared_ptr<IceCandidate> &candidate, PeerContextPtr context,
                         CompletionCallback on_complete) const;

  std::expected<std::shared_ptr<RtpTransceiver>, std::string>
  add_transceiver(const std::shared_ptr<MediaStreamTrack> &track,
                  const RtpTransceiverInit &init) const;
  std::expected<std::shared_ptr<RtpTransceiver>, std::string>
  add_transceiver_for_media(MediaType media, const RtpTransceiverInit &init) const;
  // Stops the sender's media and marks its m-line for the next offer as inactive.
  std::expected<void, std::string> remove_track(const std::shared_ptr<RtpSender> &sender) const;
  std::vector<std::shared_ptr<RtpTransceiver>> get_transceivers() const;
  // A creation webrtcbin refuses is the error text.
  std::expected<std::shared_ptr<DataChannel>, std::string>
  create_data_channel(const std::string &label, const DataChannelInit &init) const;

  // Copies of the descriptions as the far side sees them; null when there is none.
  std::unique_ptr<SessionDescription> current_local_description() const;
  std::unique_ptr<SessionDescription> current_remote_description() const;
  int32_t connection_state() const;
  int32_t signaling_state() const;
  void close() const;

private:
  std::shared_ptr<PcCore> core_;
};

class AdmProxy;
class AudioDeviceController;
class AudioProcessing;
class AudioTrackSource;
class CallAudioTransport;
class VideoTrackSource;

// A field-trial lookup: the value of a trial, empty when it is not set. webrtcbin has no trials;
// the factory keeps them for what it sets up itself (zero playout delay) and for its log lines.
class FieldTrialsView {
public:
  virtual ~FieldTrialsView() = default;
  virtual std::string Lookup(std::string_view key) const = 0;
  virtual std::unique_ptr<FieldTrialsView> CreateCopy() const = 0;
};

class ZeroPlayoutDelayFieldTrials : public FieldTrialsView {
public:
  std::string Lookup(std::string_view key) const override;
  std::unique_ptr<FieldTrialsView> CreateCopy() const override;
};

// libnice has no DTLS-in-ICE handshake: the trial is only looked up and logged.
class EnableWarpFieldTrials : public FieldTrialsView {
public:
  std::string Lookup(std::string_view key) const override;
  std::unique_ptr<FieldTrialsView> CreateCopy() const override;
};

class CompositeFieldTrials : public FieldTrialsView {
public:
  explicit CompositeFieldTrials(std::vector<std::unique_ptr<FieldTrialsView>> members);
  std::string Lookup(std::string_view key) const override;
  std::unique_ptr<FieldTrialsView> CreateCopy() const override;

private:
  std::vector<std::unique_ptr<FieldTrialsView>> members_;
};

// The root of a call's native objects: peer connections, tracks, the call's two audio
// processing modules and the audio device module with its controller.
class PeerConnectionFactory {
public:
  explicit PeerConnectionFactory(std::shared_ptr<RtcRuntime> runtime,
                                 bool zero_playout_delay = false, bool enable_warp = false);
  ~PeerConnectionFactory();
  PeerConnectionFactory(const PeerConnectionFactory &) = delete;
  PeerConnectionFactory &operator=(const PeerConnectionFactory &) = delete;

  // Applies the capture settings on the worker thread and waits for them.
  void configure_capture(bool echo_cancellation, uint8_t noise_suppression_level,
                         bool automatic_gain_control, double input_volume) const;
  // The loopback module's pass over 960 samples (10 ms of 48 kHz stereo) in place.
  bool filter_loopback(std::span<int16_t> samples) const;
  const std::shared_ptr<AudioDeviceController> &audio_device() const { return audio_device_; }
  std::shared_ptr<AudioTrack>
  create_audio_track(const std::string &label,
                     const std::shared_ptr<AudioTrackSource> &source) const;
  std::shared_ptr<VideoTrack>
  create_video_track(const std::string &label,
                     const std::shared_ptr<VideoTrackSource> &source) const;
  // A track on the platform device's recording, after the call processing; null after logging
  // "Failed to create device audio source" when there is none.
  std::shared_ptr<AudioTrack> create_device_audio_track(const std::string &label) const;

  // The trials in force; null with neither option.
  const FieldTrialsView *field_trials() const { return field_trials_.get(); }
  const std::shared_ptr<AudioProcessing> &call_processing() const { return call_processing_; }
  const std::shared_ptr<AudioProcessing> &loopback_processing() const {
    return loopback_processing_;
  }
  // What the devices play and record pass through here.
  CallAudioTransport &audio_transport() const { return *transport_; }

  // A failure is the error text of an internal error "failed to initialize pc".
  std::expected<std::shared_ptr<PeerConnection>, std::string>
  create_peer_connection(const RtcConfiguration &configuration,
                         std::unique_ptr<PeerConnectionObserverWrapper> observer) const;

  std::shared_ptr<MediaStreamTrack> create_local_track(const std::string &kind,
                                                       const std::string &id,
                                                       const std::string &source_description) const;

  const std::shared_ptr<RtcRuntime> &runtime() const { return runtime_; }

  // The encoders of every later connection's video senders (the typed layer's factory sets the
  // backends' factory). Without one a video sender sends nothing.
  void set_video_encoder_factory(std::shared_ptr<webrtc::VideoEncoderFactory> factory) {
    video_encoders_ = std::move(factory);
  }

private:
  std::shared_ptr<RtcRuntime> runtime_;
  std::shared_ptr<webrtc::VideoEncoderFactory> video_encoders_;
  std::unique_ptr<FieldTrialsView> field_trials_;
  bool zero_playout_delay_ = false;
  std::shared_ptr<AdmProxy> adm_;
  std::shared_ptr<AudioDeviceController> audio_device_;
  std::shared_ptr<AudioProcessing> loopback_processing_;
  std::shared_ptr<AudioProcessing> call_processing_;
  std::shared_ptr<CallAudioTransport> transport_;
};

std::shared_ptr<PeerConnectionFactory>
create_peer_connection_factory_with_options(bool zero_playout_delay, bool enable_warp);

// Restricts every later connection's ICE gathering to these local addresses (the tests pin it
// to 127.0.0.1 so nothing is sent on another interface). Empty: every interface.
void pin_ice_local_addresses(std::vector<std::string> addresses);

} // namespace livekit_ffi
