// The call tick's state: the call screens' record (`CallsUi`), the one credentials job that
// authorises the call worker, and the seams through which the tick starts what runs beside the
// interface (the worker, the credentials request, the desktop-audio capture, the clock).
//
// The tick (`MessengerApp::tick_calls`, call_tick.cpp) runs once per frame: it binds the record
// to the signed-in user (a new user gets a fresh record and the old worker is told to end, never
// waited for), keeps one worker running on fresh credentials (a job at most every 60 s, its
// result applied by a later frame), forwards the incoming-calls setting, applies the worker's
// updates and the engine's frames, and then keeps the camera, the shares and the microphone
// permission in line with the lock, the engine's connection and the permissions.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app/install_options.hpp"
#include "app/job_slot.hpp"
#include "calls_ui/calls_ui.hpp"
#include "client_core/calls.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/voice.hpp"

namespace app {

inline constexpr std::chrono::seconds call_credentials_interval{60};
inline constexpr std::chrono::milliseconds call_camera_repaint{83};
inline constexpr uint32_t call_opus_bitrate = 64'000;
// The call window's id among the program's windows (its minimised state gates share frames).
inline constexpr std::string_view call_window_id = "velmora-call-window";
inline constexpr std::string_view media_engine_unavailable_text = "Media engine unavailable";

// Starts the call worker for an account on fresh credentials.
using CallWorkerFactory = std::function<client_core::calls::CallWorker(
    client_core::protocol::server_endpoint::ServerEndpoint server, std::string token, int64_t owner,
    client_core::voice::VoiceAudioConfig audio, bool allow_incoming,
    client_core::call_media::RequestRepaint request_repaint)>;

using CallCredentialsResult = std::expected<client_core::service::CallCredentials, std::string>;
// What the credentials job calls on its own client core.
using CallCredentialsCall =
    std::function<CallCredentialsResult(client_core::service::ClientCore &)>;

struct CallTick {
  calls_ui::CallsUi ui;
  // The credentials request of the current owner; dropped with the owner.
  JobSlot<CallCredentialsResult> credentials;

  CallWorkerFactory start_worker;
  CallCredentialsCall credentials_call;
  calls_ui::SystemAudioStart start_system_audio;
  calls_ui::CameraStart start_camera;
  std::function<std::chrono::steady_clock::time_point()> steady_now =
      std::chrono::steady_clock::now;

  CallTick();
};

// The worker's audio settings from the sound preferences.
client_core::voice::VoiceAudioConfig call_audio_config(const install_options::AudioPreferences &p);

} // namespace app
