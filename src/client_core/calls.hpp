// The call worker: one background thread that does every call task the interface thread must not
// wait for. It makes the blocking requests to the call server, refreshes the calls state every
// 3 seconds (a heartbeat for the call joined on this device, the plain state otherwise), drives
// the call engine of the joined call through `CallMedia`, and moves the engine's events and
// frames on to the interface.
//
// The interface holds the `CallWorker` handle: it sends `CallCommand`s, drains `CallUpdate`s once
// per frame (every update is followed by a repaint request) and takes pending video frames from
// `ui_frames`. Threads that produce bulk media send straight to the running engine through
// `media_sender`. The worker runs on the credentials the client core hands out (the endpoint and
// a token, renewed with `SetToken`); it never opens a core or a database of its own.
//
// States: idle (no engine, no session; waits 100 ms for a command; the refresh reads the calls
// state) and in a call (an engine and the joined (call, session) pair; waits 8 ms; the refresh
// is a heartbeat). A successful "join", "create" or "create_group" whose answer lists the user as
// joined, and a media session for that call, enter a call; "leave", the engine ending, a lost
// heartbeat, a state that no longer lists the session and a failed media session request go
// back to idle. The worker never rejoins by itself. It ends on `Shutdown`, which the handle's
// drop sends, or when every command sender is gone; it then stops the engine and disconnects the
// session.
//
// Shared with other threads: the stop flag (set by the drop, read by engine drivers), the two
// newest-frame stores and the media slot (one mutex, held only to copy or replace the sender).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client_core/call_media.hpp"
#include "client_core/call_types.hpp"
#include "client_core/media_protocol.hpp"
#include "client_core/models.hpp"
#include "client_core/protocol/server_endpoint.hpp"
#include "client_core/voice.hpp"
#include "common/channel.hpp"

namespace client_core::calls {

inline constexpr std::chrono::milliseconds wait_in_call{8};
inline constexpr std::chrono::milliseconds wait_idle{100};
inline constexpr std::chrono::seconds refresh_interval{3};
// A heartbeat that fails more than this long after the last good answer loses the call.
inline constexpr std::chrono::seconds heartbeat_grace{25};
inline constexpr std::string_view session_expired_text = "call session expired";
inline constexpr std::string_view join_before_streaming_text =
    "Join the call on this device before streaming";

namespace call_command {
struct Action {
  call_types::CallAction action;
};
struct SetToken {
  std::string token;
};
struct AllowIncoming {
  bool allow = false;
};
struct Refresh {};
struct Media {
  media_protocol::MediaCommand command;
};
struct AudioConfig {
  voice::VoiceAudioConfig audio;
};
struct SearchUsers {
  std::string query;
};
struct Shutdown {};
} // namespace call_command

// A request from the interface to the worker.
struct CallCommand {
  std::variant<call_command::Action, call_command::SetToken, call_command::AllowIncoming,
               call_command::Refresh, call_command::Media, call_command::AudioConfig,
               call_command::SearchUsers, call_command::Shutdown>
      value;
};

namespace call_update {
// After every successful action and refresh.
struct Snapshot {
  call_types::CallSnapshot snapshot;
};
// An engine event that is not a pending frame, or the `Closed` of a lost call.
struct Media {
  media_protocol::MediaEvent event;
};
struct Error {
  std::string text;
};
// True before an action's request, false after it and after every user search.
struct Busy {
  bool busy = false;
};
struct SearchResults {
  std::vector<models::UserSearchResult> users;
};
} // namespace call_update

// A result from the worker for the interface.
struct CallUpdate {
  std::variant<call_update::Snapshot, call_update::Media, call_update::Error, call_update::Busy,
               call_update::SearchResults>
      value;
};

using CommandSender = common::channel::Sender<CallCommand>;
using CommandReceiver = common::channel::Receiver<CallCommand>;
using UpdateSender = common::channel::Sender<CallUpdate>;
using UpdateReceiver = common::channel::Receiver<CallUpdate>;

// The command side of the running engine; none while no engine runs.
struct MediaSlot {
  std::mutex lock;
  std::optional<call_media::CommandSender> sender;
};

// What the worker reads time from; tests move the clock by hand.
struct WorkerEnvironment {
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

class CallWorker {
public:
  // Starts the detached worker thread and returns at once. `request_repaint` wakes the
  // interface; it is called from the worker and the engine drivers.
  static CallWorker start(protocol::server_endpoint::ServerEndpoint server, std::string token,
                          int64_t own_user_id, voice::VoiceAudioConfig audio, bool allow_incoming,
                          call_media::RequestRepaint request_repaint,
                          WorkerEnvironment environment = {});

  // A handle over channels whose far ends another party serves in place of the worker thread (a
  // scripted worker); it behaves as a started one, its drop included.
  static CallWorker attach(CommandSender commands, UpdateReceiver updates,
                           media_protocol::MediaFrames frames,
                           std::shared_ptr<MediaSlot> media_slot);

  CallWorker(CallWorker &&) noexcept = default;
  CallWorker &operator=(CallWorker &&other) noexcept;
  CallWorker(const CallWorker &) = delete;
  CallWorker &operator=(const CallWorker &) = delete;
  // Raises the stop flag and sends `Shutdown`; does not wait for the thread.
  ~CallWorker();

  // Never waits; false once the worker has ended.
  bool send(CallCommand command) const {
    return call_commands_->send(std::move(command)).has_value();
  }
  UpdateReceiver &call_updates() { return *call_updates_; }
  media_protocol::MediaFrames &ui_frames() { return ui_frames_; }
  // The running engine's command sender, for bulk media that bypasses the worker.
  std::optional<call_media::CommandSender> media_sender() const;

private:
  CallWorker() = default;
  void release();

  std::optional<CommandSender> call_commands_;
  std::optional<UpdateReceiver> call_updates_;
  call_media::StopFlag stop_;
  media_protocol::MediaFrames ui_frames_;
  std::shared_ptr<MediaSlot> media_slot_;
};

// The worker thread's body; returns once it has handled `Shutdown`.
void run(protocol::server_endpoint::ServerEndpoint server, std::string token, int64_t own_user_id,
         voice::VoiceAudioConfig audio, bool allow_incoming, CommandReceiver commands,
         UpdateSender updates, call_media::RequestRepaint request_repaint,
         call_media::StopFlag stop, media_protocol::MediaFrames ui_frames,
         std::shared_ptr<MediaSlot> media_slot, WorkerEnvironment environment = {});

} // namespace client_core::calls
