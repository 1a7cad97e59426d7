// The signature that admits an update package: Ed25519 over the package's raw SHA-256 digest,
// under the key built into the program (the manifest's own key never counts). The main program
// checks it after a download and writes it beside the package ("{package}.sig", base64 text) for
// the separate updater, which checks it again over the very bytes it is about to run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace common::update_signature {

using Digest = std::array<uint8_t, 32>;
using PublicKey = std::array<uint8_t, 32>;

inline constexpr std::string_view signature_suffix = ".sig";
// A base64 signature is 88 bytes; anything far larger is no signature.
inline constexpr std::size_t max_signature_file_bytes = 4096;

// Raw 32-byte or 44-byte DER SubjectPublicKeyInfo base64.
std::expected<PublicKey, std::string> decode_public_key(std::string_view text);

// `signature` is the base64 text (blanks around it allowed); the key is in `decode_public_key`'s
// form. The error is one English text.
std::expected<void, std::string> verify(const Digest &digest, std::string_view signature,
                                        std::string_view key_text);

// Where the hand-off leaves the signature of `package`.
std::filesystem::path signature_path(const std::filesystem::path &package);

// The built-in key's text, fixed when the program is built (the velmora_update_key library; a
// test binary links its own).
std::string_view built_in_public_key();

} // namespace common::update_signature
