// Helpers for tests that drive a real window on the test's own X server: input through XTest (the
// X server sees a real pointer and keyboard), captures of what the window shows, and loose
// comparison of screenshots against small checked-in reference images.
#pragma once

#include "support/gui/gui_folders.hpp"
#include "ui/toolkit/image.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::testing::gui {

// The X server the helpers below talk to from now on (":N"); empty is $DISPLAY, the default.
void use_display(std::string name);

// Moves the pointer to screen coordinates and presses and releases a button there.
void move_pointer(int x, int y);
void click(int x, int y, unsigned button = 1);
// Holds a button down where the pointer is, and lets it go: a drag between them.
void press_button(unsigned button = 1);
void release_button(unsigned button = 1);
// Presses and releases the key that types an ASCII character (letters and digits).
void type_character(char c);
// Presses keys by their X keysym names ("Control_L", "a", "BackSpace") in order, then releases
// them in reverse: a chord such as Ctrl+A.
void press_keys(std::initializer_list<const char *> keysyms);
// Types printable ASCII on a US layout: capitals and the shifted signs with Shift.
void type_text(std::string_view text);

// What the X server shows of a window (after the compositor-less present), top row first.
ui::toolkit::RgbaImage capture_window(std::uint64_t window);
// Captures until two in a row agree (at most `limit_ms`): what the window shows once it has drawn
// its frames, rather than whatever the server had before the first swap.
ui::toolkit::RgbaImage settled_capture(std::uint64_t window, int limit_ms = 10'000);
// Every `factor` × `factor` block averaged into one pixel: small references for whole windows.
ui::toolkit::RgbaImage shrink(const ui::toolkit::RgbaImage &image, int factor);
std::string window_class(std::uint64_t window); // "instance/class"
bool window_mapped(std::uint64_t window);
// The top-level window of the X server `display` (the environment's when empty) whose
// _NET_WM_NAME is exactly `name`.
std::optional<std::uint64_t> window_named(const std::string &display, const std::string &name);
// The first window whose WM_CLASS class is `class_name`, mapped or not.
std::optional<std::uint64_t> find_window(std::string_view class_name);
std::optional<ui::toolkit::RgbaImage> window_icon(std::uint64_t window); // from _NET_WM_ICON

// The part of `image` at (x, y) of size w × h, clipped to the image.
ui::toolkit::RgbaImage crop(const ui::toolkit::RgbaImage &image, int x, int y, int w, int h);
// Paints (x, y, w, h), clipped to the image, in one opaque grey: a part that changes from run to
// run (a relative time, a badge) then compares equal.
void cover(ui::toolkit::RgbaImage &image, int x, int y, int w, int h);

// A widget of a real program's probe file (VELMORA_PROBE_FILE): its rectangle in window points.
struct ProbeWidget {
  float x = 0, y = 0, w = 0, h = 0;
  bool enabled = false;
};
// The widgets of the file's last whole pass by their element ids; none while nothing was written.
std::map<std::string, ProbeWidget> last_probe_pass(const std::string &path);
// The focused text field's caret in the file's last whole pass; none while no field has focus.
std::optional<ProbeWidget> last_probe_caret(const std::string &path);
// Waits until the last pass shows the caret's middle within `area`'s height (window
// coordinates): the field clicked there has taken focus, and keys typed from now on reach it.
// `nudge` moves the pointer so the window draws another pass.
bool wait_for_caret_in(const std::string &probe, const ProbeWidget &area,
                       std::chrono::milliseconds limit, const std::function<void()> &nudge);
// Waits until two passes in a row of the probe file drew what `find` returns at one place
// (within a pixel: the signed-out card leans a fraction of one with the pointer). A card that
// changes its content is placed by its size of the pass before, or grows over a few passes, so a
// click aimed by an earlier pass can miss. `find` waits for the widget itself (none: give up);
// `nudge` moves the pointer so the window draws another pass.
std::optional<ProbeWidget> wait_until_still(const std::string &probe,
                                            std::chrono::milliseconds limit,
                                            const std::function<std::optional<ProbeWidget>()> &find,
                                            const std::function<void()> &nudge);

std::optional<ui::toolkit::RgbaImage> read_png(const std::string &path);
bool write_png(const std::string &path, const ui::toolkit::RgbaImage &image);

// Runs the widget gallery executable for one section (light or dark) with --screenshot and reads
// the frame it wrote; none when it did not run or wrote nothing readable.
std::optional<ui::toolkit::RgbaImage> gallery_screenshot(const std::string &gallery,
                                                         const std::string &section, bool dark);

struct Tolerance {
  int per_channel = 2;      // largest difference of a channel that still counts as equal
  int differing_pixels = 0; // how many pixels may differ by more
};

// Compares with tests/ui/.../reference/<name>.png. On a mismatch the image and an amplified
// difference are written beside the test log and named in the failure. With
// VELMORA_UPDATE_REFERENCES=1 the reference is written instead.
::testing::AssertionResult matches_reference(const ui::toolkit::RgbaImage &image,
                                             const std::string &name, Tolerance tolerance = {});

} // namespace velmora::testing::gui
