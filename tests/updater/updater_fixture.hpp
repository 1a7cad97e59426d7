// What the updater's tests share: the update cache and an install folder inside the test's own
// data folder, installer scripts signed with the checked-in test key (signed here, with the
// private key's seed, since the verification itself has its known-answer vectors elsewhere), a
// copy of the fake installed program, and the transcripts both write.
#pragma once

#include <gtest/gtest.h>

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/encoding.hpp"
#include "common/sha256.hpp"
#include "support/temp_home.hpp"

namespace velmora::testing::updater_fixture {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path &path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline void write_script(const fs::path &path, std::string_view body) {
  write_file(path, "#!/bin/sh\n" + std::string(body));
  fs::permissions(path, fs::perms::owner_all);
}

inline std::string test_public_key() {
  std::string text = read_file(fs::path(UPDATE_DATA_DIR) / "test-public-key.txt");
  std::erase_if(text, [](char c) { return c == '\n' || c == '\r'; });
  return text;
}

// The base64 signature of `bytes` under the test key.
inline std::string sign(std::string_view bytes) {
  std::string pem = read_file(fs::path(UPDATE_DATA_DIR) / "test-key.pem");
  std::istringstream lines(pem);
  std::string body;
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with("-----")) body += line;
  const auto der = common::encoding::decode_base64(body);
  EXPECT_TRUE(der && der->size() >= 32);
  if (!der || der->size() < 32) return {};
  // PKCS #8 for Ed25519 ends with the 32-byte seed.
  unsigned char seed[32];
  std::copy(der->end() - 32, der->end(), seed);
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  EXPECT_EQ(sodium_init() >= 0, true);
  crypto_sign_seed_keypair(public_key, secret_key, seed);
  const auto digest = common::sha256::of_large(
      std::span(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, digest->data(), digest->size(), secret_key);
  return common::encoding::base64(std::span<const uint8_t>(signature, sizeof signature));
}

// One start of the fake installed program.
struct AppStart {
  int pid = 0;
  std::vector<std::string> args;
  std::string cwd;
  std::set<std::string> env;
  std::set<int> fds;
};

inline std::vector<AppStart> read_starts(const fs::path &record) {
  std::vector<AppStart> starts;
  std::istringstream in(read_file(record));
  AppStart current;
  for (std::string line; std::getline(in, line);) {
    if (line == "end") {
      starts.push_back(std::move(current));
      current = {};
    } else if (line.starts_with("pid=")) {
      current.pid = std::stoi(line.substr(4));
    } else if (line.starts_with("arg=")) {
      current.args.push_back(line.substr(4));
    } else if (line.starts_with("cwd=")) {
      current.cwd = line.substr(4);
    } else if (line.starts_with("env=")) {
      current.env.insert(line.substr(4));
    } else if (line.starts_with("fd=")) {
      current.fds.insert(std::stoi(line.substr(3)));
    }
  }
  return starts;
}

// The log without its times: every "[{seconds}] " becomes "[t] ".
inline std::string without_times(const std::string &log) {
  std::string out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const std::size_t close = line.find("] ");
    out += line.starts_with("[") && close != std::string::npos ? "[t] " + line.substr(close + 2)
                                                               : line;
    out += "\n";
  }
  return out;
}

// Polls `done` until it holds; false after `limit`.
inline bool eventually(const std::function<bool()> &done,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline bool contains(const std::string &text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

inline const char *const private_names[] = {
    "LD_LIBRARY_PATH",        "DYLD_LIBRARY_PATH",          "GST_PLUGIN_PATH",
    "GST_PLUGIN_SYSTEM_PATH", "GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_SCANNER",
    "GST_REGISTRY",           "ORVANE_FFMPEG_PATH",         "ORVANE_WHISPER_MODEL"};

inline bool has_variable(const std::set<std::string> &env, std::string_view name) {
  return std::ranges::any_of(
      env, [&](const std::string &entry) { return entry.starts_with(std::string(name) + "="); });
}

// The folders of one update: the cache, an install folder with the fake program, and the
// transcripts.
struct Folders {
  fs::path root = test_folder();
  fs::path data = fs::path(std::getenv("XDG_DATA_HOME")) / "orvane" / "velmora";
  fs::path cache = data / "updates";
  fs::path install = root / "install";
  fs::path app = install / "Velmora";
  fs::path record = root / "app-record.txt";
  fs::path log = root / "given.log";

  Folders() {
    fs::create_directories(cache);
    fs::create_directories(install);
    fs::copy_file(FAKE_APP_PATH, app, fs::copy_options::overwrite_existing);
  }
  // A signed installer package in the cache.
  fs::path package(std::string_view body, std::string_view name = "VelmoraSetup-2.0.run") const {
    const fs::path path = cache / name;
    write_script(path, body);
    write_file(fs::path(path) += ".sig", sign(read_file(path)));
    return path;
  }
};

} // namespace velmora::testing::updater_fixture
