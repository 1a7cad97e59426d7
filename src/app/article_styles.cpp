// Steps 18 to 20 of the frame: the article editor follows the account, its hidden players are
// paused and the publications' answers are taken; the message styles follow the account, take
// their job's answer and are fetched for the open chat's authors while the window shows: when the
// chat or its authors change and after the realtime link reconnects, never on a timer.
// Publications and style jobs wake the window when they answer.
#include "app/messenger_app.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include "common/services.hpp"
#include "screens/account_guard.hpp"

namespace app {
namespace {

namespace msu = message_styles_ui;

std::optional<int64_t> profile_id(const std::optional<client_core::models::UserProfile> &profile) {
  return profile ? std::optional<int64_t>(profile->id) : std::nullopt;
}

} // namespace

// ---- step 18: the article editor ----------------------------------------------------------------

void MessengerApp::apply_article_results(double now) {
  article_ui::ArticleUi &a = articles;
  const std::optional<int64_t> owner = profile_id(active_profile);
  if (a.owner != owner) {
    a = article_ui::ArticleUi{};
    a.owner = owner;
  }

  // Only the draft in the editor may play; a failed pause is tried again next frame.
  for (auto &[chat_id, draft] : a.drafts) {
    if (a.open_chat == chat_id) continue;
    for (auto &[path, preview] : draft.previews)
      if (preview.playing) article_ui::pause(preview);
  }

  std::vector<article_ui::Publication> pending;
  for (article_ui::Publication &publication : std::exchange(a.publications, {})) {
    auto answer = publication.receiver.try_recv();
    if (!answer && answer.error() == common::channel::TryRecvError::empty) {
      pending.push_back(std::move(publication));
      continue;
    }
    if (answer && *answer) {
      reload_chats();
      reload_messages();
      keep_messages_at_newest = current_chat_id == publication.chat_id;
      continue;
    }
    const std::string text =
        answer ? answer->error() : tr("Не удалось отправить статью", "Could not send article");
    // No other draft opened for this chat while it was pending, so nothing is replaced.
    a.drafts.insert_or_assign(publication.chat_id, std::move(publication.draft));
    a.error = text;
    show_toast(text, now);
  }
  a.publications = std::move(pending);
}

// ---- steps 19 and 20: the message styles --------------------------------------------------------

std::filesystem::path MessengerApp::message_styles_path() const {
  return services::app_data_directory() / "preferences" /
         ("message-styles-" + std::to_string(message_styles.account.value_or(0)) + ".json");
}

void MessengerApp::poll_message_styles(FrameHost &host, double now) {
  msu::MessageStylesUi &m = message_styles;
  const std::optional<int64_t> account = profile_id(active_profile);
  if (m.account != account) {
    m = msu::MessageStylesUi{};
    m.account = account;
    if (account) m.styles = msu::read_cache(message_styles_path());
  }
  record(FrameStep::message_style_fetch);
  if (!active_profile) return;
  const std::string own = msu::normalize_username(active_profile->username);

  if (m.pending_job) {
    auto answer = m.pending_job->try_recv();
    if (!answer && answer.error() == common::channel::TryRecvError::empty) return;
    m.pending_job.reset();
    const std::string status_before = m.status;
    bool changed = false;
    if (!answer) {
      m.status = tr("Не удалось синхронизировать стили", "Style synchronization failed");
    } else if (!*answer) {
      m.status = answer->error();
    } else {
      changed = m.apply(**answer, own);
      m.status = (*answer)->saved ? tr("Сохранено для всех клиентов", "Saved for all clients")
                                  : std::string();
      // The file is rewritten only when it would differ.
      if (changed || m.file_stale) {
        auto written = msu::write_cache(message_styles_path(), m.styles);
        m.file_stale = !written;
        if (!written) m.status = written.error();
      }
    }
    // An answer that changes nothing draws nothing.
    if (changed || m.status != status_before) host.request_repaint();
  }

  // Without the interface's client core the window only shows why; nothing is fetched.
  if (m.pending_job || hidden_in_tray || minimized || !core) return;
  std::vector<std::string> authors;
  authors.reserve(messages.size());
  for (const auto &message : messages)
    authors.push_back(message.author_name);
  std::vector<std::string> names = msu::wanted_names(authors, own);
  if (names.empty()) return; // nothing to ask for: no job at all
  if (!m.refresh_wanted && now < m.next_poll_at && names == m.requested_names &&
      current_chat_id == m.requested_chat)
    return;
  m.requested_names = names;
  m.requested_chat = current_chat_id;
  m.refresh_wanted = false;
  m.next_poll_at = now + msu::refetch_seconds;
  auto [sender, receiver] = common::channel::Channel<msu::StyleJobResult>::bounded(1);
  m.pending_job.emplace(std::move(receiver));
  try {
    std::thread([sender = std::move(sender), names = std::move(names),
                 target = screens::account_guard::target_of(*this),
                 done = worker_done()]() mutable {
      (void)sender.try_send(msu::fetch_styles(target, names));
      done();
    }).detach();
  } catch (const std::system_error &) {
  }
}

} // namespace app
