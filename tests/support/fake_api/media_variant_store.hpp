// The streaming-variant routes of the fake API server: variants uploaded for a stored file,
// listed, and their playlist and segments downloaded as the bytes that were sent.
//
// State per file id: the variants received (the latest upload of a label replacing the earlier
// one), each with its decoded playlist and segments. The upload is checked as the wire table
// has it (every key present, base64 that decodes, digests that match) and refused with 400
// otherwise. Tests can seed variants (plain streams, hand-made playlists), make the next upload
// fail, and set the list's "status" and "error".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_api/fake_api.hpp"

namespace velmora::testing::fake_api {

struct StoredMediaSegment {
  std::string name;
  std::string bytes;
};

struct StoredMediaVariant {
  std::string variant;
  std::string encryption;
  std::string media_key_ref;
  std::string playlist; // the sealed bytes as uploaded
  std::vector<StoredMediaSegment> segments;
  // Listed as the variant's "playlist_url"; empty lists the variant's own playlist route.
  std::string playlist_url;
  // Listed as "segment_count"; none lists the number of segments held.
  std::optional<int32_t> listed_segment_count;
};

class MediaVariantStore {
public:
  // Mounts the routes on `api`; handlers keep the state alive for late requests.
  explicit MediaVariantStore(FakeApi &api);
  ~MediaVariantStore();
  MediaVariantStore(const MediaVariantStore &) = delete;
  MediaVariantStore &operator=(const MediaVariantStore &) = delete;

  std::vector<StoredMediaVariant> variants(std::string_view file_id) const;
  void put(std::string_view file_id, StoredMediaVariant variant);
  void edit(std::string_view file_id,
            const std::function<void(std::vector<StoredMediaVariant> &)> &change);

  // The next upload gets `reply` and stores nothing (once).
  void fail_next_upload(Reply reply);
  // What the list answers beside its variants ("error" null when none).
  void set_list_status(std::string status, std::optional<std::string> error);

  size_t upload_count() const;

private:
  struct State;
  std::shared_ptr<State> state_;
};

} // namespace velmora::testing::fake_api
