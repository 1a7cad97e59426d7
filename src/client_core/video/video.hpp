// Cameras and the camera recorder: a square preview, optionally recording the camera with a
// microphone to WebM in a private temporary folder.
#pragma once

#include "client_core/voice.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace client_core::video {

struct CameraDevice {
  std::string id; // device class, ':', display name, ':', properties as structure text
  std::string display_name;
  std::vector<std::string> aliases; // ids of every monitor entry merged into this one, own first

  bool operator==(const CameraDevice &) const = default;
};

// Equal ids merge (aliases appended), then a stable sort by display name bytes.
std::vector<CameraDevice> merge_camera_devices(std::vector<CameraDevice> devices);
std::expected<std::vector<CameraDevice>, std::string> camera_devices();

// A finished recording; the folder and everything in it go with the draft.
class VideoDraft {
public:
  VideoDraft() = default;
  VideoDraft(std::filesystem::path path, std::filesystem::path dir);
  VideoDraft(VideoDraft &&other) noexcept;
  VideoDraft &operator=(VideoDraft &&other) noexcept;
  VideoDraft(const VideoDraft &) = delete;
  VideoDraft &operator=(const VideoDraft &) = delete;
  ~VideoDraft();

  const std::filesystem::path &path() const { return path_; }
  const std::filesystem::path &dir() const { return dir_; }
  // Gives up the folder, which the caller then removes; the file's path.
  std::filesystem::path release() &&;

private:
  void remove();
  std::filesystem::path path_;
  std::filesystem::path dir_;
};

inline constexpr std::chrono::seconds default_length_limit{300};

// The camera pipeline. Opening and finishing block (up to 10 and 15 seconds): worker threads.
class CameraRecorder : public voice::VideoRecorder {
public:
  // Ends the capture, waits for the file and hands out its draft; the recorder is done after it.
  virtual std::expected<VideoDraft, std::string> finish_draft() = 0;
};

std::expected<std::unique_ptr<CameraRecorder>, std::string>
open_camera(const std::optional<std::string> &camera, const voice::VoiceAudioConfig &audio,
            bool record, std::chrono::nanoseconds length_limit = default_length_limit);

// The program's opener, of the shape the screens take.
std::expected<std::unique_ptr<voice::VideoRecorder>, std::string>
open_video_recorder(const std::optional<std::string> &camera, const voice::VoiceAudioConfig &audio,
                    bool record);

// A mapped picture of `height` rows `stride` bytes apart made into packed RGBA rows; none when
// the buffer is too short for them or a row does not fit its stride.
std::optional<std::vector<uint8_t>> packed_rgba(std::span<const uint8_t> data, size_t width,
                                                size_t height, size_t stride);

// When a finished note's file sits in a recorder's own folder, that folder; else none.
std::optional<std::filesystem::path> draft_folder_of(const std::filesystem::path &file);

} // namespace client_core::video
