// The caller's side of speech-to-text: the samples go to a private file, a child of our own
// executable runs the recognition in its worker mode and leaves its answer as JSON in a second
// private file. Both files are removed on every road once made. The worker's side reads its
// input, recognises and writes that answer; whatever goes wrong in it becomes the answer, and
// the worker ends on its own when the program that started it is gone.
#include "client_core/voice.hpp"

#include "client_core/child_process.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"

#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

namespace client_core::voice {
namespace {

namespace fs = std::filesystem;

std::mutex worker_mutex;
fs::path worker_override;

// A result file is a few hundred bytes; a runaway worker cannot make us read more than this.
constexpr std::size_t max_result_bytes = 4 * 1024 * 1024;
// Four lines of the worker's error output are quoted; its last 64 KiB are more than enough.
constexpr std::size_t kept_error_bytes = 64 * 1024;
// Two hours of 16 kHz samples; a longer PCM file is not one of ours.
constexpr std::size_t max_pcm_bytes = 16'000 * 4 * 7200;

bool regular_file(const fs::path &path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

std::string system_error(int error) { return std::strerror(error); }

std::expected<fs::path, std::string> worker_program() {
  {
    std::lock_guard lock(worker_mutex);
    if (!worker_override.empty()) return worker_override;
  }
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("could not locate transcription worker: " + error.message());
  return exe;
}

struct RemoveOnExit {
  fs::path path;
  ~RemoveOnExit() {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
};

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Writes all of `bytes` to the file at `path`, which must exist and be no link, replacing what it
// held; the system's error number otherwise. The file is never created here: only the one the
// parent made is written.
int write_existing(const fs::path &path, std::string_view bytes) {
  Descriptor out{::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC)};
  if (out.fd < 0) return errno;
  while (!bytes.empty()) {
    const ssize_t n = ::write(out.fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Reads at most `limit` + 1 bytes of the regular file at `path`, never through a link.
std::expected<std::string, int> read_capped(const fs::path &path, std::size_t limit) {
  Descriptor in{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
  if (in.fd < 0) return std::unexpected(errno);
  struct stat info{};
  if (::fstat(in.fd, &info) != 0) return std::unexpected(errno);
  if (!S_ISREG(info.st_mode)) return std::unexpected(EINVAL);
  std::string body;
  char buffer[65536];
  while (body.size() <= limit) {
    const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  return body;
}

// Our environment, and our process id for the worker to check its parent by.
std::vector<std::string> worker_environment() {
  const std::string name(transcription_parent_variable);
  std::vector<std::string> out;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (text.substr(0, text.find('=')) != name) out.emplace_back(text);
  }
  out.push_back(name + "=" + std::to_string(::getpid()));
  return out;
}

std::expected<VoiceTranscript, std::string>
run_isolated_transcription(std::string_view mode, const fs::path &input, const fs::path &model,
                           const std::optional<std::string> &language) {
  auto program = worker_program();
  if (!program) return std::unexpected(program.error());
  auto result_path = create_private_temp_file("velmora-transcription", "json");
  if (!result_path) return std::unexpected(result_path.error());
  const RemoveOnExit remove_result{*result_path};
  if (const int error = write_existing(*result_path, {}); error != 0)
    return std::unexpected("could not prepare voice transcription result: " +
                           system_error(error));
  const std::vector<std::string> argv{program->string(), std::string(mode), input.string(),
                                      model.string(), language.value_or(""),
                                      result_path->string()};
  // Both pipes are drained while the child runs, so it never stalls on a full one; its output
  // is not wanted.
  auto ran = child_process::run_captured(argv, {std::nullopt, worker_environment()}, 0,
                                         kept_error_bytes);
  if (!ran) return std::unexpected("could not start voice transcription: " + ran.error());
  if (!ran->exit.success())
    return std::unexpected(transcription_worker_exit_error(
        ran->exit.signal != 0 ? std::nullopt : std::optional<int>(ran->exit.code), ran->error));
  auto body = read_capped(*result_path, max_result_bytes);
  if (!body)
    return std::unexpected("voice transcription returned no result: " +
                           system_error(body.error()));
  if (body->size() > max_result_bytes)
    return std::unexpected(std::string("voice transcription returned an invalid result: "
                                       "the result is too large"));
  return read_transcription_response(*body);
}

// The worker's work for a complete command line; every failure is its answer.
std::expected<VoiceTranscript, std::string> work(bool pcm_mode, const fs::path &input,
                                                 const fs::path &model,
                                                 const std::optional<std::string> &language) {
  std::vector<float> samples;
  if (pcm_mode) {
    auto bytes = read_capped(input, max_pcm_bytes);
    if (!bytes) return std::unexpected("could not read transcription PCM: " + system_error(bytes.error()));
    if (bytes->size() > max_pcm_bytes)
      return std::unexpected("could not read transcription PCM: " + system_error(EFBIG));
    if (bytes->empty() || bytes->size() % 4 != 0)
      return std::unexpected(std::string("voice transcription PCM is empty or truncated"));
    samples = read_transcription_pcm(*bytes);
  } else {
    // The file as it is: the worker applies no sound processing of the microphone's.
    VoiceAudioConfig plain;
    plain.input_volume = 1.0;
    plain.automatic_gain_control = false;
    plain.echo_cancellation = true;
    plain.noise_suppression = NoiseSuppressionLevel::Off;
    auto decoded = VoicePipeline::decode_to_whisper_pcm(input, plain);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    samples = std::move(*decoded);
  }
  return VoicePipeline::transcribe_pcm(samples, model, language);
}

// A worker whose parent has gone has nobody to answer: it ends with it. The parent's death is
// signalled from now on; one that came before this point shows as another parent.
bool parent_is_gone() {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const char *expected = std::getenv(std::string(transcription_parent_variable).c_str());
  if (expected == nullptr) return false;
  return std::to_string(::getppid()) != expected;
}

std::expected<VoiceTranscript, std::string> transcript_from(const nlohmann::json &value) {
  if (!value.is_object()) return std::unexpected(std::string("expected struct VoiceTranscript"));
  auto reader = common::strict_json::ObjectReader::of(value);
  if (!reader) return std::unexpected(reader.error());
  auto text = reader->required<std::string>("text");
  if (!text) return std::unexpected(text.error());
  auto language = reader->optional<std::string>("language");
  if (!language) return std::unexpected(language.error());
  auto duration = reader->required<uint64_t>("duration_ms");
  if (!duration) return std::unexpected(duration.error());
  return VoiceTranscript{std::move(*text), std::move(*language), *duration};
}

} // namespace

void set_transcription_worker_program(fs::path program) {
  std::lock_guard lock(worker_mutex);
  worker_override = std::move(program);
}

std::optional<fs::path> VoicePipeline::whisper_model_path() {
  if (const char *named = std::getenv("ORVANE_WHISPER_MODEL"); named != nullptr && *named != '\0')
    if (regular_file(named)) return fs::path(named);
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error || !exe.has_parent_path()) return std::nullopt;
  const fs::path folder = exe.parent_path();
  for (const fs::path &candidate :
       {folder / "models" / "ggml-base.bin", folder / "assets" / "models" / "ggml-base.bin",
        folder / ".." / "Resources" / "assets" / "models" / "ggml-base.bin"})
    if (regular_file(candidate)) return candidate;
  return std::nullopt;
}

std::expected<VoiceTranscript, std::string>
VoicePipeline::transcribe_pcm_isolated(std::span<const float> pcm, const fs::path &model,
                                       const std::optional<std::string> &language) {
  if (pcm.empty()) return std::unexpected(std::string("PCM input is empty"));
  auto pcm_path = create_private_temp_file("velmora-transcription", "f32le");
  if (!pcm_path) return std::unexpected(pcm_path.error());
  const RemoveOnExit remove_pcm{*pcm_path};
  {
    std::string bytes;
    bytes.reserve(pcm.size() * 4);
    for (const float sample : pcm) {
      const auto bits = std::bit_cast<uint32_t>(sample);
      for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<char>((bits >> shift) & 0xff));
    }
    if (const int error = write_existing(*pcm_path, bytes); error != 0)
      return std::unexpected("could not prepare voice transcription PCM: " + system_error(error));
  }
  return run_isolated_transcription(transcription_pcm_worker_flag, *pcm_path, model, language);
}

std::expected<VoiceTranscript, std::string>
VoicePipeline::transcribe_file_isolated(const fs::path &audio, const fs::path &model,
                                        const std::optional<std::string> &language) {
  return run_isolated_transcription(transcription_file_worker_flag, audio, model, language);
}

bool VoicePipeline::run_transcription_worker_from_args(std::span<const std::string> args) {
  if (args.size() < 2 ||
      (args[1] != transcription_pcm_worker_flag && args[1] != transcription_file_worker_flag))
    return false;
  if (parent_is_gone()) std::_Exit(0);
  const auto argument = [&](std::size_t i) -> std::optional<std::string_view> {
    if (i < args.size()) return args[i];
    return std::nullopt;
  };
  std::optional<std::string> language;
  if (const auto given = argument(4)) {
    std::string decoded;
    common::utf8::append_valid(decoded, *given);
    if (std::string trimmed = common::utf8::trimmed(decoded); !trimmed.empty())
      language = std::move(trimmed);
  }
  std::expected<VoiceTranscript, std::string> result =
      std::unexpected(std::string("voice transcription worker received invalid arguments"));
  if (argument(2) && !argument(2)->empty() && argument(3) && !argument(3)->empty()) {
    try {
      result = work(args[1] == transcription_pcm_worker_flag, fs::path(*argument(2)),
                    fs::path(*argument(3)), language);
    } catch (...) {
      result = std::unexpected("voice transcription panicked: " +
                               panic_payload_message(std::current_exception()));
    }
  }
  if (const auto path = argument(5); path && !path->empty())
    (void)write_existing(fs::path(*path), write_transcription_response(result));
  return true;
}

std::vector<float> read_transcription_pcm(std::string_view bytes) {
  std::vector<float> samples;
  samples.reserve(bytes.size() / 4);
  for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    uint32_t bits = 0;
    for (int i = 3; i >= 0; --i)
      bits = (bits << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    samples.push_back(std::bit_cast<float>(bits));
  }
  return samples;
}

std::string panic_payload_message(std::exception_ptr payload) {
  try {
    if (payload) std::rethrow_exception(payload);
  } catch (const std::exception &error) {
    return error.what();
  } catch (const char *text) {
    return text != nullptr ? text : "unknown plugin error";
  } catch (const std::string &text) {
    return text;
  } catch (...) {
  }
  return "unknown plugin error";
}

std::string write_transcription_response(const std::expected<VoiceTranscript, std::string> &result) {
  // The transcript's keys in their order: text, language, duration_ms.
  using Ordered = nlohmann::ordered_json;
  Ordered inner = Ordered::object();
  if (result) {
    Ordered transcript = Ordered::object();
    transcript["text"] = result->text;
    transcript["language"] = result->language ? Ordered(*result->language) : Ordered(nullptr);
    transcript["duration_ms"] = result->duration_ms;
    inner["Ok"] = std::move(transcript);
  } else {
    inner["Err"] = result.error();
  }
  Ordered answer = Ordered::object();
  answer["result"] = std::move(inner);
  return answer.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

std::string transcription_worker_exit_error(std::optional<int> exit_code, std::string_view error) {
  std::string text = "voice transcription worker stopped unexpectedly (";
  if (exit_code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(*exit_code));
    text += "exit code " + std::to_string(*exit_code) + ", 0x" + hex;
  } else {
    text += "no exit code";
  }
  text += ")";
  std::string decoded;
  common::utf8::append_valid(decoded, error);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= decoded.size()) {
    std::size_t end = decoded.find('\n', start);
    if (end == std::string::npos) end = decoded.size();
    std::string line = common::utf8::trimmed(std::string_view(decoded).substr(start, end - start));
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  if (lines.size() > 4) lines.erase(lines.begin(), lines.end() - 4);
  if (!lines.empty()) {
    text += ": ";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) text += " | ";
      text += lines[i];
    }
  }
  return text;
}

std::expected<VoiceTranscript, std::string> read_transcription_response(std::string_view json) {
  constexpr std::string_view invalid = "voice transcription returned an invalid result: ";
  auto parsed = common::strict_json::parse(json);
  if (!parsed) return std::unexpected(std::string(invalid) + parsed.error());
  if (!parsed->is_object())
    return std::unexpected(std::string(invalid) + "expected struct VoiceTranscriptionWorkerResponse");
  const auto result = parsed->find("result");
  if (result == parsed->end()) return std::unexpected(std::string(invalid) + "missing field `result`");
  if (result->is_object() && result->size() == 1) {
    if (const auto ok = result->find("Ok"); ok != result->end()) {
      auto transcript = transcript_from(*ok);
      if (!transcript) return std::unexpected(std::string(invalid) + transcript.error());
      return transcript;
    }
    if (const auto err = result->find("Err"); err != result->end() && err->is_string())
      return std::unexpected(err->get<std::string>());
  }
  return std::unexpected(std::string(invalid) + "expected a result of Ok or Err");
}

} // namespace client_core::voice
