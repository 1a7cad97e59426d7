// Where the QR card image goes besides the window: PNG bytes of it, the file name rule of its
// save, and the system clipboard (X11: the program owns the CLIPBOARD selection and serves the
// PNG as "image/png" until another program takes the selection). Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "screens/save_dialog.hpp"

namespace screens::qr_export {

inline constexpr std::string_view default_file_name = "qiv-qr-code.png";

// The image (straight RGBA, 8 bits a channel) as PNG bytes; none for a size that does not match.
std::expected<std::string, std::string> png_bytes(int width, int height,
                                                  std::span<const std::uint8_t> rgba);

// The path the user chose with ".png" added when it has no extension; another extension is kept.
std::filesystem::path with_png_extension(const std::filesystem::path &chosen);

// Writes the bytes in place of `path` in one step (a fresh name in the same folder, renamed).
std::expected<void, std::string> write_png(const std::filesystem::path &path,
                                           const std::string &png);

// How a save ended: cancelled, written to a path, or an error text.
struct SaveOutcome {
  std::optional<std::string> saved_path;
  std::optional<std::string> error;
};

// Asks the dialog for a path (proposing "qiv-qr-code.png" with the PNG filter) and writes the PNG
// there. A name the user typed without an extension gets ".png"; when that file exists the
// dialog is asked again with the full name, so it puts its question before anything is
// replaced; a second answer of the same kind is refused.
SaveOutcome save_with_dialog(file_dialog::SaveDialog &dialog, const std::string &title,
                             const std::string &png);

struct ClipboardError {
  bool opened = false; // false: no clipboard could be opened; true: it refused the image
  std::string text;
};

class ImageClipboard {
public:
  virtual ~ImageClipboard() = default;
  virtual std::expected<void, ClipboardError> set_png(std::string png) = 0;
};

// The X server's CLIPBOARD selection on $DISPLAY.
std::shared_ptr<ImageClipboard> x11_image_clipboard();

} // namespace screens::qr_export
