#include "client_core/storage/account_storage.hpp"

#include <exception>
#include <fstream>
#include <mutex>
#include <string>

#include "common/strict_json.hpp"

namespace client_core::storage::account_storage {
namespace {

// Two ids and their keys fit many times over; anything longer is not a selection.
constexpr std::size_t selection_limit = 4096;

std::optional<Selection> parse_selection(std::string_view text) {
  auto value = common::strict_json::parse(text);
  if (!value) return std::nullopt;
  Selection selection;
  if (value->is_array()) {
    if (value->size() != 2) return std::nullopt;
    auto legacy = common::strict_json::as<int64_t>((*value)[0], "legacy");
    auto active = common::strict_json::as<int64_t>((*value)[1], "active");
    if (!legacy || !active) return std::nullopt;
    selection = {*legacy, *active};
  } else {
    auto reader = common::strict_json::ObjectReader::of(*value);
    if (!reader) return std::nullopt;
    auto legacy = reader->required<int64_t>("legacy");
    auto active = reader->required<int64_t>("active");
    if (!legacy || !active) return std::nullopt;
    selection = {*legacy, *active};
  }
  if (selection.legacy <= 0 || selection.active <= 0) return std::nullopt;
  return selection;
}

} // namespace

std::optional<Selection> read_selection(const std::filesystem::path &data) {
  // The stream library throws on a read error (a folder in the file's place, for one).
  try {
    std::ifstream file(data / selection_file_name, std::ios::binary);
    if (!file) return std::nullopt;
    std::string text(selection_limit + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (file.bad() || static_cast<std::size_t>(file.gcount()) > selection_limit)
      return std::nullopt;
    text.resize(static_cast<std::size_t>(file.gcount()));
    return parse_selection(text);
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

std::optional<Selection> selection(const std::filesystem::path &data) {
  static std::once_flag once;
  static std::optional<Selection> value;
  std::call_once(once, [&] { value = read_selection(data); });
  return value;
}

std::filesystem::path database(const std::filesystem::path &data, int64_t legacy, int64_t active) {
  if (legacy == active) return data / database_file_name;
  return data / accounts_folder_name / std::to_string(active) / database_file_name;
}

} // namespace client_core::storage::account_storage
