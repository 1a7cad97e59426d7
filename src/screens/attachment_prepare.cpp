/*
 * Turns the chosen paths into the files that are sent, in the order they were chosen.
 * prepare_with_options picks the installed implementation or the built-in one and turns exceptions
 * into error texts. The built-in prepare_files checks the paths, makes a private folder and hands
 * it to the result before anything is written there, so an early return after that point also
 * removes the folder. Conversions run one after another on the calling thread. The only state
 * shared between calls is the installed implementation, behind one mutex.
 */
#include "screens/attachment_prepare.hpp"

#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "client_core/child_process.hpp"
#include "client_core/service/video_variants.hpp"
#include "common/utf8.hpp"
#include "screens/attachment_zip.hpp"
#include "screens/gif_webm.hpp"

namespace screens::attachment_prepare {
namespace {

namespace fs = std::filesystem;
namespace ad = screens::attachment_draft;
namespace cp = client_core::child_process;

// Local statics are built on first use, so an implementation can be installed even during the
// start-up of other globals.
std::mutex &guard() {
  static std::mutex held;
  return held;
}
// To be touched only with guard() held. An empty function means the built-in preparation.
Implementation &installed() {
  static Implementation held;
  return held;
}

std::string lossy(const std::string &bytes) {
  std::string out;
  common::utf8::append_valid(out, bytes);
  return out;
}

// The error_code overload makes a missing or unreadable path come back as false instead of
// throwing. Symbolic links are followed, so a link to a regular file passes.
bool regular_file(const std::string &path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

std::string not_regular_text(const std::string &path) { return "Choose a regular file: " + path; }

// "cat-0.mp4": the input's stem, its place in the selection and the new extension. A stem too
// long for the system's names is cut at a character, with room for the longest extension
// ("webm") and the ".XXXXXX" of the temporary file the ZIP library writes first.
fs::path output_in(const fs::path &folder, const std::string &path, std::size_t index,
                   std::string_view extension) {
  std::string stem = lossy(fs::path(path).stem().string());
  // For index 0, "-0.webm" takes 7 bytes and the temporary suffix 7 more, which leaves 241 of a
  // NAME_MAX of 255 for the stem.
  const std::size_t reserved = ("-" + std::to_string(index) + ".webm").size() + 7;
  // The min keeps the unsigned subtraction from wrapping round.
  if (const std::size_t room = NAME_MAX - std::min<std::size_t>(reserved, NAME_MAX);
      stem.size() > room) {
    std::size_t cut = room;
    // Bytes of the form 10xxxxxx continue a UTF-8 character. If a two-byte character fills bytes
    // 240 and 241 and the cut is at 241, it moves back to 240 and the character is dropped whole.
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
      --cut;
    stem.resize(cut);
  }
  // The index keeps names apart: "cat.gif" from two folders becomes "cat-0.mp4" and "cat-1.mp4".
  return folder / (stem + "-" + std::to_string(index) + "." + std::string(extension));
}

// The GIF as an MP4 video through ffmpeg, polled so that a hung ffmpeg is stopped at the limit.
std::expected<void, std::string> gif_to_mp4(const std::string &gif, const fs::path &output,
                                            std::chrono::milliseconds limit) {
  std::error_code ignored;
  // Named as files: a GIF called "concat:…" or "-i" is never read as a protocol or an option.
  const std::string input = "file:" + fs::absolute(gif, ignored).string();
  // The arguments go to ffmpeg as a list, without a shell. `-ignore_loop 1` plays the GIF once, as
  // one that loops forever would never end. The scale rounds odd sides up, since yuv420p in H.264
  // needs even ones: 101 becomes 102, 100 stays 100. `+faststart` puts the index at the front of
  // the file.
  const std::vector<std::string> argv{client_core::service::video_variants::ffmpeg_executable(),
                                      "-nostdin",
                                      "-hide_banner",
                                      "-loglevel",
                                      "error",
                                      "-y",
                                      "-ignore_loop",
                                      "1",
                                      "-i",
                                      input,
                                      "-an",
                                      "-vf",
                                      "scale=trunc((iw+1)/2)*2:trunc((ih+1)/2)*2",
                                      "-c:v",
                                      "libx264",
                                      "-pix_fmt",
                                      "yuv420p",
                                      "-movflags",
                                      "+faststart",
                                      "file:" + output.string()};
  auto child =
      cp::spawn_from_path(argv, {cp::Stream::null, cp::Stream::null, -1, cp::Stream::null});
  if (!child) return std::unexpected("GIF conversion requires FFmpeg: " + child.error());
  // The steady clock keeps the limit right when the system time is changed.
  const auto give_up = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto state = child->try_wait();
    // try_wait has three outcomes: an error, no status yet, or an exit status. The limit is looked
    // at only in the second, so a run found finished after the limit still counts.
    if (!state || (!*state && std::chrono::steady_clock::now() >= give_up)) {
      // Killed and reaped: nothing of the run outlives the preparation.
      child->abandon();
      return std::unexpected(std::string("GIF conversion timed out or failed: ") +
                             (state ? "Ok(None)" : "Err(" + state.error() + ")"));
    }
    if (*state) {
      // Success needs more than a good exit code: a missing output sets the error code and an
      // empty one has size 0, and both count as failures.
      const auto size = fs::file_size(output, ignored);
      if ((*state)->success() && !ignored && size > 0) return {};
      return std::unexpected(
          std::string("Could not convert GIF to MP4. Check the file and FFmpeg codecs."));
    }
    std::this_thread::sleep_for(conversion_poll);
  }
}

Prepared built_in(const std::vector<std::string> &paths, const std::vector<bool> &needs_zip,
                  bool zip_all) {
  return prepare_files(paths, needs_zip, zip_all);
}

} // namespace

std::expected<fs::path, std::string> make_work_folder(const fs::path &parent) {
  fs::path base = parent;
  if (base.empty()) {
    // An empty TMPDIR is treated like an unset one.
    const char *tmp = std::getenv("TMPDIR");
    base = tmp != nullptr && *tmp != '\0' ? fs::path(tmp) : fs::path("/tmp");
  }
  // A name that exists is never taken over: another one is drawn instead.
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[16];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
      return std::unexpected(std::error_code(errno, std::generic_category()).message());
    std::string hex;
    constexpr char digits[] = "0123456789abcdef";
    for (const unsigned char b : random) {
      // High half first: 0xA7 gives "a7", so 16 bytes make 32 digits.
      hex += digits[b >> 4];
      hex += digits[b & 15];
    }
    const fs::path folder = base / ("qiv-attachments-" + hex);
    // mkdir checks and creates in one step and fails on any existing name, links included, so
    // nothing can slip in between. Only EEXIST leads to another draw; other errors end the search.
    if (::mkdir(folder.c_str(), 0700) == 0) {
      // The umask may take more away; it never adds.
      (void)::chmod(folder.c_str(), 0700);
      return folder;
    }
    if (errno != EEXIST)
      return std::unexpected(std::error_code(errno, std::generic_category()).message());
  }
  return std::unexpected(std::error_code(EEXIST, std::generic_category()).message());
}

Prepared prepare_files(const std::vector<std::string> &paths, const std::vector<bool> &needs_zip,
                       bool zip_all, std::chrono::milliseconds limit) {
  if (paths.empty()) return std::unexpected(std::string("Choose at least one file"));
  // Done for the whole list before the folder is made, so a bad path costs no conversion.
  for (const std::string &path : paths)
    if (!regular_file(path)) return std::unexpected(not_regular_text(path));
  auto folder = make_work_folder();
  if (!folder) return std::unexpected(std::move(folder.error()));
  const auto flag = [&](std::size_t i) { return i < needs_zip.size() && needs_zip[i]; };
  const bool single_gif = !zip_all && paths.size() == 1 && !flag(0) && ad::is_gif_path(paths[0]);
  // Owned from here: any failure below removes the folder with what it holds.
  ad::PreparedFiles prepared({}, *folder, single_gif, 0, std::nullopt);
  if (zip_all) {
    const fs::path archive = *folder / "Attachments.zip";
    auto packed =
        attachment_zip::pack_zip(std::vector<fs::path>(paths.begin(), paths.end()), archive);
    if (!packed) return std::unexpected(std::move(packed.error()));
    prepared.paths = {archive.string()};
    return prepared;
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string &path = paths[i];
    // Looked at again, because a file can vanish while earlier ones are being converted, each for
    // up to the limit or longer with the fallback.
    if (!regular_file(path)) return std::unexpected(not_regular_text(path));
    // Tested before the GIF case: a GIF marked for packing goes into its ZIP unconverted.
    if (flag(i)) {
      const fs::path archive = output_in(*folder, path, i, "zip");
      auto packed = attachment_zip::pack_zip({fs::path(path)}, archive);
      if (!packed) return std::unexpected(std::move(packed.error()));
      prepared.paths.push_back(archive.string());
    } else if (ad::is_gif_path(path)) {
      // An unfinished MP4 from a failed run stays in the folder but is never listed in `paths`; it
      // goes when the folder does.
      fs::path video = output_in(*folder, path, i, "mp4");
      // Without a working ffmpeg, GStreamer makes a WebM video instead.
      if (auto converted = gif_to_mp4(path, video, limit); !converted) {
        video.replace_extension("webm");
        if (auto native = gif_webm::convert_gif_native(path, video, limit); !native)
          return std::unexpected(converted.error() + "\nWebM: " + native.error());
      }
      prepared.paths.push_back(video.string());
    } else {
      // The original path, not a copy: the file has to stay in place until it has been sent.
      prepared.paths.push_back(path);
    }
  }
  return prepared;
}

Prepared prepare_with_options(const std::vector<std::string> &paths,
                              const std::vector<bool> &needs_zip, bool zip_all) {
  // Copied under the lock and run outside it, so a long conversion does not hold up
  // set_implementation, and a replaced implementation can finish its run.
  Implementation chosen;
  {
    const std::lock_guard lock(guard());
    chosen = installed();
  }
  try {
    if (!chosen) return built_in(paths, needs_zip, zip_all);
    return chosen(paths, needs_zip, zip_all);
  } catch (const std::exception &error) {
    return std::unexpected(std::string(error.what()));
  } catch (...) {
    return std::unexpected(std::string("Attachment preparation failed."));
  }
}

void set_implementation(Implementation implementation) {
  const std::lock_guard lock(guard());
  installed() = std::move(implementation);
}

} // namespace screens::attachment_prepare
