/*
 * Finds translated text by language and key. Each language table starts from JSON embedded in the
 * binary, and the first usable override file on disk is then laid over it. LocalizationCache does
 * this work in ensure_loaded, which must have run for a language before translate can find its
 * text, since translate loads nothing itself. Language names are reduced to "ru" or "en" on the
 * way in, and those two codes serve as table keys and file names. Parsed values are interned in a
 * process-wide pool shared by all caches.
 */
#include "client_core/localization.hpp"

#include <array>
#include <bit>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <unordered_set>
#include <utility>

#include "common/json.hpp"
#include <unicode/uchar.h>
#include <unicode/utf8.h>

extern "C" {
// The begin and end symbols bound each embedded file, and its length is their difference. They are
// declared as arrays so that the name itself gives the address; a pointer declaration would read
// the file's first bytes as an address.
extern const char velmora_embed_locale_en_begin[];
extern const char velmora_embed_locale_en_end[];
extern const char velmora_embed_locale_ru_begin[];
extern const char velmora_embed_locale_ru_end[];
}

namespace client_core::localization {
namespace {

// ---- text helpers ---------------------------------------------------------------------------

std::string_view trim_white_space(std::string_view text) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    // A negative c marks an ill-formed sequence, which ends the trimming and stays in the text.
    // For " en\t" this loop leaves start at 1 and the next leaves end at 3, giving "en".
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  int32_t end = length;
  // Text made up entirely of white space already has start equal to length, so this loop is
  // skipped and the result is empty.
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, 0, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// The codes compared against are ASCII, and no other character lower-cases to the ASCII letters
// they use, so an ASCII case-insensitive comparison equals lower-casing first.
bool equals_ignoring_case(std::string_view text, std::string_view lower_ascii) {
  if (text.size() != lower_ascii.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_ascii[i]) return false;
  }
  return true;
}

// ---- interning ------------------------------------------------------------------------------

std::string_view intern(std::string &&text) {
  // Never freed: views into the pool outlive every cache. Node-based, so elements never move.
  static std::mutex mutex;
  static auto *pool = new std::unordered_set<std::string>();
  const std::lock_guard lock(mutex);
  // Inserting a duplicate yields the element already stored, so equal texts share one string. The
  // view is made while the lock is still held.
  return *pool->insert(std::move(text)).first;
}

// ---- the flat JSON object reader ------------------------------------------------------------

// Accepts exactly one object whose values are strings. Unlike the strict record reader, a
// repeated key is allowed and keeps its last value, as translators' files expect.
class FlatStringObject {
public:
  using Json = nlohmann::json;
  explicit FlatStringObject(TextTable &table) : table_(table) {}

  // Returning false from a handler stops sax_parse and makes it return false, so a single null,
  // number or array rejects the whole text and not just its own key.
  bool null() { return false; }
  bool boolean(bool) { return false; }
  bool number_integer(Json::number_integer_t) { return false; }
  bool number_unsigned(Json::number_unsigned_t) { return false; }
  bool number_float(Json::number_float_t, const Json::string_t &) { return false; }
  bool binary(Json::binary_t &) { return false; }
  bool start_array(std::size_t) { return false; }
  bool end_array() { return false; }
  bool start_object(std::size_t) {
    // Strict parsing allows one top-level value, so a second start can only be a nested object, as
    // in {"a":{"b":"c"}}.
    if (opened_) return false;
    opened_ = true;
    return true;
  }
  bool end_object() { return true; }
  bool key(Json::string_t &key) {
    key_ = std::move(key);
    return true;
  }
  bool string(Json::string_t &value) {
    // Refuses a bare top-level string, which arrives before any object has opened and has no key.
    if (!opened_) return false;
    // Entries land in the table while parsing is still under way, so after a failure it may be
    // half filled and has to be dropped, as parse_locale does.
    table_.insert_or_assign(std::move(key_), intern(std::move(value)));
    key_.clear();
    return true;
  }
  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) {
    return false;
  }

private:
  TextTable &table_;
  bool opened_ = false;
  std::string key_;
};

// ---- override files -------------------------------------------------------------------------

std::optional<std::string> read_file(const std::filesystem::path &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string contents;
  std::array<char, 16384> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    // A signal interrupted the read before any data arrived, so it is simply tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    contents.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  return contents;
}

bool is_utf8(std::string_view text) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t offset = 0;
  while (offset < length) {
    UChar32 c;
    U8_NEXT(bytes, offset, length, c);
    // U8_NEXT reports an ill-formed or truncated sequence as a negative value. Empty text passes.
    if (c < 0) return false;
  }
  return true;
}

} // namespace

// ---- language codes -------------------------------------------------------------------------

namespace app_language {
// Anything unrecognised, including empty text, becomes Russian here, whereas normalize_language
// falls back to English: "de" gives Russian from this function and "en" from that one.
AppLanguage from_code(std::string_view text) {
  const std::string_view code = trim_white_space(text);
  for (const std::string_view english : {"en", "en-us", "english"}) {
    if (equals_ignoring_case(code, english)) return AppLanguage::English;
  }
  return AppLanguage::Russian;
}

std::string_view code(AppLanguage language) {
  return language == AppLanguage::Russian ? "ru" : "en";
}
} // namespace app_language

// The result points at a literal, not into the argument, so it may outlive the text passed in.
std::string_view normalize_language(std::string_view language) {
  const std::string_view code = trim_white_space(language);
  for (const std::string_view russian : {"ru", "ru-ru", "russian"}) {
    if (equals_ignoring_case(code, russian)) return "ru";
  }
  return "en";
}

// Detects Russian UTF-8 that was decoded as Windows-1251, where the lead bytes D0 and D1 turn into
// U+0420 and U+0421. Two different telltale pairs are required, since one could occur in genuine
// text. "Пр" garbled this way becomes U+0420 U+045F U+0421 U+0402, which sets bits 2 and 8 and
// returns true; the first pair repeated sets bit 2 alone and returns false.
bool looks_like_mojibake(std::string_view text) {
  // The second character of each telltale pair, after U+0420 and after U+0421.
  constexpr std::array<UChar32, 7> after_er{0x00A0, 0x040E, 0x045F, 0x045A, 0x045C, 0x0459, 0x2019};
  constexpr std::array<UChar32, 2> after_es{0x0403, 0x0402};
  unsigned seen = 0; // one bit per pair
  const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t offset = 0;
  UChar32 previous = -1;
  while (offset < length) {
    UChar32 c;
    U8_NEXT(bytes, offset, length, c);
    // A replacement character means the text was already damaged, so one is enough.
    if (c == 0xFFFD) return true;
    if (previous == 0x0420) {
      for (std::size_t i = 0; i < after_er.size(); ++i)
        if (c == after_er[i]) seen |= 1u << i;
    } else if (previous == 0x0421) {
      for (std::size_t i = 0; i < after_es.size(); ++i)
        if (c == after_es[i]) seen |= 1u << (after_er.size() + i);
    }
    previous = c;
  }
  return std::popcount(seen) >= 2;
}

// An empty object gives an empty table, which is distinct from the nullopt returned for rejected
// text.
std::optional<TextTable> parse_locale(std::string_view json_text) {
  // nlohmann's lexer would stop at a NUL byte and ignore what follows; JSON never holds one raw.
  if (json_text.find('\0') != std::string_view::npos) return std::nullopt;
  TextTable table;
  FlatStringObject reader(table);
  try {
    if (!nlohmann::json::sax_parse(json_text.begin(), json_text.end(), &reader,
                                   nlohmann::detail::input_format_t::json, /*strict=*/true))
      return std::nullopt;
  } catch (const std::exception &) {
    return std::nullopt;
  }
  return table;
}

// Any code other than "ru" gets the English data, so callers normalize first.
std::string_view builtin_table_json(std::string_view code) {
  if (code == "ru")
    return {velmora_embed_locale_ru_begin,
            static_cast<std::size_t>(velmora_embed_locale_ru_end - velmora_embed_locale_ru_begin)};
  return {velmora_embed_locale_en_begin,
          static_cast<std::size_t>(velmora_embed_locale_en_end - velmora_embed_locale_en_begin)};
}

// Order is priority: ensure_loaded stops at the first folder that holds a usable file, so files
// beside the executable win over those under the working directory.
std::vector<std::filesystem::path> default_override_folders() {
  namespace fs = std::filesystem;
  std::vector<fs::path> folders;
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (!error && executable.has_parent_path())
    folders.push_back(executable.parent_path() / "assets" / "locales");
  // This call resets error on success, so a failed link lookup above does not rule out the working
  // directory.
  const fs::path working = fs::current_path(error);
  if (!error && !working.empty()) {
    folders.push_back(working / "assets" / "locales");
    folders.push_back(working / "Quorlin" / "assets" / "locales");
  }
#ifdef VELMORA_LOCALE_BUILD_FOLDER
  // Only set in developer builds: a path baked into a release binary could be anyone's folder.
  folders.push_back(fs::path(VELMORA_LOCALE_BUILD_FOLDER) / "assets" / "locales");
#endif
  return folders;
}

// ---- the cache ------------------------------------------------------------------------------

LocalizationCache::LocalizationCache(std::string_view language)
    : LocalizationCache(language, default_override_folders()) {}

LocalizationCache::LocalizationCache(std::string_view language,
                                     std::vector<std::filesystem::path> override_folders)
    : folders_(std::move(override_folders)) {
  // English is loaded as well, so unrecognised languages, which normalize to "en", find a table.
  // If the first call already loaded it, the second returns at once.
  ensure_loaded(language);
  ensure_loaded("en");
}

void LocalizationCache::ensure_loaded(std::string_view language) {
  const std::string_view code = normalize_language(language);
  if (tables_.contains(code)) return;

  // If the embedded JSON is rejected, loading goes on from an empty table, and overrides can still
  // fill it.
  TextTable table = parse_locale(builtin_table_json(code)).value_or(TextTable{});
  const std::string file_name = std::string(code) + ".json";
  for (const auto &folder : folders_) {
    const std::optional<std::string> contents = read_file(folder / file_name);
    // A missing, unreadable or malformed file does not end the search; the next folder is tried.
    if (!contents || !is_utf8(*contents)) continue;
    std::optional<TextTable> overrides = parse_locale(*contents);
    if (!overrides) continue;
    for (auto &[key, value] : *overrides) {
      // Skipping a garbled value leaves the built-in text for that key in place, while the file's
      // other entries still apply.
      if (looks_like_mojibake(value)) continue;
      table.insert_or_assign(key, value);
    }
    // Files from several folders are not merged. Even a file holding just {} ends the search here.
    break;
  }
  // Stored even when empty, so the language counts as loaded and later calls return early without
  // reading the disk again.
  tables_.emplace(std::string(code), std::move(table));
}

// Gives nullopt both for a language not yet loaded and for an unknown key. A key missing from the
// Russian table is not looked up in the English one; that choice is left to the caller.
std::optional<std::string_view> LocalizationCache::translate(std::string_view language,
                                                             std::string_view key) const {
  const auto table = tables_.find(normalize_language(language));
  if (table == tables_.end()) return std::nullopt;
  const auto text = table->second.find(key);
  if (text == table->second.end()) return std::nullopt;
  return text->second;
}

// Answers for the normalized code, so "de" reports whether English is loaded.
bool LocalizationCache::is_loaded(std::string_view language) const {
  return tables_.contains(normalize_language(language));
}

} // namespace client_core::localization
