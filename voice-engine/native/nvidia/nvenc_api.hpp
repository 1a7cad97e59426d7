// The NVENC interface of API version 12.0 as far as the probe uses it, declared here: the
// library is a platform interface opened at run time and its headers are not in the
// distribution. Record layouts and version stamps follow NVIDIA's published ones.
#pragma once

#include <cstdint>

namespace livekit_ffi::nvenc {

using NVENCSTATUS = int;
inline constexpr NVENCSTATUS NV_ENC_SUCCESS = 0;

inline constexpr uint32_t NVENCAPI_MAJOR_VERSION = 12;
inline constexpr uint32_t NVENCAPI_MINOR_VERSION = 0;
// The major number sits in the low bits and the minor from bit 24 up, so 12.0 gives 12 | (0 << 24)
// = 0xC. This must not be compared with `required_max_version`, which packs the same pair as 12 *
// 16 + 0 = 192.
inline constexpr uint32_t NVENCAPI_VERSION =
    NVENCAPI_MAJOR_VERSION | (NVENCAPI_MINOR_VERSION << 24);
// Builds the stamp for a record's `version` field: the API version at the bottom, the record's own
// revision from bit 16 and the marker 7 from bit 28. Revision 2 gives 0xC | 0x20000 | 0x70000000 =
// 0x7002000C, and revision 1 gives 0x7001000C.
constexpr uint32_t struct_version(uint32_t version) {
  return NVENCAPI_VERSION | (version << 16) | (0x7u << 28);
}
inline constexpr uint32_t NV_ENCODE_API_FUNCTION_LIST_VER = struct_version(2);
inline constexpr uint32_t NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS_VER = struct_version(1);
inline constexpr uint32_t NV_ENC_CAPS_PARAM_VER = struct_version(1);
// The version the driver reports, major × 16 + minor, that this interface needs.
inline constexpr uint32_t required_max_version =
    NVENCAPI_MAJOR_VERSION * 16 + NVENCAPI_MINOR_VERSION;

inline constexpr int NV_ENC_DEVICE_TYPE_CUDA = 1;
inline constexpr int NV_ENC_BUFFER_FORMAT_IYUV = 0x100;
inline constexpr int NV_ENC_CAPS_WIDTH_MAX = 16;
inline constexpr int NV_ENC_CAPS_HEIGHT_MAX = 17;

// The fields add up to 4 + 2 + 2 + 8 = 16 bytes with no padding. The defaulted comparison goes
// member by member, so codec identifiers can be compared directly.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
  bool operator==(const GUID &) const = default;
};

inline constexpr GUID NV_ENC_CODEC_AV1_GUID = {
    0x0a352289, 0x0aa7, 0x4759, {0x86, 0x2d, 0x5d, 0x15, 0xcd, 0x16, 0xd2, 0x54}};

// Shared with the library by memory layout, so order and widths must not change. With 64-bit
// pointers the size is 4 + 4 + 8 + 8 + 4 + 1012 + 512 = 1552 bytes.
struct NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS {
  uint32_t version;
  int deviceType;
  void *device;
  void *reserved;
  uint32_t apiVersion;
  uint32_t reserved1[253];
  void *reserved2[64];
};

// The reserved words pad the record to 4 + 4 + 248 = 256 bytes.
struct NV_ENC_CAPS_PARAM {
  uint32_t version;
  int capsToQuery;
  uint32_t reserved[62];
};

using Entry = void *;

// Slots in the published order; only the ones the probe calls are typed.
struct NV_ENCODE_API_FUNCTION_LIST {
  uint32_t version;
  uint32_t reserved;
  // The library fills the table by position, so even an entry that is never called must keep its
  // slot. Removing one would make each typed pointer after it call a different function.
  Entry nvEncOpenEncodeSession;
  NVENCSTATUS (*nvEncGetEncodeGUIDCount)(void *encoder, uint32_t *count);
  Entry nvEncGetEncodeProfileGUIDCount;
  Entry nvEncGetEncodeProfileGUIDs;
  NVENCSTATUS (*nvEncGetEncodeGUIDs)(void *encoder, GUID *guids, uint32_t size, uint32_t *count);
  NVENCSTATUS (*nvEncGetInputFormatCount)(void *encoder, GUID codec, uint32_t *count);
  NVENCSTATUS(*nvEncGetInputFormats)
  (void *encoder, GUID codec, int *formats, uint32_t size, uint32_t *count);
  NVENCSTATUS(*nvEncGetEncodeCaps)
  (void *encoder, GUID codec, NV_ENC_CAPS_PARAM *param, int *value);
  Entry nvEncGetEncodePresetCount;
  Entry nvEncGetEncodePresetGUIDs;
  Entry nvEncGetEncodePresetConfig;
  Entry nvEncInitializeEncoder;
  Entry nvEncCreateInputBuffer;
  Entry nvEncDestroyInputBuffer;
  Entry nvEncCreateBitstreamBuffer;
  Entry nvEncDestroyBitstreamBuffer;
  Entry nvEncEncodePicture;
  Entry nvEncLockBitstream;
  Entry nvEncUnlockBitstream;
  Entry nvEncLockInputBuffer;
  Entry nvEncUnlockInputBuffer;
  Entry nvEncGetEncodeStats;
  Entry nvEncGetSequenceParams;
  Entry nvEncRegisterAsyncEvent;
  Entry nvEncUnregisterAsyncEvent;
  Entry nvEncMapInputResource;
  Entry nvEncUnmapInputResource;
  NVENCSTATUS (*nvEncDestroyEncoder)(void *encoder);
  Entry nvEncInvalidateRefFrames;
  NVENCSTATUS(*nvEncOpenEncodeSessionEx)
  (NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS *params, void **encoder);
  Entry nvEncRegisterResource;
  Entry nvEncUnregisterResource;
  Entry nvEncReconfigureEncoder;
  Entry reserved1;
  Entry nvEncCreateMVBuffer;
  Entry nvEncDestroyMVBuffer;
  Entry nvEncRunMotionEstimationOnly;
  Entry nvEncGetLastErrorString;
  Entry nvEncSetIOCudaStreams;
  Entry nvEncGetEncodePresetConfigEx;
  Entry nvEncGetSequenceParamEx;
  Entry nvEncRestoreEncoderState;
  Entry nvEncLookaheadPicture;
  // Completes the table: 43 slots above and 275 here make 318 pointers, or 8 + 318 * 8 = 2552
  // bytes with 64-bit pointers.
  Entry reserved2[275];
};

using GetMaxSupportedVersionFunction = NVENCSTATUS (*)(uint32_t *version);
using CreateInstanceFunction = NVENCSTATUS (*)(NV_ENCODE_API_FUNCTION_LIST *list);

} // namespace livekit_ffi::nvenc
