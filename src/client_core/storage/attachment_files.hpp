// The decrypted media cache beside an account database ("files"), as the store sees it: where it
// is, and the removal of what it holds for attachment rows that go away.
//
// Every operation resolves the cache root once, opens it without following a link, and then acts
// only through descriptors below it (see common::confined_fs): nothing outside the root is ever
// touched, and a link planted inside it is removed as a link at most.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace common::confined_fs {
class Folder;
}

namespace client_core::storage::attachment_files {

inline constexpr std::string_view cache_folder_name = "files";
inline constexpr std::string_view variants_folder_name = "media-hls";
inline constexpr std::string_view chunks_suffix = ".chunks";

// The canonical cache root of the database at `database_path` ("files" beside the file), when
// the database folder resolves and "files" in it is a real folder (not a link).
std::optional<std::filesystem::path> cache_root(const std::filesystem::path &database_path);

// The canonical form of a path text after trimming white space; none when it is blank or does
// not resolve.
std::optional<std::filesystem::path> canonical_path(std::string_view text);

// The folder name of an attachment's streaming variants under "media-hls": the media cache's own
// name for its storage key, so that the remover finds exactly what the writer made.
std::string variant_folder_name(std::string_view storage_key);

// Removes the whole cache folder of the database (on sign-out), with `remove_with_retry`. A link
// in its place is removed as a link. Best effort: failures are not reported.
void remove_cache_root(const std::filesystem::path &database_path);

// Removes the entry `name` of `parent` with everything in it, patiently: five quick tries 30 ms
// apart, then a detached thread with a descriptor of its own keeps trying, 40 times 250 ms apart.
// A missing entry counts as removed; nothing is reported and the caller goes on at once after the
// quick tries. remove_dir_all_with_retry is this for a path.
void remove_with_retry(const common::confined_fs::Folder &parent, std::string_view name);

} // namespace client_core::storage::attachment_files
