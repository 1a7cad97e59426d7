// Markdown parsing against md4c on the same text. md4c is the reference figure for the scanner
// and for Document::parse in message mode (which scans its source once for code ranges and link
// targets, then the rewritten text; a text without sizes, secrets and spoilers once only). The
// pathological inputs show that unclosed markers cost linear time; the peak rows give the most
// memory one parse holds, over the size of its input.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <md4c.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "client_core/formatting.hpp"
#include "client_core/markdown.hpp"

// The most memory held during one parse: operator new counts while a memory row runs. md4c
// allocates with malloc, so only our side is counted, and only there.
namespace {
// Switched on just around the measured parse, so that allocations of the benchmark library and of
// the input text stay out of the two figures below.
bool counting = false;
// Signed, because freeing a block that was allocated before counting began can take the figure
// below zero.
std::int64_t live_bytes = 0;
std::int64_t peak_bytes = 0;

void *counted_new(std::size_t size) {
  // malloc(0) may return null, which operator new must not do, so a request for zero bytes asks
  // for one.
  void *p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  if (counting) {
    // The block's usable size is counted, which can exceed the request: asked for 20 bytes, glibc
    // on a 64-bit system gives 24. counted_delete() can ask for the same figure again, so no size
    // has to be stored with the block.
    live_bytes += static_cast<std::int64_t>(malloc_usable_size(p));
    peak_bytes = std::max(peak_bytes, live_bytes);
  }
  return p;
}

void counted_delete(void *p) {
  // The size has to be read before free(), after which the pointer may no longer be asked about.
  if (counting && p != nullptr) live_bytes -= static_cast<std::int64_t>(malloc_usable_size(p));
  std::free(p);
}
} // namespace

// These replace the global operators for the whole program, so they must stand outside the
// anonymous namespace. They all go through the one pair above; the sized deletes drop their size,
// since the usable size is what was added.
void *operator new(std::size_t size) { return counted_new(size); }
void *operator new[](std::size_t size) { return counted_new(size); }
void operator delete(void *p) noexcept { counted_delete(p); }
void operator delete[](void *p) noexcept { counted_delete(p); }
void operator delete(void *p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void *p, std::size_t) noexcept { counted_delete(p); }

namespace {

namespace md = client_core::markdown;

// About 100 KiB of the Markdown people type in messages.
std::string mixed_text() {
  static const char *const kParagraphs[] = {
      "Hello **team**, the build on _main_ is green again :tada: see <@42> and <#7>.\n\n",
      "> Quoted reply with `inline code` and a [link](https://example.com/path?q=1).\n\n",
      "- first item with *emphasis*\n- second item ~~struck~~ and ||spoiler||\n- third `x`\n\n",
      "```cpp\nint main() {\n  return 0;\n}\n```\n\n",
      "Some ****secret words**** and [big text](qiv-size:24) in one line, \\*not italic\\*.\n\n",
      "A longer paragraph that goes on for a while so that plain text dominates, as it does in "
      "most "
      "chats: nothing fancy here, just words, commas, and full stops. Another sentence follows.\n"
      "Second line of the paragraph with an entity &amp; an emoji 😀 and Кириллица тоже.\n\n",
      "1. ordered\n2. list\n\n# A heading\n\n---\n\n",
  };
  std::string out;
  // Whole paragraphs are added until the text reaches 102,400 bytes, so it can end a little over
  // that, and no span is cut in half.
  for (std::size_t i = 0; out.size() < 100 * 1024; ++i)
    out += kParagraphs[i % std::size(kParagraphs)];
  return out;
}

// The same text without the program's own spans (sizes, secrets, spoilers), as most messages are.
std::string plain_text() {
  std::string text = mixed_text();
  const std::pair<std::string_view, std::string_view> replacements[] = {
      {"||spoiler||", "spoiler"},
      {"****secret words****", "**secret words**"},
      {"(qiv-size:24)", "(https://example.com/)"},
  };
  // The search goes on from the replaced spot, and it ends because no replacement contains its own
  // pattern. In one round of the seven paragraphs the changes are -4, -4 and +9 bytes, so the text
  // grows by just one byte a round and its timings stay comparable with the mixed text's.
  for (const auto &[from, to] : replacements)
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
      text.replace(at, from.size(), to);
  return text;
}

int md4c_parse(const std::string &text) {
  // Zeroed, so that abi_version is 0, as md4c demands, and the callbacks not set below are null.
  MD_PARSER parser{};
  parser.flags = MD_FLAG_STRIKETHROUGH;
  parser.enter_block = [](MD_BLOCKTYPE, void *, void *) { return 0; };
  parser.leave_block = [](MD_BLOCKTYPE, void *, void *) { return 0; };
  parser.enter_span = [](MD_SPANTYPE, void *, void *) { return 0; };
  parser.leave_span = [](MD_SPANTYPE, void *, void *) { return 0; };
  // The callbacks return 0 to go on; another value would stop the parse. This one adds up the text
  // sizes, which gives the parse a result for DoNotOptimize to hold on to.
  parser.text = [](MD_TEXTTYPE, const MD_CHAR *, MD_SIZE size, void *user) {
    *static_cast<std::size_t *>(user) += size;
    return 0;
  };
  std::size_t total = 0;
  md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, &total);
  return static_cast<int>(total);
}

// Pathological inputs of 100 KiB: time should match the mixed text's order, not explode.
std::string repeated(std::string_view unit) {
  std::string out;
  while (out.size() < 100 * 1024)
    out += unit;
  return out;
}

void BM_reference_md4c_mixed(benchmark::State &state) {
  const std::string text = mixed_text();
  for (auto _ : state)
    benchmark::DoNotOptimize(md4c_parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_scanner_mixed(benchmark::State &state) {
  const std::string text = mixed_text();
  for (auto _ : state)
    benchmark::DoNotOptimize(md::parse(text, {.strikethrough = true}));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The scanner the way md4c is called: events handed to a callback, none kept.
void BM_scanner_mixed_streamed(benchmark::State &state) {
  const std::string text = mixed_text();
  // The counterpart of md4c's text callback. The sink outlives the loop, so total grows over all
  // iterations; it is there to keep the work from being optimized away, not to be read as a size.
  struct Count final : md::EventSink {
    std::size_t total = 0;
    bool event(md::Event &e) override {
      total += e.text.size();
      return true;
    }
  } count;
  for (auto _ : state) {
    md::parse(text, {.strikethrough = true}, count);
    benchmark::DoNotOptimize(count.total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_scanner_unclosed(benchmark::State &state, const char *unit) {
  const std::string text = repeated(unit);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        md::parse(text, {.tables = true, .strikethrough = true, .task_lists = true}));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_document_parse_message_mixed(benchmark::State &state) {
  const std::string text = mixed_text();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        client_core::formatting::Document::parse(text, client_core::formatting::Mode::message));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_reference_md4c_plain(benchmark::State &state) {
  const std::string text = plain_text();
  for (auto _ : state)
    benchmark::DoNotOptimize(md4c_parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_document_parse_message_plain(benchmark::State &state) {
  const std::string text = plain_text();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        client_core::formatting::Document::parse(text, client_core::formatting::Mode::message));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Pathological sources at 32, 64 and 128 KiB (the largest a document may be): each doubling
// of the size should about double the time, never quadruple it.
std::string repeated_to(std::string_view unit, std::size_t size) {
  // The last unit is cut to hit the size exactly: "****a " fits 5,461 times into 32,768 bytes and
  // leaves "**" at the end. The unit must not be empty, or the loop would not end.
  std::string out;
  while (out.size() < size)
    out += unit;
  out.resize(size);
  return out;
}

void BM_document_parse_unclosed(benchmark::State &state, client_core::formatting::Mode mode,
                                const char *unit) {
  const std::string text = repeated_to(unit, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(client_core::formatting::Document::parse(text, mode));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_scanner_scaling(benchmark::State &state, const char *unit) {
  const std::string text = repeated_to(unit, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(
        md::parse(text, {.tables = true, .strikethrough = true, .task_lists = true}));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Shapes whose size sets their structure: one line of nested markers closed by a letter, a
// header as wide as an eighth of the text over rows of one cell, a deep list under blank lines.
std::string markers_then_letter(std::string_view marker, std::size_t size) {
  // The letter takes the last byte, so the size stays exact: at 32,768 bytes "- " gives 16,383
  // pairs and then "-a". Without a letter, a line of spaced dashes or stars is a thematic break in
  // CommonMark, not a nest of lists.
  return repeated_to(marker, size - 1) + "a";
}
std::string bullets_on_one_line(std::size_t size) { return markers_then_letter("- ", size); }
std::string stars_on_one_line(std::size_t size) { return markers_then_letter("* ", size); }
std::string quotes_on_one_line(std::size_t size) { return markers_then_letter("> ", size); }
std::string wide_header(std::size_t size) {
  // At 32,768 bytes this gives 4,096 columns, a header and a delimiter line of 8,194 bytes each,
  // and 16,380 bytes for 5,460 rows of one cell. GitHub Flavored Markdown fills short rows with
  // empty cells, so writing them all out would mean over 22 million cells.
  const std::size_t columns = size / 8;
  std::string out = repeated_to("|a", columns * 2) + "|\n" + repeated_to("|-", columns * 2) + "|\n";
  return out + repeated_to("|x\n", size - out.size());
}
std::string deep_list_blank_lines(std::size_t size) {
  // At 32,768 bytes: 2,730 nested markers, then "1.a", which is text because no space follows the
  // dot, then 24,575 line ends.
  return repeated_to("1. ", size / 4) + "a" + std::string(size - size / 4 - 1, '\n');
}

void BM_document_parse_shape(benchmark::State &state, client_core::formatting::Mode mode,
                             std::string (*make)(std::size_t)) {
  const std::string text = make(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(client_core::formatting::Document::parse(text, mode));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void sizes(benchmark::internal::Benchmark *b) {
  // RangeMultiplier must come before Range, which expands the sizes at once: with 2 it gives
  // 32,768, 65,536 and 131,072, while the library's default of 8 would leave out the middle one.
  b->RangeMultiplier(2)->Range(32 << 10, 128 << 10)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_reference_md4c_mixed);
BENCHMARK(BM_scanner_mixed);
BENCHMARK(BM_scanner_mixed_streamed);
BENCHMARK(BM_document_parse_message_mixed);
BENCHMARK(BM_reference_md4c_plain);
BENCHMARK(BM_document_parse_message_plain);

// One use registers an input three times, for the message parse, the post parse and the scanner
// alone, each at the three sizes, so the rows show whether time goes to the scanner or to the work
// around it. The closing semicolon comes from the use.
#define VELMORA_SCALING(name, unit)                                                                \
  BENCHMARK_CAPTURE(BM_document_parse_unclosed, message_##name,                                    \
                    client_core::formatting::Mode::message, unit)                                  \
      ->Apply(sizes);                                                                              \
  BENCHMARK_CAPTURE(BM_document_parse_unclosed, post_##name, client_core::formatting::Mode::post,  \
                    unit)                                                                          \
      ->Apply(sizes);                                                                              \
  BENCHMARK_CAPTURE(BM_scanner_scaling, name, unit)->Apply(sizes)

VELMORA_SCALING(fences, ":::tip\n");
VELMORA_SCALING(fence_closers, ":::tip\n:::\n:::note\n");
VELMORA_SCALING(secrets, "****a ");
VELMORA_SCALING(spoilers, "||a ");
VELMORA_SCALING(open_brackets, "[");
VELMORA_SCALING(bracket_parens, "](");
// Neighbouring runs differ in length, and a code span closes only on a run of its own length, so
// the search has to pass over the nearest one.
VELMORA_SCALING(backticks, "`a ``b ");
VELMORA_SCALING(backslashes, "\\");
VELMORA_SCALING(quotes, "> ");
VELMORA_SCALING(attachments, "<attachment:");
VELMORA_SCALING(star_run, "*");
VELMORA_SCALING(underscore_run, "_");
VELMORA_SCALING(stars, "*a ");
VELMORA_SCALING(size_spans, "[a [b](qiv-size:12) ");
VELMORA_SCALING(size_openers, "[a](qiv-size:");
VELMORA_SCALING(bullet_lists, "- ");
VELMORA_SCALING(ordered_lists, "1. ");
VELMORA_SCALING(angles, "<");
VELMORA_SCALING(entities, "&");
VELMORA_SCALING(tables, "|a|\n|-|\n");
// Like VELMORA_SCALING, but given a function in place of a unit, since these shapes depend on the
// size, and without a scanner row.
#define VELMORA_SHAPE(name, make)                                                                  \
  BENCHMARK_CAPTURE(BM_document_parse_shape, message_##name,                                       \
                    client_core::formatting::Mode::message, make)                                  \
      ->Apply(sizes);                                                                              \
  BENCHMARK_CAPTURE(BM_document_parse_shape, post_##name, client_core::formatting::Mode::post,     \
                    make)                                                                          \
      ->Apply(sizes)

VELMORA_SHAPE(bullets_on_one_line, bullets_on_one_line);
VELMORA_SHAPE(stars_on_one_line, stars_on_one_line);
VELMORA_SHAPE(quotes_on_one_line, quotes_on_one_line);
VELMORA_SHAPE(wide_header, wide_header);
VELMORA_SHAPE(deep_list_blank_lines, deep_list_blank_lines);
VELMORA_SCALING(block_quote_lines, "> > > a\n");
VELMORA_SCALING(nested_list_lines, "- a\n  - b\n    - c\n");
VELMORA_SCALING(html_blocks, "<div>\n");
VELMORA_SCALING(fenced_blocks, "```\n");
VELMORA_SCALING(emphasis_runs, "*a _b ");
// Peak memory of Document::parse over its input (goal: at most 10), at 128 KiB.
std::string ordered_markers(std::size_t size) { return repeated_to("1. ", size); }
// mixed_text() is a little over 100 KiB, so the 128 KiB asked for by the peak rows hold it once
// and then part of a second copy.
std::string mixed_of(std::size_t size) { return repeated_to(mixed_text(), size); }
std::string nested_links(std::size_t size) { return repeated_to("[[a](b) ", size); }

void BM_document_parse_peak_memory(benchmark::State &state, client_core::formatting::Mode mode,
                                   std::string (*make)(std::size_t)) {
  // Built before counting starts, so the input itself is not part of the peak.
  const std::string text = make(128 << 10);
  std::int64_t peak = 0;
  for (auto _ : state) {
    live_bytes = peak_bytes = 0;
    counting = true;
    // The returned Document is a temporary that dies at the end of this statement, so both its
    // building and its release fall inside the count.
    benchmark::DoNotOptimize(client_core::formatting::Document::parse(text, mode));
    counting = false;
    peak = std::max(peak, peak_bytes);
  }
  // A parse of 131,072 bytes that held 1,310,720 bytes at its height reads 10. The goal is a plain
  // counter shown beside it; missing it fails nothing.
  state.counters["peak_per_input"] = static_cast<double>(peak) / static_cast<double>(text.size());
  state.counters["goal"] = 10;
}

// No sizes are applied, because the function fixes its input at 128 KiB. One use gives two rows,
// message and post.
#define VELMORA_PEAK(name, make)                                                                   \
  BENCHMARK_CAPTURE(BM_document_parse_peak_memory, message_##name,                                 \
                    client_core::formatting::Mode::message, make)                                  \
      ->Unit(benchmark::kMillisecond);                                                             \
  BENCHMARK_CAPTURE(BM_document_parse_peak_memory, post_##name,                                    \
                    client_core::formatting::Mode::post, make)                                     \
      ->Unit(benchmark::kMillisecond)

VELMORA_PEAK(mixed, mixed_of);
VELMORA_PEAK(ordered_markers, ordered_markers);
VELMORA_PEAK(bullets_on_one_line, bullets_on_one_line);
VELMORA_PEAK(stars_on_one_line, stars_on_one_line);
VELMORA_PEAK(quotes_on_one_line, quotes_on_one_line);
VELMORA_PEAK(wide_header, wide_header);
VELMORA_PEAK(deep_list_blank_lines, deep_list_blank_lines);
VELMORA_PEAK(nested_links, nested_links);

BENCHMARK_CAPTURE(BM_scanner_unclosed, emphasis, "*a ");
BENCHMARK_CAPTURE(BM_scanner_unclosed, brackets, "[a ");
BENCHMARK_CAPTURE(BM_scanner_unclosed, backticks, "`a ``b ");
BENCHMARK_CAPTURE(BM_scanner_unclosed, comments, "<!-- a ");
// The next unit's quote closes the title, but "c" follows where ")" is needed, so no link comes
// about after the title has been read.
BENCHMARK_CAPTURE(BM_scanner_unclosed, titles, "[a](b \"c ");
BENCHMARK_CAPTURE(BM_scanner_unclosed, links_in_brackets, "[[a](b) ");
BENCHMARK_CAPTURE(BM_scanner_unclosed, quotes, "> ");
BENCHMARK_CAPTURE(BM_scanner_unclosed, nested_lists, "- ");

} // namespace
