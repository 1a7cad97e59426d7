// What the headless screen benchmarks share: a fresh home of their own, and the application over
// a store there whose server is a closed loopback port, in English.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/messenger_app.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "support/headless_frame_host.hpp"

namespace velmora::bench {

inline std::filesystem::path fresh_home() {
  std::string name = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
  if (mkdtemp(name.data()) == nullptr) std::abort();
  ::setenv("HOME", name.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (name + "/data").c_str(), 1);
  return name;
}

inline std::unique_ptr<app::MessengerApp> offline_app(velmora::testing::HeadlessFrameHost &host,
                                                      const std::filesystem::path &home) {
  auto store = client_core::storage::SqliteStore::open(home / "messenger.sqlite3");
  if (!store) std::abort();
  const std::vector<std::string> args{"Velmora"};
  auto app = app::MessengerApp::new_with_core(
      host, args, std::nullopt, std::nullopt,
      client_core::service::ClientCore(
          std::move(*store),
          client_core::protocol::server_endpoint::ServerEndpoint{"http://127.0.0.1:9", ""}));
  app->language = client_core::localization::AppLanguage::English;
  return app;
}

} // namespace velmora::bench
