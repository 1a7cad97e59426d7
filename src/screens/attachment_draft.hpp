// The composer's attachment draft and the prepared files a preparation job hands it: converted
// or packed copies in a temporary folder that the value owns. The folder goes exactly once, when
// the last owner drops the value unsent (another chat, another account, the draft closed), so a
// dropped preparation never leaves its copies behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace screens::attachment_draft {

class PreparedFiles {
public:
  PreparedFiles() = default;
  // `folder` (may be empty) is removed with everything in it when the value is dropped.
  PreparedFiles(std::vector<std::string> paths, std::filesystem::path folder, bool animation,
                int64_t chat_id, std::optional<int64_t> owner)
      : paths(std::move(paths)), animation(animation), chat_id(chat_id), owner(owner),
        folder_(std::move(folder)) {}
  PreparedFiles(const PreparedFiles &) = delete;
  PreparedFiles &operator=(const PreparedFiles &) = delete;
  PreparedFiles(PreparedFiles &&other) noexcept;
  PreparedFiles &operator=(PreparedFiles &&other) noexcept;
  ~PreparedFiles();

  const std::filesystem::path &folder() const { return folder_; }

  std::vector<std::string> paths; // the files to send instead of the draft's own
  bool animation = false;         // one GIF converted into an animation video
  int64_t chat_id = 0;            // the chat the preparation was made for
  std::optional<int64_t> owner;   // the signed-in user at its start

private:
  void remove_folder() noexcept;
  std::filesystem::path folder_;
};

struct AttachmentDraft {
  std::vector<std::string> paths;
  std::vector<bool> spoilers; // one flag per path
  bool zip_all = false;       // one archive of everything: the flags start over after packing
  std::optional<PreparedFiles> prepared_attachments;
};

} // namespace screens::attachment_draft
