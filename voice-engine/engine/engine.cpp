/*
 * Runs one voice call from join to close on a single thread, reporting to the main program through
 * the event callback. `run` posts an `EngineSession` to the runtime and waits; the session
 * acquires the audio devices, joins the room, publishes the microphone and then loops over ticks,
 * commands, frames and room events until a stop, a closed queue or the room's end. Joining,
 * publishing, unpublishing and closing block, so they run in `Background` threads that hold their
 * own copies and hand back one result. The session's maps and flags belong to the session thread;
 * frames and statistics come in over a small channel and are filtered before they go out. Teardown
 * follows a failed start as well as a finished loop, once the devices have been acquired.
 */
#include "engine/engine.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cmath>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <variant>

#include "common/channel.hpp"
#include "engine/audio.hpp"
#include "engine/camera.hpp"
#include "engine/metrics.hpp"
#include "engine/screen.hpp"
#include "engine/video.hpp"
#include "native/call_audio.hpp"
#include "native/peer_connection.hpp"
#include "room/room.hpp"
#include "room/signal_client.hpp"
#include "rtc/peer_connection_factory.hpp"

namespace engine {

namespace {

namespace mp = media_protocol;
namespace mc = media_protocol::media_command;
namespace me = media_protocol::media_event;
using Clock = std::chrono::steady_clock;
using audio::DeviceKind;
using Result = std::expected<void, std::string>;

// The outcome of a blocking room call run on a thread of its own. The thread holds the slot, so a
// session that stops waiting simply drops its end; nothing it does later reaches the session.
// A kept thread is one the session waits for at its end (the join, which a cancel ends at once);
// the others run out on their own.
template <class T> class Background {
public:
  // The thread and this object share nothing but the promise, so `work` must own copies of what it
  // uses: it may still run after the session is gone. It must report failure through T, because an
  // exception leaving a thread's function terminates the process.
  template <class Work> static Background start(Work work, bool keep_thread = false) {
    Background task;
    auto promise = std::make_shared<std::promise<T>>();
    task.result_ = promise->get_future();
    std::thread thread([promise, work = std::move(work)]() mutable { promise->set_value(work()); });
    if (keep_thread) {
      task.thread_ = std::move(thread);
    } else {
      thread.detach();
    }
    return task;
  }
  Background() = default;
  Background(Background &&) noexcept = default;
  // Written out because assigning over a `std::thread` that is still joinable terminates the
  // process; the old thread is let go first. The defaulted move constructor needs no such step, as
  // its target holds no thread yet.
  Background &operator=(Background &&other) noexcept {
    release();
    result_ = std::move(other.result_);
    thread_ = std::move(other.thread_);
    return *this;
  }
  Background(const Background &) = delete;
  Background &operator=(const Background &) = delete;
  ~Background() { release(); }

  // False for a default-made task and again after `take`, since `get` leaves the future without a
  // state. The teardown relies on this to tell a join result nobody collected from one already
  // used.
  bool ready() const {
    return result_.valid() &&
           result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  // May be called once per task, and blocks if the result is not there yet; callers check `ready`
  // first to keep the session thread moving.
  T take() { return result_.get(); }
  // Waits for a kept thread to end.
  void join() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }

private:
  // Destroying a joinable `std::thread` would terminate the process, so a thread nobody joined is
  // detached here. The future does not wait either, as it comes from a promise and not from
  // `std::async`.
  void release() {
    if (thread_.joinable()) {
      thread_.detach();
    }
  }
  std::future<T> result_;
  std::thread thread_;
};

// The publication is kept beside its track because later news names just the track id, while
// stopping video and setting volumes need the source and the user.
struct RemoteTrack {
  room::RemotePublication publication;
  std::shared_ptr<livekit_ffi::MediaStreamTrack> track;
};

// The microphone's publication options; webrtcbin 1.22 cannot send audio RED. The bit rate is
// the one of the call's start or last `Configure`, so a new one counts from the next publication.
room::TrackPublishOptions microphone_options(const mp::MediaConfig &config) {
  room::TrackPublishOptions options;
  options.name = "microphone";
  options.source = audio::source_microphone;
  options.dtx = true;
  options.red = false;
  // Zero leaves the option at its default. The cap is Opus's highest bit rate and is applied
  // before the cast, so a huge value cannot turn negative: 64'000 stays 64'000, 4'000'000'000
  // becomes 510'000.
  if (config.opus_bitrate > 0) {
    options.max_bitrate = static_cast<int32_t>(std::min<uint32_t>(config.opus_bitrate, 510'000));
  }
  return options;
}

// One call's state, used by the thread that runs `run`. Background work gets shared pointers and
// senders by value and not a pointer to the session, which is why the members need no lock.
class EngineSession {
public:
  EngineSession(startup::EngineArgs args, const Timeouts &timeouts)
      : config_(args.config), commands_(std::move(args.commands)), stop_(std::move(args.stop)),
        events_(std::move(args.events)), muted_(args.muted), deafened_(args.deafened),
        session_(std::move(args.session)), timeouts_(timeouts) {
    // Receivers and statistics tasks send into this channel instead of calling `events_`, so the
    // loop can still drop a frame whose video was stopped after the frame was queued.
    auto [sender, receiver] = common::channel::Channel<mp::MediaEvent>::bounded(2);
    task_event_sender_.emplace(std::move(sender));
    task_events_.emplace(std::move(receiver));
  }

  // A stop during the start is a success with `running_` still false, so the loop is skipped but
  // the teardown is not. The two returns before `start` leave without a teardown: at that point
  // there is no room, track or thread to end.
  Result run() {
    if (stop_->load()) {
      return {};
    }
    factory_.emplace(rtc::PeerConnectionFactory::with_options(false, false));
    if (!factory_->acquire_platform_adm()) {
      return std::unexpected(std::string(platform_audio_failed_text));
    }
    factory_->set_adm_recording_enabled(true);
    factory_->set_adm_playout_enabled(true);
    send(me::Devices{audio::device_lists(*factory_)});
    Result result = start();
    if (result && running_) {
      result = loop();
    }
    teardown();
    if (!result) {
      return std::unexpected(without_token(std::move(result.error())));
    }
    return result;
  }

private:
  void send(me::Devices devices) { events_({std::move(devices)}); }
  void send(mp::MediaEvent event) { events_(std::move(event)); }
  void error(std::string text) { events_({me::Error{without_token(std::move(text))}}); }

  // The access token is a secret: no text that leaves the engine carries it, whatever a lower
  // layer put into it.
  std::string without_token(std::string text) const {
    const std::string &token = session_.token;
    if (token.empty()) {
      return text;
    }
    // An empty token would match at every position, hence the early return above. Stepping over
    // the 7 characters of "[token]" keeps a token such as "token" from being found again inside
    // its own replacement, which would never end. With the token "abc", "x abc" is replaced at 2
    // and the search goes on at 9.
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
      text.replace(at, token.size(), "[token]");
      at += 7;
    }
    return text;
  }

  // ---- start

  enum class Wait { done, stop };

  // Serves ticks and commands while a start step runs: `Stop` or a closed queue ends the call,
  // `State` acts at once, the rest waits for the running phase.
  template <class Ready> Wait wait_starting(const Ready &ready, bool publishing) {
    // `ready` is called on every pass, about every 5 ms while no command comes, so callers also
    // put their deadline check and event draining into it. If it is true at once, no command is
    // read here and the loop finds them in the queue.
    auto next_tick = Clock::now() + timeouts_.tick;
    while (!ready()) {
      if (Clock::now() >= next_tick) {
        next_tick += timeouts_.tick;
        if (stop_->load()) {
          return Wait::stop;
        }
      }
      auto command = commands_.recv_for(std::chrono::milliseconds(5));
      if (!command) {
        if (command.error() == common::channel::TryRecvError::disconnected) {
          return Wait::stop;
        }
        continue;
      }
      if (command->is_stop()) {
        return Wait::stop;
      }
      if (const auto *state = std::get_if<mc::State>(&command->value)) {
        muted_ = state->muted;
        deafened_ = state->deafened;
        // During the join there is no microphone track yet, so the flags are just stored; `start`
        // applies them when it makes the track. During the publication the track may already be
        // sending, so the change has to reach it now.
        if (publishing) {
          apply_microphone_mute(muted_ || deafened_);
        }
        continue;
      }
      // Kept in order of arrival; the loop empties this queue before it reads new commands.
      // `State` is the exception and overtakes the commands waiting here.
      pending_commands_.push_back(std::move(*command));
    }
    return Wait::done;
  }

  // A media server on this machine is reached over loopback only: nothing of the call goes
  // out on another interface.
  void pin_loopback_media() const {
    const auto url = room::parse_signal_url(session_.endpoint);
    if (url && (url->host == "localhost" || url->host.starts_with("127.") || url->host == "::1")) {
      livekit_ffi::pin_ice_local_addresses({url->host == "::1" ? "::1" : "127.0.0.1"});
    }
  }

  // Success with `running_` false means a stop came in between; success with `running_` true means
  // `Connected` was sent. Whatever was made before an early return stays in the members for the
  // teardown to close.
  Result start() {
    pin_loopback_media();
    auto native = factory_->native();
    const std::string url = session_.endpoint;
    const std::string token = session_.token;
    room::RoomOptions options;
    options.auto_subscribe = false;
    options.dynacast = true;
    // Our own wait decides; the client's join wait only backs it up. A timeout or a stop
    // cancels the join, so its thread ends at once and the teardown waits for it.
    options.join_timeout = timeouts_.connection + timeouts_.join_grace;
    options.publish_timeout = timeouts_.publication;
    options.cancel = join_cancel_;
    const auto deadline = Clock::now() + timeouts_.connection;
    connecting_.emplace(Background<std::expected<std::shared_ptr<room::Room>, std::string>>::start(
        [native, url, token, options]() -> std::expected<std::shared_ptr<room::Room>, std::string> {
          auto joined = room::Room::connect(native, url, token, options);
          if (!joined) {
            return std::unexpected(std::move(joined.error()));
          }
          return std::shared_ptr<room::Room>(std::move(*joined));
        },
        true));
    // Tells the two ways the wait can end apart. Readiness is looked at before the clock, so a
    // join that is finished when the deadline is checked counts as joined.
    bool timed_out = false;
    if (wait_starting(
            [&] {
              timed_out = !connecting_->ready() && Clock::now() >= deadline;
              return timed_out || connecting_->ready();
            },
            false) == Wait::stop) {
      join_cancel_->cancel();
      return {};
    }
    if (timed_out) {
      join_cancel_->cancel();
      return std::unexpected(std::string(connection_timed_out_text));
    }
    auto joined = connecting_->take();
    if (!joined) {
      return std::unexpected(std::move(joined.error()));
    }
    room_ = std::move(*joined);
    // Must exist before the loop, as each tick consults it to decide whether the microphone may be
    // published again.
    republish_.emplace(timeouts_.republication_pause, Clock::now());
    if (room_->can_publish()) {
      permission_.reset(); // sources unknown until the server tells them
    } else {
      permission_ = audio::Permission{false, {}};
    }
    // Automatic subscription is off, so without this call nobody already in the room would be
    // heard or seen.
    update_subscriptions();

    microphone_ = native->create_device_audio_track("microphone");
    if (!microphone_) {
      return std::unexpected(std::string("Could not create the microphone track"));
    }
    // The track is configured and muted before recording starts, and recording runs before the
    // publication, so a call that begins muted does not send a first moment of sound.
    audio::configure_capture(*factory_, config_);
    apply_microphone_mute(muted_ || deafened_);
    start_recording();

    if (audio::microphone_allowed(permission_)) {
      auto publishing = start_publication();
      const auto publish_deadline = Clock::now() + timeouts_.publication;
      bool publish_timed_out = false;
      if (wait_starting(
              [&] {
                drain_room_events_while_starting();
                publish_timed_out = !publishing.ready() && Clock::now() >= publish_deadline;
                return publish_timed_out || publishing.ready();
              },
              true) == Wait::stop) {
        return {};
      }
      // Asked again because draining the room's events may have changed the permission during the
      // wait. If the right was withdrawn, a timeout or a failure no longer ends the call: the
      // outcome is dropped, `microphone_sid_` stays empty, and the ticks publish later when the
      // schedule lets them.
      if (audio::microphone_allowed(permission_)) {
        if (publish_timed_out) {
          return std::unexpected(std::string(publication_timed_out_text));
        }
        auto published = publishing.take();
        if (!published) {
          return std::unexpected(std::move(published.error()));
        }
        microphone_sid_ = *published;
        // Forced, because the mute before the publication had no track id to report under but was
        // remembered all the same. A call started muted would otherwise see no change here and the
        // room would not be told.
        apply_microphone_mute(muted_ || deafened_, true);
      }
    } else {
      apply_microphone_mute(true);
    }
    audio::configure_capture(*factory_, config_);
    send({me::Connected{}});
    running_ = true;
    return {};
  }

  // A permission change during the first publication still counts for its outcome.
  void drain_room_events_while_starting() {
    // A wait of zero takes what has arrived and returns at once. Events other than permissions are
    // set aside in order, since handling them belongs to the loop, which replays them before
    // anything else.
    while (auto event = room_->next_event(std::chrono::milliseconds(0))) {
      if (const auto *permission = std::get_if<room::PermissionChanged>(&*event)) {
        permission_ = audio::Permission{permission->can_publish, permission->sources};
      } else {
        early_room_events_.push_back(std::move(*event));
      }
    }
  }

  // Used for the first publication and for each later one. The options are built at this moment,
  // so they carry the configuration as it stands now, and the session sees the new track id once
  // it takes the result.
  Background<std::expected<std::string, std::string>> start_publication() {
    auto room = room_;
    std::shared_ptr<livekit_ffi::MediaStreamTrack> track = microphone_;
    const auto options = microphone_options(config_);
    const auto timeout = timeouts_.publication;
    return Background<std::expected<std::string, std::string>>::start(
        [room, track, options, timeout]() -> std::expected<std::string, std::string> {
          const auto started = Clock::now();
          auto published = room->publish_track(track, options);
          // The room reports its own timeout as an ordinary failure with its own text. A failure
          // that took at least the whole limit is therefore given the engine's text, so both kinds
          // of timeout read the same; a quicker one keeps the room's reason.
          if (!published && Clock::now() - started >= timeout) {
            return std::unexpected(std::string(publication_timed_out_text));
          }
          return published;
        });
  }

  // Starts playout as well as recording. Each device is initialised first unless it already is,
  // because WebRTC's audio device module starts only an initialised one.
  void start_recording() {
    if (!factory_->recording_is_initialized()) {
      factory_->init_recording();
    }
    factory_->start_recording();
    if (!factory_->playout_is_initialized()) {
      factory_->init_playout();
    }
    factory_->start_playout();
  }

  // ---- the loop

  Result loop() {
    // Each pass goes in order of urgency: tick, finished background work, one command, then frames
    // and room events. A handled command restarts the pass, so a run of commands is worked off
    // before frames are forwarded, while ticks and stops are still looked at between them.
    auto next_tick = Clock::now() + timeouts_.tick;
    // These happened before anything the room will report now, so they go first. A disconnect that
    // came during the start ends the call here.
    for (const auto &event : early_room_events_) {
      if (handle_room_event(event)) {
        return {};
      }
    }
    early_room_events_.clear();
    for (;;) {
      if (Clock::now() >= next_tick) {
        next_tick += timeouts_.tick;
        if (stop_->load()) {
          return {};
        }
        tick();
      }
      if (share_task_ && share_task_->task.ready()) {
        share_published();
      }
      if (mic_republish_ && mic_republish_->ready()) {
        republication_ended();
      }
      if (!pending_commands_.empty()) {
        mp::MediaCommand command = std::move(pending_commands_.front());
        pending_commands_.pop_front();
        if (handle_command(command)) {
          return {};
        }
        continue;
      }
      auto command = commands_.try_recv();
      if (command) {
        if (handle_command(*command)) {
          return {};
        }
        continue;
      }
      // With nobody left to send commands the call could not be stopped any more, so a closed
      // queue ends it as `Stop` does, without an error.
      if (command.error() == common::channel::TryRecvError::disconnected) {
        return {};
      }
      while (auto task_event = task_events_->try_recv()) {
        if (passes(*task_event)) {
          send(std::move(*task_event));
        }
      }
      const auto until_tick =
          std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - Clock::now());
      // Waiting on the room is the loop's only pause. Its 5 ms bound limits how long a new command
      // or frame lies unnoticed: 40 ms before the tick it waits 5, 3 ms before it waits 3, and
      // with the tick overdue it does not wait.
      const auto wait =
          std::clamp(until_tick, std::chrono::milliseconds(0), std::chrono::milliseconds(5));
      if (auto event = room_->next_event(wait)) {
        if (handle_room_event(*event)) {
          return {};
        }
      }
    }
  }

  void tick() {
    const bool allowed = audio::microphone_allowed(permission_);
    // A permission change is merely stored when it arrives; this is where it silences the
    // microphone or gives it back, at most about one tick later in an idle loop. Repeating it
    // costs little, as an unchanged state is not sent to the server.
    apply_microphone_mute(!allowed || muted_ || deafened_);
    // An empty `microphone_sid_` stands for a microphone that is not published, be it after a
    // permission change or after the room took the track down. The attempt is marked as started
    // before its thread exists, and `republication_ended` marks its end.
    if (republish_->may_start(Clock::now(), allowed, !microphone_sid_.empty())) {
      republish_->started();
      mic_republish_.emplace(start_publication());
    }
    float level = 0.0F;
    // A muted or deafened user is shown silence even though the device may still be recording.
    if (!muted_ && !deafened_) {
      level = std::clamp(factory_->native()->audio_transport().recording_level(), 0.0F, 1.0F);
    }
    send({me::MicrophoneLevel{level}});
    if (share_ && share_->capture && share_->capture->failed()) {
      // The id is copied because `stop_share` gives the share away. The devices are brought back
      // before the main program hears that the share ended and why.
      const std::string id = share_->stream_id;
      stop_share();
      restore_voice();
      send({me::StreamState{id, false}});
      error(std::string(screen::stopped_text));
    }
  }

  // After a share the microphone, the remote voices and playout are brought back to what the
  // mute and deafen flags ask for; the room's permission then applies again at once.
  void restore_voice() {
    std::vector<std::shared_ptr<livekit_ffi::AudioTrack>> remote_audio;
    for (const auto &[sid, remote] : remote_tracks_) {
      if (auto track = audio_of(remote.track)) {
        remote_audio.push_back(std::move(track));
      }
    }
    auto restored = audio::restore_voice_audio(*factory_, microphone_, remote_audio, config_,
                                               muted_, deafened_);
    // `restore_voice_audio` knows the two flags but not the room's permission, so it may have
    // enabled a microphone that is not allowed. The error waits until after this line, so that a
    // failed restore cannot leave it enabled.
    apply_microphone_mute(!audio::microphone_allowed(permission_) || muted_ || deafened_);
    if (!restored) {
      error(std::move(restored.error()));
    }
  }

  // Runs once per attempt: the slot is emptied and the schedule told first, whatever the outcome,
  // so a failed attempt can be followed by another. If the permission is gone by now the outcome
  // counts for nothing and no error is shown.
  void republication_ended() {
    auto outcome = mic_republish_->take();
    mic_republish_.reset();
    republish_->ended(Clock::now());
    if (!audio::microphone_allowed(permission_)) {
      return;
    }
    if (!outcome) {
      error(std::move(outcome.error()));
      return;
    }
    microphone_sid_ = *outcome;
    apply_microphone_mute(!audio::microphone_allowed(permission_) || muted_ || deafened_, true);
  }

  // The track stops sending and the room hears of it; repeated on every tick, so only changes
  // go to the server.
  void apply_microphone_mute(bool muted, bool force = false) {
    if (!microphone_) {
      return;
    }
    // The local track follows every call, published or not, so sound stops without waiting for the
    // server. The server is told only of a published track, and then on a change or when forced.
    // The state is remembered even when nothing was sent, which is why a fresh publication must
    // pass `force`.
    microphone_->set_enabled(!muted);
    if (!microphone_sid_.empty() && room_ && (force || microphone_muted_ != muted)) {
      (void)room_->set_track_muted(microphone_sid_, muted);
    }
    microphone_muted_ = muted;
  }

  // ---- remote audio and subscriptions

  std::optional<int64_t> user_of(const room::RemotePublication &publication) const {
    return audio::identity_user_id(publication.identity);
  }

  // Brings the room in line with what is wanted and can be called at any time, as it sends
  // differences only. Sources 0 to 2 are wanted from everyone; the rest, such as a shared screen
  // and its sound, only from the watched user. With user 7 watched, source 3 from "7.a" is wanted
  // and from "8.a" is not.
  void update_subscriptions() {
    for (const room::RemotePublication &publication : room_->remote_publications()) {
      const auto user = user_of(publication);
      const bool watched = watched_user_ && user && *user == *watched_user_;
      const bool wanted = (publication.source >= audio::source_unknown &&
                           publication.source <= audio::source_microphone) ||
                          watched;
      auto wish = subscription_wishes_.find(publication.track_sid);
      // A track without a recorded wish counts as not subscribed, which is true because the room
      // was joined without automatic subscription.
      const bool current = wish != subscription_wishes_.end() && wish->second;
      if (current != wanted) {
        room_->set_subscribed(publication.track_sid, wanted);
        subscription_wishes_[publication.track_sid] = wanted;
      }
    }
  }

  static std::shared_ptr<livekit_ffi::AudioTrack>
  audio_of(const std::shared_ptr<livekit_ffi::MediaStreamTrack> &track) {
    if (!track || track->kind() != "audio") {
      return nullptr;
    }
    return std::dynamic_pointer_cast<livekit_ffi::AudioTrack>(track);
  }

  // Read when a track arrives, so a volume chosen before the user spoke or shared still takes
  // effect. Shared sound has its own map and every other source uses the participant's; an
  // identity without a user id plays at 1.0.
  double volume_for(const room::RemotePublication &publication) const {
    const auto user = user_of(publication);
    if (!user) {
      return 1.0;
    }
    const auto &volumes = publication.source == audio::source_screen_share_audio
                              ? stream_volumes_
                              : participant_volumes_;
    const auto found = volumes.find(*user);
    return found == volumes.end() ? 1.0 : found->second;
  }

  // Deafening switches tracks off and leaves their volumes alone, so undeafening brings each voice
  // back as loud as before.
  void enable_remote_audio() {
    for (const auto &[sid, remote] : remote_tracks_) {
      if (const auto track = audio_of(remote.track)) {
        track->set_enabled(!deafened_);
      }
    }
  }

  // True when the room has ended the call.
  bool handle_room_event(const room::RoomEvent &event) {
    // The branch is chosen at compile time from the event's type; a type without a branch is
    // ignored and keeps the call going.
    return std::visit(
        [&](const auto &value) -> bool {
          using Event = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<Event, room::ParticipantJoined>) {
            update_subscriptions();
          } else if constexpr (std::is_same_v<Event, room::TrackPublished>) {
            // Recorded for `on_muted`, whose event carries a track id but neither the source nor
            // the user.
            publications_[value.publication.track_sid] = value.publication;
            update_subscriptions();
          } else if constexpr (std::is_same_v<Event, room::TrackMuted>) {
            on_muted(value);
          } else if constexpr (std::is_same_v<Event, room::ParticipantLeft>) {
            on_left(value);
          } else if constexpr (std::is_same_v<Event, room::TrackSubscribed>) {
            remote_tracks_[value.publication.track_sid] = {value.publication, value.track};
            if (const auto track = audio_of(value.track)) {
              track->set_volume(volume_for(value.publication));
              // A track that arrives while the user is deafened would otherwise be audible, since
              // `enable_remote_audio` reaches just the tracks present when the flag changes.
              if (deafened_) {
                track->set_enabled(false);
              }
            } else if (const auto video = livekit_ffi::media_to_video(value.track)) {
              on_video_subscribed(value.publication, video);
            }
          } else if constexpr (std::is_same_v<Event, room::TrackUnsubscribed>) {
            // Type 1 is video. The stop has to be handled before the entry is erased, because the
            // source and the user are read from it. Once the entry is gone, a following unpublish
            // finds nothing here and does not report the stop a second time.
            if (const auto found = remote_tracks_.find(value.track_sid);
                found != remote_tracks_.end() && found->second.publication.type == 1) {
              on_video_unsubscribed(found->second.publication);
            }
            remote_tracks_.erase(value.track_sid);
          } else if constexpr (std::is_same_v<Event, room::TrackUnpublished>) {
            // An unpublished track is unsubscribed with it, whichever news comes first.
            if (const auto found = remote_tracks_.find(value.track_sid);
                found != remote_tracks_.end() && found->second.publication.type == 1) {
              on_video_unsubscribed(found->second.publication);
            }
            remote_tracks_.erase(value.track_sid);
            publications_.erase(value.track_sid);
            subscription_wishes_.erase(value.track_sid);
            // The room has dropped the microphone's publication. Clearing the id makes the next
            // tick see it as unpublished and ask the schedule for a new attempt.
            if (value.track_sid == microphone_sid_) {
              microphone_sid_.clear();
            }
          } else if constexpr (std::is_same_v<Event, room::ActiveSpeakers>) {
            // The event replaces the whole list of speakers, so it is sent even when empty;
            // identities that give no number are left out.
            me::Speaking speaking;
            for (const std::string &identity : value.identities) {
              if (const auto id = audio::speaker_user_id(identity)) {
                speaking.user_ids.push_back(*id);
              }
            }
            send({std::move(speaking)});
          } else if constexpr (std::is_same_v<Event, room::PermissionChanged>) {
            permission_ = audio::Permission{value.can_publish, value.sources};
          } else if constexpr (std::is_same_v<Event, room::LocalTrackRepublished>) {
            camera::republished(camera_, value.previous_track_sid, value.publication.track_sid);
            if (share_) {
              screen::republished(*share_, value.previous_track_sid, value.publication.track_sid);
              // The statistics task was started with the old track id, so it is made anew with the
              // share's present one.
              start_share_metrics();
            }
          } else if constexpr (std::is_same_v<Event, room::Reconnecting>) {
            send({me::Reconnecting{}});
          } else if constexpr (std::is_same_v<Event, room::Reconnected>) {
            audio::configure_capture(*factory_, config_);
            update_subscriptions();
            send({me::Connected{}});
          } else if constexpr (std::is_same_v<Event, room::Disconnected>) {
            // Ends the loop as a success: `run` then returns without an error text.
            return true;
          }
          return false;
        },
        event);
  }

  void on_muted(const room::TrackMuted &muted) {
    const auto found = publications_.find(muted.track_sid);
    if (found == publications_.end()) {
      return;
    }
    const auto user = user_of(found->second);
    if (found->second.source == audio::source_screen_share) {
      // Unmuting sends no event: taking the id out of the set is enough for `passes` to let the
      // next frame through. Shares are remembered by track id and cameras by user, the same keys
      // `passes` looks up.
      if (!muted.muted) {
        muted_share_tracks_.erase(muted.track_sid);
        return;
      }
      muted_share_tracks_.insert(muted.track_sid);
      if (user) {
        send({me::StreamStopped{*user, muted.track_sid}});
      }
    } else if (found->second.source == audio::source_camera && user) {
      if (!muted.muted) {
        muted_cameras_.erase(*user);
        return;
      }
      muted_cameras_.insert(*user);
      send({me::VideoStopped{*user}});
    }
  }

  // ---- remote video

  void on_video_subscribed(const room::RemotePublication &publication,
                           const std::shared_ptr<livekit_ffi::VideoTrack> &track) {
    const auto user = user_of(publication);
    if (!user) {
      return;
    }
    if (publication.source == audio::source_screen_share) {
      // The watched user may have changed while the subscription was on its way. The track is
      // refused again, and the wish is set to match so that watching this user later sends a new
      // request.
      if (watched_user_ != user) {
        room_->set_subscribed(publication.track_sid, false);
        subscription_wishes_[publication.track_sid] = false;
        return;
      }
      share_receivers_.erase(*user); // the replaced receiver stops first
      share_receivers_.emplace(
          *user, ShareReceiver{publication.track_sid,
                               std::make_unique<video::Receiver>(rtc::RtcVideoTrack(track), *user,
                                                                 publication.track_sid,
                                                                 *task_event_sender_),
                               metrics::receiving(room_, publication.track_sid,
                                                  *task_event_sender_, *user)});
      return;
    }
    // A new camera track starts with no mute held against it; a mark left by the user's previous
    // track would block all its frames. The old receiver must be erased first, because `emplace`
    // does not replace an existing entry.
    muted_cameras_.erase(*user);
    camera_receivers_.erase(*user);
    camera_receivers_.emplace(*user,
                              std::make_unique<video::Receiver>(rtc::RtcVideoTrack(track), *user,
                                                                std::nullopt, *task_event_sender_));
  }

  void on_video_unsubscribed(const room::RemotePublication &publication) {
    const auto user = user_of(publication);
    if (!user) {
      return;
    }
    if (publication.source == audio::source_screen_share) {
      const auto share = share_receivers_.find(*user);
      // The ids are compared so that late news of a replaced track leaves its successor running:
      // if the receiver has moved on from track A to B, the end of A stops nothing and sends
      // nothing.
      if (share != share_receivers_.end() && share->second.track_id == publication.track_sid) {
        share_receivers_.erase(share);
        send({me::StreamStopped{*user, publication.track_sid}});
      }
      return;
    }
    camera_receivers_.erase(*user);
    send({me::VideoStopped{*user}});
  }

  // A participant without a user id has nothing of ours to stop.
  void on_left(const room::ParticipantLeft &left) {
    const auto user = audio::identity_user_id(left.identity);
    if (!user) {
      return;
    }
    if (const auto share = share_receivers_.find(*user); share != share_receivers_.end()) {
      // Copied before the erase, which destroys the string the event still needs.
      const std::string track_id = share->second.track_id;
      share_receivers_.erase(share);
      send({me::StreamStopped{*user, track_id}});
    }
    camera_receivers_.erase(*user);
    send({me::VideoStopped{*user}});
  }

  // Late frames of stopped, muted or unwatched video never reach the main program.
  bool passes(const mp::MediaEvent &event) const {
    const auto share_frame_passes = [&](int64_t user, const std::string &track_id) {
      const auto receiver = share_receivers_.find(user);
      // All four conditions must hold, and an empty `watched_user_` equals no user. The track id
      // matters when a share was replaced: with the receiver on track B, a frame of track A still
      // in the channel is dropped although the user is the watched one.
      return watched_user_ == user && !muted_share_tracks_.contains(track_id) &&
             receiver != share_receivers_.end() && receiver->second.track_id == track_id;
    };
    if (const auto *frame = std::get_if<me::StreamFrame>(&event.value)) {
      return share_frame_passes(frame->user_id, frame->track_id);
    }
    if (const auto *pixels = std::get_if<me::StreamPixels>(&event.value)) {
      return share_frame_passes(pixels->user_id, pixels->track_id);
    }
    if (const auto *frame = std::get_if<me::VideoFrame>(&event.value)) {
      return camera_receivers_.contains(frame->user_id) && !muted_cameras_.contains(frame->user_id);
    }
    // Anything that is not a frame, such as a statistics event, passes unfiltered.
    return true;
  }

  // ---- commands

  // True for `Stop`.
  bool handle_command(const mp::MediaCommand &command) {
    // Handlers run on the session thread, so one that waits, as the camera's does, holds up ticks
    // and room events until it returns.
    return std::visit(
        [&](const auto &value) -> bool {
          using Command = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<Command, mc::Stop>) {
            return true;
          } else if constexpr (std::is_same_v<Command, mc::State>) {
            on_state(value);
          } else if constexpr (std::is_same_v<Command, mc::ParticipantVolume>) {
            // Both volume commands share one handler; the map and the source passed here decide
            // whether a user's voice or the sound of their share is meant.
            on_volume(value.user_id, value.volume, participant_volumes_, audio::source_microphone);
          } else if constexpr (std::is_same_v<Command, mc::StreamVolume>) {
            on_volume(value.user_id, value.volume, stream_volumes_,
                      audio::source_screen_share_audio);
          } else if constexpr (std::is_same_v<Command, mc::Configure>) {
            on_configure(value.config);
          } else if constexpr (std::is_same_v<Command, mc::WatchStream>) {
            on_watch(value.user_id);
          } else if constexpr (std::is_same_v<Command, mc::RecordingDevice>) {
            on_device(DeviceKind::recording, value.device, recording_device_);
          } else if constexpr (std::is_same_v<Command, mc::PlaybackDevice>) {
            on_device(DeviceKind::playout, value.device, playback_device_);
          } else if constexpr (std::is_same_v<Command, mc::RefreshDevices>) {
            send(me::Devices{audio::device_lists(*factory_)});
          } else if constexpr (std::is_same_v<Command, mc::StreamSources>) {
            send({me::StreamSources{screen::sources()}});
          } else if constexpr (std::is_same_v<Command, mc::StreamStart>) {
            on_stream_start(value);
          } else if constexpr (std::is_same_v<Command, mc::StreamAudio>) {
            on_stream_audio(value);
          } else if constexpr (std::is_same_v<Command, mc::StreamStop>) {
            on_stream_stop(value.stream_id);
          } else if constexpr (std::is_same_v<Command, mc::Camera>) {
            on_camera(value);
          } else if constexpr (std::is_same_v<Command, mc::CameraFrame>) {
            on_camera_frame(value);
          }
          // The share commands arrive with their own work.
          return false;
        },
        command.value);
  }

  // ---- the own share

  screen::Publisher share_publisher() const {
    // Both functions hold the room by a shared pointer of their own, so a publishing thread can go
    // on using them after the session has let its room go.
    auto room = room_;
    return {[room](const std::shared_ptr<livekit_ffi::MediaStreamTrack> &track,
                   const room::TrackPublishOptions &options) {
              return room->publish_track(track, options);
            },
            [room](const std::string &sid) { (void)room->unpublish_track(sid); }};
  }

  // A pending publication is cancelled (it takes back what it published itself) and a live share
  // stopped before the new one starts.
  void end_pending_share() {
    if (share_task_) {
      // The flag is raised before the task is dropped, since dropping just detaches the thread. It
      // is shared with that thread and stays valid however long it runs.
      share_task_->cancelled->store(true);
      share_task_.reset();
    }
  }

  void on_stream_start(const mc::StreamStart &command) {
    // The old share, pending or live, is cleared away and the devices given back before the new
    // publication thread starts, so two shares are not set up at the same time. The result is
    // reported later by `share_published`.
    end_pending_share();
    if (share_) {
      stop_share();
    }
    restore_voice();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto publisher = share_publisher();
    auto factory = factory_->native();
    const bool hardware = screen::hardware_encoding_usable();
    // Everything is captured by value, the command included, because the thread can outlive both
    // this call and the session.
    auto task = Background<ShareOutcome>::start([publisher, factory, command, cancelled, hardware] {
      return screen::publish(publisher, factory, command.stream_id, command.settings, cancelled,
                             hardware);
    });
    share_task_.emplace(ShareTask{command.stream_id, std::move(cancelled), std::move(task)});
  }

  void share_published() {
    // Moved out first so that `share_task_` is empty again by the time the share goes live. The
    // loop calls this only for a finished task, so `take` does not block.
    ShareTask pending = std::move(*share_task_);
    share_task_.reset();
    ShareOutcome outcome = pending.task.take();
    // Done for a failed publication too, since an attempt may have disturbed the devices before it
    // failed.
    restore_voice();
    if (!outcome) {
      send({me::StreamState{pending.stream_id, false}});
      error(std::move(outcome.error()));
      return;
    }
    share_ = std::move(*outcome);
    send({me::StreamState{pending.stream_id, true}});
    start_local_preview();
    start_share_metrics();
  }

  // A new one replaces the old, as after a republication under a new track id.
  void start_share_metrics() {
    share_metrics_.reset();
    const auto own = own_user_id();
    if (share_ && own && room_) {
      share_metrics_ = metrics::sending(room_, share_->video_sid, *task_event_sender_, *own);
    }
  }

  std::optional<int64_t> own_user_id() const {
    // None before the room exists and when the own identity starts with no positive number;
    // statistics and the preview are then left out.
    return room_ ? audio::identity_user_id(room_->local_identity()) : std::nullopt;
  }

  // The own share seen from its captured frames, without subscribing to the own track.
  void start_local_preview() {
    const auto own = own_user_id();
    // Called both when a share goes live and when the watched user changes, so the preview starts
    // at whichever comes second. A preview already running is left as it is.
    if (!share_ || !own || watched_user_ != own || share_receivers_.contains(*own)) {
      return;
    }
    // Stored under the own user id like any other share, so the same filter and stop rules apply
    // to it.
    share_receivers_.emplace(
        *own, ShareReceiver{share_->video_sid, std::make_unique<video::Receiver>(
                                                   rtc::RtcVideoTrack(share_->video_track), *own,
                                                   share_->video_sid, *task_event_sender_),
                            nullptr});
  }

  void stop_local_preview() {
    const auto own = own_user_id();
    if (!own) {
      return;
    }
    if (const auto it = share_receivers_.find(*own); it != share_receivers_.end()) {
      const std::string track_id = it->second.track_id;
      share_receivers_.erase(it);
      send({me::StreamStopped{*own, track_id}});
    }
  }

  // The statistics and the preview use the share's track and go first; the share itself is handed
  // over last. Callers that still need its id must copy it beforehand.
  void stop_share() {
    share_metrics_.reset();
    stop_local_preview();
    screen::stop(std::move(share_), share_publisher());
  }

  // A block older than 200 ms is dropped: late sound would only add delay.
  void on_stream_audio(const mc::StreamAudio &block) {
    if (!share_) {
      return;
    }
    const auto now_ms =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count());
    // The first comparison guards the unsigned subtraction: a block stamped 50 ms ahead of the
    // clock would otherwise wrap to an enormous age and be dropped. At 1'000 a block from 700 is
    // 300 ms old and goes, while one from 800 is exactly at the limit and stays.
    if (now_ms > block.captured_at_ms && now_ms - block.captured_at_ms > screen::max_block_age_ms) {
      return;
    }
    if (auto queued = share_->audio_filtered(block.stream_id, block.pcm, block.includes_call_audio);
        !queued) {
      error(std::move(queued.error()));
    }
  }

  // The answer is sent even when no share has this id, so the main program can settle on "stopped"
  // whatever happened before. The devices are touched only if something was really stopped.
  void on_stream_stop(const std::string &stream_id) {
    bool matched = false;
    if (share_task_ && share_task_->stream_id == stream_id) {
      matched = true;
      end_pending_share();
    }
    if (share_ && share_->stream_id == stream_id) {
      matched = true;
      stop_share();
    }
    if (matched) {
      restore_voice();
    }
    send({me::StreamState{stream_id, false}});
  }

  // ---- the camera

  // Waits for a room call, handling nothing else meanwhile; none when the time ran out.
  template <class T>
  static std::optional<T> wait_for(Background<T> &task, Clock::duration timeout) {
    // The session does nothing else meanwhile, so the limit must be short. On a timeout the call
    // is not interrupted: the caller's task is destroyed and its thread finishes alone, with its
    // result unread.
    const auto deadline = Clock::now() + timeout;
    while (!task.ready()) {
      if (Clock::now() >= deadline) {
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return task.take();
  }

  void on_camera(const mc::Camera &command) {
    // Stored before any work, so each answer below carries the number of the command it belongs to
    // and the main program can match them.
    camera_generation_ = command.generation;
    if (!command.enabled) {
      if (camera_) {
        // Taken out of the session and disabled before the wait, so the picture stops at once even
        // if the server is slow to answer. Turning off a camera that is already off just sends the
        // answer.
        camera::Camera camera = std::move(*camera_);
        camera_.reset();
        camera.track->set_enabled(false);
        auto room = room_;
        const std::string sid = camera.publication_id;
        auto unpublishing =
            Background<Result>::start([room, sid] { return room->unpublish_track(sid); });
        (void)wait_for(unpublishing, timeouts_.camera_unpublication); // any outcome: it is off
      }
      send({me::Camera{false, camera_generation_}});
      return;
    }
    if (camera_) {
      send({me::Camera{true, camera_generation_}});
      return;
    }
    rtc::NativeVideoSource source({camera::source_side, camera::source_side}, false);
    std::shared_ptr<livekit_ffi::MediaStreamTrack> track =
        factory_->native()->create_video_track("camera", source.native());
    room::TrackPublishOptions options;
    options.name = "camera";
    options.source = audio::source_camera;
    // One layer: the room client publishes no simulcast.
    auto room = room_;
    auto publishing = Background<std::expected<std::string, std::string>>::start(
        [room, track, options] { return room->publish_track(track, options); });
    auto outcome = wait_for(publishing, timeouts_.camera_publication);
    // Two layers: an empty outer value means the time ran out, an error inside it is the room's
    // refusal. The camera is kept only when both hold a value, and frames are ignored until then.
    if (outcome && *outcome) {
      camera_.emplace(camera::Camera{std::move(**outcome), std::move(source), std::move(track)});
      send({me::Camera{true, camera_generation_}});
      return;
    }
    // After a timeout the publication may still succeed on its thread; the disabled track then
    // carries no camera picture.
    track->set_enabled(false);
    send({me::Camera{false, camera_generation_}});
    error(outcome ? std::move(outcome->error()) : std::string(camera::publication_timed_out_text));
  }

  void on_camera_frame(const mc::CameraFrame &frame) {
    if (!camera_) {
      return;
    }
    // A frame that cannot be decoded is reported and skipped; the camera stays published for the
    // next one.
    if (auto captured = camera_->capture(frame.jpeg); !captured) {
      error(std::move(captured.error()));
    }
  }

  // Only the watched user's share is subscribed; every other share receiver stops at once.
  void on_watch(std::optional<int64_t> user) {
    watched_user_ = user;
    // Subscriptions change first, so the server can stop sending the old share and begin the new
    // one. A receiver of the same user is kept, so watching someone again does not interrupt the
    // picture.
    update_subscriptions();
    for (auto it = share_receivers_.begin(); it != share_receivers_.end();) {
      if (watched_user_ == it->first) {
        ++it;
        continue;
      }
      send({me::StreamStopped{it->first, it->second.track_id}});
      it = share_receivers_.erase(it);
    }
    // Watching oneself yields no remote track to wait for, so the preview is started here if a
    // share is live.
    start_local_preview();
  }

  // A repeated state is ignored. A changed one acts at once instead of at the next tick, and the
  // permission is included so that unmuting cannot open a microphone the room forbids.
  void on_state(const mc::State &state) {
    if (state.muted == muted_ && state.deafened == deafened_) {
      return;
    }
    muted_ = state.muted;
    deafened_ = state.deafened;
    apply_microphone_mute(muted_ || deafened_ || !audio::microphone_allowed(permission_));
    audio::configure_capture(*factory_, config_);
    enable_remote_audio();
  }

  void on_volume(int64_t user_id, double volume, std::map<int64_t, double> &volumes,
                 int32_t source) {
    const double applied = audio::playback_volume(volume);
    // The limited value is stored even if the user has no track now; `volume_for` applies it when
    // one arrives. A request for 3.5 is kept as 2.0. One user can have several tracks of a source,
    // so the loop does not stop at the first.
    volumes[user_id] = applied;
    for (const auto &[sid, remote] : remote_tracks_) {
      if (remote.publication.source != source || user_of(remote.publication) != user_id) {
        continue;
      }
      if (const auto track = audio_of(remote.track)) {
        track->set_volume(applied);
      }
    }
  }

  void on_configure(const mp::MediaConfig &config) {
    // NaN never equals itself, so a volume that is not a number is applied every time.
    if (config == config_) {
      return;
    }
    config_ = config;
    audio::configure_capture(*factory_, config_);
  }

  // `current` refers to the session's id for this kind of device; `choose_device` updates it on
  // success, so the next request is compared with the device really in use.
  void on_device(DeviceKind kind, const std::string &requested, std::string &current) {
    auto chosen = audio::choose_device(*factory_, kind, requested, config_, current);
    if (!chosen) {
      error(std::move(chosen.error()));
    }
  }

  // ---- teardown

  void teardown() {
    if (connecting_) {
      // A join given up on was cancelled: its thread ends promptly, and a room it may just have
      // made closes with it.
      join_cancel_->cancel();
      connecting_->join();
      // `connecting_` is still set after a normal start, but its result was taken then, so `ready`
      // is false and this is skipped. After a stop or a timeout the join above guarantees a
      // result, and a room found in it would otherwise stay open.
      if (!room_ && connecting_->ready()) {
        if (auto late = connecting_->take()) {
          (*late)->close();
        }
      }
      connecting_.reset();
    }
    if (microphone_) {
      microphone_->set_enabled(false);
    }
    // Dropped without unpublishing: the room closes with it.
    if (camera_) {
      camera_->track->set_enabled(false);
      camera_.reset();
    }
    mic_republish_.reset();
    end_pending_share();
    // Dropped without unpublishing, as the camera: the room closes with it.
    share_metrics_.reset();
    share_.reset();
    share_receivers_.clear();
    camera_receivers_.clear();
    if (factory_) {
      factory_->stop_recording();
    }
    if (room_) {
      auto room = room_;
      // Closing may block on the network, so it gets its own thread and a time limit. That thread
      // holds the room itself, which lets the session drop its pointer and go on when the limit
      // passes.
      auto closing = Background<bool>::start([room] {
        room->close();
        return true;
      });
      const auto until = Clock::now() + timeouts_.room_close;
      while (!closing.ready() && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      room_.reset();
    }
    remote_tracks_.clear();
    // The devices are released last, after recording has stopped, the room was closed or given up
    // on and the remote tracks were let go.
    if (factory_) {
      factory_->release_platform_adm();
    }
  }

  // Empty until `run` has seen that no stop was asked for. Members are destroyed in reverse order,
  // so being declared first lets it outlast the tracks and the room below.
  std::optional<rtc::PeerConnectionFactory> factory_;
  std::shared_ptr<room::JoinCancel> join_cancel_ = std::make_shared<room::JoinCancel>();
  std::optional<Background<std::expected<std::shared_ptr<room::Room>, std::string>>> connecting_;
  std::shared_ptr<room::Room> room_;
  std::shared_ptr<livekit_ffi::AudioTrack> microphone_;
  // Empty whenever the microphone is not known to be published; the ticks and the mute reports
  // both depend on that.
  std::string microphone_sid_;
  // The state last applied to the track, which is not proof that the server was told.
  bool microphone_muted_ = false;
  std::optional<camera::Camera> camera_;
  using ShareOutcome = std::expected<std::unique_ptr<screen::Share>, std::string>;
  struct ShareTask {
    std::string stream_id;
    // Set by the session and read by the publishing thread, hence atomic and shared.
    std::shared_ptr<std::atomic<bool>> cancelled;
    Background<ShareOutcome> task;
  };
  std::optional<ShareTask> share_task_;
  std::unique_ptr<screen::Share> share_;
  uint64_t camera_generation_ = 0;
  bool running_ = false;
  mp::MediaConfig config_;
  startup::CommandReceiver commands_;
  output::StopFlag stop_;
  startup::EventCallback events_;
  bool muted_ = false;
  bool deafened_ = false;
  mp::VoiceSession session_;
  Timeouts timeouts_;
  std::deque<mp::MediaCommand> pending_commands_;
  std::vector<room::RoomEvent> early_room_events_;
  // None after joining with the right to publish, until the room names the allowed sources.
  std::optional<audio::Permission> permission_;
  std::string recording_device_;
  std::string playback_device_;
  std::optional<Background<std::expected<std::string, std::string>>> mic_republish_;
  std::optional<RepublishSchedule> republish_;
  std::optional<int64_t> watched_user_;
  std::map<int64_t, double> participant_volumes_;
  std::map<int64_t, double> stream_volumes_;
  // What the room was last asked for per track id, not what it has delivered; `remote_tracks_`
  // holds the tracks that arrived and `publications_` the ones announced.
  std::map<std::string, bool> subscription_wishes_;
  std::map<std::string, RemoteTrack> remote_tracks_;
  std::map<std::string, room::RemotePublication> publications_;
  // The video receivers, at most one per user of each kind; removing one stops it.
  struct ShareReceiver {
    std::string track_id;
    std::unique_ptr<video::Receiver> task;
    std::unique_ptr<metrics::Task> metrics; // none for the own preview
  };
  std::unique_ptr<metrics::Task> share_metrics_;
  std::map<int64_t, ShareReceiver> share_receivers_;
  std::map<int64_t, std::unique_ptr<video::Receiver>> camera_receivers_;
  std::set<std::string> muted_share_tracks_;
  std::set<int64_t> muted_cameras_;
  // Cloned into the background tasks that produce frames and statistics.
  std::optional<common::channel::Sender<mp::MediaEvent>> task_event_sender_;
  std::optional<common::channel::Receiver<mp::MediaEvent>> task_events_;
};

} // namespace

// Blocks its caller for the whole call, while the session occupies the runtime thread it was
// posted to. Calling it from a runtime's only thread would wait forever, as the posted session
// could not begin. The session and the promise are shared because the posted handler must own
// them.
std::expected<void, std::string> run_with(startup::Runtime &runtime, startup::EngineArgs args,
                                          const Timeouts &timeouts) {
  // The session is one task on the runtime; this thread waits for its end.
  auto session = std::make_shared<EngineSession>(std::move(args), timeouts);
  auto done = std::make_shared<std::promise<Result>>();
  auto result = done->get_future();
  boost::asio::post(runtime.context(), [session, done] { done->set_value(session->run()); });
  return result.get();
}

std::expected<void, std::string> run(startup::Runtime &runtime, startup::EngineArgs args) {
  return run_with(runtime, std::move(args), Timeouts{});
}

} // namespace engine
