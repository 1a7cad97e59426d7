// Channel discussions on the main screen: the per-account state the chat area and the chat
// information panel share (`DiscussionUi`, the application's `discussions`), its four jobs (a
// rules save, an overview load, subscribing to a channel, opening a post's discussion) and the
// chat area's calls: the bookkeeping before anything is drawn, the comment button under each
// channel post, the "Subscribe" button in a channel the user has not joined, and the hand-offs
// after the composer. `MessengerApp::poll_discussions`, `comment_button`,
// `channel_subscription_panel` and `finish_discussion_navigation` are the chat area's entries.
//
// The state belongs to one account and is replaced whole when the signed-in account changes (the
// late results of its jobs are then dropped with their receivers). At most one job of each kind
// runs; subscribing and opening a discussion share `navigation_job`, and an open request replaces
// a running one. Every job opens its own client core on the account target taken at its start.
// Interface thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/channel.hpp"
#include "records/discussion_types.hpp"
#include "screens/account_guard.hpp"
#include "ui/toolkit/basic_types.hpp"

namespace app {
class MessengerApp;
}
namespace client_core::service {
class ClientCore;
}
namespace client_core::models {
struct Message;
}
namespace ui::toolkit {
class Context;
class Ui;
} // namespace ui::toolkit

namespace discussions_ui {

using discussion_types::DiscussionOverview;
using discussion_types::DiscussionRules;

// An overview fetched this long ago (or less) is fresh: no new load starts.
inline constexpr double overview_fresh_seconds = 8.0;

// One job's answer: the chat it was started for and its result or the core's error text.
template <class T> struct ChatResult {
  int64_t chat_id = 0;
  std::expected<T, std::string> result;
};
using RulesSaveResult = ChatResult<std::monostate>;
using OverviewResult = ChatResult<DiscussionOverview>;
// The chat to open afterwards: the subscribed channel or the discussion chat.
using NavigationResult = ChatResult<std::optional<int64_t>>;

struct CachedOverview {
  DiscussionOverview overview;
  double fetched_at = 0; // seconds of the toolkit's clock
};

struct DiscussionUi {
  std::optional<int64_t> account_id;
  // A channel post whose discussion should open (the comment button under a post sets it).
  std::optional<int64_t> open_request;
  std::optional<common::channel::Receiver<OverviewResult>> overview_job;
  std::optional<common::channel::Receiver<NavigationResult>> navigation_job;
  std::optional<common::channel::Receiver<RulesSaveResult>> save_job;
  // The server id of a chat to open at the end of the frame (the message list's back-to-channel
  // button sets it).
  std::optional<std::string> select_remote_chat;
  std::map<int64_t, CachedOverview> overviews;
  // Rule changes waiting to be saved, one per channel (the chat information panel queues them).
  std::map<int64_t, DiscussionRules> pending_rules;
};

// The state with the current rules of each channel for the other screens (chat id to flag; the
// chat information panel reads them), kept once per toolkit context (the program has one for its
// whole run). The participant-list rule lives with the information panel's own switch
// (`chat_info.show_participants`), which the panel and the member list read. An account change
// empties the state and both maps here (local chat ids repeat across accounts' databases).
struct DiscussionState {
  DiscussionUi discussions;
  std::map<int64_t, bool> discussion_files_allowed;
  std::map<int64_t, bool> discussion_voice_allowed;
};
DiscussionState &state(ui::toolkit::Context &ctx);

// Whether an overview fetched at `fetched_at` is stale at `now` (more than 8 s old).
bool overview_stale(double fetched_at, double now);
// While a channel is open the frame comes back this often, so the refresh runs without input.
inline constexpr double channel_repaint_seconds = 1.0;

// The comment button under a channel post: its height, and whether the open chat gives `message`
// one (a channel post with a server id that is neither deleted, a video message nor a system
// message).
inline constexpr float comment_button_height = 36.0f;
bool has_comment_button(const app::MessengerApp &app, const client_core::models::Message &message);
// The count the button shows: the post's thread in the cached overview of its chat, else 0.
int64_t comment_count(const DiscussionUi &d, const client_core::models::Message &message);
// "{Comments} ({count})  ›".
std::string comment_label(std::string_view comments, int64_t count);
// Where the button goes: at least the label plus 36 wide or as wide as the bubble, at most the
// list's width; at the bubble's right edge for the user's own posts, else its left, kept inside
// the list.
ui::toolkit::Rect comment_button_rect(ui::toolkit::Rect bubble, ui::toolkit::Rect list, float top,
                                      float label_width, bool outgoing);

// The jobs' work (blocking, on their threads), each on a client core of the target's account:
// the store's error, or "Account changed" when signed out or another account is active.
using screens::account_guard::AccountTarget;
// The guard every job runs first: the target's own database, and only while its user is still
// the one signed in there.
std::expected<client_core::service::ClientCore, std::string>
account_core(const AccountTarget &target);
RulesSaveResult save_rules(const AccountTarget &target, int64_t chat_id, DiscussionRules rules);
OverviewResult load_overview(const AccountTarget &target, int64_t chat_id);
NavigationResult subscribe(const AccountTarget &target, int64_t chat_id);
NavigationResult open_discussion(const AccountTarget &target, int64_t chat_id, int64_t post_id);

// The chat area's calls, in the order of its frame.
// Before anything is drawn: the account check, the three results, the next rules save and the
// overview refresh of an open channel.
void bookkeeping(app::MessengerApp &app, ui::toolkit::Context &ctx, double now);
// The bottom row of a channel the user is a guest of; `composer` is the composer's rectangle.
void subscribe_button(app::MessengerApp &app, ui::toolkit::Ui &ui, ui::toolkit::Rect composer,
                      int64_t chat_id);
// After the composer: a chat to open by its server id, then a discussion to open.
void end_of_frame(app::MessengerApp &app, ui::toolkit::Context &ctx);
// Under a post's bubble (the message list calls it right after the bubble): the button, when the
// post has one.
void comment_button(app::MessengerApp &app, ui::toolkit::Ui &ui,
                    const client_core::models::Message &message, ui::toolkit::Rect bubble,
                    float top);

} // namespace discussions_ui
