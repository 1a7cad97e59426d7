// The previews of an article draft's attached files: each picture decoded and shrunk, or each
// video's muted player opened, on a job thread of its own that answers once; the interface takes
// the answer without waiting, shows the picture or the video's newest frame, and covers it while
// the file is hidden as a spoiler.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>

#include "client_core/media_player.hpp"
#include "common/utf8.hpp"
#include "screens/article_ui.hpp"
#include "screens/attachment_bubbles.hpp"
#include "screens/attachment_files.hpp"
#include "screens/security_page.hpp"
#include "ui/avatars.hpp"
#include "ui/effects.hpp"
#include "ui/icons.hpp"
#include "ui/probe.hpp"

namespace article_ui {

namespace {

namespace af = screens::attachment_files;
namespace av = screens::avatars;
using ui::toolkit::Color32;
using ui::toolkit::Rect;
using ui::toolkit::RgbaImage;
using ui::toolkit::Vec2;

// Decoding refuses pictures above these from their header alone: the worker never allocates what
// a crafted header claims.
constexpr av::ImageLimits kPreviewImageLimits{.max_side = 16384,
                                              .max_decoded_bytes = std::size_t{160} << 20};

constexpr Color32 kErrorRed = Color32::from_rgb(255, 0, 0);
constexpr float kBarHeight = 28.0f;

// The GStreamer player of a video preview.
class MutedPlayer final : public Player {
public:
  explicit MutedPlayer(media_player::MediaPlayer player) : player_(std::move(player)) {}

  // Success is judged by the player's own flag after the request, not by a return value. The known
  // prefix is cut from the reason, so "Could not pause playback: busy" is returned as "busy" and a
  // caller can add its own wording without doubling it.
  std::expected<void, std::string> pause() override {
    player_.set_playing(false);
    if (!player_.playing) return {};
    constexpr std::string_view prefix = "Could not pause playback: ";
    std::string why = player_.error.value_or("the pipeline refused the change");
    if (why.starts_with(prefix)) why.erase(0, prefix.size());
    return std::unexpected(std::move(why));
  }
  void toggle_playback() override { player_.toggle_playback(); }
  PlayerState poll() override {
    const media_player::MediaSnapshot snapshot = player_.poll();
    return {snapshot.playing, snapshot.position, snapshot.duration, snapshot.error};
  }
  std::optional<RgbaImage> take_latest_frame() override {
    auto frame = player_.take_latest_frame();
    // A frame is passed on just when its buffer holds exactly four bytes per pixel, 230400 for 320
    // x 180. An empty or mismatched one is reported like "no new frame", which leaves the texture
    // shown so far in place.
    if (!frame || frame->width == 0 || frame->height == 0 ||
        frame->rgba.size() != static_cast<std::size_t>(frame->width) * frame->height * 4)
      return std::nullopt;
    return RgbaImage{static_cast<int>(frame->width), static_cast<int>(frame->height),
                     std::move(frame->rgba)};
  }

private:
  media_player::MediaPlayer player_;
};

// A name without an extension compares unequal to "svg" and so takes the ordinary picture path.
bool is_svg(const std::string &path) {
  return af::attachment_extension_from_name(std::filesystem::path(path).filename().string()) ==
         "svg";
}

// The span borrows the string's memory, so the string must outlive each use of it; the callers
// keep the file's bytes in a local until decoding is done.
std::span<const std::uint8_t> bytes_of(const std::string &text) {
  return {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
}

// Rounded up, without the float noise of an exact product (2000 x 0.48) rounding to one more.
std::uint32_t scaled_up(double side, double scale) {
  return static_cast<std::uint32_t>(std::max(1.0, std::ceil(side * scale - 1e-6)));
}

// The size that fits within the preview's bounds keeping the aspect: the binding side takes its
// bound, the other is rounded (at least 1); a picture that fits keeps its size.
std::pair<int, int> fitted(int w, int h) {
  if (w <= kPreviewMaxWidth && h <= kPreviewMaxHeight) return {w, h};
  // Compares the two aspect ratios by cross-multiplying in 64 bits, which needs no division and
  // cannot overflow an int. If the bounds were 100 x 50, a 400 x 100 picture would give 20000 >=
  // 10000: the width binds, and the height becomes 100 * 100 / 400 = 25.
  const auto wide = static_cast<std::int64_t>(w) * kPreviewMaxHeight >=
                    static_cast<std::int64_t>(h) * kPreviewMaxWidth;
  if (wide)
    return {kPreviewMaxWidth, std::max(1, static_cast<int>(std::lround(static_cast<double>(h) *
                                                                       kPreviewMaxWidth / w)))};
  return {
      std::max(1, static_cast<int>(std::lround(static_cast<double>(w) * kPreviewMaxHeight / h))),
      kPreviewMaxHeight};
}

// A box-filter shrink: every output pixel the mean of the source pixels it covers, averaged with
// premultiplied alpha so transparent pixels lend no colour. Each source pixel is read once.
RgbaImage box_thumbnail(const RgbaImage &image, int tw, int th) {
  // The target must not exceed the source on either side, which fitted ensures. With a larger
  // target some output columns or rows would receive no source pixel and come out transparent.
  if (tw == image.width && th == image.height) return image;
  const std::vector<std::uint8_t> source = av::rgba_to_premultiplied(image.pixels);
  const auto column_of = [&](int sx) {
    return static_cast<int>(static_cast<std::int64_t>(sx) * tw / image.width);
  };
  // The column mapping is worked out once and reused for each row. Shrinking 5 columns to 2 maps
  // them to 0, 0, 0, 1, 1, so column_count becomes 3 and 2: the boxes may differ in width by one,
  // and the mean has to divide by the real count.
  std::vector<int> out_column(static_cast<std::size_t>(image.width));
  std::vector<std::uint32_t> column_count(static_cast<std::size_t>(tw), 0);
  for (int sx = 0; sx < image.width; ++sx) {
    out_column[static_cast<std::size_t>(sx)] = column_of(sx);
    ++column_count[static_cast<std::size_t>(column_of(sx))];
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(tw) * th * 4);
  std::vector<std::uint64_t> sums(static_cast<std::size_t>(tw) * 4);
  int sy = 0;
  for (int oy = 0; oy < th; ++oy) {
    std::ranges::fill(sums, 0);
    std::uint32_t rows = 0;
    // sy is carried over from one output row to the next, so the source is walked once from top to
    // bottom. For 5 rows shrunk to 2, the first pass takes rows 0 to 2 and the second rows 3 and
    // 4. Resetting sy inside the outer loop would stop it at the first row that belongs to an
    // earlier output row.
    for (; sy < image.height && static_cast<std::int64_t>(sy) * th / image.height == oy; ++sy) {
      ++rows;
      const std::uint8_t *row = source.data() + static_cast<std::size_t>(sy) * image.width * 4;
      for (int sx = 0; sx < image.width; ++sx) {
        std::uint64_t *sum = sums.data() + static_cast<std::size_t>(out_column[sx]) * 4;
        for (int c = 0; c < 4; ++c)
          sum[c] += row[static_cast<std::size_t>(sx) * 4 + c];
      }
    }
    for (int ox = 0; ox < tw; ++ox) {
      // The number of source pixels in this box, kept at 1 or more so the division below is always
      // defined. Adding n / 2 rounds to the nearest value: a sum of 1001 over 6 pixels gives 1004
      // / 6 = 167, where plain division would give 166.
      const std::uint64_t n = std::max<std::uint64_t>(
          1, std::uint64_t{rows} * column_count[static_cast<std::size_t>(ox)]);
      for (int c = 0; c < 4; ++c)
        out[(static_cast<std::size_t>(oy) * tw + ox) * 4 + c] =
            static_cast<std::uint8_t>((sums[static_cast<std::size_t>(ox) * 4 + c] + n / 2) / n);
    }
  }
  return RgbaImage{tw, th, av::premultiplied_rgba_to_rgba(out)};
}

// Renders the drawing straight at its preview size, so no full-size bitmap is made and no box
// shrink is needed. The file is read under a size limit before anything is parsed.
DraftMediaResult prepare_svg(const std::string &path) {
  const auto bytes = ui::icons::read_bounded_file(path, av::kMaxSvgImageBytes);
  if (!bytes) return std::unexpected(bytes.error());
  const auto size = ui::icons::svg_size(bytes_of(*bytes));
  if (!size) return std::unexpected(size.error());
  // Sides below 1 are raised to 1, which keeps the divisions for the scale away from zero. The 1.0
  // in the minimum below keeps a small drawing at its own size instead of enlarging it.
  const double w = std::max(size->first, 1.0);
  const double h = std::max(size->second, 1.0);
  const double scale = std::min(
      {static_cast<double>(kPreviewMaxWidth) / w, static_cast<double>(kPreviewMaxHeight) / h, 1.0});
  const std::uint32_t tw = scaled_up(w, scale);
  const std::uint32_t th = scaled_up(h, scale);
  auto pixels = ui::icons::render_svg_rgba(bytes_of(*bytes), tw, th);
  if (!pixels) return std::unexpected(std::string("Could not decode SVG"));
  return RgbaImage{static_cast<int>(tw), static_cast<int>(th), std::move(*pixels)};
}

// Two limits apply in turn: one on the file's bytes while reading, one on the picture's dimensions
// and decoded size. The full-size picture lives just until this function returns; what goes back
// to the interface is the shrunk copy.
DraftMediaResult prepare_picture(const std::string &path) {
  const auto bytes = ui::icons::read_bounded_file(path, av::kMaxImageFileBytes);
  if (!bytes) return std::unexpected(bytes.error());
  const std::string extension =
      af::attachment_extension_from_name(std::filesystem::path(path).filename().string())
          .value_or("");
  auto image =
      av::decode_image_file_bytes_or_error(bytes_of(*bytes), extension, kPreviewImageLimits);
  if (!image) return std::unexpected(std::move(image.error()));
  const auto [tw, th] = fitted(image->width, image->height);
  return box_thumbnail(*image, tw, th);
}

// Rounds down, so 12.9 becomes "12", and a negative position becomes "0".
std::string whole_seconds(double seconds) {
  return std::to_string(static_cast<long long>(std::max(0.0, std::floor(seconds))));
}

} // namespace

// Does the slow work of a preview and is meant for the job thread. The result holds either
// finished pixels or an opened player; failures, including a file of another kind, are returned as
// text for the interface to keep.
DraftMediaResult prepare_draft_media(const std::string &path) {
  const af::AttachmentKind kind = af::attachment_kind_from_path(path);
  if (kind == af::AttachmentKind::video) {
    auto opened = media_player::MediaPlayer::open_location_with_quality_sources(path, {}, false);
    if (!opened) return std::unexpected(std::move(opened.error()));
    // A preview never makes a sound.
    opened->muted = true;
    opened->apply_volume();
    return std::shared_ptr<Player>(std::make_shared<MutedPlayer>(std::move(*opened)));
  }
  if (kind != af::AttachmentKind::image)
    return std::unexpected(std::string("Not a picture or a video"));
  return is_svg(path) ? prepare_svg(path) : prepare_picture(path);
}

// For a file that is neither picture nor video no worker is started, and show falls back to the
// file's name. Otherwise the thread owns its copy of the path and the sending end, so it does not
// refer back to the returned object, which may be moved or destroyed while the job runs.
DraftMedia DraftMedia::open(const std::string &path,
                            const screens::media_player_jobs::StartThread &start,
                            std::function<void()> wake) {
  DraftMedia media;
  const af::AttachmentKind kind = af::attachment_kind_from_path(path);
  if (kind != af::AttachmentKind::image && kind != af::AttachmentKind::video) return media;
  auto [sender, receiver] = common::channel::Channel<DraftMediaResult>::unbounded();
  media.worker.emplace(std::move(receiver));
  // A thread the system refuses drops the body with its sender: the next poll reads the worker
  // as stopped.
  (void)start([sender = std::move(sender), path, wake = std::move(wake)]() mutable {
    (void)sender.send(prepare_draft_media(path));
    // Called after the answer is sent, so a frame woken by it can already find the result in the
    // channel. An empty callback is allowed; show also polls on a timer.
    if (wake) wake();
  });
  return media;
}

void DraftMedia::upload(ui::toolkit::Context &ctx, const std::string &path,
                        const RgbaImage &image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return;
  // Video frames arrive here repeatedly, so the existing texture is updated in place when
  // possible. A new one is made for the first picture or when the update is refused.
  const bool replaced = texture && ui::icons::update_texture(ctx, texture->id(), image.width,
                                                             image.height, image.pixels);
  if (!replaced) {
    const auto made = ui::icons::upload_texture(ctx, "article-media:" + path, image.width,
                                                image.height, image.pixels);
    if (!made) return;
    texture.emplace(ui::icons::texture_release(ctx), *made);
  }
  // Recorded after the pixels are accepted. A failed upload returns earlier, so these sizes go on
  // describing the texture still held.
  texture_width = image.width;
  texture_height = image.height;
}

// Runs on the interface thread once per show. It collects the worker's single answer if there is
// one, then advances the player, so a player that has just arrived is polled in the same call.
void DraftMedia::poll(ui::toolkit::Context &ctx, const std::string &path) {
  if (worker) {
    auto answer = worker->try_recv();
    if (answer) {
      // The answer is a value of its own, so the channel can be dropped before it is read. It has
      // three layers: whether anything arrived, whether the preparation succeeded, and whether it
      // made a picture or a player.
      worker.reset();
      if (!*answer) {
        error = std::move(answer->error());
      } else if (auto *picture = std::get_if<RgbaImage>(&**answer)) {
        upload(ctx, path, *picture);
      } else {
        // The old player, if any, shuts down as it goes.
        player = std::move(std::get<std::shared_ptr<Player>>(**answer));
      }
    } else if (answer.error() == common::channel::TryRecvError::disconnected) {
      // Reached when the sender is gone without an answer. A channel that is merely empty matches
      // neither branch, and the worker stays for the next poll.
      worker.reset();
      error = std::string(kPreviewWorkerStopped);
    }
  }
  if (!player) return;
  player_state = player->poll();
  playing = player_state.playing;
  // A playback error is kept: later polls without one do not clear it.
  if (player_state.error) error = player_state.error;
  if (auto frame = player->take_latest_frame()) {
    upload(ctx, path, *frame);
    has_frame = true;
  }
}

// Polls before anything else, so loading goes on behind a closed spoiler too. A closed spoiler
// then returns before the texture or the controls are drawn; the remaining states share the code
// below it.
void DraftMedia::show(ui::toolkit::Ui &ui, const std::string &path, bool english,
                      ui::toolkit::Id spoiler_id, SpoilerState spoiler, float height) {
  ui::toolkit::Context &ctx = ui.ctx();
  poll(ctx, path);
  const auto text = [english](std::string_view russian, std::string_view english_text) {
    return english ? english_text : russian;
  };

  // Until a texture exists, a 320 x 180 place is reserved. Sides of at least 1 keep the scale's
  // divisions defined. A 640 x 360 picture in a space 400 wide and 300 high gets min(0.625, 0.83,
  // 1) = 0.625 and is drawn at 400 x 225.
  const Vec2 natural = texture ? Vec2{static_cast<float>(std::max(texture_width, 1)),
                                      static_cast<float>(std::max(texture_height, 1))}
                               : Vec2{320.0f, 180.0f};
  const Vec2 origin = ui.cursor().min;
  const float width = std::max(ui.available_size().x, 1.0f);
  const float scale = std::min({width / natural.x, std::max(height, 1.0f) / natural.y, 1.0f});
  const Rect rect = Rect::from_min_size(origin, natural * scale);
  // The picture uses rect, while the control bar is placed in this full area. A picture smaller
  // than the space therefore leaves the bar at the bottom of the area, not at the picture's own
  // edge.
  const Rect area = Rect::from_min_size(origin, {width, std::max(height, 1.0f)});

  if (spoiler == SpoilerState::closed) {
    // playing was refreshed by the poll above, so the request is repeated on each covered frame in
    // which the player still reports that it runs.
    if (playing) pause(*this);
    ui::toolkit::Response response = ui.allocate_rect(rect, ui::toolkit::Sense::click_only());
    response.on_hover_text(text("Показать медиа", "Reveal media"));
    if (ui::probe::recording(ctx)) ui::probe::record(ctx, "article-media-spoiler", response);
    screens::attachment_bubbles::paint_media_spoiler(ui, rect, spoiler_id, false,
                                                     text("Спойлер", "Spoiler"));
    if (response.clicked) {
      // The spoiler state was passed in by value, so this frame still ends covered; the repaint
      // brings the frame that can show the change.
      effects::set_spoiler_open(ctx, spoiler_id, true, ctx.input().pointer);
      ctx.request_repaint();
    }
    // Timed repaints continue under the cover just until the worker has answered and a video has
    // given its first frame or failed. After that a covered preview asks for no more frames.
    if (worker || (player && !has_frame && !error)) ctx.request_repaint_after(0.08);
    return;
  }

  const ui::toolkit::Response response = ui.allocate_rect(rect, ui::toolkit::Sense::hover());
  if (ui::probe::recording(ctx)) ui::probe::record(ctx, "article-media", response);
  const af::AttachmentKind kind = af::attachment_kind_from_path(path);
  // Three cases have no texture: another kind of file shows its name, a failed preview leaves the
  // place empty because its message comes below, and anything else shows the spinner, including a
  // player still waiting for its first frame.
  if (!texture) {
    ui::toolkit::Ui inside = ui.child_ui(rect, ui::toolkit::Layout{});
    if (kind != af::AttachmentKind::image && kind != af::AttachmentKind::video) {
      std::string name;
      common::utf8::append_valid(name, std::filesystem::path(path).filename().string());
      inside.label(name);
    } else if (!error) {
      screens::security_page::spinner(inside, ctx.input().time);
      inside.label(text("Загрузка предпросмотра…", "Loading preview…"));
    }
  } else {
    ui::toolkit::RectShape picture = ui::toolkit::RectShape::filled(
        rect, ui::toolkit::CornerRadius::same(8.0f), Color32::from_rgb(255, 255, 255));
    picture.fill_texture = texture->id();
    ui.painter().rect(std::move(picture));
  }
  if (player) {
    // The lower bound keeps the bar inside the area when that is less than 28 high: with a height
    // of 20 the bar starts at the area's top.
    const Rect bar = Rect{{area.min.x, std::max(area.max.y - kBarHeight, area.min.y)}, area.max};
    ui.painter().rect_filled(bar, ui::toolkit::CornerRadius::same(5.0f),
                             Color32::from_rgba_unmultiplied(0, 0, 0, 130));
    ui::toolkit::Ui controls = ui.child_ui(bar.shrunk(4.0f), ui::toolkit::Layout::left_to_right());
    const ui::toolkit::Response toggle = controls.button(playing ? "⏸" : "▶");
    if (ui::probe::recording(ctx)) ui::probe::record(ctx, "article-media-play", toggle);
    if (toggle.clicked) player->toggle_playback();
    // Uses the state polled at the start of this frame, so a click on the button shows its effect
    // after a later poll. An unknown duration is written as 0.
    controls.label(whole_seconds(player_state.position) + " / " +
                   whole_seconds(player_state.duration.value_or(0.0)) + " s");
    // About 30 frames a second, requested as long as a player exists, paused or not, because new
    // frames and the position are fetched by polling.
    ctx.request_repaint_after(0.033);
  } else if (worker) {
    ctx.request_repaint_after(0.08);
  }
  // Independent of the texture: a video that fails midway keeps its last frame on screen with the
  // message added. The detailed reason is in the hover text.
  if (error) {
    ui::toolkit::Response failed =
        ui.colored_label(kErrorRed, text("Не удалось показать медиа", "Could not preview media"));
    failed.on_hover_text(*error);
    if (ui::probe::recording(ctx)) ui::probe::record(ctx, "article-media-error", failed);
  }
  // Painted after the picture so that it lies over it. A preview whose state is neither open nor
  // closed gets no spoiler painting at all.
  if (spoiler == SpoilerState::open)
    screens::attachment_bubbles::paint_media_spoiler(ui, rect, spoiler_id, true, std::nullopt);
}

} // namespace article_ui
