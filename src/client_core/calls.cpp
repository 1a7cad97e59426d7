#include "client_core/calls.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace client_core::calls {
namespace {

namespace ca = call_types::call_action;
namespace mc = media_protocol::media_command;
namespace me = media_protocol::media_event;
using call_types::Call;
using call_types::CallAction;
using call_types::CallMember;
using call_types::CallSnapshot;
using media_protocol::MediaCommand;
using media_protocol::MediaEvent;
using protocol::server_endpoint::ServerEndpoint;
using TimePoint = std::chrono::steady_clock::time_point;

// The call joined on this device and the member session that joined it.
struct Session {
  std::string call_id;
  std::string session_id;
  bool operator==(const Session &) const = default;
};

bool capture_settings_equal(const voice::VoiceAudioConfig &a, const voice::VoiceAudioConfig &b) {
  return a.input_volume == b.input_volume && a.opus_bitrate == b.opus_bitrate &&
         a.noise_suppression_level == b.noise_suppression_level &&
         a.echo_cancellation == b.echo_cancellation &&
         a.automatic_gain_control == b.automatic_gain_control;
}

// Camera frames and system-audio blocks come at frame rate: a busy engine loses them, never the
// worker's time.
bool offered_without_waiting(const MediaCommand &command) {
  return std::holds_alternative<mc::CameraFrame>(command.value) ||
         std::holds_alternative<mc::StreamAudio>(command.value);
}

class Worker {
public:
  Worker(ServerEndpoint server, std::string token, int64_t own_user_id,
         voice::VoiceAudioConfig audio, bool allow_incoming, CommandReceiver commands,
         UpdateSender updates, call_media::RequestRepaint request_repaint,
         call_media::StopFlag stop, media_protocol::MediaFrames ui_frames,
         std::shared_ptr<MediaSlot> media_slot, WorkerEnvironment environment)
      : server_(std::move(server)), token_(std::move(token)), own_user_id_(own_user_id),
        audio_(std::move(audio)), allow_incoming_(allow_incoming), commands_(std::move(commands)),
        updates_(std::move(updates)), request_repaint_(std::move(request_repaint)),
        stop_(std::move(stop)), ui_frames_(std::move(ui_frames)),
        media_slot_(std::move(media_slot)), now_(std::move(environment.now)),
        recording_device_(audio_.recording_device), playback_device_(audio_.playback_device),
        refresh_due_(now_()), last_server_ok_(refresh_due_) {}

  void run() {
    while (true) {
      auto next = commands_.recv_for(engine_ ? wait_in_call : wait_idle);
      if (next) {
        // After a command the interface hears the state again, changed or not.
        last_snapshot_.reset();
        if (std::holds_alternative<call_command::Shutdown>(next->value)) break;
        if (!handle(std::move(*next))) continue;
      } else if (next.error() == common::channel::TryRecvError::disconnected) {
        break;
      }
      if (engine_) forward_engine_output();
      if (now_() >= refresh_due_) {
        refresh();
        refresh_due_ = now_() + refresh_interval;
      }
      if (!engine_) {
        own_stream_.reset();
        pending_action_.reset();
        set_media_slot(std::nullopt);
      }
    }
    shut_down();
  }

private:
  // ---- the interface side ------------------------------------------------------------------

  void send_update(CallUpdate update) {
    if (!std::holds_alternative<call_update::Snapshot>(update.value)) last_snapshot_.reset();
    (void)updates_.send(std::move(update)); // an interface that is gone is ignored
    if (request_repaint_) request_repaint_();
  }
  void send_error(std::string text) { send_update({call_update::Error{std::move(text)}}); }
  void send_busy(bool busy) { send_update({call_update::Busy{busy}}); }

  // Frames wait in `ui_frames` for the interface; everything else goes as an update.
  void pass_to_interface(MediaEvent event) {
    if (auto back = ui_frames_.push(std::move(event)))
      send_update({call_update::Media{std::move(*back)}});
    else if (request_repaint_)
      request_repaint_();
  }

  void set_media_slot(std::optional<call_media::CommandSender> sender) {
    std::lock_guard guard(media_slot_->lock);
    media_slot_->sender = std::move(sender);
  }

  // ---- commands ----------------------------------------------------------------------------

  // False for an action refused before any request: the pass ends there.
  bool handle(CallCommand command) {
    return std::visit(
        [&](auto &payload) -> bool {
          using T = std::decay_t<decltype(payload)>;
          if constexpr (std::is_same_v<T, call_command::Action>) {
            return perform(std::move(payload.action));
          } else if constexpr (std::is_same_v<T, call_command::SetToken>) {
            token_ = std::move(payload.token);
            refresh_due_ = now_();
          } else if constexpr (std::is_same_v<T, call_command::AllowIncoming>) {
            allow_incoming_ = payload.allow;
          } else if constexpr (std::is_same_v<T, call_command::Refresh>) {
            refresh_due_ = now_();
          } else if constexpr (std::is_same_v<T, call_command::Media>) {
            apply_media_command(std::move(payload.command));
          } else if constexpr (std::is_same_v<T, call_command::AudioConfig>) {
            apply_audio_config(std::move(payload.audio));
          } else if constexpr (std::is_same_v<T, call_command::SearchUsers>) {
            search_users(payload.query);
          }
          return true;
        },
        command.value);
  }

  void search_users(const std::string &query) {
    auto users = server_.call_search_users(token_, query);
    if (users)
      send_update({call_update::SearchResults{std::move(*users)}});
    else
      send_error(std::move(users.error()));
    send_busy(false);
  }

  void shut_down() {
    stop_engine();
    if (session_) disconnect(*session_);
    set_media_slot(std::nullopt);
  }

  // ---- actions -----------------------------------------------------------------------------

  bool perform(CallAction action) {
    send_busy(true);
    if (const auto *start = std::get_if<ca::StreamStart>(&action.value);
        start && !(engine_ && session_ == Session{start->call_id, start->session_id})) {
      send_error(std::string(join_before_streaming_text));
      send_busy(false);
      return false;
    }
    media_steps_before(action);

    auto answer = server_.call_action(token_, action);
    if (!answer) {
      send_error(std::move(answer.error()));
    } else {
      last_server_ok_ = now_();
      const bool enters = std::holds_alternative<ca::CreateGroup>(action.value) ||
                          std::holds_alternative<ca::Create>(action.value) ||
                          std::holds_alternative<ca::Join>(action.value);
      if (enters) {
        own_stream_.reset();
        pending_action_.reset();
        if (const auto joined = first_joined(*answer))
          start_engine(*joined->first, *joined->second);
      }
      if (const auto *start = std::get_if<ca::StreamStart>(&action.value))
        record_own_stream(*answer, *start);
      send_update({call_update::Snapshot{std::move(*answer)}});
    }
    send_busy(false);
    refresh_due_ = now_();
    return true;
  }

  void media_steps_before(const CallAction &action) {
    if (const auto *stop = std::get_if<ca::StreamStop>(&action.value)) {
      if (engine_) engine_->send({mc::StreamStop{stop->stream_id}});
    } else if (const auto *state = std::get_if<ca::State>(&action.value)) {
      if (engine_) engine_->send({mc::State{state->muted, state->deafened}});
    } else if (std::holds_alternative<ca::Leave>(action.value)) {
      stop_engine();
      session_.reset();
      own_stream_.reset();
      pending_action_.reset();
    }
  }

  void record_own_stream(const CallSnapshot &answer, const ca::StreamStart &request) {
    for (const Call &call : answer.calls) {
      const CallMember *own = own_entry(call);
      if (!own) continue;
      if (own->stream) {
        own_stream_ = own->stream->id;
        if (engine_) {
          call_types::StreamSettings settings = own->stream->settings;
          settings.profile = request.settings.profile;
          engine_->send({mc::StreamStart{own->stream->id, settings}});
        }
      }
      return;
    }
  }

  // ---- the refresh -------------------------------------------------------------------------

  void refresh() {
    if (pending_action_ && server_.call_action(token_, *pending_action_))
      pending_action_.reset(); // its answer is not a sign of a live session
    auto answer =
        session_
            ? server_.call_action(token_, {ca::Heartbeat{session_->call_id, session_->session_id}})
            : server_.call_snapshot(token_);
    if (!answer) {
      const bool lost =
          session_ && (answer.error().find(session_expired_text) != std::string::npos ||
                       now_() - last_server_ok_ > heartbeat_grace);
      if (lost) {
        lose_call();
        send_error(std::move(answer.error()));
      }
      return;
    }
    last_server_ok_ = now_();
    if (session_) {
      const bool holds =
          std::any_of(answer->calls.begin(), answer->calls.end(), [&](const Call &c) {
            const CallMember *own = own_entry(c);
            return c.id == session_->call_id && own && own->joined &&
                   own->session_id == session_->session_id;
          });
      if (!holds) {
        lose_call();
      } else if (engine_) {
        const auto first = std::find_if(answer->calls.begin(), answer->calls.end(),
                                        [&](const Call &c) { return c.id == session_->call_id; });
        if (const CallMember *own = own_entry(*first)) reconcile_own_stream(*first, *own);
      }
    }
    if (!allow_incoming_)
      std::erase_if(answer->calls, [&](const Call &call) { return !lists_joined(call); });
    // The same state as last told, with nothing said in between: no update, so no frame.
    if (last_snapshot_ == *answer) return;
    last_snapshot_ = *answer;
    send_update({call_update::Snapshot{std::move(*answer)}});
  }

  void lose_call() {
    stop_engine();
    session_.reset();
    pass_to_interface({me::Closed{}});
  }

  // ---- the engine --------------------------------------------------------------------------

  void start_engine(const Call &call, const CallMember &own) {
    const Session next{call.id, own.session_id};
    if (engine_) {
      stop_engine();
      // The server would otherwise keep the old membership alive until it expires.
      if (session_ && *session_ != next) disconnect(*session_);
    }
    session_ = next;
    auto media_session = server_.voice_session(token_, call.id);
    if (!media_session) {
      send_error(std::move(media_session.error()));
      disconnect(next);
      session_.reset();
      return;
    }
    auto engine = call_media::CallMedia::start(std::move(*media_session), audio_, own.muted,
                                               own.deafened, request_repaint_, stop_);
    if (recording_device_) engine.send({mc::RecordingDevice{*recording_device_}});
    if (playback_device_) engine.send({mc::PlaybackDevice{*playback_device_}});
    engine_.emplace(std::move(engine));
    set_media_slot(engine_->command_sender());
  }

  // The engine stops by itself once its handle is gone; nobody waits for it.
  void stop_engine() { engine_.reset(); }

  void disconnect(const Session &session) {
    (void)server_.call_action(token_, {ca::Disconnect{session.call_id, session.session_id}});
  }

  void forward_engine_output() {
    bool closed = false;
    while (auto event = engine_->try_recv()) {
      if (const auto *state = std::get_if<me::StreamState>(&event->value);
          state && !state->enabled && own_stream_ && state->stream_id == *own_stream_) {
        if (session_) {
          pending_action_ =
              CallAction{ca::StreamStop{session_->call_id, session_->session_id, state->stream_id}};
          refresh_due_ = now_();
        }
        own_stream_.reset();
      }
      closed = closed || event->is<me::Closed>();
      pass_to_interface(std::move(*event));
    }
    for (MediaEvent &frame : engine_->frames().take())
      pass_to_interface(std::move(frame));
    if (closed) {
      stop_engine();
      if (session_) disconnect(*session_);
      session_.reset();
      refresh_due_ = now_();
    }
  }

  void send_to_engine(MediaCommand command) {
    if (offered_without_waiting(command))
      (void)engine_->try_send(std::move(command));
    else
      (void)engine_->send(std::move(command));
  }

  void apply_media_command(MediaCommand command) {
    if (const auto *device = std::get_if<mc::RecordingDevice>(&command.value))
      recording_device_ = device->device;
    else if (const auto *device = std::get_if<mc::PlaybackDevice>(&command.value))
      playback_device_ = device->device;
    if (engine_) send_to_engine(std::move(command));
  }

  void apply_audio_config(voice::VoiceAudioConfig next) {
    const bool capture_equal = capture_settings_equal(next, audio_);
    if (next.recording_device != audio_.recording_device) {
      recording_device_ = next.recording_device;
      if (engine_) engine_->send({mc::RecordingDevice{next.recording_device.value_or("")}});
    }
    if (next.playback_device != audio_.playback_device) {
      playback_device_ = next.playback_device;
      if (engine_) engine_->send({mc::PlaybackDevice{next.playback_device.value_or("")}});
    }
    audio_ = std::move(next);
    if (engine_ && !capture_equal) engine_->send({mc::Configure{call_media::media_config(audio_)}});
  }

  void reconcile_own_stream(const Call &call, const CallMember &own) {
    if (own.session_id != session_->session_id) return;
    if (!own_stream_ && !pending_action_ && own.stream) {
      pending_action_ = CallAction{ca::StreamStop{call.id, session_->session_id, own.stream->id}};
      engine_->send({mc::StreamStop{own.stream->id}});
    } else if (own_stream_ && (!own.stream || own.stream->id != *own_stream_)) {
      engine_->send({mc::StreamStop{*own_stream_}});
      own_stream_.reset();
    }
    engine_->send({mc::State{own.muted, own.deafened}});
  }

  // ---- reading the calls state -------------------------------------------------------------

  const CallMember *own_entry(const Call &call) const {
    for (const CallMember &member : call.members)
      if (member.user_id == own_user_id_) return &member;
    return nullptr;
  }
  bool lists_joined(const Call &call) const {
    const CallMember *own = own_entry(call);
    return own && own->joined;
  }
  std::optional<std::pair<const Call *, const CallMember *>>
  first_joined(const CallSnapshot &snapshot) const {
    for (const Call &call : snapshot.calls)
      if (lists_joined(call)) return std::pair{&call, own_entry(call)};
    return std::nullopt;
  }

  ServerEndpoint server_;
  std::string token_;
  int64_t own_user_id_;
  voice::VoiceAudioConfig audio_;
  bool allow_incoming_;
  CommandReceiver commands_;
  UpdateSender updates_;
  call_media::RequestRepaint request_repaint_;
  call_media::StopFlag stop_;
  media_protocol::MediaFrames ui_frames_;
  std::shared_ptr<MediaSlot> media_slot_;
  std::function<TimePoint()> now_;

  std::optional<call_media::CallMedia> engine_;
  std::optional<Session> session_;
  std::optional<std::string> own_stream_;
  std::optional<CallAction> pending_action_;
  std::optional<std::string> recording_device_;
  std::optional<std::string> playback_device_;
  TimePoint refresh_due_;
  TimePoint last_server_ok_;
  std::optional<CallSnapshot> last_snapshot_;
};

} // namespace

void run(ServerEndpoint server, std::string token, int64_t own_user_id,
         voice::VoiceAudioConfig audio, bool allow_incoming, CommandReceiver commands,
         UpdateSender updates, call_media::RequestRepaint request_repaint,
         call_media::StopFlag stop, media_protocol::MediaFrames ui_frames,
         std::shared_ptr<MediaSlot> media_slot, WorkerEnvironment environment) {
  if (!environment.now) environment.now = std::chrono::steady_clock::now;
  if (!stop) stop = std::make_shared<std::atomic<bool>>(false);
  if (!media_slot) media_slot = std::make_shared<MediaSlot>();
  Worker(std::move(server), std::move(token), own_user_id, std::move(audio), allow_incoming,
         std::move(commands), std::move(updates), std::move(request_repaint), std::move(stop),
         std::move(ui_frames), std::move(media_slot), std::move(environment))
      .run();
}

CallWorker CallWorker::start(ServerEndpoint server, std::string token, int64_t own_user_id,
                             voice::VoiceAudioConfig audio, bool allow_incoming,
                             call_media::RequestRepaint request_repaint,
                             WorkerEnvironment environment) {
  CallWorker worker;
  auto [command_sender, command_receiver] = common::channel::Channel<CallCommand>::unbounded();
  auto [update_sender, update_receiver] = common::channel::Channel<CallUpdate>::unbounded();
  worker.call_commands_.emplace(std::move(command_sender));
  worker.call_updates_.emplace(std::move(update_receiver));
  worker.stop_ = std::make_shared<std::atomic<bool>>(false);
  worker.media_slot_ = std::make_shared<MediaSlot>();
  // Kept until the thread runs, so that a thread that never starts is still reported.
  UpdateSender fallback = update_sender;
  try {
    std::thread(run, std::move(server), std::move(token), own_user_id, std::move(audio),
                allow_incoming, std::move(command_receiver), std::move(update_sender),
                request_repaint, worker.stop_, worker.ui_frames_, worker.media_slot_,
                std::move(environment))
        .detach();
  } catch (const std::system_error &error) {
    (void)fallback.send(
        {call_update::Error{"could not start call worker: " + std::string(error.what())}});
    if (request_repaint) request_repaint();
  }
  return worker;
}

CallWorker CallWorker::attach(CommandSender commands, UpdateReceiver updates,
                              media_protocol::MediaFrames frames,
                              std::shared_ptr<MediaSlot> media_slot) {
  CallWorker worker;
  worker.call_commands_.emplace(std::move(commands));
  worker.call_updates_.emplace(std::move(updates));
  worker.stop_ = std::make_shared<std::atomic<bool>>(false);
  worker.ui_frames_ = std::move(frames);
  worker.media_slot_ = media_slot ? std::move(media_slot) : std::make_shared<MediaSlot>();
  return worker;
}

std::optional<call_media::CommandSender> CallWorker::media_sender() const {
  if (!media_slot_) return std::nullopt;
  std::lock_guard guard(media_slot_->lock);
  return media_slot_->sender;
}

void CallWorker::release() {
  // A moved-from handle holds nothing to release.
  if (!stop_) return;
  stop_->store(true);
  (void)call_commands_->send({call_command::Shutdown{}});
  call_commands_.reset();
  call_updates_.reset();
  stop_.reset();
  media_slot_.reset();
}

CallWorker &CallWorker::operator=(CallWorker &&other) noexcept {
  if (this != &other) {
    release();
    call_commands_ = std::move(other.call_commands_);
    call_updates_ = std::move(other.call_updates_);
    stop_ = std::move(other.stop_);
    ui_frames_ = std::move(other.ui_frames_);
    media_slot_ = std::move(other.media_slot_);
  }
  return *this;
}

CallWorker::~CallWorker() { release(); }

} // namespace client_core::calls
