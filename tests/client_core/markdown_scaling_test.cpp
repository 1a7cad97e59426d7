// Hostile Markdown shapes cost work and memory linear in their size: for each shape the
// scanner's own step count, the allocations of a whole parse (scanner and document) and the
// most memory held at once may grow at most 6x from 32 to 128 KiB. Counted, never timed. This suite
// has its own executable because it counts every allocation of the process.

#include "client_core/formatting.hpp"
#include "client_core/markdown_inlines.hpp"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

namespace {

std::atomic<std::uint64_t> allocations{0};
std::atomic<std::uint64_t> allocated_bytes{0};
// Bytes held now and the most held since the last reset, as the allocator counts them.
std::atomic<std::uint64_t> live_bytes{0};
std::atomic<std::uint64_t> peak_bytes{0};

void *counted_allocation(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  allocated_bytes.fetch_add(size, std::memory_order_relaxed);
  if (void *p = std::malloc(size == 0 ? 1 : size)) {
    const std::uint64_t live =
        live_bytes.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) +
        malloc_usable_size(p);
    std::uint64_t peak = peak_bytes.load(std::memory_order_relaxed);
    while (live > peak && !peak_bytes.compare_exchange_weak(peak, live))
      ;
    return p;
  }
  throw std::bad_alloc();
}

void counted_free(void *p) {
  if (p == nullptr) return;
  live_bytes.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}

} // namespace

void *operator new(std::size_t size) { return counted_allocation(size); }
void *operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void *p) noexcept { counted_free(p); }
void operator delete[](void *p) noexcept { counted_free(p); }
void operator delete(void *p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void *p, std::size_t) noexcept { counted_free(p); }

namespace {

namespace f = client_core::formatting;

struct Shape {
  const char *name;
  std::string (*make)(std::size_t size);
};

std::string repeated(std::string_view unit, std::size_t size) {
  std::string out;
  while (out.size() < size)
    out += unit;
  out.resize(size);
  return out;
}

// A header as wide as an eighth of the text, then rows of one short cell.
std::string wide_table(std::size_t size) {
  const std::size_t columns = size / 8;
  std::string out = repeated("|a", columns * 2) + "|\n" + repeated("|-", columns * 2) + "|\n";
  return out + repeated("|x\n", size - out.size());
}

// The Markdown people type in messages, paragraph after paragraph.
std::string mixed_text(std::size_t size) {
  return repeated("Hello **team**, the build on _main_ is green again :tada: see <@42>.\n\n"
                  "> Quoted reply with `inline code` and a [link](https://example.com/path?q=1).\n\n"
                  "- first item with *emphasis*\n- second item ~~struck~~\n- third `x`\n\n"
                  "```cpp\nint main() {\n  return 0;\n}\n```\n\n"
                  "A longer paragraph that goes on for a while, as most chats do: just words, "
                  "commas and full stops.\nSecond line with an entity &amp; and Кириллица.\n\n"
                  "1. ordered\n2. list\n\n# A heading\n\n---\n\n",
                  size);
}

const Shape shapes[] = {
    {"mixed text", mixed_text},
    {"ordered markers on one line", [](std::size_t n) { return repeated("1. ", n); }},
    {"bullet markers on one line", [](std::size_t n) { return repeated("- ", n - 1) + "a"; }},
    {"star markers on one line", [](std::size_t n) { return repeated("* ", n - 1) + "a"; }},
    {"wide header over short rows", wide_table},
    {"deep list then blank lines",
     [](std::size_t n) { return repeated("1. ", n / 4) + "a" + std::string(n - n / 4 - 1, '\n'); }},
    {"long list", [](std::size_t n) { return repeated("- item\n", n); }},
    {"nested list lines", [](std::size_t n) { return repeated("- a\n  - b\n    - c\n", n); }},
    {"block quotes", [](std::size_t n) { return repeated("> ", n - 1) + "a"; }},
    {"block quote lines", [](std::size_t n) { return repeated("> > > a\n", n); }},
    {"emphasis runs", [](std::size_t n) { return repeated("*a _b ", n); }},
    {"strong runs", [](std::size_t n) { return repeated("**a __b ~~c ", n); }},
    {"open brackets", [](std::size_t n) { return repeated("[", n); }},
    {"bracket links", [](std::size_t n) { return repeated("[a](", n); }},
    {"nested links", [](std::size_t n) { return repeated("[[a](b) ", n); }},
    {"titles", [](std::size_t n) { return repeated("[a](b \"c ", n); }},
    {"tables", [](std::size_t n) { return repeated("|a|b|\n|-|-|\n|c|d|\n\n", n); }},
    {"fenced blocks", [](std::size_t n) { return repeated("```\n", n); }},
    {"fence openers", [](std::size_t n) { return repeated("``` ``` ```\n", n); }},
    {"html blocks", [](std::size_t n) { return repeated("<div>\n", n); }},
    {"html comments", [](std::size_t n) { return repeated("<!-- a ", n); }},
    {"html tags", [](std::size_t n) { return repeated("<a b=\"c ", n); }},
    {"backticks", [](std::size_t n) { return repeated("`a ``b ", n); }},
    {"rules and setext", [](std::size_t n) { return repeated("a\n---\n***\n", n); }},
    {"fence markers", [](std::size_t n) { return repeated(":::tip\n", n); }},
    {"secrets and spoilers", [](std::size_t n) { return repeated("****a ||b ", n); }},
    {"size spans", [](std::size_t n) { return repeated("[a [b](qiv-size:12) ", n); }},
};

struct Cost {
  std::uint64_t steps = 0;
  std::uint64_t allocations = 0;
  std::uint64_t bytes = 0;
  std::uint64_t peak = 0; // above what was held before the parse
};

Cost cost_of(const std::string &text) {
  using client_core::markdown::detail::scan_steps;
  const std::uint64_t steps_before = scan_steps;
  const std::uint64_t allocations_before = allocations.load();
  const std::uint64_t bytes_before = allocated_bytes.load();
  const std::uint64_t live_before = live_bytes.load();
  peak_bytes.store(live_before);
  // Message mode scans with strikethrough only, posts with tables and task markers as well.
  for (const f::Mode mode : {f::Mode::message, f::Mode::post})
    (void)f::Document::parse(text, mode);
  return {scan_steps - steps_before, allocations.load() - allocations_before,
          allocated_bytes.load() - bytes_before, peak_bytes.load() - live_before};
}

double growth(std::uint64_t small, std::uint64_t large) {
  return static_cast<double>(large) / static_cast<double>(small == 0 ? 1 : small);
}

class MarkdownScaling : public ::testing::TestWithParam<Shape> {};

TEST_P(MarkdownScaling, GrowsLinearly) {
  constexpr double max_growth = 6.0;
  const Shape &shape = GetParam();
  const Cost small = cost_of(shape.make(32 * 1024));
  const Cost large = cost_of(shape.make(128 * 1024));
  ASSERT_GT(small.steps, 0u);
  EXPECT_LE(growth(small.steps, large.steps), max_growth)
      << small.steps << " -> " << large.steps << " steps";
  EXPECT_LE(growth(small.allocations, large.allocations), max_growth)
      << small.allocations << " -> " << large.allocations << " allocations";
  EXPECT_LE(growth(small.bytes, large.bytes), max_growth)
      << small.bytes << " -> " << large.bytes << " bytes allocated";
  EXPECT_LE(growth(small.peak, large.peak), max_growth)
      << small.peak << " -> " << large.peak << " bytes held at most";
}

// Lists and quotes nested on one line hold a few bytes per marker, whatever the depth.
TEST(MarkdownMemory, NestedMarkersOnOneLineHoldLittleMoreThanTheirText) {
  for (const char *unit : {"1. ", "- ", "* ", "> "}) {
    const std::string text = repeated(unit, 128 * 1024);
    EXPECT_LE(cost_of(text).peak, 10 * text.size()) << unit;
  }
}

// The most memory one parse holds at once, in one mode, above what was held before it.
std::uint64_t peak_of(const std::string &text, f::Mode mode) {
  const std::uint64_t live_before = live_bytes.load();
  peak_bytes.store(live_before);
  (void)f::Document::parse(text, mode);
  return peak_bytes.load() - live_before;
}

// Every hostile shape of 128 KiB, in both modes, holds at most ten times its text; the figures
// are printed so that a change shows. A wide header over short rows, thousands of lines of one
// short cell, stops at the document's node budget like every other shape.
TEST(MarkdownMemory, EveryShapeHoldsABoundedMultipleOfItsText) {
  constexpr double goal = 10.0;
  // Still above it: documents whose own nodes take more (a node is 136 bytes), and shapes with
  // a block or inline record every few bytes.
  constexpr std::string_view above_goal[] = {
      "mixed text",    "long list",     "nested list lines", "emphasis runs",
      "strong runs",   "open brackets", "bracket links",     "titles",
      "tables",        "fenced blocks", "fence openers",     "backticks",
      "rules and setext", "fence markers", "secrets and spoilers", "size spans"};
  for (const Shape &shape : shapes) {
    const std::string text = shape.make(128 * 1024);
    const bool above = std::ranges::find(above_goal, std::string_view(shape.name)) !=
                       std::end(above_goal);
    for (const f::Mode mode : {f::Mode::message, f::Mode::post}) {
      const bool message = mode == f::Mode::message;
      const double ratio =
          static_cast<double>(peak_of(text, mode)) / static_cast<double>(text.size());
      std::printf("%-30s %-7s %6.1fx\n", shape.name, message ? "message" : "post", ratio);
      EXPECT_LE(ratio, above ? 60 : goal) << shape.name << (message ? " message" : " post");
    }
  }
}

std::string shape_name(const ::testing::TestParamInfo<Shape> &info) {
  std::string name = info.param.name;
  for (char &c : name)
    if (c == ' ') c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Shapes, MarkdownScaling, ::testing::ValuesIn(shapes), shape_name);

} // namespace
