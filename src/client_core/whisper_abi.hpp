// The part of whisper.cpp's C interface that speech recognition calls, declared for exactly one
// release. The library is loaded at run time, and two of its parameter records travel by value,
// so a library of any other release would read these records with another layout: the loader
// refuses every library whose `whisper_version` is not `pinned_version`.
//
// Written from that release's public header, field by field and in its order; nothing here may
// change without moving `pinned_version` to a release whose header says the same.
#pragma once

#include <cstddef>
#include <cstdint>

namespace client_core::whisper_abi {

inline constexpr const char *pinned_version = "1.7.4";
inline constexpr const char *library_name = "libwhisper.so.1";

extern "C" {

struct whisper_context;
struct whisper_state;
struct whisper_grammar_element;

using whisper_token = int32_t;

enum whisper_sampling_strategy : int {
  WHISPER_SAMPLING_GREEDY = 0,
  WHISPER_SAMPLING_BEAM_SEARCH = 1,
};

enum whisper_alignment_heads_preset : int { WHISPER_AHEADS_NONE = 0 };

enum ggml_log_level : int {};

struct whisper_ahead {
  int n_text_layer;
  int n_head;
};

struct whisper_aheads {
  size_t n_heads;
  const whisper_ahead *heads;
};

struct whisper_context_params {
  bool use_gpu;
  bool flash_attn;
  int gpu_device;
  bool dtw_token_timestamps;
  whisper_alignment_heads_preset dtw_aheads_preset;
  int dtw_n_top;
  whisper_aheads dtw_aheads;
  size_t dtw_mem_size;
};

using whisper_new_segment_callback = void (*)(whisper_context *, whisper_state *, int n_new,
                                              void *user_data);
using whisper_progress_callback = void (*)(whisper_context *, whisper_state *, int progress,
                                           void *user_data);
using whisper_encoder_begin_callback = bool (*)(whisper_context *, whisper_state *,
                                                void *user_data);
using ggml_abort_callback = bool (*)(void *data);
struct whisper_token_data;
using whisper_logits_filter_callback = void (*)(whisper_context *, whisper_state *,
                                                const whisper_token_data *tokens, int n_tokens,
                                                float *logits, void *user_data);
using ggml_log_callback = void (*)(ggml_log_level level, const char *text, void *user_data);

struct whisper_full_params {
  whisper_sampling_strategy strategy;

  int n_threads;
  int n_max_text_ctx;
  int offset_ms;
  int duration_ms;

  bool translate;
  bool no_context;
  bool no_timestamps;
  bool single_segment;
  bool print_special;
  bool print_progress;
  bool print_realtime;
  bool print_timestamps;

  bool token_timestamps;
  float thold_pt;
  float thold_ptsum;
  int max_len;
  bool split_on_word;
  int max_tokens;

  bool debug_mode;
  int audio_ctx;

  bool tdrz_enable;

  const char *suppress_regex;

  const char *initial_prompt;
  const whisper_token *prompt_tokens;
  int prompt_n_tokens;

  const char *language;
  bool detect_language;

  bool suppress_blank;
  bool suppress_nst;

  float temperature;
  float max_initial_ts;
  float length_penalty;

  float temperature_inc;
  float entropy_thold;
  float logprob_thold;
  float no_speech_thold;

  struct {
    int best_of;
  } greedy;

  struct {
    int beam_size;
    float patience;
  } beam_search;

  whisper_new_segment_callback new_segment_callback;
  void *new_segment_callback_user_data;

  whisper_progress_callback progress_callback;
  void *progress_callback_user_data;

  whisper_encoder_begin_callback encoder_begin_callback;
  void *encoder_begin_callback_user_data;

  ggml_abort_callback abort_callback;
  void *abort_callback_user_data;

  whisper_logits_filter_callback logits_filter_callback;
  void *logits_filter_callback_user_data;

  const whisper_grammar_element **grammar_rules;
  size_t n_grammar_rules;
  size_t i_start_rule;
  float grammar_penalty;
};

} // extern "C"

// The entry points, as looked up by name.
using whisper_version_fn = const char *(*)();
using whisper_log_set_fn = void (*)(ggml_log_callback, void *);
using ggml_log_set_fn = void (*)(ggml_log_callback, void *);
using whisper_init_from_file_with_params_no_state_fn =
    whisper_context *(*)(const char *path_model, whisper_context_params params);
using whisper_init_state_fn = whisper_state *(*)(whisper_context *);
using whisper_full_default_params_fn = whisper_full_params (*)(whisper_sampling_strategy);
using whisper_full_with_state_fn = int (*)(whisper_context *, whisper_state *, whisper_full_params,
                                           const float *samples, int n_samples);
using whisper_full_n_segments_from_state_fn = int (*)(whisper_state *);
using whisper_full_get_segment_text_from_state_fn = const char *(*)(whisper_state *, int);
using whisper_full_lang_id_from_state_fn = int (*)(whisper_state *);
using whisper_lang_str_fn = const char *(*)(int id);
using whisper_free_state_fn = void (*)(whisper_state *);
using whisper_free_fn = void (*)(whisper_context *);

} // namespace client_core::whisper_abi
