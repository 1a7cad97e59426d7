#include "client_core/account_ui.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <unistd.h>

#include "client_core/child_process.hpp"
#include "client_core/storage/handoff.hpp"

namespace account_ui {
namespace {

namespace child_process = client_core::child_process;
namespace handoff = client_core::storage::handoff;

constexpr std::string_view resume_word = "--resume-account-switch";
constexpr std::string_view safe_graphics_word = "--safe-graphics";
// The token fits a pipe's buffer, so this only guards against a broken system.
constexpr std::chrono::seconds token_write_limit{5};

bool has(std::span<const std::string> args, std::string_view word) {
  return std::ranges::find(args, word) != args.end();
}

// A token that never reached a running child must not stay usable in the keyring.
void discard_token() { (void)handoff::discard(); }

} // namespace

std::atomic<bool> RESTART{false};
std::atomic<bool> UNLOCK_HANDOFF{false};

void receive_handoff(std::span<const std::string> args) {
  if (!has(args, resume_word)) return;
  const auto token = handoff::read_token(STDIN_FILENO);
  if (token && handoff::consume(token->view())) UNLOCK_HANDOFF.store(true);
}

std::vector<std::string> restart_arguments(std::span<const std::string> args, bool with_token) {
  std::vector<std::string> arguments;
  // The program's own path is not an option, whatever it is called.
  if (args.size() > 1 && has(args.subspan(1), safe_graphics_word))
    arguments.emplace_back(safe_graphics_word);
  if (with_token) arguments.emplace_back(resume_word);
  return arguments;
}

std::expected<void, std::string> restart(std::span<const std::string> args) {
  return restart(args, {});
}

std::expected<void, std::string> restart(std::span<const std::string> args,
                                         const std::filesystem::path &executable) {
  std::filesystem::path self = executable;
  if (self.empty()) {
    std::error_code error;
    self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected("could not find this program: " + error.message());
  }

  const std::optional<client_core::crypto::SecretText> token = handoff::issue();
  using child_process::Stream;
  auto child = child_process::spawn_at(self.string(), restart_arguments(args, token.has_value()),
                                       {.input = token ? Stream::pipe : Stream::inherit,
                                        .output = Stream::inherit,
                                        .error = Stream::inherit});
  if (!child) {
    if (token) discard_token();
    return std::unexpected("could not start " + self.string() + ": " + child.error());
  }
  if (token) {
    // No line end: the new process takes its input as the token, unchanged.
    auto written =
        child->write_all_by(token->view(), std::chrono::steady_clock::now() + token_write_limit);
    child->close_input();
    if (!written) {
      discard_token();
      child_process::reap_child(std::move(*child));
      return std::unexpected("could not write the hand-off token: " + written.error());
    }
  }
  child_process::reap_child(std::move(*child));
  return {};
}

} // namespace account_ui
