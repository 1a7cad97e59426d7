/*
 * Keeps one ICU character iterator per thread, opened on the first call and closed at thread exit;
 * callers borrow the pointer and must not close it.
 */
#include "common/break_iterator.hpp"

#include <memory>

#include <unicode/ubrk.h>

namespace common::break_iterator {
namespace {

struct Closer {
  void operator()(UBreakIterator *iterator) const { ubrk_close(iterator); }
};

} // namespace

UBreakIterator *characters() {
  // A failed open is remembered as null.
  thread_local std::unique_ptr<UBreakIterator, Closer> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator *opened = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_FAILURE(status)) opened = nullptr;
    return std::unique_ptr<UBreakIterator, Closer>(opened);
  }();
  return iterator.get();
}

} // namespace common::break_iterator
