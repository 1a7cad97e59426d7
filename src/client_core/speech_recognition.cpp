// Speech recognition in the calling process, with whisper.cpp loaded at run time: only the worker
// mode of the program calls it, so a library that breaks down takes a child with it, never the
// interface. The library is found by its name and accepted only at the release whose records
// `whisper_abi` declares.
#include "client_core/voice.hpp"

#include "client_core/whisper_abi.hpp"
#include "common/utf8.hpp"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <dlfcn.h>
#include <mutex>
#include <sched.h>

namespace client_core::voice {
namespace {

namespace abi = whisper_abi;

constexpr std::string_view load_failed = "could not load Whisper model: ";
// The samples must already be at this rate: nothing here resamples, and both the padding and the
// duration are computed from it.
constexpr std::size_t whisper_rate = 16'000;

void discard_log(abi::ggml_log_level, const char *, void *) {}

// The library's entry points; found once per process and kept for its life (a whisper.cpp
// library is never unloaded: its threads and static data stay with the process).
struct WhisperRuntime {
  // The pointers start null, and open_runtime hands out a runtime only once every one of them is
  // filled, so callers need no null checks.
  abi::whisper_log_set_fn log_set = nullptr;
  abi::ggml_log_set_fn ggml_log_set = nullptr;
  abi::whisper_init_from_file_with_params_no_state_fn init_from_file = nullptr;
  abi::whisper_init_state_fn init_state = nullptr;
  abi::whisper_full_default_params_fn default_params = nullptr;
  abi::whisper_full_with_state_fn full_with_state = nullptr;
  abi::whisper_full_n_segments_from_state_fn n_segments = nullptr;
  abi::whisper_full_get_segment_text_from_state_fn segment_text = nullptr;
  abi::whisper_full_lang_id_from_state_fn lang_id = nullptr;
  abi::whisper_lang_str_fn lang_str = nullptr;
  abi::whisper_free_state_fn free_state = nullptr;
  abi::whisper_free_fn free_context = nullptr;
};

std::expected<WhisperRuntime, std::string> open_runtime() {
  // RTLD_NOW resolves the library's function references here, so an unresolved one fails the load
  // instead of a later call. RTLD_LOCAL keeps its symbols from serving libraries loaded
  // afterwards.
  void *library = ::dlopen(abi::library_name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // Read once into a variable, because dlerror clears the message as it returns it.
    const char *why = ::dlerror();
    return std::unexpected("the whisper.cpp library (" + std::string(abi::library_name) +
                           ") is not installed" + (why ? std::string(" (") + why + ")" : ""));
  }
  // The slot's own type drives the cast. dlsym knows nothing of signatures, so a wrong declaration
  // would go unnoticed until the call.
  const auto find = [&]<class F>(F &slot, const char *name) {
    slot = reinterpret_cast<F>(::dlsym(library, name));
    return slot != nullptr;
  };
  const std::string expects =
      std::string(" is not supported by this build (expects ") + abi::pinned_version + ")";
  abi::whisper_version_fn version = nullptr;
  // The version is settled before any other entry point is used, since parameter records are
  // passed by value and their layout must match the library's.
  if (!find(version, "whisper_version"))
    return std::unexpected("a whisper.cpp library without whisper_version" + expects);
  const char *found = version();
  const std::string found_text = found != nullptr ? found : "";
  if (found_text != abi::pinned_version) {
    std::string shown;
    // The cut at 64 bytes can split a character, so the text goes through append_valid.
    common::utf8::append_valid(shown, std::string_view(found_text).substr(0, 64));
    return std::unexpected("whisper.cpp " + shown + expects);
  }
  WhisperRuntime runtime;
  // Building this array performs all the lookups; the loop after it then reports the first missing
  // name in list order.
  const std::pair<bool, const char *> entries[] = {
      {find(runtime.log_set, "whisper_log_set"), "whisper_log_set"},
      {find(runtime.ggml_log_set, "ggml_log_set"), "ggml_log_set"},
      {find(runtime.init_from_file, "whisper_init_from_file_with_params_no_state"),
       "whisper_init_from_file_with_params_no_state"},
      {find(runtime.init_state, "whisper_init_state"), "whisper_init_state"},
      {find(runtime.default_params, "whisper_full_default_params"), "whisper_full_default_params"},
      {find(runtime.full_with_state, "whisper_full_with_state"), "whisper_full_with_state"},
      {find(runtime.n_segments, "whisper_full_n_segments_from_state"),
       "whisper_full_n_segments_from_state"},
      {find(runtime.segment_text, "whisper_full_get_segment_text_from_state"),
       "whisper_full_get_segment_text_from_state"},
      {find(runtime.lang_id, "whisper_full_lang_id_from_state"), "whisper_full_lang_id_from_state"},
      {find(runtime.lang_str, "whisper_lang_str"), "whisper_lang_str"},
      {find(runtime.free_state, "whisper_free_state"), "whisper_free_state"},
      {find(runtime.free_context, "whisper_free"), "whisper_free"},
  };
  for (const auto &[present, name] : entries)
    if (!present) return std::unexpected("the whisper.cpp library lacks " + std::string(name));
  // Its own messages would go to our standard error, which the parent quotes on a breakdown.
  runtime.log_set(discard_log, nullptr);
  runtime.ggml_log_set(discard_log, nullptr);
  return runtime;
}

const std::expected<WhisperRuntime, std::string> &runtime() {
  // The static is initialised once, even with several threads calling. A failure is kept as well,
  // so installing the library later has no effect until the process restarts.
  static const std::expected<WhisperRuntime, std::string> loaded = open_runtime();
  return loaded;
}

// Counts the processors this process may run on, not those of the machine: 2 allowed gives 2
// threads, 16 gives 4. If the mask cannot be read, one thread is used.
int recognition_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count < 1 ? 1 : std::min(count, 4);
}

bool blank(std::string_view text) {
  // Empty text counts as blank. The unsigned char matters because isspace is undefined for
  // negative values.
  return std::ranges::all_of(text, [](unsigned char c) { return std::isspace(c) != 0; });
}

} // namespace

// Input is checked and scaled before the library is touched, so bad audio fails without a load.
// The model is read anew on each call and freed before returning.
std::expected<VoiceTranscript, std::string>
VoicePipeline::transcribe_pcm(std::span<const float> pcm, const std::filesystem::path &model,
                              const std::optional<std::string> &language) {
  if (pcm.empty()) return std::unexpected(std::string("PCM input is empty"));
  // One NaN or infinity would spoil the mean and, through it, every scaled sample.
  if (!std::ranges::all_of(pcm, [](float s) { return std::isfinite(s); }))
    return std::unexpected(std::string("PCM contains non-finite samples"));
  double sum = 0;
  for (const float s : pcm)
    sum += s;
  const double mean = sum / static_cast<double>(pcm.size());
  double peak = 0;
  for (const float s : pcm)
    peak = std::max(peak, std::abs(static_cast<double>(s) - mean));
  // The peak is measured from the mean, so a constant offset counts as silence: samples that are
  // all 0.5 have peak 0. This also keeps the division below away from zero.
  if (peak < 1e-7) return std::unexpected(std::string("No audible signal in voice message"));
  // Centred and scaled to a largest excursion of 0.9, never amplified more than four times.
  const double gain = std::min(0.9 / peak, 4.0);
  std::vector<float> prepared;
  prepared.reserve(std::max(pcm.size(), whisper_rate));
  // A peak of 0.45 gives gain 2 and reaches 0.9; a peak of 0.1 would need 9, is held at 4 and
  // reaches 0.4. A peak of 1.8 is halved.
  for (const float s : pcm)
    prepared.push_back(static_cast<float>((static_cast<double>(s) - mean) * gain));
  // whisper.cpp wants at least one second.
  if (prepared.size() < whisper_rate) prepared.resize(whisper_rate, 0.0f);
  // whisper.cpp takes the sample count as an int. At 16,000 samples a second the limit is about 37
  // hours.
  if (prepared.size() > static_cast<std::size_t>(INT_MAX))
    return std::unexpected(std::string("Whisper transcription failed: the voice message is too "
                                       "long"));

  const auto &loaded = runtime();
  if (!loaded) return std::unexpected(std::string(load_failed) + loaded.error());
  const WhisperRuntime &whisper = *loaded;

  abi::whisper_context_params context_params{};
  context_params.use_gpu = false;
  context_params.flash_attn = false;
  context_params.gpu_device = 0;
  context_params.dtw_token_timestamps = false;
  context_params.dtw_aheads_preset = abi::WHISPER_AHEADS_NONE;
  context_params.dtw_n_top = -1;
  context_params.dtw_aheads = {0, nullptr};
  context_params.dtw_mem_size = 128 * 1024 * 1024;
  // This variant creates no state with the context, so the state is made separately and both have
  // to be freed.
  abi::whisper_context *context = whisper.init_from_file(model.c_str(), context_params);
  if (context == nullptr)
    return std::unexpected(std::string(load_failed) + "whisper.cpp could not read " +
                           model.string());
  abi::whisper_state *state = whisper.init_state(context);
  if (state == nullptr) {
    // The release guard does not exist yet, so the context is freed by hand.
    whisper.free_context(context);
    return std::unexpected(std::string("could not create Whisper state: whisper.cpp could not "
                                       "allocate its buffers"));
  }
  // Covers every return from here on, the failed recognition included. The state is freed before
  // the context it was created from.
  struct Release {
    const WhisperRuntime &whisper;
    abi::whisper_context *context;
    abi::whisper_state *state;
    ~Release() {
      whisper.free_state(state);
      whisper.free_context(context);
    }
  } release{whisper, context, state};

  // The defaults fill the fields not set below, so this call must come before the assignments.
  abi::whisper_full_params params = whisper.default_params(abi::WHISPER_SAMPLING_BEAM_SEARCH);
  params.beam_search.beam_size = 5;
  params.beam_search.patience = -1.0f;
  params.n_threads = recognition_threads();
  params.audio_ctx = 0;
  // A null language makes whisper.cpp detect it. Otherwise the pointer refers to the caller's
  // string, which outlives the recognition call.
  params.language = language && !blank(*language) ? language->c_str() : nullptr;
  params.translate = false;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.suppress_blank = true;
  params.suppress_nst = true;
  // Decoding starts at temperature 0; when a result misses the thresholds it is retried at 0.2,
  // 0.4 and so on up to 1.0.
  params.temperature = 0.0f;
  params.temperature_inc = 0.2f;
  params.logprob_thold = -1.0f;
  params.no_speech_thold = 0.6f;
  if (const int failed = whisper.full_with_state(context, state, params, prepared.data(),
                                                 static_cast<int>(prepared.size()));
      failed != 0)
    return std::unexpected("Whisper transcription failed: whisper.cpp returned error " +
                           std::to_string(failed));

  // Segments are joined without a separator because whisper.cpp's text normally carries its own
  // leading space: " Hello" and " world" become "Hello world" after trimming.
  std::string joined;
  const int segments = whisper.n_segments(state);
  for (int i = 0; i < segments; ++i)
    if (const char *text = whisper.segment_text(state, i); text != nullptr)
      common::utf8::append_valid(joined, text);
  VoiceTranscript transcript;
  transcript.text = common::utf8::trimmed(joined);
  // A negative id or an unknown code leaves the transcript's language as it was constructed.
  if (const int id = whisper.lang_id(state); id >= 0)
    if (const char *code = whisper.lang_str(id); code != nullptr) {
      std::string valid;
      common::utf8::append_valid(valid, code);
      transcript.language = std::move(valid);
    }
  // Taken from the original samples, not the padded copy: 8,000 samples report 500 ms although
  // 16,000 are recognised. Multiplying first keeps the milliseconds that integer division would
  // drop.
  transcript.duration_ms = static_cast<uint64_t>(pcm.size()) * 1000 / whisper_rate;
  return transcript;
}

} // namespace client_core::voice
