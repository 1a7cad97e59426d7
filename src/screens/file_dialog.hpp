// The desktop's native file dialogs behind one seam: the program asks `FileDialog` and gets the
// chosen paths; `portal_file_dialog` is the real one (the desktop portal's FileChooser over the
// session bus, through GDBus), tests put a scripted one in its place.
//
// `open_files` returns when the user has chosen or cancelled: callers run it off the interface
// thread, so the window keeps drawing meanwhile.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace screens::file_dialog {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions; // without the dot, lower case
};

struct OpenFilesRequest {
  std::string title;
  bool multiple = true;
  std::optional<FileFilter> filter;
  // A folder rather than files.
  bool directory = false;
  // Where the dialog starts.
  std::optional<std::string> current_folder;
};

class FileDialog {
public:
  virtual ~FileDialog() = default;
  // The chosen local paths in the dialog's order; empty when the user cancelled; an error text
  // when no dialog could be shown.
  virtual std::expected<std::vector<std::string>, std::string>
  open_files(const OpenFilesRequest &request) = 0;
};

// The FileChooser of org.freedesktop.portal.Desktop on the session bus.
std::shared_ptr<FileDialog> portal_file_dialog();

} // namespace screens::file_dialog
