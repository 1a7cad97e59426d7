// Grapheme-safe text positions.
//
// Text fields count cursor positions in characters (Unicode scalar values, 0-based). A
// user-perceived character (an emoji with modifiers, a flag, a letter with combining marks) can
// span several of them; these helpers keep cursors, selections, edits and length limits on
// extended grapheme cluster boundaries so that no edit splits one.
//
// Every function takes character indices except `byte_index`, which converts one to a UTF-8 byte
// offset. An index past the end means the end of the text; nothing here fails. Each call walks the
// text from its start and keeps no state between calls. Ill-formed UTF-8 counts one character per
// maximal ill-formed subsequence, as ICU reads it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace client_core::text::graphemes {

// Byte offset of the n-th character; the byte length when n is at or past the end.
std::size_t byte_index(std::string_view text, std::size_t n);

// Number of Unicode scalar values.
std::size_t char_count(std::string_view text);

// Number of extended grapheme clusters.
std::size_t count(std::string_view text);

// Largest cluster boundary not greater than n.
std::size_t floor(std::string_view text, std::size_t n);

// Smallest cluster boundary not less than n, at most the character count.
std::size_t ceil(std::string_view text, std::size_t n);

// start < end grows outward to whole clusters; a caret or a reversed pair collapses to ceil(start).
std::pair<std::size_t, std::size_t> selection(std::string_view text, std::size_t start,
                                              std::size_t end);

// Replaces the cluster-aligned range with `inserted`; returns the new caret, on a boundary of the
// new text.
std::size_t replace(std::string &text, std::size_t start, std::size_t end,
                    std::string_view inserted);

// Shortens the text to at most n characters without ending inside a cluster.
void truncate(std::string &text, std::size_t n);

} // namespace client_core::text::graphemes
