// The call screens' state: `CallsUi`, the one record the application keeps of calls (the call
// worker's handle, the server's latest calls state, the media engine's connection flags, the
// captures, the participant and share textures and the small window state of the call screens),
// with its share part `StreamUi`, the one gate for call requests (`CallsUi::action`) and the
// image sinks that turn the engine's frames into textures.
//
// Interface thread only. Other threads hold only the microphone level cell, the captures' channels
// and stop flags, and the waker. Dropping the record drops the worker handle (which tells the
// worker to end and never waits for it), raises the camera's stop flag, stops the system-audio
// capture and frees every texture.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "calls_ui/rooms.hpp"
#include "calls_ui/video_decoder.hpp"
#include "client_core/call_media.hpp"
#include "client_core/call_types.hpp"
#include "client_core/calls.hpp"
#include "client_core/media_protocol.hpp"
#include "client_core/models.hpp"
#include "client_core/voice.hpp"
#include "common/channel.hpp"
#include "ui/frame_host.hpp"

namespace calls_ui {

using client_core::call_types::CallAction;
using client_core::call_types::CallSnapshot;
using client_core::call_types::StreamSettings;

inline constexpr std::string_view no_call_server_text =
    "Нет соединения с сервером звонков / Call server connection unavailable";
inline constexpr std::string_view invalid_frame_dimensions_text = "Invalid screen frame dimensions";

// Participant camera frames: the Base64 text and the picture's sides.
inline constexpr std::size_t max_video_frame_text = 200'000;
inline constexpr int max_video_frame_side = 640;
// Share frames: the Base64 text, the sides and the area (the raw frames' limits as well).
inline constexpr std::size_t max_share_frame_text = 3'800'000;
inline constexpr uint32_t min_share_frame_side = media_protocol::min_frame_side;
inline constexpr uint32_t max_share_frame_side = media_protocol::max_frame_side;
inline constexpr uint64_t max_share_frame_area = media_protocol::max_frame_area;
static_assert(max_share_frame_area == 8'294'400);
// A share JPEG is bounded by its sides and the decoder's memory, not by the raw frames' area.
inline constexpr uint64_t max_share_jpeg_memory = 83'886'080;

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// The microphone level 0..1 as the bits of a float, readable from any thread.
class LevelCell {
public:
  LevelCell() : bits_(std::make_shared<std::atomic<uint32_t>>(0)) {}
  void store(float level);
  float load() const;

private:
  std::shared_ptr<std::atomic<uint32_t>> bits_;
};

// One result of the call camera: a JPEG frame as Base64, or an error text.
using CameraResult = std::expected<std::string, std::string>;

// The call camera: its thread sends results through a channel of one and watches the stop flag.
// Dropping it raises the flag and does not wait for the thread.
class CameraCapture {
public:
  CameraCapture(common::channel::Receiver<CameraResult> frames, StopFlag stop)
      : frames_(std::move(frames)), stop_(std::move(stop)) {}
  CameraCapture(CameraCapture &&) noexcept = default;
  CameraCapture &operator=(CameraCapture &&other) noexcept;
  CameraCapture(const CameraCapture &) = delete;
  CameraCapture &operator=(const CameraCapture &) = delete;
  ~CameraCapture() { raise(); }

  // Opens the camera (none: the default one) preview-only on a thread of its own, which sends a
  // JPEG frame at most every 83 ms, or one error text, and ends once the flag is raised. `open`
  // replaces the camera recorder (tests).
  static CameraCapture start(std::optional<std::string> camera,
                             client_core::voice::VoiceAudioConfig audio, app::Waker waker,
                             client_core::voice::VideoRecorderOpen open = {});

  std::expected<CameraResult, common::channel::TryRecvError> try_recv() {
    return frames_.try_recv();
  }

private:
  void raise() {
    if (stop_) stop_->store(true);
  }
  common::channel::Receiver<CameraResult> frames_;
  StopFlag stop_;
};

// The desktop audio of the own share: a thread that writes into the engine's command channel and
// reports one error text. Dropping it raises the stop flag and joins the thread.
class SystemAudioCapture {
public:
  SystemAudioCapture(common::channel::Receiver<std::string> errors, StopFlag stop,
                     std::thread thread)
      : errors_(std::move(errors)), stop_(std::move(stop)), thread_(std::move(thread)) {}
  SystemAudioCapture(SystemAudioCapture &&) noexcept = default;
  SystemAudioCapture &operator=(SystemAudioCapture &&other) noexcept;
  SystemAudioCapture(const SystemAudioCapture &) = delete;
  SystemAudioCapture &operator=(const SystemAudioCapture &) = delete;
  ~SystemAudioCapture() { end(); }

  // Reads the monitor of the default output through the PulseAudio plugin and writes 10 ms
  // blocks of the share `stream_id` into the engine's channel, never waiting for it. The
  // pipeline is built here; what fails while it runs comes as one error text.
  static std::expected<SystemAudioCapture, std::string>
  start(const app::Waker &waker, const std::string &stream_id,
        client_core::call_media::CommandSender engine);

  // The capture's error text, once.
  std::optional<std::string> try_error();

private:
  void end();
  common::channel::Receiver<std::string> errors_;
  StopFlag stop_;
  std::thread thread_;
};

// Starts the desktop-audio capture of the share `stream_id` into the engine, or gives the reason
// it cannot (the sound server or plugin that is missing is named in it).
using SystemAudioStart = std::function<std::expected<SystemAudioCapture, std::string>(
    const app::Waker &waker, const std::string &stream_id,
    client_core::call_media::CommandSender engine)>;
// Starts the call camera (`CameraCapture::start` outside the tests).
using CameraStart =
    std::function<CameraCapture(std::optional<std::string> camera,
                                client_core::voice::VoiceAudioConfig audio, app::Waker waker)>;

// The newest picture of a participant or of the watched share as pixels, numbered: a call window
// drawn by a renderer of its own makes its textures of them while it draws (a renderer's
// textures are made only while its window draws).
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  uint64_t serial = 0;
};

// A texture the call window's own renderer made of a picture.
struct WindowTexture {
  uint64_t id = 0;
  int width = 0;
  int height = 0;
  uint64_t serial = 0;
};
struct WindowPictures {
  // How that renderer frees its textures; expired once it went, with them.
  std::weak_ptr<const std::function<void(uint64_t)>> release;
  std::map<int64_t, WindowTexture> video;
  std::optional<WindowTexture> share;
};

// The frame of the watched share and the track it came from.
struct ShareFrame {
  std::string track_id;
  app::TextureHandle texture;
};

struct StreamUi {
  StreamSettings settings{.source = client_core::call_types::StreamSourceKind::screen,
                          .source_id = std::nullopt,
                          .height = 1080,
                          .fps = 15,
                          .include_audio = false,
                          .profile = client_core::call_types::StreamProfile::clarity};
  std::optional<int64_t> watching;
  std::optional<int64_t> watch_sent;
  std::optional<ShareFrame> frame;
  std::optional<SystemAudioCapture> audio;
  std::vector<media_protocol::StreamSource> sources;
  std::optional<std::string> live_stream_id;
  std::optional<std::string> stopped_stream_id;
  std::map<int64_t, double> stream_volumes;
  std::map<std::pair<int64_t, bool>, media_protocol::StreamMetrics> metrics;
  std::size_t selected_source = 0;
  bool picker_open = false;
  // The call window draws with its own renderer: the share is kept as pixels only.
  bool window_renderer = false;
  std::optional<Picture> picture;
  uint64_t picture_serial = 0;

  // A JPEG share frame as Base64; a bad or oversized one is dropped and the old frame stays.
  void set_frame(app::FrameHost &host, std::string track_id, std::string_view base64);
  // A raw RGBA share frame; refused with `invalid_frame_dimensions_text` unless both sides lie in
  // 2..3840, the area is at most 3840 × 2160 and the buffer holds exactly that many pixels.
  std::expected<void, std::string> set_pixels(app::FrameHost &host, std::string track_id,
                                              uint32_t width, uint32_t height,
                                              std::vector<uint32_t> pixels);
  // One texture ("call-stream") serves every frame of the watched share.
  void set_image(app::FrameHost &host, std::string track_id, int width, int height,
                 std::span<const uint8_t> rgba);
};

// The state of the voice-room screens.
struct RoomsUi {
  // The channel (local chat id) whose rooms replace the chat list; none while the panel is closed.
  std::optional<int64_t> sidebar_chat;
  // The rooms and rules prepared in the New chat window for the channel it will make.
  std::vector<rooms::RoomDraft> new_channel_rooms;
  // The voice room being edited; the editor window is shown while it is set.
  std::optional<rooms::RoomDraft> editor;
  client_core::call_types::VoiceRoomRules new_channel_rules;
};

struct CallsUi {
  std::optional<int64_t> pending_call_chat;
  std::optional<int64_t> account_user_id;
  StreamUi stream;
  std::optional<client_core::calls::CallWorker> worker;
  std::optional<CameraCapture> camera;
  CallSnapshot snapshot;
  std::vector<int64_t> speaking;
  std::string invite_query;
  std::vector<client_core::models::UserSearchResult> invite_results;
  std::vector<media_protocol::DeviceEntry> recording_devices;
  std::vector<media_protocol::DeviceEntry> playback_devices;
  std::string recording_choice;
  std::string playback_choice;
  std::string contacts_filter;
  std::optional<std::string> error;
  std::optional<std::string> current_call_id;
  std::optional<CallAction> pending_action;
  RoomsUi rooms;
  // Monotonic time of the last call credentials request.
  std::optional<std::chrono::steady_clock::time_point> credentials_checked_at;
  LevelCell microphone_level;
  std::set<std::string> announced_calls;
  std::map<int64_t, double> member_volumes;
  // The last camera frame of each participant, the own preview included ("call-video-{id}").
  std::map<int64_t, app::TextureHandle> video_textures;
  // The same pictures as pixels, and the textures a call window with its own renderer made of
  // them; while it draws so, `video_textures` only marks who has a picture.
  std::map<int64_t, Picture> video_pictures;
  uint64_t picture_serial = 0;
  bool window_renderer = false;
  WindowPictures window_pictures;
  // The main window's context, as the tick saw it last.
  const ui::toolkit::Context *main_context = nullptr;
  std::shared_ptr<VideoDecoder> video_decoder; // made with the first camera frame
  uint64_t camera_generation = 0;
  // Wakes the window from the capture threads; the tick renews it every frame.
  std::optional<app::Waker> context;
  double invite_hover_until = 0;
  bool allow_incoming_sent = false;
  bool busy = false;
  bool media_connected = false;
  // Asked to create or join a call, or the engine is reconnecting.
  bool media_connecting = false;
  bool invite_open = false;
  bool contacts_open = false;
  bool group_call_choose_user = false;
  // The call window is shown (a new current call opens it).
  bool window_open = false;
  // The call window is brought back from minimised and focused in the next frame.
  bool raise_window = false;
  // The engine confirmed the current camera generation as published.
  bool camera_on = false;

  // The one exit for call requests; without a worker it only sets the error.
  void action(CallAction action);
  // Asks the worker for a calls state now (nothing without a worker).
  void refresh();
  // The call shortcuts "Toggle microphone" (false) and "Toggle headphones" (true): the own joined
  // entry's flag flipped, only while connected and no request is in flight.
  void toggle_audio_shortcut(bool headphones);
  // Sends to the worker; dropped without one or when it has ended.
  void send(client_core::calls::CallCommand command);
  void send_media(media_protocol::MediaCommand command);
  // A participant's JPEG camera frame as Base64, handed to the decoder thread; a bad or
  // oversized one is dropped and the previous frame stays.
  void set_video_frame(app::FrameHost &host, int64_t user_id, std::string_view base64);
  // The pictures decoded since the last frame into their textures, of the users `wanted` keeps
  // (all without it); the only part of a camera frame the interface thread does.
  void upload_video_frames(app::FrameHost &host, const std::function<bool(int64_t)> &wanted = {});
  // A user's picture, or all of them, gone with whatever of theirs is still being decoded.
  void drop_video(int64_t user_id);
  void drop_all_video();
  // The current call: the first of the snapshot's one-to-one calls.
  const client_core::call_types::Call *current_call() const;
};

// A joined member of the call with this user id, if any.
const client_core::call_types::CallMember *joined_member(const client_core::call_types::Call &call,
                                                         int64_t user_id);
// The first member entry of this user in the call, if any.
const client_core::call_types::CallMember *member_of(const client_core::call_types::Call &call,
                                                     int64_t user_id);

} // namespace calls_ui
