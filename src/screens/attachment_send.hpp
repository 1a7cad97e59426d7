// Sending the composer's attachment draft: the job that sends its files to a chat through the
// client core's file road on its own core, and the frame step that takes the jobs' answers. A
// sent draft closes at once; it is held until its job answers and, when the send failed before its
// message was stored, given back to the panel, so nothing the user chose is lost and nothing is
// sent twice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/chat_views.hpp"
#include "client_core/service/client_core.hpp"
#include "screens/account_guard.hpp"
#include "screens/attachment_draft.hpp"
#include "screens/clipboard_draft.hpp"

namespace app {
class MessengerApp;
}

namespace screens::attachment_send {

inline constexpr std::string_view sent_text = "Attachments sent in background.";
inline constexpr std::string_view qr_sent_text = "QR card sent in background.";

struct SendJob {
  account_guard::AccountTarget target; // the account the draft belongs to
  int64_t chat_id = 0;
  std::vector<client_core::service::LocalFile> files;
  std::string caption;
  std::optional<int64_t> reply_to_message_id;
  client_core::service::VideoSendQuality quality = client_core::service::VideoSendQuality::P1080;
  bool animation = false; // one GIF converted into an animation video
  bool group_files = true; // all files in one message, else one message per file
  bool send_as_qr = false; // the caption as a QR card's payload, in 1080P
  // The pasted images among the files stay on disk while the job may still read them.
  clipboard_draft::OwnedFiles owned_files;
};

// The job's work (blocking, on its thread): "Account changed" for another account, else the core's
// answer as the send result. One message per file stops at the first failure; the files before it
// stay sent. `in_chat`, when given, says whether anything is in the chat now: sent, or stored as a
// failed message that the timeline offers to send again.
app::SendWorkerResult run_send(const SendJob &job, bool *in_chat = nullptr);

// Starts the draft's GIF conversion and ZIP packing on a thread of its own; its answer comes to
// `pending_preparation`, which the frame takes (the draft stays open meanwhile).
void start_preparation(app::MessengerApp &app, const attachment_draft::AttachmentDraft &draft,
                       std::vector<bool> needs_zip, int64_t chat_id);

// The frame step: the drafts whose sends answered are dropped (their prepared copies with them)
// or, after a failure that stored no message, given back to the open chat's panel; the timeline
// then reloads.
void apply_results(app::MessengerApp &app);

} // namespace screens::attachment_send
