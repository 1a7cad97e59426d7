// What the running-game scan reads from disk and /proc: the input becomes a Steam manifest, an
// Xbox package config, a Battle.net build file and a GOG info file around one executable, and
// the stat line and command line of a /proc look-alike's process; the same text is also a Java
// command line and a manifest's relative executable path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.hpp"
#include "game_activity/catalog.hpp"
#include "game_activity/launchers.hpp"
#include "game_activity/platform.hpp"

namespace {

namespace fs = std::filesystem;
namespace launchers = game_activity::launchers;
using velmora::fuzz::check;

const fs::path &scratch() {
  static const fs::path folder = [] {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora-fuzz-scan.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    const fs::path root(pattern);
    fs::create_directories(root / "steamapps/common/Game/bin");
    fs::create_directories(root / "proc/self");
    fs::create_directories(root / "proc/7");
    fs::create_symlink("/usr/lib/wine/wine64", root / "proc/7/exe");
    std::ofstream(root / "proc/uptime") << "100.0 50.0\n";
    return root;
  }();
  return folder;
}

void write(const fs::path &path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), std::streamsize(bytes.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const std::string_view text = velmora::fuzz::text_of(data, size);
  if (const auto pair = launchers::quoted_fields(text))
    check(pair->first.find('"') == std::string_view::npos, "a manifest key holds no quote");
  (void)game_activity::catalog::identify_java(text);
  (void)launchers::matches_executable("/games/Game", text, "/games/Game/bin/game");

  const fs::path &root = scratch();
  // Registered once the folder exists, so it runs before the folder's path is destroyed.
  static const bool cleanup = std::atexit([] {
                                std::error_code error;
                                fs::remove_all(scratch(), error);
                              }) == 0;
  (void)cleanup;
  const fs::path game = root / "steamapps/common/Game";
  write(root / "steamapps/appmanifest_1.acf", text);
  write(game / "bin/MicrosoftGame.config", text);
  write(game / "bin/.build.info", text);
  write(game / "bin/goggame-1.info", text);
  (void)launchers::installation(game / "bin/game");
  launchers::Launchers cache;
  (void)cache.candidate(game / "bin/game");
  (void)cache.exact_game(game / "bin/game");

  write(root / "proc/7/stat", text);
  write(root / "proc/7/cmdline", text);
  (void)game_activity::platform::processes(root / "proc");
  (void)game_activity::platform::java_command(7, root / "proc");
  return 0;
}
