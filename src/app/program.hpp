// The entry of the `Velmora` executable: it reads the command line and runs exactly one mode, in
// this order: the install-options mode, the desktop widget worker, the notification popup, then
// the interface. The interface keeps one instance per user: a later start hands its request to
// the running one and ends.
//
// Interface life cycle: background shutdown request -> hand-off to a running instance (and the
// end) or the claimed instance socket -> the listener thread -> the account hand-off token -> the
// window runs -> the listener is stopped and joined -> the account-switch restart when asked.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace app::program {

// The process's exit status. `args` is the whole command line, the program's path first.
int run(std::span<const std::string> args);

// The install-options mode when "--apply-install-options" is among `args`: records the installer's
// choices and returns true; false (and nothing done) otherwise.
bool apply_install_options(std::span<const std::string> args);

// The frame clock that scripted interface tests set through VELMORA_FRAME_CLOCK: "first,later"
// puts the first frame at `first` seconds and every later one at `later`, so screenshots see one
// fixed time after the splash. Empty (the real clock) for any other text.
std::function<double()> frame_clock_from_text(std::string_view text);

// Removes what a process killed part-way through a popup start or a settings write left behind:
// the popup payloads and the temporaries of the install options, the map tiles and the game
// activity files once they are a minute old or their writer is gone, and the temporaries of the
// per-account preferences. The interface runs it once it owns the instance socket, so no other
// instance is writing them.
void remove_crash_leftovers();

// The interface mode.
int run_interface(std::span<const std::string> args);

} // namespace app::program
