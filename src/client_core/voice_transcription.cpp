// The caller's side of speech-to-text: the samples go to a private file, a child of our own
// executable runs the recognition in its worker mode and leaves its answer as JSON in a second
// private file. Both files are removed on every road once made.
#include "client_core/voice.hpp"

#include "client_core/child_process.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

namespace client_core::voice {
namespace {

namespace fs = std::filesystem;

std::mutex worker_mutex;
fs::path worker_override;

// A result file is a few hundred bytes; a runaway worker cannot make us read more than this.
constexpr std::size_t max_result_bytes = 1024 * 1024;

bool regular_file(const fs::path &path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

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

std::expected<VoiceTranscript, std::string>
run_isolated_transcription(std::string_view mode, const fs::path &input, const fs::path &model,
                           const std::optional<std::string> &language) {
  auto program = worker_program();
  if (!program) return std::unexpected(program.error());
  auto result_path = create_private_temp_file("velmora-transcription", "json");
  if (!result_path) return std::unexpected(result_path.error());
  const RemoveOnExit remove_result{*result_path};
  {
    std::ofstream empty(*result_path, std::ios::binary | std::ios::trunc);
    if (!empty)
      return std::unexpected("could not prepare voice transcription result: " +
                             std::string(std::strerror(errno)));
  }
  const std::vector<std::string> argv{program->string(), std::string(mode), input.string(),
                                      model.string(), language.value_or(""),
                                      result_path->string()};
  auto ran = child_process::run_captured(argv, {}, 4096, 16 * 1024);
  if (!ran) return std::unexpected("could not start voice transcription: " + ran.error());
  if (!ran->exit.success())
    return std::unexpected(transcription_worker_exit_error(
        ran->exit.signal != 0 ? std::nullopt : std::optional<int>(ran->exit.code), ran->error));
  std::ifstream in(*result_path, std::ios::binary);
  if (!in)
    return std::unexpected("voice transcription returned no result: " +
                           std::string(std::strerror(errno)));
  std::string body(max_result_bytes + 1, '\0');
  in.read(body.data(), static_cast<std::streamsize>(body.size()));
  body.resize(static_cast<std::size_t>(in.gcount()));
  if (body.size() > max_result_bytes)
    return std::unexpected(std::string("voice transcription returned an invalid result: "
                                       "the result is too large"));
  return read_transcription_response(body);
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
    std::ofstream out(*pcm_path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out)
      return std::unexpected("could not prepare voice transcription PCM: " +
                             std::string(std::strerror(errno)));
  }
  return run_isolated_transcription(transcription_pcm_worker_flag, *pcm_path, model, language);
}

bool VoicePipeline::run_transcription_worker_from_args(std::span<const std::string> args) {
  if (args.size() < 2 ||
      (args[1] != transcription_pcm_worker_flag && args[1] != transcription_file_worker_flag))
    return false;
  const auto argument = [&](std::size_t i) -> std::optional<std::string_view> {
    if (i < args.size()) return args[i];
    return std::nullopt;
  };
  const bool complete =
      argument(2) && !argument(2)->empty() && argument(3) && !argument(3)->empty();
  const std::string error = complete ? std::string(transcription_unavailable_text)
                                     : std::string("voice transcription worker received invalid "
                                                   "arguments");
  if (const auto result = argument(5)) {
    const nlohmann::json answer = {{"result", {{"Err", error}}}};
    std::ofstream(std::string(*result), std::ios::binary | std::ios::trunc) << answer.dump();
  }
  return true;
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
