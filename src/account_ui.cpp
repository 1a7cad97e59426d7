/*
 * Carries an account switch from the old process to the new one. restart issues a token and starts
 * this executable with a marker word and the token on standard input; receive_handoff, in the new
 * process, sees the word, consumes the token and raises a flag.
 */
#include "account_ui.hpp"

#include <algorithm>
#include <filesystem>
#include <unistd.h>
#include <vector>

#include "client_core/child_process.hpp"
#include "client_core/storage/handoff.hpp"

namespace account_ui {
namespace {

constexpr std::string_view resume_word = "--resume-account-switch";
constexpr std::string_view safe_graphics_word = "--safe-graphics";

bool has(std::span<const std::string> args, std::string_view word) {
  return std::ranges::find(args, word) != args.end();
}

} // namespace

std::atomic<bool> RESTART{false};
std::atomic<bool> UNLOCK_HANDOFF{false};

void receive_handoff(std::span<const std::string> args) {
  // Standard input is left unread without the word, so an ordinary start never waits for it.
  if (!has(args, resume_word)) return;
  namespace handoff = client_core::storage::handoff;
  const auto token = handoff::read_token(STDIN_FILENO);
  if (token && handoff::consume(token->view())) UNLOCK_HANDOFF.store(true);
}

std::expected<void, std::string> restart(std::span<const std::string> args) {
  std::error_code error;
  // The link names the running executable, whatever the command line or working directory says.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("could not find this program: " + error.message());
  std::vector<std::string> arguments;
  // Only this word is carried over; the other arguments are dropped.
  if (has(args, safe_graphics_word)) arguments.emplace_back(safe_graphics_word);

  namespace handoff = client_core::storage::handoff;
  // Without a token the program still restarts, but lacks the resume word, so UNLOCK_HANDOFF stays
  // false there.
  if (const auto token = handoff::issue()) {
    arguments.emplace_back(resume_word);
    auto started = handoff::spawn_with_token(self, arguments, token->view());
    if (!started) return std::unexpected(started.error());
    return {};
  }
  namespace child_process = client_core::child_process;
  auto child =
      child_process::spawn_at(self.string(), arguments,
                              {child_process::Stream::inherit, child_process::Stream::inherit, -1,
                               child_process::Stream::inherit});
  if (!child) return std::unexpected("could not start " + self.string() + ": " + child.error());
  child_process::reap_child(std::move(*child));
  return {};
}

} // namespace account_ui
