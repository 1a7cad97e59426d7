// What the composer's Send does: save an edit, forward the chosen messages with the comment, or
// store a new text and hand it to its chat's delivery thread; and our own typing notices.
#include "screens/composer.hpp"

#include "app/messenger_app.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/voice.hpp"
#include "client_core/storage/account_storage.hpp"
#include "common/atomic_file.hpp"
#include "common/step_hook.hpp"
#include "common/utf8.hpp"
#include "screens/account_guard.hpp"
#include "screens/gifs/media.hpp"

#include <sys/random.h>

#include <fstream>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <expected>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

namespace screens::composer {

uint64_t voice_duration_ms(std::size_t samples) {
  return static_cast<uint64_t>(samples) * 1000u / 16000u;
}

std::filesystem::path gif_staging_folder(const std::filesystem::path &database) {
  const std::filesystem::path parent = database.parent_path();
  return parent.empty() ? std::filesystem::path("gif-staging") : parent / "gif-staging";
}

std::string_view gif_staging_extension(std::span<const uint8_t> animation) {
  return gifs::has_webm_signature(animation) ? "webm" : "mp4";
}

std::expected<std::string, std::string> gif_staging_name(std::span<const uint8_t> animation) {
  // Two 64-bit values of the system's random source: 128 bits, so sends never collide.
  uint64_t values[2] = {0, 0};
  auto *bytes = reinterpret_cast<unsigned char *>(values);
  std::size_t filled = 0;
  while (filled < sizeof values) {
    const ssize_t got = getrandom(bytes + filled, sizeof values - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()).message());
    }
    filled += static_cast<std::size_t>(got);
  }
  char digits[33];
  std::snprintf(digits, sizeof digits, "%016llx%016llx", static_cast<unsigned long long>(values[0]),
                static_cast<unsigned long long>(values[1]));
  return "gif-" + std::string(digits) + "." + std::string(gif_staging_extension(animation));
}

std::expected<std::filesystem::path, std::string>
stage_gif(const std::filesystem::path &database, std::span<const uint8_t> animation) {
  const std::filesystem::path folder = gif_staging_folder(database);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  const auto name = gif_staging_name(animation);
  if (!name) return std::unexpected(name.error());
  const std::filesystem::path file = folder / *name;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(animation.data()),
              static_cast<std::streamsize>(animation.size()));
    out.close();
    if (!out) {
      std::filesystem::remove(file, error);
      return std::unexpected(std::make_error_code(std::errc::io_error).message());
    }
  }
  common::step_hook::reached("gif staged");
  return file;
}

bool is_gif_staging_name(std::string_view name) {
  constexpr std::string_view prefix = "gif-";
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  if (name.size() < 33 || name[32] != '.') return false;
  const bool hex = std::ranges::all_of(name.substr(0, 32), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  const std::string_view extension = name.substr(33);
  return hex && (extension == "mp4" || extension == "webm");
}

std::size_t remove_stale_gif_staging(const std::filesystem::path &data, std::chrono::seconds age) {
  namespace account_storage = client_core::storage::account_storage;
  const auto clean = [&](const std::filesystem::path &database) {
    return common::atomic_file::remove_own_files(gif_staging_folder(database), is_gif_staging_name,
                                                 age);
  };
  std::size_t removed = clean(data / account_storage::database_file_name);
  std::error_code error;
  // Each signed-in account's database is in a folder of its own under "accounts".
  for (std::filesystem::directory_iterator entries(data / account_storage::accounts_folder_name,
                                                   error),
       end;
       !error && entries != end; entries.increment(error)) {
    std::error_code status_error;
    if (!std::filesystem::is_directory(entries->symlink_status(status_error)) || status_error)
      continue;
    removed += clean(entries->path() / account_storage::database_file_name);
  }
  return removed;
}

} // namespace screens::composer

namespace app {
namespace {

using client_core::models::Chat;
using client_core::models::Message;
using client_core::service::ClientCore;
using client_core::service::CoreError;
using client_core::service::CoreResult;
using screens::composer::DeliveryJob;

// A worker's own core over the application's database.
CoreResult<ClientCore> open_core(const std::filesystem::path &database,
                                 const client_core::protocol::server_endpoint::ServerEndpoint &at) {
  auto store = client_core::storage::SqliteStore::open(database);
  if (!store) return std::unexpected(CoreError::database(std::move(store.error())));
  return ClientCore(std::move(*store), at);
}

// One delivery thread: its jobs in arrival order, one result each, until its queue is dropped.
void run_delivery_queue(common::channel::Receiver<DeliveryJob> jobs, std::filesystem::path database,
                        client_core::protocol::server_endpoint::ServerEndpoint endpoint, Waker wake,
                        LiveThreads::Token) {
  std::optional<ClientCore> core;
  while (auto job = jobs.recv()) {
    SendWorkerResult result{std::string(screens::composer::message_sent_text), job->chat_id, true};
    if (!core) {
      // A failed open fails this job only; the next one tries again.
      if (auto opened = open_core(database, endpoint))
        core.emplace(std::move(*opened));
      else
        result = {opened.error().to_string(), job->chat_id, false};
    }
    if (core) {
      if (auto delivered = core->deliver_text_message(job->message_id); !delivered)
        result = {delivered.error().to_string(), job->chat_id, false};
    }
    (void)job->result.send(std::move(result));
    wake.request();
  }
}

// The forward job: the comment first, so it is never lost to a failing forward, then each
// message in the order chosen; the first error ends it. Only for the account it was started
// for: local ids mean other messages in another account's store.
void run_forward_job(common::channel::Sender<SendWorkerResult> reply, std::string comment,
                     std::vector<int64_t> ids, int64_t chat_id,
                     screens::account_guard::AccountTarget target, Waker wake,
                     LiveThreads::Token) {
  const auto outcome = [&]() -> std::expected<void, std::string> {
    auto core = screens::account_guard::open_for(target);
    if (!core) return std::unexpected(std::move(core.error()));
    if (!comment.empty())
      if (auto sent = core->send_local_text_reply_with_forward(chat_id, comment, std::nullopt,
                                                               std::nullopt);
          !sent)
        return std::unexpected(sent.error().to_string());
    for (const int64_t id : ids)
      if (auto forwarded = core->forward_message(id, chat_id); !forwarded)
        return std::unexpected(forwarded.error().to_string());
    return {};
  }();
  SendWorkerResult result{"Forwarded " + std::to_string(ids.size()) + " message(s).", chat_id,
                          true};
  if (!outcome) result = {outcome.error(), chat_id, false};
  (void)reply.send(std::move(result));
  wake.request();
}

// The GIF job: the animation (the library's copy, else downloaded and checked) staged under a
// random name beside the database, sent as an animation message, and the GIF made the library's
// most recent. The staging file goes whatever the send gave.
SendWorkerResult send_gif(ClientCore &core, const std::filesystem::path &database, int64_t owner,
                          int64_t chat_id, std::optional<int64_t> reply_to,
                          const gif_types::Gif &gif) {
  auto media = gifs::media(core, owner, gif);
  if (!media) return {std::move(media.error()), chat_id, false};
  const auto staged = screens::composer::stage_gif(database, *media);
  if (!staged) return {staged.error(), chat_id, false};
  const std::filesystem::path &file = *staged;
  std::error_code error;
  // The sender copies the file into its cache; this one is only the hand-over.
  auto sent = core.send_local_animation_with_caption(owner, chat_id, file, "", reply_to, false);
  std::filesystem::remove(file, error);
  if (!sent) return {sent.error().to_string(), chat_id, false};
  (void)core.remember_gif(owner, gif, *media, false);
  return {std::string(screens::composer::gif_sent_text), chat_id, true};
}

// After a sent GIF: its preview fetched once into the new library row, and the share told to the
// server. Neither changes the result the user saw.
void follow_up_gif(ClientCore &core, int64_t owner, const gif_types::Gif &gif) {
  (void)gifs::thumbnail(core, owner, gif);
  (void)core.share_gif(owner, gif);
}

// Whether this job stored a row for the note: an outgoing voice message newer than `before`.
bool note_row_stored(ClientCore &core, int64_t chat_id, std::optional<int64_t> before) {
  auto newest = core.store().latest_messages_from(chat_id, 8, std::nullopt);
  if (!newest) return true; // unknown: the row may exist, and with it the cached copy
  return std::ranges::any_of(*newest, [&](const Message &m) {
    return m.outgoing && m.kind == client_core::models::MessageKind::voice &&
           (!before || m.id > *before);
  });
}

} // namespace

// The voice draft job: the note goes out as a voice message with its caption, its duration is
// stored, and it is transcribed when a speech model is installed. The recording is removed once
// the note's row holds its own copy; a note that never got a row keeps its recording, and the
// result names it.
SendWorkerResult run_voice_draft_job(const screens::account_guard::AccountTarget &target,
                                     screens::composer::VoiceDraftJob job) {
  namespace voice = client_core::voice;
  const std::filesystem::path recording = job.recording_path;
  bool keep_recording = false;
  const auto outcome = [&]() -> std::expected<std::string, std::string> {
    auto core = screens::account_guard::open_for(target);
    if (!core) {
      keep_recording = true;
      return std::unexpected(std::move(core.error()));
    }
    std::optional<int64_t> before;
    if (auto newest = core->store().latest_messages_from(job.chat_id, 1, std::nullopt);
        newest && !newest->empty())
      before = newest->back().id;
    const client_core::service::LocalFile file{job.recording_path, false};
    auto sent =
        core->send_local_files_typed(job.chat_id, std::span(&file, 1), job.caption, job.reply_to,
                                     client_core::service::VideoSendQuality::P1080,
                                     client_core::models::MessageKind::voice, std::nullopt);
    if (!sent) {
      keep_recording = !note_row_stored(*core, job.chat_id, before);
      return std::unexpected(sent.error().to_string());
    }
    common::step_hook::reached("voice note sent");
    const auto duration =
        static_cast<int64_t>(screens::composer::voice_duration_ms(job.pcm.size()));
    const auto model = voice::VoicePipeline::whisper_model_path();
    if (auto saved = core->save_voice_metadata(sent->id, duration, model ? "processing" : "failed");
        !saved)
      return std::unexpected(saved.error().to_string());
    if (!model) return std::string(screens::composer::voice_sent_without_model_text);
    std::string failure;
    if (auto transcript = voice::VoicePipeline::transcribe_pcm_isolated(job.pcm, *model,
                                                                        std::nullopt)) {
      auto stored = core->save_voice_transcription(
          sent->id, transcript->text, transcript->language,
          static_cast<int64_t>(std::min<uint64_t>(transcript->duration_ms, INT64_MAX)));
      if (stored) return std::string(screens::composer::voice_transcribed_text);
      failure = stored.error().to_string();
    } else {
      failure = std::move(transcript.error());
    }
    // The note itself went out: only its transcription failed.
    (void)core->save_voice_metadata(sent->id, duration, "failed");
    return std::string(screens::composer::voice_transcription_failed_prefix) + failure;
  }();
  if (!keep_recording) {
    std::error_code ignored;
    std::filesystem::remove(recording, ignored);
  }
  if (!outcome) {
    std::string text = outcome.error();
    if (keep_recording)
      text += std::string(screens::composer::voice_recording_kept_infix) + recording.string();
    return {std::move(text), job.chat_id, false};
  }
  return {*outcome, job.chat_id, true};
}

void MessengerApp::send_voice_draft(client_core::voice::VoiceRecording recording, int64_t chat_id,
                                    std::string caption, std::optional<int64_t> reply_to) {
  JobSlot<SendWorkerResult> slot;
  auto reply = slot.start();
  screens::composer::VoiceDraftJob job{std::move(recording.path), std::move(recording.pcm),
                                       std::move(caption), chat_id, reply_to};
  const std::filesystem::path path = job.recording_path;
  try {
    std::thread([target = screens::account_guard::target_of(*this), job = std::move(job),
                 reply = std::move(reply), wake = waker, live = live_threads.enter()]() mutable {
      (void)reply.send(run_voice_draft_job(target, std::move(job)));
      wake.request();
    }).detach();
  } catch (const std::system_error &) {
    // The job went with the thread that never started; its file is removed here, and the frame
    // reports the job stopped.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  send_workers.push_back(std::move(slot));
}

void MessengerApp::send_picked_gif(int64_t chat_id, std::optional<int64_t> reply_to,
                                   gif_types::Gif gif) {
  JobSlot<SendWorkerResult> slot;
  auto reply = slot.start();
  // The picker's starter counts the thread for the exit; one that cannot start drops the sender
  // with its body, and the frame then reports "Send worker stopped.".
  (void)gif_picker.services.start([target = screens::account_guard::target_of(*this), chat_id,
                                   reply_to, gif = std::move(gif), reply = std::move(reply),
                                   wake = waker]() mutable {
    auto core = screens::account_guard::open_for(target);
    if (!core) {
      (void)reply.send({std::move(core.error()), chat_id, false});
      wake.request();
      return;
    }
    const int64_t owner = target.profile.value_or(0);
    const SendWorkerResult result = send_gif(*core, target.database, owner, chat_id, reply_to, gif);
    const bool sent = result.success;
    (void)reply.send(result);
    wake.request();
    if (sent) follow_up_gif(*core, owner, gif);
  });
  send_workers.push_back(std::move(slot));
}

void MessengerApp::start_delivery_thread(common::channel::Receiver<DeliveryJob> jobs) {
  if (delivery_thread_starter) {
    delivery_thread_starter(std::move(jobs));
    return;
  }
  std::thread(run_delivery_queue, std::move(jobs), core->store().path(), core->endpoint(), waker,
              live_threads.enter())
      .detach();
}

void MessengerApp::queue_text_delivery(int64_t chat_id, int64_t message_id) {
  if (!core) return;
  auto &queue = delivery_queues[static_cast<std::size_t>(chat_id) & 3];
  // A queue whose thread has ended gets one fresh thread; when that one cannot take the job
  // either, the message is marked failed so that it can be sent again from its menu.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!queue) {
      auto [sender, receiver] = common::channel::Channel<DeliveryJob>::unbounded();
      try {
        start_delivery_thread(std::move(receiver));
      } catch (const std::system_error &) {
        break;
      }
      queue.emplace(std::move(sender));
    }
    JobSlot<SendWorkerResult> slot;
    auto result = slot.start();
    if (queue->send({chat_id, message_id, std::move(result)})) {
      send_workers.push_back(std::move(slot));
      return;
    }
    queue.reset();
  }
  (void)core->store().mark_message_failed(message_id);
  JobSlot<SendWorkerResult> slot;
  (void)slot.start().send(
      {std::string(screens::composer::delivery_unavailable_text), chat_id, false});
  send_workers.push_back(std::move(slot));
}

// ---- typing notices ----------------------------------------------------------------------------

void MessengerApp::emit_typing_for_remote(std::string_view remote_id, bool is_typing) {
  if (!realtime_commands || remote_id.empty()) return;
  // A worker that is gone drops the notice; the next one starts without it.
  (void)realtime_commands->send(client_core::realtime::RealtimeCommand{
      client_core::realtime::RealtimeCommand::Typing{std::string(remote_id), is_typing}});
}

void MessengerApp::update_outgoing_typing_state(double now) {
  const Chat *chat = screens::composer::listed_chat(chats, current_chat_id);
  std::optional<std::string_view> target;
  if (chat != nullptr && chat->remote_id && !chat->remote_id->empty()) target = *chat->remote_id;
  for (const auto &sent :
       outgoing_typing.changed(target, common::utf8::is_blank(composer_text), now))
    emit_typing_for_remote(sent.chat_id, sent.is_typing);
}

void MessengerApp::stop_outgoing_typing() {
  if (auto sent = outgoing_typing.stop()) emit_typing_for_remote(sent->chat_id, false);
}

// ---- the three roads of Send -------------------------------------------------------------------

void MessengerApp::save_edited_message() {
  const int64_t chat_id = *current_chat_id;
  const int64_t message_id = *editing_message_id;
  const auto loaded = std::ranges::find(messages, message_id, &Message::id);
  std::optional<int64_t> message_chat;
  bool on_server = false;
  if (loaded != messages.end()) {
    message_chat = loaded->chat_id;
    on_server = loaded->server_message_id.has_value();
  } else if (core) {
    if (auto stored = core->store().message(message_id); stored && *stored) {
      message_chat = (*stored)->chat_id;
      on_server = (*stored)->server_message_id.has_value();
    }
  }
  // An edit started in another chat never changes that chat's message from this one.
  if (core && message_chat != chat_id) {
    end_edit_mode();
    chat_overlays.replacement_files.clear();
    chat_overlays.replacing_attachments = false;
    return;
  }
  auto &overlays = chat_overlays;
  const bool files = overlays.replacing_attachments;
  std::optional<std::vector<std::filesystem::path>> paths;
  if (files) paths.emplace(overlays.replacement_files.begin(), overlays.replacement_files.end());
  const CoreResult<void> edited =
      core ? core->edit_message_with_attachments(message_id, composer_text, paths)
           : CoreResult<void>(std::unexpected(CoreError::chat_missing(chat_id)));
  if (!edited) {
    if (edited.error().kind() != CoreError::Kind::empty_body) status = edited.error().to_string();
    return;
  }
  stop_outgoing_typing();
  end_edit_mode();
  overlays.replacement_files.clear();
  overlays.replacing_attachments = false;
  overlays.file_pick.reset();
  focus_composer = true;
  reload_chats();
  reload_messages();
  // The core sends a message's new files with the edit, so the server's copy has them too.
  status = files && on_server ? tr("Файлы заменены.", "Files replaced.")
                              : tr("Сообщение изменено.", "Message edited.");
}

void MessengerApp::start_forward_job(std::string comment, std::vector<int64_t> ids,
                                     int64_t chat_id) {
  if (!core) return;
  JobSlot<SendWorkerResult> slot;
  auto reply = slot.start();
  try {
    std::thread(run_forward_job, std::move(reply), std::move(comment), std::move(ids), chat_id,
                screens::account_guard::target_of(*this), waker, live_threads.enter())
        .detach();
  } catch (const std::system_error &) {
    // The job's sender went with the thread that never started: the frame reports it stopped.
  }
  send_workers.push_back(std::move(slot));
}

void MessengerApp::start_forward_to_chat(int64_t chat_id, std::vector<int64_t> ids) {
  start_forward_job({}, std::move(ids), chat_id);
}

void MessengerApp::forward_pending_messages(int64_t chat_id) {
  auto &w = window_layer;
  std::vector<int64_t> ids = std::exchange(w.pending_forward_ids, {});
  start_forward_job(common::utf8::trimmed(composer_text), std::move(ids), chat_id);
  stop_outgoing_typing();
  composer_text.clear();
  w.pending_forward_preview.clear();
  reply_to_message_id.reset();
  focus_composer = true;
  status = tr("Пересылка выполняется в фоне...", "Forwarding in background...");
  keep_messages_at_newest = true;
}

void MessengerApp::send_current_message() {
  if (!current_chat_id) return;
  if (editing_message_id) {
    save_edited_message();
    return;
  }
  const Chat *chat = screens::composer::listed_chat(chats, current_chat_id);
  if (chat == nullptr || !screens::composer::can_write_chat(*chat)) return;
  const int64_t chat_id = chat->id;
  if (!window_layer.pending_forward_ids.empty()) {
    if (core) forward_pending_messages(chat_id);
    return;
  }
  if (common::utf8::is_blank(composer_text) || !core) return;
  // A reply quotes only a message of this chat.
  if (reply_to_message_id && std::ranges::none_of(messages, [&](const Message &m) {
        return m.id == *reply_to_message_id && m.chat_id == chat_id;
      }))
    reply_to_message_id.reset();
  // The text goes as typed; the core decides about its spaces.
  auto queued = core->queue_text_message(chat_id, composer_text, reply_to_message_id, std::nullopt);
  if (!queued) {
    status = queued.error().to_string();
    return;
  }
  queue_text_delivery(chat_id, queued->id);
  reload_messages();
  stop_outgoing_typing();
  composer_text.clear();
  reply_to_message_id.reset();
  focus_composer = true;
  status = tr("Отправка в фоне...", "Sending in background...");
  keep_messages_at_newest = true;
}

} // namespace app
