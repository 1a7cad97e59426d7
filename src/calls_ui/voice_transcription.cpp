// A voice message's transcript asked for from its bubble: the request is checked here on the
// interface thread. Speech recognition is not part of this build yet, so a request that passes the
// checks ends with the notice that no speech model was found.
#include "app/messenger_app.hpp"

namespace app {

void MessengerApp::start_voice_transcription(const client_core::models::Message &message,
                                             double now) {
  if (message.kind != client_core::models::MessageKind::voice || message.deleted_at) return;
  if (message.voice_transcription_status == "processing") return;
  if (voice_transcription_workers.contains(message.id)) return;
  // No speech model can be installed yet: this is what a machine without one says.
  show_toast(tr("Модель Whisper не найдена.", "The Whisper model was not found."), now);
}

} // namespace app
