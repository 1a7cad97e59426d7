// What a test can see of the widgets: each helper that takes an element id records the id, the
// toolkit key, its rectangle and whether it was enabled and hovered, once per pass. Never a field's
// contents. Records are kept only while a test has turned the registry on (headless tests call
// `set_recording`; the real binary writes one JSON line per pass to the file named by
// VELMORA_PROBE_FILE), so a normal run pays one branch per widget.
#pragma once

#include "ui/toolkit/basic_types.hpp"
#include "ui/toolkit/id.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ui::toolkit {
class Context;
struct Response;
} // namespace ui::toolkit

namespace ui::probe {

struct Record {
  std::string id;          // the element id tests look for
  std::uint64_t key = 0;   // the toolkit id the widget used
  toolkit::Rect rect;
  bool enabled = true;
  bool hovered = false;
};

// Recording is per context; off until a test turns it on.
void set_recording(toolkit::Context &ctx, bool on);
bool recording(const toolkit::Context &ctx);

void record(toolkit::Context &ctx, std::string_view id, toolkit::Id key, const toolkit::Rect &rect,
            bool enabled, bool hovered);
void record(toolkit::Context &ctx, std::string_view id, const toolkit::Response &response);

// Starts a new pass: the previous pass's records are dropped.
void begin_pass(toolkit::Context &ctx);
std::span<const Record> records(const toolkit::Context &ctx);
const Record *find(const toolkit::Context &ctx, std::string_view id);

// One line of compact JSON: {"pass":N,"widgets":[{"id":…,"key":…,"x":…,"y":…,"w":…,"h":…,
// "enabled":…,"hovered":…},…]} with a newline; while a text field has focus, its caret's
// rectangle follows as "caret":{"x":…,"y":…,"w":…,"h":…} (a field's place, never its contents).
std::string pass_line(std::uint64_t pass, std::span<const Record> records,
                      const std::optional<toolkit::Rect> &caret = std::nullopt);

// The real binary's writer: turns recording on when VELMORA_PROBE_FILE names a file, and appends
// each pass's line to it. Write errors turn it off quietly: a probe never stops the program.
class FileWriter {
public:
  // Reads VELMORA_PROBE_FILE; without it the writer does nothing.
  static FileWriter from_environment();
  explicit FileWriter(std::string path) : path_(std::move(path)) {}
  bool active() const { return !path_.empty(); }
  // Call before the screens' pass (turns recording on and clears) and after it (writes).
  void start_pass(toolkit::Context &ctx) const;
  void finish_pass(const toolkit::Context &ctx);

private:
  std::string path_;
  std::uint64_t pass_ = 0;
};

} // namespace ui::probe
