// Code colours and chat text layout, as code blocks and formatted text arrive from peers: the
// first line is a code block's language, the rest its code, and the whole input is also laid out
// as formatted chat text. Spans are ordered, inside the code and on character boundaries; a
// layout's sections lie in its text.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "code_highlight/code_highlight.hpp"
#include "common/utf8.hpp"
#include "fuzz_support.hpp"
#include "screens/article_text.hpp"

using velmora::fuzz::check;

namespace {

// Where characters start, an ill-formed byte counting as one character of its own (as the
// highlighter reads it), plus the end.
std::vector<bool> character_starts(std::string_view text) {
  std::vector<bool> starts(text.size() + 1, false);
  for (std::size_t at = 0; at < text.size(); at += common::utf8::char_length(text, at))
    starts[at] = true;
  starts[text.size()] = true;
  return starts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const std::string_view input = velmora::fuzz::text_of(data, size);
  const std::size_t feed = input.find('\n');
  const std::string_view language = input.substr(0, feed);
  const std::string_view code = feed == std::string_view::npos ? "" : input.substr(feed + 1);
  const std::vector<bool> starts = character_starts(code);
  std::size_t last = 0;
  for (const auto &span : code_highlight::spans(code, language)) {
    check(last <= span.start && span.start < span.end && span.end <= code.size(),
          "spans ascend inside the code");
    check(starts[span.start] && starts[span.end],
          "spans start and end on character boundaries");
    last = span.end;
  }
  const auto job = article_ui::markdown_job(input, {14.0f, ui::toolkit::FontFamily::proportional()},
                                            ui::toolkit::kBlack, 300.0f);
  for (const auto &section : job.sections)
    check(section.byte_begin < section.byte_end && section.byte_end <= job.text.size(),
          "sections lie in the text");
  return 0;
}
