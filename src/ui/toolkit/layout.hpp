// The layout pass behind `Fonts::layout_job` (no galley caching here).
#pragma once

#include "ui/toolkit/fonts.hpp"

#include <cstdint>
#include <unordered_map>

namespace ui::toolkit {

// Rows of paragraphs laid out before (a line feed always ends a paragraph), so an edit in a
// long text lays out only the paragraphs it touched. A paragraph is reused only where its text,
// sections, formats, wrap width, place, fonts and atlas are all the same. Bounded.
class ParagraphCache {
public:
  explicit ParagraphCache(std::size_t max_paragraphs = 8192);
  ~ParagraphCache();
  ParagraphCache(const ParagraphCache &) = delete;
  ParagraphCache &operator=(const ParagraphCache &) = delete;

  void lay_out(Fonts &fonts, const LayoutJob &job, Galley &galley);
  void clear();
  std::size_t size() const;
  std::uint64_t hits() const { return hits_; }

private:
  struct Key;
  struct Entry;
  std::unordered_map<std::size_t, Entry> entries_;
  std::size_t max_;
  std::uint64_t use_ = 0;
  std::uint64_t hits_ = 0;
};

// With a cache, long texts reuse the rows of unchanged paragraphs.
std::shared_ptr<Galley> lay_out(Fonts &fonts, std::shared_ptr<const LayoutJob> job,
                                ParagraphCache *cache = nullptr);

} // namespace ui::toolkit
