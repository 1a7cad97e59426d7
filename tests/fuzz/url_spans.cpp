// Message text from peers: the link scanner's spans lie in the text, in order, apart, on
// character boundaries, and each url is the span's text or "https://" and it.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "ui/links.hpp"

using velmora::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const std::string_view text = velmora::fuzz::text_of(data, size);
  const auto spans = ui::links::url_spans(text);
  std::size_t previous = 0;
  for (const auto &span : spans) {
    check(span.start >= previous && span.start < span.end && span.end <= text.size(),
          "spans lie in the text, in order and apart");
    const std::string_view written = text.substr(span.start, span.end - span.start);
    check(span.url == written || span.url == "https://" + std::string(written),
          "a url is the span's text or https:// and it");
    for (const std::size_t at : {span.start, span.end})
      check(at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80,
            "spans begin and end on character boundaries");
    previous = span.end;
  }
  const auto first = ui::links::first_url(text);
  check(first.has_value() == !spans.empty() && (!first || *first == spans.front().url),
        "first_url is the first span's url");
  return 0;
}
