// Interface texts in English and Russian.
//
// Every interface text is keyed by its English wording. `LocalizationCache` holds, per language
// code ("en" or "ru"), a table built from the table compiled into the program, merged with the
// first override file "{code}.json" found in the override folders (see `default_override_folders`).
// Screens ask `translate` first and fall back to their own built-in pair when it gives none.
//
// States of one language in a cache: absent -> loaded (first `ensure_loaded`); a loaded table is
// never reloaded or replaced, so later changes to override files are not seen by that cache.
//
// Every text value that enters a table is interned for the rest of the process: the views that
// `translate` hands out stay valid after the cache is gone and callers keep them without copying.
// The cache itself is used on one thread (the interface thread); the intern pool is locked.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace client_core::localization {

// The interface language as the install options and the application state keep it.
enum class AppLanguage { English, Russian };

namespace app_language {
// Trimmed and lower-cased: "en", "en-us" and "english" are English, anything else Russian.
AppLanguage from_code(std::string_view text);
// "en" or "ru".
std::string_view code(AppLanguage language);
} // namespace app_language

// Trimmed and lower-cased: "ru", "ru-ru" and "russian" give "ru", anything else "en".
std::string_view normalize_language(std::string_view language);

// True for Russian UTF-8 text that was once read as Windows-1251 and re-encoded.
bool looks_like_mojibake(std::string_view text);

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

// English key -> interned text in one language.
using TextTable = std::unordered_map<std::string, std::string_view, TextHash, std::equal_to<>>;

// A JSON object whose every value is a string (white space around it allowed); a repeated key
// keeps its last value. Anything else gives none.
std::optional<TextTable> parse_locale(std::string_view json_text);

// The built-in table of a language code, as the JSON text compiled into the program.
std::string_view builtin_table_json(std::string_view code);

// The override folders in search order: beside the executable, the working folder, the working
// folder's "Quorlin", and the folder fixed at build time when one was configured; each followed by
// "assets" / "locales". Folders that cannot be found are left out.
std::vector<std::filesystem::path> default_override_folders();

class LocalizationCache {
public:
  // Loads `language` and English, searching the default override folders.
  explicit LocalizationCache(std::string_view language);
  // The same with an explicit folder list (tests, or an installation with its own layout).
  LocalizationCache(std::string_view language, std::vector<std::filesystem::path> override_folders);

  void ensure_loaded(std::string_view language);

  // The text of the exact key in the language's table; none when that table is not loaded or
  // lacks the key. Never loads anything.
  std::optional<std::string_view> translate(std::string_view language, std::string_view key) const;

  bool is_loaded(std::string_view language) const;

private:
  std::vector<std::filesystem::path> folders_;
  std::unordered_map<std::string, TextTable, TextHash, std::equal_to<>> tables_;
};

} // namespace client_core::localization
