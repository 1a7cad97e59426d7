/*
 * Turns a list of Markdown events into HTML, so that parser output can be compared with expected
 * markup, and can also reduce such a list to its code, link, image and table events. Renderer
 * walks the events once, in order, and appends to a single string. Start and end events must be
 * balanced, because table and image state is carried from one event to the next. Inside an image,
 * text is collected for the alt attribute and tags are dropped until the outermost image ends.
 */
#include "client_core/markdown_html.hpp"

#include <cstdio>

namespace velmora::testing {
namespace {

using client_core::markdown::Align;
using client_core::markdown::Event;
using client_core::markdown::EventKind;
using client_core::markdown::Tag;

void escape_into(std::string &out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out += c;
    }
  }
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Percent-encodes a destination the way CommonMark's reference renderer does.
std::string encode_url(std::string_view url) {
  // The percent sign is left out on purpose: an existing escape is copied whole, and a stray sign
  // is encoded. "a b%20%" becomes "a%20b%20%25".
  static constexpr std::string_view kKeep = ";/?:@&=+$,-_.!~*'()#";
  std::string out;
  for (std::size_t i = 0; i < url.size(); ++i) {
    // The unsigned type keeps bytes from 0x80 up at two hex digits; a negative char would be
    // widened and print more, overflowing the buffer's intended form.
    const auto c = static_cast<unsigned char>(url[i]);
    if (c == '%' && i + 2 < url.size() && is_hex(url[i + 1]) && is_hex(url[i + 2])) {
      out += url.substr(i, 3);
      i += 2;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               kKeep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Meant for one run per object, since run moves the output out and the other state is not reset.
class Renderer {
public:
  std::string run(const std::vector<Event> &events) {
    for (const Event &e : events)
      handle(e);
    return std::move(out_);
  }

private:
  // Ends the current line only if it has content, so neighbouring blocks can both call it without
  // producing blank lines, and output never starts with one.
  void cr() {
    if (!out_.empty() && out_.back() != '\n') out_ += '\n';
  }
  // Takes finished markup and does not escape it; callers escape variable parts first.
  void put(std::string_view s) {
    if (image_depth_ > 0) return;
    out_ += s;
  }
  void put_text(std::string_view s) {
    if (image_depth_ > 0) {
      // Kept raw because the whole alt text is escaped once when the image tag is written.
      // Escaping here too would turn "&" into "&amp;amp;".
      alt_ += s;
      return;
    }
    escape_into(out_, s);
  }

  void handle(const Event &e) {
    // Any kind other than start takes the closing branch, which only matters for tags that come in
    // pairs.
    const bool start = e.kind == EventKind::start;
    switch (e.tag) {
    case Tag::paragraph:
      if (start) {
        cr();
        put("<p>");
      } else {
        put("</p>");
        cr();
      }
      break;
    case Tag::heading:
      if (start) {
        cr();
        put("<h" + std::to_string(e.level) + ">");
      } else {
        // The level is read again here, so the end event must carry the same one as its start.
        put("</h" + std::to_string(e.level) + ">");
        cr();
      }
      break;
    case Tag::block_quote:
      cr();
      put(start ? "<blockquote>" : "</blockquote>");
      cr();
      break;
    case Tag::code_block:
      if (start) {
        cr();
        std::string info(e.text);
        // Only the first word of the info string names the language: "cpp numbers" gives
        // "language-cpp". An empty info string gives no class at all.
        const auto space = info.find_first_of(" \t");
        if (space != std::string::npos) info.resize(space);
        if (info.empty()) {
          put("<pre><code>");
        } else {
          std::string tag = "<pre><code class=\"language-";
          escape_into(tag, info);
          tag += "\">";
          put(tag);
        }
        in_code_block_ = true;
      } else {
        put("</code></pre>");
        cr();
        in_code_block_ = false;
      }
      break;
    case Tag::html_block:
      // Only sets the block on its own lines; the content arrives in separate html events.
      cr();
      break;
    case Tag::list:
      if (start) {
        cr();
        // No number means a bullet list. 1 is HTML's default and is left out, while 0 is a real
        // start and is written. The end event needs the number as well, to pick the matching
        // closing tag.
        if (!e.start_number)
          put("<ul>");
        else if (*e.start_number == 1)
          put("<ol>");
        else
          put("<ol start=\"" + std::to_string(*e.start_number) + "\">");
        cr();
      } else {
        cr();
        put(e.start_number ? "</ol>" : "</ul>");
        cr();
      }
      break;
    case Tag::item:
      if (start) {
        // No line break follows, so plain item text stays on the tag's line, while a paragraph
        // inside starts its own line.
        put("<li>");
      } else {
        put("</li>");
        cr();
      }
      break;
    case Tag::table:
      cr();
      if (start) {
        put("<table>");
      } else {
        // The body is closed only if a row opened it, so a table with just a header gets no tbody.
        // Clearing the flag lets the next table open its own.
        if (in_body_) put("</tbody>\n");
        put("</table>");
        in_body_ = false;
      }
      cr();
      break;
    case Tag::table_head:
      cr();
      // The header writes its own row tags, so its cells are expected without a table_row event
      // around them, which would open the body.
      put(start ? "<thead>\n<tr>" : "</tr>\n</thead>");
      cr();
      // Stays set until the header ends and makes the cells in between th instead of td.
      in_head_ = start;
      break;
    case Tag::table_row:
      if (start && !in_body_) {
        put("<tbody>\n");
        in_body_ = true;
      }
      cr();
      put(start ? "<tr>" : "</tr>");
      cr();
      break;
    case Tag::table_cell: {
      const char *name = in_head_ ? "th" : "td";
      if (start) {
        cr();
        std::string tag = std::string("<") + name;
        if (e.align == Align::left) tag += " align=\"left\"";
        if (e.align == Align::center) tag += " align=\"center\"";
        if (e.align == Align::right) tag += " align=\"right\"";
        put(tag + ">");
      } else {
        put(std::string("</") + name + ">");
        cr();
      }
      break;
    }
    case Tag::emphasis:
      put(start ? "<em>" : "</em>");
      break;
    case Tag::strong:
      put(start ? "<strong>" : "</strong>");
      break;
    case Tag::strikethrough:
      put(start ? "<del>" : "</del>");
      break;
    case Tag::link:
      if (start) {
        std::string tag = "<a href=\"";
        // Encoding comes first, so a quote becomes %22. Ampersands survive it and are then escaped
        // for the attribute: "a&b" ends up as "a&amp;b".
        escape_into(tag, encode_url(e.text));
        tag += "\"";
        if (!e.title.empty()) {
          tag += " title=\"";
          escape_into(tag, e.title);
          tag += "\"";
        }
        put(tag + ">");
      } else {
        put("</a>");
      }
      break;
    case Tag::image:
      if (start) {
        // Only the outermost image supplies the address and title; a nested one just adds its text
        // to the same alt.
        if (image_depth_ == 0) {
          alt_.clear();
          image_src_ = e.text;
          image_title_ = e.title;
        }
        ++image_depth_;
      } else if (--image_depth_ == 0) {
        // The depth is already back to zero here, which put needs in order to write the tag. For
        // "![a ![b](y)](x)" it runs 1, 2, 1, 0 and gives one image of x with the alt text "a b".
        std::string tag = "<img src=\"";
        escape_into(tag, encode_url(image_src_));
        tag += "\" alt=\"";
        escape_into(tag, alt_);
        tag += "\"";
        if (!image_title_.empty()) {
          tag += " title=\"";
          escape_into(tag, image_title_);
          tag += "\"";
        }
        put(tag + " />");
      }
      break;
    case Tag::text:
    case Tag::code:
      if (e.tag == Tag::code && image_depth_ == 0) {
        put("<code>");
        put_text(e.text);
        put("</code>");
      } else {
        put_text(e.text);
      }
      break;
    case Tag::html:
    case Tag::inline_html:
      // Raw HTML goes out unescaped, but within an image it joins the alt text and is escaped
      // there.
      if (image_depth_ > 0)
        alt_ += e.text;
      else
        out_ += e.text;
      break;
    case Tag::soft_break:
      // Alt text stays on one line, so both kinds of break become a space in it.
      if (image_depth_ > 0)
        alt_ += ' ';
      else
        out_ += '\n';
      break;
    case Tag::hard_break:
      if (image_depth_ > 0)
        alt_ += ' ';
      else
        out_ += "<br />\n";
      break;
    case Tag::thematic_break:
      cr();
      put("<hr />");
      cr();
      break;
    case Tag::task_marker:
      put(e.checked ? "[x] " : "[ ] ");
      break;
    }
  }

  std::string out_;
  std::string alt_;
  std::string image_src_;
  std::string image_title_;
  int image_depth_ = 0;
  bool in_code_block_ = false;
  bool in_head_ = false;
  bool in_body_ = false;
};

} // namespace

std::string render_html(const std::vector<Event> &events) { return Renderer{}.run(events); }

// Works on its own copy and keeps the order. Inline code stays whatever its kind, while code
// blocks, links, images and tables keep only start and end events. A paragraph holding text, code
// and a link leaves the code, the link start and the link end; the link's text is dropped.
std::vector<Event> code_and_link_events(std::vector<Event> events) {
  std::erase_if(events, [](const Event &e) {
    switch (e.tag) {
    case Tag::code_block:
    case Tag::link:
    case Tag::image:
    case Tag::table:
      return e.kind == EventKind::leaf;
    case Tag::code:
      return false;
    default:
      return true;
    }
  });
  return events;
}

} // namespace velmora::testing
