/*
 * Keeps uploaded files in memory and answers the upload, status, manifest, chunk and content
 * requests for them. An upload is declared first, which creates the storage key; chunks are then
 * stored under that key in whatever order they arrive, and completion succeeds once their number
 * and total size match the declaration. The manifest is served only after completion, while single
 * chunks and byte ranges are read straight from what is stored. The route handlers and the
 * test-facing methods share one state object and take its mutex for each access, so a test may
 * seed, alter or inspect files while requests are being answered.
 */
#include "support/fake_api/file_store.hpp"
#include "support/fake_api/wire_text.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "common/json.hpp"

namespace velmora::testing::fake_api {
namespace {

using nlohmann::ordered_json;

// A missing key, a string or a floating-point number such as 3.0 all give none, so callers need
// one check for absent and mistyped values.
std::optional<int64_t> integer(const nlohmann::json &body, const char *key) {
  const auto found = body.find(key);
  if (found == body.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<int64_t>();
}

// JSON null is not a string, so it gives none just as an absent key does; a caller that must tell
// the two apart has to test for the key itself.
std::optional<std::string> text(const nlohmann::json &body, const char *key) {
  const auto found = body.find(key);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// An absent value is written as an explicit JSON null, so the key is still present in the answer.
ordered_json ordered_optional_text(const std::optional<std::string> &value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

} // namespace

// The map iterates by ascending index, so arrival order does not matter. A missing chunk leaves no
// gap: with only chunks 0 and 2 stored, the bytes of 2 follow directly after those of 0.
std::string StoredFile::content() const {
  std::string out;
  for (const auto &[index, chunk] : chunks)
    out += chunk.bytes;
  return out;
}

// Sums the chunk sizes without joining them, and equals `content().size()`; the content route
// checks ranges against it.
uint64_t StoredFile::content_size() const {
  uint64_t size = 0;
  for (const auto &[index, chunk] : chunks)
    size += chunk.bytes.size();
  return size;
}

// Walks the chunks with a running offset and copies only the overlap of each. With chunks of 4, 4
// and 2 bytes, the range 3 to 8 takes 1 byte of the first, all 4 of the second and 1 of the third:
// 6 bytes, which is 8 - 3 + 1.
std::string StoredFile::content_range(uint64_t start, uint64_t end) const {
  std::string out;
  uint64_t at = 0;
  for (const auto &[index, chunk] : chunks) {
    const uint64_t next = at + chunk.bytes.size();
    // The chunk covers offsets `at` up to but not including `next`, while `end` is inclusive,
    // hence the strict comparison on one side only and the `end + 1` below.
    if (next > start && at <= end) {
      const uint64_t from = std::max(start, at) - at;
      const uint64_t to = std::min(end + 1, next) - at;
      out.append(chunk.bytes, from, to - from);
    }
    at = next;
  }
  return out;
}

// Shared by the store and the handlers it mounts. The request methods take `lock` themselves,
// except `find`, which expects its caller to hold it.
struct FileStore::State {
  mutable std::mutex lock;
  // The transparent comparator lets `file` and `edit` look up by string_view without building a
  // string.
  std::map<std::string, StoredFile, std::less<>> files;
  int serial = 0;
  RangeMode range_mode = RangeMode::honour;
  // Scripted replies by chunk index alone, not by file: the first upload of that index to any
  // known storage key uses the entry up.
  std::map<int32_t, Reply> failures;
  // Grows with each stored chunk; an index sent twice appears twice, although its bytes are kept
  // once.
  std::vector<int32_t> uploaded;
  std::chrono::milliseconds chunk_delay{0};

  // Validates the declaration before taking the lock, then files it under a fresh key such as
  // "file-1-upload". No chunk exists yet and `completed` is false.
  Reply init(const Request &request) {
    // With exceptions turned off, malformed JSON yields a discarded value, which is not an object
    // and so ends in the 400 below.
    nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object()) return error_reply(400, "invalid upload");
    StoredFile file;
    auto name = text(body, "file_name");
    auto mime = text(body, "mime_type");
    auto original = integer(body, "original_size_bytes");
    auto compressed = integer(body, "compressed_size_bytes");
    auto encrypted = integer(body, "encrypted_size_bytes");
    auto chunk_size = integer(body, "chunk_size");
    auto chunk_count = integer(body, "chunk_count");
    auto compression = text(body, "compression");
    auto encryption = text(body, "encryption");
    // Both digests must be present as keys but may be null; they are then stored as none and
    // reported as null again.
    if (!name || !mime || !original || !compressed || !encrypted || !chunk_size || !chunk_count ||
        !compression || !encryption || !body.contains("sha256") ||
        !body.contains("compressed_sha256"))
      return error_reply(400, "invalid upload");
    std::unique_lock guard(lock);
    file.storage_key = "file-" + std::to_string(++serial) + "-upload";
    file.file_name = *name;
    file.mime_type = *mime;
    file.original_size_bytes = *original;
    file.compressed_size_bytes = *compressed;
    file.encrypted_size_bytes = *encrypted;
    file.chunk_size = static_cast<int32_t>(*chunk_size);
    file.chunk_count = static_cast<int32_t>(*chunk_count);
    file.compression = *compression;
    file.encryption = *encryption;
    file.sha256 = text(body, "sha256");
    file.compressed_sha256 = text(body, "compressed_sha256");
    // Copied because `file` is moved into the map before the answer needs the key.
    const std::string key = file.storage_key;
    files[key] = std::move(file);
    ordered_json answer = ordered_json::object();
    answer["storage_key"] = key;
    return Reply::json(201, answer.dump());
  }

  // The caller must hold `lock`, and may use the pointer only while holding it. Wildcards arrive
  // still encoded, so the key is decoded before the lookup.
  StoredFile *find(const Request &request) {
    const auto found = files.find(percent_decode(request.wildcards.at(0)));
    return found == files.end() ? nullptr : &found->second;
  }

  // Lets an uploader resume: each declared index lands in exactly one of two lists. With a chunk
  // count of 3 and chunks 0 and 2 stored, `missing_chunks` is [1] and `uploaded_bytes` is the size
  // of the other two.
  Reply status(const Request &request) {
    std::unique_lock guard(lock);
    StoredFile *file = find(request);
    if (file == nullptr) return error_reply(404, "upload not found");
    ordered_json answer = ordered_json::object();
    answer["storage_key"] = file->storage_key;
    answer["original_size_bytes"] = file->original_size_bytes;
    answer["compressed_size_bytes"] = file->compressed_size_bytes;
    answer["chunk_size"] = file->chunk_size;
    answer["chunk_count"] = file->chunk_count;
    answer["compression"] = file->compression;
    answer["encrypted_size_bytes"] = file->encrypted_size_bytes;
    answer["sha256"] = ordered_optional_text(file->sha256);
    answer["compressed_sha256"] = ordered_optional_text(file->compressed_sha256);
    int64_t held = 0;
    ordered_json uploaded_chunks = ordered_json::array();
    ordered_json missing = ordered_json::array();
    for (int32_t i = 0; i < file->chunk_count; ++i) {
      const auto chunk = file->chunks.find(i);
      if (chunk == file->chunks.end()) {
        missing.push_back(i);
        continue;
      }
      held += static_cast<int64_t>(chunk->second.bytes.size());
      ordered_json entry = ordered_json::object();
      entry["index"] = i;
      entry["size_bytes"] = chunk->second.bytes.size();
      entry["sha256"] = chunk->second.sha256;
      uploaded_chunks.push_back(std::move(entry));
    }
    answer["uploaded_bytes"] = held;
    answer["uploaded_chunks"] = std::move(uploaded_chunks);
    answer["missing_chunks"] = std::move(missing);
    answer["completed"] = file->completed;
    return Reply::json(200, answer.dump());
  }

  // The order of checks decides which error a client sees: unknown key, malformed index, scripted
  // failure, then body, index range, size and digest. Nothing is stored or recorded unless all of
  // them pass.
  Reply store_chunk(const Request &request) {
    std::unique_lock guard(lock);
    StoredFile *file = find(request);
    if (file == nullptr) return error_reply(404, "upload not found");
    const std::string index_text = request.wildcards.at(1);
    // Digits only, because `std::stoi` by itself would accept a sign or stop quietly at trailing
    // characters, reading "3x" as 3.
    if (index_text.empty() || index_text.find_first_not_of("0123456789") != std::string::npos)
      return error_reply(400, "invalid chunk index");
    const int32_t index = std::stoi(index_text);
    // Taken before the body is parsed, so a scripted failure is used up even by an upload that
    // would have been rejected. Erasing it lets the retry of the same index go through.
    if (auto failure = failures.find(index); failure != failures.end()) {
      Reply reply = std::move(failure->second);
      failures.erase(failure);
      return reply;
    }
    nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object()) return error_reply(400, "invalid chunk");
    auto data = text(body, "data");
    auto digest = text(body, "sha256");
    if (!data || !digest) return error_reply(400, "invalid chunk");
    auto bytes = base64_decode(*data);
    if (!bytes) return error_reply(400, "chunk is not base64");
    if (index >= file->chunk_count) return error_reply(400, "chunk index out of range");
    if (bytes->size() > static_cast<size_t>(file->chunk_size))
      return error_reply(413, "chunk too large");
    // A text comparison against lower-case hex, so a digest sent in upper case counts as a
    // mismatch.
    if (sha256_hex(*bytes) != *digest) return error_reply(400, "chunk hash mismatch");
    // Sending an index again replaces the earlier bytes.
    file->chunks[index] = StoredChunk{std::move(*bytes), *digest};
    uploaded.push_back(index);
    Reply stored = Reply::status_only(204);
    // The chunk is already stored when the wait begins, so a client that gives up during it will
    // find the chunk listed by the status route.
    stored.delay = chunk_delay;
    return stored;
  }

  // Checks the number of chunks first, then their total against the declared encrypted size: three
  // chunks of 4, 4 and 2 bytes complete only a declaration of 10. A refusal leaves the upload open
  // for further chunks.
  Reply complete(const Request &request) {
    std::unique_lock guard(lock);
    StoredFile *file = find(request);
    if (file == nullptr) return error_reply(404, "upload not found");
    if (static_cast<int32_t>(file->chunks.size()) != file->chunk_count)
      return error_reply(409, "upload is incomplete");
    int64_t total = 0;
    for (const auto &[index, chunk] : file->chunks)
      total += static_cast<int64_t>(chunk.bytes.size());
    if (total != file->encrypted_size_bytes) return error_reply(409, "upload size mismatch");
    file->completed = true;
    return Reply::json(200, R"({"completed":true})");
  }

  // An upload not yet completed gets the same 404 as an unknown key, so a client cannot tell them
  // apart here.
  Reply manifest(const Request &request) {
    std::unique_lock guard(lock);
    StoredFile *file = find(request);
    if (file == nullptr || !file->completed) return error_reply(404, "file not found");
    ordered_json answer = ordered_json::object();
    answer["storage_key"] = file->storage_key;
    answer["file_name"] = file->file_name;
    answer["mime_type"] = file->mime_type;
    answer["original_size_bytes"] = file->original_size_bytes;
    answer["compressed_size_bytes"] = file->compressed_size_bytes;
    answer["encrypted_size_bytes"] = file->encrypted_size_bytes;
    answer["chunk_size"] = file->chunk_size;
    answer["chunk_count"] = file->chunk_count;
    answer["compression"] = file->compression;
    answer["encryption"] = file->encryption;
    answer["sha256"] = ordered_optional_text(file->sha256);
    answer["compressed_sha256"] = ordered_optional_text(file->compressed_sha256);
    return Reply::json(200, answer.dump());
  }

  // Does not ask for completion: a chunk can be fetched as soon as it is stored, with the digest
  // kept beside it.
  Reply chunk(const Request &request) {
    std::unique_lock guard(lock);
    StoredFile *file = find(request);
    if (file == nullptr) return error_reply(404, "file not found");
    const std::string index_text = request.wildcards.at(1);
    if (index_text.empty() || index_text.find_first_not_of("0123456789") != std::string::npos)
      return error_reply(400, "invalid chunk index");
    const auto found = file->chunks.find(std::stoi(index_text));
    if (found == file->chunks.end()) return error_reply(404, "chunk not found");
    ordered_json answer = ordered_json::object();
    answer["index"] = found->first;
    answer["data"] = base64(found->second.bytes);
    answer["sha256"] = found->second.sha256;
    return Reply::json(200, answer.dump());
  }

  Reply content(const Request &request) {
    std::unique_lock guard(lock);
    // Tested before the lookup, so known and unknown keys alike get a bare 404 with no error body.
    if (range_mode == RangeMode::no_route) return Reply::status_only(404);
    StoredFile *file = find(request);
    if (file == nullptr) return error_reply(404, "file not found");
    if (range_mode == RangeMode::ignore)
      return Reply{200, {{"Content-Type", "application/octet-stream"}}, file->content()};
    const uint64_t size = file->content_size();
    const auto range = request.header("range");
    uint64_t start = 0;
    uint64_t end = 0;
    // Both ends of the range are required: a missing header or an open form like "bytes=5-" gives
    // 416. The `start >= size` test also catches empty content, which keeps `size - 1` below from
    // wrapping around.
    if (!range || std::sscanf(range->c_str(), "bytes=%lu-%lu", &start, &end) != 2 || end < start ||
        start >= size)
      return Reply::status_only(416);
    // An end past the content is clamped: for 10 stored bytes, "bytes=4-99" becomes 4 to 9 and the
    // answer carries 6 bytes with "bytes 4-9/10".
    end = std::min<uint64_t>(end, size - 1);
    std::string part = file->content_range(start, end);
    // The range holds at least one byte here, so there is one to remove. Content-Range is still
    // built from the full `start` and `end`, which makes the shortfall detectable.
    if (range_mode == RangeMode::short_by_one) part.pop_back();
    return Reply{206,
                 {{"Content-Type", "application/octet-stream"},
                  {"Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(end) +
                                        "/" + std::to_string(size)}},
                 std::move(part)};
  }
};

// In each pattern the first "*" becomes wildcard 0, the storage key that `find` reads, and the
// second becomes wildcard 1, the chunk index.
FileStore::FileStore(FakeApi &api) : state_(std::make_shared<State>()) {
  // The handlers hold the state, so a late request after the store is gone still finds it.
  auto state = state_;
  api.route("POST", "/messenger/files/uploads",
            [state](const Request &request) { return state->init(request); });
  api.route_matching("GET", "/messenger/files/*/upload-status",
                     [state](const Request &request) { return state->status(request); });
  api.route_matching("POST", "/messenger/files/*/chunks/*",
                     [state](const Request &request) { return state->store_chunk(request); });
  api.route_matching("POST", "/messenger/files/*/complete",
                     [state](const Request &request) { return state->complete(request); });
  api.route_matching("GET", "/messenger/files/*/manifest",
                     [state](const Request &request) { return state->manifest(request); });
  api.route_matching("GET", "/messenger/files/*/chunks/*",
                     [state](const Request &request) { return state->chunk(request); });
  api.route_matching("GET", "/messenger/files/*/content",
                     [state](const Request &request) { return state->content(request); });
}

FileStore::~FileStore() = default;

// Returns a copy, so later uploads or edits do not change what the test holds.
std::optional<StoredFile> FileStore::file(std::string_view storage_key) const {
  std::unique_lock guard(state_->lock);
  const auto found = state_->files.find(storage_key);
  if (found == state_->files.end()) return std::nullopt;
  return found->second;
}

// Seeds a file as given, without the checks of the upload routes, and replaces one with the same
// key. The manifest route serves it only if `completed` is set.
void FileStore::put(StoredFile file) {
  std::unique_lock guard(state_->lock);
  const std::string key = file.storage_key;
  state_->files[key] = std::move(file);
}

// `change` runs with the mutex held, so it must not call back into the store's locking methods:
// the mutex is not recursive. An unknown key does nothing.
void FileStore::edit(std::string_view storage_key,
                     const std::function<void(StoredFile &)> &change) {
  std::unique_lock guard(state_->lock);
  const auto found = state_->files.find(storage_key);
  if (found != state_->files.end()) change(found->second);
}

void FileStore::set_range_mode(RangeMode mode) {
  std::unique_lock guard(state_->lock);
  state_->range_mode = mode;
}

// A second call for the same index before the first is used replaces the earlier reply.
void FileStore::fail_next_chunk_upload(int32_t index, Reply reply) {
  std::unique_lock guard(state_->lock);
  state_->failures[index] = std::move(reply);
}

void FileStore::delay_chunk_uploads(std::chrono::milliseconds delay) {
  std::unique_lock guard(state_->lock);
  state_->chunk_delay = delay;
}

std::vector<int32_t> FileStore::uploaded_indices() const {
  std::unique_lock guard(state_->lock);
  return state_->uploaded;
}

// Two digits per byte, high half first, so 0xA7 becomes "a7" and the 32-byte digest becomes 64
// characters.
std::string FileStore::sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0x0F];
  }
  return out;
}

std::string FileStore::base64(std::string_view bytes) {
  // Four characters for each started group of 3 bytes, plus one for the terminating NUL that
  // `EVP_EncodeBlock` writes. For 5 bytes that is 9; the call returns 8, and the resize drops the
  // NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                      reinterpret_cast<const unsigned char *>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(written));
  return out;
}

} // namespace velmora::testing::fake_api
