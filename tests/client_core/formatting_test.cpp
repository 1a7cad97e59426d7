/*
 * Exercises the document model on trees built by hand: writing them as prefixed JSON and reading
 * them back, validation, link checking, the walks that collect plain text and attachment indices,
 * and message previews. One fixed text, hi_text_form, ties the coding tests together:
 * hi_document() must encode to it, and the refused inputs are mostly that text with one piece
 * replaced. Decoding also validates, so a tree that breaks a validation rule does not decode even
 * when its JSON is well formed. Table rows carry a name or print their URL so that a failure can
 * be traced.
 */
#include "client_core/formatting.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "records/location_types.hpp"

namespace {

using namespace client_core::formatting;

// The exact bytes count here, key order included: encode() is compared with it, and with() looks
// up pieces of it literally. A change of the text form has to be made here as well.
const std::string hi_text_form =
    R"(qiv-document-v1:{"format":"qiv-markdown","version":1,"mode":"message","source":"Hi",)"
    R"("nodes":[{"kind":"paragraph","children":[{"kind":"text","text":"Hi"}]}]})";

// Fields not named here keep their defaults, so id, url, level and start are absent.
Node leaf(Kind kind, std::string text = {}) {
  Node node;
  node.kind = kind;
  node.text = std::move(text);
  return node;
}

Node with_children(Kind kind, std::vector<Node> children, std::string text = {}) {
  Node node = leaf(kind, std::move(text));
  node.children = std::move(children);
  return node;
}

// Takes the id as an optional so that a test can also build a node that lacks one.
Node with_id(Kind kind, std::optional<int64_t> id, std::optional<std::string> url = {}) {
  Node node = leaf(kind);
  node.id = id;
  node.url = std::move(url);
  return node;
}

// The source stays empty. Validation does not compare the source with the nodes, so such documents
// can still be valid.
Document document_of(Mode mode, std::vector<Node> nodes) {
  Document document;
  document.mode = mode;
  document.nodes = std::move(nodes);
  return document;
}

// Mode, version and format are left at their defaults, and the comparison with hi_text_form relies
// on these being message, 1 and "qiv-markdown".
Document hi_document() {
  Document document;
  document.source = "Hi";
  document.nodes.push_back(with_children(Kind::paragraph, {leaf(Kind::text, "Hi")}));
  return document;
}

// Folds success and failure into one string, so a single comparison covers both and an unexpected
// error shows its text.
std::string validation_error(const Document &document) {
  const auto result = document.validate();
  return result ? std::string("ok") : result.error();
}

// ---- text form ------------------------------------------------------------------------------

TEST(TextForm, SmallDocumentIsByteExact) {
  EXPECT_EQ(hi_document().encode(), hi_text_form);
  // encoded_size() has to agree with the length encode() really produces. The empty document is
  // checked too, as it has no nodes to add to the sum.
  EXPECT_EQ(hi_document().encoded_size(), hi_text_form.size());
  EXPECT_EQ(Document{}.encoded_size(), Document{}.encode().size());
  const auto decoded = Document::decode(hi_text_form);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, hi_document());
}

TEST(TextForm, EscapesAndOptionalKeys) {
  Document document = document_of(Mode::article, {});
  document.source = std::string("\x01\b\t\n\f\r\"\\\xC3\xA9\x7F", 11);
  Node list = with_children(Kind::list, {with_children(Kind::item, {leaf(Kind::text, "x")})});
  list.start = 3;
  Node heading = with_children(Kind::heading, {leaf(Kind::text, "T")});
  heading.level = 2;
  Node link = with_children(Kind::link, {leaf(Kind::text, "l")});
  link.url = "https://a.example/";
  Node image = with_id(Kind::image, 1, "attachment-index:1");
  // Between them the nodes use level, start, url and id, so each optional node key appears in the
  // output once.
  document.nodes = {heading, list, with_children(Kind::paragraph, {link}), image};
  document.font = "serif";
  document.font_size = 12;
  const std::string encoded = document.encode();
  EXPECT_EQ(document.encoded_size(), encoded.size());
  // Absent fields and empty text or children produce no key. The order is fixed: children come
  // before level, url and start, url before id, and the two font keys close the document.
  EXPECT_EQ(encoded,
            "qiv-document-v1:{\"format\":\"qiv-markdown\",\"version\":1,\"mode\":\"article\","
            "\"source\":\"\\u0001\\b\\t\\n\\f\\r\\\"\\\\\xC3\xA9\x7F\",\"nodes\":["
            "{\"kind\":\"heading\",\"children\":[{\"kind\":\"text\",\"text\":\"T\"}],\"level\":2},"
            "{\"kind\":\"list\",\"children\":[{\"kind\":\"item\",\"children\":[{\"kind\":\"text\","
            "\"text\":\"x\"}]}],\"start\":3},"
            "{\"kind\":\"paragraph\",\"children\":[{\"kind\":\"link\",\"children\":[{\"kind\":"
            "\"text\",\"text\":\"l\"}],\"url\":\"https://a.example/\"}]},"
            "{\"kind\":\"image\",\"url\":\"attachment-index:1\",\"id\":1}],"
            "\"font\":\"serif\",\"font_size\":12}");
  const auto decoded = Document::decode(encoded);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, document);
}

TEST(TextForm, EveryKindRoundTrips) {
  // Walks the kinds by number, which needs the enumerators to run from 0 to kind_count - 1 without
  // gaps. A kind with a missing or duplicate name would not come back as itself.
  for (std::size_t i = 0; i < kind_count; ++i) {
    const Kind kind = static_cast<Kind>(i);
    EXPECT_EQ(kind_from_text(to_text(kind)), kind);
  }
  // The enumerator has an underscore because break is a C++ keyword; the name in the text form has
  // none. Names are matched with their case, so "Break" is unknown.
  EXPECT_EQ(to_text(Kind::break_), "break");
  EXPECT_EQ(kind_from_text("Break"), std::nullopt);
}

// A node's URL, id and list number are held apart from it: copies own theirs, zero is a value,
// and the text form tells present from absent.
TEST(NodeValues, CopiesOwnTheirValuesAndZeroIsPresent) {
  // The copy's URL is changed in place. If the two nodes shared one string, the original would
  // change with it and the nodes would still compare equal.
  Node link{.kind = Kind::link, .url = "https://a.b/"};
  Node copy = link;
  *copy.url += "c";
  EXPECT_EQ(*link.url, "https://a.b/");
  EXPECT_NE(copy, link);
  copy.url = std::optional<std::string>("https://a.b/");
  EXPECT_EQ(copy, link);

  // A list that starts at 0 must differ from a list with no start, in comparison and after a round
  // trip. Treating 0 as absent would lose the number.
  Node list{.kind = Kind::list, .start = 0};
  EXPECT_TRUE(list.start.has_value());
  EXPECT_NE(list, Node{.kind = Kind::list});
  Document document;
  document.mode = Mode::post;
  document.nodes = {list, Node{.kind = Kind::emoji, .text = "x", .id = std::nullopt}};
  const auto decoded = Document::decode(document.encode());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->nodes, document.nodes);
  EXPECT_EQ(decoded->nodes[0].start, uint64_t{0});
  EXPECT_FALSE(decoded->nodes[1].id.has_value());
}

// A byte that is not valid UTF-8 becomes U+FFFD, three bytes in place of one. encoded_size() must
// count the replacement and not the original byte.
TEST(TextForm, IllFormedUtf8IsWrittenAsReplacement) {
  Document document = hi_document();
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // \xFF escape.
  document.source = "a\xFF"
                    "b";
  document.nodes[0].children[0].text = "\xC3";
  EXPECT_EQ(document.encoded_size(), document.encode().size());
  const auto decoded = Document::decode(document.encode());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->source, "a\xEF\xBF\xBD"
                             "b");
  EXPECT_EQ(decoded->nodes[0].children[0].text, "\xEF\xBF\xBD");
}

TEST(Decode, AcceptsWhiteSpaceAndNulls) {
  // Keys may come in another order, white space may stand between tokens and after the end, and
  // null means absent for the optional keys. Text and source have no such freedom: null is refused
  // for them in the table below.
  const std::string spaced =
      "qiv-document-v1: { \"nodes\" : [ {\"kind\":\"text\",\"text\":\"a\",\"url\":null,"
      "\"id\":null,\"level\":null,\"start\":null,\"children\":[]} ], \"source\":\"a\","
      "\"mode\":\"post\",\"version\":1,\"format\":\"qiv-markdown\",\"font\":null,"
      "\"font_size\":null }\n";
  const auto decoded = Document::decode(spaced);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->mode, Mode::post);
  EXPECT_EQ(decoded->nodes[0].text, "a");
  EXPECT_FALSE(decoded->font.has_value());
}

struct RefusedCase {
  const char *name;
  std::string text;
};
// googletest finds this overload by its name and argument type and prints the short name in place
// of the whole text.
void PrintTo(const RefusedCase &c, std::ostream *out) { *out << c.name; }

// Replaces the first occurrence of a piece. The piece must exist: for a missing one find() gives
// npos and replace() throws, so a row cannot quietly test the unchanged text.
std::string with(std::string_view from, std::string_view to) {
  std::string text = hi_text_form;
  const auto at = text.find(from);
  text.replace(at, from.size(), to);
  return text;
}

class DecodeRefuses : public ::testing::TestWithParam<RefusedCase> {};
TEST_P(DecodeRefuses, GivesNone) { EXPECT_FALSE(Document::decode(GetParam().text).has_value()); }

// 16 is the length of the prefix, so that row swaps the prefix and keeps the JSON. Numbers must
// fit their field without wrapping: 300 is too large for a level, and the id is one past the
// signed 64-bit maximum. "1.0" is no integer. Unknown and repeated keys are refused, as is
// anything but white space after the object. The invalid_node row is sound JSON with a heading in
// a message, which validation turns down.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeRefuses,
    ::testing::Values(
        RefusedCase{"prefix_alone", "qiv-document-v1:"}, RefusedCase{"short", "qiv-doc"},
        RefusedCase{"other_prefix", "qiv-document-v2:" + hi_text_form.substr(16)},
        RefusedCase{"prefix_after_space", " " + hi_text_form},
        RefusedCase{"unknown_node_key", with(R"("text":"Hi")", R"("text":"Hi","color":"red")")},
        RefusedCase{"unknown_document_key", with(R"("source":"Hi")", R"("source":"Hi","x":1)")},
        RefusedCase{"repeated_key", with(R"("source":"Hi")", R"("source":"Hi","source":"Hi")")},
        RefusedCase{"unknown_kind", with(R"("kind":"text")", R"("kind":"Text")")},
        RefusedCase{"unknown_mode", with(R"("mode":"message")", R"("mode":"chat")")},
        RefusedCase{"version_256", with(R"("version":1)", R"("version":256)")},
        RefusedCase{"version_float", with(R"("version":1)", R"("version":1.0)")},
        RefusedCase{"version_negative", with(R"("version":1)", R"("version":-1)")},
        RefusedCase{"version_2", with(R"("version":1)", R"("version":2)")},
        RefusedCase{"format_markdown", with(R"("qiv-markdown")", R"("markdown")")},
        RefusedCase{
            "missing_nodes",
            with(R"(,"nodes":[{"kind":"paragraph","children":[{"kind":"text","text":"Hi"}]}])",
                 "")},
        RefusedCase{"missing_kind", with(R"({"kind":"text","text":"Hi"})", R"({"text":"Hi"})")},
        RefusedCase{"null_text", with(R"("text":"Hi")", R"("text":null)")},
        RefusedCase{"null_children",
                    with(R"("children":[{"kind":"text","text":"Hi"}])", R"("children":null)")},
        RefusedCase{"null_source", with(R"("source":"Hi")", R"("source":null)")},
        RefusedCase{"id_out_of_range",
                    with(R"("text":"Hi")", R"("text":"Hi","id":9223372036854775808)")},
        RefusedCase{"level_out_of_range", with(R"("text":"Hi")", R"("text":"Hi","level":300)")},
        RefusedCase{"start_negative", with(R"("text":"Hi")", R"("text":"Hi","start":-1)")},
        RefusedCase{"trailing_content", hi_text_form + "x"},
        RefusedCase{"trailing_object", hi_text_form + "{}"},
        RefusedCase{"invalid_node",
                    with(R"("kind":"paragraph",)", R"("kind":"heading","level":1,)")},
        RefusedCase{"not_an_object", "qiv-document-v1:[]"}));

TEST(Decode, LengthLimitComesFirst) {
  // Valid JSON padded with white space to exactly the limit decodes; one byte more does not.
  std::string text = hi_text_form;
  // Fills up to the limit with blanks. Since trailing blanks are allowed, the one added afterwards
  // can fail for nothing but the length.
  text.append(max_text_form_bytes - text.size(), ' ');
  EXPECT_TRUE(Document::decode(text).has_value());
  text += ' ';
  EXPECT_FALSE(Document::decode(text).has_value());
}

// Input nested this deeply must end in an empty result, not in an exhausted stack. The first
// string opens arrays up to the length limit. The second repeats a key the reader knows, so the
// nesting goes through "nodes" and not through unknown content.
TEST(Decode, DepthBombGivesNone) {
  std::string bomb(document_prefix);
  bomb.append(max_text_form_bytes - bomb.size(), '[');
  EXPECT_FALSE(Document::decode(bomb).has_value());
  std::string objects(document_prefix);
  for (int i = 0; i < 100000; ++i)
    objects += "{\"nodes\":";
  EXPECT_FALSE(Document::decode(objects).has_value());
}

// A chain of `depth` nested quotes around nothing, as the text form.
std::string quote_chain_text(std::size_t depth) {
  // Written as text and not built from nodes, so the reader's own depth limit is tested. The
  // openings come first and then as many closings; the innermost quote has an empty child list.
  std::string nodes;
  for (std::size_t i = 0; i < depth; ++i)
    nodes += R"({"kind":"quote","children":[)";
  for (std::size_t i = 0; i < depth; ++i)
    nodes += "]}";
  return R"(qiv-document-v1:{"format":"qiv-markdown","version":1,"mode":"message","source":"",)"
         R"("nodes":[)" +
         nodes + "]}";
}

TEST(Decode, DeepestValidTreeIsRead) {
  // The reader has to accept the same 32 levels as validation does below and stop at the 33rd.
  EXPECT_TRUE(Document::decode(quote_chain_text(32)).has_value());
  EXPECT_FALSE(Document::decode(quote_chain_text(33)).has_value());
}

// ---- validation -----------------------------------------------------------------------------

Node chain(std::size_t depth) {
  // Starts with one quote and wraps it depth - 1 times, so chain(1) is a single node and chain(32)
  // has 32 levels.
  Node node = leaf(Kind::quote);
  for (std::size_t i = 1; i < depth; ++i)
    node = with_children(Kind::quote, {node});
  return node;
}

// One error at a time: the document is built afresh before the next field is broken, so an earlier
// fault cannot hide the one under test.
TEST(Validate, HeaderRules) {
  Document document = hi_document();
  EXPECT_EQ(validation_error(document), "ok");
  document.version = 2;
  EXPECT_EQ(validation_error(document), "Unsupported QIV document");
  document = hi_document();
  document.format = "markdown";
  EXPECT_EQ(validation_error(document), "Unsupported QIV document");
  document = hi_document();
  // An oversized source gives the same error as a wrong version or format. The limit itself is
  // still accepted.
  document.source.assign(max_source_bytes + 1, 'a');
  EXPECT_EQ(validation_error(document), "Unsupported QIV document");
  document.source.assign(max_source_bytes, 'a');
  EXPECT_EQ(validation_error(document), "ok");
  document = hi_document();
  // Font names are matched with their case. Sizes 9 and 37 are refused while 12 and 36 are
  // accepted elsewhere in these tests.
  document.font = "Serif";
  EXPECT_EQ(validation_error(document), "Invalid document typography");
  document.font = "serif";
  document.font_size = 36;
  EXPECT_EQ(validation_error(document), "ok");
  for (uint8_t size : {9, 37}) {
    document.font_size = size;
    EXPECT_EQ(validation_error(document), "Invalid document typography");
  }
}

// Three separate limits, each at its edge: 16384 nodes, 32 levels, and 131072 bytes of text. Too
// many nodes and too much text share one error, depth has its own.
TEST(Validate, SizeAndDepthLimits) {
  EXPECT_EQ(
      validation_error(document_of(Mode::message, std::vector<Node>(16384, leaf(Kind::text, "a")))),
      "ok");
  EXPECT_EQ(
      validation_error(document_of(Mode::message, std::vector<Node>(16385, leaf(Kind::text, "a")))),
      "Document is too large");
  EXPECT_EQ(validation_error(document_of(Mode::message, {chain(32)})), "ok");
  EXPECT_EQ(validation_error(document_of(Mode::message, {chain(33)})),
            "Document nesting is too deep");
  EXPECT_EQ(
      validation_error(document_of(Mode::message, {leaf(Kind::text, std::string(131072, 'x'))})),
      "ok");
  EXPECT_EQ(
      validation_error(document_of(Mode::message, {leaf(Kind::text, std::string(131073, 'x'))})),
      "Document is too large");
  // The list is empty and the call still fails, so the depth is checked on entry, before a node is
  // looked at. The counter is handed in by the caller and carried along through the call.
  std::size_t counter = 0;
  EXPECT_FALSE(validate_nodes({}, Mode::message, 33, counter).has_value());
}

struct RuleCase {
  const char *name;
  Mode mode;
  Node node;
  // Holds "ok" or the exact error text, as validation_error() returns it.
  const char *expected;
};
void PrintTo(const RuleCase &c, std::ostream *out) { *out << c.name; }

Node level_node(Kind kind, uint8_t level) {
  Node node = leaf(kind);
  node.level = level;
  return node;
}
Node link_to(std::string url) {
  Node node = leaf(Kind::link);
  node.url = std::move(url);
  return node;
}

class NodeRules : public ::testing::TestWithParam<RuleCase> {};
TEST_P(NodeRules, GiveTheirError) {
  const RuleCase &c = GetParam();
  EXPECT_EQ(validation_error(document_of(c.mode, {c.node})), c.expected);
}

// A node is judged before its children, so a heading in a message is reported ahead of the broken
// mention inside it, and blocks are refused at depth as well as at the top. An image with a URL
// must name an index up to 32 that equals its id; without a URL a positive id is enough. Mentions,
// channels and attachments need a positive id, whereas an emoji may lack one but not have 0. A
// secret carries its own text and nothing else.
INSTANTIATE_TEST_SUITE_P(
    Table, NodeRules,
    ::testing::Values(
        RuleCase{"heading_in_message", Mode::message, level_node(Kind::heading, 1),
                 "Block is not available in messages"},
        RuleCase{"deep_heading_in_message", Mode::message,
                 with_children(Kind::bold,
                               {with_children(Kind::italic, {level_node(Kind::heading, 1)})}),
                 "Block is not available in messages"},
        RuleCase{"heading_level_4", Mode::post, level_node(Kind::heading, 4), "Invalid heading"},
        RuleCase{"heading_level_3", Mode::post, level_node(Kind::heading, 3), "ok"},
        RuleCase{"heading_without_level", Mode::article, leaf(Kind::heading), "Invalid heading"},
        RuleCase{"font_size_9", Mode::message, level_node(Kind::font_size, 9),
                 "Invalid inline font size"},
        RuleCase{"font_size_36", Mode::message, level_node(Kind::font_size, 36), "ok"},
        RuleCase{"image_attached", Mode::article, with_id(Kind::image, 3, "attachment-index:3"),
                 "ok"},
        RuleCase{"image_id_mismatch", Mode::article, with_id(Kind::image, 2, "attachment-index:3"),
                 "Only attached images are supported"},
        RuleCase{"image_33", Mode::article, with_id(Kind::image, 33, "attachment-index:33"),
                 "Only attached images are supported"},
        RuleCase{"image_other_url", Mode::article, with_id(Kind::image, 1, "https://x/1.png"),
                 "Only attached images are supported"},
        RuleCase{"image_without_url", Mode::post, with_id(Kind::image, 7), "ok"},
        RuleCase{"image_id_0", Mode::post, with_id(Kind::image, 0), "Invalid entity ID"},
        RuleCase{"image_without_id", Mode::post, with_id(Kind::image, std::nullopt),
                 "Only attached images are supported"},
        RuleCase{"image_in_message", Mode::message, with_id(Kind::image, 7),
                 "Block is not available in messages"},
        RuleCase{"mention_without_id", Mode::message, with_id(Kind::mention, std::nullopt),
                 "Invalid entity ID"},
        RuleCase{"channel_negative", Mode::post, with_id(Kind::channel, -3), "Invalid entity ID"},
        RuleCase{"emoji_without_id", Mode::message, leaf(Kind::emoji, "smile"), "ok"},
        RuleCase{"emoji_id_0", Mode::message, with_id(Kind::emoji, 0), "Invalid emoji ID"},
        RuleCase{"attachment_in_message", Mode::message, with_id(Kind::attachment, 1),
                 "Block is not available in messages"},
        RuleCase{"attachment_without_id", Mode::post, with_id(Kind::attachment, std::nullopt),
                 "Invalid entity ID"},
        RuleCase{"secret_with_child", Mode::message,
                 with_children(Kind::secret, {leaf(Kind::text, "a")}, "s"),
                 "Secret must contain literal text"},
        RuleCase{"secret_with_id", Mode::message, with_id(Kind::secret, 1),
                 "Secret must contain literal text"},
        RuleCase{"secret_plain", Mode::message, leaf(Kind::secret, "s"), "ok"},
        RuleCase{"callout_tip", Mode::post, leaf(Kind::callout, "tip"), "ok"},
        RuleCase{"callout_spaced", Mode::post, leaf(Kind::callout, " tip"), "Invalid callout"},
        RuleCase{"callout_in_message", Mode::message, leaf(Kind::callout, "tip"),
                 "Block is not available in messages"},
        RuleCase{"rule_in_message", Mode::message, leaf(Kind::rule),
                 "Block is not available in messages"},
        RuleCase{"table_in_post", Mode::post, leaf(Kind::table), "ok"},
        RuleCase{"link_ftp", Mode::message, link_to("ftp://x"), "Unsafe link"},
        RuleCase{"link_relative", Mode::message, link_to("/path"), "Unsafe link"},
        RuleCase{"link_user", Mode::message, link_to("https://user@x.example"), "Unsafe link"},
        RuleCase{"link_capitals", Mode::message, link_to("HTTPS://x.example"), "ok"},
        RuleCase{"link_without_url", Mode::message, leaf(Kind::link), "Unsafe link"},
        RuleCase{"refused_parent_first", Mode::message,
                 with_children(Kind::heading, {with_id(Kind::mention, std::nullopt)}),
                 "Block is not available in messages"}));

// ---- safe_url -------------------------------------------------------------------------------

struct UrlCase {
  std::string url;
  bool safe;
};
void PrintTo(const UrlCase &c, std::ostream *out) { *out << '"' << c.url << '"'; }

class SafeUrl : public ::testing::TestWithParam<UrlCase> {};
TEST_P(SafeUrl, Decides) { EXPECT_EQ(safe_url(GetParam().url), GetParam().safe) << GetParam().url; }

INSTANTIATE_TEST_SUITE_P(
    Table, SafeUrl,
    ::testing::Values(
        UrlCase{"HTTPS://x", true}, UrlCase{"https:example.com", true},
        UrlCase{" https://a.com ", true}, UrlCase{"https://пример.рф", true},
        UrlCase{"mailto:a@b.c", true}, UrlCase{"velmora://chat/x", true},
        UrlCase{"http://a.com:8080/p?q#f", true}, UrlCase{"https:\\\\a.com\\x", true},
        UrlCase{"https://a.com:", true}, UrlCase{"https://a.com:065535", true},
        UrlCase{"https://@a.com", true}, UrlCase{"https://:@a.com", true},
        UrlCase{"https://%65xample.com", true}, UrlCase{"https://EXAMPLE.com", true},
        UrlCase{"http://1.2.3.4", true}, UrlCase{"http://0x7f.1", true},
        UrlCase{"http://[::1]:80/", true}, UrlCase{"http://[1:2:3:4:5:6:1.2.3.4]", true},
        UrlCase{"https://a_b.example", true}, UrlCase{"https://a..b", true},
        UrlCase{"ht\ttps://a.com", true}, UrlCase{"https://a.com/\n", true},
        UrlCase{"velmora:chat", true}, UrlCase{"velmora://", true}, UrlCase{"mailto:", true},
        UrlCase{"https:///a.com", true}, UrlCase{"ftp://x", false}, UrlCase{"/path", false},
        UrlCase{"https://u@x", false}, UrlCase{"https://:p@x", false},
        UrlCase{"https://@@x", false}, UrlCase{"velmora://u:p@host/x", false},
        UrlCase{"javascript:alert(1)", false}, UrlCase{"https://a.com:99999", false},
        UrlCase{"https://a.com:65536", false}, UrlCase{"https://a.com:8o", false},
        UrlCase{"http://1.2.3.256", false}, UrlCase{"http://09", false},
        UrlCase{"http://1.2.3.4.5", false}, UrlCase{"https://exa mple.com", false},
        UrlCase{"https://", false}, UrlCase{"https://u@", false}, UrlCase{"https://:80", false},
        UrlCase{"https://a%zz.com", false}, UrlCase{"https://a<b.com", false},
        UrlCase{"http://[::1", false}, UrlCase{"http://[1::2::3]", false},
        UrlCase{"http://[::1.2.3]", false},
        UrlCase{"https://a\xE2\x80\x8D"
                "b.com",
                false},
        UrlCase{"velmora://a b/x", false}, UrlCase{"velmora://:1/x", false}, UrlCase{"", false},
        UrlCase{"1http://x", false}, UrlCase{"https://\xFF", false},
        UrlCase{"file:///etc/passwd", false}, UrlCase{"data:text/html,x", false},
        UrlCase{"https://xn--a.com", false}, UrlCase{"https://a.0x10", false},
        UrlCase{"https://x.y.09", false}, UrlCase{"https//a.com", false}));

// ---- walks ----------------------------------------------------------------------------------

TEST(PlainText, Contributions) {
  // Bold adds nothing to the text, and a mention appears as "@user:" with its id.
  Node paragraph =
      with_children(Kind::paragraph, {with_children(Kind::bold, {leaf(Kind::text, "Hi")}),
                                      leaf(Kind::text, " "), with_id(Kind::mention, 5)});
  EXPECT_EQ(document_of(Mode::message, {paragraph}).plain_text(), "Hi @user:5");
  // A callout's name goes straight in front of its contents, with no separator.
  EXPECT_EQ(document_of(Mode::post,
                        {with_children(
                            Kind::callout,
                            {with_children(Kind::paragraph, {leaf(Kind::text, "Hello")})}, "tip")})
                .plain_text(),
            "tipHello");
  // The contents come before the name, which follows on a line of its own behind a dash and ends
  // with a line feed.
  EXPECT_EQ(
      document_of(Mode::post, {with_children(Kind::pull_quote, {leaf(Kind::text, "words")}, "A"),
                               leaf(Kind::text, "x")})
          .plain_text(),
      "words\n\xE2\x80\x94 A\nx");
  // Spoilers and secrets are replaced by a fixed word, so their contents do not leak into plain
  // text. A channel without an id shows 0, and the ":" after that 0 already belongs to the emoji.
  EXPECT_EQ(document_of(Mode::message, {with_children(Kind::spoiler, {leaf(Kind::text, "hidden")}),
                                        leaf(Kind::secret, "pw"), leaf(Kind::break_),
                                        with_id(Kind::channel, std::nullopt),
                                        leaf(Kind::emoji, "ok"), with_id(Kind::attachment, 2)})
                .plain_text(),
            "[spoiler][secret]\n#channel:0:ok:[attachment:2]");
  // The code block's "txt" is left out and a line feed is added after its text, which itself ends
  // in one; hence the blank line. A collapsible puts its title on a line above the body.
  EXPECT_EQ(document_of(Mode::post,
                        {with_children(Kind::code_block, {leaf(Kind::text, "code\n")}, "txt"),
                         with_children(Kind::collapsible, {leaf(Kind::text, "body")}, "Title")})
                .plain_text(),
            "code\n\nTitle\nbody");
  // Trailing Unicode white space goes, leading stays.
  EXPECT_EQ(document_of(Mode::message, {leaf(Kind::text, " a\u00A0\u3000"), leaf(Kind::break_)})
                .plain_text(),
            " a");
}

TEST(AttachmentIndices, FirstReferenceOrderAndSpoilers) {
  // Ids count from 1 and indices from 0. Image 2 comes first and its repeat inside the paragraph
  // is dropped, then image 1, which gives {1, 0}. The image without a URL and the attachment node
  // refer to no index and are left out.
  Document document =
      document_of(Mode::article,
                  {with_id(Kind::image, 2, "attachment-index:2"),
                   with_children(Kind::paragraph, {with_id(Kind::image, 2, "attachment-index:2")}),
                   with_id(Kind::image, 1, "attachment-index:1"), with_id(Kind::image, 4),
                   with_id(Kind::attachment, 5)});
  EXPECT_EQ(document.attachment_indices(), (std::vector<std::size_t>{1, 0}));
  EXPECT_TRUE(document.spoiler_attachment_indices().empty());

  // Image 3 counts as hidden although a paragraph stands between it and the spoiler. Image 1 is
  // shown openly first and hidden later: it keeps its first place in the full list and still
  // appears in the spoiler list, after image 3.
  Document spoilers =
      document_of(Mode::article,
                  {with_id(Kind::image, 1, "attachment-index:1"),
                   with_children(Kind::spoiler,
                                 {with_children(Kind::paragraph,
                                                {with_id(Kind::image, 3, "attachment-index:3")})}),
                   with_children(Kind::spoiler, {with_id(Kind::image, 1, "attachment-index:1")})});
  EXPECT_EQ(spoilers.attachment_indices(), (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(spoilers.spoiler_attachment_indices(), (std::vector<std::size_t>{2, 0}));
}

TEST(PositiveId, Table) {
  // The text must be digits from end to end: no sign, blank or exponent. Zero is refused however
  // it is written, and the long number is one past the signed 64-bit maximum.
  for (const char *refused :
       {"", "+5", "-5", " 5", "5 ", "0", "00", "9223372036854775808", "1e3", "x"})
    EXPECT_EQ(positive_id(refused), std::nullopt) << refused;
  // Leading zeros are harmless, and the largest value that fits is still accepted.
  EXPECT_EQ(positive_id("007"), 7);
  EXPECT_EQ(positive_id("9223372036854775807"), std::numeric_limits<int64_t>::max());
}

// ---- preview --------------------------------------------------------------------------------

std::string location_with_name(std::optional<std::string> name) {
  // encode() is dereferenced unchecked, so the coordinates have to be ones it accepts. The rows
  // vary nothing but the name.
  location_ui::location_types::Location place;
  place.coordinates = {1, 2, 3.5, 4};
  place.name = std::move(name);
  return *place.encode();
}

struct PreviewCase {
  const char *name;
  std::string body;
  std::string expected;
};
void PrintTo(const PreviewCase &c, std::ostream *out) { *out << c.name; }

class Preview : public ::testing::TestWithParam<PreviewCase> {};
TEST_P(Preview, Gives) { EXPECT_EQ(preview(GetParam().body), GetParam().expected); }

// A location shows its name with the blanks kept, or a fixed word when the name is blank or
// absent. An event shows title and body, and "[secret]" in place of a code; a blank or non-string
// code adds no line. In the array form the title, body and code are the second, fourth and sixth
// values. An event without a body, or a document that does not decode, is shown as its raw text.
// The final breaks of the spoiler document are trimmed, and ill-formed UTF-8 is replaced even in
// plain text.
INSTANTIATE_TEST_SUITE_P(
    Table, Preview,
    ::testing::Values(
        PreviewCase{"location_name", location_with_name(" Cafe "), " Cafe "},
        PreviewCase{"location_blank_name", location_with_name("   "), "Геопозиция"},
        PreviewCase{"location_no_name", location_with_name(std::nullopt), "Геопозиция"},
        PreviewCase{"event_with_code",
                    R"(VELMORA_EVENT:{"title_ru":"T","body_ru":"B","code":"123456"})",
                    "T\nB\n[secret]"},
        PreviewCase{"event_blank_code",
                    R"(VELMORA_EVENT:{"title_ru":"T","body_ru":"B","code":"  "})", "T\nB"},
        PreviewCase{"event_number_code", R"(VELMORA_EVENT:{"title_ru":"T","body_ru":"B","code":5})",
                    "T\nB"},
        PreviewCase{"event_without_body", R"(VELMORA_EVENT:{"title_ru":"T"})",
                    R"(VELMORA_EVENT:{"title_ru":"T"})"},
        PreviewCase{"event_not_json", "VELMORA_EVENT:x", "VELMORA_EVENT:x"},
        PreviewCase{"event_array_with_code",
                    R"(VELMORA_EVENT:["k","T","t","B","b","123456",null,null,null])",
                    "T\nB\n[secret]"},
        PreviewCase{"event_array_without_code",
                    R"(VELMORA_EVENT:["k","T","t","B","b",null,"s",null,null])", "T\nB"},
        PreviewCase{"document", hi_text_form, "Hi"},
        PreviewCase{
            "document_with_spoiler",
            R"(qiv-document-v1:{"format":"qiv-markdown","version":1,"mode":"message","source":"||s||",)"
            R"("nodes":[{"kind":"paragraph","children":[{"kind":"text","text":"a "},{"kind":"spoiler",)"
            R"("children":[{"kind":"text","text":"s"}]}]},{"kind":"break"},{"kind":"break"}]})",
            "a [spoiler]"},
        PreviewCase{"broken_document", "qiv-document-v1:{", "qiv-document-v1:{"},
        PreviewCase{"contact_card", "QIVCONTACT/1:x", "QIVCONTACT/1:x"},
        PreviewCase{"poll", "[qiv-poll:v1]junk", "[qiv-poll:v1]junk"},
        PreviewCase{"plain", "hello", "hello"},
        PreviewCase{"ill_formed", "a\xFF", "a\xEF\xBF\xBD"}));

} // namespace
