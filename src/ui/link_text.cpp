/*
 * Cuts the text at the byte ranges of links::url_spans and appends the pieces in order, so that
 * the sections together hold the whole text once.
 */
#include "ui/link_text.hpp"

#include "ui/links.hpp"

namespace ui::link_text {

toolkit::LayoutJob linkified_text_job(std::string_view text, const toolkit::FontId &font,
                                      toolkit::Color32 colour, float wrap_width) {
  toolkit::LayoutJob job;
  job.wrap_width = wrap_width;
  toolkit::TextFormat plain;
  plain.font = font;
  plain.color = colour;
  toolkit::TextFormat link = plain;
  link.color = kLinkColour;
  link.underline = {1.0f, kLinkColour};
  std::size_t previous = 0;
  for (const auto &span : links::url_spans(text)) {
    if (span.start > previous) job.append(text.substr(previous, span.start - previous), plain);
    job.append(text.substr(span.start, span.end - span.start), link);
    previous = span.end;
  }
  // An empty text yields no pieces, yet still gets one empty plain section, so the job has at
  // least one.
  if (previous < text.size() || job.sections.empty()) job.append(text.substr(previous), plain);
  return job;
}

} // namespace ui::link_text
