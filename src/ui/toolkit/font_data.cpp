/*
 * Turns font bytes, linked into the program or read from disk, into the FontData that a FontFace
 * opens. Static bytes are only viewed, while bytes from a file move into a vector that all copies
 * of the FontData share. A file is also opened once as a face, so a bad font is reported with its
 * path before the caller gets any data.
 */
#include "ui/toolkit/font_data.hpp"

#include "ui/toolkit/embedded_fonts.hpp"
#include "ui/toolkit/font_face.hpp"

#include <fstream>
#include <system_error>

namespace ui::toolkit {

// Nothing is copied or owned, so the memory behind bytes must outlive this object and its copies.
FontBytes FontBytes::from_static(std::span<const std::uint8_t> bytes) {
  FontBytes out;
  out.view_ = bytes;
  return out;
}

FontBytes FontBytes::from_owned(std::vector<std::uint8_t> bytes) {
  FontBytes out;
  out.owned_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  // The view points into the heap block that owned_ shares, so it stays valid in copies after the
  // original is gone.
  out.view_ = *out.owned_;
  return out;
}

FontData FontData::from_static(std::span<const std::uint8_t> bytes) {
  return {FontBytes::from_static(bytes), 0, {}};
}

FontData FontData::from_owned(std::vector<std::uint8_t> bytes) {
  return {FontBytes::from_owned(std::move(bytes)), 0, {}};
}

std::expected<FontData, std::string> read_font_file(const std::filesystem::path &path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(path.string() + ": " + ec.message());
  if (size > kMaxFontFileSize) return std::unexpected(path.string() + ": font file too large");
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(path.string() + ": cannot open");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file that changed length while read is not taken half.
  if (in.gcount() != static_cast<std::streamsize>(bytes.size()) || in.peek() != EOF)
    return std::unexpected(path.string() + ": read incomplete");
  FontData data = FontData::from_owned(std::move(bytes));
  // The face is opened only as a test and dropped at once. An empty file gets this far and fails
  // here.
  if (auto face = FontFace::open(data); !face)
    return std::unexpected(path.string() + ": " + face.error());
  return data;
}

FontDefinitions FontDefinitions::default_definitions() {
  FontDefinitions defs;
  defs.font_data.emplace(kNotoSansName, FontData::from_static(embedded_fonts::noto_sans_regular()));
  defs.font_data.emplace(kDejaVuSansName, FontData::from_static(embedded_fonts::dejavu_sans()));
  defs.font_data.emplace(kDejaVuSansMonoName,
                         FontData::from_static(embedded_fonts::dejavu_sans_mono()));
  defs.families[FontFamily::proportional()] = {kNotoSansName, kDejaVuSansName};
  defs.families[FontFamily::monospace()] = {kDejaVuSansMonoName, kNotoSansName, kDejaVuSansName};
  return defs;
}

} // namespace ui::toolkit
