// Markdown typed or pasted by a user: the scanner's events stay inside the source, and a source
// that parses to a document gives a valid one that survives its text form.
#include <cstddef>
#include <cstdint>

#include "client_core/formatting.hpp"
#include "client_core/markdown.hpp"
#include "common/utf8.hpp"
#include "fuzz_support.hpp"

namespace formatting = client_core::formatting;
namespace markdown = client_core::markdown;
using velmora::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const std::string_view text = velmora::fuzz::text_of(data, size);
  for (const markdown::Options options :
       {markdown::Options{}, markdown::Options{true, true, true}}) {
    for (const markdown::Event &event : markdown::parse(text, options))
      check(event.range.start <= event.range.end && event.range.end <= text.size(),
            "event ranges lie inside the source");
  }
  for (const auto mode :
       {formatting::Mode::message, formatting::Mode::post, formatting::Mode::article}) {
    const auto document = formatting::Document::parse(text, mode);
    if (!document) continue;
    check(document->validate().has_value(), "a parsed document is valid");
    // The text form writes ill-formed UTF-8 as U+FFFD, so only UTF-8 sources come back as they
    // were; any other still gives a text form that decodes.
    const auto again = formatting::Document::decode(document->encode());
    check(again.has_value(), "a parsed document's text form decodes");
    if (common::utf8::valid(text))
      check(*again == *document, "a parsed UTF-8 document survives its text form");
  }
  (void)formatting::message_body(text);
  return 0;
}
