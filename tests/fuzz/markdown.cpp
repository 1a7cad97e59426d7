// Markdown typed or pasted by a user: the scanner's events stay inside the source, and a source
// that parses to a document gives a valid one that survives its text form.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "client_core/formatting.hpp"
#include "client_core/markdown.hpp"
#include "common/utf8.hpp"
#include "fuzz_support.hpp"

namespace formatting = client_core::formatting;
namespace markdown = client_core::markdown;
using velmora::fuzz::check;

namespace {

// The events a scan for code and links promises.
bool is_code_or_link(const markdown::Event &e) {
  switch (e.tag) {
  case markdown::Tag::code_block:
  case markdown::Tag::link:
  case markdown::Tag::image:
  case markdown::Tag::table:
    return e.kind != markdown::EventKind::leaf;
  case markdown::Tag::code:
    return true;
  default:
    return false;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const std::string_view text = velmora::fuzz::text_of(data, size);
  for (const markdown::Options options :
       {markdown::Options{}, markdown::Options{true, true, true}}) {
    std::vector<markdown::Event> events = markdown::parse(text, options);
    for (const markdown::Event &event : events)
      check(event.range.start <= event.range.end && event.range.end <= text.size(),
            "event ranges lie inside the source");
    std::erase_if(events, [](const markdown::Event &e) { return !is_code_or_link(e); });
    markdown::Options code_only = options;
    code_only.code_and_links_only = true;
    check(markdown::parse(text, code_only) == events,
          "a scan for code and links gives the code and link events of a full scan");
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
