/*
 * Maps case either byte by byte for ASCII or through ICU's UTF-8 functions; to_lower and to_upper
 * share map_case, which returns the input unchanged when ICU reports a failure.
 */
#include "common/text_case.hpp"

#include <climits>
#include <memory>

#include <unicode/ucasemap.h>

namespace common::text_case {
namespace {

struct CaseMapCloser {
  void operator()(UCaseMap *map) const { ucasemap_close(map); }
};

} // namespace

std::string to_lower_ascii(std::string_view text) {
  std::string lowered(text);
  for (char &c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered;
}

namespace {

using CaseMapping = int32_t (*)(const UCaseMap *, char *, int32_t, const char *, int32_t,
                                UErrorCode *);

std::string map_case(std::string_view text, CaseMapping mapping) {
  thread_local const std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap *opened = ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
    return std::unique_ptr<UCaseMap, CaseMapCloser>(U_SUCCESS(status) ? opened : nullptr);
  }();
  // ICU takes lengths as int32_t; the cap keeps the casts below in range.
  if (!map || text.empty() || text.size() > INT32_MAX / 4) return std::string(text);
  std::string mapped(text.size() + 16, '\0');
  // On overflow ICU reports the length it needs, so the second pass fits: ten U+0390 are 20 bytes,
  // the first buffer has 36, and upper case needs 60. Filling the buffer exactly gives only a
  // warning, which U_FAILURE does not count.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Reset for each pass, since ICU does nothing when handed a failed status.
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = mapping(map.get(), mapped.data(), static_cast<int32_t>(mapped.size()),
                                   text.data(), static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      mapped.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    mapped.resize(static_cast<std::size_t>(length));
    return mapped;
  }
  return std::string(text);
}

} // namespace

std::string to_lower(std::string_view text) { return map_case(text, ucasemap_utf8ToLower); }

std::string to_upper(std::string_view text) { return map_case(text, ucasemap_utf8ToUpper); }

} // namespace common::text_case
