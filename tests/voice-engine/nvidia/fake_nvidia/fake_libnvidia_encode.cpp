// A stand-in "libnvidia-encode.so.1": the version, instance and session answers come from the
// test's script; its encoder lists H.264 and, when scripted, AV1 with I420 input. Built a
// second time without `NvEncodeAPICreateInstance`.
#include <cstring>

#include "fake_nvidia.hpp"
#include "native/nvidia/nvenc_api.hpp"

namespace {

using namespace livekit_ffi::nvenc;

// Static and therefore zeroed at load, where zero statuses mean success. It belongs to one loaded
// copy of the library, so the partial build has a state of its own.
FakeNvencState state;
// Only its address is used, as a non-null session handle.
int session;

constexpr GUID h264_guid = {
    0x6bc82762, 0x4e63, 0x4ca4, {0xaa, 0x85, 0x1e, 0x50, 0xf3, 0x21, 0xf6, 0xbf}};

// This and the functions below are referenced only by `NvEncodeAPICreateInstance`. The build
// without that entry point would otherwise warn about unused functions.
[[maybe_unused]] NVENCSTATUS guid_count(void *, uint32_t *count) {
  *count = state.av1 != 0 ? 2 : 1;
  return NV_ENC_SUCCESS;
}

[[maybe_unused]] NVENCSTATUS guids(void *, GUID *list, uint32_t size, uint32_t *count) {
  // H.264 comes first, so cutting the list to one entry drops AV1. A caller's buffer smaller than
  // the list also limits the count, and nothing is written past it.
  const GUID all[] = {h264_guid, NV_ENC_CODEC_AV1_GUID};
  const uint32_t have = state.av1 != 0 ? 2 : 1;
  *count = have < size ? have : size;
  std::memcpy(list, all, *count * sizeof(GUID));
  return NV_ENC_SUCCESS;
}

[[maybe_unused]] NVENCSTATUS format_count(void *, GUID, uint32_t *count) {
  *count = 1;
  return NV_ENC_SUCCESS;
}

// With a size of 0 the list is left untouched and the count is 0.
[[maybe_unused]] NVENCSTATUS formats(void *, GUID, int *list, uint32_t size, uint32_t *count) {
  *count = size > 0 ? 1 : 0;
  if (size > 0) {
    list[0] = NV_ENC_BUFFER_FORMAT_IYUV;
  }
  return NV_ENC_SUCCESS;
}

// Gives the same answer for whatever capability is asked about.
[[maybe_unused]] NVENCSTATUS caps(void *, GUID, NV_ENC_CAPS_PARAM *, int *value) {
  *value = 4096;
  return NV_ENC_SUCCESS;
}

[[maybe_unused]] NVENCSTATUS open_session(NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS *params,
                                          void **encoder) {
  // Recorded before the status is looked at, so a test can also inspect the parameters of a
  // refused open. On refusal the handle is not written and no session is counted.
  state.open_version = params->version;
  state.open_device_type = params->deviceType;
  state.open_api_version = params->apiVersion;
  state.open_device = params->device;
  if (state.open_status != NV_ENC_SUCCESS) {
    return state.open_status;
  }
  ++state.sessions_opened;
  *encoder = &session;
  return NV_ENC_SUCCESS;
}

[[maybe_unused]] NVENCSTATUS destroy(void *) {
  ++state.sessions_destroyed;
  return NV_ENC_SUCCESS;
}

} // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT FakeNvencState *fake_nvenc_state() { return &state; }

EXPORT NVENCSTATUS NvEncodeAPIGetMaxSupportedVersion(uint32_t *version) {
  // On failure the caller's variable stays as it was, so a caller must check the status before
  // reading the version.
  if (state.max_version_status == NV_ENC_SUCCESS) {
    *version = state.max_version;
  }
  return state.max_version_status;
}

#ifndef FAKE_NVENC_WITHOUT_CREATE_INSTANCE
EXPORT NVENCSTATUS NvEncodeAPICreateInstance(NV_ENCODE_API_FUNCTION_LIST *list) {
  state.list_version = list->version;
  if (state.create_status != NV_ENC_SUCCESS) {
    return state.create_status;
  }
  // Reached only on success; a refused call leaves the caller's function table unfilled.
  list->nvEncGetEncodeGUIDCount = guid_count;
  list->nvEncGetEncodeGUIDs = guids;
  list->nvEncGetInputFormatCount = format_count;
  list->nvEncGetInputFormats = formats;
  list->nvEncGetEncodeCaps = caps;
  list->nvEncOpenEncodeSessionEx = open_session;
  list->nvEncDestroyEncoder = destroy;
  return NV_ENC_SUCCESS;
}
#endif
