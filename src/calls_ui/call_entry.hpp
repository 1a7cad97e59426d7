// What the other screens use of the call screens: the calls the signed-in user can see, who the
// user is to the call server, the group call window's chat, and the entry points that place,
// join or show calls. The call screens themselves fill the lists and serve the entry points; until
// an implementation is installed in `CallScreens::entry`, the entry points do nothing (the header
// still draws its Call button). Interface thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "client_core/call_types.hpp"

namespace ui::toolkit {
class Context;
}

namespace calls_ui {

using client_core::call_types::Call;

struct CallScreens;

class CallEntry {
public:
  virtual ~CallEntry() = default;
  // A voice call with the user of this public id (or the reason it cannot start, in the status).
  virtual void start_voice_call(CallScreens &screens, int64_t user_id, double now) = 0;
  // Joins the group call, or returns to it when the user is in it already.
  virtual void join_group_call(CallScreens &screens, const Call &call, ui::toolkit::Context &ctx,
                               double now) = 0;
};

struct CallScreens {
  std::shared_ptr<CallEntry> entry;
  // The signed-in user's public id as the call server knows it; none before it says.
  std::optional<int64_t> call_user_id;
  // The server's two lists of calls (one-to-one and group calls).
  std::vector<Call> calls;
  std::vector<Call> group_calls;
  // The chat whose group call window is open, and whether it shows its member chooser.
  std::optional<int64_t> group_call_window_chat_id;
  bool group_call_choosing_user = false;

  void start_voice_call(int64_t user_id, double now) {
    if (entry) entry->start_voice_call(*this, user_id, now);
  }
  void join_group_call(const Call &call, ui::toolkit::Context &ctx, double now) {
    if (entry) entry->join_group_call(*this, call, ctx, now);
  }
};

// The call of a room (a chat's server id): the first list's record, else the second's.
inline const Call *find_room_call(const CallScreens &screens, std::string_view room_key) {
  for (const auto *list : {&screens.calls, &screens.group_calls})
    for (const Call &call : *list)
      if (call.chat_id && *call.chat_id == room_key) return &call;
  return nullptr;
}

} // namespace calls_ui
