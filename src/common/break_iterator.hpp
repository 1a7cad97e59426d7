// ICU's grapheme-cluster iterator, opened once per thread: opening one loads rule data, so every
// caller on a thread shares it. Null when ICU cannot open it.
#pragma once

struct UBreakIterator;

namespace common::break_iterator {

UBreakIterator *characters();

} // namespace common::break_iterator
