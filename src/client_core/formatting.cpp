/*
 * Turns a document tree into its text form, a prefix followed by compact JSON, and back, and
 * derives plain text, image indices and message previews from it. Document::parse builds a tree
 * from source text and Document::decode reads one from the text form; both pass it through
 * check_nodes, which applies the limits on depth and size and the rules for each kind. The writing
 * functions and the size functions describe the same bytes, so a change to one side needs the same
 * change to the other. preview tries the known body forms in turn and falls back to the body
 * itself.
 */
#include "client_core/formatting.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "common/json.hpp"

#include "client_core/url.hpp"
#include "common/json_writer.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"
#include "records/location_types.hpp"

namespace client_core::formatting {
namespace sj = common::strict_json;
namespace jw = common::json_writer;
using nlohmann::json;

namespace {

// Indexed by the value of Kind, so the order must be that of the enum. The names are part of the
// stored text form; renaming one makes existing documents unreadable.
constexpr std::array<std::string_view, kind_count> kind_names = {
    "paragraph",  "heading", "bold",   "italic",     "font_size", "underline",   "strike",
    "spoiler",    "secret",  "code",   "code_block", "quote",     "collapsible", "pull_quote",
    "link",       "list",    "item",   "table",      "row",       "cell",        "image",
    "rule",       "break",   "text",   "literal",    "mention",   "channel",     "emoji",
    "attachment", "callout", "gallery"};
// A forgotten name would leave the last element empty and fail here. Two swapped names in the
// middle would not be noticed.
static_assert(kind_names.back() == "gallery" &&
              static_cast<std::size_t>(Kind::gallery) + 1 == kind_count);

// Indexed by the value of Mode, in the order of the enum.
constexpr std::array<std::string_view, 3> mode_names = {"message", "post", "article"};

// The deepest valid tree: the document object, then a list and a node object per level, and
// the (empty) children list of a node on the last level.
// The reader refuses the level that reaches its cap, hence one more than the deepest tree needs.
constexpr std::size_t max_json_depth = 2 * max_tree_depth + 3;

// ---- writer ---------------------------------------------------------------------------------

void write_node(std::string &out, const Node &node) {
  // Writes the keys in a fixed order and leaves out empty or unset fields, so a bare rule is
  // {"kind":"rule"}. node_size must count exactly what is written here.
  out += "{\"kind\":\"";
  // Kind names contain no characters that JSON escapes, so they go in without append_string.
  out += to_text(node.kind);
  out += '"';
  if (!node.text.empty()) {
    out += ",\"text\":";
    jw::append_string(out, node.text);
  }
  if (!node.children.empty()) {
    out += ",\"children\":[";
    for (std::size_t i = 0; i < node.children.size(); ++i) {
      if (i > 0) out += ',';
      write_node(out, node.children[i]);
    }
    out += ']';
  }
  if (node.level) {
    out += ",\"level\":";
    jw::append_uint(out, *node.level);
  }
  if (node.url) {
    out += ",\"url\":";
    jw::append_string(out, *node.url);
  }
  if (node.id) {
    out += ",\"id\":";
    jw::append_int(out, *node.id);
  }
  if (node.start) {
    out += ",\"start\":";
    jw::append_uint(out, *node.start);
  }
  out += '}';
}

// The lengths of what the writer above appends, for the size check of a parsed document.
using jw::string_size;

// Counts by writing the number, so a minus sign is included.
std::size_t int_size(int64_t value) {
  std::string digits;
  jw::append_int(digits, value);
  return digits.size();
}

// The constants are the lengths of the fixed pieces in write_node. A bare rule gives 10 + 4 + 1 =
// 15, the length of {"kind":"rule"}.
std::size_t node_size(const Node &node) {
  std::size_t size = 10 + to_text(node.kind).size(); // {"kind":"kind"
  if (!node.text.empty()) size += 8 + string_size(node.text);
  if (!node.children.empty()) {
    // The opening piece takes 13 bytes; n children add n - 1 commas and the closing bracket, n
    // bytes together.
    size += 13 + node.children.size(); // ,"children":[ the commas ]
    for (const Node &child : node.children)
      size += node_size(child);
  }
  if (node.level) size += 9 + int_size(*node.level);
  if (node.url) size += 7 + string_size(*node.url);
  if (node.id) size += 6 + int_size(*node.id);
  if (node.start) {
    std::string digits;
    jw::append_uint(digits, *node.start);
    size += 9 + digits.size();
  }
  return size + 1;
}

// ---- reader ---------------------------------------------------------------------------------

// Reads an optional field where null and absence both mean none.
template <class Optional> bool read_optional(const json &value, Optional &out) {
  // Leaves `out` as it was, which for a new node or document means unset.
  if (value.is_null()) return true;
  auto converted = sj::as<typename Optional::value_type>(value, "");
  if (!converted) return false;
  out = std::move(*converted);
  return true;
}

bool take_string(json &value, std::string &out) {
  if (!value.is_string()) return false;
  // Moves the string out of the parsed JSON to spare a copy of long texts; `value` must not be
  // read for its text afterwards.
  out = std::move(value.get_ref<std::string &>());
  return true;
}

// Declared ahead because read_node and read_nodes call each other. The recursion is bounded by the
// depth cap given to the JSON parser.
bool read_nodes(json &value, std::vector<Node> &out);

// Fills a node from one object. Only "kind" is required; other missing keys leave the defaults. On
// failure the node may be half filled, so the caller has to drop the whole result.
bool read_node(json &value, Node &node) {
  if (!value.is_object()) return false;
  bool has_kind = false;
  for (auto &[key, field] : value.get_ref<json::object_t &>()) {
    if (key == "kind") {
      if (!field.is_string()) return false;
      const auto kind = kind_from_text(field.get_ref<const std::string &>());
      if (!kind) return false;
      node.kind = *kind;
      has_kind = true;
    } else if (key == "text") {
      if (!take_string(field, node.text)) return false;
    } else if (key == "children") {
      if (!read_nodes(field, node.children)) return false;
    } else if (key == "level") {
      if (!read_optional(field, node.level)) return false;
    } else if (key == "url") {
      // A null leaves the URL unset. Otherwise emplace creates an empty string for take_string to
      // fill.
      if (!field.is_null() && !take_string(field, node.url.emplace())) return false;
    } else if (key == "id") {
      if (!read_optional(field, node.id)) return false;
    } else if (key == "start") {
      if (!read_optional(field, node.start)) return false;
    } else {
      return false; // the text form refuses keys it does not know
    }
  }
  return has_kind;
}

bool read_nodes(json &value, std::vector<Node> &out) {
  if (!value.is_array()) return false;
  auto &elements = value.get_ref<json::array_t &>();
  // All nodes are created first and then filled in place, so none is moved while the tree grows.
  out.resize(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (!read_node(elements[i], out[i])) return false;
  }
  return true;
}

// Checks the shape of the JSON, not the meaning of the values; decode calls validate for that.
bool read_document(json &value, Document &document) {
  if (!value.is_object()) return false;
  unsigned seen = 0;
  // One bit for each required key. A document without "mode" ends with 1 + 2 + 8 + 16 = 27 instead
  // of 31 and is refused.
  enum : unsigned { format = 1, version = 2, mode = 4, source = 8, nodes = 16 };
  for (auto &[key, field] : value.get_ref<json::object_t &>()) {
    if (key == "format") {
      if (!take_string(field, document.format)) return false;
      seen |= format;
    } else if (key == "version") {
      const auto number = sj::as<uint8_t>(field, "");
      if (!number) return false;
      document.version = *number;
      seen |= version;
    } else if (key == "mode") {
      if (!field.is_string()) return false;
      const auto read_mode = mode_from_text(field.get_ref<const std::string &>());
      if (!read_mode) return false;
      document.mode = *read_mode;
      seen |= mode;
    } else if (key == "source") {
      if (!take_string(field, document.source)) return false;
      seen |= source;
    } else if (key == "nodes") {
      if (!read_nodes(field, document.nodes)) return false;
      seen |= nodes;
    } else if (key == "font") {
      if (!field.is_null() && !take_string(field, document.font.emplace())) return false;
    } else if (key == "font_size") {
      if (!read_optional(field, document.font_size)) return false;
    } else {
      return false;
    }
  }
  // The font keys set no bit because they are optional.
  return seen == (format | version | mode | source | nodes);
}

// ---- validation -----------------------------------------------------------------------------

std::unexpected<std::string> refuse(std::string_view text) {
  return std::unexpected(std::string(text));
}

constexpr std::string_view not_in_messages = "Block is not available in messages";

// The attachment number n of an "attachment-index:n" image whose `id` is n, when n is at most 32.
std::optional<std::size_t> attached_image_number(const Node &node) {
  if (!node.url || !node.url->starts_with(attachment_index_prefix)) return std::nullopt;
  // "attachment-index:3" with id 3 gives 3. With id 4, or with no id, the two disagree and the
  // result is empty.
  const auto n = positive_id(std::string_view(*node.url).substr(attachment_index_prefix.size()));
  if (!n || !node.id || *node.id != *n || *n > static_cast<int64_t>(max_attachment_number))
    return std::nullopt;
  return static_cast<std::size_t>(*n);
}

// Checks one node by its kind and does not look into its children; check_nodes does the walk. The
// first broken rule gives the error text.
std::expected<void, std::string> check_node(const Node &node, Mode mode) {
  // Posts and articles may hold every kind, while messages are refused the block kinds below.
  const bool rich = mode != Mode::message;
  const auto entity_id = [&]() -> std::expected<void, std::string> {
    if (!node.id || *node.id <= 0) return refuse("Invalid entity ID");
    return {};
  };
  switch (node.kind) {
  case Kind::heading:
    if (!rich) return refuse(not_in_messages);
    if (!node.level || *node.level < 1 || *node.level > 3) return refuse("Invalid heading");
    return {};
  case Kind::font_size:
    if (!node.level || *node.level < 10 || *node.level > 36)
      return refuse("Invalid inline font size");
    return {};
  case Kind::secret:
    // The hidden text must sit in `text` alone, without children, a link or an id beside it.
    if (!node.children.empty() || node.url || node.id)
      return refuse("Secret must contain literal text");
    return {};
  case Kind::link:
    if (!node.url || !safe_url(*node.url)) return refuse("Unsafe link");
    return {};
  case Kind::image:
    if (!rich) return refuse(not_in_messages);
    // An image with a URL must use the attachment-index form with a matching id, so a web address
    // is refused. Without a URL an id is enough, and entity_id then requires it to be positive.
    if (node.url ? !attached_image_number(node) : !node.id)
      return refuse("Only attached images are supported");
    return entity_id();
  case Kind::mention:
  case Kind::channel:
    return entity_id();
  case Kind::attachment:
    if (!rich) return refuse(not_in_messages);
    return entity_id();
  case Kind::emoji:
    // The id is optional here, unlike for mentions and channels; when present it must be positive.
    if (node.id && *node.id <= 0) return refuse("Invalid emoji ID");
    return {};
  case Kind::callout:
    if (!rich) return refuse(not_in_messages);
    // For a callout, `text` holds its type and not words to show.
    if (node.text != "tip" && node.text != "note" && node.text != "danger" &&
        node.text != "warning")
      return refuse("Invalid callout");
    return {};
  case Kind::collapsible:
  case Kind::pull_quote:
  case Kind::list:
  case Kind::item:
  case Kind::table:
  case Kind::row:
  case Kind::cell:
  case Kind::rule:
  case Kind::gallery:
    if (!rich) return refuse(not_in_messages);
    return {};
  // Kinds without a case, such as paragraph, bold or text, are allowed in every mode and have no
  // rule of their own.
  default:
    return {};
  }
}

// ---- walks ----------------------------------------------------------------------------------

void append_id(std::string &out, const std::optional<int64_t> &id) {
  // A missing id is written as 0.
  jw::append_int(out, id.value_or(0));
}

// The overloads for a list and for a node call each other, so this one is declared first.
void append_plain(std::string &out, const std::vector<Node> &nodes);

// Writes a node as plain text. Kinds that form a line end with a line break, and plain_text trims
// what is left at the end.
void append_plain(std::string &out, const Node &node) {
  switch (node.kind) {
  case Kind::paragraph:
  case Kind::heading:
  case Kind::item:
  case Kind::row:
    out += node.text;
    append_plain(out, node.children);
    out += '\n';
    return;
  case Kind::spoiler:
    // The children are not visited, so hidden text stays out of the plain text; the secret case
    // below does the same.
    out += "[spoiler]";
    return;
  case Kind::secret:
    out += "[secret]";
    return;
  case Kind::code_block:
    append_plain(out, node.children);
    out += '\n';
    return;
  case Kind::collapsible:
    out += node.text;
    out += '\n';
    append_plain(out, node.children);
    return;
  case Kind::pull_quote:
    // The quote comes first and `text`, the attribution, follows on its own line: children "Hello"
    // and text "Author" give "Hello", then a dash and "Author".
    append_plain(out, node.children);
    if (!node.text.empty()) {
      out += "\n\xE2\x80\x94 "; // U+2014 and a space before the attribution
      out += node.text;
    }
    out += '\n';
    return;
  case Kind::rule:
  case Kind::break_:
    out += '\n';
    return;
  case Kind::mention:
    out += "@user:";
    append_id(out, node.id);
    return;
  case Kind::channel:
    out += "#channel:";
    append_id(out, node.id);
    return;
  case Kind::emoji:
    out += ':';
    out += node.text;
    out += ':';
    return;
  case Kind::attachment:
    out += "[attachment:";
    append_id(out, node.id);
    out += ']';
    return;
  default:
    // These kinds add no line break. A list or table gets its breaks from the items or rows inside
    // it.
    out += node.text;
    append_plain(out, node.children);
    return;
  }
}

void append_plain(std::string &out, const std::vector<Node> &nodes) {
  for (const Node &node : nodes)
    append_plain(out, node);
}

// Collects zero-based image indices in document order. `below_spoiler` tells whether some ancestor
// is a spoiler, and `spoilers_only` limits the result to such images.
void collect_images(const std::vector<Node> &nodes, bool below_spoiler, bool spoilers_only,
                    std::vector<std::size_t> &out) {
  for (const Node &node : nodes) {
    if (node.kind == Kind::image && (below_spoiler || !spoilers_only)) {
      if (const auto n = attached_image_number(node)) {
        // Attachments are numbered from 1 and indices from 0, so "attachment-index:1" gives 0. The
        // number is at least 1, so the subtraction cannot wrap.
        const std::size_t index = *n - 1;
        // An image used twice is listed once, at its first place. The list stays short because
        // attachment numbers are capped, so a linear search will do.
        if (std::find(out.begin(), out.end(), index) == out.end()) out.push_back(index);
      }
    }
    // Passing the flag down keeps it set at any depth below a spoiler, for example for an image in
    // a paragraph inside one.
    collect_images(node.children, below_spoiler || node.kind == Kind::spoiler, spoilers_only, out);
  }
}

} // namespace

std::string_view to_text(Mode mode) { return mode_names[static_cast<std::size_t>(mode)]; }
std::string_view to_text(Kind kind) { return kind_names[static_cast<std::size_t>(kind)]; }

std::optional<Mode> mode_from_text(std::string_view text) {
  for (std::size_t i = 0; i < mode_names.size(); ++i) {
    if (mode_names[i] == text) return static_cast<Mode>(i);
  }
  return std::nullopt;
}

// Compares the whole name, case included. An unknown name gives no value, which makes read_node
// refuse the document.
std::optional<Kind> kind_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kind_names.size(); ++i) {
    if (kind_names[i] == text) return static_cast<Kind>(i);
  }
  return std::nullopt;
}

// Writes the text form without validating the document or checking its size; parse checks the size
// beforehand, and decode refuses text that is too long.
std::string Document::encode() const {
  std::string out;
  // Only an estimate that saves reallocations; the string still grows when it is too small.
  out.reserve(document_prefix.size() + source.size() * 2 + 64);
  out += document_prefix;
  out += "{\"format\":";
  jw::append_string(out, format);
  out += ",\"version\":";
  jw::append_uint(out, version);
  out += ",\"mode\":\"";
  out += to_text(mode);
  out += "\",\"source\":";
  jw::append_string(out, source);
  // The list is written even when empty, because read_document requires the key.
  out += ",\"nodes\":[";
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i > 0) out += ',';
    write_node(out, nodes[i]);
  }
  out += ']';
  if (font) {
    out += ",\"font\":";
    jw::append_string(out, *font);
  }
  if (font_size) {
    out += ",\"font_size\":";
    jw::append_uint(out, *font_size);
  }
  out += '}';
  return out;
}

std::size_t Document::encoded_size() const {
  // The numbers are the lengths of the fixed pieces in encode, in the same order: 10 for
  // {"format":, 11 for the version key, 9 for the mode key with its opening quote, and so on.
  std::size_t size = document_prefix.size() + 10 + string_size(format) + 11 + int_size(version) +
                     9 + to_text(mode).size() + 11 + string_size(source) + 10;
  for (const Node &node : nodes)
    size += node_size(node);
  // One comma between neighbours. An empty list must be skipped, since size() - 1 would wrap
  // around.
  if (!nodes.empty()) size += nodes.size() - 1;
  size += 1; // ]
  if (font) size += 8 + string_size(*font);
  if (font_size) size += 13 + int_size(*font_size);
  return size + 1;
}

// Gives a document only if the text has the right prefix and size, parses, has the expected keys
// and passes validate. The failures are not told apart, so callers can use this to test whether a
// text is a document.
std::optional<Document> Document::decode(std::string_view text) {
  if (text.size() > max_text_form_bytes || text.size() < document_prefix.size())
    return std::nullopt;
  if (!text.starts_with(document_prefix)) return std::nullopt;
  // The depth cap refuses a deeper body while it is read, before any of it is built.
  auto value = sj::parse(text.substr(document_prefix.size()), max_json_depth);
  if (!value) return std::nullopt;
  try {
    Document document;
    if (!read_document(*value, document)) return std::nullopt;
    if (!document.validate()) return std::nullopt;
    return document;
  } catch (const std::exception &) {
    return std::nullopt; // out of memory while building the tree
  }
}

namespace {

// `links_checked`: every link's URL passed safe_url when the node was made. `bound` grows by
// at least the length of each node's text form: a byte of text takes at most six in JSON
// ("\u001f") and a node's keys, numbers and brackets at most 128.
std::expected<void, std::string> check_nodes(const std::vector<Node> &nodes, Mode mode,
                                             std::size_t depth, std::size_t &counter,
                                             bool links_checked, std::size_t &bound) {
  // Depth starts at 0 for the top list. `counter` and `bound` are shared by the whole recursion,
  // so they cover the entire tree and not one branch.
  if (depth > max_tree_depth) return refuse("Document nesting is too deep");
  for (const Node &node : nodes) {
    // Counted before the comparison, so exactly max_tree_nodes nodes are still accepted.
    if (++counter > max_tree_nodes) return refuse("Document is too large");
    if (node.text.size() > max_node_text_bytes) return refuse("Document is too large");
    // Skips a second URL parse for links that were already checked. A link without a URL still
    // goes to check_node and is refused there.
    if (!(links_checked && node.kind == Kind::link && node.url)) {
      if (auto checked = check_node(node, mode); !checked) return checked;
    }
    // A node with 10 bytes of text and no URL adds 128 + 60 = 188.
    bound += 128 + 6 * node.text.size() + (node.url ? 6 * node.url->size() : 0);
    // A leaf above the depth limit has nothing more to check.
    if (node.children.empty() && depth + 1 <= max_tree_depth) continue;
    // A leaf at depth max_tree_depth also gets here and is refused through its empty child list,
    // so nodes can sit at depths 0 to max_tree_depth - 1.
    if (auto children = check_nodes(node.children, mode, depth + 1, counter, links_checked, bound);
        !children)
      return children;
  }
  return {};
}

} // namespace

std::expected<void, std::string> validate_node(const Node &node, Mode mode) {
  return check_node(node, mode);
}

std::expected<void, std::string> validate_nodes(const std::vector<Node> &nodes, Mode mode,
                                                std::size_t depth, std::size_t &counter) {
  // check_nodes needs somewhere to add up the size; the sum is not used here. Links are checked as
  // well, since nothing is known about where these nodes came from.
  std::size_t bound = 0;
  return check_nodes(nodes, mode, depth, counter, false, bound);
}

std::expected<void, std::string> Document::validate() const {
  // Format and version must match exactly. An oversized source gives the same error text.
  if (format != document_format || version != document_version || source.size() > max_source_bytes)
    return refuse("Unsupported QIV document");
  // Unset values pass. The size range of 10 to 36 is the one check_node uses for inline font
  // sizes.
  if ((font && *font != "sans" && *font != "serif" && *font != "mono") ||
      (font_size && (*font_size < 10 || *font_size > 36)))
    return refuse("Invalid document typography");
  std::size_t counter = 0;
  return validate_nodes(nodes, mode, 0, counter);
}

// Converts source text into a checked document. The steps run from cheap to costly: the source
// length, the conversion, the walk over the tree, and the exact size only when the estimate is too
// high.
std::expected<Document, std::string> Document::parse(std::string_view source, Mode mode) {
  if (source.size() > max_source_bytes)
    return std::unexpected(std::string("Document exceeds 128 KiB"));
  auto nodes = document_nodes(source, mode);
  if (!nodes) return std::unexpected(std::move(nodes.error()));
  Document document;
  document.mode = mode;
  document.source = std::string(source);
  document.nodes = std::move(*nodes);
  // The converter made links only of URLs that passed safe_url. Most documents are far below
  // the size limit by the bound, which spares the exact count that reads every byte.
  std::size_t counter = 0;
  // Starts with the prefix, 128 bytes for the document's own keys, and six bytes for each source
  // byte; check_nodes adds the nodes. A source of 1000 bytes starts at 6128 plus the prefix.
  std::size_t bound = document_prefix.size() + 128 + 6 * document.source.size();
  if (auto valid = check_nodes(document.nodes, mode, 0, counter, true, bound); !valid)
    return std::unexpected(std::move(valid.error()));
  // A high bound alone refuses nothing, as it is usually far above the real size. It only leads to
  // the exact count, which decides.
  if (bound > max_text_form_bytes && document.encoded_size() > max_text_form_bytes)
    return std::unexpected(std::string("Document AST exceeds 2 MiB"));
  return document;
}

std::string Document::plain_text() const {
  std::string out;
  append_plain(out, nodes);
  // trim_end keeps the front of the text, so cutting the string to the trimmed length is enough
  // and nothing is copied.
  out.resize(common::utf8::trim_end(out).size());
  return out;
}

std::vector<std::size_t> Document::attachment_indices() const {
  std::vector<std::size_t> out;
  collect_images(nodes, false, false, out);
  return out;
}

// The same walk as attachment_indices, limited to images below a spoiler. An image used both
// inside and outside a spoiler appears in both lists.
std::vector<std::size_t> Document::spoiler_attachment_indices() const {
  std::vector<std::size_t> out;
  collect_images(nodes, false, true, out);
  return out;
}

std::optional<int64_t> positive_id(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // from_chars would accept a leading minus sign, so anything but digits is refused first. Leading
  // zeros pass: "007" gives 7.
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  int64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // Refuses numbers too large for int64_t, such as 9223372036854775808, and zero.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value <= 0)
    return std::nullopt;
  return value;
}

bool safe_url(std::string_view text) {
  const auto parsed = url::parse_absolute(text);
  // Text that is not an absolute URL is refused, and so is one that carries a user name or
  // password.
  if (!parsed || parsed->has_credentials) return false;
  // A list of allowed schemes, so that others, such as "javascript" or "file", are refused without
  // being named.
  return parsed->scheme == "http" || parsed->scheme == "https" || parsed->scheme == "mailto" ||
         parsed->scheme == "velmora";
}

// Tries the body as a location, then an event, then a document, and otherwise shows it as text. A
// form that does not fit simply leads to the next one.
std::string preview(std::string_view body) {
  namespace location = location_ui::location_types;
  if (const auto place = location::Location::decode(body))
    return location::Location::preview(*place);

  constexpr std::string_view event_prefix = "VELMORA_EVENT:";
  if (body.starts_with(event_prefix) && common::utf8::valid(body)) {
    const auto event = sj::parse(body.substr(event_prefix.size()));
    // The object form, or the array of its nine values in order (title_ru at 1, body_ru at 3,
    // code at 5).
    const json *title = nullptr, *text = nullptr, *code = nullptr;
    if (event && event->is_object()) {
      // Gives null for a missing key, so both forms below end in the same three pointers, which
      // lead into `event`.
      const auto at = [&](const char *key) {
        const auto found = event->find(key);
        return found == event->end() ? nullptr : &*found;
      };
      title = at("title_ru");
      text = at("body_ru");
      code = at("code");
    } else if (event && event->is_array() && event->size() == 9) {
      title = &(*event)[1];
      text = &(*event)[3];
      code = &(*event)[5];
    }
    if (title && title->is_string() && text && text->is_string()) {
      std::string out = title->get<std::string>() + "\n" + text->get<std::string>();
      // A security code never appears in a preview; only that there is one.
      if (code && code->is_string() &&
          !common::utf8::is_blank(code->get_ref<const std::string &>()))
        out += "\n[secret]";
      return out;
    }
  }

  // Ordinary text fails at the prefix test inside decode, so trying this costs little for most
  // bodies.
  if (const auto document = Document::decode(body)) return document->plain_text();
  // Previews are shown as they are, so ill-formed bytes become U+FFFD here.
  std::string out;
  common::utf8::append_valid(out, body);
  return out;
}

} // namespace client_core::formatting
