/*
 * Rewrites the inline images in an article's source that point at attached files, when a file is
 * removed or its width changes. Both public functions let `each_inline_image` walk the parsed
 * source, collect one `Edit` per matching image and hand the list to `apply`, which changes the
 * text after the walk is over. The walk accepts images in ascending ranges that do not overlap,
 * which `apply` depends on.
 */
#include "article_editor/attachment_references.hpp"

#include "client_core/markdown.hpp"

#include <algorithm>
#include <limits>
#include <vector>

namespace article_editor {

namespace md = client_core::markdown;

namespace {

struct Edit {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "+"? digits, without overflow; none for anything else.
std::optional<std::uint64_t> attachment_number(std::string_view destination) {
  if (!destination.starts_with(kAttachmentIndexPrefix)) return std::nullopt;
  std::string_view rest = destination.substr(kAttachmentIndexPrefix.size());
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : rest) {
    if (!is_digit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying: with n at 1844674407370955161 a next digit 5 still gives the
    // largest 64-bit value, while 6 is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// Every "attachment-index:{from}" that no further digit follows, as "attachment-index:{to}".
std::string renumbered(std::string_view text, std::uint64_t from, std::uint64_t to) {
  const std::string needle = std::string(kAttachmentIndexPrefix) + std::to_string(from);
  const std::string with = std::string(kAttachmentIndexPrefix) + std::to_string(to);
  std::string out;
  std::size_t at = 0;
  while (true) {
    const std::size_t found = text.find(needle, at);
    if (found == std::string_view::npos) break;
    const std::size_t after = found + needle.size();
    out.append(text.substr(at, found - at));
    // Looking for 1 also finds the start of "attachment-index:12"; the digit after it shows the
    // longer number, which is copied unchanged.
    if (after < text.size() && is_digit(text[after]))
      out.append(needle);
    else
      out.append(with);
    at = after;
  }
  out.append(text.substr(at));
  return out;
}

// The outermost inline images written with a destination ("](...)"), in source order: a nested
// image lies inside its outer one's text, and a reference-style image has no destination of its
// own to rewrite.
template <class Visit>
void each_inline_image(std::string_view source, const md::Options &options, Visit visit) {
  std::size_t covered_until = 0;
  for (const md::Event &e : md::parse(source, options)) {
    if (e.kind != md::EventKind::start || e.tag != md::Tag::image) continue;
    if (e.range.start < covered_until || e.range.end > source.size()) continue;
    const std::string_view text = source.substr(e.range.start, e.range.end - e.range.start);
    if (text.rfind("](") == std::string_view::npos) continue;
    // An image the visitor refuses does not cover its inside, so images nested in it are still
    // offered on their own.
    if (visit(e, text)) covered_until = e.range.end;
  }
}

// Expects byte ranges of the unedited source, sorted and apart from each other.
void apply(std::string &source, std::vector<Edit> &edits) {
  // From the last, so earlier ranges stay where they were.
  for (auto it = edits.rbegin(); it != edits.rend(); ++it)
    source.replace(it->start, it->end - it->start, it->text);
}

// The words are views into `title`, which has to outlive them.
std::vector<std::string_view> title_words(std::string_view title) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (i < title.size()) {
    while (i < title.size() && blank(title[i]))
      ++i;
    const std::size_t from = i;
    while (i < title.size() && !blank(title[i]))
      ++i;
    if (i > from) words.push_back(title.substr(from, i - from));
  }
  return words;
}

} // namespace

void remove_attachment(std::string &source, std::size_t index) {
  const std::uint64_t target = static_cast<std::uint64_t>(index) + 1;
  std::vector<Edit> edits;
  each_inline_image(source, md::Options{}, [&](const md::Event &e, std::string_view text) {
    const auto n = attachment_number(e.text);
    // With index 1 the target is 2: a reference to 1 stays, 2 is deleted, and 3 becomes 2.
    if (!n || *n < target) return false;
    if (*n == target)
      edits.push_back({e.range.start, e.range.end, {}});
    else
      edits.push_back({e.range.start, e.range.end, renumbered(text, *n, *n - 1)});
    return true;
  });
  apply(source, edits);
}

void resize_attachment(std::string &source, std::size_t index, std::optional<std::uint16_t> width) {
  const std::string destination =
      std::string(kAttachmentIndexPrefix) + std::to_string(static_cast<std::uint64_t>(index) + 1);
  md::Options options;
  options.tables = true;
  std::vector<Edit> edits;
  each_inline_image(source, options, [&](const md::Event &e, std::string_view text) {
    // Comparing the whole destination keeps 1 from matching 12.
    if (e.text != destination) return false;
    std::string words;
    // Old width words go; the others stay in order, joined by single spaces.
    for (const std::string_view word : title_words(e.title)) {
      if (word.starts_with("width=")) continue;
      if (!words.empty()) words.push_back(' ');
      words.append(word);
    }
    if (width) {
      if (!words.empty()) words.push_back(' ');
      words +=
          "width=" + std::to_string(std::clamp(*width, kMinAttachmentWidth, kMaxAttachmentWidth));
    }
    std::string title;
    // A backslash or quote is escaped, as the title is written between double quotes.
    for (const char c : words) {
      if (c == '\\' || c == '"') title.push_back('\\');
      title.push_back(c);
    }
    // The last "](" is taken as the start of the destination, since the image's text may hold
    // links of its own. For index 1 and width 500, ![a](attachment-index:2 "cat width=300")
    // becomes ![a](attachment-index:2 "cat width=500").
    std::string image(text.substr(0, text.rfind("](")));
    image += "](" + destination;
    if (!title.empty()) image += " \"" + title + "\"";
    image += ")";
    edits.push_back({e.range.start, e.range.end, std::move(image)});
    return true;
  });
  apply(source, edits);
}

} // namespace article_editor
