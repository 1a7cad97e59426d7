/*
 * Decodes a GIF with giflib and encodes it as VP8 in WebM through a GStreamer pipeline. GifFrames
 * yields one composed RGBA screen and its delay per call, and convert_gif_native copies each into
 * a buffer with a running timestamp and pushes it into appsrc. The copy has to be made before the
 * next frame is decoded, because the pixel store is reused. After the last frame the stream is
 * ended, and success is reported only when the pipeline's end-of-stream message arrives.
 */
#include "screens/gif_webm.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gif_lib.h>
#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "client_core/media_player.hpp"

namespace screens::gif_webm {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// GifErrorString returns null for a code it does not know, and a std::string must not be built
// from null.
std::string gif_error(int code) {
  const char *text = GifErrorString(code);
  return text != nullptr ? text : "GIF decoding failed";
}

// One GIF read frame by frame, each composed onto the logical screen.
class GifFrames {
public:
  // `gif_` is null when open was never called or failed; otherwise closing the handle also closes
  // the file descriptor.
  ~GifFrames() {
    if (gif_ != nullptr) {
      int ignored = 0;
      DGifCloseFile(gif_, &ignored);
    }
  }

  // Has to succeed before next() is called, since it sets the handle and sizes the canvas.
  std::expected<void, std::string> open(const fs::path &path) {
    // Opening a FIFO for reading would wait for a writer; O_NONBLOCK makes the open return at
    // once. The flag is then taken off so that giflib's reads behave as on an ordinary file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()).message());
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int error = 0;
    gif_ = DGifOpenFileHandle(fd, &error); // closes `fd` with the handle, or on failure
    if (gif_ == nullptr) return std::unexpected(gif_error(error));
    width_ = gif_->SWidth;
    height_ = gif_->SHeight;
    // The size comes from the file's header, so it is checked before memory is taken for it. The
    // largest screen, 4096 × 4096, needs 67,108,864 bytes.
    if (width_ <= 0 || height_ <= 0)
      return std::unexpected(std::string("GIF dimensions are invalid"));
    if (width_ > max_side || height_ > max_side ||
        static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4 > max_allocation)
      return std::unexpected(std::string("GIF image exceeds the decoder's limits"));
    // Every pixel starts transparent black; the GIF's own background colour is not used.
    canvas_.assign(static_cast<std::size_t>(width_) * height_ * 4, 0);
    return {};
  }

  int width() const { return width_; }
  int height() const { return height_; }

  // The next frame's delay in centiseconds with its RGBA pixels in `frame()`, none at the end.
  std::expected<std::optional<unsigned>, std::string> next() {
    // Fresh for each call, so a graphic control block applies only to the image that follows it.
    // Without one the frame has delay 0, no transparent index and no disposal.
    GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    for (;;) {
      GifRecordType type = UNDEFINED_RECORD_TYPE;
      if (DGifGetRecordType(gif_, &type) == GIF_ERROR)
        return std::unexpected(gif_error(gif_->Error));
      if (type == TERMINATE_RECORD_TYPE) return std::nullopt;
      if (type == EXTENSION_RECORD_TYPE) {
        int code = 0;
        GifByteType *block = nullptr;
        if (DGifGetExtension(gif_, &code, &block) == GIF_ERROR)
          return std::unexpected(gif_error(gif_->Error));
        // The block's first byte is its length and the control data begins after it, hence `block
        // + 1`. One shorter than 4 bytes is passed over and the defaults stay.
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4)
          DGifExtensionToGCB(block[0], block + 1, &control);
        // All sub-blocks of the extension have to be read, up to the null that ends them, or the
        // next record would be looked for in the middle of this one.
        while (block != nullptr)
          if (DGifGetExtensionNext(gif_, &block) == GIF_ERROR)
            return std::unexpected(gif_error(gif_->Error));
        continue;
      }
      if (type != IMAGE_DESC_RECORD_TYPE) continue;
      if (DGifGetImageDesc(gif_) == GIF_ERROR) return std::unexpected(gif_error(gif_->Error));
      if (auto drawn = draw(control); !drawn) return std::unexpected(std::move(drawn.error()));
      return static_cast<unsigned>(std::max(control.DelayTime, 0));
    }
  }

  const std::vector<std::uint8_t> &frame() const { return frame_; }

private:
  // The image just described, drawn over what the last frame left, then that frame's disposal.
  std::expected<void, std::string> draw(const GraphicsControlBlock &control) {
    const GifImageDesc &d = gif_->Image;
    // An image's own colour map takes precedence over the one shared by the whole file.
    const ColorMapObject *colours = d.ColorMap != nullptr ? d.ColorMap : gif_->SColorMap;
    if (colours == nullptr) return std::unexpected(gif_error(D_GIF_ERR_NO_COLOR_MAP));
    // The image has its own size, apart from the logical screen's, so it needs its own limit
    // before the index buffer is allocated.
    if (d.Width <= 0 || d.Height <= 0 || d.Width > max_side || d.Height > max_side)
      return std::unexpected(std::string("GIF image exceeds the decoder's limits"));
    std::vector<GifPixelType> pixels(static_cast<std::size_t>(d.Width) * d.Height);
    const auto row = [&](int y) { return pixels.data() + static_cast<std::size_t>(y) * d.Width; };
    // Interlaced rows arrive in four passes but are stored at their final place. For 10 rows the
    // order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    if (d.Interlace) {
      constexpr int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < d.Height; y += step[pass])
          if (DGifGetLine(gif_, row(y), d.Width) == GIF_ERROR)
            return std::unexpected(gif_error(gif_->Error));
    } else {
      for (int y = 0; y < d.Height; ++y)
        if (DGifGetLine(gif_, row(y), d.Width) == GIF_ERROR)
          return std::unexpected(gif_error(gif_->Error));
    }
    // The whole canvas is copied only when this frame has to be undone afterwards.
    const std::vector<std::uint8_t> before =
        control.DisposalMode == DISPOSE_PREVIOUS ? canvas_ : std::vector<std::uint8_t>{};
    for (int y = 0; y < d.Height; ++y) {
      // Image coordinates are moved onto the screen and whatever falls outside is dropped: on a
      // screen 100 wide, an image 20 wide at Left 90 loses its last 10 columns.
      const int cy = d.Top + y;
      if (cy < 0 || cy >= height_) continue;
      for (int x = 0; x < d.Width; ++x) {
        const int cx = d.Left + x;
        if (cx < 0 || cx >= width_) continue;
        const int index = row(y)[x];
        // A skipped pixel keeps what earlier frames left there. An index past the colour map is
        // treated the same way, which also keeps the lookup in range.
        if (index == control.TransparentColor || index >= colours->ColorCount) continue;
        // Four bytes per pixel, row by row: with width 100, the pixel at x 3, y 2 starts at (2 ×
        // 100 + 3) × 4 = 812.
        std::uint8_t *p = &canvas_[(static_cast<std::size_t>(cy) * width_ + cx) * 4];
        p[0] = colours->Colors[index].Red;
        p[1] = colours->Colors[index].Green;
        p[2] = colours->Colors[index].Blue;
        p[3] = 255;
      }
    }
    // Copied before the disposal, which changes only what the next frame is drawn over, not what
    // this one shows.
    frame_ = canvas_;
    if (control.DisposalMode == DISPOSE_PREVIOUS) {
      canvas_ = before;
    } else if (control.DisposalMode == DISPOSE_BACKGROUND) {
      // Clears just this image's rectangle, cut to the screen, back to transparent.
      for (int y = std::max(d.Top, 0); y < std::min(d.Top + d.Height, height_); ++y)
        for (int x = std::max(d.Left, 0); x < std::min(d.Left + d.Width, width_); ++x)
          std::memset(&canvas_[(static_cast<std::size_t>(y) * width_ + x) * 4], 0, 4);
    }
    return {};
  }

  GifFileType *gif_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  // Carries the picture from one frame to the next, while `frame_` holds the finished copy that
  // callers read until the next draw.
  std::vector<std::uint8_t> canvas_;
  std::vector<std::uint8_t> frame_;
};

// Gives back one GStreamer reference, for the pipeline and the bus held in unique_ptr.
struct Unref {
  void operator()(gpointer object) const { gst_object_unref(object); }
};

// A null message is what a timed wait on the bus returns when it runs out.
std::string message_text(GstMessage *message) {
  if (message == nullptr) return "None";
  if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR)
    return std::string(GST_MESSAGE_TYPE_NAME(message));
  GError *error = nullptr;
  gchar *debug = nullptr;
  // The parsed error and debug text belong to the caller, so both are freed once copied.
  gst_message_parse_error(message, &error, &debug);
  std::string text = error != nullptr ? error->message : "error";
  if (debug != nullptr) text += std::string(" (") + debug + ")";
  if (error != nullptr) g_error_free(error);
  g_free(debug);
  return text;
}

} // namespace

std::pair<int, int> video_size(int width, int height) {
  // One factor serves both sides, so the proportions hold: 8 × 4 gives max(1, 2, 4) = 4 and thus
  // 32 × 16. The floor of 1.0 means a large GIF is never shrunk.
  const double s = std::max({1.0, 16.0 / std::max(width, 1), 16.0 / std::max(height, 1)});
  // Odd sides go up by one, 17 × 33 to 18 × 34, because I420 stores colour at half the width and
  // height.
  auto even = [](long v) { return static_cast<int>(v % 2 == 1 ? v + 1 : v); };
  return {even(std::lround(width * s)), even(std::lround(height * s))};
}

std::uint64_t frame_nanoseconds(unsigned centiseconds) {
  // A centisecond is 10,000,000 ns, so a delay of 5 gives 50,000,000, while 0 is raised to one
  // centisecond. The widening comes before the product, which could overflow 32 bits.
  return std::max<std::uint64_t>(std::uint64_t{centiseconds} * 10'000'000, 10'000'000);
}

std::expected<void, std::string> convert_gif_native(const fs::path &gif, const fs::path &output,
                                                    std::chrono::milliseconds limit) {
  // GStreamer has to be initialised before any other call to it.
  if (auto started = media_player::initialize_gstreamer(); !started)
    return std::unexpected(std::move(started.error()));
  GifFrames frames;
  if (auto opened = frames.open(gif); !opened) return std::unexpected(std::move(opened.error()));
  const int width = frames.width(), height = frames.height();
  const auto [out_width, out_height] = video_size(width, height);

  GstElement *pipeline_raw = gst_pipeline_new("gif-webm");
  if (pipeline_raw == nullptr) return std::unexpected(std::string("Could not create a pipeline"));
  const std::unique_ptr<GstElement, Unref> pipeline(pipeline_raw);
  // The order counts twice: neighbours are linked in this order, and the properties below are set
  // by index, 3 for the capsfilter, 4 for the encoder and 6 for the sink.
  const char *factories[] = {"appsrc", "videoconvert", "videoscale", "capsfilter",
                             "vp8enc", "webmmux",      "filesink"};
  std::vector<GstElement *> elements;
  for (const char *factory : factories) {
    GstElement *element = gst_element_factory_make(factory, nullptr);
    if (element == nullptr)
      return std::unexpected(std::string("GStreamer element ") + factory + " is missing");
    if (!gst_bin_add(GST_BIN(pipeline.get()), element))
      return std::unexpected(std::string("Could not add ") + factory + " to the pipeline");
    // The bin owns the element once it is added, so these pointers are borrowed and last as long
    // as the pipeline.
    elements.push_back(element);
  }
  GstElement *source = elements[0];
  // 100/1 matches the GIF's centisecond clock; how long a frame really shows comes from the
  // buffer's timestamp and duration.
  GstCaps *raw = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA", "width",
                                     G_TYPE_INT, width, "height", G_TYPE_INT, height, "framerate",
                                     GST_TYPE_FRACTION, 100, 1, nullptr);
  g_object_set(source, "caps", raw, "format", GST_FORMAT_TIME, nullptr);
  gst_caps_unref(raw);
  // These caps, placed after the converter and the scaler, are what make them produce I420 at the
  // even output size.
  GstCaps *scaled =
      gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                          out_width, "height", G_TYPE_INT, out_height, nullptr);
  g_object_set(elements[3], "caps", scaled, nullptr);
  gst_caps_unref(scaled);
  // The cast matters: the arguments are variadic, and this property is read as a 64-bit integer.
  g_object_set(elements[4], "deadline", static_cast<gint64>(1), "cpu-used", 4, nullptr);
  g_object_set(elements[6], "location", output.c_str(), nullptr);
  for (std::size_t i = 0; i + 1 < elements.size(); ++i)
    if (!gst_element_link(elements[i], elements[i + 1]))
      return std::unexpected(std::string("Could not link the GIF conversion pipeline"));

  if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return std::unexpected(std::string("Could not start the GIF conversion pipeline"));
  // From here the pipeline is stopped whatever the outcome.
  struct Stop {
    // Declared after `pipeline` and so destroyed before it: the state goes to NULL while the
    // pipeline is still held.
    GstElement *pipeline;
    ~Stop() { gst_element_set_state(pipeline, GST_STATE_NULL); }
  } stop{pipeline.get()};
  GstBus *bus_raw = gst_element_get_bus(pipeline.get());
  if (bus_raw == nullptr) return std::unexpected(std::string("No conversion bus"));
  const std::unique_ptr<GstBus, Unref> bus(bus_raw);
  const auto deadline = Clock::now() + limit;
  // Two RGBA frames in bytes. A 100 × 50 GIF takes 20,000 bytes a frame, so pushing goes on while
  // 40,000 or fewer are waiting.
  const std::uint64_t ahead = static_cast<std::uint64_t>(width) * height * 8;
  GstClockTime running = 0;
  bool pushed = false;
  for (;;) {
    auto next = frames.next();
    if (!next) return std::unexpected(std::move(next.error()));
    if (!*next) break;
    const std::uint64_t duration = frame_nanoseconds(**next);
    for (;;) {
      guint64 queued = 0;
      g_object_get(source, "current-level-bytes", &queued, nullptr);
      if (queued <= ahead) break;
      // The wait of up to 10 ms is both the pause between looks at the queue and the watch for
      // errors. A failed encoder would no longer drain the queue, and the loop would run on to the
      // deadline.
      GstMessage *error =
          gst_bus_timed_pop_filtered(bus.get(), 10 * GST_MSECOND, GST_MESSAGE_ERROR);
      if (error != nullptr) {
        std::string text = "GIF encoder: " + message_text(error);
        gst_message_unref(error);
        return std::unexpected(std::move(text));
      }
      if (Clock::now() >= deadline) return std::unexpected(std::string("GIF conversion timed out"));
    }
    // Checked again here because the queue may never fill, and then the inner loop leaves before
    // its own check.
    if (Clock::now() >= deadline) return std::unexpected(std::string("GIF conversion timed out"));
    const std::vector<std::uint8_t> &pixels = frames.frame();
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, pixels.size(), nullptr);
    if (buffer == nullptr) return std::unexpected(std::string("GIF buffer is not writable"));
    gst_buffer_fill(buffer, 0, pixels.data(), pixels.size());
    // Each frame starts where the previous one ended: delays of 5, 0 and 10 give starts of 0, 50
    // and 60 ms.
    GST_BUFFER_PTS(buffer) = running;
    GST_BUFFER_DURATION(buffer) = duration;
    // Tested by subtraction before the sum is made, since the sum itself would wrap around.
    if (running > G_MAXUINT64 - duration) {
      gst_buffer_unref(buffer);
      return std::unexpected(std::string("GIF duration is too large"));
    }
    running += duration;
    GstFlowReturn flow = GST_FLOW_OK;
    g_signal_emit_by_name(source, "push-buffer", buffer, &flow);
    // The push-buffer signal takes its own reference, so ours is dropped whether or not the push
    // worked.
    gst_buffer_unref(buffer);
    if (flow != GST_FLOW_OK) return std::unexpected(std::string(gst_flow_get_name(flow)));
    pushed = true;
  }
  if (!pushed) return std::unexpected(std::string("GIF has no frames"));
  GstFlowReturn flow = GST_FLOW_OK;
  // Lets the muxer finish the file. The output is complete only when the end-of-stream message
  // comes back on the bus.
  g_signal_emit_by_name(source, "end-of-stream", &flow);
  if (flow != GST_FLOW_OK) return std::unexpected(std::string(gst_flow_get_name(flow)));
  // Clamped at 0, because a negative rest turned into the unsigned GstClockTime would become an
  // enormous wait.
  const auto left = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count());
  GstMessage *end =
      gst_bus_timed_pop_filtered(bus.get(), static_cast<GstClockTime>(left),
                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  if (end != nullptr && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS) {
    gst_message_unref(end);
    return {};
  }
  // With no message before the deadline `end` is null, and the text reads "GIF conversion failed:
  // None".
  std::string text = "GIF conversion failed: " + message_text(end);
  if (end != nullptr) gst_message_unref(end);
  return std::unexpected(std::move(text));
}

} // namespace screens::gif_webm
