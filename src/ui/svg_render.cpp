// SVG to pixels through librsvg and cairo. Documents are always loaded from bytes with no base
// file: librsvg then refuses every reference to another file, so a drawing shows only itself.

#include "ui/icons.hpp"

#include "common/utf8.hpp"
#include "ui/avatars.hpp"

#include <librsvg/rsvg.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <expected>
#include <memory>
#include <system_error>

namespace ui::icons {
namespace {

// unique_ptr skips its deleter for a null pointer, so a handle that failed to load never reaches
// g_object_unref.
struct GObjectUnref {
  void operator()(RsvgHandle *handle) const { g_object_unref(handle); }
};
struct CairoSurfaceDestroy {
  void operator()(cairo_surface_t *surface) const { cairo_surface_destroy(surface); }
};
struct CairoDestroy {
  void operator()(cairo_t *cr) const { cairo_destroy(cr); }
};
using Handle = std::unique_ptr<RsvgHandle, GObjectUnref>;

// Owns the parsed document together with the size every scale is computed from. The handle makes
// it move-only, so render takes it by reference and the caller keeps it alive during the call.
struct Drawing {
  Handle handle;
  double width = 0;
  double height = 0;
};

// Only a view over the same bytes: it copies nothing and must not outlive them.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

// The document and its size in pixels: its width and height, else its view box, else 100 x 100.
// The error is the reader's text.
std::expected<Drawing, std::string> parse(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::unexpected(std::string("The SVG file is empty"));
  if (bytes.size() > kMaxSvgBytes)
    return std::unexpected("The SVG file is larger than " + std::to_string(kMaxSvgBytes) +
                           " bytes");
  // Checked before the XML reader sees the bytes, so a UTF-16 document or a gzip-compressed
  // drawing is refused here with a plain message.
  if (!common::utf8::valid(as_text(bytes)))
    return std::unexpected(std::string("The SVG file is not UTF-8 text"));
  GError *error = nullptr;
  Handle handle(rsvg_handle_new_from_data(bytes.data(), bytes.size(), &error));
  // The message is copied out because the error object that owns it is freed next; the fixed text
  // covers a failure that came without a message.
  std::string reason = error != nullptr && error->message != nullptr
                           ? std::string(error->message)
                           : std::string("The SVG file could not be read");
  if (error != nullptr) g_error_free(error);
  if (!handle) return std::unexpected(std::move(reason));
  Drawing drawing;
  // Fails when the size depends on a viewport, as with percentages. Both sides then come from the
  // view box together: a width of 100% with a view box of 24 by 16 gives 24 x 16. The declared
  // lengths are fetched but not used.
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &drawing.width, &drawing.height)) {
    gboolean has_width = FALSE;
    gboolean has_height = FALSE;
    gboolean has_viewbox = FALSE;
    RsvgLength width{};
    RsvgLength height{};
    RsvgRectangle viewbox{};
    rsvg_handle_get_intrinsic_dimensions(handle.get(), &has_width, &width, &has_height, &height,
                                         &has_viewbox, &viewbox);
    drawing.width = has_viewbox ? viewbox.width : 100.0;
    drawing.height = has_viewbox ? viewbox.height : 100.0;
  }
  // The callers divide by these sizes, so a NaN or an infinity must stop here before it gets into
  // a transform.
  if (!std::isfinite(drawing.width) || !std::isfinite(drawing.height))
    return std::unexpected(std::string("The SVG file has no usable size"));
  // Moved last, since the size queries above still need the local handle.
  drawing.handle = std::move(handle);
  return drawing;
}

// Renders onto a transparent canvas after `place` set the transform; premultiplied RGBA bytes.
template <class Place>
std::optional<std::vector<std::uint8_t>> render(const Drawing &drawing, std::uint32_t width,
                                                std::uint32_t height, Place place) {
  // Tested before the casts to int and the allocation below, which rely on both sides being
  // non-zero and bounded.
  if (width == 0 || height == 0 || width > kMaxSvgCanvasSide || height > kMaxSvgCanvasSide)
    return std::nullopt;
  std::unique_ptr<cairo_surface_t, CairoSurfaceDestroy> surface(cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height)));
  // On failure cairo returns a surface in an error state, not null, so only the status tells
  // whether it can be used.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  {
    // The context lives in its own block, so it is destroyed before the pixels are read.
    std::unique_ptr<cairo_t, CairoDestroy> cr(cairo_create(surface.get()));
    place(cr.get());
    // The viewport is in the drawing's own units; the transform from `place` maps it to canvas
    // pixels, so it has to be set before rendering.
    const RsvgRectangle viewport{0, 0, drawing.width, drawing.height};
    GError *error = nullptr;
    const bool ok =
        rsvg_handle_render_document(drawing.handle.get(), cr.get(), &viewport, &error) != FALSE;
    if (error != nullptr) g_error_free(error);
    // A cairo context keeps its first error, so this one check also covers the calls made in
    // `place`.
    if (!ok || cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  }
  // Finishes pending drawing; cairo requires this before the pixel memory is read directly.
  cairo_surface_flush(surface.get());
  const unsigned char *data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  if (data == nullptr) return std::nullopt;
  // The cast comes first so that the whole product is computed in size_t.
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  std::size_t out = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    // Rows are stepped by the stride, which cairo chooses and which may exceed width * 4; the
    // output is tightly packed.
    const unsigned char *row = data + static_cast<std::ptrdiff_t>(y) * stride;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t argb = 0; // cairo's native-endian premultiplied ARGB
      // Reading a whole native integer makes the shifts below independent of byte order:
      // 0x80402010 is written as 40 20 10 80, that is R, G, B, A.
      std::memcpy(&argb, row + static_cast<std::size_t>(x) * 4, 4);
      rgba[out++] = static_cast<std::uint8_t>(argb >> 16);
      rgba[out++] = static_cast<std::uint8_t>(argb >> 8);
      rgba[out++] = static_cast<std::uint8_t>(argb);
      rgba[out++] = static_cast<std::uint8_t>(argb >> 24);
    }
  }
  return rgba;
}

std::optional<std::vector<std::uint8_t>>
render_stretched(std::span<const std::uint8_t> svg, std::uint32_t width, std::uint32_t height) {
  const auto drawing = parse(svg);
  if (!drawing) return std::nullopt;
  return render(*drawing, width, height, [&](cairo_t *cr) {
    // Each axis is scaled on its own, so proportions may change: 24 x 24 drawn into 48 x 96 is
    // scaled by 2 and 4. The lower bound of 1 keeps a zero size from dividing.
    cairo_scale(cr, width / std::max(drawing->width, 1.0), height / std::max(drawing->height, 1.0));
  });
}

} // namespace

// Turns pixels into white with coverage in alpha: premultiplied 128, 0, 0, 128 becomes 255, 255,
// 255, 128. The length is rounded down to whole pixels, so 10 input bytes give 8 and the loop
// never reads past the end.
std::vector<std::uint8_t> svg_mask_rgba(std::span<const std::uint8_t> rgba) {
  std::vector<std::uint8_t> mask(rgba.size() / 4 * 4);
  for (std::size_t i = 0; i < mask.size(); i += 4) {
    const std::uint8_t alpha = std::max({rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]});
    mask[i] = mask[i + 1] = mask[i + 2] = 255;
    mask[i + 3] = alpha;
  }
  return mask;
}

std::optional<std::vector<std::uint8_t>> rasterize_icon_mask(std::string_view svg,
                                                             std::uint32_t pixel_size) {
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t *>(svg.data()), svg.size());
  auto rendered = render_stretched(bytes, pixel_size, pixel_size);
  if (!rendered) return std::nullopt;
  // The premultiplied pixels go in as they are, because the mask discards colour anyway.
  return svg_mask_rgba(*rendered);
}

std::optional<std::vector<std::uint8_t>>
render_svg_rgba(std::span<const std::uint8_t> svg, std::uint32_t width, std::uint32_t height) {
  auto rendered = render_stretched(svg, width, height);
  if (!rendered) return std::nullopt;
  return screens::avatars::premultiplied_rgba_to_rgba(*rendered);
}

// Parses without rendering and, unlike the render functions, passes on the reason for a failure.
std::expected<std::pair<double, double>, std::string> svg_size(std::span<const std::uint8_t> svg) {
  auto drawing = parse(svg);
  if (!drawing) return std::unexpected(std::move(drawing.error()));
  return std::pair{drawing->width, drawing->height};
}

std::optional<std::vector<std::uint8_t>> render_svg_avatar_rgba(std::span<const std::uint8_t> svg,
                                                                std::uint32_t size) {
  const auto drawing = parse(svg);
  if (!drawing) return std::nullopt;
  const double side = static_cast<double>(size);
  // Scales by the shorter side so that the square is covered and the longer side is cropped. For
  // 200 x 100 at size 512 the scale is 5.12 and the drawing becomes 1024 x 512.
  const double scale = side / std::max(std::min(drawing->width, drawing->height), 1.0);
  auto rendered = render(*drawing, size, size, [&](cairo_t *cr) {
    // Centres the drawing: in that example x shifts by -256, cutting 256 pixels from either side.
    // Translating before scaling keeps the offset in canvas pixels.
    cairo_translate(cr, (side - drawing->width * scale) / 2, (side - drawing->height * scale) / 2);
    cairo_scale(cr, scale, scale);
  });
  if (!rendered) return std::nullopt;
  return screens::avatars::premultiplied_rgba_to_rgba(*rendered);
}

std::expected<std::string, std::string> read_bounded_file(const std::filesystem::path &path,
                                                          std::size_t limit) {
  // O_NONBLOCK so that a FIFO planted under the name cannot hold the interface thread.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::unexpected(std::system_category().message(errno));
  // Closes the descriptor on every return below; it points at `fd`, which is declared earlier and
  // so outlives it.
  const auto close_fd =
      std::unique_ptr<const int, void (*)(const int *)>(&fd, [](const int *f) { ::close(*f); });
  struct stat info {};
  // Asks the open descriptor, not the path, so the checks apply to the very file that is read even
  // if the name is replaced meanwhile.
  if (::fstat(fd, &info) != 0) return std::unexpected(std::system_category().message(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("not a regular file"));
  const std::string too_large = "larger than " + std::to_string(limit) + " bytes";
  if (static_cast<std::uintmax_t>(info.st_size) > limit) return std::unexpected(too_large);
  // Read to the end whatever the size said: a file that grows meanwhile is refused, never cut.
  std::string bytes;
  char chunk[16384];
  while (true) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      // A signal interrupted the read before any data arrived, so it is simply repeated.
      if (errno == EINTR) continue;
      return std::unexpected(std::system_category().message(errno));
    }
    // Only end of file returns the contents; an empty file gives an empty string, not an error.
    if (got == 0) return bytes;
    // Tested before appending, so the buffer never exceeds the limit; exactly `limit` bytes are
    // still accepted.
    if (bytes.size() + static_cast<std::size_t>(got) > limit) return std::unexpected(too_large);
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
}

std::expected<toolkit::RgbaImage, std::string>
normalized_svg_avatar_image(const std::filesystem::path &path) {
  constexpr std::uint32_t side = 512;
  const auto bytes = read_bounded_file(path, kMaxAvatarFileBytes);
  if (!bytes) return std::unexpected("Could not read the avatar: " + bytes.error());
  // The parser applies its own size limit on top of the file limit, and its reason is lost here
  // because the renderer returns only an optional.
  auto pixels = render_svg_avatar_rgba(
      std::span(reinterpret_cast<const std::uint8_t *>(bytes->data()), bytes->size()), side);
  if (!pixels) return std::unexpected(std::string("Could not render the SVG avatar."));
  // The image needs 512 * 512 * 4 = 1048576 bytes, so a shorter buffer must not be paired with
  // these dimensions.
  if (pixels->size() < static_cast<std::size_t>(side) * side * 4)
    return std::unexpected(std::string("Could not prepare the avatar image."));
  return toolkit::RgbaImage{static_cast<int>(side), static_cast<int>(side), std::move(*pixels)};
}

} // namespace ui::icons
