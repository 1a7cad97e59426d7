/*
 * Keeps media variants per file id and serves them back through a list, a playlist and a segment
 * route. An upload goes through read_variant, which decodes and checks each item, before anything
 * is stored; downloads go through find, which picks a variant by its label. Handlers and test
 * calls share one State and lock its mutex on entry, whereas find takes no lock and relies on its
 * caller holding it. Variants seeded or edited by a test bypass the upload's checks.
 */
#include "support/fake_api/media_variant_store.hpp"

#include <cstdint>
#include <map>
#include <mutex>

#include "common/json.hpp"

#include "support/fake_api/file_store.hpp"
#include "support/fake_api/wire_text.hpp"

namespace velmora::testing::fake_api {
namespace {

using nlohmann::ordered_json;

// Returns a pointer into the object, valid only as long as the object lives, or null when the key
// is missing or its value is not a string.
const nlohmann::json *text_at(const nlohmann::json &object, const char *key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? &*found : nullptr;
}

} // namespace

struct MediaVariantStore::State {
  mutable std::mutex lock;
  // The transparent comparison std::less<> lets a string_view be looked up without building a
  // string first.
  std::map<std::string, std::vector<StoredMediaVariant>, std::less<>> files;
  std::optional<Reply> failure;
  std::string status = "ready";
  std::optional<std::string> error;
  size_t uploads = 0;

  // All or nothing: the first missing field, undecodable text or wrong digest gives an empty
  // result, never a partly filled variant.
  static std::optional<StoredMediaVariant> read_variant(const nlohmann::json &item) {
    if (!item.is_object()) return std::nullopt;
    const auto *variant = text_at(item, "variant");
    const auto *data = text_at(item, "playlist_data");
    const auto *digest = text_at(item, "playlist_sha256");
    const auto *encryption = text_at(item, "encryption");
    const auto *key_ref = text_at(item, "media_key_ref");
    const auto segments = item.find("segments");
    // The end test must come before segments is dereferenced. An empty array passes, so a variant
    // may have no segments.
    if (!variant || !data || !digest || !encryption || !key_ref || segments == item.end() ||
        !segments->is_array())
      return std::nullopt;
    StoredMediaVariant out;
    out.variant = variant->get<std::string>();
    out.encryption = encryption->get<std::string>();
    out.media_key_ref = key_ref->get<std::string>();
    auto playlist = base64_decode(data->get<std::string>());
    // The digest covers the decoded bytes, not the base64 text, and is compared as text, so it
    // must be written just as sha256_hex writes it.
    if (!playlist || FileStore::sha256_hex(*playlist) != digest->get<std::string>())
      return std::nullopt;
    out.playlist = std::move(*playlist);
    for (const nlohmann::json &segment : *segments) {
      if (!segment.is_object()) return std::nullopt;
      const auto *name = text_at(segment, "name");
      const auto *bytes = text_at(segment, "data");
      const auto *sha = text_at(segment, "sha256");
      if (!name || !bytes || !sha) return std::nullopt;
      auto decoded = base64_decode(bytes->get<std::string>());
      if (!decoded || FileStore::sha256_hex(*decoded) != sha->get<std::string>())
        return std::nullopt;
      out.segments.push_back({name->get<std::string>(), std::move(*decoded)});
    }
    return out;
  }

  Reply upload(const Request &request) {
    std::unique_lock guard(lock);
    // Counted before any check, so scripted failures and refused bodies are included in
    // upload_count.
    ++uploads;
    if (failure) {
      Reply reply = std::move(*failure);
      // Moving the reply out leaves the optional still holding a value, so without this reset
      // every later upload would fail as well.
      failure.reset();
      return reply;
    }
    // With exceptions turned off, bad JSON yields a discarded value, which is not an object and so
    // ends in the 400 below.
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("variants") || !body["variants"].is_array())
      return error_reply(400, "invalid media variants");
    // The whole request is read into this list before the store is touched, so one bad item leaves
    // the file's earlier variants unchanged.
    std::vector<StoredMediaVariant> received;
    for (const nlohmann::json &item : body["variants"]) {
      auto variant = read_variant(item);
      if (!variant) return error_reply(400, "invalid media variant");
      received.push_back(std::move(*variant));
    }
    auto &held = files[percent_decode(request.wildcards.at(0))];
    for (StoredMediaVariant &variant : received) {
      // The old variant of the same label goes and the new one joins the end: with A and B held,
      // uploading A leaves B, A. If one request repeats a label, its last item wins.
      std::erase_if(held,
                    [&](const StoredMediaVariant &v) { return v.variant == variant.variant; });
      held.push_back(std::move(variant));
    }
    return Reply::json(201, R"({"status":"stored"})");
  }

  Reply list(const Request &request) {
    std::unique_lock guard(lock);
    const std::string id = percent_decode(request.wildcards.at(0));
    ordered_json variants = ordered_json::array();
    // An unknown file id is not an error: the answer is a 200 with an empty "variants" array.
    if (const auto found = files.find(id); found != files.end()) {
      for (const StoredMediaVariant &v : found->second) {
        ordered_json entry = ordered_json::object();
        entry["variant"] = v.variant;
        // For file "7" and label "720p" the default is "/messenger/files/7/media/720p/playlist",
        // which is the form the playlist route is mounted on.
        entry["playlist_url"] = v.playlist_url.empty()
                                    ? "/messenger/files/" + id + "/media/" + v.variant + "/playlist"
                                    : v.playlist_url;
        entry["thumbnail_url"] = nullptr;
        entry["encryption"] = v.encryption;
        entry["media_key_ref"] = v.media_key_ref;
        entry["segment_count"] =
            v.listed_segment_count.value_or(static_cast<int32_t>(v.segments.size()));
        variants.push_back(std::move(entry));
      }
    }
    ordered_json answer = ordered_json::object();
    answer["variants"] = std::move(variants);
    answer["status"] = status;
    // The key is present even without an error and then holds null.
    answer["error"] = error ? ordered_json(*error) : ordered_json(nullptr);
    return Reply::json(200, answer.dump());
  }

  // The result points into the stored list, so it may be used only while the caller still holds
  // the lock. If a label occurs twice, the first one is found.
  const StoredMediaVariant *find(const Request &request) const {
    const auto found = files.find(percent_decode(request.wildcards.at(0)));
    if (found == files.end()) return nullptr;
    const std::string label = percent_decode(request.wildcards.at(1));
    for (const StoredMediaVariant &v : found->second)
      if (v.variant == label) return &v;
    return nullptr;
  }

  Reply playlist(const Request &request) {
    std::unique_lock guard(lock);
    const StoredMediaVariant *variant = find(request);
    if (variant == nullptr) return error_reply(404, "media variant not found");
    return Reply::text(200, variant->playlist, "application/vnd.apple.mpegurl");
  }

  Reply segment(const Request &request) {
    std::unique_lock guard(lock);
    const StoredMediaVariant *variant = find(request);
    if (variant == nullptr) return error_reply(404, "media variant not found");
    const std::string name = percent_decode(request.wildcards.at(2));
    for (const StoredMediaSegment &segment : variant->segments)
      if (segment.name == name) return Reply::text(200, segment.bytes, "video/iso.segment");
    return error_reply(404, "media segment not found");
  }
};

MediaVariantStore::MediaVariantStore(FakeApi &api) : state_(std::make_shared<State>()) {
  auto state = state_;
  api.route_matching("POST", "/messenger/files/*/media-variants",
                     [state](const Request &request) { return state->upload(request); });
  api.route_matching("GET", "/messenger/files/*/media-variants",
                     [state](const Request &request) { return state->list(request); });
  // A path ending in "/playlist" also has the form of the segment pattern that follows, so check
  // how FakeApi chooses between matching routes before changing the order.
  api.route_matching("GET", "/messenger/files/*/media/*/playlist",
                     [state](const Request &request) { return state->playlist(request); });
  api.route_matching("GET", "/messenger/files/*/media/*/*",
                     [state](const Request &request) { return state->segment(request); });
}

MediaVariantStore::~MediaVariantStore() = default;

std::vector<StoredMediaVariant> MediaVariantStore::variants(std::string_view file_id) const {
  std::unique_lock guard(state_->lock);
  const auto found = state_->files.find(file_id);
  // The caller gets a copy, which later uploads do not change; an unknown file gives an empty
  // list.
  return found == state_->files.end() ? std::vector<StoredMediaVariant>{} : found->second;
}

void MediaVariantStore::put(std::string_view file_id, StoredMediaVariant variant) {
  std::unique_lock guard(state_->lock);
  // Unlike an upload, this adds without removing a variant of the same label. Both are then
  // listed, but downloads by label reach the earlier one.
  state_->files[std::string(file_id)].push_back(std::move(variant));
}

void MediaVariantStore::edit(std::string_view file_id,
                             const std::function<void(std::vector<StoredMediaVariant> &)> &change) {
  std::unique_lock guard(state_->lock);
  // The callback runs under the lock, so it must not call other methods of this store, which would
  // lock the same non-recursive mutex again. An unknown file id gets an empty list to fill.
  change(state_->files[std::string(file_id)]);
}

void MediaVariantStore::fail_next_upload(Reply reply) {
  std::unique_lock guard(state_->lock);
  // Only one failure is kept: a second call before the next upload replaces the first.
  state_->failure = std::move(reply);
}

void MediaVariantStore::set_list_status(std::string status, std::optional<std::string> error) {
  std::unique_lock guard(state_->lock);
  // Status and error change under one lock, so a list answer never pairs a new status with an old
  // error.
  state_->status = std::move(status);
  state_->error = std::move(error);
}

size_t MediaVariantStore::upload_count() const {
  std::unique_lock guard(state_->lock);
  return state_->uploads;
}

} // namespace velmora::testing::fake_api
