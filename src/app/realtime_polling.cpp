// The interface side of the realtime channel: starting the worker for the signed-in token (and
// again when the token changes), the relay thread that wakes the frame for every signal, and the
// drain that applies the signals of the current worker to the state.
#include "app/messenger_app.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <variant>

#include <openssl/crypto.h>
#include <pthread.h>

#include "client_core/realtime/worker.hpp"
#include "common/clock.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"
#include "ui/toolkit/context.hpp"

namespace app {

// Signals pass from the worker through one channel to a relay thread, then through a second
// channel to the interface, where poll_realtime empties it and changes the state.
// ensure_realtime_worker builds this chain for a token under a new generation number.
// poll_realtime skips signals of another generation and clears realtime_token when the chain has
// broken, so the next ensure_realtime_worker call builds it again. The relay is detached and
// cannot be joined, so it holds a LiveThreads token instead: tokens raise and lower a shared
// count, which wait_until_ended polls at exit.
LiveThreads::Token::Token(std::shared_ptr<std::atomic<int>> count) : count_(std::move(count)) {
  ++*count_;
}

LiveThreads::Token::~Token() {
  // A moved-from token has no count left and must not lower it a second time.
  if (!count_) return;
  // A thread counted out may still be exiting when the process ends; its OpenSSL state (the
  // per-thread random generator) is released now rather than by the thread's exit handlers.
  if (std::this_thread::get_id() != starter_) OPENSSL_thread_stop();
  // Lowered last: once the count reads zero, the OpenSSL state of the counted threads is already
  // released. A token destroyed on its starting thread skips that release, since that thread goes
  // on running.
  --*count_;
}

// Polls every 2 ms on the steady clock, so a change of the system time does not stretch or cut the
// limit. The count is read before the deadline, so a zero limit still gives true when nothing
// runs. False means threads are still at work, and run_interface then leaves through _Exit without
// destroying what they use.
bool LiveThreads::wait_until_ended(std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (running() > 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

namespace {

namespace realtime = client_core::realtime;
using client_core::models::ChatMember;
using client_core::models::MessageStatus;
using realtime::RealtimeSignal;

// Joins one lambda per signal type into a single visitor. std::visit needs a call for every
// alternative, so a new signal type without a handler fails to compile.
template <class... F> struct Overloaded : F... { using F::operator()...; };

// Thread names hold 15 bytes: "velmora-realtime-wakeup" as the kernel would cut it.
constexpr char relay_thread_name[] = "velmora-realtim";
// The size includes the closing zero: 15 letters and the zero make 16. A longer name would make
// pthread_setname_np fail unnoticed, since its result is not read.
static_assert(sizeof relay_thread_name <= 16);

// Forwards every signal of one worker to the interface and wakes the frame; ends when the worker
// is gone or the interface dropped its end.
void start_relay(realtime::SignalReceiver from_worker, realtime::SignalSender to_interface,
                 Waker waker, LiveThreads::Token live) {
  try {
    std::thread(
        [](LiveThreads::Token, realtime::SignalReceiver from, realtime::SignalSender to,
           Waker wake) {
          ::pthread_setname_np(::pthread_self(), relay_thread_name);
          // The token is a parameter of the thread's function, so the thread stays counted for as
          // long as this loop runs.
          while (auto signal = from.recv()) {
            // Fails once ensure_realtime_worker has replaced the receiver, which is how the relay
            // of an earlier worker ends at its next signal.
            if (!to.send(std::move(*signal))) return;
            // Requested after the send, so the woken frame finds the signal already in the
            // channel.
            wake.request();
          }
        },
        std::move(live), std::move(from_worker), std::move(to_interface), std::move(waker))
        .detach();
  } catch (const std::system_error &) {
    // Without the relay the worker ends at its first signal; the next token change retries.
  }
}

struct PresenceTexts {
  std::string status;
  std::string label;
};

// Reduces a reported status to the known ones: " Online " gives "online" for both texts, while an
// empty or unknown status counts as offline.
PresenceTexts presence_texts(std::string_view reported) {
  const std::string status = common::text_case::to_lower_ascii(common::utf8::trim(reported));
  if (status == "online" || status == "away" || status == "busy") return {status, status};
  return {"offline", "was online recently"};
}

// Leaves members who hide their last-seen time unchanged, the same rule as the show_last_seen
// condition in the presence UPDATE below.
void apply_presence(ChatMember &member, int64_t user, const PresenceTexts &texts) {
  if (member.public_user_id != user || !member.show_last_seen) return;
  member.status = texts.status;
  member.last_seen_label = texts.label;
}

// The user as a member the account knows: a contact, a member of a chat shown so far, else of a
// stored direct chat (the contact list and the members load only when their screens open).
std::optional<ChatMember> known_member(MessengerApp &app, int64_t user) {
  const auto is_user = [&](const ChatMember &m) { return m.public_user_id == user; };
  if (const auto c = std::ranges::find_if(app.contacts, is_user); c != app.contacts.end())
    return *c;
  for (const auto &[chat, members] : app.members_by_chat)
    if (const auto m = std::ranges::find_if(members, is_user); m != members.end()) return *m;
  if (!app.core) return std::nullopt;
  // The slow path: it reads the members of one direct chat after another from the core until the
  // user turns up. A chat whose members cannot be read is passed over and does not end the search.
  for (const auto &chat : app.chats) {
    if (chat.kind != client_core::models::ChatKind::direct) continue;
    auto members = app.core->chat_members(chat.id);
    if (!members) continue;
    if (const auto m = std::ranges::find_if(*members, is_user); m != members->end()) return *m;
  }
  return std::nullopt;
}

} // namespace

// ---- the worker check ---------------------------------------------------------------------------

void MessengerApp::ensure_realtime_worker() {
  if (!core || !active_profile || !active_profile->auth_token) return;
  std::string token(common::utf8::trim(*active_profile->auth_token));
  // Makes repeated calls cheap while the token is unchanged. After poll_realtime has cleared
  // realtime_token, the same token passes this check and starts a new worker.
  if (token.empty() || realtime_token == token) return;

  // The old connection number is no use with the new worker; a GameActivityReady signal supplies
  // the next one.
  game_activity.set_connection(std::nullopt);
  ++realtime_generation;
  auto [worker_sender, worker_receiver] = realtime::signal_channel();
  auto [interface_sender, interface_receiver] = realtime::signal_channel();
  start_relay(std::move(worker_receiver), std::move(interface_sender), waker, live_threads.enter());
  // Replacing the receiver also drops the old one, together with any signals still waiting in it.
  realtime_signals.emplace(std::move(interface_receiver));
  // Copied here because the token itself is moved into the worker below.
  realtime_token = token;
  auto endpoint = core->endpoint();
  // A set realtime_spawner takes the place of the real worker and gets the same arguments. Only
  // the chosen branch is evaluated, so each value is moved once.
  realtime_commands.emplace(
      realtime_spawner
          ? realtime_spawner(std::move(endpoint), std::move(token), realtime_generation,
                             std::move(worker_sender))
          : realtime::spawn_realtime_worker(std::move(endpoint), std::move(token),
                                            realtime_generation, std::move(worker_sender)));
  // Asked for at once, without waiting for the link; the Connected signal asks again with true.
  start_remote_sync_with_mode(false);
}

// ---- the drain ----------------------------------------------------------------------------------

void MessengerApp::poll_realtime(FrameHost &host, double now) {
  if (!realtime_signals) return;
  // The channel is emptied before any handler runs, so signals that arrive during handling wait
  // for the next call.
  std::vector<RealtimeSignal> signals;
  for (;;) {
    auto signal = realtime_signals->try_recv();
    if (signal) {
      signals.push_back(std::move(*signal));
      continue;
    }
    // The relay is gone, so the worker has to be started again. Signals already collected are
    // still handled below.
    if (signal.error() == common::channel::TryRecvError::disconnected) realtime_token.reset();
    break;
  }

  // What the link may have missed while it was away.
  const auto refresh_reactions = [this] {
    ++reaction_refresh_counter;
    reaction_next_refresh = 0;
    message_styles.refresh_wanted = true;
  };
  const auto own_user = [this](int64_t user) {
    return active_profile && active_profile->public_user_id == user;
  };

  for (RealtimeSignal &signal : signals) {
    // With generation 5 current, a late signal from worker 4 is skipped and cannot change the new
    // connection's state.
    if (signal.generation != realtime_generation) continue;
    std::visit(
        Overloaded{
            [&](RealtimeSignal::Connected &) {
              game_activity.socket_connected();
              refresh_reactions();
              // Only an earlier realtime error is replaced, such as "Realtime: timeout"; a status
              // text from elsewhere stays.
              if (status.size() >= 9 && status.starts_with("Realtime:"))
                status = "Realtime connected.";
              start_remote_sync_with_mode(true);
            },
            [&](RealtimeSignal::Disconnected &d) {
              status = "Realtime: " + d.error;
              // realtime_token stays set, so this signal alone does not start a second worker.
              game_activity.set_connection(std::nullopt);
            },
            [&](RealtimeSignal::ServerError &e) { status = "Realtime: " + e.message; },
            [&](RealtimeSignal::SyncRequired &) {
              refresh_reactions();
              start_remote_sync_with_mode(true);
            },
            [&](RealtimeSignal::ChatSyncRequired &s) {
              user_card_refreshed_at = -100.0;
              start_remote_chat_sync(std::move(s.chat_id), std::move(s.pinned_message_id));
            },
            [&](RealtimeSignal::ChatHistorySyncRequired &s) {
              start_incoming_sync(std::move(s.chat_id), std::nullopt, true);
            },
            [&](RealtimeSignal::Message &m) {
              // A failed lookup counts as not stored, so the message is fetched rather than
              // missed.
              bool stored = false;
              if (core)
                if (auto found = core->store().has_server_message(m.server_message_id))
                  stored = *found;
              // The sender's flag wins when present; without it, a message already in the store is
              // taken as an update.
              const bool is_update = m.updated.value_or(stored);
              if (active_profile && own_user(m.from_public_user_id) && m.client_message_id &&
                  core) {
                // Our own message came back from the server: the client id finds the local row,
                // which then takes the server's id. The store is marked first, and the row on
                // screen follows only when that succeeded.
                auto marked = core->acknowledge_message_event(m.chat_id, *m.client_message_id,
                                                              m.server_message_id);
                if (marked && *marked) {
                  const auto row = std::ranges::find_if(messages, [&](const auto &message) {
                    return message.outgoing && message.client_message_id == m.client_message_id;
                  });
                  if (row != messages.end()) {
                    row->server_message_id = m.server_message_id;
                    row->status = MessageStatus::synced;
                  }
                }
              }
              // Skips only a stored message explicitly flagged as not updated. `stored` was read
              // before the acknowledgement above, so an own message marked just now is still
              // synced.
              if (!stored || is_update)
                start_incoming_sync(m.chat_id, m.server_message_id, is_update);
              // A missing flag does not equal true, so such a message goes on to the notification
              // checks even when is_update is set. The return leaves this handler only; the loop
              // goes on with the next signal.
              if (m.updated == true) return;
              std::string id(common::utf8::trim(m.server_message_id));
              // One notification per server id: an id already handled, or still pending in the
              // check below, is not queued again. An empty id could not be told apart from others
              // and is dropped.
              if (id.empty() || handled_server_message_ids.contains(id)) return;
              if (std::ranges::any_of(pending_message_notifications,
                                      [&](const auto &p) { return p.server_message_id == id; }))
                return;
              // Own messages need no notification; their id is recorded so that a repeat ends at
              // the check above.
              if (own_user(m.from_public_user_id)) {
                handled_server_message_ids.insert(std::move(id));
                return;
              }
              // The fields are moved only here, after the sync calls have used them. A negative
              // attachment count becomes 0, where a bare cast would turn -1 into 4294967295.
              pending_message_notifications.push_back(
                  {std::move(m.chat_id), std::move(id), std::move(m.from_username),
                   std::move(m.avatar_path), m.from_public_user_id, now,
                   static_cast<uint32_t>(std::max(m.attachment_count, 0))});
            },
            [&](RealtimeSignal::MessageDeleted &d) {
              if (!core) return;
              auto applied = core->apply_remote_message_deleted(d.chat_id, d.server_message_id);
              if (applied)
                reload_chats();
              else
                status = applied.error().to_string();
            },
            [&](RealtimeSignal::ReactionUpdated &r) {
              reactions.changed(r.chat_id, r.server_message_id, r.version);
            },
            [&](RealtimeSignal::CallChanged &) { calls.ui.refresh(); },
            [&](RealtimeSignal::Typing &t) { update_typing_notice(t, now); },
            [&](RealtimeSignal::Presence &p) {
              const PresenceTexts texts = presence_texts(p.status);
              // The result is ignored: the copies in memory are updated below even when the store
              // cannot be.
              if (core)
                (void)core->store().connection().execute(
                    "UPDATE chat_members SET status = ?1, last_seen_label = ?2, updated_at = ?3 "
                    "WHERE public_user_id = ?4 AND show_last_seen != 0",
                    texts.status, texts.label, common::clock::now_unix(), p.public_user_id);
              // The same person can be held in several chats, in the contacts and in the open user
              // card, each a separate copy that has to change.
              for (auto &[chat, members] : members_by_chat)
                for (ChatMember &member : members)
                  apply_presence(member, p.public_user_id, texts);
              for (ChatMember &member : contacts)
                apply_presence(member, p.public_user_id, texts);
              if (user_card_member) apply_presence(*user_card_member, p.public_user_id, texts);
            },
            [&](RealtimeSignal::SecurityNotification &n) {
              // notifications_enabled and the window's focus are not consulted here, unlike for
              // game activity: the message goes to the status, a toast and the desktop.
              status = n.message;
              show_toast(n.message, now);
              notifications::MessageNotification notice;
              notice.title = tr("Безопасность Velmora", "Velmora security");
              notice.body = n.message;
              notice.sound = true;
              notification_dispatch.standalone(std::move(notice));
            },
            [&](RealtimeSignal::GameActivity &g) {
              // Called before the settings are checked, so the activity state stays current with
              // notifications off.
              const auto started =
                  game_activity.receive(g.public_user_id, g.connection_id, std::move(g.activity));
              if (!started || !notifications_enabled) return;
              // Looked up only after the cheap checks, as it may read the store. Unknown and
              // blocked users cause no notice.
              const auto contact = known_member(*this, g.public_user_id);
              if (!contact || std::ranges::any_of(blocked_users, [&](const auto &b) {
                    return b.public_user_id == g.public_user_id;
                  }))
                return;
              const std::string name = contact->display_name();
              const std::string text = english() ? name + " is now playing " + started->name
                                                 : name + " теперь играет в " + started->name;
              // Chooses one channel: a desktop notification when the window is out of sight or the
              // focus check asks for it, otherwise a toast.
              const bool background =
                  hidden_in_tray || minimized ||
                  should_dispatch_system_notification(host.viewport(), host.ctx().input().focused);
              if (!background) {
                show_toast(text, now);
                return;
              }
              notifications::MessageNotification notice;
              notice.title = tr("Игровая активность", "Game activity");
              notice.body = text;
              notice.sound = true;
              notice.avatar_path = contact->avatar_path;
              notification_dispatch.standalone(std::move(notice));
            },
            [&](RealtimeSignal::GameActivityReady &r) {
              game_activity.set_connection(r.session_number);
            },
        },
        signal.value);
  }
}

// Keeps one notice per chat and user, keyed like "c7:42" for user 42 in chat c7. Typing by the
// signed-in user, for instance on another device, is ignored.
void MessengerApp::update_typing_notice(const RealtimeSignal::Typing &typing, double now) {
  if (active_profile && active_profile->public_user_id == typing.from_public_user_id) return;
  std::string key = std::string(common::utf8::trim(typing.chat_id)) + ":" +
                    std::to_string(typing.from_public_user_id);
  if (!typing.is_typing) {
    typing_notices.erase(key);
    return;
  }
  std::optional<std::string> display_name;
  if (current_chat_id) {
    const auto chat =
        std::ranges::find_if(chats, [&](const auto &c) { return c.id == *current_chat_id; });
    // Signals carry the server's chat id while members_by_chat uses the local one, so the open
    // chat links the two. For other chats the user name is shown.
    if (chat != chats.end() && chat->remote_id == typing.chat_id) {
      if (const auto members = members_by_chat.find(chat->id); members != members_by_chat.end()) {
        const auto member = std::ranges::find_if(members->second, [&](const ChatMember &m) {
          return m.public_user_id == typing.from_public_user_id;
        });
        if (member != members->second.end()) display_name = member->display_name();
      }
    }
  }
  // Leading @ signs are removed before one is added, so "sam", "@sam" and "@@sam" all become
  // "@sam".
  if (!display_name) {
    std::string_view name = typing.from_username;
    while (name.starts_with('@'))
      name.remove_prefix(1);
    display_name = "@" + std::string(name);
  }
  // A repeated typing signal replaces the notice and moves its end to typing_notice_seconds from
  // now, so a lost stop signal leaves an end time behind.
  typing_notices.insert_or_assign(
      std::move(key), TypingNotice{typing.chat_id, typing.from_username, std::move(*display_name),
                                   typing.from_public_user_id, now + typing_notice_seconds});
}

} // namespace app
