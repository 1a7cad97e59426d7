// The undo history of a text edit: points of (cursor range, whole text).
//
// An edit feeds its state every pass. A changed state is held as pending until it has stood still
// for `stable_time` seconds (or the changes have gone on for `auto_save_interval`), and only then
// becomes an undo point, so a burst of typing is undone in one step. Undo goes back to the last
// point (and one further when the state is that point); redo walks forward again until the state
// changes. At most `max_undos` points are kept, the oldest dropped first.
#pragma once

#include "ui/toolkit/text_buffer.hpp"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace ui::toolkit {

struct UndoPoint {
  CCursorRange range;
  std::string text;
  friend bool operator==(const UndoPoint &, const UndoPoint &) = default;
};

// A state to compare with the points, without a copy of its text.
struct UndoState {
  CCursorRange range;
  std::string_view text;
  UndoState(CCursorRange r, std::string_view t) : range(r), text(t) {}
  UndoState(const UndoPoint &p) : range(p.range), text(p.text) {} // implicit: a view of a point
  bool operator==(const UndoPoint &p) const { return range == p.range && text == p.text; }
  UndoPoint point() const { return {range, std::string(text)}; }
};

struct UndoSettings {
  std::size_t max_undos = 100;
  double stable_time = 1.0;         // seconds
  double auto_save_interval = 30.0; // seconds
};

class UndoHistory {
public:
  explicit UndoHistory(UndoSettings settings = {}) : settings_(settings) {}

  const UndoSettings &settings() const { return settings_; }
  bool has_undo(UndoState current) const;
  bool has_redo(UndoState current) const;
  // The state to go back (or forward) to, if any.
  std::optional<UndoPoint> undo(UndoState current);
  std::optional<UndoPoint> redo(UndoState current);
  // Records a point now (unless it equals the last one) and drops the pending state.
  void add_undo(UndoState current);
  void feed_state(double time, UndoState current);

  std::size_t undo_count() const { return undos_.size(); }
  bool has_pending() const { return flux_.has_value(); }

private:
  struct Flux {
    double start_time = 0;
    double latest_change_time = 0;
    UndoPoint latest;
  };
  UndoSettings settings_;
  std::deque<UndoPoint> undos_;
  std::vector<UndoPoint> redos_;
  std::optional<Flux> flux_;
};

} // namespace ui::toolkit
