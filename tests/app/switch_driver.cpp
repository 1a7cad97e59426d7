// The first process of an account switch for the end-to-end test, until the account list that
// offers the linked accounts is drawn by the program itself: the application state over the
// default store (signed in as the first account) chooses the linked account as that list's button
// does, runs its frames until the window is asked to close, and then does what the program's entry
// does after its window has closed: the restart, into the program named on its command line.
//   velmora_switch_driver <program> <public user id> [--fail-handoff-write]
// Exit 0: restarted; 1: the restart failed; 2: bad arguments; 3: no switch was prepared.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/messenger_app.hpp"
#include "client_core/account_ui.hpp"
#include "client_core/secure_storage.hpp"
#include "support/headless_frame_host.hpp"

namespace {

namespace secure_storage = client_core::secure_storage;

// The real keyring, except that it refuses to store a hand-off token.
class RefusingHandoffWrites final : public secure_storage::KeyringBackend {
public:
  explicit RefusingHandoffWrites(std::shared_ptr<KeyringBackend> real) : real_(std::move(real)) {}
  std::expected<void, std::string> open_entry(std::string_view service,
                                              std::string_view name) override {
    return real_->open_entry(service, name);
  }
  std::expected<std::optional<std::string>, std::string>
  read_password(std::string_view service, std::string_view name) override {
    return real_->read_password(service, name);
  }
  std::expected<void, std::string> write_password(std::string_view service, std::string_view name,
                                                  std::string_view value) override {
    if (name.find("switch-handoff") != std::string_view::npos)
      return std::unexpected(std::string("Platform secure storage failure: refused"));
    return real_->write_password(service, name, value);
  }
  std::expected<bool, std::string> delete_credential(std::string_view service,
                                                     std::string_view name) override {
    return real_->delete_credential(service, name);
  }

private:
  std::shared_ptr<KeyringBackend> real_;
};

} // namespace

// The state's jobs still running at the end (its first sync) are let go with the process, as
// the program lets them go when it restarts.
extern "C" const char *__asan_default_options() { return "detect_leaks=0"; }

int main(int argc, char **argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc < 3) return 2;
  const std::string program = argv[1];
  const int64_t target = std::stoll(argv[2]);
  if (argc > 3 && std::string(argv[3]) == "--fail-handoff-write")
    secure_storage::use_keyring_backend(
        std::make_shared<RefusingHandoffWrites>(secure_storage::keyring_backend()));

  // The command line of the first process; only "--safe-graphics" would be carried over.
  const std::vector<std::string> args{"Velmora", "--x11", "velmora://chat/team"};
  velmora::testing::HeadlessFrameHost host;
  auto store = client_core::storage::SqliteStore::open_default();
  if (!store) return 2;
  auto app = app::MessengerApp::new_with_core(
      host, args, std::nullopt, std::nullopt,
      client_core::service::ClientCore(
          std::move(*store),
          client_core::protocol::server_endpoint::ServerEndpoint::from_env_or_default()));
  if (!app->signed_in()) return 2;
  // No realtime channel: the fake server has none, and the switch does not need one.
  app->realtime_spawner = [](auto, std::string, uint64_t, auto) {
    auto [sender, receiver] =
        common::channel::Channel<client_core::realtime::RealtimeCommand>::unbounded();
    return std::move(sender);
  };

  app->start_account_switch(target);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (host.count<app::command::Close>() == 0 && std::chrono::steady_clock::now() < give_up) {
    host.run_frame([&](app::FrameHost &h) { app->logic(h); });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!account_ui::RESTART.load()) {
    std::fprintf(stderr, "no switch: %s\n", app->toast ? app->toast->text.c_str() : "");
    return 3;
  }
  app.reset(); // the window has closed
  if (auto restarted = account_ui::restart(args, program); !restarted) {
    std::fprintf(stderr, "Velmora: %s\n", restarted.error().c_str());
    return 1;
  }
  return 0;
}
