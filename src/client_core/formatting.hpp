// The message document: Markdown source as typed plus the tree of nodes made from it, and the
// one text form in which it is stored and sent ("qiv-document-v1:" + compact JSON).
//
// The text form is byte-compatible across devices, so `Document::encode` writes it byte for byte
// by its rules and never fails. `Document::decode` reads bodies from peers and the database: every
// failure (length, prefix, JSON, a key it does not know, validation) is simply none, and nesting
// is refused while reading, so a hostile body of nested brackets cannot exhaust the stack.
//
// Invariants: a decoded document is always valid (`Document::validate` passed); a document owns
// its nodes and each node its children, a tree with no sharing. The writer and the walks recurse
// once per level, so trees built in code are validated (at most 32 levels) before they are
// encoded. Everything here is a pure function of its inputs and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <concepts>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace client_core::formatting {

inline constexpr std::string_view document_prefix = "qiv-document-v1:";
inline constexpr std::string_view document_format = "qiv-markdown";
inline constexpr uint8_t document_version = 1;
inline constexpr std::size_t max_source_bytes = 131072;
inline constexpr std::size_t max_text_form_bytes = 2097152;
inline constexpr std::size_t max_tree_nodes = 16384;
inline constexpr std::size_t max_node_text_bytes = 131072;
inline constexpr std::size_t max_tree_depth = 32;
inline constexpr std::size_t max_attachment_number = 32;
inline constexpr std::string_view attachment_index_prefix = "attachment-index:";
static_assert(document_prefix.size() == 16);

// What kind of text a document is; "post" and "article" are the rich modes.
enum class Mode : uint8_t { message, post, article };

enum class Kind : uint8_t {
  paragraph,
  heading,
  bold,
  italic,
  font_size,
  underline,
  strike,
  spoiler,
  secret,
  code,
  code_block,
  quote,
  collapsible,
  pull_quote,
  link,
  list,
  item,
  table,
  row,
  cell,
  image,
  rule,
  break_, // "break"
  text,
  literal,
  mention,
  channel,
  emoji,
  attachment,
  callout,
  gallery,
};
inline constexpr std::size_t kind_count = 31;

std::string_view to_text(Mode mode);
std::string_view to_text(Kind kind);
std::optional<Mode> mode_from_text(std::string_view text);
std::optional<Kind> kind_from_text(std::string_view text);

// An optional value kept apart from its node, read and written like std::optional. A document
// holds thousands of nodes and few carry a URL, an id or a list number, so each of those costs
// a node one pointer instead of the value's whole size.
template <class T> class Boxed {
public:
  using value_type = T;

  Boxed() = default;
  Boxed(std::nullopt_t) {}
  template <class U = T>
    requires std::constructible_from<T, U &&> &&
             (!std::same_as<std::remove_cvref_t<U>, Boxed>) &&
             (!std::same_as<std::remove_cvref_t<U>, std::optional<T>>) &&
             (!std::same_as<std::remove_cvref_t<U>, std::nullopt_t>)
  Boxed(U &&value) : value_(std::make_unique<T>(std::forward<U>(value))) {}
  Boxed(const std::optional<T> &value) {
    if (value) value_ = std::make_unique<T>(*value);
  }
  Boxed(const Boxed &other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  Boxed(Boxed &&) noexcept = default;
  Boxed &operator=(const Boxed &other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  Boxed &operator=(Boxed &&) noexcept = default;
  Boxed &operator=(std::nullopt_t) {
    value_.reset();
    return *this;
  }
  Boxed &operator=(const std::optional<T> &value) {
    if (value)
      *this = *value;
    else
      value_.reset();
    return *this;
  }
  template <class U = T>
    requires std::constructible_from<T, U &&> &&
             (!std::same_as<std::remove_cvref_t<U>, Boxed>) &&
             (!std::same_as<std::remove_cvref_t<U>, std::optional<T>>) &&
             (!std::same_as<std::remove_cvref_t<U>, std::nullopt_t>)
  Boxed &operator=(U &&value) {
    if (value_)
      *value_ = std::forward<U>(value);
    else
      value_ = std::make_unique<T>(std::forward<U>(value));
    return *this;
  }

  template <class... Args> T &emplace(Args &&...args) {
    value_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *value_;
  }
  void reset() { value_.reset(); }

  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return value_ != nullptr; }
  T &operator*() { return *value_; }
  const T &operator*() const { return *value_; }
  T *operator->() { return value_.get(); }
  const T *operator->() const { return value_.get(); }
  template <class U> T value_or(U &&fallback) const {
    return value_ ? *value_ : static_cast<T>(std::forward<U>(fallback));
  }
  operator std::optional<T>() const { return value_ ? std::optional<T>(*value_) : std::nullopt; }

  friend bool operator==(const Boxed &a, const Boxed &b) {
    return a.value_ ? b.value_ && *a.value_ == *b.value_ : !b.value_;
  }
  friend bool operator==(const Boxed &a, std::nullopt_t) { return !a.value_; }
  friend bool operator==(const Boxed &a, const std::optional<T> &b) {
    return a.value_ ? b && *a.value_ == *b : !b;
  }
  template <class U>
    requires(!std::same_as<U, Boxed>) && (!std::same_as<U, std::optional<T>>) &&
            (!std::same_as<U, std::nullopt_t>) &&
            requires(const T &t, const U &u) {
              { t == u } -> std::convertible_to<bool>;
            }
  friend bool operator==(const Boxed &a, const U &b) {
    return a.value_ && *a.value_ == b;
  }

private:
  std::unique_ptr<T> value_;
};

struct Node {
  Kind kind = Kind::text;
  std::optional<uint8_t> level; // heading level, or the point size of a font_size node
  std::string text;
  std::vector<Node> children;
  Boxed<std::string> url;
  Boxed<int64_t> id;
  Boxed<uint64_t> start; // first number of an ordered list

  bool operator==(const Node &) const = default;
};

struct Document {
  std::string format = std::string(document_format);
  uint8_t version = document_version;
  Mode mode = Mode::message;
  std::string source;
  std::vector<Node> nodes;
  std::optional<std::string> font; // "sans", "serif" or "mono"
  std::optional<uint8_t> font_size;

  bool operator==(const Document &) const = default;

  // The text form. Ill-formed UTF-8 in a text is written as U+FFFD, so the result always decodes
  // as JSON again.
  std::string encode() const;
  // The length of encode(), without building the text.
  std::size_t encoded_size() const;
  static std::optional<Document> decode(std::string_view text);

  std::expected<void, std::string> validate() const;

  // Markdown source typed by a user to a valid document (see parse_blocks below).
  static std::expected<Document, std::string> parse(std::string_view source, Mode mode);

  // Text for quotes and previews, trailing Unicode white space removed.
  std::string plain_text() const;
  // Distinct 0-based indices of attached images, in order of first reference.
  std::vector<std::size_t> attachment_indices() const;
  // The same, only for images that lie below a spoiler.
  std::vector<std::size_t> spoiler_attachment_indices() const;
};

// Checks a list of nodes at `depth` (the top-level list is depth 0); `counter` counts the nodes
// of the whole walk.
std::expected<void, std::string> validate_nodes(const std::vector<Node> &nodes, Mode mode,
                                                std::size_t depth, std::size_t &counter);

// One node's own rules, children aside (only whether it has any); validate_nodes applies them to
// every node of a tree.
std::expected<void, std::string> validate_node(const Node &node, Mode mode);

// ASCII digits only, fits signed 64-bit and greater than 0 ("007" gives 7).
std::optional<int64_t> positive_id(std::string_view text);

// An absolute http, https, mailto or velmora URL (WHATWG rules) without user name or password.
bool safe_url(std::string_view text);

// The one-line text that stands for a stored body in chat lists, subtitles and pinned bars.
std::string preview(std::string_view body);

// ---------------------------------------------------------------------------------------------
// Markdown source to document nodes
//
// Document source is CommonMark with the program's own inline syntax: font-size spans
// "[label](qiv-size:N)", secret spans between "****" pairs, spoilers between "||" pairs,
// underline with "__", attachment images, the inline tokens (emoji, mentions, channels,
// attachments) and, in posts and articles, ":::" fenced blocks. A character is escaped when an
// odd number of backslashes stands right before it. All positions are byte offsets into the
// UTF-8 source; every scan here is linear in the source, so thousands of unclosed markers cost
// no more than their bytes.

struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const ByteRange &) const = default;
};

struct FontSizeSpan {
  ByteRange range;  // from "[" to just past the closing ")"
  ByteRange text;   // the label
  uint8_t size = 0; // 10 to 36
  bool operator==(const FontSizeSpan &) const = default;
};

struct AttachmentWidth {
  std::size_t index = 0; // 0-based
  uint16_t width = 0;    // 48 to 1600
  bool operator==(const AttachmentWidth &) const = default;
};

// True when an odd number of backslashes stands right before `pos`.
bool is_escaped(std::string_view text, std::size_t pos);

// Byte ranges of code blocks (with their fences) and inline code spans (with their backticks).
std::vector<ByteRange> protected_ranges(std::string_view source);

std::vector<FontSizeSpan> font_size_spans(std::string_view source);

std::vector<AttachmentWidth> attachment_widths(std::string_view source);

// Replaces inline tokens in the "text" nodes of the list (not below other kinds).
void extensions(std::vector<Node> &nodes, bool allow_attachments);

// One stretch of source outside fenced blocks to nodes; `rich` in the modes "post" and "article".
std::expected<std::vector<Node>, std::string> commonmark_with_sizes(std::string_view source,
                                                                    bool rich, std::size_t depth);

// The whole source to nodes, with ":::" fenced blocks in the rich modes.
std::expected<std::vector<Node>, std::string> parse_blocks(std::string_view source, Mode mode,
                                                           std::size_t depth);

// A whole document's source to nodes: what parse_blocks gives, or the refusal that the
// document's checks would give that tree. A refused tree is not built as nodes.
std::expected<std::vector<Node>, std::string> document_nodes(std::string_view source, Mode mode);

// What an outgoing text becomes: typed payloads and documents pass, other text is parsed as a
// message document and encoded.
std::expected<std::string, std::string> message_body(std::string_view text);

} // namespace client_core::formatting
