/*
 * Drives a window under test as a user would and checks what it shows. Input goes through the
 * XTest extension and pictures are read back from the X server, both over the connection that
 * display() keeps for the name chosen with use_display(). Widget and caret positions come from a
 * probe file with one JSON document per line, one line per drawn pass; the wait functions poll
 * that file until a condition holds or time runs out. Captures can be cropped, covered or shrunk
 * before matches_reference() compares them with a stored PNG.
 */
#include "support/gui/gui_harness.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include "common/json.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmora::testing::gui {
namespace {

std::string &display_name() {
  static std::string name; // empty: $DISPLAY
  return name;
}

// A window of another client may go between listing it and asking about it; Xlib's default
// handler would end the test process for that.
int ignore_vanished_windows(::Display *, XErrorEvent *error) {
  // Returning lets the failed Xlib call report its failure through its result, which the callers
  // here check. Any other X error still ends the process.
  if (error->error_code == BadWindow || error->error_code == BadDrawable) return 0;
  std::fprintf(stderr, "X error %d (request %d)\n", error->error_code, error->request_code);
  std::abort();
}

// One connection of our own per X server, apart from SDL's: input sent here reaches the window as
// any user's.
::Display *display() {
  // A server is connected to on first use and its connection is kept, so switching names back and
  // forth reuses what is open. The reference stays valid because map entries do not move.
  static std::map<std::string, ::Display *> opened;
  ::Display *&d = opened[display_name()];
  if (d == nullptr) {
    d = XOpenDisplay(display_name().empty() ? nullptr : display_name().c_str());
    if (d == nullptr) std::abort();
    // The handler is global to the process, so it also covers errors on connections opened by
    // other code.
    XSetErrorHandler(ignore_vanished_windows);
  }
  return d;
}

// Sends the buffered requests and waits until the server has processed them; without it, events
// could stay in Xlib's output buffer.
void sync() { XSync(display(), False); }

} // namespace

// Takes effect at the next display() call. window_named() does not follow it, as it opens a
// connection by its own argument.
void use_display(std::string name) { display_name() = std::move(name); }

void move_pointer(int x, int y) {
  // The coordinates are relative to the root window, not to the window under test. The last
  // argument is a delay, and CurrentTime is 0, so the event is sent at once.
  XTestFakeMotionEvent(display(), DefaultScreen(display()), x, y, CurrentTime);
  sync();
}

void click(int x, int y, unsigned button) {
  // The move is synced before the press, so the button event lands on whatever is under the new
  // position.
  move_pointer(x, y);
  XTestFakeButtonEvent(display(), button, True, CurrentTime);
  XTestFakeButtonEvent(display(), button, False, CurrentTime);
  sync();
}

void press_button(unsigned button) {
  // The button stays down until release_button(); a drag is this call, then move_pointer(), then
  // the release.
  XTestFakeButtonEvent(display(), button, True, CurrentTime);
  sync();
}

void release_button(unsigned button) {
  XTestFakeButtonEvent(display(), button, False, CurrentTime);
  sync();
}

void type_character(char c) {
  // A keysym's name equals the character only for letters and digits; a comma, for instance, is
  // named "comma". No Shift is pressed here, so a capital would come out as its small letter.
  const char name[2] = {c, 0};
  const KeyCode code = XKeysymToKeycode(display(), XStringToKeysym(name));
  XTestFakeKeyEvent(display(), code, True, CurrentTime);
  XTestFakeKeyEvent(display(), code, False, CurrentTime);
  sync();
}

void press_keys(std::initializer_list<const char *> keysyms) {
  std::vector<KeyCode> codes;
  for (const char *name : keysyms)
    codes.push_back(XKeysymToKeycode(display(), XStringToKeysym(name)));
  // Keys go down in the given order and up in reverse, so a leading modifier encloses the rest:
  // {"Shift_L", "3"} gives Shift down, 3 down, 3 up, Shift up.
  for (const KeyCode code : codes)
    XTestFakeKeyEvent(display(), code, True, CurrentTime);
  for (auto code = codes.rbegin(); code != codes.rend(); ++code)
    XTestFakeKeyEvent(display(), *code, False, CurrentTime);
  sync();
}

void type_text(std::string_view text) {
  for (const char c : text) {
    const char name[2] = {c, 0};
    switch (c) {
    case ' ':
      press_keys({"space"});
      break;
    case '-':
      press_keys({"minus"});
      break;
    case ',':
      press_keys({"comma"});
      break;
    case ';':
      press_keys({"semicolon"});
      break;
    case '#':
      // Shift with 3 for '#' and with 2 for '@' holds for a US keyboard layout; under another
      // layout other characters would appear.
      press_keys({"Shift_L", "3"});
      break;
    case '@':
      press_keys({"Shift_L", "2"});
      break;
    case '.':
      press_keys({"period"});
      break;
    default:
      // The cast matters because isupper is undefined for negative values, which a plain char can
      // hold.
      if (std::isupper(static_cast<unsigned char>(c)))
        press_keys({"Shift_L", name});
      else
        type_character(c);
    }
  }
}

ui::toolkit::RgbaImage capture_window(std::uint64_t window) {
  ui::toolkit::RgbaImage image;
  XWindowAttributes attributes;
  // A window that has gone gives an image without pixels, not an error.
  if (XGetWindowAttributes(display(), window, &attributes) == 0) return image;
  // The window has to be viewable and inside the screen: otherwise the server answers BadMatch,
  // which the error handler above turns into an abort.
  XImage *x =
      XGetImage(display(), window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (x == nullptr) return image;
  image.width = attributes.width;
  image.height = attributes.height;
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  for (int y = 0; y < image.height; ++y)
    for (int xx = 0; xx < image.width; ++xx) {
      const unsigned long p = XGetPixel(x, xx, y);
      const auto i = (static_cast<std::size_t>(y) * image.width + xx) * 4;
      // The fixed shifts expect 8-bit channels laid out as 0xRRGGBB: pixel 0x336699 becomes 51,
      // 102, 153. Alpha is set to opaque regardless of the pixel's upper bits.
      image.pixels[i] = static_cast<std::uint8_t>((p & x->red_mask) >> 16);
      image.pixels[i + 1] = static_cast<std::uint8_t>((p & x->green_mask) >> 8);
      image.pixels[i + 2] = static_cast<std::uint8_t>(p & x->blue_mask);
      image.pixels[i + 3] = 255;
    }
  XDestroyImage(x);
  return image;
}

ui::toolkit::RgbaImage settled_capture(std::uint64_t window, int limit_ms) {
  ui::toolkit::RgbaImage last = capture_window(window);
  // Counts only the sleeps, not the time the captures take. A limit of 400 allows three further
  // captures, after 150, 300 and 450 ms. When it runs out, the last capture is returned even if
  // the window was still changing.
  for (int waited = 0; waited < limit_ms; waited += 150) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ui::toolkit::RgbaImage next = capture_window(window);
    if (next.width == last.width && next.height == last.height && next.pixels == last.pixels)
      return next;
    last = std::move(next);
  }
  return last;
}

ui::toolkit::RgbaImage shrink(const ui::toolkit::RgbaImage &image, int factor) {
  ui::toolkit::RgbaImage out;
  if (factor < 1) return out;
  // Rows and columns that do not fill a whole block are dropped: width 101 with factor 2 gives 50.
  out.width = image.width / factor;
  out.height = image.height / factor;
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  const int n = factor * factor;
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      for (int c = 0; c < 4; ++c) {
        int sum = 0;
        for (int dy = 0; dy < factor; ++dy)
          for (int dx = 0; dx < factor; ++dx)
            sum += image.pixels[((static_cast<std::size_t>(y) * factor + dy) * image.width +
                                 static_cast<std::size_t>(x) * factor + dx) *
                                    4 +
                                c];
        // Adding n / 2 rounds to nearest instead of down: with factor 2, a sum of 11 gives (11 +
        // 2) / 4 = 3, where plain division would give 2.
        out.pixels[(static_cast<std::size_t>(y) * out.width + x) * 4 + c] =
            static_cast<std::uint8_t>((sum + n / 2) / n);
      }
  return out;
}

ui::toolkit::RgbaImage crop(const ui::toolkit::RgbaImage &image, int x, int y, int w, int h) {
  ui::toolkit::RgbaImage out;
  const int x0 = std::clamp(x, 0, image.width), y0 = std::clamp(y, 0, image.height);
  // The right edge comes from the unclamped x, so the part outside the image is cut off, not
  // shifted in: x = -5 with w = 20 gives columns 0 to 14. A rectangle wholly outside gives a size
  // of 0.
  out.width = std::clamp(x + w, x0, image.width) - x0;
  out.height = std::clamp(y + h, y0, image.height) - y0;
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  for (int row = 0; row < out.height; ++row) {
    const auto from =
        image.pixels.begin() + ((static_cast<std::ptrdiff_t>(y0 + row) * image.width + x0) * 4);
    std::copy(from, from + static_cast<std::ptrdiff_t>(out.width) * 4,
              out.pixels.begin() + static_cast<std::ptrdiff_t>(row) * out.width * 4);
  }
  return out;
}

// Paints the rectangle opaque grey in place, cut to the image as in crop(). An area covered both
// in a capture and in its reference compares equal whatever was drawn there.
void cover(ui::toolkit::RgbaImage &image, int x, int y, int w, int h) {
  const int x0 = std::clamp(x, 0, image.width), x1 = std::clamp(x + w, x0, image.width);
  const int y0 = std::clamp(y, 0, image.height), y1 = std::clamp(y + h, y0, image.height);
  for (int row = y0; row < y1; ++row)
    for (int column = x0; column < x1; ++column) {
      const auto at = (static_cast<std::size_t>(row) * image.width + column) * 4;
      image.pixels[at] = image.pixels[at + 1] = image.pixels[at + 2] = 128;
      image.pixels[at + 3] = 255;
    }
}

namespace {

// The file's last whole pass; a line still being written does not parse, and counts as none.
nlohmann::json last_pass_line(const std::string &path) {
  std::ifstream in(path);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  // With exceptions off, a missing or empty file gives a discarded value, which callers have to
  // test for before reading from it.
  return nlohmann::json::parse(last, nullptr, false);
}

} // namespace

std::map<std::string, ProbeWidget> last_probe_pass(const std::string &path) {
  std::map<std::string, ProbeWidget> out;
  const auto doc = last_pass_line(path);
  if (doc.is_discarded() || !doc.contains("widgets")) return out;
  // Absent fields fall back to 0, false or an empty id, and of two widgets with the same id the
  // later one wins.
  for (const auto &w : doc["widgets"])
    out[w.value("id", "")] = ProbeWidget{w.value("x", 0.0f), w.value("y", 0.0f), w.value("w", 0.0f),
                                         w.value("h", 0.0f), w.value("enabled", false)};
  return out;
}

namespace {

bool same_place(const ProbeWidget &a, const ProbeWidget &b) {
  // Less than one unit of drift in each value counts as the same place: 10.0 and 10.9 match, 10.0
  // and 11.0 do not.
  const auto near = [](float p, float q) { return std::abs(p - q) < 1.0f; };
  return near(a.x, b.x) && near(a.y, b.y) && near(a.w, b.w) && near(a.h, b.h);
}

// Whole lines only: the one being written is no pass yet.
std::size_t probe_pass_count(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return static_cast<std::size_t>(
      std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

} // namespace

std::optional<ProbeWidget> last_probe_caret(const std::string &path) {
  const auto doc = last_pass_line(path);
  if (doc.is_discarded() || !doc.contains("caret") || !doc["caret"].is_object())
    return std::nullopt;
  const auto &c = doc["caret"];
  return ProbeWidget{c.value("x", 0.0f), c.value("y", 0.0f), c.value("w", 0.0f), c.value("h", 0.0f),
                     true};
}

bool wait_for_caret_in(const std::string &probe, const ProbeWidget &area,
                       std::chrono::milliseconds limit, const std::function<void()> &nudge) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < give_up) {
    if (const auto caret = last_probe_caret(probe)) {
      // Only the vertical position is checked. A caret at y 100 with height 20 has its middle at
      // 110, which lies in an area from 90 to 130.
      const float middle = caret->y + caret->h / 2;
      if (middle >= area.y && middle <= area.y + area.h) return true;
    }
    nudge();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::optional<ProbeWidget> wait_until_still(const std::string &probe,
                                            std::chrono::milliseconds limit,
                                            const std::function<std::optional<ProbeWidget>()> &find,
                                            const std::function<void()> &nudge) {
  std::optional<ProbeWidget> earlier;
  std::size_t earlier_pass = 0;
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < give_up) {
    // Counted before this read and after the earlier one: a larger count means `now` was drawn
    // by a later pass than `earlier`.
    const auto count = probe_pass_count(probe);
    const auto now = find();
    // A widget that cannot be found ends the wait at once; the limit is only for one that is still
    // moving.
    if (!now) return std::nullopt;
    if (earlier && count > earlier_pass && same_place(*now, *earlier)) return now;
    earlier = now;
    // Counted again because passes may have been written during find(). If the count rose from 5
    // to 6 meanwhile, the next look needs at least 7 to count as later.
    earlier_pass = probe_pass_count(probe);
    nudge();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

std::string window_class(std::uint64_t window) {
  XClassHint hint{};
  if (XGetClassHint(display(), window, &hint) == 0) return {};
  std::string result = std::string(hint.res_name ? hint.res_name : "") + "/" +
                       (hint.res_class ? hint.res_class : "");
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return result;
}

namespace {

// Searches depth first, testing each child before its descendants, because window managers often
// put a client's window inside a frame of their own. Only the class part of the hint is compared,
// not the instance name.
std::optional<std::uint64_t> find_below(::Window under, std::string_view class_name) {
  ::Window root = 0, parent = 0;
  ::Window *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display(), under, &root, &parent, &children, &count) == 0) return std::nullopt;
  std::optional<std::uint64_t> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XClassHint hint{};
    if (XGetClassHint(display(), children[i], &hint) != 0) {
      if (hint.res_class != nullptr && class_name == hint.res_class) found = children[i];
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    if (!found) found = find_below(children[i], class_name);
  }
  if (children != nullptr) XFree(children);
  return found;
}

} // namespace

std::optional<std::uint64_t> find_window(std::string_view class_name) {
  return find_below(DefaultRootWindow(display()), class_name);
}

bool window_mapped(std::uint64_t window) {
  XWindowAttributes attributes;
  // IsViewable requires all ancestors to be mapped too, so a mapped window inside an unmapped
  // parent gives false.
  return XGetWindowAttributes(display(), window, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

std::optional<ui::toolkit::RgbaImage> window_icon(std::uint64_t window) {
  const Atom property = XInternAtom(display(), "_NET_WM_ICON", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char *data = nullptr;
  if (XGetWindowProperty(display(), window, property, 0, 1 << 20, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) != Success ||
      data == nullptr)
    return std::nullopt;
  // Format 32 properties come back as longs: width, height, then ARGB pixels.
  const auto *values = reinterpret_cast<const unsigned long *>(data);
  std::optional<ui::toolkit::RgbaImage> icon;
  // The count is tested first, so that the two size values are read only if they exist. A 16x16
  // icon needs 2 + 256 = 258 values; anything after the first icon is ignored.
  if (count >= 2 && count >= 2 + values[0] * values[1]) {
    icon.emplace();
    icon->width = static_cast<int>(values[0]);
    icon->height = static_cast<int>(values[1]);
    icon->pixels.resize(values[0] * values[1] * 4);
    for (unsigned long i = 0; i < values[0] * values[1]; ++i) {
      // Reorders ARGB to RGBA: 0x80112233 is stored as the bytes 0x11, 0x22, 0x33, 0x80.
      const unsigned long argb = values[2 + i];
      icon->pixels[i * 4] = static_cast<std::uint8_t>(argb >> 16);
      icon->pixels[i * 4 + 1] = static_cast<std::uint8_t>(argb >> 8);
      icon->pixels[i * 4 + 2] = static_cast<std::uint8_t>(argb);
      icon->pixels[i * 4 + 3] = static_cast<std::uint8_t>(argb >> 24);
    }
  }
  XFree(data);
  return icon;
}

std::optional<ui::toolkit::RgbaImage> read_png(const std::string &path) {
  int w = 0;
  int h = 0;
  int channels = 0;
  // The final 4 makes the decoder deliver RGBA whatever the file holds; `channels` receives the
  // file's own count and is not used.
  unsigned char *data = stbi_load(path.c_str(), &w, &h, &channels, 4);
  if (data == nullptr) return std::nullopt;
  ui::toolkit::RgbaImage image;
  image.width = w;
  image.height = h;
  image.pixels.assign(data, data + static_cast<std::size_t>(w) * h * 4);
  stbi_image_free(data);
  return image;
}

std::optional<ui::toolkit::RgbaImage> gallery_screenshot(const std::string &gallery,
                                                         const std::string &section, bool dark) {
  const auto quoted = [](const std::string &text) { return "'" + text + "'"; };
  // The process id keeps test processes running at the same time from writing to the same file.
  const std::filesystem::path png =
      std::filesystem::temp_directory_path() /
      ("velmora-gallery-" + std::to_string(::getpid()) + "-" + section + ".png");
  const std::string command = quoted(gallery) + " --section " + quoted(section) +
                              (dark ? " --dark" : "") + " --screenshot " + quoted(png.string());
  if (std::system(command.c_str()) != 0) return std::nullopt;
  auto image = read_png(png.string());
  std::error_code ignored;
  std::filesystem::remove(png, ignored);
  return image;
}

bool write_png(const std::string &path, const ui::toolkit::RgbaImage &image) {
  return stbi_write_png(path.c_str(), image.width, image.height, 4, image.pixels.data(),
                        image.width * 4) != 0;
}

::testing::AssertionResult matches_reference(const ui::toolkit::RgbaImage &image,
                                             const std::string &name, Tolerance tolerance) {
  const std::filesystem::path reference =
      std::filesystem::path(reference_folder()) / (name + ".png");
  const char *update = std::getenv("VELMORA_UPDATE_REFERENCES");
  // In update mode the image replaces the reference and the check passes without comparing, so
  // such a run says nothing about whether the picture was right. Any value other than "1" compares
  // as usual.
  if (update != nullptr && std::string(update) == "1") {
    if (!write_png(reference.string(), image))
      return ::testing::AssertionFailure() << "could not write " << reference;
    return ::testing::AssertionSuccess();
  }
  const std::filesystem::path out_dir = std::filesystem::path(failure_folder());
  // Called only on the failing paths, so a match leaves no files behind. An empty diff means that
  // there was nothing to compare, and just the actual image is written.
  const auto keep = [&](const ui::toolkit::RgbaImage &diff) {
    std::error_code ignored;
    std::filesystem::create_directories(out_dir, ignored);
    write_png((out_dir / (name + ".actual.png")).string(), image);
    if (diff.width > 0) write_png((out_dir / (name + ".diff.png")).string(), diff);
    return (out_dir / (name + ".actual.png")).string();
  };
  const auto expected = read_png(reference.string());
  if (!expected) {
    return ::testing::AssertionFailure()
           << "no reference image " << reference << "; the image is in " << keep({});
  }
  // The loop below uses one index for both pixel arrays, so the sizes have to be equal before it
  // starts.
  if (expected->width != image.width || expected->height != image.height) {
    return ::testing::AssertionFailure()
           << "size " << image.width << "x" << image.height << " differs from the reference's "
           << expected->width << "x" << expected->height << "; the image is in " << keep({});
  }
  ui::toolkit::RgbaImage diff{image.width, image.height, image.pixels};
  int differing = 0;
  int worst = 0;
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    int largest = 0;
    for (std::size_t c = 0; c < 4; ++c)
      largest =
          std::max(largest, std::abs(int(image.pixels[i + c]) - int(expected->pixels[i + c])));
    worst = std::max(worst, largest);
    // A pixel counts once, by its worst channel, alpha included. With per_channel 2 and
    // differing_pixels 10, a pixel off by 2 is not counted, and the match fails from the eleventh
    // pixel that is off by 3 or more.
    if (largest > tolerance.per_channel) ++differing;
    // Scaled up to make faint differences visible: 3 is drawn as grey 48, and 16 or more as white.
    const auto shown = static_cast<std::uint8_t>(std::min(255, largest * 16));
    diff.pixels[i] = shown;
    diff.pixels[i + 1] = shown;
    diff.pixels[i + 2] = shown;
    diff.pixels[i + 3] = 255;
  }
  if (differing > tolerance.differing_pixels) {
    return ::testing::AssertionFailure()
           << differing << " pixels differ by more than " << tolerance.per_channel
           << " (largest difference " << worst << "); the image is in " << keep(diff);
  }
  return ::testing::AssertionSuccess();
}

std::optional<std::uint64_t> window_named(const std::string &display_name,
                                          const std::string &name) {
  Display *display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (display == nullptr) return std::nullopt;
  ::Window root = 0, parent = 0;
  ::Window *children = nullptr;
  unsigned count = 0;
  std::optional<std::uint64_t> found;
  // Looks at the root's direct children only, unlike find_below(), which descends.
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    for (unsigned i = 0; i < count && !found; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char *data = nullptr;
      if (XGetWindowProperty(display, children[i], net_name, 0, 1024, False, utf8, &type, &format,
                             &items, &after, &data) == Success &&
          data != nullptr) {
        // The property holds bytes, so `items` is the name's length in bytes, and the whole name
        // has to match.
        if (std::string(reinterpret_cast<char *>(data), items) == name) found = children[i];
        XFree(data);
      }
    }
    if (children != nullptr) XFree(children);
  }
  XCloseDisplay(display);
  return found;
}

} // namespace velmora::testing::gui
