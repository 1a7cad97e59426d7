/*
 * Runs the SFU program as a child process and talks to it in JSON, one object per line, over its
 * stdin and stdout. Both start functions wait up to 30 seconds for a greeting line that carries a
 * port number, so a returned peer has already answered once. After that, call writes a command and
 * takes the next line as its answer, while read_line keeps unread bytes from one call to the next.
 * Failures come back as error text in the expected value.
 */
#include "support/sfu/sfu_peer.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <span>

#include "common/encoding.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

extern char **environ;

namespace velmora::testing {

// Builds header.payload.signature, each part in base64url without padding. Identity and room go
// into the JSON unescaped, so they must hold no quotes or backslashes.
std::string room_token(const std::string &identity, const std::string &key,
                       const std::string &room) {
  using common::encoding::Base64;
  const auto text = [](std::string_view bytes) {
    return common::encoding::base64(
        std::span(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()),
        Base64::url_unpadded);
  };
  const std::string signed_part =
      text(R"({"alg":"HS256","typ":"JWT"})") + "." +
      text(R"({"sub":")" + identity + R"(","video":{"room":")" + room + R"(","roomJoin":true}})");
  // The MAC covers the encoded text exactly as it is sent, dot included. SHA-256 fills 32 of these
  // bytes, which become 43 characters.
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char *>(signed_part.data()), signed_part.size(), mac,
       &length);
  return signed_part + "." + text(std::string_view(reinterpret_cast<const char *>(mac), length));
}

namespace cp = client_core::child_process;

std::expected<SfuPeer, std::string> SfuPeer::start() {
  auto child = cp::spawn_at(
      VELMORA_SFU_PROGRAM, {},
      {.input = cp::Stream::pipe, .output = cp::Stream::pipe, .error = cp::Stream::inherit});
  if (!child) {
    return std::unexpected(child.error());
  }
  SfuPeer peer(std::move(*child));
  auto first = peer.read_line(std::chrono::steady_clock::now() + std::chrono::seconds(30));
  if (!first) {
    return std::unexpected(first.error());
  }
  // Parsing without exceptions gives a discarded value for bad text, which is_object rejects
  // before value() could throw on it.
  const Json hello = Json::parse(*first, nullptr, false);
  if (!hello.is_object() || !hello.value("rtp_port", Json()).is_number_integer()) {
    return std::unexpected("the SFU named no port: " + *first);
  }
  peer.rtp_port_ = hello["rtp_port"].get<int>();
  return peer;
}

std::expected<SfuPeer, std::string> SfuPeer::start_room(const std::string &secret, bool ice_lite) {
  std::vector<std::string> environment;
  // The child's list starts as a copy of this process's environment, with the two settings added
  // behind it.
  for (char **entry = environ; *entry != nullptr; ++entry) {
    environment.emplace_back(*entry);
  }
  environment.push_back("VELMORA_SFU_SECRET=" + secret);
  environment.push_back(std::string("VELMORA_SFU_ICE_LITE=") + (ice_lite ? "1" : "0"));
  auto child = cp::spawn_at(
      VELMORA_SFU_PROGRAM, {"room"},
      {.input = cp::Stream::pipe, .output = cp::Stream::pipe, .error = cp::Stream::inherit},
      {.working_folder = std::nullopt, .environment = std::move(environment)});
  if (!child) {
    return std::unexpected(child.error());
  }
  SfuPeer peer(std::move(*child));
  auto first = peer.read_line(std::chrono::steady_clock::now() + std::chrono::seconds(30));
  if (!first) {
    return std::unexpected(first.error());
  }
  const Json hello = Json::parse(*first, nullptr, false);
  if (!hello.is_object() || !hello.value("port", Json()).is_number_integer()) {
    return std::unexpected("the media server named no port: " + *first);
  }
  peer.port_ = hello["port"].get<int>();
  return peer;
}

std::expected<std::string, std::string>
SfuPeer::read_line(std::chrono::steady_clock::time_point until) {
  for (;;) {
    // Looks in the buffer before the clock, so a line already received is returned even past the
    // deadline. With "a\nb" buffered, "a" is returned and "b" waits for the rest of its line.
    if (const std::size_t end = buffered_.find('\n'); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    // Only whole milliseconds count: with 0.4 ms left the count is 0 and the wait ends.
    if (left.count() <= 0) {
      return std::unexpected("the SFU did not answer in time");
    }
    pollfd ready{.fd = child_->output_fd(), .events = POLLIN, .revents = 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) {
      continue;
    }
    if (polled <= 0) {
      continue;
    }
    char chunk[65536];
    const ssize_t got = ::read(child_->output_fd(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    // Zero means end of file; an unfinished last line stays in the buffer and is not returned.
    if (got <= 0) {
      return std::unexpected("the SFU closed its output");
    }
    buffered_.append(chunk, static_cast<std::size_t>(got));
  }
}

std::expected<SfuPeer::Json, std::string> SfuPeer::call(const Json &command,
                                                        std::chrono::seconds deadline) {
  // Answers are matched to commands by order alone, so a command must have its answer read before
  // the next one is sent.
  if (!child_->write_all(command.dump() + "\n")) {
    return std::unexpected("the SFU's input is closed");
  }
  auto line = read_line(std::chrono::steady_clock::now() + deadline);
  if (!line) {
    return std::unexpected(line.error());
  }
  Json answer = Json::parse(*line, nullptr, false);
  if (!answer.is_object()) {
    return std::unexpected("the SFU wrote no JSON: " + *line);
  }
  // An answer without "ok" counts as refused.
  if (!answer.value("ok", false)) {
    return std::unexpected(answer.value("error", std::string("no reason given")));
  }
  return answer;
}

} // namespace velmora::testing
