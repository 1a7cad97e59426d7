/*
 * Keeps a list of widget records in the context's temporary memory and turns it into JSON lines.
 * Widgets add to the list through `record`, which does nothing until `set_recording` has switched
 * the registry on. `FileWriter` wraps a pass: `start_pass` switches recording on and empties the
 * list, the widgets record themselves, and `finish_pass` appends the result to the file.
 */
#include "ui/probe.hpp"

#include "common/json_writer.hpp"
#include "ui/toolkit/context.hpp"

#include <cstdio>
#include <cstdlib>

namespace ui::probe {
namespace {

struct Registry {
  bool on = false;
  std::vector<Record> records;
};

const toolkit::Id kRegistryId = toolkit::Id::from_text("velmora.probe.registry");

// Null until `set_recording` has first been called on this context; the readers treat that as off
// and empty.
Registry *existing(const toolkit::Context &ctx) {
  // get_temp is not const; the registry itself is only read here.
  return const_cast<toolkit::Context &>(ctx).get_temp<Registry>(kRegistryId);
}

} // namespace

// Switching on again keeps the records already held, while switching off drops them.
void set_recording(toolkit::Context &ctx, bool on) {
  auto &registry = ctx.get_temp_or_default<Registry>(kRegistryId);
  registry.on = on;
  if (!on) registry.records.clear();
}

bool recording(const toolkit::Context &ctx) {
  const Registry *registry = existing(ctx);
  return registry != nullptr && registry->on;
}

void record(toolkit::Context &ctx, std::string_view id, toolkit::Id key, const toolkit::Rect &rect,
            bool enabled, bool hovered) {
  // Looks up without creating, so an unprobed context gains no registry.
  Registry *registry = ctx.get_temp<Registry>(kRegistryId);
  if (registry == nullptr || !registry->on) return;
  // A widget painted twice in one pass (a measuring pass, then the real one) keeps its last place.
  for (Record &existing_record : registry->records) {
    if (existing_record.id == id) {
      // Replaced in place: the record keeps its first position in the list but takes the newest
      // values.
      existing_record = Record{std::string(id), key.value(), rect, enabled, hovered};
      return;
    }
  }
  registry->records.push_back(Record{std::string(id), key.value(), rect, enabled, hovered});
}

void record(toolkit::Context &ctx, std::string_view id, const toolkit::Response &response) {
  record(ctx, id, response.id, response.rect, response.enabled, response.hovered);
}

void begin_pass(toolkit::Context &ctx) {
  if (Registry *registry = ctx.get_temp<Registry>(kRegistryId)) registry->records.clear();
}

// The span points into the registry, so it holds only until the next `record`, `begin_pass` or
// switching off. The pointer from `find` has the same limit.
std::span<const Record> records(const toolkit::Context &ctx) {
  const Registry *registry = existing(ctx);
  if (registry == nullptr) return {};
  return registry->records;
}

const Record *find(const toolkit::Context &ctx, std::string_view id) {
  for (const Record &r : records(ctx))
    if (r.id == id) return &r;
  return nullptr;
}

std::string pass_line(std::uint64_t pass, std::span<const Record> records,
                      const std::optional<toolkit::Rect> &caret) {
  namespace jw = common::json_writer;
  std::string out;
  jw::ObjectWriter line(out);
  line.integer("pass", static_cast<std::int64_t>(pass));
  line.value("widgets", [&](std::string &o) {
    jw::append_array(o, records, [](std::string &w, const Record &r) {
      jw::ObjectWriter widget(w);
      // The key is written as an unsigned integer because a double would round 64-bit values above
      // 2^53.
      widget.string("id", r.id)
          .value("key", [&](std::string &k) { jw::append_uint(k, r.key); })
          .number("x", r.rect.min.x)
          .number("y", r.rect.min.y)
          .number("w", r.rect.width())
          .number("h", r.rect.height())
          .boolean("enabled", r.enabled)
          .boolean("hovered", r.hovered);
      widget.close();
    });
  });
  if (caret) {
    line.value("caret", [&](std::string &c) {
      jw::ObjectWriter place(c);
      place.number("x", caret->min.x)
          .number("y", caret->min.y)
          .number("w", caret->width())
          .number("h", caret->height());
      place.close();
    });
  }
  line.close();
  out += '\n';
  return out;
}

FileWriter FileWriter::from_environment() {
  const char *path = std::getenv("VELMORA_PROBE_FILE");
  return FileWriter(path == nullptr ? std::string() : std::string(path));
}

void FileWriter::start_pass(toolkit::Context &ctx) const {
  if (!active()) return;
  set_recording(ctx, true);
  begin_pass(ctx);
}

void FileWriter::finish_pass(const toolkit::Context &ctx) {
  if (!active()) return;
  // The number starts at 0 and advances before the file is opened.
  const std::string line = pass_line(pass_++, records(ctx), ctx.text_input_rect());
  // Opened and closed on every pass, so each finished line reaches the file without waiting for
  // exit.
  std::FILE *file = std::fopen(path_.c_str(), "ae");
  if (file == nullptr) {
    // An empty path makes `active()` false, so later passes return at once.
    path_.clear();
    return;
  }
  const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
  // `fclose` comes first in the test so the file is closed even after a short write; it can also
  // report a failed flush of buffered data.
  if (std::fclose(file) != 0 || !written) path_.clear();
}

} // namespace ui::probe
