/*
 * Decides from the MIME type, then from the file extension, whether an attachment is text or a
 * PDF, and cuts a short snippet from a text file on disk. The snippet function asks the text
 * predicate first, then the caller's cache, and reads the file last. Just a non-empty snippet is
 * cached, so a file that arrives later is still picked up.
 */
#include "screens/attachment_text_previews.hpp"

#include "common/utf8.hpp"
#include "screens/attachment_files.hpp"
#include "ui/chat_rows.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace screens::attachment_text_previews {

namespace {

// Changes A to Z alone, whatever the locale; the bytes of other UTF-8 characters stay as they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The file name's extension, else the trimmed local path's.
std::optional<std::string> extension_of(const client_core::models::Attachment &attachment) {
  if (auto ext = screens::attachment_files::attachment_extension_from_name(attachment.file_name))
    return ext;
  return screens::attachment_files::attachment_extension_from_name(
      common::utf8::trim(attachment.local_path));
}

constexpr std::string_view kTextExtensions[] = {
    "c",   "h",    "md",   "rs",   "js",   "ts",   "py",    "cc",    "go",     "kt",      "txt",
    "log", "yml",  "xml",  "csv",  "tsv",  "tsx",  "jsx",   "css",   "htm",    "sql",     "cpp",
    "hpp", "json", "toml", "yaml", "html", "java", "jsonl", "swift", "ndjson", "markdown"};

} // namespace

bool is_text_preview_attachment(const client_core::models::Attachment &attachment) {
  const std::string mime = ascii_lower(attachment.mime_type);
  // The suffix test takes in structured types such as application/ld+json.
  if (mime.starts_with("text/") || mime == "application/json" || mime == "application/x-ndjson" ||
      mime.ends_with("+json"))
    return true;
  const auto ext = extension_of(attachment);
  if (!ext || ext->empty()) return false;
  return std::ranges::find(kTextExtensions, *ext) != std::end(kTextExtensions);
}

bool is_pdf_attachment(const client_core::models::Attachment &attachment) {
  if (ascii_lower(attachment.mime_type) == "application/pdf") return true;
  const auto ext = extension_of(attachment);
  return ext && *ext == "pdf";
}

std::optional<std::string>
local_text_preview_for_attachment(SnippetCache &cache,
                                  const client_core::models::Attachment &attachment) {
  if (!is_text_preview_attachment(attachment)) return std::nullopt;
  if (const auto found = cache.find(attachment.id); found != cache.end()) return found->second;
  const std::string path = common::utf8::trimmed(attachment.local_path);
  std::error_code error;
  if (path.empty() || !std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(kSnippetReadBytes, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer sets the end and fail flags but not bad, so it passes here, and
  // gcount then gives the bytes really read.
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  // A character cut at the end of the read makes the whole read invalid, as any other fault.
  if (!common::utf8::valid(bytes)) return std::nullopt;
  std::string joined;
  std::size_t start = 0;
  // Start may equal the size: "a\n" gives "a" and then an empty last line, which the trim below
  // removes.
  for (std::size_t line = 0; line < kSnippetLines && start <= bytes.size(); ++line) {
    std::size_t end = bytes.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = bytes.size();
    std::string_view text(bytes.data() + start, end - start);
    // Drops the carriage return of a CRLF line end, which find leaves on the line.
    if (!last && text.ends_with('\r')) text.remove_suffix(1);
    if (line > 0) joined += '\n';
    joined += text;
    if (last) break;
    start = end + 1;
  }
  std::string snippet(common::utf8::trim(joined));
  if (snippet.empty()) return std::nullopt;
  if (common::utf8::char_count(snippet) > kSnippetChars)
    snippet = chat_rows::trim_for_row(snippet, kSnippetChars);
  cache.insert_or_assign(attachment.id, snippet);
  return snippet;
}

} // namespace screens::attachment_text_previews
