// The page-switch fade: a region whose key changes (another chat, settings page or sidebar list)
// is drawn at 35 % opacity on the first pass and reaches full opacity 0.22 s later. The first
// page a view ever shows counts as faded in already.
#pragma once

#include "ui/toolkit/ui.hpp"

#include <string_view>

namespace ui::transitions {

inline constexpr double kDuration = 0.22; // seconds

// What the temporary data keeps under a transition's id; each key type is a record type of
// its own.
template <class Key> struct Transition {
  Key key;
  double start = 0;
};

// The start time of the page shown under id: kept while the key stays, now when it changed,
// one full duration ago when there was no record of this key type.
template <class Key> double screen_progress(toolkit::Context &ctx, toolkit::Id id, const Key &key) {
  const double now = ctx.input().time;
  Transition<Key> *record = ctx.get_temp<Transition<Key>>(id);
  if (record == nullptr) {
    ctx.insert_temp(id, Transition<Key>{key, now - kDuration});
    return now - kDuration;
  }
  if (!(record->key == key)) {
    record->key = key;
    record->start = now;
  }
  return record->start;
}

// Eased progress 0..1 of the fade at `now` from `start`.
float eased_progress(double now, double start);

// Fades the region in after its key changed; returns the eased progress (1 once shown).
template <class Key> float section_progress(toolkit::Ui &ui, std::string_view id, const Key &key) {
  toolkit::Context &ctx = ui.ctx();
  const double start = screen_progress(ctx, toolkit::Id::from_text(id), key);
  const float e = eased_progress(ctx.input().time, start);
  if (e < 1.0f) ctx.request_repaint();
  ui.painter().multiply_opacity(0.35f + 0.65f * e);
  return e;
}

} // namespace ui::transitions
