// The article's references to its attached files: inline images whose target is
// "attachment-index:N", N the file's 1-based place in the draft's list. Removing a file deletes
// its references and renumbers the later ones; resizing rewrites the "width=" word of one file's
// references. Only real inline images count (found by the CommonMark scanner, so nothing inside
// code is touched), and only their own text changes: the rest of the source stays byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace article_editor {

inline constexpr std::string_view kAttachmentIndexPrefix = "attachment-index:";
inline constexpr std::uint16_t kMinAttachmentWidth = 48;
inline constexpr std::uint16_t kMaxAttachmentWidth = 1600;

// `index` is the file's 0-based place, so its references carry index + 1.
void remove_attachment(std::string &source, std::size_t index);

// Width none is "Auto": the width word goes, and with it an empty title. A width is limited to
// 48..1600.
void resize_attachment(std::string &source, std::size_t index, std::optional<std::uint16_t> width);

} // namespace article_editor
