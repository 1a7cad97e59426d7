// The audio settings handed by value to the call worker and to local capture, and the
// interfaces of the local camera and voice-note recorders.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// GStreamer's own declarations, so callers need not include its headers.
typedef struct _GstDevice GstDevice;
typedef struct _GstElement GstElement;

namespace client_core::voice {

// The number is what the call engine receives as its noise suppression level.
enum class NoiseSuppressionLevel : uint8_t { Off = 0, Low = 1, Moderate = 2, High = 3 };

// The stored text of a level: "off", "low", "moderate" or "high".
std::string_view noise_suppression_text(NoiseSuppressionLevel level);
// A stored value read back: exactly "off", "low" or "high" give theirs; any other text, or none
// (missing, or not text), gives Moderate.
NoiseSuppressionLevel noise_suppression_from_text(std::optional<std::string_view> stored);

struct VoiceAudioConfig {
  std::optional<std::string> recording_device; // an AudioDeviceInfo id; none is the default
  std::optional<std::string> playback_device;  // an AudioDeviceInfo id; none is the default
  std::optional<std::string> echo_probe;       // a playback pipeline's echo probe element name
  double input_volume = 1.0;                   // gain factor, 0.0 to 2.0
  float voice_activation_threshold_db = -42;   // never sent to the call engine
  uint32_t opus_bitrate = 64000;
  bool automatic_gain_control = false;
  bool echo_cancellation = false;
  NoiseSuppressionLevel noise_suppression = NoiseSuppressionLevel::Moderate;

  bool operator==(const VoiceAudioConfig &) const = default;
};

// One audio input or output of the machine.
struct AudioDeviceInfo {
  std::string id; // device class, ':' and display name: the stored choice
  std::string display_name;
  bool is_output = false;

  bool operator==(const AudioDeviceInfo &) const = default;
};

// A device described by its class and display name; nothing when it is no audio source or sink.
std::optional<AudioDeviceInfo> audio_device_info(std::string_view device_class,
                                                 std::string_view display_name);
std::optional<AudioDeviceInfo> audio_device_info(GstDevice *device);
// True when the device's class, ':' and display name are exactly `chosen`.
bool audio_device_matches(GstDevice *device, std::string_view chosen);
// Inputs first, then outputs, each by case-folded display name (stable); equal ids kept once.
std::vector<AudioDeviceInfo> sorted_audio_devices(std::vector<AudioDeviceInfo> devices);

// ---- the microphone chain shared by the capture pipelines ---------------------------------------
// GStreamer must already be started. Elements come back as new (floating) references.

std::expected<GstElement *, std::string> make_element(const char *factory);
// The chosen microphone, or the default one when none is named or none matches.
std::expected<GstElement *, std::string>
create_audio_source(const std::optional<std::string> &device);
// WebRTC audio processing for the settings; nullptr when the plugin is not installed.
std::expected<GstElement *, std::string> create_webrtc_dsp(const VoiceAudioConfig &config);
std::expected<void, std::string> set_enum_property(GstElement *element, const char *property,
                                                   int value);
std::expected<void, std::string> start_capture(GstElement *pipeline);
// webrtcdsp's "noise-suppression-level" for a level (Off also switches suppression off).
int webrtc_noise_suppression_level(NoiseSuppressionLevel level);

// A new empty file in the temporary folder named prefix-<32 hex digits>.suffix, mode 0600.
std::expected<std::filesystem::path, std::string> create_private_temp_file(std::string_view prefix,
                                                                           std::string_view suffix);

// ---- stateless voice operations -----------------------------------------------------------------

// What speech-to-text made of a voice note.
struct VoiceTranscript {
  std::string text;
  std::optional<std::string> language; // a whisper.cpp code such as "en"
  uint64_t duration_ms = 0;            // of the recognised audio
  bool operator==(const VoiceTranscript &) const = default;
};

inline constexpr std::string_view transcription_pcm_worker_flag = "--voice-transcription-pcm-worker";
inline constexpr std::string_view transcription_file_worker_flag = "--voice-transcription-worker";
// Set by the parent for its worker child: the worker ends at once when its parent is gone.
inline constexpr std::string_view transcription_parent_variable = "VELMORA_TRANSCRIPTION_PARENT";

struct VoicePipeline {
  // The speech model: `ORVANE_WHISPER_MODEL` when it names a regular file, else "ggml-base.bin"
  // in the executable's "models", "assets/models" or "../Resources/assets/models"; none when
  // there is no model.
  static std::optional<std::filesystem::path> whisper_model_path();
  // Transcribes 16 kHz mono samples in a child of our own executable (recognition never runs in
  // the interface process); blocks until the child ends, so only for background threads.
  static std::expected<VoiceTranscript, std::string>
  transcribe_pcm_isolated(std::span<const float> pcm, const std::filesystem::path &model,
                          const std::optional<std::string> &language);
  // The same for any audio file, which the child decodes itself; the file is left as it is.
  static std::expected<VoiceTranscript, std::string>
  transcribe_file_isolated(const std::filesystem::path &audio, const std::filesystem::path &model,
                           const std::optional<std::string> &language);
  // The worker side, called by `main` before anything else: false unless the first argument is
  // a worker mode flag; otherwise the answer is written to the result path (the fifth
  // argument) and true returned, and the process ends with status 0 whatever the answer.
  static bool run_transcription_worker_from_args(std::span<const std::string> args);
  // Recognition in this process (the worker's part): the samples centred, scaled to a peak of
  // 0.9 (at most four times louder) and padded to one second, then whisper.cpp, loaded at run
  // time, with the model file. No language detects it.
  static std::expected<VoiceTranscript, std::string>
  transcribe_pcm(std::span<const float> pcm, const std::filesystem::path &model,
                 const std::optional<std::string> &language);

  // Every audio input and output; an empty list when there are none.
  static std::expected<std::vector<AudioDeviceInfo>, std::string> audio_devices();
  // Any playable audio file as 16 kHz mono floats; blocks until the file is decoded.
  static std::expected<std::vector<float>, std::string>
  decode_to_whisper_pcm(std::filesystem::path path, const VoiceAudioConfig &config);
  // Bar heights (0.04 to 1.0) of a file's waveform; blocks until the file is decoded.
  static std::expected<std::vector<float>, std::string>
  waveform_file(const std::filesystem::path &path, size_t bars);
};

// The program started as the transcription worker: our own executable unless a test names a
// stand-in (an empty path restores our own).
void set_transcription_worker_program(std::filesystem::path program);
// The text for a worker that ended abnormally, quoting the last four lines of its error output.
std::string transcription_worker_exit_error(std::optional<int> exit_code, std::string_view error);
// A worker's result file: {"result":{"Ok":{transcript}}} or {"result":{"Err":"text"}}.
std::expected<VoiceTranscript, std::string> read_transcription_response(std::string_view json);
// The worker's answer written compact, as `read_transcription_response` reads it.
std::string write_transcription_response(const std::expected<VoiceTranscript, std::string> &result);
// A PCM exchange file's bytes as little-endian 32-bit floats (a trailing partial sample is
// dropped).
std::vector<float> read_transcription_pcm(std::string_view bytes);
// The text of a failure caught in a worker: an exception's message or a thrown text; "unknown
// plugin error" for anything else.
std::string panic_payload_message(std::exception_ptr payload);

// Bar heights of 16 kHz samples: `wanted` clamped to 8..256.
std::vector<float> waveform_bars(std::span<const float> samples, size_t wanted);

// ---- the voice-note recorder's pipeline text ----------------------------------------------------

// The shortest decimal that reads back as `value`, never with an exponent ("1", "0.5").
std::string fixed_decimal(double value);
// The recorder's launch line writing the Ogg file at `path`; an error for a path that is not
// valid UTF-8, which the launch line could not name.
std::expected<std::string, std::string>
voice_recording_description(const std::filesystem::path &path, const VoiceAudioConfig &config,
                            bool with_webrtc_dsp);

} // namespace client_core::voice

// ---- local capture ----------------------------------------------------------------------------
// The recorders are driven from the interface thread; their pipelines deliver on threads of their
// own, and nothing here waits for them.

namespace client_core::voice {

// A square camera picture, straight RGBA, row by row.
struct CameraFrame {
  int side = 0;
  std::vector<uint8_t> rgba;
};

// A camera pipeline: a preview, or a preview that also records the note.
class VideoRecorder {
public:
  virtual ~VideoRecorder() = default;
  // Drains the pipeline's messages; the first error text, if any.
  virtual std::optional<std::string> poll() = 0;
  // The newest picture when one arrived since the last call.
  virtual std::optional<CameraFrame> take_frame() = 0;

  // A recording pipeline's side; a preview records nothing, cannot pause and has no file.
  // Recorded time, paused time left out.
  virtual std::chrono::nanoseconds duration() const { return {}; }
  virtual bool is_paused() const { return false; }
  // Stopped by itself, at its length limit.
  virtual bool stopped() const { return false; }
  // Pauses a running recording or resumes a paused one.
  virtual std::expected<void, std::string> toggle_pause() {
    return std::unexpected(std::string("this camera is not recording"));
  }
  // Ends the recording and gives its file, which the caller then owns.
  virtual std::expected<std::filesystem::path, std::string> finish() {
    return std::unexpected(std::string("this camera is not recording"));
  }
};

// Opens a camera (none: the default one) with the audio settings; records when `record`.
using VideoRecorderOpen = std::function<std::expected<std::unique_ptr<VideoRecorder>, std::string>(
    const std::optional<std::string> &camera, const VoiceAudioConfig &audio, bool record)>;

// A finished voice note: the Ogg/Opus file (the caller owns it) and its 16 kHz mono samples.
struct VoiceRecording {
  std::filesystem::path path;
  std::vector<float> pcm;
  std::optional<VoiceTranscript> transcript;
};

// A voice note being recorded, driven from one thread.
class VoiceRecorder {
public:
  virtual ~VoiceRecorder() = default;
  // Records from the configured microphone into a new private temporary Ogg file.
  static std::expected<std::unique_ptr<VoiceRecorder>, std::string>
  start(const VoiceAudioConfig &config);

  virtual std::expected<void, std::string> pause() { return {}; }
  virtual std::expected<void, std::string> resume() { return {}; }
  // Ends the stream and waits (at most 10 seconds) for the file; the recorder is done after it,
  // and the file stays with the caller whatever the outcome.
  virtual std::expected<VoiceRecording, std::string> finish() {
    return std::unexpected(std::string("voice recorder was closed"));
  }
  // Stops the recording and drops what it captured.
  virtual void cancel() = 0;
  virtual float level() const { return 0; }
  virtual std::chrono::nanoseconds elapsed() const { return {}; }
  virtual bool is_paused() const { return false; }
};

// The microphone test: the chosen microphone through the voice-note chain, measured, not kept.
class MicrophoneLevelMonitor {
public:
  static std::expected<MicrophoneLevelMonitor, std::string> start(const VoiceAudioConfig &config);
  MicrophoneLevelMonitor(MicrophoneLevelMonitor &&) noexcept;
  MicrophoneLevelMonitor &operator=(MicrophoneLevelMonitor &&) noexcept;
  ~MicrophoneLevelMonitor();

  float level() const;
  // The failure the pipeline reported, if any; other waiting messages are dropped.
  std::optional<std::string> poll_error();
  // The volume element's setting, for the settings page's checks.
  double volume() const;

  struct State; // the pipeline and its level cell, kept in the source file

private:
  explicit MicrophoneLevelMonitor(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

} // namespace client_core::voice
