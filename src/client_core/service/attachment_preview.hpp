// The start of a text attachment, as the message view shows it.
#pragma once

#include <cstdint>
#include <string>

namespace client_core::service {

struct AttachmentTextPreview {
  std::string file_name;
  std::string text;    // the start of the file
  uint64_t size_bytes = 0;
  bool truncated = false; // the file is longer than the text read

  bool operator==(const AttachmentTextPreview &) const = default;
};

} // namespace client_core::service
