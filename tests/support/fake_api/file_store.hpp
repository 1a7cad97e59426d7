// The file routes of the fake API server: resumable uploads of encrypted chunks and their
// download by manifest, by chunk and by byte range.
//
// State per storage key: what the upload declared, the chunks received (index → bytes and the
// digest sent with them) and whether it was completed. Routes are mounted on a `FakeApi` under
// "/messenger/files/…". Answers are written from the wire tables of the file endpoints, never from
// client code. Tests can seed or alter stored files, make one chunk upload fail (an interrupted
// upload) and choose how the content route treats a "Range" header.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/fake_api/fake_api.hpp"

namespace velmora::testing::fake_api {

struct StoredChunk {
  std::string bytes;
  std::string sha256; // as the uploader sent it
};

struct StoredFile {
  std::string storage_key;
  std::string file_name;
  std::string mime_type;
  int64_t original_size_bytes = 0;
  int64_t compressed_size_bytes = 0;
  int64_t encrypted_size_bytes = 0;
  int32_t chunk_size = 0;
  int32_t chunk_count = 0;
  std::string compression;
  std::string encryption;
  std::optional<std::string> sha256;
  std::optional<std::string> compressed_sha256;
  std::map<int32_t, StoredChunk> chunks;
  bool completed = false;

  // The stored chunks joined in index order.
  std::string content() const;
  uint64_t content_size() const;
  // Bytes [start, end] of `content()` (both inclusive, within it), read from the chunks.
  std::string content_range(uint64_t start, uint64_t end) const;
};

enum class RangeMode {
  honour,       // 206 with Content-Range and exactly the bytes asked
  ignore,       // 200 with the whole stored content
  short_by_one, // 206 claiming the range asked, one byte short of it
  no_route,     // the content route does not exist (404)
};

class FileStore {
public:
  // Mounts the routes on `api`; the store must outlive the server's use of them.
  explicit FileStore(FakeApi &api);
  ~FileStore();
  FileStore(const FileStore &) = delete;
  FileStore &operator=(const FileStore &) = delete;

  std::optional<StoredFile> file(std::string_view storage_key) const;
  void put(StoredFile file);
  void edit(std::string_view storage_key, const std::function<void(StoredFile &)> &change);

  void set_range_mode(RangeMode mode);
  // The next upload of chunk `index` gets `reply` instead of being stored (once).
  void fail_next_chunk_upload(int32_t index, Reply reply);

  // Every stored chunk upload is answered only after `delay` (a slow link), from now on.
  void delay_chunk_uploads(std::chrono::milliseconds delay);

  // Chunk uploads stored so far, in arrival order, by index.
  std::vector<int32_t> uploaded_indices() const;

  // Lower-case hex SHA-256 and standard base64, for tests that build answers by hand.
  static std::string sha256_hex(std::string_view bytes);
  static std::string base64(std::string_view bytes);

private:
  struct State;
  std::shared_ptr<State> state_;
};

} // namespace velmora::testing::fake_api
