/*
 * Turns an encoded video rendition into a sealed upload and turns the server's encrypted
 * renditions back into local playlists a player can open. Both directions rest on
 * playlist_media_names: the position of a file in its list is also the chunk index the file is
 * sealed and opened with, so the order must be the same on both sides. On upload, upload_variant
 * encodes into a temporary folder, seals what it finds there and posts the result. On playback,
 * playback_sources goes through the server's list and calls cached_variant_for_playback for the
 * encrypted entries, which downloads only what the cache lacks. The playlist is written after its
 * segments, because its presence is what separates a finished copy from an interrupted one.
 */
#include "client_core/service/hls_variants.hpp"

#include <algorithm>
#include <array>
#include <iostream>
#include <limits>
#include <utility>

#include "client_core/crypto.hpp"
#include "client_core/media_chunk.hpp"
#include "client_core/service/local_files.hpp"
#include "client_core/service/media_playback.hpp"
#include "common/confined_fs.hpp"
#include "common/utf8.hpp"

namespace client_core::service::hls_variants {
namespace {

namespace fs = std::filesystem;
namespace ft = protocol::file_transfer;
namespace mv = protocol::media_variants;
using common::confined_fs::EntryKind;
using common::confined_fs::Folder;
using protocol::server_endpoint::ServerEndpoint;

// The client sets no size limit of its own on media files.
constexpr size_t no_limit = std::numeric_limits<size_t>::max();

std::string failed(std::string_view what, const std::error_code &error) {
  return std::string(what) + ": " + error.message();
}

// The last component of a path as the file system reads it: empty and "." parts are skipped
// (a leading "." stays), so "dir/seg.m4s" and "../seg.m4s/" both end in "seg.m4s"; none when
// nothing is left or the path ends in "." or "..".
std::optional<std::string_view> last_component(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t at = 0;
  // The comparison includes the end on purpose: an empty path or one with a trailing slash gets
  // one last pass with an empty part, which is skipped, and then the position moves past the size
  // and the loop ends.
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    if (!part.empty() && (part != "." || (at == 0 && !last))) last = part;
    at = end + 1;
  }
  if (!last || *last == "." || *last == "..") return std::nullopt;
  return last;
}

std::expected<std::string, std::string> checked_name(std::string_view name) {
  if (name.starts_with("http://") || name.starts_with("https://") ||
      name.find('?') != std::string_view::npos)
    return std::unexpected(std::string("HLS segment URI is not supported"));
  const auto component = last_component(name);
  if (!component || !common::utf8::valid(*component))
    return std::unexpected(std::string("HLS segment name is invalid"));
  // Only the last component is kept, so no name reaches outside the variant's folder; a NUL
  // could not name a file at all.
  if (common::utf8::is_blank(*component) || component->find('\\') != std::string_view::npos ||
      component->find("..") != std::string_view::npos ||
      !common::confined_fs::is_plain_name(*component))
    return std::unexpected(std::string("HLS segment name is unsafe"));
  return std::string(*component);
}

// The view borrows the vector's memory, so the vector must outlive it and must not be changed
// while the view is in use.
std::string_view text_of(const std::vector<uint8_t> &bytes) {
  return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

// Used for folder names in the cache only. Requests to the server carry the storage key and the
// label without this change.
std::string cache_name(std::string_view text) {
  return local_files::sanitize_cache_name(common::utf8::trim(text));
}

// Whether the cached copy is whole: its playlist, every file it names, and the server's count.
bool cached_copy_is_whole(const Folder &folder, int32_t segment_count) {
  // An unreadable or missing playlist means the copy is not whole, so the caller goes on to
  // download instead of failing.
  auto playlist = folder.read_file(playlist_file_name, no_limit);
  if (!playlist || !common::utf8::valid(text_of(*playlist))) return false;
  auto names = playlist_media_names(text_of(*playlist));
  if (!names || names->empty()) return false;
  // A count of zero or less is taken as unknown and not compared. The names include the
  // initialisation segment, so a playlist with one EXT-X-MAP file and three media lines matches a
  // count of 4, just as seal_variant uploads four segments for it.
  if (segment_count > 0 && static_cast<size_t>(segment_count) != names->size()) return false;
  // A file whose size cannot be read counts as size 0 and makes the copy incomplete.
  for (const std::string &name : *names)
    if (folder.file_size(name).value_or(0) <= 0) return false;
  return true;
}

// The tag must end the line or be followed by a colon, so a longer tag with the same beginning
// does not match: "#EXTINF:4.0," is "#EXTINF", but "#EXT-X-DISCONTINUITY-SEQUENCE:1" is not
// "#EXT-X-DISCONTINUITY".
bool tag_is(std::string_view line, std::string_view tag) {
  if (!line.starts_with(tag)) return false;
  return line.size() == tag.size() || line[tag.size()] == ':';
}

} // namespace

std::expected<std::vector<std::string>, std::string>
playlist_media_names(std::string_view playlist) {
  constexpr std::string_view map_tag = "#EXT-X-MAP:";
  constexpr std::string_view uri_key = "URI=\"";
  std::vector<std::string> names;
  size_t at = 0;
  while (at <= playlist.size()) {
    size_t end = playlist.find('\n', at);
    if (end == std::string_view::npos) end = playlist.size();
    std::string_view line = playlist.substr(at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = common::utf8::trim(line);
    if (line.empty()) continue;
    if (line.starts_with(map_tag)) {
      const size_t uri = line.find(uri_key);
      // A map tag without a quoted URI adds no name. cached_playlist_text skips the same line,
      // which keeps its counter in step with this list.
      if (uri == std::string_view::npos) continue;
      // For the line #EXT-X-MAP:URI="init.mp4" the key is found at 11, the name starts at 16 and
      // the closing quote is at 24, which gives the 8 characters of init.mp4.
      const size_t from = uri + uri_key.size();
      const size_t close = line.find('"', from);
      if (close == std::string_view::npos)
        return std::unexpected(std::string("HLS init segment URI is invalid"));
      auto name = checked_name(line.substr(from, close - from));
      if (!name) return std::unexpected(std::move(name.error()));
      // Names are kept in playlist order and repeats are not removed, since callers use the
      // position as chunk index.
      names.push_back(std::move(*name));
      continue;
    }
    if (line.starts_with('#')) continue;
    auto name = checked_name(line);
    if (!name) return std::unexpected(std::move(name.error()));
    names.push_back(std::move(*name));
  }
  return names;
}

std::string media_variant_label(std::string_view name) {
  const std::string_view trimmed = common::utf8::trim(name);
  return trimmed.empty() ? std::string("Auto") : std::string(trimmed);
}

std::expected<std::string, std::string> cached_playlist_text(std::string_view playlist) {
  // Tags kept as they stand; none of them names a file.
  constexpr std::array<std::string_view, 9> kept = {"#EXTM3U",
                                                    "#EXT-X-VERSION",
                                                    "#EXT-X-TARGETDURATION",
                                                    "#EXT-X-MEDIA-SEQUENCE",
                                                    "#EXT-X-PLAYLIST-TYPE",
                                                    "#EXT-X-INDEPENDENT-SEGMENTS",
                                                    "#EXTINF",
                                                    "#EXT-X-DISCONTINUITY",
                                                    "#EXT-X-ENDLIST"};
  // The first pass checks all names, so the second can take them by position and never copies a
  // path from the original text.
  auto names = playlist_media_names(playlist);
  if (!names) return std::unexpected(std::move(names.error()));
  std::string out;
  // Each line that gave a name above must take exactly one here, in the same order. A change to
  // which lines playlist_media_names accepts has to be made in this loop too, or names would shift
  // to other lines or the index would run past the end.
  size_t next = 0; // the checked name of the next file line
  size_t at = 0;
  while (at <= playlist.size()) {
    size_t end = playlist.find('\n', at);
    if (end == std::string_view::npos) end = playlist.size();
    std::string_view line = common::utf8::trim(playlist.substr(at, end - at));
    at = end + 1;
    if (line.empty()) continue;
    if (tag_is(line, "#EXT-X-MAP")) {
      if (line.find("URI=\"") == std::string_view::npos) continue;
      // The tag is built anew with the URI alone; its other attributes are not copied.
      out += "#EXT-X-MAP:URI=\"" + (*names)[next++] + "\"\n";
      continue;
    }
    if (line.starts_with('#')) {
      // Tags outside the list fall into two groups: one with "URI=" refuses the playlist, while
      // others, plain comments included, are dropped without an error.
      if (std::ranges::any_of(kept, [&](std::string_view tag) { return tag_is(line, tag); })) {
        out += line;
        out += '\n';
      } else if (line.find("URI=") != std::string_view::npos) {
        return std::unexpected(std::string("HLS playlist tag is not supported"));
      }
      continue;
    }
    out += (*names)[next++];
    out += '\n';
  }
  return out;
}

// ---- upload ---------------------------------------------------------------------------------

std::expected<mv::UploadMediaVariantRequest, std::string>
seal_variant(std::string_view chat_key, const EncodedVariant &variant) {
  // The key is decoded once here and reused for the playlist and each segment.
  auto key = crypto::decode_key(chat_key);
  if (!key) return std::unexpected(std::move(key.error()));
  auto folder = Folder::open(variant.folder);
  if (!folder) return std::unexpected(failed("could not read HLS playlist", folder.error()));
  auto playlist = folder->read_file(playlist_file_name, no_limit);
  if (!playlist) return std::unexpected(failed("could not read HLS playlist", playlist.error()));
  if (!common::utf8::valid(text_of(*playlist)))
    return std::unexpected(std::string("could not read HLS playlist: the text is not UTF-8"));
  // A name that is refused ends the call before any segment is read, so only files inside the
  // variant's folder are asked for.
  auto names = playlist_media_names(text_of(*playlist));
  if (!names) return std::unexpected(std::move(names.error()));

  mv::UploadMediaVariantRequest request;
  request.variant = variant.label;
  // The index has to match the one used for opening: cached_variant_for_playback opens the
  // playlist with 0 as well.
  auto sealed = media_chunk::encrypt_chunk_with_decoded_key(*key, 0, *playlist);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  request.playlist_data = crypto::base64_encode(*sealed);
  // The hash covers the sealed bytes, neither the clear text nor the base64 form that is sent.
  request.playlist_sha256 = ft::sha256_hex(*sealed);
  for (size_t k = 0; k < names->size(); ++k) {
    const std::string &name = (*names)[k];
    auto bytes = folder->read_file(name, no_limit);
    if (!bytes) return std::unexpected(failed("could not read HLS segment", bytes.error()));
    // The index is the position in the names list, starting at 0, so the third named file is
    // sealed with 2. A file named twice is read and sealed once for each position.
    auto segment = media_chunk::encrypt_chunk_with_decoded_key(*key, k, *bytes);
    if (!segment) return std::unexpected(std::move(segment.error()));
    request.segments.push_back({name, crypto::base64_encode(*segment), ft::sha256_hex(*segment)});
  }
  return request;
}

std::expected<TempWorkspace, std::string> TempWorkspace::create(std::string_view prefix) {
  auto made = local_files::create_private_temp_dir(prefix);
  if (!made) return std::unexpected(std::move(made.error().text));
  return TempWorkspace(std::move(*made));
}

// The source is left with an empty path, which reset takes as owning nothing, so the folder is
// removed once, by the new owner.
TempWorkspace::TempWorkspace(TempWorkspace &&other) noexcept
    : path_(std::exchange(other.path_, {})) {}

TempWorkspace &TempWorkspace::operator=(TempWorkspace &&other) noexcept {
  // Without this test a self-move would delete the object's own folder. For a real move, the
  // folder held so far is removed before the new path is taken over.
  if (this != &other) {
    reset();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void TempWorkspace::reset() {
  // The empty path marks an object that owns nothing, which makes repeated calls harmless: the
  // destructor still runs after upload_variant has reset the workspace by hand.
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  path_.clear();
}

std::expected<void, std::string>
upload_variant(const ServerEndpoint &endpoint, std::string_view token, std::string_view storage_key,
               const fs::path &source, std::string_view chat_key, const VariantEncoder &encode) {
  std::error_code error;
  // With the error code overload a path that is missing or cannot be examined gives false instead
  // of throwing, so these cases share one message. The test comes before the workspace, so nothing
  // is created for a missing source.
  if (!fs::is_regular_file(source, error))
    return std::unexpected(std::string("video source was not found for HLS preparation"));
  auto workspace = TempWorkspace::create(local_files::hls_temp_prefix);
  if (!workspace) return std::unexpected("could not create HLS workspace: " + workspace.error());
  // The returns from here to the reset rely on the workspace's destructor to remove what the
  // encoder wrote.
  auto encoded = encode(source, workspace->path());
  if (!encoded) return std::unexpected(std::move(encoded.error()));
  auto sealed = seal_variant(chat_key, *encoded);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  // The clear rendition is no longer needed once sealed; only the sealed copy is sent.
  workspace->reset();
  // At this point the folder in encoded no longer exists; the request holds its own copies of the
  // sealed data.
  return endpoint.upload_media_variants(token, storage_key, {std::move(*sealed)});
}

// ---- playback -------------------------------------------------------------------------------

std::expected<fs::path, std::string>
cached_variant_for_playback(const ServerEndpoint &endpoint, std::string_view token,
                            const fs::path &cache_root, std::string_view storage_key,
                            const mv::MediaVariantResponse &variant, std::string_view chat_key) {
  // The key is decoded before the cache is looked at, so a malformed key fails even when a whole
  // copy is there.
  auto key = crypto::decode_key(chat_key);
  if (!key) return std::unexpected(std::move(key.error()));
  const std::string file_name = cache_name(storage_key);
  const std::string label_name = cache_name(variant.variant);

  auto root = Folder::open(cache_root);
  if (!root) return std::unexpected(failed("could not create media cache", root.error()));
  auto variants = root->make_child(variants_folder_name);
  if (!variants) return std::unexpected(failed("could not create media cache", variants.error()));
  auto file_folder = variants->make_child(file_name);
  if (!file_folder)
    return std::unexpected(failed("could not create media cache", file_folder.error()));
  // Built from the same cleaned names as the folders opened above and below, so the returned path
  // leads to the playlist this function writes.
  const fs::path playlist_path =
      cache_root / variants_folder_name / file_name / label_name / playlist_file_name;

  switch (file_folder->entry(label_name)) {
  case EntryKind::missing:
    break;
  case EntryKind::folder: {
    auto cached = file_folder->child(label_name);
    // A folder that cannot be opened is not an error yet; make_child below gets the next try and
    // reports the failure.
    if (!cached) break;
    if (cached_copy_is_whole(*cached, variant.segment_count)) return playlist_path;
    // Segments without a playlist are an interrupted download and are kept; a playlist that
    // does not fit its segments or the server's count starts the variant over.
    if (cached->entry(playlist_file_name) != EntryKind::missing)
      (void)file_folder->remove(label_name);
    break;
  }
  default:
    (void)file_folder->remove(label_name); // a link or a file in place of the folder
    break;
  }
  auto folder = file_folder->make_child(label_name);
  if (!folder) return std::unexpected(failed("could not create media cache", folder.error()));

  const std::string trimmed_key(protocol::server_endpoint::trim(storage_key));
  // The server gets the trimmed storage key and the label as it listed it, not the cleaned folder
  // names.
  auto sealed = endpoint.download_media_playlist(token, trimmed_key, variant.variant);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  auto playlist = media_chunk::decrypt_chunk_with_decoded_key(*key, 0, *sealed);
  if (!playlist) return std::unexpected(std::move(playlist.error()));
  if (!common::utf8::valid(text_of(*playlist)))
    return std::unexpected(std::string("media playlist is not UTF-8"));
  // Every name is checked before anything is written.
  auto names = playlist_media_names(text_of(*playlist));
  if (!names) return std::unexpected(std::move(names.error()));
  // This pass can still refuse a playlist whose names were all accepted, because of a tag with an
  // address. It therefore also runs before the first segment is downloaded.
  auto rewritten = cached_playlist_text(text_of(*playlist));
  if (!rewritten) return std::unexpected(std::move(rewritten.error()));

  for (size_t k = 0; k < names->size(); ++k) {
    const std::string &name = (*names)[k];
    // Files left by an interrupted download are kept when they are not empty. The index still
    // advances: with files 0 and 1 present, the next one is opened as chunk 2, the number it was
    // sealed with.
    if (folder->file_size(name).value_or(0) > 0) continue;
    auto segment = endpoint.download_media_segment(token, trimmed_key, variant.variant, name);
    if (!segment) return std::unexpected(std::move(segment.error()));
    auto plain = media_chunk::decrypt_chunk_with_decoded_key(*key, k, *segment);
    // A failure leaves the segments written so far in place and no playlist, so a later call
    // resumes with the missing ones.
    if (!plain) return std::unexpected(std::move(plain.error()));
    if (auto written = folder->write_file(name, *plain); !written)
      return std::unexpected(failed("could not write media cache", written.error()));
  }
  // The rewritten text names files by their last component, so when cached_copy_is_whole parses it
  // again it gets the same names and the same count.
  if (auto written = folder->write_file(playlist_file_name, crypto::bytes_of(*rewritten)); !written)
    return std::unexpected(failed("could not write media cache", written.error()));
  return playlist_path;
}

std::expected<std::vector<MediaPlaybackSource>, std::string>
playback_sources(const ServerEndpoint &endpoint, std::string_view token, const fs::path &cache_root,
                 std::string_view storage_key, const std::optional<std::string> &chat_key) {
  const std::string key(protocol::server_endpoint::trim(storage_key));
  auto listed = endpoint.media_variants(token, key);
  if (!listed) return std::unexpected(std::move(listed.error()));
  // An empty list that comes with an error text is only logged. The caller then receives an empty
  // vector as a success; only a failed listing request is returned as an error.
  if (listed->variants.empty() && listed->error && !common::utf8::is_blank(*listed->error))
    std::cerr << "media variants are unavailable for " << key << ": " << *listed->error << " ("
              << listed->status << ")\n";

  const std::string authorization = "Bearer " + std::string(protocol::server_endpoint::trim(token));
  std::vector<MediaPlaybackSource> sources;
  const auto add = [&](MediaPlaybackSource source) {
    // Only the last source added is compared, so labels 720p, 720p, 480p give two sources, while
    // 720p, 480p, 720p keep all three.
    if (!sources.empty() && sources.back().label == source.label) return;
    sources.push_back(std::move(source));
  };
  for (const mv::MediaVariantResponse &variant : listed->variants) {
    if (common::utf8::is_blank(variant.variant) || common::utf8::is_blank(variant.playlist_url))
      continue;
    const std::string label = media_variant_label(variant.variant);
    // Any other encryption value, a blank one included, is treated as a plain variant and played
    // from its URL.
    if (common::utf8::trim(variant.encryption) != mv::encrypted_scheme) {
      std::string location = endpoint.absolute_url(variant.playlist_url);
      // The token is the account's: it goes to the API server only.
      std::optional<std::string> bearer;
      if (media_playback::same_origin(endpoint.api_url, location)) bearer = authorization;
      add({label, std::move(location), std::move(bearer)});
      continue;
    }
    // An encrypted variant without a chat key is left out without a message, unlike one whose
    // preparation fails.
    if (!chat_key) continue;
    // The download happens here, one variant after another, so the list is returned only when each
    // encrypted variant is cached or has failed.
    auto cached = cached_variant_for_playback(endpoint, token, cache_root, key, variant, *chat_key);
    if (!cached) {
      std::cerr << "media variant " << variant.variant << " is unavailable for " << key << ": "
                << cached.error() << "\n";
      continue;
    }
    std::string location;
    common::utf8::append_valid(location, cached->native());
    // A local playlist needs no bearer value, so the authorization stays empty.
    add({label, std::move(location), std::nullopt});
  }
  return sources;
}

} // namespace client_core::service::hls_variants
