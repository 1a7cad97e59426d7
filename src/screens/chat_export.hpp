// What the chat export job reports: the HTML file it wrote and what went into it. The export
// window starts the job; the frame takes its answer.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace chat_export {

struct ChatExportReport {
  std::string path;
  std::uint64_t messages = 0;
  std::uint64_t files = 0;
};
using ExportResult = std::expected<ChatExportReport, std::string>;

} // namespace chat_export
