// Whole-file reads and writes for tests that check the bytes a module left on disk.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::testing {

// The file's bytes; empty when it cannot be read.
inline std::string read_all(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code error;
  std::string bytes(static_cast<size_t>(std::filesystem::file_size(path, error)), '\0');
  if (error) return {};
  in.read(bytes.data(), std::streamsize(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// Writes `bytes` as the whole file, making its folders.
inline void write_all(const std::filesystem::path &path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

} // namespace velmora::testing
