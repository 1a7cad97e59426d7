// The attach menu's pickers: "Photo or video" and "Document" open the desktop's file dialog on a
// thread of their own (it waits for the user), and a later frame takes the chosen files into the
// open chat's attachment draft. One dialog at a time.
#pragma once

namespace app {
class MessengerApp;
}
namespace ui::toolkit {
class Context;
}

namespace screens::attachment_menu {

// Opens the dialog (`media`: the "Media" filter) unless one is open already.
void send_selected_file(app::MessengerApp &app, ui::toolkit::Context &ctx, bool media);
// The draft panel's "Add": the dialog without a filter, its files appended to the open draft as
// they are (a draft closed or preparing meanwhile takes none).
void add_to_draft(app::MessengerApp &app, ui::toolkit::Context &ctx);
// "Send as QR code": the dialog for one picture (PNG, JPEG or WebP), its answer sent as a QR card.
void pick_qr_picture(app::MessengerApp &app, ui::toolkit::Context &ctx);
// The dialog's answer once it came: cancelled → nothing; an error → the status text; files with a
// chat open → the attach menu closes and the files open the draft; without one, the status says
// to choose a chat.
void take_picked_files(app::MessengerApp &app, ui::toolkit::Context &ctx);

} // namespace screens::attachment_menu
