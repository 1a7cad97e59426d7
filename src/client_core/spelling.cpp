/*
 * Finds misspelled Russian and English words in Markdown text and returns them with suggestions
 * and byte ranges into that text. SpellChecker::check first gathers the ranges to leave alone,
 * from the Markdown parse and from a scan of space-separated tokens, and merges them into one
 * sorted list. It then walks the word segments, drops those touching that list, and lets each
 * word's alphabet choose the dictionary. The dictionaries are linked into the program and handed
 * to Hunspell once, in create. Verdicts stay in a cache that check modifies without a lock, so
 * calls on one checker must not overlap.
 */
#include "client_core/spelling.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

#include <hunspell/hunspell.hxx>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include "client_core/markdown.hpp"

extern "C" {
extern const char velmora_embed_hunspell_ru_aff_begin[], velmora_embed_hunspell_ru_aff_end[];
extern const char velmora_embed_hunspell_ru_dic_begin[], velmora_embed_hunspell_ru_dic_end[];
extern const char velmora_embed_hunspell_en_aff_begin[], velmora_embed_hunspell_en_aff_end[];
extern const char velmora_embed_hunspell_en_dic_begin[], velmora_embed_hunspell_en_dic_end[];
}

namespace client_core::spelling {
namespace {

// The length is the distance between the two linker symbols; no terminator is looked for.
std::string_view embedded(const char *begin, const char *end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

// ---- dictionaries ---------------------------------------------------------------------------

// Hunspell reads only from paths. An anonymous memory file, reopened through /proc, gives it one
// without a name in any shared folder that another user could swap or pre-create.
class MemoryFile {
public:
  // Writes all the data or fails; an early return closes the descriptor through the destructor.
  // The write position left at the end does no harm, since opening path() starts a fresh read at
  // offset 0.
  static std::expected<MemoryFile, std::string> with(const char *name, std::string_view data) {
    const int fd = ::memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string("memfd_create: ") + std::strerror(errno));
    MemoryFile file(fd);
    while (!data.empty()) {
      const ssize_t written = ::write(fd, data.data(), data.size());
      // An interrupted write is repeated, and a short one continues with the remaining bytes. A
      // result of zero counts as failure, as retrying it could loop forever.
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return std::unexpected(std::string("write: ") + std::strerror(errno));
      data.remove_prefix(static_cast<std::size_t>(written));
    }
    return file;
  }
  // The source is left with -1 so that its destructor does not close the descriptor now owned
  // here.
  MemoryFile(MemoryFile &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  MemoryFile &operator=(MemoryFile &&) = delete;
  ~MemoryFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Valid only in this process and only while this object holds the descriptor open.
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
  explicit MemoryFile(int fd) : fd_(fd) {}
  int fd_;
};

// Both memory files must live until the Hunspell constructor has finished, because it reads them
// there; they are closed when this function returns. The probe has to be a word the dictionary
// surely contains, as it is the test of whether loading worked.
std::expected<std::unique_ptr<Hunspell>, std::string> load_dictionary(std::string_view name,
                                                                      std::string_view affix,
                                                                      std::string_view words,
                                                                      std::string_view probe) {
  const auto affix_file = MemoryFile::with("velmora-dictionary-aff", affix);
  if (!affix_file)
    return std::unexpected("cannot load the " + std::string(name) +
                           " dictionary: " + affix_file.error());
  const auto words_file = MemoryFile::with("velmora-dictionary-dic", words);
  if (!words_file)
    return std::unexpected("cannot load the " + std::string(name) +
                           " dictionary: " + words_file.error());
  std::unique_ptr<Hunspell> dictionary;
  try {
    dictionary = std::make_unique<Hunspell>(affix_file->path().c_str(), words_file->path().c_str());
  } catch (const std::exception &error) {
    return std::unexpected("cannot load the " + std::string(name) + " dictionary: " + error.what());
  }
  // Hunspell reports a failed load only on stderr and then calls every word wrong.
  if (!dictionary->spell(std::string(probe)))
    return std::unexpected("the " + std::string(name) +
                           " dictionary did not load: it does not know \"" + std::string(probe) +
                           "\"");
  return dictionary;
}

// ---- text helpers ---------------------------------------------------------------------------

struct CodePoint {
  // The value is negative for an ill-formed sequence; start and end are byte offsets, with end
  // exclusive.
  UChar32 value;
  std::size_t start;
  std::size_t end;
};

// Visits code points in order until the visitor returns false. ICU's offsets are int32_t, so the
// text must not exceed INT32_MAX bytes. U8_NEXT moves on by at least one byte even over broken
// UTF-8, which guarantees the loop ends.
template <class Visit> void for_each_code_point(std::string_view text, Visit &&visit) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t offset = 0;
  while (offset < length) {
    const int32_t start = offset;
    UChar32 c;
    U8_NEXT(bytes, offset, length, c);
    if (!visit(CodePoint{c, static_cast<std::size_t>(start), static_cast<std::size_t>(offset)}))
      return;
  }
}

bool is_white_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

std::string_view trim_white_space(std::string_view text) {
  // These starting values are deliberately crossed: if no visible character is found, start stays
  // at or beyond end and the result is empty.
  std::size_t start = text.size();
  std::size_t end = 0;
  for_each_code_point(text, [&](const CodePoint &c) {
    if (!is_white_space(c.value)) {
      start = std::min(start, c.start);
      end = c.end;
    }
    return true;
  });
  return start < end ? text.substr(start, end - start) : std::string_view{};
}

// Inner underscores stay: "__a_b__" gives "a_b", and "___" gives an empty view.
std::string_view trim_underscores(std::string_view text) {
  const auto start = text.find_first_not_of('_');
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of('_') - start + 1);
}

// Counts code points, not bytes: "дом" is 3 although it takes 6 bytes.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for_each_code_point(text, [&](const CodePoint &) { return ++count, true; });
  return count;
}

enum class Language { none, russian, english };

// Both languages start as possible and each character can rule them out, so a word has to fit one
// alphabet entirely: "don't" is English, while "дом2" and a mix of Cyrillic and Latin are none. An
// empty word would come out as Russian, but check drops words that short beforehand.
Language language_of(std::string_view word) {
  bool russian = true;
  bool english = true;
  for_each_code_point(word, [&](const CodePoint &c) {
    const UChar32 v = c.value;
    // Ё and ё lie outside the contiguous range from А to я and need their own tests.
    if (!((v >= 0x0410 && v <= 0x044F) || v == 0x0401 || v == 0x0451)) russian = false;
    if (!((v >= 'a' && v <= 'z') || (v >= 'A' && v <= 'Z') || v == '\'')) english = false;
    return russian || english;
  });
  if (russian) return Language::russian;
  if (english) return Language::english;
  return Language::none;
}

bool has_letter_or_digit(std::string_view text) {
  bool found = false;
  for_each_code_point(text, [&](const CodePoint &c) {
    // The sign test keeps ill-formed sequences, which have negative values, away from the
    // character lookups.
    found = c.value >= 0 && (u_isalpha(c.value) || u_isdigit(c.value));
    return !found;
  });
  return found;
}

// ---- what is not checked --------------------------------------------------------------------

void add_markdown_ranges(std::string_view text, std::vector<ByteRange> &ranges) {
  using markdown::EventKind;
  using markdown::Tag;
  for (const markdown::Event &event : markdown::parse(text)) {
    const ByteRange range{event.range.start, event.range.end};
    // End events are passed over so that an element adds its range once.
    if (event.kind == EventKind::end) continue;
    switch (event.tag) {
    case Tag::html_block:
    case Tag::inline_html:
    case Tag::html:
    case Tag::code_block:
    case Tag::code:
    case Tag::image:
      ranges.push_back(range);
      break;
    case Tag::link: {
      // Only the destination is excluded, so the label is still checked: in "[home](a/b)" the
      // excluded bytes are 6 to 11. Searching from the right finds the last "](", in case the
      // label contains one too.
      const std::string_view source = text.substr(range.start, range.end - range.start);
      if (const auto tail = source.rfind("]("); tail != std::string_view::npos)
        ranges.push_back({range.start + tail + 1, range.end}); // from its "(": the destination
      else if (source.starts_with('<'))
        ranges.push_back(range); // an autolink
      break;                     // a reference link's label is checked
    }
    default:
      break;
    }
  }
}

// Expects a token already trimmed of white space. For a token made up only of opening marks the
// search returns npos, and the min turns that into an empty view where substr would otherwise
// throw.
bool is_skipped_token(std::string_view token) {
  const std::string_view unquoted =
      token.substr(std::min(token.find_first_not_of("\"(<["), token.size()));
  if (unquoted.starts_with("https://") || unquoted.starts_with("http://")) return true;
  // An @ marks the token as an address or mention, unless it holds "](": then it is part of a
  // link, whose label must still be checked.
  if (token.find('@') != std::string_view::npos && token.find("](") == std::string_view::npos)
    return true;
  // Outer underscores are emphasis, inner ones mark an identifier: "_word_" is checked,
  // "snake_case" is skipped.
  if (trim_underscores(token).find('_') != std::string_view::npos) return true;
  // "#tag" is skipped, but a lone "#" or "##" is not, as those may be heading marks.
  if (token.starts_with('#') && token.size() > 1 && !token.ends_with('#')) return true;
  return token.starts_with("www.") || token.starts_with("attachment-index:") ||
         token.starts_with("qiv-");
}

void add_token_ranges(std::string_view text, std::vector<ByteRange> &ranges) {
  std::size_t token_start = 0;
  const auto consider = [&](std::size_t end) {
    const std::string_view token = text.substr(token_start, end - token_start);
    if (is_skipped_token(trim_white_space(token))) ranges.push_back({token_start, end});
    token_start = end;
  };
  for_each_code_point(text, [&](const CodePoint &c) {
    if (is_white_space(c.value)) consider(c.end); // the token keeps its one trailing space
    return true;
  });
  // The last token has no white space after it to trigger the visitor.
  if (token_start < text.size()) consider(text.size());
}

// Yields ascending ranges that neither overlap nor touch, which the binary search in overlaps
// relies on. For example {0,4}, {2,6}, {6,8}, {10,12} become {0,8}, {10,12}.
std::vector<ByteRange> merge(std::vector<ByteRange> ranges) {
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const ByteRange &a, const ByteRange &b) { return a.start < b.start; });
  std::vector<ByteRange> merged;
  for (const ByteRange &range : ranges) {
    if (!merged.empty() && range.start <= merged.back().end)
      merged.back().end = std::max(merged.back().end, range.end);
    else
      merged.push_back(range);
  }
  return merged;
}

// Since the ranges are disjoint and sorted, their ends ascend too, so the search finds the first
// range ending after the word starts; just that one needs testing. With {0,8} and {10,12}, a word
// at {8,10} touches both and overlaps neither.
bool overlaps(const std::vector<ByteRange> &merged, ByteRange word) {
  const auto first =
      std::upper_bound(merged.begin(), merged.end(), word.start,
                       [](std::size_t start, const ByteRange &range) { return start < range.end; });
  return first != merged.end() && first->start < word.end;
}

// ---- words ----------------------------------------------------------------------------------

struct BreakIteratorCloser {
  void operator()(UBreakIterator *iterator) const { ubrk_close(iterator); }
};

// UAX #29 word segments that hold a letter or a digit, as byte ranges.
std::vector<ByteRange> words_of(std::string_view text) {
  std::vector<ByteRange> words;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator(
      ubrk_open(UBRK_WORD, "", nullptr, 0, &status));
  // An ICU failure yields no words, so check reports no errors instead of failing.
  if (U_FAILURE(status)) return words;
  // For a UTF-8 UText the native index is the byte offset, so the boundaries below can be used as
  // byte ranges without conversion.
  UText *utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return words;
  ubrk_setUText(iterator.get(), utext, &status);
  if (U_SUCCESS(status)) {
    int32_t previous = ubrk_first(iterator.get());
    for (int32_t next = ubrk_next(iterator.get()); next != UBRK_DONE;
         next = ubrk_next(iterator.get())) {
      const ByteRange range{static_cast<std::size_t>(previous), static_cast<std::size_t>(next)};
      // Segments also cover the spaces and punctuation between words; this test drops them.
      if (has_letter_or_digit(text.substr(range.start, range.end - range.start)))
        words.push_back(range);
      previous = next;
    }
  }
  // The iterator reads through the UText, so it is closed first.
  iterator.reset();
  utext_close(utext);
  return words;
}

} // namespace

// ---- the checker ----------------------------------------------------------------------------

struct WordHash {
  using is_transparent = void;
  // Hashing through string_view, together with the transparent comparison, lets check look up a
  // slice of the text without building a string.
  std::size_t operator()(std::string_view word) const noexcept {
    return std::hash<std::string_view>{}(word);
  }
};

// One cache serves both dictionaries without clashes, because a word's letters already determine
// which of them answers for it.
struct SpellChecker::Impl {
  std::unique_ptr<Hunspell> russian;
  std::unique_ptr<Hunspell> english;
  // Word -> none when correct, else its suggestions.
  std::unordered_map<std::string, std::optional<std::vector<std::string>>, WordHash,
                     std::equal_to<>>
      cache;
};

SpellChecker::SpellChecker(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SpellChecker::SpellChecker(SpellChecker &&) noexcept = default;
SpellChecker &SpellChecker::operator=(SpellChecker &&) noexcept = default;
// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it. A
// moved-from checker holds no Impl and must not be used until it is assigned again.
SpellChecker::~SpellChecker() = default;

std::expected<void, std::string> verify_dictionary(std::string_view name, std::string_view affix,
                                                   std::string_view words, std::string_view probe) {
  // The loaded dictionary is discarded; only the success or the error text matters.
  auto dictionary = load_dictionary(name, affix, words, probe);
  if (!dictionary) return std::unexpected(std::move(dictionary.error()));
  return {};
}

// Both dictionaries have to load: if either fails, its error is returned and there is no checker.
std::expected<SpellChecker, std::string> SpellChecker::create() {
  auto impl = std::make_unique<Impl>();
  auto russian = load_dictionary(
      "Russian", embedded(velmora_embed_hunspell_ru_aff_begin, velmora_embed_hunspell_ru_aff_end),
      embedded(velmora_embed_hunspell_ru_dic_begin, velmora_embed_hunspell_ru_dic_end), "дом");
  if (!russian) return std::unexpected(std::move(russian.error()));
  auto english = load_dictionary(
      "English", embedded(velmora_embed_hunspell_en_aff_begin, velmora_embed_hunspell_en_aff_end),
      embedded(velmora_embed_hunspell_en_dic_begin, velmora_embed_hunspell_en_dic_end), "house");
  if (!english) return std::unexpected(std::move(english.error()));
  impl->russian = std::move(*russian);
  impl->english = std::move(*english);
  return SpellChecker(std::move(impl));
}

std::size_t SpellChecker::cached_words() const { return impl_->cache.size(); }

std::vector<SpellError> SpellChecker::check(std::string_view text) {
  std::vector<SpellError> errors;
  // A text over the limit returns an empty list, which looks the same as a text without mistakes.
  if (text.size() > max_text_bytes) return errors;

  std::vector<ByteRange> skipped;
  add_markdown_ranges(text, skipped);
  add_token_ranges(text, skipped);
  const std::vector<ByteRange> merged = merge(std::move(skipped));

  for (ByteRange range : words_of(text)) {
    // Word segmentation keeps underscores attached, so "_word_" arrives as one segment. Trimming
    // the range itself makes both the lookup and the reported position cover just the word.
    while (range.start < range.end && text[range.start] == '_')
      ++range.start;
    while (range.end > range.start && text[range.end - 1] == '_')
      --range.end;
    const std::string_view word = text.substr(range.start, range.end - range.start);
    // The lower bound counts characters, the upper one bytes: 48 Cyrillic letters take 96 bytes
    // and pass, 49 take 98 and are passed over.
    if (char_count(word) < 2 || word.size() >= 97) continue;
    if (overlaps(merged, range)) continue;
    const Language language = language_of(word);
    if (language == Language::none) continue;

    // Emptied before the lookup, because clearing afterwards would invalidate the iterator used
    // below. The whole cache goes at once, and words are simply looked up again.
    if (impl_->cache.size() >= cache_limit) impl_->cache.clear();
    auto cached = impl_->cache.find(word);
    if (cached == impl_->cache.end()) {
      Hunspell &dictionary = language == Language::russian ? *impl_->russian : *impl_->english;
      const std::string key(word);
      std::optional<std::vector<std::string>> answer;
      // Suggestions are requested for wrong words only. No value means correct, while an empty
      // list means wrong with nothing to suggest, and that is still reported.
      if (!dictionary.spell(key)) {
        std::vector<std::string> suggestions = dictionary.suggest(key);
        if (suggestions.size() > max_suggestions) suggestions.resize(max_suggestions);
        answer = std::move(suggestions);
      }
      cached = impl_->cache.emplace(key, std::move(answer)).first;
    }
    // The suggestions are copied, since a later clear would destroy the cached ones.
    if (cached->second) errors.push_back(SpellError{std::string(word), *cached->second, range});
  }
  return errors;
}

} // namespace client_core::spelling
