#include "common/record_reader.hpp"

namespace common::record_reader::detail {

std::string length_error(std::size_t size, std::string_view name, std::size_t fields) {
  return "invalid length " + std::to_string(size) + ", expected struct " + std::string(name) +
         " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

std::string record_type_error(const nlohmann::json &value, std::string_view name) {
  return common::strict_json::detail::type_error(value, "struct " + std::string(name), "");
}

std::expected<std::string, std::string> document_text(const nlohmann::json &value) {
  try {
    return value.dump();
  } catch (const std::exception &ex) {
    return std::unexpected(std::string(ex.what()));
  }
}

} // namespace common::record_reader::detail
