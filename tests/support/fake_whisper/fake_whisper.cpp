// A stand-in for whisper.cpp's library (built as "libwhisper.so.1") with the project's own
// declarations of its records, for the worker's tests and the development runs: no real model can
// be had here. Its "model" file is a JSON script:
//   "segments": texts of the segments recognised; "language": the code detected (none: -1);
//   "fail": "load", "state" or "run" fails that step; "error_lines": lines written to standard
//   error while recognising, then "exit": that exit status, or "abort": true ends by a signal;
//   "throw": a text thrown out of the recognition; "gate": a path waited for before answering;
//   "record": a path where it writes what it got (the context and recognition parameters, the
//   number, mean and peak of the samples, whether the log callbacks were set, its process id).
// `VELMORA_FAKE_WHISPER_VERSION` makes it report another release.
#include "client_core/whisper_abi.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace abi = client_core::whisper_abi;

namespace {

struct Fake {
  nlohmann::json script;
  nlohmann::json record = nlohmann::json::object();
  std::vector<std::string> segments;
};

bool whisper_log_silenced = false;
std::string scripted_language;
bool ggml_log_silenced = false;

void write_record(const Fake &fake) {
  const auto path = fake.script.value("record", std::string());
  if (path.empty()) return;
  nlohmann::json record = fake.record;
  record["logs_silenced"] = whisper_log_silenced && ggml_log_silenced;
  record["pid"] = ::getpid();
  const std::string temporary = path + ".part";
  std::ofstream(temporary) << record.dump();
  std::filesystem::rename(temporary, path);
}

} // namespace

// The library's own records, opaque to its callers.
struct client_core::whisper_abi::whisper_context {
  Fake fake;
};
struct client_core::whisper_abi::whisper_state {
  whisper_context *context;
  std::vector<std::string> segments;
  int language = -1;
};
using abi::whisper_context;
using abi::whisper_state;

extern "C" {

__attribute__((visibility("default"))) const char *whisper_version() {
  if (const char *other = std::getenv("VELMORA_FAKE_WHISPER_VERSION")) return other;
  return abi::pinned_version;
}

__attribute__((visibility("default"))) void whisper_log_set(abi::ggml_log_callback callback,
                                                            void *) {
  whisper_log_silenced = callback != nullptr;
}

__attribute__((visibility("default"))) void ggml_log_set(abi::ggml_log_callback callback, void *) {
  ggml_log_silenced = callback != nullptr;
}

__attribute__((visibility("default"))) whisper_context *
whisper_init_from_file_with_params_no_state(const char *path, abi::whisper_context_params params) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  auto script = nlohmann::json::parse(text.str(), nullptr, false);
  if (script.is_discarded() || !script.is_object()) return nullptr;
  auto *context = new whisper_context{};
  context->fake.script = std::move(script);
  context->fake.record["context"] = {{"use_gpu", params.use_gpu},
                                     {"flash_attn", params.flash_attn},
                                     {"gpu_device", params.gpu_device},
                                     {"dtw_token_timestamps", params.dtw_token_timestamps}};
  write_record(context->fake);
  if (context->fake.script.value("fail", "") == "load") {
    delete context;
    return nullptr;
  }
  return context;
}

__attribute__((visibility("default"))) whisper_state *whisper_init_state(whisper_context *context) {
  if (context->fake.script.value("fail", "") == "state") return nullptr;
  return new whisper_state{context, {}, -1};
}

__attribute__((visibility("default"))) abi::whisper_full_params
whisper_full_default_params(abi::whisper_sampling_strategy strategy) {
  abi::whisper_full_params params{};
  params.strategy = strategy;
  params.n_threads = 99;
  params.n_max_text_ctx = 16384;
  params.print_progress = true;
  params.print_realtime = true;
  params.print_timestamps = true;
  params.language = "en";
  params.temperature = 0.5f;
  params.temperature_inc = 0.4f;
  params.logprob_thold = -5.0f;
  params.no_speech_thold = 0.1f;
  params.greedy.best_of = 5;
  params.beam_search.beam_size = strategy == abi::WHISPER_SAMPLING_BEAM_SEARCH ? 5 : -1;
  params.beam_search.patience = -1.0f;
  params.audio_ctx = 7;
  return params;
}

__attribute__((visibility("default"))) int
whisper_full_with_state(whisper_context *context, whisper_state *state,
                        abi::whisper_full_params params, const float *samples, int n_samples) {
  Fake &fake = context->fake;
  double sum = 0;
  double peak = 0;
  for (int i = 0; i < n_samples; ++i)
    sum += samples[i];
  const double mean = n_samples > 0 ? sum / n_samples : 0;
  for (int i = 0; i < n_samples; ++i)
    peak = std::max(peak, std::abs(double(samples[i])));
  fake.record["samples"] = {{"count", n_samples}, {"mean", mean}, {"peak", peak}};
  fake.record["params"] = {
      {"strategy", static_cast<int>(params.strategy)},
      {"beam_size", params.beam_search.beam_size},
      {"patience", params.beam_search.patience},
      {"n_threads", params.n_threads},
      {"audio_ctx", params.audio_ctx},
      {"language", params.language ? nlohmann::json(params.language) : nlohmann::json(nullptr)},
      {"translate", params.translate},
      {"print_special", params.print_special},
      {"print_progress", params.print_progress},
      {"print_realtime", params.print_realtime},
      {"print_timestamps", params.print_timestamps},
      {"suppress_blank", params.suppress_blank},
      {"suppress_nst", params.suppress_nst},
      {"temperature", params.temperature},
      {"temperature_inc", params.temperature_inc},
      {"logprob_thold", params.logprob_thold},
      {"no_speech_thold", params.no_speech_thold}};
  write_record(fake);
  if (const auto gate = fake.script.value("gate", std::string()); !gate.empty())
    while (!std::filesystem::exists(gate))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const int lines = fake.script.value("error_lines", 0);
  for (int line = 1; line <= lines; ++line)
    std::fprintf(stderr, "  fake line %d  \r\n\n", line);
  std::fflush(stderr);
  if (fake.script.value("abort", false)) std::abort();
  if (fake.script.contains("exit")) std::_Exit(fake.script["exit"].get<int>());
  if (fake.script.contains("throw"))
    throw std::runtime_error(fake.script["throw"].get<std::string>());
  if (fake.script.value("fail", "") == "run") return 7;
  for (const auto &segment : fake.script.value("segments", nlohmann::json::array()))
    state->segments.push_back(segment.get<std::string>());
  scripted_language = fake.script.value("language", std::string());
  state->language = scripted_language.empty() ? -1 : 0;
  return 0;
}

__attribute__((visibility("default"))) int
whisper_full_n_segments_from_state(whisper_state *state) {
  return static_cast<int>(state->segments.size());
}

__attribute__((visibility("default"))) const char *
whisper_full_get_segment_text_from_state(whisper_state *state, int i) {
  return state->segments.at(static_cast<std::size_t>(i)).c_str();
}

__attribute__((visibility("default"))) int whisper_full_lang_id_from_state(whisper_state *state) {
  return state->language;
}

// Only the scripted language has an id here: 0.
__attribute__((visibility("default"))) const char *whisper_lang_str(int id) {
  return id == 0 && !scripted_language.empty() ? scripted_language.c_str() : nullptr;
}

__attribute__((visibility("default"))) void whisper_free_state(whisper_state *state) {
  delete state;
}

__attribute__((visibility("default"))) void whisper_free(whisper_context *context) {
  delete context;
}

} // extern "C"
