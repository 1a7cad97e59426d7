// The message document's text form on a 100 KiB document, beside a plain nlohmann parse and dump
// of the same JSON text: our strict reader (duplicate keys, unknown keys, depth, validation and
// the typed tree) should cost no more than twice the plain parse.
#include <benchmark/benchmark.h>

#include "common/json.hpp"

#include "client_core/formatting.hpp"

namespace {

using namespace client_core::formatting;

// Times the document's encode and decode through its typed tree, each beside nlohmann's dump or
// parse of the same JSON with the document prefix cut off. One generated document serves all four
// benchmarks: it and its encoded text are function-local statics, built on first use and constant
// afterwards.
Node leaf(Kind kind, std::string text) {
  Node node;
  node.kind = kind;
  node.text = std::move(text);
  return node;
}

Document sample_document() {
  Document document;
  document.mode = Mode::post;
  std::size_t i = 0;
  // Encodes the whole document again before each new paragraph, so building is quadratic but
  // measures the real encoded size. The loop ends at the first size of 102,400 bytes or more,
  // overshooting by less than one paragraph's growth.
  while (document.encode().size() < 100 * 1024) {
    Node paragraph;
    paragraph.kind = Kind::paragraph;
    paragraph.children.push_back(
        leaf(Kind::text, "Paragraph " + std::to_string(i) + " with some ordinary words, and "));
    Node bold;
    bold.kind = Kind::bold;
    // The Cyrillic word and the guillemets put multi-byte UTF-8 into the text that is encoded and
    // decoded.
    bold.children.push_back(leaf(Kind::text, "bold «текст»"));
    paragraph.children.push_back(std::move(bold));
    Node link;
    link.kind = Kind::link;
    link.url = "https://example.org/page/" + std::to_string(i);
    link.children.push_back(leaf(Kind::text, "a link"));
    paragraph.children.push_back(std::move(link));
    Node mention;
    mention.kind = Kind::mention;
    mention.id = static_cast<int64_t>(1000 + i);
    paragraph.children.push_back(std::move(mention));
    document.source += "Paragraph text **bold** [a link](https://example.org/) <@1000>\n\n";
    document.nodes.push_back(std::move(paragraph));
    ++i;
  }
  return document;
}

const Document &sample() {
  static const Document document = sample_document();
  return document;
}

const std::string &sample_text() {
  static const std::string text = sample().encode();
  return text;
}

void BM_document_encode(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(sample().encode());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample_text().size()));
}

void BM_document_decode(benchmark::State &state) {
  const std::string &text = sample_text();
  // Decodes once before timing, because a rejected sample would time only the error path. After
  // SkipWithError the loop below runs no iterations.
  if (!Document::decode(text)) state.SkipWithError("the sample does not decode");
  for (auto _ : state)
    benchmark::DoNotOptimize(Document::decode(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_reference_nlohmann_dump(benchmark::State &state) {
  // The encoded text is the prefix followed by JSON, and nlohmann would throw on the prefix.
  // Parsing stays outside the loop, so only dump is timed.
  const auto value = nlohmann::json::parse(sample_text().substr(document_prefix.size()));
  for (auto _ : state)
    benchmark::DoNotOptimize(value.dump());
  // Counts the prefix bytes too, as the encode benchmark does, so the two byte rates compare
  // directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample_text().size()));
}

void BM_reference_nlohmann_parse(benchmark::State &state) {
  const std::string json = sample_text().substr(document_prefix.size());
  for (auto _ : state)
    benchmark::DoNotOptimize(nlohmann::json::parse(json));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}

BENCHMARK(BM_document_encode);
BENCHMARK(BM_reference_nlohmann_dump);
BENCHMARK(BM_document_decode);
BENCHMARK(BM_reference_nlohmann_parse);

} // namespace
