/*
 * Turns one source video into one HLS variant by running ffmpeg a single time. encode_variant
 * drives the rest: it resolves the source, finds ffmpeg, settles on a rung, creates that rung's
 * folder and runs the encode inside it. The output names handed to ffmpeg are bare file names, so
 * the child's working folder alone decides where the playlist and segments land. A height is
 * probed just when the requested quality leaves the rung open, and a failed probe does not stop
 * the encode.
 */
#include "client_core/service/video_variants.hpp"

#include <charconv>
#include <cstdlib>
#include <system_error>

#include "client_core/child_process.hpp"
#include "common/utf8.hpp"

namespace client_core::service::video_variants {
namespace {

namespace fs = std::filesystem;

// ffprobe prints one number; anything longer is not an answer.
constexpr size_t probe_output_limit = 4096;

// The error_code overload makes a missing or unreadable path answer false instead of throwing.
bool regular_file(const fs::path &path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// Accepts a complete decimal number and nothing else: "+720" gives 720, while "N/A" or two lines
// such as "720\n1080" give none. The plus is stripped first because from_chars does not take one.
std::optional<uint32_t> parse_height(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still be too large: 4294967296 fails here with a range error instead of
  // wrapping to 0.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

const Rung &rung_named(std::string_view label) {
  for (const Rung &rung : ladder)
    if (rung.label == label) return rung;
  // Index 2 is the 1080p rung, so reordering the ladder changes this fallback.
  return ladder[2];
}

} // namespace

std::string ffmpeg_executable() {
  if (const char *set = std::getenv(ffmpeg_path_variable.data());
      set != nullptr && common::utf8::valid(set) && !common::utf8::is_blank(set))
    return common::utf8::trimmed(set);
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    const fs::path dir = executable.parent_path();
    // Tried in order: a folder beside the executable, then a sibling Resources folder one level
    // up.
    for (const fs::path &bundled : {dir / "ffmpeg" / "bin" / "ffmpeg",
                                    dir / ".." / "Resources" / "ffmpeg" / "bin" / "ffmpeg"})
      if (regular_file(bundled)) return bundled.string();
  }
  return "ffmpeg";
}

std::string ffprobe_beside(std::string_view ffmpeg) {
  const fs::path folder = fs::path(ffmpeg).parent_path();
  std::error_code error;
  // A bare "ffmpeg" has an empty parent path, so the lookup goes straight to the PATH;
  // "/opt/tools/ffmpeg" looks for "/opt/tools/ffprobe" first.
  if (!folder.empty() && fs::is_directory(folder, error) && regular_file(folder / "ffprobe"))
    return (folder / "ffprobe").string();
  return "ffprobe";
}

std::optional<uint32_t> probe_height(std::string_view ffprobe, const fs::path &source) {
  auto ran = child_process::run_captured({std::string(ffprobe), "-v", "error", "-select_streams",
                                          "v:0", "-show_entries", "stream=height", "-of",
                                          "default=noprint_wrappers=1:nokey=1", source.string()},
                                         {}, probe_output_limit, probe_output_limit);
  // A failed start, a bad exit and unreadable output all become none, which rung_for turns into
  // 1080p.
  if (!ran || !ran->exit.success() || !common::utf8::valid(ran->output)) return std::nullopt;
  return parse_height(common::utf8::trim(ran->output));
}

const Rung &rung_for(VideoSendQuality quality, std::optional<uint32_t> height) {
  if (quality == VideoSendQuality::P1440) return rung_named("1440p");
  // The null test must come before the height is dereferenced below. A height of 481 gives 720p,
  // and 1440 still gives 1080p, because 1440p is reached by explicit request alone.
  if (quality == VideoSendQuality::P1080 || !height) return rung_named("1080p");
  if (*height <= 480) return rung_named("480p");
  if (*height <= 720) return rung_named("720p");
  return rung_named("1080p");
}

// The question mark in "0:a?" makes sound optional, so a silent video still encodes. Scaling fits
// the picture inside the rung's box and keeps its shape: 640x480 at the 480p rung stays 640x480,
// not 854x480. Both sides are kept even because yuv420p halves the colour planes in each
// direction.
std::vector<std::string> encode_arguments(const Rung &rung, const fs::path &source) {
  const std::string video(rung.video_bitrate);
  return {"-hide_banner",
          "-y",
          "-i",
          source.string(),
          "-map",
          "0:v:0",
          "-map",
          "0:a?",
          "-sn",
          "-vf",
          "scale=w=" + std::to_string(rung.width) + ":h=" + std::to_string(rung.height) +
              ":force_original_aspect_ratio=decrease:force_divisible_by=2",
          "-c:v",
          "libx264",
          "-preset",
          "veryfast",
          "-b:v",
          video,
          "-maxrate",
          video,
          "-bufsize",
          video,
          "-pix_fmt",
          "yuv420p",
          "-c:a",
          "aac",
          "-b:a",
          std::string(rung.audio_bitrate),
          "-f",
          "hls",
          "-hls_time",
          "4",
          "-hls_playlist_type",
          "vod",
          "-hls_segment_type",
          "fmp4",
          "-hls_fmp4_init_filename",
          "init.mp4",
          "-hls_segment_filename",
          "segment_%05d.m4s",
          std::string(hls_variants::playlist_file_name)};
}

std::expected<hls_variants::EncodedVariant, std::string>
encode_variant(const fs::path &source, VideoSendQuality quality, const fs::path &workspace) {
  std::error_code error;
  // An absolute path never reads as an option or a protocol ("concat:", "http:") to ffmpeg.
  const fs::path canonical = fs::canonical(source, error);
  if (error || !regular_file(canonical))
    return std::unexpected(std::string("video source was not found for HLS preparation"));
  const std::string ffmpeg = ffmpeg_executable();
  const Rung &rung = quality == VideoSendQuality::P1440 || quality == VideoSendQuality::P1080
                         ? rung_for(quality, std::nullopt)
                         : rung_for(quality, probe_height(ffprobe_beside(ffmpeg), canonical));

  const fs::path dir = workspace / std::string(rung.label) / "clear";
  fs::create_directories(dir, error);
  if (error) return std::unexpected("could not create HLS workspace: " + error.message());

  // A relative path names a program from our working folder, not from the rung folder ffmpeg
  // starts in.
  std::vector<std::string> argv{
      ffmpeg.find('/') != std::string::npos ? fs::absolute(ffmpeg, error).string() : ffmpeg};
  for (std::string &argument : encode_arguments(rung, canonical))
    argv.push_back(std::move(argument));
  auto ran = child_process::run_captured(argv, {.working_folder = dir}, 0, kept_error_bytes);
  if (!ran)
    return std::unexpected("could not start ffmpeg for client-side HLS variants: " + ran.error());
  if (!ran->exit.success()) {
    // Only the tail of the error output is kept and it may begin inside a multi-byte character,
    // hence append_valid before it joins the message.
    std::string text;
    common::utf8::append_valid(text, ran->error);
    return std::unexpected("ffmpeg failed while preparing " + std::string(rung.label) +
                           " HLS: " + std::string(common::utf8::trim(text)));
  }
  // A zero exit status is not taken as proof; the playlist itself must exist. On failure, whatever
  // was already written stays in the folder for the caller to remove.
  if (!regular_file(dir / hls_variants::playlist_file_name))
    return std::unexpected("ffmpeg did not create " + std::string(rung.label) + " HLS playlist");
  return hls_variants::EncodedVariant{std::string(rung.label), dir};
}

} // namespace client_core::service::video_variants
