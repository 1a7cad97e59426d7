/*
 * Keeps undo points in a deque whose back is the newest, and undone states in a vector used as a
 * stack. feed_state leads a changed state through flux_ to add_undo, while undo moves states from
 * undos_ to redos_ and redo moves them back.
 */
#include "ui/toolkit/undo_history.hpp"

namespace ui::toolkit {

bool UndoHistory::has_undo(UndoState current) const {
  if (undos_.empty()) return false;
  // With points A and B, state B can go back to A; with A alone, state A has nowhere to go.
  return undos_.size() > 1 || !(current == undos_.back());
}

bool UndoHistory::has_redo(UndoState current) const {
  return !redos_.empty() && !undos_.empty() && current == undos_.back();
}

std::optional<UndoPoint> UndoHistory::undo(UndoState current) {
  if (!has_undo(current)) return std::nullopt;
  flux_.reset();
  if (current == undos_.back()) {
    redos_.push_back(std::move(undos_.back()));
    // has_undo made sure of a second point for this case, so back() below stays valid.
    undos_.pop_back();
  } else {
    redos_.push_back(current.point());
  }
  // The point stays: undo returns to the last point, it does not consume it.
  return undos_.back();
}

std::optional<UndoPoint> UndoHistory::redo(UndoState current) {
  if (!undos_.empty() && !(current == undos_.back())) {
    // Changed since the last undo: what was undone is gone.
    redos_.clear();
    return std::nullopt;
  }
  if (redos_.empty()) return std::nullopt;
  undos_.push_back(std::move(redos_.back()));
  redos_.pop_back();
  return undos_.back();
}

void UndoHistory::add_undo(UndoState current) {
  if (undos_.empty() || !(current == undos_.back())) undos_.push_back(current.point());
  while (undos_.size() > settings_.max_undos)
    undos_.pop_front();
  flux_.reset();
}

void UndoHistory::feed_state(double time, UndoState current) {
  if (undos_.empty()) {
    add_undo(current);
    return;
  }
  if (current == undos_.back()) {
    flux_.reset();
    return;
  }
  redos_.clear();
  if (!flux_) {
    flux_ = Flux{time, time, current.point()};
    return;
  }
  if (current == flux_->latest) {
    // With the default settings, a state last changed at 10.0 is recorded when it is fed unchanged
    // at 11.0.
    if (time - flux_->latest_change_time >= settings_.stable_time) add_undo(current);
  } else if (time - flux_->start_time >= settings_.auto_save_interval) {
    add_undo(current);
  } else {
    // start_time stays at the first change, so typing without a pause still reaches the auto-save
    // interval.
    flux_->latest_change_time = time;
    flux_->latest.range = current.range;
    flux_->latest.text.assign(current.text);
  }
}

} // namespace ui::toolkit
