// The document text form, as bodies arrive from peers and the database: a decoded document is
// valid and reads back from its own text form.
#include <cstddef>
#include <cstdint>

#include "client_core/formatting.hpp"
#include "fuzz_support.hpp"

namespace formatting = client_core::formatting;
using velmora::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const std::string_view text = velmora::fuzz::text_of(data, size);
  (void)formatting::preview(text);
  const auto document = formatting::Document::decode(text);
  if (!document) return 0;
  check(document->validate().has_value(), "a decoded document is valid");
  const auto again = formatting::Document::decode(document->encode());
  check(again && *again == *document, "a document reads back from its own text form");
  (void)document->plain_text();
  (void)document->attachment_indices();
  (void)document->spoiler_attachment_indices();
  return 0;
}
