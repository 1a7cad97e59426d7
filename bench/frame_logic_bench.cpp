// One frame of the main window's state, headless: the per-frame logic and the drawing pass of a
// signed-in state with every job slot it has waiting (the jobs never answer), beside a bare
// toolkit pass that draws nothing, in the same run. No step may wait on a worker, the disk or
// the network, so the pass must stay far below a frame (the target is 4 ms).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/messenger_app.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"

namespace {

std::filesystem::path fresh_home() {
  std::string name = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
  if (mkdtemp(name.data()) == nullptr) std::abort();
  ::setenv("HOME", name.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (name + "/data").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", name.c_str(), 1);
  return name;
}

client_core::service::ClientCore signed_in(const std::filesystem::path &home) {
  auto store = client_core::storage::SqliteStore::open(home / "messenger.sqlite3");
  if (!store ||
      !store->connection().execute_batch(
          "INSERT INTO local_users (id, display_name, username, created_at, server_user_id, "
          "public_user_id) VALUES (1, 'ann', 'ann', 1, 110, 11);") ||
      !store->set_auth_session({110, "token-ann", "refresh-ann", 4'000'000'000, std::nullopt}))
    std::abort();
  // A server that is never asked: nothing in the pass may reach it.
  return client_core::service::ClientCore(
      std::move(*store),
      client_core::protocol::server_endpoint::ServerEndpoint{"http://127.0.0.1:9", ""});
}

void BM_LogicAndDrawingPass(benchmark::State &state) {
  auto keyring = velmora::testing::MemoryKeyring::install();
  const auto home = fresh_home();
  velmora::testing::HeadlessFrameHost host;
  auto [link_sender, link_receiver] = common::channel::Channel<std::string>::unbounded();
  const std::vector<std::string> args{"Velmora"};
  app::LinuxMessengerApp linux_app(app::MessengerApp::new_with_core(
      host, args, std::nullopt, std::move(link_receiver), signed_in(home)));
  app::MessengerApp &app = linux_app.app();
  if (!app.signed_in()) std::abort();
  auto security = app.security_job.start(); // waiting, never answered
  auto [tray_sender, tray_receiver] =
      common::channel::Channel<system_tray::TrayAction>::unbounded();
  app.tray.emplace(system_tray::SystemTray{.actions = std::move(tray_receiver)});
  for (auto _ : state)
    host.run_frame([&](app::FrameHost &h) { linux_app.frame(h); });
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_LogicAndDrawingPass)->Unit(benchmark::kMicrosecond);

void BM_BareToolkitPass(benchmark::State &state) {
  velmora::testing::HeadlessFrameHost host;
  for (auto _ : state)
    host.run_frame([](app::FrameHost &) {});
}
BENCHMARK(BM_BareToolkitPass)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
