/*
 * Works out which store or launcher installed an executable, by reading the small metadata files
 * found in the folders above it. The free function installation climbs from the executable's
 * folder and asks the Steam, Xbox, Battle.net and GOG readers at each level until one gives an
 * answer. Launchers keeps those answers by path and builds on them: exact_game gives a Game with a
 * repeatable id when the evidence names this very executable, while candidate accepts weaker signs
 * and says how confident it is. Metadata files are read through small_bytes_at, which caps their
 * size and reports a failed read as no content.
 */
#include "game_activity/launchers.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pugixml.hpp>

#include "common/encoding.hpp"
#include "common/sha256.hpp"
#include "common/strict_json.hpp"
#include "common/text_case.hpp"
#include "common/unique_fd.hpp"
#include "common/utf8.hpp"
#include "game_activity/game_activity_ui.hpp"
#include "game_activity/proposal_widget.hpp"

namespace game_activity::launchers {
namespace {

namespace fs = std::filesystem;
using client_core::game_activity::catalog::folder_key;

// ---- names ------------------------------------------------------------------------------------

std::optional<std::string> utf8_name(const fs::path &path) {
  // A path that ends in a slash has an empty filename and so counts as nameless. The native bytes
  // are checked as they are, without conversion.
  std::string name = path.filename().native();
  if (name.empty() || !common::utf8::valid(name)) return std::nullopt;
  return name;
}

// A name that is not UTF-8 normalises to nothing.
std::string normalised(const fs::path &path) {
  const auto name = utf8_name(path);
  return name ? folder_key(*name) : std::string();
}

std::string lossy(std::string_view text) {
  std::string out;
  common::utf8::append_valid(out, text);
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         common::text_case::to_lower_ascii(a) == common::text_case::to_lower_ascii(b);
}

bool all_digits(std::string_view text) {
  // all_of is true for an empty range, so emptiness has to be ruled out separately.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_file(const fs::path &path) {
  // The error_code overload turns a missing or inaccessible path into a plain "no" instead of an
  // exception; is_folder does the same.
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool is_folder(const fs::path &path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

bool same_folder(const fs::path &a, const fs::path &b) { return same_path(a.native(), b.native()); }

// Entries of a folder in listing order, at most `limit` readable ones; unreadable ones skipped.
template <class Visit> void list_folder(const fs::path &folder, std::size_t limit, Visit visit) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return;
  std::size_t seen = 0;
  // `limit` counts the entries looked at, not the ones that matched, which bounds the work in a
  // huge folder. The visitor returns true to stop early.
  for (; it != fs::directory_iterator() && seen < limit; it.increment(error)) {
    if (error) return;
    ++seen;
    if (visit(*it)) return;
  }
}

// ---- Steam ------------------------------------------------------------------------------------

// The digits of "appmanifest_<1-10 digits>.acf".
std::optional<std::string_view> manifest_digits(std::string_view name) {
  constexpr std::string_view prefix = "appmanifest_";
  constexpr std::string_view suffix = ".acf";
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
  // Asks for at least one character between prefix and suffix, so "appmanifest_.acf" is refused.
  // "appmanifest_620.acf" has 19 characters, and 19 - 12 - 4 leaves the 3 of "620". The result is
  // a view into `name`, which must outlive it.
  if (name.size() < prefix.size() + suffix.size() + 1) return std::nullopt;
  const std::string_view digits =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (digits.size() > 10 || !all_digits(digits)) return std::nullopt;
  return digits;
}

// Reads the manifest as a flat list of lines holding a quoted key and value. Braces and nesting
// are not tracked, and a key met again replaces the earlier value.
std::unordered_map<std::string, std::string> manifest_fields(std::string_view text) {
  std::unordered_map<std::string, std::string> fields;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    // The last line may lack a newline: find then gives npos, min turns that into the text's size,
    // and the step past it ends the loop.
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    if (auto pair = quoted_fields(text.substr(pos, end - pos)))
      fields.insert_or_assign(std::string(pair->first), std::string(pair->second));
    pos = end + 1;
  }
  return fields;
}

bool carries_app_id(const fs::path &folder, std::string_view app_id) {
  const auto text = small_text(folder / "steam_appid.txt");
  // Compared as text after trimming, so a final newline does no harm but "0620" is not "620".
  return text && common::utf8::trim(*text) == app_id;
}

bool steam_exact(const fs::path &executable, const fs::path &install, std::string_view app_id,
                 const std::optional<std::string> &manifest_name) {
  const fs::path folder = executable.parent_path();
  // First way to be exact: the executable lies below the install folder, shows an engine's layout
  // and has a steam_appid.txt with this id beside it. Its name does not matter then.
  if (!same_folder(folder, install) && has_game_layout(executable) &&
      carries_app_id(folder, app_id))
    return true;
  const std::string stem = [&] {
    const std::string s = executable.stem().native();
    return common::utf8::valid(s) ? folder_key(s) : std::string();
  }();
  if (stem.empty()) return false;
  // The name's last component as a path reads it: "Portal 2/" ends in "Portal 2".
  const auto last_component = [](std::string_view name) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole key is taken.
    const std::string key = path_key(name);
    return folder_key(std::string_view(key).substr(key.rfind('/') + 1));
  };
  // Otherwise the executable must be named like the install folder or like the game in the
  // manifest. An empty stem was refused earlier because normalised() also gives an empty string
  // for a name it can't read, and the two would match.
  const bool named =
      stem == normalised(install) || (manifest_name && stem == last_component(*manifest_name));
  if (!named) return false;
  // With the right name, lying directly in the install folder is proof enough; deeper down the id
  // file must be beside the executable.
  if (same_folder(folder, install) || carries_app_id(folder, app_id)) return true;
  // A macOS bundle puts the executable three levels down, as in
  // "Game/Game.app/Contents/MacOS/Game". The bundle must sit directly in the install folder, and
  // the id file is looked for there rather than beside the executable.
  const auto contents = macos_bundle_contents(executable);
  return contents && same_folder(contents->parent_path().parent_path(), install) &&
         carries_app_id(install, app_id);
}

// Applies when the folder sits in "steamapps/common"; then its answer is final.
std::optional<std::optional<Installation>> steam_installation(const fs::path &executable,
                                                              const fs::path &folder) {
  const fs::path common_folder = folder.parent_path();
  // An empty outer optional means "not a Steam folder, keep climbing". For
  // "steamapps/common/Portal 2/bin/game", the folder "bin" fails this test and "Portal 2" passes
  // it on the next step.
  if (!folder.has_filename() || normalised(common_folder) != "common" ||
      normalised(common_folder.parent_path()) != "steamapps")
    return std::nullopt;
  const auto install_name = utf8_name(folder);
  // The outer optional is filled and the inner one empty, which makes installation() stop with no
  // result instead of climbing on.
  if (!install_name) return std::optional<Installation>();
  std::optional<Installation> found;
  list_folder(common_folder.parent_path(), max_steamapps_entries,
              [&](const fs::directory_entry &e) {
                const std::string name = e.path().filename().native();
                if (!common::utf8::valid(name)) return false;
                const auto digits = manifest_digits(name);
                if (!digits) return false;
                const auto text = small_text(e.path());
                if (!text) return false;
                const auto fields = manifest_fields(*text);
                const auto app_id = fields.find("appid");
                const auto install_dir = fields.find("installdir");
                // The id inside the manifest must repeat the one in its file name, and installdir
                // must name this folder apart from ASCII case. A manifest that disagrees is passed
                // over and the listing goes on.
                if (app_id == fields.end() || install_dir == fields.end() ||
                    app_id->second != *digits || !ascii_iequal(install_dir->second, *install_name))
                  return false;
                const auto manifest_name = fields.find("name");
                std::optional<std::string> shown;
                if (manifest_name != fields.end()) shown = manifest_name->second;
                Installation result;
                // A manifest without a "name" still identifies the game, so the folder's name
                // stands in.
                result.name = shown.value_or(*install_name);
                result.steam_app_id = std::string(*digits);
                result.launcher_id = std::string(*digits);
                // Inexact matches end the listing too: the manifest has settled which game the
                // folder holds, and only the role of this executable stays open.
                result.exact = steam_exact(executable, folder, *digits, shown);
                result.platform = GamePlatform::steam;
                found = std::move(result);
                return true;
              });
  return found;
}

// ---- Xbox -------------------------------------------------------------------------------------

// What pugixml lets through but XML does not, where it would change what is read: one root
// element with nothing but comments and instructions beside it, no attribute given twice, and
// no control character XML forbids. A document type declaration is refused as well.
bool acceptable(std::string_view text, const pugi::xml_document &document) {
  // The cast matters where char is signed: the bytes of a non-ASCII UTF-8 letter would be negative
  // there and pass for control characters.
  if (std::ranges::any_of(text, [](char c) {
        return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r';
      }))
    return false;
  std::size_t roots = 0;
  // The parse flags used by xbox_installation make a doctype or loose text appear as a child of
  // the document, so either one ends in the refusing branch.
  for (const pugi::xml_node node : document.children()) {
    const pugi::xml_node_type type = node.type();
    if (type == pugi::node_element)
      ++roots;
    else if (type != pugi::node_comment && type != pugi::node_pi && type != pugi::node_declaration)
      return false;
  }
  if (roots != 1) return false;
  std::vector<std::string_view> names;
  // Sorting the names puts equal ones side by side for adjacent_find. find_node stops at the first
  // element with a repeat and gives an empty node when there is none.
  const pugi::xml_node repeated = document.find_node([&names](const pugi::xml_node &node) {
    names.clear();
    for (const pugi::xml_attribute attribute : node.attributes())
      names.emplace_back(attribute.name());
    std::ranges::sort(names);
    return std::ranges::adjacent_find(names) != names.end();
  });
  return !repeated;
}

pugi::xml_node first_named(const pugi::xml_node &root, const char *name) {
  // Searches the whole tree, at any depth. When nothing is found the node is empty, and pugixml
  // answers questions to an empty node with empty attributes and children, so callers can chain
  // lookups without a test in between.
  return root.find_node([name](const pugi::xml_node &node) {
    return node.type() == pugi::node_element && std::string_view(node.name()) == name;
  });
}

std::optional<Installation> xbox_installation(const fs::path &executable, const fs::path &folder) {
  const auto text = small_text(folder / "MicrosoftGame.config");
  if (!text) return std::nullopt;
  pugi::xml_document document;
  // The declaration is parsed only to be refused, and text beside the root kept only to be
  // refused too; pugixml never loads entities.
  const auto parsed = document.load_buffer(
      text->data(), text->size(), pugi::parse_default | pugi::parse_doctype | pugi::parse_fragment,
      pugi::encoding_utf8);
  if (!parsed || !acceptable(*text, document)) return std::nullopt;
  const pugi::xml_node game = document.document_element();
  if (std::string_view(game.name()) != "Game") return std::nullopt;
  const pugi::xml_node identity = first_named(document, "Identity");
  const pugi::xml_attribute identity_name = identity.attribute("Name");
  const pugi::xml_attribute publisher = identity.attribute("Publisher");
  if (!identity_name || !publisher) return std::nullopt;
  const pugi::xml_node list = first_named(document, "ExecutableList");
  pugi::xml_node chosen;
  for (const pugi::xml_node item : list.children("Executable")) {
    // The names in the list are taken relative to the folder that holds the config, so a listed
    // "bin\game.exe" must lead from there to this executable.
    if (const auto name = item.attribute("Name");
        name && matches_executable(folder, name.value(), executable)) {
      chosen = item;
      break;
    }
  }
  if (!chosen) return std::nullopt;
  std::optional<std::string> shown;
  // An override that is present shuts out the shell's display name even if it proves unusable
  // below; the next choice is then the file name.
  if (const auto value = chosen.attribute("OverrideDisplayName"))
    shown = value.value();
  else if (const auto fallback =
               first_named(document, "ShellVisuals").attribute("DefaultDisplayName"))
    shown = fallback.value();
  // An "ms-resource:" value refers to a string in the package's resources and is not itself a name
  // to show.
  const bool resource = shown && shown->size() > 11 && shown->starts_with("ms-resource:");
  if (!shown || resource || !valid_name(*shown)) {
    shown = display_stem(executable);
    if (!shown) return std::nullopt;
  }
  Installation result;
  result.name = std::move(*shown);
  // The two parts make up the launcher's identity and are hashed later by exact_game, so their
  // order and the colon between them decide the game's id.
  result.launcher_id = std::string(identity_name.value()) + ":" + publisher.value();
  result.exact = true;
  result.platform = GamePlatform::xbox;
  return result;
}

// ---- Battle.net and GOG -----------------------------------------------------------------------

std::optional<Installation> battle_net_installation(const fs::path &folder) {
  const auto text = small_text(folder / ".build.info");
  if (!text) return std::nullopt;
  // Only the first line, which holds the column names, is examined. Without a newline find gives
  // npos and the whole text is the header.
  std::string_view header = std::string_view(*text).substr(0, text->find('\n'));
  if (header.ends_with('\r')) header.remove_suffix(1);
  if (header.find("Branch!") == std::string_view::npos ||
      header.find("Build Key!") == std::string_view::npos)
    return std::nullopt;
  Installation result;
  result.name = lossy(folder.filename().native());
  // The build file says nothing about which executable is the game, so the match is never exact
  // and carries no launcher id. exact_game therefore refuses it, and candidate is confident only
  // if the executable shows a game layout.
  result.exact = false;
  result.platform = GamePlatform::battle_net;
  return result;
}

std::optional<Installation> gog_installation(const fs::path &executable, const fs::path &folder) {
  constexpr std::string_view prefix = "goggame-";
  constexpr std::string_view suffix = ".info";
  std::optional<Installation> found;
  list_folder(folder, max_gog_entries, [&](const fs::directory_entry &e) {
    const std::string name = lossy(e.path().filename().native());
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
      return false;
    const auto text = small_text(e.path());
    if (!text) return false;
    const auto value = common::strict_json::parse(*text);
    if (!value || !value->is_object()) return false;
    const auto tasks = value->find("playTasks");
    if (tasks == value->end() || !tasks->is_array() || tasks->empty()) return false;
    // One play task that leads to this executable is enough. Types are checked before get_ref,
    // which throws if the value is not a string.
    const bool matched = std::any_of(tasks->begin(), tasks->end(), [&](const nlohmann::json &t) {
      if (!t.is_object()) return false;
      const auto path = t.find("path");
      return path != t.end() && path->is_string() &&
             matches_executable(folder, path->get_ref<const std::string &>(), executable);
    });
    if (!matched) return false;
    Installation result;
    // A missing title leaves the name unset; exact_game and candidate both test it with valid_name
    // before use.
    if (const auto title = value->find("name"); title != value->end() && title->is_string())
      result.name = title->get<std::string>();
    const std::string id = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // "goggame-123.info" gives the id "123". Any other form leaves the id out, so the file still
    // proves the match but exact_game can't build a Game from it.
    if (all_digits(id)) result.launcher_id = id;
    result.exact = true;
    result.platform = GamePlatform::gog;
    found = std::move(result);
    return true;
  });
  return found;
}

std::string hashed_id(std::string_view prefix, std::string_view launcher_id) {
  // The digest gives ids of one length in plain characters whatever the launcher's text holds:
  // "gog" yields "gog_" and 64 hex digits. Changing the prefix or the way launcher_id is put
  // together gives the same game a different id.
  const auto digest = common::sha256::of(launcher_id);
  return std::string(prefix) + "_" + common::encoding::hex(digest);
}

} // namespace

// ---- text utilities ---------------------------------------------------------------------------

std::optional<std::string> small_bytes(const std::filesystem::path &path) {
  // AT_FDCWD makes a relative path start at the working directory; an absolute path ignores it.
  return small_bytes_at(AT_FDCWD, path.c_str());
}

std::optional<std::string> small_bytes_at(int folder_fd, const char *relative) {
  const auto small_file = [](const struct stat &info) {
    return S_ISREG(info.st_mode) &&
           static_cast<std::uint64_t>(info.st_size) <= max_small_text_bytes;
  };
  // The metadata first: a link planted where a manifest should be may name a device or a FIFO,
  // and merely opening one can have effects (a FIFO's waiting writer goes on).
  struct stat info {};
  // With no flags fstatat follows links, so the type and size tested belong to the target, which
  // is also what openat would reach.
  if (::fstatat(folder_fd, relative, &info, 0) != 0 || !small_file(info)) return std::nullopt;
  // Non-blocking all the same, in case the name was swapped for a FIFO in between.
  common::UniqueFd fd(::openat(folder_fd, relative, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return std::nullopt;
  // Asked again of the open descriptor, because the name may have come to mean another file since
  // the first look.
  if (::fstat(fd.get(), &info) != 0 || !small_file(info)) return std::nullopt;
  // /proc files report size 0, so the read itself is capped too; one page holds a stat line.
  std::string bytes;
  // The extra byte lets a file of the stated size reach its end without growing the buffer: 10000
  // bytes are read into 10001, and the next read returns 0.
  bytes.resize(std::max<std::size_t>(static_cast<std::size_t>(info.st_size) + 1, 4096));
  std::size_t used = 0;
  for (;;) {
    // Grown before the buffer is full at the call, since a read of zero bytes returns 0 and would
    // look like the end of the file. Sizes go 4096, 12288, 28672 and so on, up to one byte over
    // the limit; filling that last byte shows that the file is too long.
    if (used == bytes.size()) {
      if (bytes.size() > max_small_text_bytes) return std::nullopt;
      bytes.resize(std::min(bytes.size() * 2 + 4096, max_small_text_bytes + 1));
    }
    const ssize_t got = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
    if (got < 0) {
      // A signal interrupted the read before any data came, so it is simply tried again.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  if (used > max_small_text_bytes) return std::nullopt;
  bytes.resize(used);
  return bytes;
}

std::optional<std::string> small_text(const std::filesystem::path &path) {
  auto bytes = small_bytes(path);
  // One invalid sequence rejects the whole text, so the parsers built on this function work on
  // valid UTF-8.
  if (!bytes || !common::utf8::valid(*bytes)) return std::nullopt;
  return bytes;
}

// Takes the first two quoted strings of a line. For "appid"  "620" the key ends at 5 once the
// opening quote is gone, the value's quote is at 8, and 620 runs up to the next quote. Backslashes
// have no special meaning, and a value without a closing quote runs to the end of the line. Both
// views point into the caller's text.
std::optional<std::pair<std::string_view, std::string_view>> quoted_fields(std::string_view line) {
  line = common::utf8::trim(line);
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);
  const std::size_t key_end = line.find('"');
  if (key_end == std::string_view::npos) return std::nullopt;
  const std::size_t value_start = line.find('"', key_end + 1);
  if (value_start == std::string_view::npos) return std::nullopt;
  const std::string_view between = line.substr(key_end + 1, value_start - key_end - 1);
  // Only blanks may stand between key and value; anything else means the line is not a simple
  // pair.
  if (!common::utf8::is_blank(between)) return std::nullopt;
  std::string_view value = line.substr(value_start + 1);
  value = value.substr(0, value.find('"'));
  return std::pair{line.substr(0, key_end), value};
}

std::optional<std::string> display_stem(const std::filesystem::path &executable) {
  std::string stem = executable.stem().native();
  if (stem.empty() || !common::utf8::valid(stem)) return std::nullopt;
  // Turns a file name into a readable title: "half-life_2.exe" becomes "half life 2". Trimming
  // comes after, since a leading or trailing dash has become a space.
  std::replace_if(
      stem.begin(), stem.end(), [](char c) { return c == '-' || c == '_'; }, ' ');
  std::string name = common::utf8::trimmed(stem);
  if (!valid_name(name)) return std::nullopt;
  return name;
}

std::optional<std::filesystem::path>
macos_bundle_contents(const std::filesystem::path &executable) {
  const fs::path macos = executable.parent_path();
  const fs::path contents = macos.parent_path();
  const fs::path bundle = contents.parent_path();
  // These two names must match exactly, while the bundle's extension may be in either case.
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
  if (!ascii_iequal(bundle.extension().native(), ".app")) return std::nullopt;
  return contents;
}

bool has_game_layout(const std::filesystem::path &executable) {
  const fs::path folder = executable.parent_path();
  const std::string stem = executable.stem().native();
  if (folder.empty() || !executable.has_filename() || stem.empty() || !common::utf8::valid(stem))
    return false;
  // Unity keeps its data in a folder named after the executable: "Foo.exe" needs "Foo_Data" beside
  // it as well as the player library.
  if ((is_file(folder / "UnityPlayer.dll") || is_file(folder / "UnityPlayer.so")) &&
      is_folder(folder / (stem + "_Data")))
    return true;
  // A .pck file with the executable's own name, such as "Foo.pck" next to "Foo.exe", is sign
  // enough alone.
  if (is_file(fs::path(executable).replace_extension("pck"))) return true;
  if (const auto contents = macos_bundle_contents(executable);
      contents && is_file(*contents / "Frameworks/UnityPlayer.dylib") &&
      is_folder(*contents / "Resources/Data"))
    return true;
  // For "Proj/Binaries/Win64/Proj.exe" the folder looked for is "Proj/Content/Paks", two levels
  // above the executable's own.
  return normalised(folder) == "win64" && normalised(folder.parent_path()) == "binaries" &&
         is_folder(folder.parent_path().parent_path() / "Content/Paks");
}

bool matches_executable(const std::filesystem::path &folder, std::string_view relative,
                        const std::filesystem::path &executable) {
  if (relative.empty()) return false;
  std::string path(relative);
  // Metadata written for Windows uses backslashes. Converting them first lets the absolute-path
  // test below catch both kinds of leading slash.
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.starts_with('/')) return false;
  fs::path joined = folder;
  bool first = true;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    const std::size_t slash = std::min(path.find('/', pos), path.size());
    const std::string_view part = std::string_view(path).substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") {
      first = false;
      continue;
    }
    // Refused outright, even where the path would come back inside the folder.
    if (part == "..") return false;
    // "C:" is a drive prefix, never a folder of the game.
    if (first && part.size() == 2 && part[1] == ':') return false;
    first = false;
    // The /= operator would replace the left side if given an absolute path, but a part never
    // contains a slash, so `joined` stays below `folder`.
    joined /= std::string(part);
  }
  return same_path(joined.native(), executable.native());
}

// ---- the lookup -------------------------------------------------------------------------------

std::optional<Installation> installation(const std::filesystem::path &executable) {
  fs::path folder = executable.parent_path();
  // All four readers are asked at one level before the next folder up, so nearer metadata wins
  // over the order of the launchers.
  for (int step = 0; step < lookup_folders && !folder.empty(); ++step) {
    // The condition tests only the outer optional; the inner one may be empty, and returning it
    // ends the search without a result.
    if (auto steam = steam_installation(executable, folder)) return std::move(*steam);
    if (auto xbox = xbox_installation(executable, folder)) return xbox;
    if (auto battle_net = battle_net_installation(folder)) return battle_net;
    if (auto gog = gog_installation(executable, folder)) return gog;
    // The parent of the root is the root itself, so without this the remaining steps would repeat
    // the same lookups.
    if (!folder.has_relative_path()) break; // the root
    folder = folder.parent_path();
  }
  return std::nullopt;
}

std::optional<GamePlatform> platform(const std::filesystem::path &executable,
                                     std::string_view steam_app_id) {
  const auto found = installation(executable);
  if (!found) return std::nullopt;
  // The ids are compared only when both are known. An installation from another launcher has no
  // Steam id and keeps its platform.
  if (!steam_app_id.empty() && found->steam_app_id && *found->steam_app_id != steam_app_id)
    return std::nullopt;
  return found->platform;
}

const Installation *Launchers::installation(const std::filesystem::path &executable) {
  // Keeps failures as well as finds, so a path is looked up on disk once; an installation that
  // appears later goes unseen while the entry stands. The qualified call is needed because the
  // bare name would mean this member. The returned pointer refers to the cached entry and is good
  // only while that entry remains.
  std::string key = path_key(executable.native());
  auto it = installations.find(key);
  if (it == installations.end())
    it = installations.emplace(std::move(key), launchers::installation(executable)).first;
  return it->second ? &*it->second : nullptr;
}

bool Launchers::has_layout(const std::filesystem::path &executable) {
  std::string key = path_key(executable.native());
  auto it = layouts.find(key);
  if (it == layouts.end()) it = layouts.emplace(std::move(key), has_game_layout(executable)).first;
  return it->second;
}

std::optional<Game> Launchers::exact_game(const std::filesystem::path &executable) {
  const Installation *found = installation(executable);
  // Each condition guards something used below: the id for building game.id, exactness for the
  // claim that this executable is the game, and the name for display.
  if (found == nullptr || !found->launcher_id || !found->exact || !valid_name(found->name))
    return std::nullopt;
  Game game;
  switch (found->platform) {
  case GamePlatform::steam:
    // Steam's id is kept readable, as in "steam_620", while the other two are hashed.
    game.id = "steam_" + *found->launcher_id;
    break;
  case GamePlatform::gog:
    game.id = hashed_id("gog", *found->launcher_id);
    break;
  case GamePlatform::xbox:
    game.id = hashed_id("xbox", *found->launcher_id);
    break;
  default:
    return std::nullopt;
  }
  game.name = found->name;
  game.automatic = true;
  game.platform = found->platform;
  return game;
}

std::optional<Candidate> Launchers::candidate(const std::filesystem::path &executable) {
  if (!executable.is_absolute()) return std::nullopt;
  // Starts from the full file name and not the path's stem, so that only ".exe" is removed and a
  // repeated one goes too: "Setup.exe.exe" becomes "setup". An unreadable name turns empty and is
  // refused below.
  std::string stem = [&] {
    const std::string name = executable.filename().native();
    return common::utf8::valid(name) ? common::text_case::to_lower_ascii(name) : std::string();
  }();
  while (stem.ends_with(".exe"))
    stem.resize(stem.size() - 4);
  const auto contains = [&](std::string_view part) { return stem.find(part) != std::string::npos; };
  // Keeps out helpers that often lie beside games. Words like "steam" must be the whole name, so
  // "steamworld" passes, while "unins000" is caught by its beginning.
  if (stem.empty() || contains("launcher") || contains("anticheat") || contains("crash") ||
      stem == "wine" || stem == "java" || stem == "steam" || stem == "javaw" ||
      stem.starts_with("unins") || stem.starts_with("setup") || stem.starts_with("update") ||
      stem.ends_with("server") || stem.ends_with("editor") || stem.ends_with("helper"))
    return std::nullopt;
  const Installation *found = installation(executable);
  bool confident = false;
  if (found != nullptr) {
    // The layout is checked on disk only if the metadata was not exact.
    confident = found->exact || has_layout(executable);
  } else if (has_layout(executable)) {
    confident = true;
  } else {
    // The weakest evidence: no metadata and no layout, just a folder called games somewhere above.
    // For "/srv/games/foo/foo" the second step finds it. Such a candidate is returned with
    // `confident` still false.
    bool under_games = false;
    fs::path folder = executable.parent_path();
    for (int step = 0; step < candidate_folders && !folder.empty(); ++step) {
      const std::string key = normalised(folder);
      if (key == "games" || key == "gameinstallations") {
        under_games = true;
        break;
      }
      if (!folder.has_relative_path()) break;
      folder = folder.parent_path();
    }
    if (!under_games) return std::nullopt;
  }
  std::optional<std::string> name;
  // The launcher's title is preferred; one that is unusable falls back to the file name, and if
  // that fails too there is no candidate.
  if (found != nullptr && valid_name(found->name))
    name = found->name;
  else
    name = display_stem(executable);
  if (!name) return std::nullopt;
  Candidate result;
  result.name = std::move(*name);
  result.path = executable;
  result.confident = confident;
  if (found != nullptr) result.platform = found->platform;
  return result;
}

} // namespace game_activity::launchers
