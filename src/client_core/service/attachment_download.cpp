/*
 * Turns a stored attachment into a file on disk in two stages: opened chunks are appended to a
 * part file, then the part file is either used as it is or run through zstd into a second
 * temporary. A manifest must come through checked_manifest first; the overload taking a storage
 * key does that and hands over to the one taking a manifest, which does the work. Sizes and
 * digests are counted while the bytes pass, so no file is read again just to be hashed. Both
 * temporaries and the target share one opened folder, and the closing rename is the only step that
 * touches the target.
 */
#include "client_core/service/attachment_download.hpp"

#include <zstd.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "client_core/crypto.hpp"
#include "client_core/media_chunk.hpp"
#include "client_core/protocol/file_transfer.hpp"
#include "common/confined_fs.hpp"
#include "common/encoding.hpp"
#include "common/sha256.hpp"

namespace client_core::service::attachment_download {
namespace {

namespace fs = std::filesystem;
namespace ft = protocol::file_transfer;
using common::confined_fs::File;
using common::confined_fs::Folder;
using protocol::server_endpoint::trim;

// The digest as hex; a digest that could not be computed is an error, never a wrong text.
std::expected<std::string, std::string> hex_digest(common::sha256::Hasher &hasher) {
  const auto digest = hasher.finish();
  if (!digest) return std::unexpected(std::string("could not hash attachment"));
  return common::encoding::hex(*digest);
}

// Joins a step's name and the system's reason, as in "could not create attachment: Permission
// denied".
std::string failed(std::string_view what, const std::error_code &error) {
  return std::string(what) + ": " + error.message();
}

// Removes its temporary files from the target folder on every way out.
struct Temporaries {
  // Held by reference, so the folder must outlive this object.
  const Folder &folder;
  std::vector<std::string> names;
  ~Temporaries() {
    // Results are ignored on purpose: after a successful rename one name is gone, and after an
    // early failure the second file was never created.
    for (const std::string &name : names)
      (void)folder.remove(name);
  }
};

// The target's name with its extension replaced; a target that already ends so gets the
// extension added, since a temporary named as the target would be removed over the file.
std::string temporary_name(const std::string &target, std::string_view extension) {
  // "photo.jpg" with ".download-part" becomes "photo.download-part". A target already called
  // "x.download-part" would come out unchanged, so it becomes "x.download-part.download-part".
  std::string name = fs::path(target).replace_extension(extension).native();
  if (name == target) name += extension;
  return name;
}

// A digest nobody stated counts as a match, so callers need no separate test for absence. Only a
// stated digest that differs fails.
bool matches(const std::optional<std::string> &expected, const std::string &actual) {
  return !expected || ft::same_digest(trim(*expected), actual);
}

// What was really written, counted and hashed by this code rather than copied from the manifest.
struct Restored {
  int64_t size = 0;
  std::string sha256;
};

// Streams the part file through zstd into a new file, hashing and counting the output as it is
// written. Several frames in a row are accepted, but the last one has to end whole. On failure the
// half-written output is left for the caller's Temporaries to remove.
std::expected<Restored, std::string> decompress(const Folder &folder, const std::string &from,
                                                const std::string &to, int64_t original_size) {
  if (original_size < 0) return std::unexpected(std::string("attachment size is invalid"));
  auto in = folder.open_file(from);
  if (!in) return std::unexpected(failed("could not read attachment download", in.error()));
  auto out = folder.create_file(to);
  if (!out) return std::unexpected(failed("could not create attachment", out.error()));
  std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> stream(ZSTD_createDStream(),
                                                                    &ZSTD_freeDStream);
  if (!stream)
    return std::unexpected(std::string("could not decompress attachment: out of memory"));
  ZSTD_initDStream(stream.get());

  // The library's recommended buffer sizes keep memory use fixed, however large the attachment is.
  std::vector<uint8_t> input(ZSTD_DStreamInSize());
  std::vector<uint8_t> output(ZSTD_DStreamOutSize());
  common::sha256::Hasher digest;
  int64_t produced = 0;
  size_t last = 0;          // 0 once a frame has been decoded and flushed whole
  bool output_full = false; // the decoder may hold more output for the input it has taken
  bool any_input = false;
  auto step = [&](ZSTD_inBuffer &source) -> std::expected<void, std::string> {
    ZSTD_outBuffer sink{output.data(), output.size(), 0};
    const size_t taken = source.pos;
    // Takes input from source and advances source.pos. The result is 0 when a frame is complete
    // and flushed, otherwise a hint that more is expected.
    const size_t result = ZSTD_decompressStream(stream.get(), &sink, &source);
    if (ZSTD_isError(result))
      return std::unexpected("could not decompress attachment: " +
                             std::string(ZSTD_getErrorName(result)));
    // A call that moved nothing only asks for a next frame; it says nothing of this one.
    if (source.pos != taken || sink.pos > 0) last = result;
    // A completely filled buffer may mean that output is still waiting inside the decoder, so the
    // loop below has to call again even when the input is used up.
    output_full = sink.pos == sink.size;
    const auto piece = std::span<const uint8_t>(output.data(), sink.pos);
    // One byte past the declared size is enough to know it does not match.
    if (produced + static_cast<int64_t>(piece.size()) > original_size + 1)
      return std::unexpected(
          std::string("decompressed attachment size does not match its manifest"));
    // Counted only after the limit check, so a piece that goes too far is neither hashed nor
    // written.
    produced += static_cast<int64_t>(piece.size());
    digest.add(piece);
    if (auto written = out->write(piece); !written)
      return std::unexpected(failed("could not decompress attachment", written.error()));
    return {};
  };
  for (;;) {
    auto got = in->read(input);
    if (!got) return std::unexpected(failed("could not read attachment download", got.error()));
    ZSTD_inBuffer source{input.data(), *got, 0};
    if (*got > 0) any_input = true;
    // Using up the input is not enough to stop: a small compressed block can expand to many output
    // buffers, and the rest comes out through calls with an empty source.
    while (source.pos < source.size || output_full)
      if (auto stepped = step(source); !stepped) return std::unexpected(stepped.error());
    if (*got == 0) break;
  }
  // An empty part file would leave last at its initial 0 and look complete, hence any_input. A
  // nonzero last means the input ended in the middle of a frame.
  if (!any_input || last != 0)
    return std::unexpected(std::string("could not decompress attachment: the stream is cut short"));
  // The check inside step only stops larger excess early. This exact comparison catches output
  // that is too short, or too long by a single byte.
  if (produced != original_size)
    return std::unexpected(std::string("decompressed attachment size does not match its manifest"));
  // Flushed before success is reported, because the caller renames this file onto the target next.
  if (auto synced = out->sync(); !synced)
    return std::unexpected(failed("could not decompress attachment", synced.error()));
  auto digest_hex = hex_digest(digest);
  if (!digest_hex) return std::unexpected(std::move(digest_hex.error()));
  return Restored{produced, std::move(*digest_hex)};
}

} // namespace

std::expected<void, std::string> check_sender_record(const ft::FileManifestResponse &manifest,
                                                     const SenderRecord &sender) {
  // The sender's record is the word of someone holding the chat key; the manifest is the
  // server's. Both must describe one file.
  if ((sender.size_bytes && *sender.size_bytes != manifest.original_size_bytes) ||
      (sender.compressed_size_bytes &&
       *sender.compressed_size_bytes != manifest.compressed_size_bytes))
    return std::unexpected(std::string("attachment manifest does not match the sender's record"));
  // The sender's digest is not looked at here, since it can only be compared with the restored
  // bytes; download_attachment does that before its rename.
  return {};
}

std::expected<ft::FileManifestResponse, std::string>
checked_manifest(const protocol::server_endpoint::ServerEndpoint &endpoint, std::string_view token,
                 std::string_view storage_key) {
  // The server's answer is passed on only after check_manifest accepted it for this storage key.
  // Code that takes a ready manifest relies on that having happened.
  auto manifest = endpoint.file_manifest(token, storage_key);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  if (auto checked = ft::check_manifest(*manifest, storage_key); !checked)
    return std::unexpected(std::move(checked.error()));
  return manifest;
}

std::expected<void, std::string>
download_attachment(const protocol::server_endpoint::ServerEndpoint &endpoint,
                    std::string_view token, std::string_view storage_key, std::string_view file_key,
                    const fs::path &target, const SenderRecord &sender) {
  // Tested before the manifest is requested, so a bad target costs no request. The other overload
  // tests again because it can be called directly.
  if (!common::confined_fs::is_entry_name(target.filename().native()))
    return std::unexpected(std::string("attachment download target is invalid"));
  auto manifest = checked_manifest(endpoint, token, storage_key);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  return download_attachment(endpoint, token, file_key, *manifest, target, sender);
}

std::expected<void, std::string>
download_attachment(const protocol::server_endpoint::ServerEndpoint &endpoint,
                    std::string_view token, std::string_view file_key,
                    const ft::FileManifestResponse &checked, const fs::path &target,
                    const SenderRecord &sender) {
  const std::string target_name = target.filename().native();
  if (!common::confined_fs::is_entry_name(target_name))
    return std::unexpected(std::string("attachment download target is invalid"));
  const ft::FileManifestResponse *const manifest = &checked;
  // A view into the caller's manifest, which therefore has to stay alive and unchanged for the
  // whole call.
  const std::string_view storage_key = trim(checked.storage_key);
  if (auto agreed = check_sender_record(*manifest, sender); !agreed)
    return std::unexpected(std::move(agreed.error()));
  // With other values refused here, the later branch may treat whatever is not "none" as zstd.
  if (manifest->compression != "none" && manifest->compression != "zstd")
    return std::unexpected(std::string("attachment compression is not supported"));

  // Decoded once for all chunks, and before the folder is opened, so an unusable key leaves no
  // file behind.
  auto key = crypto::decode_key(file_key);
  if (!key) return std::unexpected(std::move(key.error()));

  // A bare name such as "photo.jpg" has no parent path and is placed in the current directory.
  const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
  auto folder = Folder::open(parent);
  if (!folder)
    return std::unexpected(failed("could not create attachment download", folder.error()));
  const std::string part = temporary_name(target_name, part_extension);
  const std::string restored = temporary_name(target_name, decompress_extension);
  // Set up before either file is created, so each return below cleans up. It is declared before
  // the file handle and thus destroyed after it, when the part file is already closed.
  Temporaries temporaries{*folder, {part, restored}};

  // ---- chunks into the part file --------------------------------------------------------------
  auto file = folder->create_file(part);
  if (!file) return std::unexpected(failed("could not create attachment download", file.error()));
  common::sha256::Hasher stream_digest;
  int64_t total = 0;
  for (int32_t index = 0; index < manifest->chunk_count; ++index) {
    // One number is used both to request the chunk and to open it, so a chunk has to open under
    // the position that was asked for.
    const auto number = static_cast<uint64_t>(index);
    auto chunk = endpoint.download_file_chunk(token, storage_key, number);
    if (!chunk) return std::unexpected(std::move(chunk.error()));
    auto sealed = ft::checked_chunk_bytes(*chunk);
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    auto plain = media_chunk::decrypt_chunk_with_decoded_key(*key, number, *sealed);
    if (!plain) return std::unexpected(std::move(plain.error()));
    // Compared with what is still missing, so total never exceeds the manifest's size and the
    // addition below cannot overflow. With 100 bytes declared and 90 written, a chunk of 11 is
    // refused before it is written.
    if (static_cast<int64_t>(plain->size()) > manifest->compressed_size_bytes - total)
      return std::unexpected(std::string("downloaded attachment exceeds its manifest"));
    total += static_cast<int64_t>(plain->size());
    stream_digest.add(*plain);
    if (auto written = file->write(*plain); !written)
      return std::unexpected(failed("could not write attachment download", written.error()));
  }
  if (auto synced = file->sync(); !synced)
    return std::unexpected(failed("could not write attachment download", synced.error()));
  file = std::unexpected(std::error_code{}); // closes the part file before it is read back
  // Too many bytes were refused in the loop, so this finds the stream that ended short.
  if (total != manifest->compressed_size_bytes)
    return std::unexpected(std::string("downloaded attachment size does not match its manifest"));
  const auto stream_hex = hex_digest(stream_digest);
  if (!stream_hex) return std::unexpected(stream_hex.error());
  // This digest covers the opened but still compressed bytes. It is checked before the
  // decompressor is given the file.
  if (!matches(manifest->compressed_sha256, *stream_hex))
    return std::unexpected(std::string("downloaded file hash mismatch"));

  // ---- restoring the original -------------------------------------------------------------------
  Restored result;
  std::string finished;
  if (manifest->compression == "none") {
    // Without compression the stream is the original, so its count and digest are reused and the
    // part file itself is moved into place.
    result = {total, *stream_hex};
    if (result.size != manifest->original_size_bytes)
      return std::unexpected(std::string("attachment size does not match its manifest"));
    finished = part;
  } else {
    auto decompressed = decompress(*folder, part, restored, manifest->original_size_bytes);
    if (!decompressed) return std::unexpected(std::move(decompressed.error()));
    result = std::move(*decompressed);
    finished = restored;
  }
  // Checked before the target is touched, so a bad file never stands in for a good one.
  if (!matches(manifest->sha256, result.sha256) || !matches(sender.sha256, result.sha256))
    return std::unexpected(std::string("restored file hash mismatch"));
  // The name moves within one folder, so a reader of the target sees the old file or the finished
  // one. Temporaries then removes whatever temporary is left.
  if (auto moved = folder->rename(finished, target_name); !moved)
    return std::unexpected(failed("could not finalize attachment", moved.error()));
  return {};
}

} // namespace client_core::service::attachment_download
