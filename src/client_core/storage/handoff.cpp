#include "client_core/storage/handoff.hpp"

#include <cerrno>
#include <charconv>
#include <climits>
#include <fcntl.h>
#include <limits>
#include <spawn.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

#include "client_core/storage/account_storage.hpp"
#include "common/clock.hpp"
#include "common/utf8.hpp"
#include "app/services.hpp"

namespace client_core::storage::handoff {

namespace {

// The longest token: a signed 64-bit number, ":" and 44 base64 characters.
constexpr std::size_t max_token_bytes = 20 + 1 + 44;
static_assert(max_token_bytes <= max_input_bytes && max_token_bytes <= PIPE_BUF);

int64_t saturating_sub(int64_t a, int64_t b) {
  int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference))
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return difference;
}

// An optional "+" or "-", then digits only; none on anything else or on overflow.
std::optional<int64_t> signed_decimal(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (const char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars takes a leading "-" but not a "+".
  const std::string_view number = text.front() == '+' ? digits : text;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

std::string system_error_text(int error) { return std::generic_category().message(error); }

class Descriptor {
public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

private:
  int fd_;
};

} // namespace

std::optional<secure_storage::SecureStorage> storage() {
  const auto folder = services::try_app_data_directory();
  if (!folder) return std::nullopt;
  const std::filesystem::path data = *folder / "data";
  const auto selection = account_storage::read_selection(data);
  if (!selection) return std::nullopt;
  return secure_storage::SecureStorage::for_database(
      account_storage::database(data, selection->legacy, selection->active));
}

std::optional<crypto::SecretText> issue() { return issue(common::clock::now_unix()); }

std::optional<crypto::SecretText> issue(int64_t now) {
  crypto::SecretBytes random(token_random_bytes);
  crypto::random_bytes(random.span());
  const crypto::SecretText encoded = crypto::base64_encode_secret(random.span());
  // Reserved past the small-string size, so the one buffer moves into the wiped text.
  std::string joined;
  joined.reserve(max_token_bytes);
  joined.append(std::to_string(now)).append(":").append(encoded.view());
  crypto::SecretText token(std::move(joined));

  const auto keyring = storage();
  if (!keyring) return std::nullopt;
  if (!keyring->set_private_secret(secret_name, token.view())) return std::nullopt;
  return token;
}

bool consume(std::string_view text) { return consume(text, common::clock::now_unix()); }

bool consume(std::string_view text, int64_t now) {
  const auto keyring = storage();
  if (!keyring) return false;
  auto secret = keyring->private_secret(secret_name);
  if (!secret || !*secret) return false;
  const crypto::SecretText &stored = **secret;

  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const auto issued = signed_decimal(text.substr(0, colon));
  if (!issued) return false;
  const int64_t age = saturating_sub(now, *issued);
  if (age < 0 || age >= lifetime_seconds) return false;

  if (text.size() != stored.view().size() ||
      !crypto::equal_in_constant_time(text.data(), stored.view().data(), text.size()))
    return false;
  return keyring->delete_private_secret(secret_name).has_value();
}

std::optional<crypto::SecretText> read_token(int fd) {
  std::string buffer(max_input_bytes, '\0');
  std::size_t length = 0;
  while (length < max_input_bytes) {
    const ssize_t got = ::read(fd, buffer.data() + length, max_input_bytes - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      crypto::wipe(buffer.data(), length);
      return std::nullopt;
    }
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
  }
  buffer.resize(length); // the tail was never written
  crypto::SecretText token(std::move(buffer));
  if (!common::utf8::valid(token.view())) return std::nullopt;
  return token;
}

std::expected<pid_t, std::string> spawn_with_token(const std::filesystem::path &program,
                                                   std::span<const std::string> arguments,
                                                   std::string_view token) {
  if (token.size() > max_token_bytes) return std::unexpected("the hand-off token is too long");
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return std::unexpected("could not create the hand-off pipe: " + system_error_text(errno));
  Descriptor read_end(ends[0]);
  Descriptor write_end(ends[1]);

  // Written before the child exists: the token fits the pipe's buffer, so the write cannot block
  // and cannot raise SIGPIPE, and the child reads it up to the end once the write end is closed.
  std::size_t written = 0;
  while (written < token.size()) {
    const ssize_t put = ::write(write_end.get(), token.data() + written, token.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0)
      return std::unexpected("could not write the hand-off token: " + system_error_text(errno));
    written += static_cast<std::size_t>(put);
  }
  write_end.reset();

  posix_spawn_file_actions_t actions;
  if (const int error = ::posix_spawn_file_actions_init(&actions); error != 0)
    return std::unexpected("could not start " + program.string() + ": " + system_error_text(error));
  // dup2 clears close-on-exec on the child's standard input; every other descriptor of ours is
  // close-on-exec, so the pipe's own descriptor does not reach the child.
  int error = ::posix_spawn_file_actions_adddup2(&actions, read_end.get(), STDIN_FILENO);
  // Descriptors we inherited without close-on-exec do not reach the new process either.
  if (error == 0) error = ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  std::vector<char *> argv;
  std::string program_text = program.string();
  std::vector<std::string> argument_copies(arguments.begin(), arguments.end());
  argv.push_back(program_text.data());
  for (std::string &argument : argument_copies)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  if (error == 0)
    error = ::posix_spawn(&child, program_text.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (error != 0)
    return std::unexpected("could not start " + program_text + ": " + system_error_text(error));
  return child;
}

} // namespace client_core::storage::handoff
