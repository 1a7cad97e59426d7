/*
 * Runs one client session with a media server: it joins over a signalling connection, publishes
 * local tracks through one peer connection and receives remote ones through another. Signalling
 * messages and incoming tracks are queued to a single worker thread, whose handlers update the
 * shared state and append events that the caller drains with `next_event`. Calls such as
 * `publish_track` run on the caller's thread, send a request and sleep on a condition variable
 * until a handler records the server's reply. `connect` returns a room only after the join
 * response has been applied. `close`, which the destructor also runs, stops the worker before it
 * closes the peer connections.
 */
#include "room/room.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/strict_json.hpp"
#include "native/sdp_rewrite.hpp"
#include "room/signal_client.hpp"
#include "rtc/peer_connection.hpp"

namespace room {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds one publisher negotiation. The wait happens with `publish_mutex` held, so a silent server
// can hold up the next publish or unpublish call by this long.
constexpr std::chrono::milliseconds answer_timeout{15000};

std::string candidate_json(const rtc::IceCandidate &candidate) {
  nlohmann::json out = {{"candidate", candidate.candidate()},
                        {"sdpMid", candidate.sdp_mid()},
                        {"sdpMLineIndex", candidate.sdp_mline_index()}};
  return out.dump();
}

// Reads the browser-style candidate object. Only `candidate` is required: a missing or wrongly
// typed `sdpMid` becomes an empty string and such an `sdpMLineIndex` becomes 0. Malformed text
// gives nullopt, not an error.
std::optional<rtc::IceCandidate> candidate_from_json(const std::string &text) {
  auto parsed = common::strict_json::parse(text, 8);
  if (!parsed || !parsed->is_object()) {
    return std::nullopt;
  }
  const nlohmann::json &object = *parsed;
  const auto candidate = object.find("candidate");
  if (candidate == object.end() || !candidate->is_string()) {
    return std::nullopt;
  }
  std::string mid;
  if (const auto found = object.find("sdpMid"); found != object.end() && found->is_string()) {
    mid = found->get<std::string>();
  }
  int32_t index = 0;
  if (const auto found = object.find("sdpMLineIndex");
      found != object.end() && found->is_number_integer()) {
    // Read as 64 bits and range-checked before it is narrowed, so a huge number cannot wrap into a
    // plausible index: 1024 passes, while -1 and 1025 reject the whole candidate.
    const auto value = found->get<int64_t>();
    if (value < 0 || value > 1024) {
      return std::nullopt;
    }
    index = static_cast<int32_t>(value);
  }
  auto parsed_candidate = rtc::IceCandidate::parse(mid, index, candidate->get<std::string>());
  if (!parsed_candidate) {
    return std::nullopt;
  }
  return std::move(*parsed_candidate);
}

livekit_ffi::RtcConfiguration configuration_of(const std::vector<proto::IceServer> &servers) {
  livekit_ffi::RtcConfiguration configuration;
  for (const proto::IceServer &server : servers) {
    configuration.ice_servers.push_back({server.urls, server.username, server.credential});
  }
  return configuration;
}

// What `publish_track` waits for after it announces a track. The worker fills in `info` and sets
// `answered` under the state mutex; the publishing thread then copies the entry and erases it.
struct PendingPublication {
  bool answered = false;
  proto::TrackInfo info;
};

} // namespace

// Runs each registered watcher at most once, on the calling thread. Later calls find the flag set
// and return without doing anything.
void JoinCancel::cancel() {
  std::map<std::uint64_t, std::function<void()>> watchers;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) {
      return;
    }
    cancelled_ = true;
    // Taking the whole map leaves `watchers_` empty, so a registration destroyed from here on
    // erases an id that is no longer there, which does nothing. Its watcher may still run, because
    // the local copy holds it.
    watchers.swap(watchers_);
  }
  // Outside the lock: a watcher takes locks of its own, which a dropping registration may hold.
  for (auto &[id, watcher] : watchers) {
    watcher();
  }
}

bool JoinCancel::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

// Registers a callback that lives as long as the returned registration. With no cancel object the
// registration is empty and the callback is dropped. If cancellation has already happened, the
// callback runs right here before `watch` returns, so the caller must not hold a lock that the
// callback takes.
JoinCancel::Registration JoinCancel::watch(const std::shared_ptr<JoinCancel> &cancel,
                                           std::function<void()> on_cancel) {
  if (!cancel) {
    return {};
  }
  {
    std::lock_guard lock(cancel->mutex_);
    if (!cancel->cancelled_) {
      // Ids only count up, so a registration that is dropped late cannot erase another one's
      // watcher.
      const std::uint64_t id = cancel->next_++;
      cancel->watchers_.emplace(id, std::move(on_cancel));
      return {cancel, id};
    }
  }
  on_cancel();
  return {};
}

// Stops future calls but does not wait for one in progress, so whatever a watcher captures must be
// able to outlive its registration.
JoinCancel::Registration::~Registration() {
  if (owner_) {
    std::lock_guard lock(owner_->mutex_);
    owner_->watchers_.erase(id_);
  }
}

// Everything the room's threads share. `mutex` guards the session data and the event queue, and
// the other mutexes each guard one narrower concern. When locks nest, `publish_mutex` is taken
// before `mutex`, and `mutex` before `signal_mutex`; keep that order. None of them is recursive,
// so a helper that locks `mutex`, such as `end`, must be called without it.
struct Room::State : std::enable_shared_from_this<Room::State> {
  std::shared_ptr<livekit_ffi::PeerConnectionFactory> factory;
  RoomOptions options;
  // Replaced when the session resumes; every user goes through `send_signal`.
  mutable std::mutex signal_mutex;
  // Null until the first connection succeeds and again once `close` has taken it.
  std::shared_ptr<SignalClient> signal;
  std::string url;
  std::string token;
  SignalEvents signal_events;
  bool resuming = false; // under `mutex`

  mutable std::mutex mutex;
  // One condition for every kind of waiter: the join, a track reply, a publisher answer and the
  // event reader. Each waits with its own predicate, hence `notify_all`; waking just one thread
  // could pick a waiter whose predicate is still false.
  std::condition_variable changed;
  bool joined = false;
  std::chrono::milliseconds ping_interval{5000};
  std::chrono::milliseconds ping_timeout{15000};
  bool ended = false;
  std::string end_reason;
  proto::ParticipantInfo local;
  std::map<std::string, proto::ParticipantInfo> remote; // by participant sid
  std::set<std::string> speaking;                       // participant sids
  std::map<std::string, std::shared_ptr<livekit_ffi::RtpSender>> local_publications; // by sid
  std::map<std::string, std::string> subscribed_mids; // subscriber mid -> track sid
  std::map<std::string, std::shared_ptr<livekit_ffi::RtpReceiver>> subscribed_receivers; // by sid
  std::map<std::string, PendingPublication> pending;  // by cid
  std::optional<std::string> publisher_answer;
  // True only between sending an offer and receiving, or giving up on, its answer. An answer that
  // arrives at any other time is dropped.
  bool awaiting_answer = false;
  std::deque<RoomEvent> events;

  // Both connections are emplaced together by the join handler and not reset afterwards, so code
  // that has once seen them set may go on using them without holding `mutex`.
  std::optional<rtc::PeerConnection> publisher;
  std::optional<rtc::PeerConnection> subscriber;
  std::optional<rtc::DataChannel> reliable;
  std::optional<rtc::DataChannel> lossy;
  std::mutex publish_mutex; // one publisher negotiation at a time

  // Candidates waiting for their connection's remote description.
  std::mutex candidates_mutex;
  // Set once the first remote description is in place and not cleared afterwards, so later
  // candidates skip the queue even during a renegotiation.
  bool publisher_remote = false;
  bool subscriber_remote = false;
  std::vector<rtc::IceCandidate> publisher_candidates;
  std::vector<rtc::IceCandidate> subscriber_candidates;

  // The worker: signalling messages and track events, one at a time.
  std::mutex work_mutex;
  std::condition_variable work_changed;
  std::deque<std::function<void()>> work;
  bool stopping = false;
  std::thread worker;

  // Copies the pointer under the lock and sends outside it. The copy keeps the client alive if a
  // resume or `close` replaces it meanwhile, and a slow send does not block that replacement. With
  // no client the request is silently dropped.
  void send_signal(const proto::SignalRequest &request, bool answer = false) {
    std::shared_ptr<SignalClient> client;
    {
      std::lock_guard lock(signal_mutex);
      client = signal;
    }
    if (client) {
      client->send(request, answer);
    }
  }

  // Tasks run in the order they are posted. Once `stopping` is set, new ones are discarded.
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(work_mutex);
      if (stopping) {
        return;
      }
      work.push_back(std::move(task));
    }
    work_changed.notify_one();
  }

  void run_worker() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(work_mutex);
        work_changed.wait(lock, [&] { return stopping || !work.empty(); });
        // Checked before the queue, so on shutdown the tasks still waiting are left unrun. The
        // task itself runs below with `work_mutex` released, which lets other threads keep
        // posting.
        if (stopping) {
          return;
        }
        task = std::move(work.front());
        work.pop_front();
      }
      task();
    }
  }

  // Under `mutex`.
  void emit(RoomEvent event) {
    events.push_back(std::move(event));
    changed.notify_all();
  }

  // The first reason wins, and `Disconnected` is emitted once however many failures follow. It
  // takes `mutex` itself, so call it without that lock.
  void end(std::string reason) {
    std::lock_guard lock(mutex);
    if (ended) {
      return;
    }
    ended = true;
    end_reason = reason;
    emit(Disconnected{std::move(reason)});
  }

  RemotePublication publication_of(const proto::ParticipantInfo &owner,
                                   const proto::TrackInfo &track) const {
    return {owner.sid,  owner.identity, track.sid,  track.name,
            track.type, track.source,   track.muted};
  }

  // Picks the `on` overload for the message held by the variant. This runs on the worker, so
  // handlers do not overlap one another; their locks are there for the caller's threads and for
  // library callbacks.
  void handle(proto::SignalResponse message) {
    std::visit([&](auto &value) { on(value); }, message);
  }

  void on(proto::JoinResponse &join) {
    {
      std::lock_guard lock(mutex);
      if (joined) {
        return; // a second join response is not ours to apply
      }
    }
    const livekit_ffi::RtcConfiguration configuration = configuration_of(join.ice_servers);
    auto pub = rtc::PeerConnection::create(*factory, configuration);
    auto sub = rtc::PeerConnection::create(*factory, configuration);
    if (!pub || !sub) {
      end("could not create the peer connections");
      return;
    }
    // The callbacks hold weak pointers because this state owns the connections that store them;
    // shared ones would form a cycle and keep both alive.
    std::weak_ptr<State> weak = weak_from_this();
    pub->on_ice_candidate([weak](rtc::IceCandidate candidate) {
      if (auto self = weak.lock()) {
        self->send_signal(proto::TrickleRequest{candidate_json(candidate),
                                                proto::SignalTarget::Publisher, false});
      }
    });
    sub->on_ice_candidate([weak](rtc::IceCandidate candidate) {
      if (auto self = weak.lock()) {
        self->send_signal(proto::TrickleRequest{candidate_json(candidate),
                                                proto::SignalTarget::Subscriber, false});
      }
    });
    sub->on_track([weak](rtc::TrackEvent event) {
      if (auto self = weak.lock()) {
        // Posted instead of handled in the library's callback, so a track event waits for the
        // signalling message being handled and cannot interleave with it.
        self->post([self, event = std::move(event)] { self->on_track(event); });
      }
    });
    livekit_ffi::DataChannelInit reliable_init;
    livekit_ffi::DataChannelInit lossy_init;
    // Unordered with zero retransmits: a lost message is not sent again and does not delay the
    // ones after it. The reliable channel keeps the default settings.
    lossy_init.ordered = false;
    lossy_init.has_max_retransmits = true;
    lossy_init.max_retransmits = 0;
    auto reliable_channel = pub->create_data_channel("_reliable", reliable_init);
    auto lossy_channel = pub->create_data_channel("_lossy", lossy_init);
    // The connections, participants and `joined` all change under one lock, so the thread waiting
    // in `connect` sees either none of the join or the whole of it.
    std::lock_guard lock(mutex);
    publisher.emplace(std::move(*pub));
    subscriber.emplace(std::move(*sub));
    // A channel that could not be created does not fail the join; `send_reliable` then returns
    // false.
    if (reliable_channel) {
      reliable.emplace(std::move(*reliable_channel));
    }
    if (lossy_channel) {
      lossy.emplace(std::move(*lossy_channel));
    }
    local = join.participant;
    for (proto::ParticipantInfo &other : join.other_participants) {
      // Copied first because `other` is moved into the map below. Participants already in the room
      // go through the same events as later arrivals, so a reader needs no separate initial
      // listing.
      const std::string sid = other.sid;
      emit(ParticipantJoined{sid, other.identity});
      for (const proto::TrackInfo &track : other.tracks) {
        emit(TrackPublished{publication_of(other, track)});
      }
      remote[sid] = std::move(other);
    }
    // The server's values are seconds and are forced into a usable range: an interval of 0 becomes
    // 1 second and one of 500 becomes 60, so pings neither spin nor practically stop.
    ping_interval = std::chrono::seconds(std::clamp(join.ping_interval, 1, 60));
    ping_timeout = std::chrono::seconds(std::clamp(join.ping_timeout, 2, 120));
    joined = true;
    changed.notify_all();
  }

  void on(proto::Answer &answer) {
    std::lock_guard lock(mutex);
    if (!awaiting_answer) {
      return; // no offer of ours is waiting: nothing to apply it to
    }
    awaiting_answer = false;
    publisher_answer = std::move(answer.description.sdp);
    changed.notify_all();
  }

  // Answers the server's offer for the tracks it sends us. The order matters: ended tracks are
  // reported, the remote description is set, queued candidates are added, and only then is the
  // answer made and sent with the offer's id. Any failure ends the session.
  void on(proto::Offer &offer) {
    if (!subscriber) {
      return;
    }
    {
      // An m-line the server turned inactive ends its track; the mid may come back later with
      // another track on it.
      std::lock_guard lock(mutex);
      // Done before the description is applied. If mid "1" carried track A and is now inactive, A
      // is reported as unsubscribed here. When the mid later carries B, `on_track` finds no old
      // entry and reports just B.
      for (const auto &[mid, direction] : livekit_ffi::directions_by_mid(offer.description.sdp)) {
        const auto found = subscribed_mids.find(mid);
        if (found != subscribed_mids.end() && direction == "inactive") {
          emit(TrackUnsubscribed{found->second});
          subscribed_receivers.erase(found->second);
          subscribed_mids.erase(found);
        }
      }
    }
    auto description = rtc::SessionDescription::parse(offer.description.sdp, rtc::SdpType::Offer);
    if (!description) {
      end("the media server sent a subscriber offer that does not parse");
      return;
    }
    if (auto set = subscriber->set_remote_description(std::move(*description)); !set) {
      end("the subscriber offer was refused: " + set.error().message);
      return;
    }
    flush_candidates(false);
    auto answer = subscriber->create_answer({});
    if (!answer) {
      end("the subscriber answer failed: " + answer.error().message);
      return;
    }
    const std::string text = answer->to_string();
    if (auto set = subscriber->set_local_description(std::move(*answer)); !set) {
      end("the subscriber answer failed: " + set.error().message);
      return;
    }
    send_signal(proto::SessionDescription{"answer", text, offer.description.id, {}}, true);
  }

  // Call this right after the connection's remote description has been set. The flag and the swap
  // share one lock, so a candidate arriving at the same moment is either in the swapped batch or
  // sees the flag and is added directly; none is stranded in the queue. A candidate that is
  // refused does not stop the rest.
  void flush_candidates(bool to_publisher) {
    std::vector<rtc::IceCandidate> queued;
    {
      std::lock_guard lock(candidates_mutex);
      (to_publisher ? publisher_remote : subscriber_remote) = true;
      queued.swap(to_publisher ? publisher_candidates : subscriber_candidates);
    }
    rtc::PeerConnection &pc = to_publisher ? *publisher : *subscriber;
    for (rtc::IceCandidate &candidate : queued) {
      (void)pc.add_ice_candidate(std::move(candidate));
    }
  }

  void on(proto::Trickle &trickle) {
    std::optional<rtc::IceCandidate> candidate =
        candidate_from_json(trickle.trickle.candidate_init);
    // Candidates that do not parse, or that come before the join has created the connections, are
    // dropped and not queued.
    if (!candidate || !publisher || !subscriber) {
      return;
    }
    const bool to_publisher = trickle.trickle.target == proto::SignalTarget::Publisher;
    {
      std::lock_guard lock(candidates_mutex);
      if (!(to_publisher ? publisher_remote : subscriber_remote)) {
        (to_publisher ? publisher_candidates : subscriber_candidates)
            .push_back(std::move(*candidate));
        return;
      }
    }
    (void)(to_publisher ? *publisher : *subscriber).add_ice_candidate(std::move(*candidate));
  }

  // Turns the server's full description of each listed participant into events by comparing it
  // with what is stored. Participants that the update does not list are left as they are.
  void on(proto::ParticipantUpdate &update) {
    std::lock_guard lock(mutex);
    for (proto::ParticipantInfo &info : update.participants) {
      if (info.sid == local.sid) {
        const bool before = local.permission && local.permission->can_publish;
        const std::vector<int32_t> sources_before =
            local.permission ? local.permission->can_publish_sources : std::vector<int32_t>{};
        // For ourselves only the permission is taken over; identity and sid stay as the join
        // response gave them. A missing permission counts as not allowed with no sources, so going
        // from allowed to missing emits `PermissionChanged` with false and an empty list.
        local.permission = info.permission;
        const bool now = local.permission && local.permission->can_publish;
        const std::vector<int32_t> sources =
            local.permission ? local.permission->can_publish_sources : std::vector<int32_t>{};
        if (before != now || sources != sources_before) {
          emit(PermissionChanged{now, sources});
        }
        continue;
      }
      auto known = remote.find(info.sid);
      if (info.state == 3) { // disconnected
        // A departure of someone unknown, or a repeated one, emits nothing. Otherwise the tracks
        // are reported gone before their owner, so a reader never sees a track whose participant
        // has already left.
        if (known != remote.end()) {
          for (const proto::TrackInfo &track : known->second.tracks) {
            emit(TrackUnpublished{info.sid, track.sid});
          }
          emit(ParticipantLeft{info.sid, known->second.identity});
          speaking.erase(info.sid);
          remote.erase(known);
        }
        continue;
      }
      if (known == remote.end()) {
        emit(ParticipantJoined{info.sid, info.identity});
        for (const proto::TrackInfo &track : info.tracks) {
          emit(TrackPublished{publication_of(info, track)});
        }
        remote[info.sid] = std::move(info);
        continue;
      }
      // Compares the track lists by sid. With A and B stored and B and C received, C is published,
      // A is unpublished, and B is reported only if its mute state changed. A track that is new
      // and already muted gives just `TrackPublished`, which carries the flag.
      std::set<std::string> now;
      for (const proto::TrackInfo &track : info.tracks) {
        now.insert(track.sid);
        const auto seen =
            std::find_if(known->second.tracks.begin(), known->second.tracks.end(),
                         [&](const proto::TrackInfo &old) { return old.sid == track.sid; });
        if (seen == known->second.tracks.end()) {
          emit(TrackPublished{publication_of(info, track)});
        } else if (seen->muted != track.muted) {
          emit(TrackMuted{info.sid, track.sid, track.muted});
        }
      }
      for (const proto::TrackInfo &old : known->second.tracks) {
        if (!now.contains(old.sid)) {
          emit(TrackUnpublished{info.sid, old.sid});
        }
      }
      // Replaced last, since both loops above compare against the old list.
      known->second = std::move(info);
    }
  }

  void on(proto::TrackPublishedResponse &published) {
    std::lock_guard lock(mutex);
    auto found = pending.find(published.cid);
    if (found == pending.end() || found->second.answered) {
      return; // not a track we announced
    }
    found->second.answered = true;
    found->second.info = std::move(published.track);
    changed.notify_all();
  }

  // Only the resume action keeps the session. Every other value, unknown ones included, ends it.
  void on(proto::LeaveRequest &leave) {
    if (leave.action != static_cast<int32_t>(proto::LeaveAction::Resume)) {
      end(leave.action == static_cast<int32_t>(proto::LeaveAction::Reconnect)
              ? "the media server asked the client to reconnect"
              : "the media server ended the session");
      return;
    }
    resume();
  }

  // A new signalling connection for the same participant; the peer connections carry on.
  void resume() {
    std::string sid;
    {
      std::lock_guard lock(mutex);
      if (ended || resuming) {
        return;
      }
      // While this is set, `on_closed` ignores a closing connection; otherwise the loss of the old
      // one would end the room in the middle of a resume. The reconnect response clears it.
      resuming = true;
      sid = local.sid;
      emit(Reconnecting{});
    }
    // The new connection first: the server keeps the participant only while one is open.
    auto parsed = parse_signal_url(url);
    auto client = parsed ? SignalClient::connect(*parsed, token, true, sid, options.join_timeout,
                                                 signal_events)
                         : std::expected<std::unique_ptr<SignalClient>, std::string>(
                               std::unexpected(parsed.error()));
    if (!client) {
      end("could not resume the session: " + client.error());
      return;
    }
    std::shared_ptr<SignalClient> old;
    {
      std::lock_guard lock(signal_mutex);
      old = std::exchange(signal, std::move(*client));
    }
    if (old) {
      old->close();
    }
  }

  void on(proto::ReconnectResponse &) {
    std::shared_ptr<SignalClient> client;
    {
      std::lock_guard lock(mutex);
      if (!resuming) {
        return;
      }
      resuming = false;
      emit(Reconnected{});
    }
    {
      std::lock_guard lock(signal_mutex);
      client = signal;
    }
    if (client) {
      // The new client has no pings of its own yet, so they are started with the timings from the
      // original join.
      client->start_pings(ping_interval, ping_timeout);
    }
  }

  // The message lists changes, while the event lists everyone now speaking. With A speaking, a
  // change that marks B active yields A and B; marking A inactive next yields B alone. The list is
  // empty once all are silent.
  void on(proto::SpeakersChanged &changed_speakers) {
    std::lock_guard lock(mutex);
    for (const proto::SpeakerInfo &speaker : changed_speakers.speakers) {
      if (speaker.active) {
        speaking.insert(speaker.sid);
      } else {
        speaking.erase(speaker.sid);
      }
    }
    ActiveSpeakers event;
    for (const std::string &sid : speaking) {
      if (sid == local.sid) {
        // The local participant is not in `remote`, so it needs its own lookup. A sid that matches
        // nobody is left out of the event but stays in the set.
        event.identities.push_back(local.identity);
      } else if (auto found = remote.find(sid); found != remote.end()) {
        event.identities.push_back(found->second.identity);
      }
    }
    emit(std::move(event));
  }

  // One offer of the publisher and the server's answer to it; under `publish_mutex`.
  std::expected<void, std::string> negotiate_publisher() {
    State &state = *this;
    auto offer = state.publisher->create_offer({});
    if (!offer) {
      return std::unexpected("the publisher offer failed: " + offer.error().message);
    }
    const std::string text = offer->to_string();
    {
      std::lock_guard lock(state.mutex);
      // Set before the offer leaves. A quick answer would otherwise find no offer waiting and be
      // thrown away, and the wait below would time out. The reset keeps an older answer from being
      // taken for this one.
      state.awaiting_answer = true;
      state.publisher_answer.reset();
    }
    // The offer leaves first: the candidates that setting it starts must not reach the server
    // before it.
    state.send_signal(proto::SessionDescription{"offer", text, 0, {}});
    if (auto set = state.publisher->set_local_description(std::move(*offer)); !set) {
      std::lock_guard lock(state.mutex);
      state.awaiting_answer = false;
      return std::unexpected("the publisher offer failed: " + set.error().message);
    }
    std::string answer;
    {
      std::unique_lock lock(state.mutex);
      // Fails on a timeout or when the room ends without an answer. An answer that came in before
      // the room ended is still used.
      if (!state.changed.wait_for(
              lock, answer_timeout,
              [&] { return state.ended || state.publisher_answer.has_value(); }) ||
          !state.publisher_answer) {
        state.awaiting_answer = false;
        return std::unexpected(std::string("the media server did not answer the publisher offer"));
      }
      answer = std::move(*state.publisher_answer);
      state.publisher_answer.reset();
    }
    auto description = rtc::SessionDescription::parse(answer, rtc::SdpType::Answer);
    if (!description) {
      return std::unexpected(std::string("the publisher answer does not parse"));
    }
    if (auto set = state.publisher->set_remote_description(std::move(*description)); !set) {
      return std::unexpected("the publisher answer was refused: " + set.error().message);
    }
    state.flush_candidates(true);
    return {};
  }

  // Catches the message types without a handler of their own and ignores them. Overload resolution
  // prefers the exact non-template overloads, so adding one is enough to handle a new type.
  template <typename Other> void on(Other &) {}

  // Ties a received track to a known publication by comparing the track's id with the stored sids,
  // then records it by mid so that a later offer can report its end.
  void on_track(const rtc::TrackEvent &event) {
    if (!event.track) {
      return;
    }
    const std::string track_sid = event.track->id();
    const std::string mid = event.transceiver ? event.transceiver->mid() : std::string();
    std::lock_guard lock(mutex);
    for (const auto &[sid, participant] : remote) {
      for (const proto::TrackInfo &track : participant.tracks) {
        if (track.sid == track_sid) {
          // The server can put another track on a mid without an inactive offer in between. The
          // old track is then reported as unsubscribed before the new one is announced.
          if (const auto old = subscribed_mids.find(mid);
              old != subscribed_mids.end() && old->second != track_sid) {
            emit(TrackUnsubscribed{old->second});
            subscribed_receivers.erase(old->second);
          }
          subscribed_mids[mid] = track_sid;
          if (event.receiver) {
            subscribed_receivers[track_sid] = event.receiver;
          }
          emit(TrackSubscribed{publication_of(participant, track), event.track, event.receiver});
          return;
        }
      }
    }
    // A stream no publication names is left alone.
  }
};

std::expected<std::unique_ptr<Room>, std::string>
Room::connect(std::shared_ptr<livekit_ffi::PeerConnectionFactory> factory, const std::string &url,
              const std::string &token, RoomOptions options) {
  auto parsed = parse_signal_url(url);
  if (!parsed) {
    return std::unexpected(parsed.error());
  }
  auto state = std::make_shared<State>();
  state->factory = std::move(factory);
  state->options = options;
  // Created before the signalling connection, so each early return below destroys the room and
  // thereby runs `close`.
  std::unique_ptr<Room> room(new Room(state));
  std::weak_ptr<State> weak = state;
  SignalEvents events;
  events.on_message = [weak](proto::SignalResponse message) {
    if (auto self = weak.lock()) {
      // The raw pointer stays valid while the task runs, because tasks run only on the worker and
      // `close` joins that thread before the room lets go of its state.
      self->post([raw = self.get(), message = std::move(message)]() mutable {
        raw->handle(std::move(message));
      });
    }
  };
  events.on_closed = [weak](std::string reason) {
    if (auto self = weak.lock()) {
      {
        // The connection a resume replaces may end on its own meanwhile.
        std::lock_guard lock(self->mutex);
        if (self->resuming) {
          return;
        }
      }
      // Called directly and not posted, so threads waiting for a reply wake up even while the
      // worker is busy.
      self->end(std::move(reason));
    }
  };
  state->url = url;
  state->token = token;
  state->signal_events = events;
  auto client = SignalClient::connect(*parsed, token, false, {}, options.join_timeout, events,
                                      options.cancel);
  if (!client) {
    return std::unexpected(client.error());
  }
  {
    std::lock_guard signal_lock(state->signal_mutex);
    state->signal = std::move(*client);
  }
  // Started only now: the messages queued meanwhile may use the signalling client.
  state->worker = std::thread([raw = state.get()] { raw->run_worker(); });
  // Shared: a watcher already started may still run when this returns.
  auto cancelled = std::make_shared<bool>(false);
  // Registered before `mutex` is locked below: if cancellation has already happened, the watcher
  // runs inside this call and takes that same mutex, which would deadlock in the other order. The
  // flag is written and read under `mutex`, so the wait cannot miss it.
  JoinCancel::Registration watching = JoinCancel::watch(options.cancel, [weak, cancelled] {
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mutex);
      *cancelled = true;
      self->changed.notify_all();
    }
  });
  std::unique_lock lock(state->mutex);
  const bool answered = state->changed.wait_for(
      lock, options.join_timeout, [&] { return *cancelled || state->joined || state->ended; });
  // Cancellation wins even if the join response arrived too, and its text takes precedence over
  // the timeout, which in turn comes before the recorded end reason. A room that joined and then
  // ended at once is still returned; its reader finds `Disconnected` in the queue.
  if (*cancelled || !answered || !state->joined) {
    const std::string reason = *cancelled ? std::string(join_cancelled_text)
                               : !answered
                                   ? std::string("the media server sent no join response in time")
                                   : state->end_reason;
    // `close` locks this mutex itself, so it must be released first. The reason was copied while
    // the lock was still held.
    lock.unlock();
    room->close();
    return std::unexpected(reason);
  }
  {
    std::lock_guard signal_lock(state->signal_mutex);
    state->signal->start_pings(state->ping_interval, state->ping_timeout);
  }
  return room;
}

Room::~Room() { close(); }

std::string Room::local_identity() const {
  std::lock_guard lock(state_->mutex);
  return state_->local.identity;
}

std::string Room::local_sid() const {
  std::lock_guard lock(state_->mutex);
  return state_->local.sid;
}

bool Room::can_publish() const {
  std::lock_guard lock(state_->mutex);
  return state_->local.permission && state_->local.permission->can_publish;
}

std::vector<RemotePublication> Room::remote_publications() const {
  std::lock_guard lock(state_->mutex);
  std::vector<RemotePublication> out;
  for (const auto &[sid, participant] : state_->remote) {
    for (const proto::TrackInfo &track : participant.tracks) {
      out.push_back(state_->publication_of(participant, track));
    }
  }
  return out;
}

// Hands out each event once, oldest first, and returns nullopt when the timeout passes with none
// queued. Events queued before the session ended can still be read afterwards, followed by
// `Disconnected`.
std::optional<RoomEvent> Room::next_event(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  if (!state_->changed.wait_for(lock, timeout, [&] { return !state_->events.empty(); })) {
    return std::nullopt;
  }
  RoomEvent event = std::move(state_->events.front());
  state_->events.pop_front();
  return event;
}

// Adds the track locally, announces it, waits for the server to assign a sid and then negotiates
// the connection. It blocks for up to the publish timeout plus the answer timeout, and
// `publish_mutex` keeps other publish and unpublish calls out for all of it.
std::expected<std::string, std::string>
Room::publish_track(const std::shared_ptr<livekit_ffi::MediaStreamTrack> &track,
                    const TrackPublishOptions &options) {
  State &state = *state_;
  std::lock_guard negotiation(state.publish_mutex);
  {
    std::lock_guard lock(state.mutex);
    if (state.ended || !state.publisher) {
      return std::unexpected(std::string("the room is not connected"));
    }
    if (!state.local.permission || !state.local.permission->can_publish) {
      return std::unexpected(std::string("publishing is not allowed in this room"));
    }
  }
  // `local_sid` locks `mutex`, so this has to come after the block above has released it.
  const std::string stream = options.stream.empty() ? local_sid() : options.stream;
  auto transceiver = state.publisher->add_transceiver(
      track,
      livekit_ffi::RtpTransceiverInit{livekit_ffi::RtpTransceiverDirection::SendOnly, {stream}});
  if (!transceiver) {
    return std::unexpected("could not add the track: " + transceiver.error().message);
  }
  const std::shared_ptr<livekit_ffi::RtpSender> sender = (*transceiver)->sender();
  const bool video = track->kind() == "video";
  if (!video) {
    sender->set_dtx(options.dtx);
  }
  if ((options.max_bitrate && *options.max_bitrate > 0) || options.max_framerate ||
      options.degradation_preference) {
    auto parameters = sender->get_parameters();
    // The limits are applied only when there is exactly one encoding, since they describe the
    // whole track. A bitrate or frame rate of 0 or less counts as unset. The degradation
    // preference is not tied to an encoding and is applied either way.
    if (parameters.encodings.size() == 1) {
      if (options.max_bitrate && *options.max_bitrate > 0) {
        parameters.encodings.front().has_max_bitrate_bps = true;
        parameters.encodings.front().max_bitrate_bps = *options.max_bitrate;
      }
      if (options.max_framerate && *options.max_framerate > 0) {
        parameters.encodings.front().has_max_framerate = true;
        parameters.encodings.front().max_framerate = *options.max_framerate;
      }
    }
    if (options.degradation_preference) {
      parameters.has_degradation_preference = true;
      parameters.degradation_preference = *options.degradation_preference;
    }
    (void)sender->set_parameters(parameters);
  }
  if (video && options.encoder_backend) {
    sender->set_video_encoder_backend(
        static_cast<livekit_ffi::VideoEncoderBackend>(*options.encoder_backend));
  }
  // Serves as the client-side id: the server's response repeats it, and that is how the handler
  // finds the matching entry in `pending`.
  const std::string cid = (*transceiver)->name();
  {
    std::lock_guard lock(state.mutex);
    // Entered before the request is sent, because the handler ignores a response whose cid is not
    // listed here.
    state.pending[cid] = PendingPublication{};
  }
  proto::AddTrackRequest request;
  request.cid = cid;
  request.name = options.name;
  request.type = video ? proto::TrackType::Video : proto::TrackType::Audio;
  request.source = options.source;
  // The request has the opposite sense to the options: `dtx` true is sent as `disable_dtx` false,
  // and likewise for `red`.
  request.disable_dtx = !options.dtx;
  request.disable_red = !options.red;
  request.stream = stream;
  state.send_signal(request);
  proto::TrackInfo info;
  {
    std::unique_lock lock(state.mutex);
    const bool answered = state.changed.wait_for(lock, state.options.publish_timeout, [&] {
      return state.ended || state.pending[cid].answered;
    });
    // Copied out and erased on success and failure alike, so a response that comes after the
    // timeout matches nothing and is ignored.
    const PendingPublication publication = state.pending[cid];
    state.pending.erase(cid);
    if (!answered || !publication.answered) {
      lock.unlock();
      (void)state.publisher->remove_track(sender);
      return std::unexpected(
          std::string(state.ended ? "the room ended before the track was published"
                                  : "the media server did not accept the track in time"));
    }
    info = publication.info;
  }

  if (auto negotiated = state.negotiate_publisher(); !negotiated) {
    return std::unexpected(negotiated.error());
  }
  {
    std::lock_guard lock(state.mutex);
    // Recorded only after the negotiation succeeds. Until then, muting, statistics and
    // unpublishing do not find this sid.
    state.local_publications[info.sid] = sender;
  }
  return info.sid;
}

std::shared_ptr<livekit_ffi::RtpSender>
Room::publication_sender(const std::string &track_sid) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->local_publications.find(track_sid);
  return found != state_->local_publications.end() ? found->second : nullptr;
}

std::expected<void, std::string> Room::unpublish_track(const std::string &track_sid) {
  State &state = *state_;
  std::lock_guard negotiation(state.publish_mutex);
  std::shared_ptr<livekit_ffi::RtpSender> sender;
  {
    std::lock_guard lock(state.mutex);
    const auto found = state.local_publications.find(track_sid);
    if (found == state.local_publications.end()) {
      return std::unexpected(std::string("no such published track"));
    }
    sender = found->second;
    // Removed before the renegotiation, so a second call for the same sid fails at the lookup even
    // if the steps below did not succeed. The local copy keeps the sender alive until then.
    state.local_publications.erase(found);
  }
  // The m-line goes out inactive; the server ends the track for its subscribers.
  if (auto removed = state.publisher->remove_track(sender); !removed) {
    return std::unexpected("could not unpublish the track: " + removed.error().message);
  }
  return state.negotiate_publisher();
}

// Changes both ends without a renegotiation: the local track is disabled, and the server is told
// so that it can inform the others. If the sender has no track, only the message is sent.
std::expected<void, std::string> Room::set_track_muted(const std::string &track_sid, bool muted) {
  std::shared_ptr<livekit_ffi::RtpSender> sender;
  {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->local_publications.find(track_sid);
    if (found == state_->local_publications.end()) {
      return std::unexpected(std::string("no such published track"));
    }
    sender = found->second;
  }
  if (std::shared_ptr<livekit_ffi::MediaStreamTrack> track = sender->track()) {
    track->set_enabled(!muted);
  }
  state_->send_signal(proto::MuteTrackRequest{track_sid, muted});
  return {};
}

std::expected<std::vector<rtc::stats::RtcStats>, std::string>
Room::local_track_stats(const std::string &track_sid, std::chrono::milliseconds deadline) const {
  std::shared_ptr<livekit_ffi::RtpSender> sender;
  {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->local_publications.find(track_sid);
    if (found == state_->local_publications.end()) {
      return std::unexpected("no published track " + track_sid);
    }
    sender = found->second;
  }
  // Called with the lock released, since collecting statistics may take up to the deadline and
  // would otherwise stall the handlers and `next_event`.
  return rtc::stats::get_stats(*sender, deadline);
}

std::expected<std::vector<rtc::stats::RtcStats>, std::string>
Room::remote_track_stats(const std::string &track_sid, std::chrono::milliseconds deadline) const {
  std::shared_ptr<livekit_ffi::RtpReceiver> receiver;
  {
    std::lock_guard lock(state_->mutex);
    // Holds an entry only while the track is subscribed and only if its track event carried a
    // receiver, so a track that is published but not subscribed gives an error.
    const auto found = state_->subscribed_receivers.find(track_sid);
    if (found == state_->subscribed_receivers.end()) {
      return std::unexpected("no subscribed track " + track_sid);
    }
    receiver = found->second;
  }
  return rtc::stats::get_stats(*receiver, deadline);
}

// Returns the configured cap, not a measured rate. It is nullopt for an unknown sid, for anything
// but a single encoding, and when no cap is set.
std::optional<int32_t> Room::max_bitrate(const std::string &track_sid) const {
  std::shared_ptr<livekit_ffi::RtpSender> sender;
  {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->local_publications.find(track_sid);
    if (found == state_->local_publications.end()) {
      return std::nullopt;
    }
    sender = found->second;
  }
  const auto parameters = sender->get_parameters();
  if (parameters.encodings.size() != 1 || !parameters.encodings.front().has_max_bitrate_bps) {
    return std::nullopt;
  }
  return parameters.encodings.front().max_bitrate_bps;
}

// Only sends the wish. The local subscription records change later, when the server's offer or the
// track itself arrives.
void Room::set_subscribed(const std::string &track_sid, bool subscribed) {
  state_->send_signal(proto::UpdateSubscription{{track_sid}, subscribed});
}

bool Room::send_reliable(const std::vector<uint8_t> &bytes) const {
  std::lock_guard lock(state_->mutex);
  return state_->reliable && state_->reliable->send(bytes, true).has_value();
}

// Later calls return at once because `stopping` is already set. Do not call it from a worker task,
// which would end up joining its own thread.
void Room::close() {
  State &state = *state_;
  {
    std::lock_guard lock(state.work_mutex);
    if (state.stopping) {
      return;
    }
    state.stopping = true;
  }
  state.work_changed.notify_all();
  // Sent before the client is taken out of the state below; afterwards `send_signal` would find
  // none and drop the message.
  state.send_signal(proto::LeaveRequest{false, 1, 0});
  std::shared_ptr<SignalClient> client;
  {
    std::lock_guard lock(state.signal_mutex);
    client = std::move(state.signal);
  }
  if (client) {
    client->close();
  }
  if (state.worker.joinable()) {
    // Joined before `mutex` is taken, because the task still running may need that lock to finish.
    state.worker.join();
  }
  std::lock_guard lock(state.mutex);
  if (state.publisher) {
    state.publisher->close();
  }
  if (state.subscriber) {
    state.subscriber->close();
  }
  // Done inline because `end` would lock `mutex` a second time. If the server or a failure ended
  // the session first, that reason stands and no second event is added.
  if (!state.ended) {
    state.ended = true;
    state.emit(Disconnected{"the client left"});
  }
}

} // namespace room
