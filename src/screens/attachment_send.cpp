/*
 * Turns the open attachment draft, or a picture of a QR card, into a SendJob, runs it on a worker
 * thread and takes the answer back in the frame step. A draft that needs GIF or ZIP work goes to a
 * preparation worker first and is sent by a later call, once it carries prepared attachments.
 * While its send runs, the draft waits in draft_sends beside a channel of one bool that
 * apply_results polls: true drops the record, while false or a vanished worker can put the draft
 * back in the panel. The workers read copies, so the panel and composer may change meanwhile.
 */
#include "screens/attachment_send.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>

#include "app/messenger_app.hpp"
#include "app/worker_start.hpp"
#include "common/utf8.hpp"
#include "screens/account_guard.hpp"
#include "screens/attachment_draft.hpp"
#include "screens/attachment_prepare.hpp"
#include "screens/message_payloads.hpp"

namespace screens::attachment_send {
namespace {

namespace ad = screens::attachment_draft;
using client_core::service::VideoSendQuality;
// The shortest time between two timeline reloads made just to move the upload strips, so about two
// a second at most.
constexpr auto kUploadViewInterval = std::chrono::milliseconds(500);

// Empty when nobody is signed in. Two empty answers compare equal, so a draft sent while signed
// out still matches its owner in apply_results if nobody has signed in since.
std::optional<int64_t> signed_in_account(const app::MessengerApp &app) {
  return app.active_profile ? std::optional<int64_t>(app.active_profile->id) : std::nullopt;
}

// Maps the draft's stored number to the core's enum. 1 and 3 have values of their own; 2, 0 and
// unknown numbers all fall to 1080P, so a strange setting still sends.
VideoSendQuality quality_of(int stored) {
  switch (stored) {
  case 1:
    return VideoSendQuality::Range480To1080;
  case 3:
    return VideoSendQuality::P1440;
  default:
    return VideoSendQuality::P1080;
  }
}

// Copies everything the send needs on the interface thread, including the account and the reply
// target as they are now. The worker then reads neither the app nor the draft, which may both
// change while it runs.
SendJob job_for(app::MessengerApp &app, const ad::AttachmentDraft &draft, int64_t chat_id) {
  SendJob job;
  job.target = account_guard::target_of(app);
  job.chat_id = chat_id;
  job.files.reserve(draft.paths.size());
  // A file without a flag of its own goes without a spoiler rather than not at all.
  for (std::size_t i = 0; i < draft.paths.size(); ++i)
    job.files.push_back({draft.paths[i], i < draft.spoilers.size() && draft.spoilers[i]});
  job.caption = draft.caption;
  job.reply_to_message_id = app.reply_to_message_id;
  job.quality = quality_of(draft.video_quality);
  // Without prepared attachments this is false, so a draft that skipped the preparation goes out
  // as ordinary files.
  job.animation = draft.prepared_attachments && draft.prepared_attachments->animation;
  job.owned_files = draft.owned_files;
  job.group_files = draft.group_files;
  job.send_as_qr = draft.send_as_qr;
  return job;
}

// A failed draft back in the panel: the panel's own when none is open, else its files appended to
// the open one. Prepared copies cannot join another draft; the failed message in the timeline
// keeps those files.
void give_back(app::MessengerApp &app, app::DraftSend &record) {
  auto &open = app.media_jobs.attachment_draft;
  if (!open) {
    open = std::move(record.draft);
    return;
  }
  if (record.draft.prepared_attachments) return;
  // The handles that keep pasted images on disk must move too: the record ends right after this
  // call, while the paths appended below still point at those files.
  std::ranges::move(record.draft.owned_files, std::back_inserter(open->owned_files));
  // Flags are matched to paths by index, so the open draft's list is brought to full length first.
  // With 3 paths and 1 flag, the first returned file's flag would otherwise land at index 1 and
  // mark the wrong file.
  open->spoilers.resize(open->paths.size(), false);
  for (std::size_t i = 0; i < record.draft.paths.size(); ++i) {
    open->paths.push_back(record.draft.paths[i]);
    open->spoilers.push_back(i < record.draft.spoilers.size() && record.draft.spoilers[i]);
  }
}

} // namespace

// Runs prepare_with_options on copies of the draft's paths and flags, so the draft stays open and
// unchanged here. The chat and the account are fixed at the start and travel with both the pending
// record and the result.
void start_preparation(app::MessengerApp &app, const ad::AttachmentDraft &draft,
                       std::vector<bool> needs_zip, int64_t chat_id) {
  auto [sender, receiver] = common::channel::Channel<app::PreparationResult>::unbounded();
  const std::optional<int64_t> owner = signed_in_account(app);
  auto result =
      std::make_shared<common::channel::Sender<app::PreparationResult>>(std::move(sender));
  // The pasted images stay on disk while the preparation reads them.
  const bool started =
      start_worker(app, [result = std::move(result), owned = draft.owned_files, paths = draft.paths,
                         needs_zip = std::move(needs_zip), zip_all = draft.zip_all, chat_id, owner,
                         done = app.worker_done()]() mutable {
        app::PreparationResult prepared =
            attachment_prepare::prepare_with_options(paths, needs_zip, zip_all);
        // A successful result is stamped with the chat and account it was made for; an error
        // passes on as it is.
        if (prepared) {
          prepared->chat_id = chat_id;
          prepared->owner = owner;
        }
        // Nobody waiting any more: the copies go with the unsent value.
        (void)result->send(std::move(prepared));
        // The reading is over, so the hold on the pasted images is given up here rather than when
        // the closure is destroyed.
        owned.clear();
        done();
      });
  // pending_preparation is still unset on this path, so the draft stays open and the user can
  // press send again.
  if (!started) {
    app.status = "Attachment preparation stopped. Please retry.";
    return;
  }
  // Set once the worker is running. From here until it is cleared, send_attachment_draft returns
  // at its first check and apply_results gives no failed draft back.
  app.media_jobs.pending_preparation = app::PendingPreparation{owner, chat_id, std::move(receiver)};
  app.status = app.tr("Подготовка GIF и ZIP…", "Preparing GIF and ZIP…");
}

app::SendWorkerResult run_send(const SendJob &job, bool *in_chat) {
  app::SendWorkerResult result{"", job.chat_id, false};
  // Cleared first, so the early exits below (nobody signed in, no core, a payload that does not
  // encode) report that nothing reached the chat.
  if (in_chat) *in_chat = false;
  // The steps run inside a lambda so that each failure can leave with its error text, which
  // becomes the result's message in one place below.
  auto sent = [&]() -> std::expected<void, std::string> {
    // An animation goes out as the signed-in user's own: nobody signed in has nothing to send.
    if (job.animation && !job.target.profile)
      return std::unexpected(std::string("Sign in before sending"));
    auto core = account_guard::open_for(job.target);
    if (!core) return std::unexpected(std::move(core.error()));
    // A failure after the row was stored leaves a failed message in the timeline; the newest row
    // before and after tells the two failures apart.
    const auto newest = [&]() -> std::optional<int64_t> {
      // One row is enough. A store error and an empty chat both read as no row.
      auto latest = core->store().latest_messages_from(job.chat_id, 1, std::nullopt);
      if (!latest || latest->empty()) return std::nullopt;
      return latest->front().id;
    };
    // Must be read before the first send, or a stored failed message could not be told from the
    // row that was already newest.
    const std::optional<int64_t> before = newest();
    // In a send of one message per file, an earlier file has already changed the newest row. A
    // failure at the third of three files therefore answers true, and the draft is not given back
    // to send the first two again.
    const auto failed = [&](const client_core::service::CoreError &error) {
      if (in_chat) *in_chat = newest() != before;
      return std::unexpected(error.to_string());
    };
    // Tested first, so an animation wins over the QR and grouping flags. It sends the first file
    // alone.
    if (job.animation && !job.files.empty()) {
      auto message = core->send_local_animation_with_caption(
          *job.target.profile, job.chat_id, job.files.front().path, job.caption,
          job.reply_to_message_id, job.files.front().spoiler);
      if (!message) return failed(message.error());
    } else if (job.send_as_qr) {
      // The encoded payload takes the caption's place as the message text; job.caption itself must
      // be the plain text, or it would be encoded twice.
      auto payload = message_payloads::QrCardPayload::encode({job.caption});
      if (!payload) return std::unexpected(std::move(payload.error()));
      // A QR card is read from its picture: always the 1080P road.
      auto message = core->send_local_files_with_options(
          job.chat_id, job.files, *payload, job.reply_to_message_id, VideoSendQuality::P1080);
      if (!message) return failed(message.error());
    } else if (job.group_files || job.files.size() == 1) {
      auto message = core->send_local_files_with_options(job.chat_id, job.files, job.caption,
                                                         job.reply_to_message_id, job.quality);
      if (!message) return failed(message.error());
    } else {
      // Three files make three messages: the first carries the caption, the others an empty one,
      // and all three answer the same message. Callers pass at least one file, as an empty list
      // would end here as a success.
      for (std::size_t i = 0; i < job.files.size(); ++i) {
        auto message = core->send_local_files_typed(
            job.chat_id, std::span(&job.files[i], 1), i == 0 ? job.caption : std::string_view{},
            job.reply_to_message_id, job.quality, client_core::models::MessageKind::message,
            std::nullopt);
        if (!message) return failed(message.error());
      }
    }
    if (in_chat) *in_chat = true;
    return {};
  }();
  if (sent)
    result = {std::string(sent_text), job.chat_id, true};
  else
    result.message = std::move(sent.error());
  return result;
}

// Walks the waiting sends without blocking. Several may answer in one call, yet the timeline is
// reloaded once after the loop.
void apply_results(app::MessengerApp &app) {
  auto &sends = app.media_jobs.draft_sends;
  bool answered = false;
  for (auto it = sends.begin(); it != sends.end();) {
    // Empty means the worker is still busy. Any other error means it went away without an answer,
    // which is handled below like a send that stored nothing.
    auto received = it->sent.try_recv();
    if (!received && received.error() == common::channel::TryRecvError::empty) {
      ++it;
      continue;
    }
    // Dropping the record removes its prepared copies.
    app::DraftSend record = std::move(*it);
    // The record is moved out before the erase because give_back still needs its draft.
    it = sends.erase(it);
    if (record.chat_id == app.current_chat_id) answered = true;
    if (received && *received) continue;
    // The panel belongs to the open chat and account, so a draft sent from another one must not
    // appear in it. A running preparation also blocks the return: it works on paths copied at its
    // start and would miss files added to the open draft now.
    if (record.chat_id == app.current_chat_id && record.owner == signed_in_account(app) &&
        !app.media_jobs.pending_preparation)
      give_back(app, record);
  }
  // The message is stored (sent, or failed and ready to be sent again) either way.
  if (answered) {
    app.reload_messages();
    return;
  }
  // While the open chat's files upload, its stored message is read again now and then, so the
  // tiles' upload strips follow the progress the send writes.
  const auto now = std::chrono::steady_clock::now();
  if (std::ranges::any_of(
          sends, [&](const app::DraftSend &s) { return s.chat_id == app.current_chat_id; }) &&
      now - app.media_jobs.sends_reloaded_at >= kUploadViewInterval) {
    // Stamped before the reload, so the interval runs from the start of one reload to the start of
    // the next.
    app.media_jobs.sends_reloaded_at = now;
    app.reload_messages();
  }
}

} // namespace screens::attachment_send

namespace app {

// Checks the draft in order, and the first failed check leaves it open with a status text. After
// that it either starts the preparation and returns, or starts the send and closes the draft.
void MessengerApp::send_attachment_draft() {
  namespace as = screens::attachment_send;
  namespace ad = screens::attachment_draft;
  if (media_jobs.pending_preparation || !media_jobs.attachment_draft) return;
  ad::AttachmentDraft &draft = *media_jobs.attachment_draft;
  if (!current_chat_id) {
    status = "Choose a chat before attaching a file.";
    return;
  }
  // A draft whose last file was taken out has nothing to report, so it just closes.
  if (draft.paths.empty()) {
    media_jobs.attachment_draft.reset();
    return;
  }
  const auto oversized = std::ranges::find_if(draft.paths, ad::over_size_limit);
  if (oversized != draft.paths.end()) {
    status = tr("Один файл не может быть больше 2 ГБ", "One file cannot be larger than 2 GB") +
             ": " + ad::display_name(*oversized);
    return;
  }
  // A pasted or dropped file removed since it was taken would go as nothing under its name.
  if (const auto missing = ad::first_irregular_path(draft.paths)) {
    status = ad::irregular_file_text(*missing);
    return;
  }
  std::vector<bool> packing = ad::zip_needed_flags(draft.paths);
  const bool some_packing = std::ranges::find(packing, true) != packing.end();
  // Packing changes what the receiver gets, so it needs a confirmation, unless the user has
  // already chosen to zip everything.
  if (some_packing && !draft.zip_confirmed && !draft.zip_all) {
    status = tr("Эти файлы нужно упаковать в ZIP. Подтвердите упаковку перед отправкой.",
                "These files require ZIP. Confirm packing before sending.");
    return;
  }
  const int64_t chat_id = *current_chat_id;
  // A draft that comes back with prepared attachments skips this branch; without that test a GIF
  // would be prepared again on each call.
  if (!draft.prepared_attachments &&
      (draft.zip_all || some_packing || std::ranges::any_of(draft.paths, ad::is_gif_path))) {
    as::start_preparation(*this, draft, std::move(packing), chat_id);
    return;
  }

  // Two channels carry two answers: the send result goes to send_workers, the bool to the draft's
  // record for apply_results.
  auto [result_sender, result_receiver] = common::channel::Channel<SendWorkerResult>::unbounded();
  auto [sent_sender, sent_receiver] = common::channel::Channel<bool>::unbounded();
  // The worker's closure has a const call operator, so its captures are read-only; through the
  // shared pointer the sender itself stays usable.
  auto result =
      std::make_shared<common::channel::Sender<SendWorkerResult>>(std::move(result_sender));
  auto sent = std::make_shared<common::channel::Sender<bool>>(std::move(sent_sender));
  // job_for copies the draft here, before the draft is moved into its record below. The two steps
  // cannot change places.
  const bool started =
      start_worker(*this, [job = as::job_for(*this, draft, chat_id), result = std::move(result),
                           sent = std::move(sent), done = worker_done()] {
        bool in_chat = false;
        SendWorkerResult answer = as::run_send(job, &in_chat);
        (void)sent->send(in_chat);
        (void)result->send(std::move(answer));
        // Called last, when both answers are already in their channels.
        done();
      });
  // Nothing has been moved out of the draft or cleared from the composer yet, so the user can
  // simply try again.
  if (!started) {
    status = tr(lost_send_job_text_ru, lost_send_job_text);
    return;
  }
  send_workers.emplace_back().attach(std::move(result_receiver));
  // The draft's contents move into the record, and the reset below destroys what is left. The
  // reference `draft` must not be used after this.
  media_jobs.draft_sends.push_back(
      {as::signed_in_account(*this), chat_id, std::move(draft), std::move(sent_receiver)});
  media_jobs.attachment_draft.reset();
  // The composer starts over as after a sent text.
  stop_outgoing_typing();
  composer_text.clear();
  // The job took its own copy of the reply target, so clearing it here does not affect the running
  // send.
  reply_to_message_id.reset();
  focus_composer = true;
  keep_messages_at_newest = true;
  status = tr("Файлы отправляются в фоне...", "Files are sending in background...");
}

// Sends one picture with the composer's text as its QR payload. There is no draft behind it, so no
// record goes to draft_sends, and run_send is called without in_chat.
void MessengerApp::send_qr_picture(const std::string &path) {
  namespace as = screens::attachment_send;
  namespace mp = screens::message_payloads;
  if (!current_chat_id) {
    status = "Choose a chat before attaching a file.";
    return;
  }
  const mp::QrCardPayload payload{common::utf8::trimmed(composer_text)};
  // The body is the one the job sends: an encoding failure stops here, before any thread.
  if (auto body = mp::QrCardPayload::encode(payload); !body) {
    status = std::move(body.error());
    return;
  }
  as::SendJob job;
  job.target = screens::account_guard::target_of(*this);
  job.chat_id = *current_chat_id;
  job.files = {{path, false}};
  // The plain text, not the body encoded above: run_send encodes it itself.
  job.caption = payload.caption;
  job.reply_to_message_id = reply_to_message_id;
  job.send_as_qr = true;
  auto [result_sender, result_receiver] = common::channel::Channel<SendWorkerResult>::unbounded();
  auto result =
      std::make_shared<common::channel::Sender<SendWorkerResult>>(std::move(result_sender));
  const bool started =
      start_worker(*this, [job = std::move(job), result = std::move(result), done = worker_done()] {
        SendWorkerResult answer = as::run_send(job);
        // run_send answers with the text for attachments; a success gets the QR wording instead,
        // while an error keeps its own message.
        if (answer.success) answer.message = std::string(as::qr_sent_text);
        (void)result->send(std::move(answer));
        done();
      });
  if (!started) {
    status = tr(lost_send_job_text_ru, lost_send_job_text);
    return;
  }
  send_workers.emplace_back().attach(std::move(result_receiver));
  stop_outgoing_typing();
  composer_text.clear();
  reply_to_message_id.reset();
  keep_messages_at_newest = true;
  status = tr("QR-код отправляется в фоне...", "QR code is sending in background...");
}

} // namespace app
