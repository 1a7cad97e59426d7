// The script a test gives the fake "libcuda.so.1" and "libnvidia-encode.so.1", and what the
// fakes saw. The test reaches each state through `fake_cuda_state` / `fake_nvenc_state`, looked
// up in the same loaded library the code under test opens.
#pragma once

#include <cstdint>

extern "C" {

struct FakeCudaState {
  // Answers.
  int driver_version;
  int driver_status;
  int init_status;
  int device_count;
  int device_get_status;
  char device_name[80];
  int compute_major;
  int ctx_create_status;
  int ctx_create_null;
  int ctx_destroy_status;
  // Seen.
  int calls; // every driver entry point except the error-name lookup
  int contexts_created;
  int contexts_destroyed;
  int live_contexts;
  int last_ordinal;
};

struct FakeNvencState {
  // Answers.
  uint32_t max_version;
  int max_version_status;
  int create_status;
  int open_status;
  int av1;
  // Seen.
  uint32_t list_version;
  uint32_t open_version;
  int open_device_type;
  uint32_t open_api_version;
  void *open_device;
  int sessions_opened;
  int sessions_destroyed;
};

using FakeCudaStateFunction = FakeCudaState *(*)();
using FakeNvencStateFunction = FakeNvencState *(*)();
}
