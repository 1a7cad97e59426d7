// The desktop's native save dialog behind one seam, beside the open dialog of file_dialog.hpp:
// `portal_save_dialog` is the desktop portal's FileChooser; tests put a scripted one in its place.
// `save_file` returns when the user has chosen or cancelled: callers run it off the interface
// thread.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "screens/file_dialog.hpp"

namespace screens::file_dialog {

struct SaveFileRequest {
  std::string title;
  std::optional<FileFilter> filter;
  std::string current_name;                  // the name the dialog proposes
  std::optional<std::string> current_folder; // where it opens; none: the dialog's choice
};

class SaveDialog {
public:
  virtual ~SaveDialog() = default;
  // The local path to write to; none when the user cancelled; an error text when no dialog
  // could be shown. The dialog asks before the user picks an existing file.
  virtual std::expected<std::optional<std::string>, std::string>
  save_file(const SaveFileRequest &request) = 0;
};

std::shared_ptr<SaveDialog> portal_save_dialog();

} // namespace screens::file_dialog
