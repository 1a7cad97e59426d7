// The call tick: the bridge between the interface thread and the call worker, run once per frame.
// Every receive is a try-receive; the one request that may wait on the network (the call
// credentials, which can renew the token) runs as a job and its answer is applied by a later
// frame.
#include "app/call_tick.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "app/messenger_app.hpp"
#include "client_core/storage/sqlite_store.hpp"

namespace app {
namespace {

namespace cc = client_core::calls;
namespace ca = client_core::call_types::call_action;
namespace mc = media_protocol::media_command;
namespace me = media_protocol::media_event;
using client_core::call_types::Call;
using client_core::call_types::CallMember;
using client_core::call_types::CallStream;
using client_core::service::ClientCore;

constexpr std::string_view incoming_call_en = "Incoming call";
constexpr std::string_view incoming_call_ru = "Входящий звонок";
constexpr std::string_view microphone_expired_en = "Microphone permission expired.";
constexpr std::string_view microphone_expired_ru = "Разрешение на микрофон истекло.";
constexpr std::string_view caller_fallback = "Velmora";

// The stream of this user's first member entry in the call, if any.
const CallStream *stream_of(const Call *call, int64_t user_id) {
  if (!call) return nullptr;
  const CallMember *member = calls_ui::member_of(*call, user_id);
  return member && member->stream ? &*member->stream : nullptr;
}

bool joined_anywhere(const std::vector<Call> &calls, int64_t user_id) {
  return std::any_of(calls.begin(), calls.end(), [&](const Call &call) {
    return calls_ui::joined_member(call, user_id) != nullptr;
  });
}

// Keeps only the entries of users who joined the call.
template <class Map> void keep_joined(Map &map, const Call &call) {
  for (auto it = map.begin(); it != map.end();)
    it = calls_ui::joined_member(call, it->first) ? std::next(it) : map.erase(it);
}

} // namespace

client_core::voice::VoiceAudioConfig call_audio_config(const install_options::AudioPreferences &p) {
  client_core::voice::VoiceAudioConfig audio;
  audio.recording_device = p.recording_device;
  audio.playback_device = p.playback_device;
  audio.echo_probe.reset();
  audio.input_volume = p.microphone_volume;
  audio.voice_activation_threshold_db = p.voice_activation_threshold_db;
  audio.opus_bitrate = call_opus_bitrate;
  audio.automatic_gain_control = p.automatic_gain_control;
  audio.echo_cancellation = p.echo_cancellation;
  audio.noise_suppression = client_core::voice::noise_suppression_from_text(p.noise_suppression);
  return audio;
}

CallTick::CallTick()
    : start_worker([](client_core::protocol::server_endpoint::ServerEndpoint server,
                      std::string token, int64_t owner, client_core::voice::VoiceAudioConfig audio,
                      bool allow_incoming, client_core::call_media::RequestRepaint repaint) {
        return cc::CallWorker::start(std::move(server), std::move(token), owner, std::move(audio),
                                     allow_incoming, std::move(repaint));
      }),
      credentials_call([](ClientCore &core) -> CallCredentialsResult {
        auto credentials = core.call_credentials();
        if (!credentials) return std::unexpected(credentials.error().to_string());
        return std::move(*credentials);
      }),
      start_system_audio(calls_ui::SystemAudioCapture::start),
      start_camera([](std::optional<std::string> camera, client_core::voice::VoiceAudioConfig audio,
                      Waker waker) {
        return calls_ui::CameraCapture::start(std::move(camera), std::move(audio),
                                              std::move(waker));
      }) {}

// ---- the tick -----------------------------------------------------------------------------------

void MessengerApp::tick_calls(FrameHost &host) {
  calls_ui::CallsUi &c = calls.ui;
  const std::optional<int64_t> owner =
      active_profile ? active_profile->public_user_id : std::nullopt;
  if (owner != c.account_user_id) {
    // The old worker is told to end and is not waited for; its late credentials go with the slot.
    calls.credentials.clear();
    c = calls_ui::CallsUi{};
    c.account_user_id = owner;
    // The other screens see the calls of this account only.
    calls_ui::CallScreens &screens = chat_overlays.calls;
    screens.call_user_id = owner;
    screens.calls.clear();
    screens.group_calls.clear();
  }
  c.context = host.waker();
  c.main_context = &host.ctx();
  if (!owner || first_run_setup) return;

  refresh_call_credentials(host, *owner);

  const bool receive = audio.receive_calls_on_device;
  if (receive != c.allow_incoming_sent) {
    c.allow_incoming_sent = receive;
    c.send({cc::call_command::AllowIncoming{receive}});
    c.refresh();
  }

  std::vector<cc::CallUpdate> updates;
  if (c.worker) {
    while (auto update = c.worker->call_updates().try_recv())
      updates.push_back(std::move(*update));
    for (auto &frame : c.worker->ui_frames().take())
      updates.push_back({cc::call_update::Media{std::move(frame)}});
  }
  for (auto &update : updates)
    apply_call_update(host, *owner, std::move(update));

  call_upkeep(host, *owner);
}

void MessengerApp::refresh_call_credentials(FrameHost &host, int64_t owner) {
  calls_ui::CallsUi &c = calls.ui;
  const auto now = calls.steady_now();
  const bool due = !c.credentials_checked_at ||
                   std::chrono::duration_cast<std::chrono::seconds>(
                       now - *c.credentials_checked_at) >= call_credentials_interval;
  // A request that falls due while the last one still runs waits for it to answer, rather than
  // for the next minute: the time is taken only when no request runs.
  if (due && !calls.credentials.running()) {
    c.credentials_checked_at = now;
    if (core) {
      auto sender = calls.credentials.start();
      try {
        std::thread([sender = std::move(sender), path = core->store().path(),
                     endpoint = core->endpoint(), call = calls.credentials_call,
                     done = worker_done()]() mutable {
          CallCredentialsResult result = std::unexpected(std::string());
          {
            // The job's own connection, closed before its answer can be seen.
            auto store = client_core::storage::SqliteStore::open(std::move(path));
            if (!store) {
              result = std::unexpected(
                  client_core::service::CoreError::database(std::move(store.error())).to_string());
            } else {
              ClientCore job(std::move(*store), std::move(endpoint));
              result = call(job);
            }
          }
          (void)sender.send(std::move(result));
          done();
        }).detach();
      } catch (const std::system_error &) {
        // The sender went with the thread object: the slot reads the job as lost.
      }
    }
  }

  auto polled = calls.credentials.poll();
  auto *answer = std::get_if<CallCredentialsResult>(&polled);
  if (!answer || !*answer) return; // a failed request waits for the next one, silently
  auto &credentials = **answer;
  if (c.worker) {
    c.send({cc::call_command::SetToken{std::move(credentials.token)}});
    return;
  }
  const Waker waker = host.waker();
  c.worker.emplace(calls.start_worker(std::move(credentials.endpoint), std::move(credentials.token),
                                      owner, call_audio_config(audio),
                                      audio.receive_calls_on_device, [waker] { waker.request(); }));
}

// ---- updates ------------------------------------------------------------------------------------

void MessengerApp::apply_call_update(FrameHost &host, int64_t owner, cc::CallUpdate update) {
  calls_ui::CallsUi &c = calls.ui;
  std::visit(
      [&](auto &u) {
        using U = std::decay_t<decltype(u)>;
        if constexpr (std::is_same_v<U, cc::call_update::Snapshot>) {
          apply_call_snapshot(host, owner, std::move(u.snapshot));
        } else if constexpr (std::is_same_v<U, cc::call_update::Error>) {
          c.error = u.text;
          c.media_connecting = false;
          status = std::move(u.text);
        } else if constexpr (std::is_same_v<U, cc::call_update::Busy>) {
          c.busy = u.busy;
        } else if constexpr (std::is_same_v<U, cc::call_update::SearchResults>) {
          c.invite_results = std::move(u.users);
        } else if constexpr (std::is_same_v<U, cc::call_update::Media>) {
          apply_media_event(host, owner, std::move(u.event));
        }
      },
      update.value);
}

void MessengerApp::apply_call_snapshot(FrameHost &host, int64_t owner,
                                       client_core::call_types::CallSnapshot snapshot) {
  calls_ui::CallsUi &c = calls.ui;
  const Call *next = snapshot.calls.empty() ? nullptr : &snapshot.calls.front();

  if (const auto watched = c.stream.watching) {
    const CallStream *before = stream_of(c.current_call(), *watched);
    const CallStream *after = stream_of(next, *watched);
    const bool same =
        (before == nullptr) == (after == nullptr) && (!before || before->id == after->id);
    if (!same) {
      c.stream.frame.reset();
      c.stream.metrics.erase({*watched, false});
    }
  }

  if (audio.receive_calls_on_device) {
    for (const auto *list : {&snapshot.calls, &snapshot.group_calls})
      for (const Call &call : *list) {
        const CallMember *own = calls_ui::member_of(call, owner);
        if (!own || own->joined || !c.announced_calls.insert(call.id).second) continue;
        c.error.reset();
        std::string caller(caller_fallback);
        for (const CallMember &member : call.members)
          if (member.user_id == own->invited_by) {
            caller = member.username;
            break;
          }
        notifications::MessageNotification ring;
        ring.title = tr(incoming_call_ru, incoming_call_en);
        ring.body = "@" + caller;
        ring.sound = true;
        notification_dispatch.standalone(std::move(ring));
        host.send(command::RequestAttention{});
      }
  }

  std::optional<std::string> next_id;
  if (next) next_id = next->id;
  if (next_id != c.current_call_id) {
    // The volumes chosen for a member stay for later calls with them.
    auto stream_volumes = std::move(c.stream.stream_volumes);
    c.stream = calls_ui::StreamUi{};
    c.stream.stream_volumes = std::move(stream_volumes);
    c.current_call_id = next_id;
    c.window_open = next_id.has_value();
    window_layer.call_sound_settings_open = false;
    c.drop_all_video();
    c.camera.reset(); // raises its stop flag
    c.camera_on = false;
    ++c.camera_generation;
    c.invite_query.clear();
  }

  if (!next) {
    c.media_connected = false;
    c.media_connecting = false;
    c.invite_open = false;
    c.speaking.clear();
    c.invite_results.clear();
    if (!surfaces.settings_window) {
      stop_camera_test();
      // A voice note shows its level through the same monitor and keeps it.
      if (!window_layer.voice_note_recording) stop_microphone_monitor();
    }
  } else {
    keep_joined(c.video_textures, *next);
    keep_joined(c.video_pictures, *next);
    std::erase_if(c.speaking,
                  [&](int64_t id) { return calls_ui::joined_member(*next, id) == nullptr; });
  }

  c.snapshot = std::move(snapshot);
  chat_overlays.calls.calls = c.snapshot.calls;
  chat_overlays.calls.group_calls = c.snapshot.group_calls;
}

void MessengerApp::apply_media_event(FrameHost &host, int64_t owner,
                                     media_protocol::MediaEvent event) {
  calls_ui::CallsUi &c = calls.ui;
  calls_ui::StreamUi &s = c.stream;
  std::visit(
      [&](auto &e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, me::Connected>) {
          c.media_connected = true;
          c.media_connecting = false;
          c.error.reset();
          c.send_media({mc::RecordingDevice{audio.recording_device.value_or("")}});
          c.send_media({mc::PlaybackDevice{audio.playback_device.value_or("")}});
          c.send_media({mc::WatchStream{s.watching}});
          for (const auto &[user, volume] : s.stream_volumes)
            c.send_media({mc::StreamVolume{user, volume}});
          for (const auto &[user, volume] : c.member_volumes)
            c.send_media({mc::ParticipantVolume{user, volume}});
        } else if constexpr (std::is_same_v<E, me::Reconnecting>) {
          c.microphone_level.store(0.0f);
          c.media_connected = false;
          c.media_connecting = true;
          c.speaking.clear();
          c.drop_all_video();
        } else if constexpr (std::is_same_v<E, me::Speaking>) {
          c.speaking = std::move(e.user_ids);
        } else if constexpr (std::is_same_v<E, me::MicrophoneLevel>) {
          // A level that is not a number would pass a clamp and reach the meters.
          const float level = std::isfinite(e.level) ? e.level : 0.0f;
          c.microphone_level.store(std::clamp(level, 0.0f, 1.0f));
        } else if constexpr (std::is_same_v<E, me::Camera>) {
          if (e.generation != c.camera_generation) return;
          c.camera_on = e.enabled;
          if (!e.enabled) {
            c.camera.reset();
            c.drop_video(owner);
          }
        } else if constexpr (std::is_same_v<E, me::VideoFrame>) {
          if (joined_anywhere(c.snapshot.calls, e.user_id))
            c.set_video_frame(host, e.user_id, e.jpeg);
        } else if constexpr (std::is_same_v<E, me::VideoStopped>) {
          c.drop_video(e.user_id);
        } else if constexpr (std::is_same_v<E, me::StreamSources>) {
          s.sources = std::move(e.sources);
          s.selected_source = 0;
        } else if constexpr (std::is_same_v<E, me::StreamState>) {
          apply_own_stream_state(host, owner, e.stream_id, e.enabled);
        } else if constexpr (std::is_same_v<E, me::StreamFrame>) {
          if (unlocked && s.watching == e.user_id) s.set_frame(host, std::move(e.track_id), e.jpeg);
        } else if constexpr (std::is_same_v<E, me::StreamPixels>) {
          if (unlocked && s.watching == e.user_id)
            (void)s.set_pixels(host, std::move(e.track_id), e.width, e.height, std::move(e.pixels));
        } else if constexpr (std::is_same_v<E, me::StreamStopped>) {
          if (s.watching == e.user_id && s.frame && s.frame->track_id == e.track_id)
            s.frame.reset();
        } else if constexpr (std::is_same_v<E, me::StreamMetrics>) {
          s.metrics.insert_or_assign({e.metrics.user_id, e.metrics.sending}, e.metrics);
        } else if constexpr (std::is_same_v<E, me::Devices>) {
          c.recording_devices = std::move(e.recording);
          c.playback_devices = std::move(e.playback);
        } else if constexpr (std::is_same_v<E, me::Error>) {
          c.error = e.text;
          status = std::move(e.text);
        } else if constexpr (std::is_same_v<E, me::Closed>) {
          c.microphone_level.store(0.0f);
          c.stream = calls_ui::StreamUi{};
          c.media_connected = false;
          c.media_connecting = false;
          c.speaking.clear();
          c.drop_all_video();
          c.camera.reset();
          c.camera_on = false;
        }
      },
      event.value);
}

void MessengerApp::apply_own_stream_state(FrameHost &host, int64_t owner,
                                          const std::string &stream_id, bool enabled) {
  calls_ui::CallsUi &c = calls.ui;
  calls_ui::StreamUi &s = c.stream;
  const CallStream *own = stream_of(c.current_call(), owner);
  if (!own || own->id != stream_id) return; // not this device's own share
  const bool include_audio = own->settings.include_audio;
  const bool stopping = s.stopped_stream_id == stream_id;
  if (enabled && stopping) return;
  if (!enabled) {
    s.live_stream_id.reset();
    s.audio.reset();
    return;
  }
  if (s.live_stream_id == stream_id && s.audio) return;
  s.live_stream_id = stream_id;
  if (!include_audio) return;
  const auto engine = c.worker ? c.worker->media_sender() : std::nullopt;
  std::expected<calls_ui::SystemAudioCapture, std::string> started =
      std::unexpected(std::string(media_engine_unavailable_text));
  if (engine) started = calls.start_system_audio(host.waker(), stream_id, *engine);
  if (started) {
    s.audio = std::move(*started);
    return;
  }
  std::string text = std::move(started.error());
  stop_call_stream();
  c.error = std::move(text);
}

// ---- upkeep: camera, shares, permissions --------------------------------------------------------

void MessengerApp::call_upkeep(FrameHost &host, int64_t owner) {
  calls_ui::CallsUi &c = calls.ui;
  calls_ui::StreamUi &s = c.stream;
  const int64_t now_s = std::max<int64_t>(now_unix(), 0);

  // A published camera stops with its permission too, whether or not a capture feeds it.
  if ((c.camera || c.camera_on) &&
      !(c.media_connected &&
        calls_ui::media_actions::permission_valid(camera_permission_expires_at, now_s) && unlocked))
    stop_call_camera();
  if (c.camera) {
    std::vector<calls_ui::CameraResult> results;
    while (auto result = c.camera->try_recv())
      results.push_back(std::move(*result));
    for (auto &result : results) {
      if (!result) {
        stop_call_camera();
        c.error = std::move(result.error());
        continue;
      }
      c.set_video_frame(host, owner, *result);
      if (c.camera_on) c.send_media({mc::CameraFrame{std::move(*result)}});
    }
    if (c.camera) host.request_repaint_after(call_camera_repaint);
  }
  // Decoded on the decoder's thread; only the upload is done here.
  c.upload_video_frames(host, [&](int64_t user_id) {
    return user_id == owner || joined_anywhere(c.snapshot.calls, user_id);
  });

  const bool engine_up = c.media_connected || c.media_connecting;
  if (!unlocked || !engine_up) {
    const bool listed = engine_up && stream_of(c.current_call(), owner) != nullptr;
    if (s.live_stream_id || listed) stop_call_stream();
    s.audio.reset();
  }

  if (const auto watched = s.watching) {
    const Call *call = c.current_call();
    const bool sharing =
        call && std::any_of(call->members.begin(), call->members.end(), [&](const CallMember &m) {
          return m.user_id == *watched && m.joined && m.stream;
        });
    if (!sharing) {
      s.watching.reset();
      s.frame.reset();
    }
  }

  tick_call_stream(host);

  if (s.audio)
    if (auto failure = s.audio->try_error()) {
      s.audio.reset();
      c.error = std::move(*failure);
    }

  if ((c.media_connected || c.media_connecting) && microphone_permission_expires_at <= now_s)
    if (const Call *call = c.current_call()) {
      c.action({ca::Leave{call->id}});
      status = tr(microphone_expired_ru, microphone_expired_en);
    }
}

void MessengerApp::tick_call_stream(FrameHost &host) {
  calls_ui::CallsUi &c = calls.ui;
  calls_ui::StreamUi &s = c.stream;
  const bool call_window_minimized = host.window_minimized(call_window_id).value_or(false);
  std::optional<int64_t> target;
  if (unlocked && c.window_open && c.media_connected && !call_window_minimized) target = s.watching;
  if (target == s.watch_sent) return;
  s.watch_sent = target;
  c.send_media({mc::WatchStream{target}});
  if (!target) s.frame.reset();
}

void MessengerApp::stop_call_camera() {
  calls_ui::CallsUi &c = calls.ui;
  c.camera.reset(); // raises its stop flag
  c.camera_on = false;
  if (c.account_user_id) c.drop_video(*c.account_user_id);
  ++c.camera_generation;
  c.send_media({mc::Camera{false, c.camera_generation}});
}

void MessengerApp::stop_call_stream() {
  calls_ui::CallsUi &c = calls.ui;
  calls_ui::StreamUi &s = c.stream;
  s.audio.reset();
  s.picker_open = false;
  const Call *call = c.current_call();
  if (c.account_user_id && call) {
    const CallMember *member = calls_ui::member_of(*call, *c.account_user_id);
    if (member && member->stream) {
      // One stop per share: the frames that still see it listed ask nothing more.
      if (s.stopped_stream_id == member->stream->id) return;
      s.stopped_stream_id = member->stream->id;
      ca::StreamStop stop{call->id, member->session_id, member->stream->id};
      if (c.worker)
        if (auto engine = c.worker->media_sender())
          (void)engine->try_send({mc::StreamStop{stop.stream_id}});
      c.action({std::move(stop)});
    }
  }
  s.live_stream_id.reset();
}

} // namespace app
