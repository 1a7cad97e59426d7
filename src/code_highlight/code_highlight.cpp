/*
 * Finds the byte ranges of a code snippet that should be coloured as comments, strings, numbers or
 * keywords. The first word of the language string picks a profile from a fixed alias table; a
 * profile pairs a keyword list with the comment forms it accepts and whether case matters. A
 * single-use scanner then walks the text once from left to right, each step consuming one token
 * and returning the offset where the next begins. Spans therefore come out in ascending order
 * without overlap, and text that gets no colour simply has no span. An unknown language yields no
 * spans.
 */
#include "code_highlight/code_highlight.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstring>

namespace code_highlight {

namespace {

// ---- language profiles ----------------------------------------------------------------------

constexpr std::string_view kCLike =
    "function const let var val fun class interface type enum public private protected internal "
    "static void int float double bool boolean string String char new this self if else for while "
    "do switch case default return true false null nil undefined import export from package func "
    "defer go async await throw throws try catch finally extends implements break continue sizeof "
    "struct typedef namespace using include override abstract final sealed data object when is in "
    "as guard protocol extension mutating get set dynamic yield required late echo require "
    "require_once include_once fn match record init";
// The fragments of a list are joined by the compiler, so each one but the last must end in a
// space. Without it the words on either side fuse: "return self Self " followed by "true" would
// become "Selftrue" and neither word would match.
constexpr std::string_view kRust =
    "fn let mut pub use mod impl struct enum trait match if else for while loop return self Self "
    "true false Some None async await move const static ref in as type where dyn unsafe extern "
    "crate super";
constexpr std::string_view kPython =
    "def class import from as if elif else for while return in is not and or True False None with "
    "try except finally raise lambda yield pass async await global nonlocal del assert break "
    "continue";
constexpr std::string_view kRuby =
    "def end class module require include attr_reader attr_accessor if elsif else unless then case "
    "when while until for in do begin rescue ensure raise return yield self nil true false super "
    "next break";
constexpr std::string_view kBash =
    "if then else elif fi for in do done while case esac function export local return echo exit";
constexpr std::string_view kPerlR =
    "my our local sub use package if else elsif unless for foreach while until return last next "
    "function TRUE FALSE NULL NA NaN Inf library require in repeat break";
constexpr std::string_view kValues = "true false null yes no on off inf nan";
constexpr std::string_view kJson = "true false null";
// Written in lower case but matched with ignore_case in the alias table, so SELECT and select both
// count.
constexpr std::string_view kSql =
    "select from where insert into values update set delete create table drop join left right "
    "inner outer on as and or not null true false order by group having limit distinct union "
    "primary key";
constexpr std::string_view kLua =
    "and break do else elseif end false for function goto if in local nil not or repeat return "
    "then true until while";
// A hyphen ends a word in the scanner, so background-color is looked up as background and then
// color. A hyphenated entry in this list could never match. The markup aliases share this list.
constexpr std::string_view kCss = "important color background display position width height margin "
                                  "padding border flex grid none block auto";
constexpr std::string_view kDiff = "diff index new deleted file mode rename from to similarity";
constexpr std::string_view kHaskell =
    "module import qualified as hiding data type newtype class instance deriving where let in if "
    "then else case of do infix infixl infixr forall True False Nothing Just";
constexpr std::string_view kGraphql =
    "query mutation subscription fragment on schema type input enum interface union scalar extend "
    "implements directive repeatable true false null";
constexpr std::string_view kMakefile = "include define endef ifdef ifndef ifeq ifneq else endif "
                                       "export unexport override private vpath";
constexpr std::string_view kProtobuf =
    "syntax package import option message enum service rpc returns repeated optional required "
    "oneof map reserved extensions public weak stream string bytes bool int32 int64 uint32 uint64 "
    "float double true false";
constexpr std::string_view kPowershell =
    "function param begin process end if else elseif switch foreach for while do until return "
    "break continue try catch finally throw class enum filter in true false null";
constexpr std::string_view kDockerfile =
    "FROM RUN CMD LABEL EXPOSE ENV ADD COPY ENTRYPOINT VOLUME USER WORKDIR ARG ONBUILD STOPSIGNAL "
    "HEALTHCHECK SHELL AS";
constexpr std::string_view kElixir =
    "def defp defmodule defmacro do end fn case cond with if else unless for in when receive after "
    "try rescue catch raise true false nil import alias require use quote unquote";
constexpr std::string_view kErlang =
    "module export import case of end fun receive after try catch when if begin andalso orelse div "
    "rem not and or true false";

// Comment forms a profile accepts.
enum Comments : std::uint8_t {
  kHash = 1 << 0,      // "#" to the end of the line
  kSlashes = 1 << 1,   // "//" to the end of the line
  kDashes = 1 << 2,    // "--" to the end of the line
  kPercent = 1 << 3,   // "%" to the end of the line
  kSemicolon = 1 << 4, // ";" to the end of the line
  kSlashStar = 1 << 5, // "/*" through "*/"
  kMarkup = 1 << 6,    // "<!--" through "-->"
};

// The keywords are one space-separated string that is_keyword walks in place. A comments value of
// 0 means no text is treated as a comment, as for json and diff.
struct Profile {
  std::string_view keywords;
  std::uint8_t comments = 0;
  bool ignore_case = false;
};

constexpr Profile kCLikeProfile{kCLike, kSlashes | kSlashStar, false};

struct Alias {
  std::string_view word;
  Profile profile;
};

// Searched from the front by profile_for, which lowers the ASCII letters of its input first. An
// entry must therefore be in lower case to be found, and no longer than max_language_word. The
// profiles live as long as the program, which lets pointers and references to them be handed
// around freely.
constexpr std::array kAliases{
    Alias{"c", kCLikeProfile},
    Alias{"cc", kCLikeProfile},
    Alias{"cpp", kCLikeProfile},
    Alias{"c++", kCLikeProfile},
    Alias{"cxx", kCLikeProfile},
    Alias{"go", kCLikeProfile},
    Alias{"java", kCLikeProfile},
    Alias{"dart", kCLikeProfile},
    Alias{"swift", kCLikeProfile},
    Alias{"scala", kCLikeProfile},
    Alias{"cs", kCLikeProfile},
    Alias{"c#", kCLikeProfile},
    Alias{"csharp", kCLikeProfile},
    Alias{"kt", kCLikeProfile},
    Alias{"kts", kCLikeProfile},
    Alias{"kotlin", kCLikeProfile},
    Alias{"js", kCLikeProfile},
    Alias{"jsx", kCLikeProfile},
    Alias{"javascript", kCLikeProfile},
    Alias{"ts", kCLikeProfile},
    Alias{"tsx", kCLikeProfile},
    Alias{"typescript", kCLikeProfile},
    Alias{"php", {kCLike, kSlashes | kHash | kSlashStar, false}},
    Alias{"rs", {kRust, kSlashes | kSlashStar, false}},
    Alias{"rust", {kRust, kSlashes | kSlashStar, false}},
    Alias{"py", {kPython, kHash, false}},
    Alias{"python", {kPython, kHash, false}},
    Alias{"rb", {kRuby, kHash, false}},
    Alias{"ruby", {kRuby, kHash, false}},
    Alias{"sh", {kBash, kHash, false}},
    Alias{"zsh", {kBash, kHash, false}},
    Alias{"shell", {kBash, kHash, false}},
    Alias{"bash", {kBash, kHash, false}},
    Alias{"r", {kPerlR, kHash, false}},
    Alias{"pl", {kPerlR, kHash, false}},
    Alias{"perl", {kPerlR, kHash, false}},
    Alias{"yml", {kValues, kHash, true}},
    Alias{"yaml", {kValues, kHash, true}},
    Alias{"toml", {kValues, kHash, true}},
    Alias{"ini", {kValues, kSemicolon | kHash, true}},
    Alias{"json", {kJson, 0, false}},
    Alias{"sql", {kSql, kDashes | kSlashStar, true}},
    Alias{"lua", {kLua, kDashes, false}},
    Alias{"css", {kCss, kSlashStar, false}},
    Alias{"scss", {kCss, kSlashes | kSlashStar, false}},
    Alias{"html", {kCss, kMarkup, false}},
    Alias{"xml", {kCss, kMarkup, false}},
    Alias{"diff", {kDiff, 0, false}},
    Alias{"hs", {kHaskell, kDashes, false}},
    Alias{"haskell", {kHaskell, kDashes, false}},
    Alias{"graphql", {kGraphql, kHash, false}},
    Alias{"makefile", {kMakefile, kHash, false}},
    Alias{"proto", {kProtobuf, kSlashes | kSlashStar, false}},
    Alias{"protobuf", {kProtobuf, kSlashes | kSlashStar, false}},
    Alias{"ps1", {kPowershell, kHash, true}},
    Alias{"pwsh", {kPowershell, kHash, true}},
    Alias{"powershell", {kPowershell, kHash, true}},
    Alias{"docker", {kDockerfile, kHash, true}},
    Alias{"dockerfile", {kDockerfile, kHash, true}},
    Alias{"ex", {kElixir, kHash, false}},
    Alias{"exs", {kElixir, kHash, false}},
    Alias{"elixir", {kElixir, kHash, false}},
    Alias{"erl", {kErlang, kPercent, false}},
    Alias{"erlang", {kErlang, kPercent, false}},
};

// ---- characters -------------------------------------------------------------------------------

struct Char {
  // Being negative, a malformed byte fails every letter, digit and quote test below and is stepped
  // over as plain text.
  UChar32 code = 0; // negative for a malformed byte
  std::size_t end = 0;
};

// Decodes the character that starts at byte `at`, which must be less than text.size(). The
// result's end is the offset of the following character, always beyond `at`, so loops that
// continue from it make progress even on malformed UTF-8.
Char char_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, at + 1}; // most code is ASCII
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  auto i = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  U8_NEXT(bytes, i, length, c);
  return {c, static_cast<std::size_t>(i)};
}

bool ascii_letter(UChar32 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(UChar32 c) { return c >= '0' && c <= '9'; }
// The bound spares lower code points the property lookup: U+00AA is the first alphabetic character
// beyond ASCII, and ASCII letters have their own test. It also keeps negative codes away from ICU.
bool unicode_letter(UChar32 c) { return c > 0xA9 && u_hasBinaryProperty(c, UCHAR_ALPHABETIC) != 0; }
bool unicode_number(UChar32 c) {
  // U+00B2, superscript two, is the first numeric character beyond ASCII.
  if (c < 0xB2) return false;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}
bool word_start(UChar32 c) { return ascii_letter(c) || c == '_' || unicode_letter(c); }
// Digits may continue a word but not start one, so x1 is one word and its 1 is not coloured as a
// number.
bool word_part(UChar32 c) {
  return ascii_letter(c) || ascii_digit(c) || c == '_' || unicode_letter(c) || unicode_number(c);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// One walk over the list, each candidate compared while it is passed: no table to build, and no
// call per candidate.
bool is_keyword(std::string_view word, const Profile &profile) {
  const std::string_view list = profile.keywords;
  const std::size_t n = list.size();
  std::size_t at = 0;
  while (at < n) {
    std::size_t matched = 0;
    if (profile.ignore_case) {
      while (at < n && list[at] != ' ' && matched < word.size() &&
             ascii_lower(list[at]) == ascii_lower(word[matched])) {
        ++at;
        ++matched;
      }
    } else {
      while (at < n && list[at] != ' ' && matched < word.size() && list[at] == word[matched]) {
        ++at;
        ++matched;
      }
    }
    // Both ends must coincide. Looking up "in" in "int in", the first candidate matches two
    // letters, but the list goes on with "t", so it is rejected and the second candidate matches.
    if (matched == word.size() && (at == n || list[at] == ' ')) return true;
    // Skips what is left of the failed candidate and then its space, so that the next comparison
    // starts at the beginning of a word and never in the middle of one.
    while (at < n && list[at] != ' ')
      ++at;
    ++at;
  }
  return false;
}

// The info string's first word, as the alias table knows it.
const Profile *profile_for(std::string_view language) {
  std::size_t at = 0;
  // A start equal to language.size() means that no word has begun. For "  Rust ignore" start
  // becomes 2 and end 6, giving "rust"; for blank input both stay at the size and the length is 0.
  std::size_t start = language.size();
  std::size_t end = language.size();
  while (at < language.size()) {
    const Char c = char_at(language, at);
    // Malformed bytes carry a negative code and count as part of the word.
    const bool space = c.code >= 0 && u_isUWhiteSpace(c.code);
    if (start == language.size()) {
      if (!space) start = at;
    } else if (space) {
      end = at;
      break;
    }
    at = c.end;
  }
  const std::size_t length = end - start;
  // Has to come before the copy: it keeps the loop below inside the fixed buffer.
  if (length == 0 || length > max_language_word) return nullptr;
  std::array<char, max_language_word> lowered{};
  for (std::size_t i = 0; i < length; ++i)
    lowered[i] = ascii_lower(language[start + i]);
  const std::string_view word(lowered.data(), length);
  for (const Alias &alias : kAliases)
    if (alias.word == word) return &alias.profile;
  return nullptr;
}

// ---- the scan ----------------------------------------------------------------------------------

class Scanner {
public:
  Scanner(std::string_view code, const Profile &profile) : code_(code), profile_(profile) {}

  std::vector<Span> run() {
    std::size_t at = 0;
    while (at < code_.size())
      at = step(at);
    // Hands the collected spans over and leaves out_ moved-from, so a Scanner is meant for one
    // run.
    return std::move(out_);
  }

private:
  bool accepts(Comments form) const { return (profile_.comments & form) != 0; }
  // Near the end of the code substr returns a shorter piece, which compares unequal, so no length
  // check is needed. `at` must not exceed the code's size, or substr throws.
  bool starts_with(std::size_t at, std::string_view marker) const {
    return code_.substr(at, marker.size()) == marker;
  }

  // Returns `end` so that a step can record a span and report where to continue in one expression.
  // Empty ranges are dropped.
  std::size_t emit(std::size_t start, std::size_t end, Rgba colour) {
    if (end > start) out_.push_back({start, end, colour});
    return end;
  }

  // The newline itself stays outside the comment's span and is passed over by the next step.
  std::size_t line_end(std::size_t from) const {
    const std::size_t feed = code_.find('\n', from);
    return feed == std::string_view::npos ? code_.size() : feed;
  }

  std::size_t through(std::size_t from, std::string_view closing) const {
    const std::size_t found = code_.find(closing, from);
    return found == std::string_view::npos ? code_.size() : found + closing.size();
  }

  bool line_comment_at(std::size_t at) const {
    const char c = code_[at];
    return (c == '#' && accepts(kHash)) || (c == '%' && accepts(kPercent)) ||
           (c == ';' && accepts(kSemicolon)) || (accepts(kSlashes) && starts_with(at, "//")) ||
           (accepts(kDashes) && starts_with(at, "--"));
  }

  std::size_t step(std::size_t at) {
    if (line_comment_at(at)) return emit(at, line_end(at), comment_colour);
    if (accepts(kSlashStar) && starts_with(at, "/*"))
      return emit(at, through(at + 2, "*/"), comment_colour);
    if (accepts(kMarkup) && starts_with(at, "<!--"))
      return emit(at, through(at + 4, "-->"), comment_colour);

    const Char first = char_at(code_, at);
    const UChar32 c = first.code;
    if (c == '"' || c == '\'' || c == '`') return emit(at, string_end(first.end, c), string_colour);
    // Takes letters, dots and underscores along with the digits, so 0x1F, 1_000 and 3.14 are one
    // span each. A sign ends the number: 1e-5 gives the spans 1e and 5. Bytes of non-ASCII
    // characters fail the test, so reading single bytes here cannot split a character.
    if (ascii_digit(c)) {
      std::size_t end = first.end;
      while (end < code_.size()) {
        const char next = code_[end];
        if (!(ascii_letter(next) || ascii_digit(next) || next == '.' || next == '_')) break;
        ++end;
      }
      return emit(at, end, number_colour);
    }
    if (word_start(c)) {
      std::size_t end = first.end;
      while (end < code_.size()) {
        const Char next = char_at(code_, end);
        if (!word_part(next.code)) break;
        end = next.end;
      }
      if (is_keyword(code_.substr(at, end - at), profile_)) emit(at, end, keyword_colour);
      // Consuming the whole word also keeps the "int" at the end of "print" from being coloured.
      return end; // a word that is no keyword is skipped whole
    }
    return first.end;
  }

  // Just past the closing quote, or the end of the code for an unclosed string.
  std::size_t string_end(std::size_t from, UChar32 quote) const {
    std::size_t at = from;
    while (at < code_.size()) {
      const char c = code_[at];
      if (c == quote) return at + 1;
      // A backslash takes the following character with it, so an escaped quote does not close the
      // string. For the six bytes "a\"b" with its quotes, the scan goes from 1 to 2, jumps over
      // the escape to 4, then reaches the closing quote at 5 and returns 6. A backslash as the
      // last byte has nothing to escape and is passed like any other character. Newlines do not
      // end a string.
      at = c == '\\' && at + 1 < code_.size() ? char_at(code_, at + 1).end : char_at(code_, at).end;
    }
    return code_.size();
  }

  std::string_view code_;
  // Refers to an entry of the static alias table, not to a copy.
  const Profile &profile_;
  std::vector<Span> out_;
};

} // namespace

// The offsets in the result are byte positions in `code`, not character counts. An empty result
// can mean an unknown language as well as code with nothing to colour.
std::vector<Span> spans(std::string_view code, std::string_view language) {
  const Profile *profile = profile_for(language);
  if (profile == nullptr) return {};
  return Scanner(code, *profile).run();
}

} // namespace code_highlight
