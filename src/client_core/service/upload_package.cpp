/*
 * Turns an attachment into encrypted chunk files in a workspace folder and finds that work again
 * on a later attempt. `kept_or_prepared_package` joins the two halves: it reuses a workspace whose
 * manifest, sizes and first chunk still fit, else empties the folder and prepares it anew.
 * Preparing runs in a fixed order: optional compression, sealing piece by piece under the chat
 * key, syncing the chunks, and the manifest last. The workspace on disk is the only state shared
 * between calls, and a folder without a readable manifest counts as no package.
 */
#include "client_core/service/upload_package.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <system_error>
#include <unistd.h>

#include "common/json.hpp"
#include <zstd.h>

#include "client_core/crypto.hpp"
#include "client_core/media_chunk.hpp"
#include "client_core/service/media_cache.hpp"
#include "common/atomic_file.hpp"
#include "common/private_folder.hpp"
#include "common/utf8.hpp"

namespace client_core::service::upload_package {
namespace {

namespace fs = std::filesystem;
namespace ft = protocol::file_transfer;

constexpr std::size_t copy_block = 131'072;
constexpr int zstd_level = 3;
constexpr std::string_view encoded_name = "encoded.zst";
// The largest "package.json" a workspace may hold: 2 GiB makes 2,049 chunks of about 100 bytes.
constexpr std::size_t manifest_limit = 1024 * 1024;

// Changes only the bytes A to Z, independent of the locale; the bytes of multi-byte UTF-8 letters
// pass through unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Reads `errno` when called, so it must come right after the failing step, before another call can
// overwrite the value.
std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::error_code(errno, std::generic_category()).message();
}

// Indexes start at 0, so the first file is "0.chunk". `read_manifest` rebuilds the paths through
// this function, so a new naming scheme would no longer find the chunks of workspaces already on
// disk.
fs::path chunk_path(const fs::path &workspace, uint64_t index) {
  return workspace / (std::to_string(index) + ".chunk");
}

// Streams `source` through zstd into `target`; false on any failure.
bool compress_file(const fs::path &source, const fs::path &target) {
  std::ifstream in(source, std::ios::binary);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!in || !out) return false;
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!context ||
      ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, zstd_level)))
    return false;
  std::vector<char> input(copy_block);
  // The size zstd recommends for streaming output: enough to flush at least one complete
  // compressed block.
  std::vector<char> output(ZSTD_CStreamOutSize());
  for (;;) {
    in.read(input.data(), static_cast<std::streamsize>(input.size()));
    // Only a real read error sets this state; the short read at the end of the file sets the end
    // and fail flags and is expected.
    if (in.bad()) return false;
    const auto got = static_cast<std::size_t>(in.gcount());
    // A short read marks the end. A file of exactly 131,072 bytes fills the first round, so a
    // second round with 0 bytes of input closes the frame.
    const bool last = got < input.size();
    ZSTD_inBuffer pending{input.data(), got, 0};
    for (;;) {
      ZSTD_outBuffer sink{output.data(), output.size(), 0};
      const std::size_t left =
          ZSTD_compressStream2(context.get(), &sink, &pending, last ? ZSTD_e_end : ZSTD_e_continue);
      if (ZSTD_isError(left)) return false;
      out.write(output.data(), static_cast<std::streamsize>(sink.pos));
      if (!out) return false;
      // One input block can need several output rounds. While closing, zstd must report 0 bytes
      // left, or the frame would be cut off; before that it is enough that the input is consumed,
      // as zstd may hold data back for later rounds.
      if (last ? left == 0 : pending.pos == pending.size) break;
    }
    if (last) break;
  }
  // Closing flushes the stream's buffer, so a full disk may show only now; the state is therefore
  // tested after it.
  out.close();
  return static_cast<bool>(out);
}

// The chunk paths are left out, because the position in the array gives them back. The keys must
// match those that `read_manifest` asks for.
std::string manifest_json(const ft::UploadPackage &package) {
  nlohmann::ordered_json chunks = nlohmann::ordered_json::array();
  for (const ft::PackageChunk &chunk : package.chunks)
    chunks.push_back({{"size_bytes", chunk.size_bytes}, {"sha256", chunk.sha256}});
  return nlohmann::ordered_json{{"original_size_bytes", package.original_size_bytes},
                                {"sha256", package.sha256},
                                {"compression", package.compression},
                                {"compressed_size_bytes", package.compressed_size_bytes},
                                {"compressed_sha256", package.compressed_sha256},
                                {"chunks", std::move(chunks)}}
      .dump();
}

// A missing, oversized or malformed manifest gives no package instead of an error, and the caller
// then prepares the upload again.
std::optional<ft::UploadPackage> read_manifest(const fs::path &workspace) {
  std::ifstream in(workspace / manifest_name, std::ios::binary);
  if (!in) return std::nullopt;
  // Asks for one byte more than the limit, so a file of exactly 1,048,576 bytes is accepted and a
  // larger one is noticed without reading it whole.
  std::string text(manifest_limit + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  const auto got = static_cast<std::size_t>(in.gcount());
  if (got > manifest_limit) return std::nullopt;
  text.resize(got);
  // With exceptions turned off, broken JSON yields a discarded value, which is not an object and
  // fails the next test.
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  ft::UploadPackage package;
  // A missing key and a value of the wrong type both throw below, and both exceptions derive from
  // the type caught.
  try {
    package.original_size_bytes = value.at("original_size_bytes").get<int64_t>();
    package.sha256 = value.at("sha256").get<std::string>();
    package.compression = value.at("compression").get<std::string>();
    package.compressed_size_bytes = value.at("compressed_size_bytes").get<int64_t>();
    package.compressed_sha256 = value.at("compressed_sha256").get<std::string>();
    uint64_t index = 0;
    // The order of the array is the order of the chunks: its third entry belongs to "2.chunk".
    for (const auto &chunk : value.at("chunks"))
      package.chunks.push_back({chunk_path(workspace, index++),
                                chunk.at("size_bytes").get<int64_t>(),
                                chunk.at("sha256").get<std::string>()});
  } catch (const nlohmann::json::exception &) {
    return std::nullopt;
  }
  // Even an empty attachment is written with one chunk, so an empty list is no finished package;
  // `kept_upload_package` also relies on there being a first chunk.
  if (package.chunks.empty()) return std::nullopt;
  return package;
}

} // namespace

// The MIME type decides first and the file extension only when the type settles nothing. Media
// types are refused before the text tests, so "image/svg+xml" is not compressed despite its "+xml"
// ending.
bool should_compress(std::string_view mime_type, const fs::path &source) {
  const std::string mime = ascii_lower(common::utf8::trim(mime_type));
  for (std::string_view media : {"image/", "video/", "audio/"})
    if (mime.starts_with(media)) return false;
  if (mime.starts_with("text/")) return true;
  static constexpr std::array<std::string_view, 9> textual = {
      "application/json",     "application/xml",        "application/sql",
      "application/yaml",     "application/toml",       "application/ld+json",
      "application/x-ndjson", "application/javascript", "application/x-javascript"};
  if (std::find(textual.begin(), textual.end(), mime) != textual.end()) return true;
  if (mime.ends_with("+json") || mime.ends_with("+xml")) return true;

  const std::string extension = source.extension().string();
  // The extension includes its dot, so fewer than two characters means there is nothing to look
  // up. "notes.MD" gives ".MD", which is looked up as "md".
  if (extension.size() < 2 || !common::utf8::valid(extension)) return false;
  static constexpr std::array<std::string_view, 22> text_extensions = {
      "md",  "rs",  "js",  "ts",  "txt",  "log",  "xml",  "yml",  "csv",  "tsv",   "tsx",
      "jsx", "css", "htm", "sql", "text", "json", "yaml", "toml", "html", "jsonl", "ndjson"};
  const std::string lowered = ascii_lower(std::string_view(extension).substr(1));
  return std::find(text_extensions.begin(), text_extensions.end(), lowered) !=
         text_extensions.end();
}

// The size and digest returned describe the sealed bytes, not the plaintext. A file already at
// that index is overwritten; syncing to disk is left to `prepare_upload_package`.
std::expected<ft::PackageChunk, std::string>
write_prepared_chunk(const fs::path &workspace, uint64_t index, std::span<const uint8_t> sealed) {
  const fs::path path = chunk_path(workspace, index);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(errno_text("could not create upload chunk"));
  out.write(reinterpret_cast<const char *>(sealed.data()),
            static_cast<std::streamsize>(sealed.size()));
  out.close();
  if (!out) return std::unexpected(errno_text("could not write upload chunk"));
  return ft::PackageChunk{path, static_cast<int64_t>(sealed.size()), ft::sha256_hex(sealed)};
}

// Decodes the key once and holds one plaintext piece in memory at a time. A failure midway leaves
// the chunks written so far in the folder; without a manifest they are no package, and the next
// preparation clears them.
std::expected<std::vector<ft::PackageChunk>, std::string>
encrypt_file_to_chunks(const fs::path &file, const fs::path &workspace, std::string_view chat_key) {
  auto key = crypto::decode_key(chat_key);
  if (!key) return std::unexpected(std::move(key.error()));
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(errno_text("could not read encoded attachment"));
  std::vector<uint8_t> piece(ft::chunk_plaintext_size);
  std::vector<ft::PackageChunk> chunks;
  for (uint64_t index = 0;; ++index) {
    in.read(reinterpret_cast<char *>(piece.data()), static_cast<std::streamsize>(piece.size()));
    if (in.bad()) return std::unexpected(errno_text("could not read encoded attachment"));
    const auto got = static_cast<std::size_t>(in.gcount());
    // An empty file is still one (empty) chunk; otherwise a short read ends the file.
    if (got == 0 && index > 0) break;
    // The index goes into the sealing as well as the file name, so a chunk must be opened with the
    // position it was sealed at.
    auto sealed = media_chunk::encrypt_chunk_with_decoded_key(
        *key, index, std::span<const uint8_t>(piece.data(), got));
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    auto chunk = write_prepared_chunk(workspace, index, *sealed);
    if (!chunk) return std::unexpected(std::move(chunk.error()));
    chunks.push_back(std::move(*chunk));
    // A file of exactly two full pieces does not stop here: the round with index 2 reads 0 bytes
    // and ends the loop above, so no empty third chunk is made.
    if (got < piece.size()) break;
  }
  return chunks;
}

// The workspace must already exist, and `sha256` is the caller's digest of the source, recorded
// without being computed again. On an error no manifest is written by this call.
std::expected<ft::UploadPackage, std::string>
prepare_upload_package(const fs::path &source, std::string_view mime_type, std::string_view sha256,
                       const fs::path &workspace, std::string_view chat_key) {
  std::error_code error;
  const auto original = fs::file_size(source, error);
  if (error) return std::unexpected("could not read attachment: " + error.message());
  if (original > static_cast<uintmax_t>(max_file_bytes))
    return std::unexpected(std::string(too_large));

  ft::UploadPackage package;
  package.original_size_bytes = static_cast<int64_t>(original);
  package.sha256 = std::string(sha256);
  fs::path chunked = source;
  const fs::path encoded = workspace / encoded_name;
  // Compression is only a saving: when it fails, the source itself is cut into chunks and the
  // upload goes on.
  if (should_compress(mime_type, source) && compress_file(source, encoded)) {
    const auto length = fs::file_size(encoded, error);
    // The copy must be strictly smaller: 1,000 bytes that compress to 1,000 are sent as the
    // source, which spares the receiver the unpacking.
    if (!error && length < original) {
      chunked = encoded;
      package.compression = "zstd";
    }
  }
  // Drops a copy that was half written or not smaller. A failure here is ignored, and the next
  // size query sets `error` afresh.
  if (chunked != encoded) fs::remove(encoded, error);

  const auto compressed = fs::file_size(chunked, error);
  if (error) return std::unexpected("could not read encoded attachment: " + error.message());
  package.compressed_size_bytes = static_cast<int64_t>(compressed);
  // The compressed copy has other bytes and needs its own digest; without it the chunked file is
  // the source, so the known digest serves for both and a second full read is saved.
  if (package.compression == "zstd") {
    auto digest = media_cache::hash_file(chunked);
    if (!digest) return std::unexpected(std::move(digest.error()));
    package.compressed_sha256 = std::move(*digest);
  } else {
    package.compressed_sha256 = package.sha256;
  }
  auto chunks = encrypt_file_to_chunks(chunked, workspace, chat_key);
  if (!chunks) return std::unexpected(std::move(chunks.error()));
  package.chunks = std::move(*chunks);
  // The compressed copy is plain content; only sealed chunks stay in the workspace.
  if (chunked == encoded) fs::remove(encoded, error);
  // The manifest marks the workspace complete: the chunks it names are on the disk before it is,
  // so after a power loss it never names a chunk of the right size but other bytes.
  for (const ft::PackageChunk &chunk : package.chunks) {
    // Read access is enough for syncing, which covers the file's data even though another stream
    // wrote it. `O_NOFOLLOW` makes the open fail if the chunk's name is a symbolic link.
    const int fd = ::open(chunk.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    // `close` may change `errno`, so the value from the failed open or sync is kept and put back
    // for the error text.
    const int failure = errno;
    if (fd >= 0) ::close(fd);
    errno = failure;
    if (!synced) return std::unexpected(errno_text("could not write upload chunk"));
  }
  if (auto recorded = common::atomic_file::write(workspace / manifest_name, manifest_json(package));
      !recorded)
    return std::unexpected("could not create upload chunk: " + recorded.error());
  return package;
}

// The checks run from cheap to costly: the manifest, the size of each chunk, then opening the
// first one. Later chunks are checked by size alone, which rests on the manifest being written
// after the chunks were synced. A failed check means no package, and nothing is deleted here.
std::optional<ft::UploadPackage> kept_upload_package(const fs::path &workspace,
                                                     int64_t original_size_bytes,
                                                     std::string_view sha256,
                                                     std::string_view chat_key) {
  auto package = read_manifest(workspace);
  if (!package || package->original_size_bytes != original_size_bytes ||
      !ft::same_digest(package->sha256, sha256))
    return std::nullopt;
  for (const ft::PackageChunk &chunk : package->chunks) {
    std::error_code error;
    const auto length = fs::file_size(chunk.path, error);
    // The error is tested first because a failed size query returns the largest unsigned value,
    // which is not a length.
    if (error || static_cast<int64_t>(length) != chunk.size_bytes) return std::nullopt;
  }
  // Chunks sealed under an earlier chat key must not reach the server as this message's file.
  std::ifstream in(package->chunks.front().path, std::ios::binary);
  // The recorded size has just matched the file on disk, so a false number in the manifest cannot
  // set the size of this buffer.
  std::vector<uint8_t> first(static_cast<std::size_t>(package->chunks.front().size_bytes));
  in.read(reinterpret_cast<char *>(first.data()), static_cast<std::streamsize>(first.size()));
  if (static_cast<std::size_t>(in.gcount()) != first.size()) return std::nullopt;
  // Only success matters, and the decrypted bytes are dropped. One chunk is enough, as a package
  // is sealed under a single key.
  if (!media_chunk::decrypt_secretstream_chunk(chat_key, 0, first)) return std::nullopt;
  return package;
}

// Depends only on the cache root and the attachment id, so a later attempt for the same attachment
// comes back to the same folder.
fs::path workspace_for(const fs::path &cache_root, int64_t attachment_id) {
  return cache_root / workspaces_folder / std::to_string(attachment_id);
}

std::expected<ft::UploadPackage, std::string>
kept_or_prepared_package(const fs::path &workspace, const fs::path &source,
                         std::string_view mime_type, int64_t original_size_bytes,
                         std::string_view sha256, std::string_view chat_key) {
  if (auto kept = kept_upload_package(workspace, original_size_bytes, sha256, chat_key))
    return std::move(*kept);
  // Old files go first: if five chunks were followed by a new package of three, "3.chunk" and
  // "4.chunk" would otherwise stay behind.
  release_workspace(workspace);
  if (auto made = common::private_folder::create(workspace); !made)
    return std::unexpected("could not create upload workspace: " + made.error().message());
  return prepare_upload_package(source, mime_type, sha256, workspace, chat_key);
}

// Deletes the folder with all its content. A folder that does not exist is no error, and other
// failures are ignored, so callers get no sign that something remained.
void release_workspace(const fs::path &workspace) {
  std::error_code ignored;
  fs::remove_all(workspace, ignored);
}

} // namespace client_core::service::upload_package
