// The autostart entry "velmora.desktop" in the user's autostart folder, which starts the program
// hidden in the tray at desktop login. It exists exactly while autostart is enabled.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace app::autostart {

// $XDG_CONFIG_HOME/autostart, else $HOME/.config/autostart (each only when absolute).
std::expected<std::filesystem::path, std::string> autostart_folder();

// The entry's seven lines for `program`, its Exec value quoted by the Desktop Entry rules; an
// error text for a path with a line break, which no entry can hold.
std::expected<std::string, std::string> autostart_entry(const std::filesystem::path &program);

// What the entry starts for the program at `executable`: the launcher script "Velmora-launcher.sh"
// when one lies beside it, else the executable.
std::filesystem::path autostart_program(const std::filesystem::path &executable);

// Writes or removes the entry; an error text when that fails.
std::expected<void, std::string> set_app_autostart(bool enabled);

} // namespace app::autostart
