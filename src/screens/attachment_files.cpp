#include "screens/attachment_files.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>

#include "client_core/models.hpp"
#include "common/services.hpp"
#include "common/utf8.hpp"
#include "ui/avatars.hpp"

namespace screens::attachment_files {
namespace {

namespace fs = std::filesystem;

std::string lower_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  std::string extension(dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1));
  for (char &c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension;
}

bool one_of(std::string_view value, std::initializer_list<std::string_view> set) {
  return std::ranges::find(set, value) != set.end();
}

} // namespace

AttachmentKind attachment_kind_from_path(std::string_view path) {
  const std::string extension = lower_extension(path);
  if (one_of(extension, {"png", "jpg", "jpeg", "gif", "webp", "svg"})) return AttachmentKind::image;
  if (one_of(extension, {"mp4", "mov", "m4v", "webm", "mkv", "avi"})) return AttachmentKind::video;
  if (one_of(extension, {"mp3", "m4a", "ogg", "wav", "flac"})) return AttachmentKind::audio;
  return AttachmentKind::file;
}

bool is_direct_media_path(std::string_view path) {
  return one_of(lower_extension(path),
                {"jpeg", "webp", "avif", "webm", "opus", "flac", "png", "jpg", "gif", "svg", "bmp",
                 "mp4",  "mov",  "m4v",  "mkv",  "avi",  "mp3",  "m4a", "aac", "ogg", "wav"});
}

bool file_has_supported_archive_format(const fs::path &path) {
  std::array<unsigned char, 512> head{};
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  const std::size_t n = std::fread(head.data(), 1, head.size(), file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return false;
  const auto starts = [&](std::initializer_list<unsigned char> bytes, std::size_t at = 0) {
    return n >= at + bytes.size() && std::equal(bytes.begin(), bytes.end(), head.begin() + at);
  };
  const bool zip = starts({'P', 'K', 3, 4}) || starts({'P', 'K', 5, 6}) || starts({'P', 'K', 7, 8});
  const bool bzip2 = starts({'B', 'Z', 'h'}) && n >= 4 && head[3] >= '1' && head[3] <= '9';
  const bool tar =
      starts({'u', 's', 't', 'a', 'r'}, 257) && n >= 263 && (head[262] == 0 || head[262] == ' ');
  return zip || starts({0x1F, 0x8B}) || bzip2 || starts({'R', 'a', 'r', '!', 0x1A, 7, 0}) ||
         starts({'R', 'a', 'r', '!', 0x1A, 7, 1, 0}) ||
         starts({0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}) ||
         starts({0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00}) || tar;
}

void delete_replaced_local_media(const std::optional<std::string> &old_value,
                                 std::string_view new_value) {
  if (!old_value || common::utf8::trim(*old_value).empty()) return;
  std::error_code error;
  const fs::path root = fs::canonical(services::app_data_directory(), error);
  if (error) return;
  const fs::path old_path =
      fs::canonical(screens::avatars::resolve_avatar_path(common::utf8::trim(*old_value)), error);
  if (error || !fs::is_regular_file(old_path, error)) return;
  const fs::path new_path = fs::weakly_canonical(
      screens::avatars::resolve_avatar_path(common::utf8::trim(new_value)), error);
  if (!error && new_path == old_path) return;
  const auto [end, _] = std::mismatch(root.begin(), root.end(), old_path.begin(), old_path.end());
  if (end != root.end()) return;
  fs::remove(old_path, error);
}

std::vector<std::string> accepted_clipboard_files(std::span<const std::string> paths) {
  std::vector<std::string> files;
  for (const std::string &path : paths) {
    std::error_code error;
    if (fs::is_regular_file(path, error)) files.push_back(path);
  }
  return files;
}

std::string size_text(int64_t bytes) {
  const int64_t n = std::max<int64_t>(bytes, 0);
  char text[48];
  if (n < 1024)
    std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(n));
  else if (n < 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(n) / 1024.0);
  else
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(n) / (1024.0 * 1024.0));
  return text;
}

std::vector<EditAttachmentChip> chips_from_paths(std::span<const std::string> paths,
                                                 std::string_view unreadable) {
  std::vector<EditAttachmentChip> chips;
  chips.reserve(paths.size());
  for (const std::string &path : paths) {
    EditAttachmentChip chip;
    const std::string name = fs::path(path).filename().string();
    chip.name = name.empty() || !common::utf8::valid(name) ? "file" : name;
    std::error_code error;
    const auto size = fs::file_size(path, error);
    chip.subtitle = error ? std::string(unreadable)
                          : size_text(static_cast<int64_t>(std::min<std::uintmax_t>(
                                size, static_cast<std::uintmax_t>(INT64_MAX))));
    chip.kind = attachment_kind_from_path(path);
    chips.push_back(std::move(chip));
  }
  return chips;
}

std::vector<EditAttachmentChip>
chips_from_attachments(std::span<const client_core::models::Attachment> attachments) {
  std::vector<EditAttachmentChip> chips;
  chips.reserve(attachments.size());
  for (const auto &attachment : attachments)
    chips.push_back({attachment.file_name, size_text(attachment.size_bytes),
                     message_payloads::attachment_kind(attachment)});
  return chips;
}

std::vector<std::string>
remaining_attachment_paths(std::span<const client_core::models::Attachment> attachments,
                           std::size_t leave_out) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    if (i == leave_out) continue;
    const std::string_view path = common::utf8::trim(attachments[i].local_path);
    if (!path.empty()) paths.emplace_back(path);
  }
  return paths;
}

std::optional<std::vector<std::string>> pick_message_files(file_dialog::FileDialog &dialog,
                                                           bool media, std::string *error) {
  file_dialog::OpenFilesRequest request;
  request.multiple = true;
  if (media)
    request.filter = file_dialog::FileFilter{
        "Media",
        {"png", "jpg", "jpeg", "gif", "webp", "svg", "mp4", "mov", "m4v", "webm", "mkv", "avi"}};
  auto chosen = dialog.open_files(request);
  if (!chosen) {
    if (error != nullptr) *error = chosen.error();
    return std::nullopt;
  }
  if (chosen->empty()) return std::nullopt;
  return std::move(*chosen);
}

} // namespace screens::attachment_files
