// Streaming cache files: the download that fills one up to a wanted length with parallel ranged
// chunk fetches, and the background threads that complete them.
#include "client_core/service/media_streaming.hpp"

#include <algorithm>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "client_core/crypto.hpp"
#include "client_core/protocol/file_transfer.hpp"
#include "client_core/service/attachment_download.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/service/media_cache.hpp"
#include "common/private_folder.hpp"
#include "common/saturating.hpp"
#include "common/utf8.hpp"

namespace client_core::service {

namespace media_streaming {

// Waiting goes through the sleep function when one is set, so whoever supplies it controls the
// length of the real wait; otherwise the calling thread sleeps.
void MediaWaits::pause(std::chrono::milliseconds span) const {
  if (sleep)
    sleep(span);
  else
    std::this_thread::sleep_for(span);
}

} // namespace media_streaming

namespace {

namespace fs = std::filesystem;
namespace ft = protocol::file_transfer;
using media_cache::piece_bytes;
using media_streaming::MediaWaits;

constexpr std::string_view still_buffering = "media is still buffering";

// Rounds up without adding to bytes first, so a value near the integer's limit cannot wrap.
// Exactly two pieces give 2, two pieces and one byte give 3, and 0 gives 0.
uint64_t ceil_pieces(uint64_t bytes) { return bytes / piece_bytes + (bytes % piece_bytes != 0); }

// What the workers of one download share. Each worker ends when the list runs dry, when a first
// error is kept or when `stop` is set; the coordinator joins them all before it returns.
struct WorkQueue {
  std::mutex lock;
  // Chunk indexes nobody has taken yet. The lock guards this list and first_error; stop and
  // running are atomic and are read without it.
  std::deque<uint64_t> missing;
  std::optional<std::string> first_error;
  std::atomic<bool> stop{false};
  // Workers that have not finished yet. The coordinator reads 0 as the sign that no further chunk
  // will be staged.
  std::atomic<std::size_t> running{0};

  // Takes the index out under the lock, so no two workers fetch the same chunk. Indexes leave from
  // the front in ascending order, which suits the append step, as it can only continue the file
  // without a gap. A kept error ends the work for all workers, even with indexes left.
  std::optional<uint64_t> next() {
    std::lock_guard guard(lock);
    if (first_error || missing.empty()) return std::nullopt;
    const uint64_t index = missing.front();
    missing.pop_front();
    return index;
  }
  // Later errors are dropped, so the caller hears of the failure that ended the download and not
  // of one that followed it.
  void fail(std::string text) {
    std::lock_guard guard(lock);
    if (!first_error) first_error = std::move(text);
  }
  std::optional<std::string> error() {
    std::lock_guard guard(lock);
    return first_error;
  }
};

// One instance is shared by all workers of a download through a const reference, so it must
// outlive them and must not change while they run. It carries no chat key: workers stage chunks as
// they were fetched, and the key is used only by the coordinator's append.
struct WorkerCopy {
  protocol::server_endpoint::ServerEndpoint endpoint;
  std::string token;
  ft::FileManifestResponse manifest;
  fs::path chunks_dir;
  MediaWaits waits;
};

void run_worker(WorkQueue &queue, const WorkerCopy &copy) {
  // The manifest's signed numbers are raised to at least 0 before the cast, as a negative count
  // would turn into a huge unsigned one.
  const auto count = static_cast<uint64_t>(std::max(copy.manifest.chunk_count, 0));
  const auto total = static_cast<uint64_t>(std::max<int64_t>(copy.manifest.original_size_bytes, 0));
  // Both flags are read between chunks, so a fetch that has begun runs to its own end before the
  // worker leaves.
  while (!queue.stop.load() && !copy.waits.cancelled()) {
    const auto index = queue.next();
    if (!index) return;
    const uint64_t expected = media_cache::expected_piece_length(*index, count, total);
    // The chunk may already lie staged with the right length; then it is not fetched again.
    if (media_cache::valid_staged_media_chunk(copy.chunks_dir, *index, expected)) continue;
    auto sealed = ft::fetch_media_chunk(copy.endpoint, copy.token, copy.manifest, *index,
                                        media_streaming::range_retry_pause, copy.waits.sleep);
    // A failed chunk leaves a gap that the file cannot grow past, so the worker records the error,
    // which also stops the others from taking new indexes.
    if (!sealed) return queue.fail(std::move(sealed.error()));
    if (auto staged = media_cache::write_staged_media_chunk(copy.chunks_dir, *index, *sealed);
        !staged)
      return queue.fail(std::move(staged.error()));
  }
}

// ---- completion threads ---------------------------------------------------------------------

struct Completions {
  std::mutex lock;
  // Atomic because the completion loop and the waits of running downloads read it without the
  // lock. Once set it is not cleared in this code, so no completion starts after a stop.
  std::atomic<bool> stopped{false};
  // Keyed by path, so one cache file has at most one listed completion thread.
  std::map<std::string, std::thread> running; // by cache file path
  std::vector<std::thread> ended;             // to be joined by the next caller
};

// The object is created on first use and never deleted. Destroying it at exit would destroy thread
// objects that are still joinable, which ends the process through std::terminate, and would pull
// the lock from under threads still using it.
Completions &completions() {
  static Completions *const COMPLETIONS = new Completions; // threads may end during exit
  return *COMPLETIONS;
}

// Fills the file in steps rather than in one call, so the preview switch and the stop flag are
// read again between steps. With an unknown size total is 0 and the loop ends at once.
void complete_in_background(ClientCore &core, const models::Attachment &attachment,
                            const fs::path &cache_file) {
  const auto total = static_cast<uint64_t>(std::max<int64_t>(attachment.size_bytes, 0));
  while (MEDIA_PREVIEWS_ENABLED.load() && !completions().stopped.load()) {
    const uint64_t current = media_cache::served_media_length(cache_file, total);
    if (current >= total) break;
    // The saturating sum cannot wrap near the integer's limit, and the minimum makes the last step
    // end exactly at the file's size.
    const uint64_t wanted =
        std::min(total, common::saturating::add(current, media_streaming::completion_step));
    if (!core.download_media_cache_until(attachment, cache_file, wanted)) break;
    // A step that reported success but added nothing would otherwise repeat without end.
    if (media_cache::served_media_length(cache_file, total) <= current) break;
  }
  (void)core.update_video_metadata(attachment, cache_file);
}

} // namespace

namespace media_streaming {

// Blocks until each thread taken from the lists has ended, so it must not be called from a
// completion thread, which would then wait for itself.
void stop_media_cache_completions() {
  Completions &all = completions();
  std::vector<std::thread> threads;
  {
    std::lock_guard guard(all.lock);
    // Set under the lock, so a spawn has either listed its thread already, and it is collected
    // below, or will see the flag and start none.
    all.stopped = true;
    for (auto &[path, thread] : all.running)
      threads.push_back(std::move(thread));
    all.running.clear();
    for (std::thread &thread : all.ended)
      threads.push_back(std::move(thread));
    all.ended.clear();
  }
  // Joined only after the lock is released: each thread takes that lock on its way out, and
  // joining while holding it would deadlock.
  for (std::thread &thread : threads)
    if (thread.joinable()) thread.join();
}

std::size_t running_media_cache_completions() {
  std::lock_guard guard(completions().lock);
  return completions().running.size();
}

} // namespace media_streaming

// ---- the streaming download -------------------------------------------------------------------

CoreResult<void> ClientCore::download_media_cache_until(const models::Attachment &attachment,
                                                        const fs::path &cache_file,
                                                        uint64_t wanted) {
  // A second turn comes only after waiting for another download of the same file; every other path
  // returns from within the first.
  for (;;) {
    if (!attachment.storage_key)
      return std::unexpected(CoreError::file("remote media storage key is missing"));
    if (attachment.compression != "none")
      return std::unexpected(CoreError::file("streaming compressed media is not supported yet"));
    const auto total = static_cast<uint64_t>(std::max<int64_t>(attachment.size_bytes, 0));
    const uint64_t target = std::min(total, wanted);
    // At least one byte is asked for, so a wanted length of 0 is not met by a missing or empty
    // file.
    const uint64_t need = std::max<uint64_t>(target, 1);
    // Checked before the guard and before any token or manifest is fetched, so a file that is
    // already long enough costs only the length check.
    if (media_cache::served_media_length(cache_file, total) >= need) return {};

    // Held until this turn of the loop returns, so repair, append, digest check and removal below
    // are done by one download at a time for this file.
    auto guard = media_cache::MediaCacheDownloadGuard::try_acquire(cache_file);
    if (!guard) {
      // Another download fills this file: wait for it to get far enough or to end.
      const auto limit = target <= media_streaming::first_piece_target
                             ? media_streaming::first_piece_wait
                             : media_streaming::long_wait;
      const auto start = media_waits_.current();
      for (;;) {
        if (media_cache::served_media_length(cache_file, total) >= need) return {};
        const auto held = media_cache::MediaCacheDownloadGuard::held(cache_file);
        // Leaves the wait when the other download ended, when its state cannot be read, or on
        // cancellation. The attempt to acquire below then decides between another turn and an
        // error.
        if (!held || !*held || media_waits_.cancelled()) break;
        if (std::chrono::duration_cast<std::chrono::seconds>(media_waits_.current() - start) >=
            limit)
          break;
        media_waits_.pause(media_streaming::waiter_poll);
      }
      // Only a probe: the guard gained here is a temporary, released at the end of the condition.
      // The next turn checks the length again and acquires its own.
      if (!media_cache::MediaCacheDownloadGuard::try_acquire(cache_file))
        return std::unexpected(CoreError::file(std::string(still_buffering)));
      wanted = need;
      continue;
    }

    std::error_code error;
    fs::create_directories(cache_file.parent_path(), error);
    if (error)
      return std::unexpected(
          CoreError::file("could not create media cache directory: " + error.message()));
    auto token = auth_token();
    if (!token) return std::unexpected(std::move(token.error()));
    crypto::WipeOnExit wipe_token(*token);
    auto message = store_.message(attachment.message_id);
    if (!message) return std::unexpected(CoreError::database(std::move(message.error())));
    if (!*message)
      return std::unexpected(CoreError::file("media message is not available in local cache"));
    // Without the chat key no chunk could be appended to the file, so a missing message or key
    // ends the call before the manifest is requested.
    auto key = store_.chat_key((*message)->chat_id);
    if (!key) return std::unexpected(CoreError::database(std::move(key.error())));
    if (!*key)
      return std::unexpected(CoreError::crypto("chat key is not available on this device"));

    const std::string_view storage_key = common::utf8::trim(*attachment.storage_key);
    auto manifest = attachment_download::checked_manifest(endpoint_, *token, storage_key);
    if (!manifest) return std::unexpected(CoreError::file(std::move(manifest.error())));
    // The row's own value was checked at the start; the manifest must agree, because piece numbers
    // are derived below directly from byte positions in the file.
    if (manifest->compression != "none")
      return std::unexpected(CoreError::file("streaming compressed media is not supported yet"));
    // Pieces are laid out by the row's size; a manifest of another size could never fit them.
    if (total > 0 && manifest->original_size_bytes != attachment.size_bytes)
      return std::unexpected(
          CoreError::file("attachment manifest does not match the sender's record"));

    if (auto repaired = media_cache::normalize_partial_media_cache(cache_file, total); !repaired)
      return std::unexpected(CoreError::file(std::move(repaired.error())));
    const fs::path chunks_dir = media_cache::media_cache_chunks_dir(cache_file);
    if (auto made = common::private_folder::create(chunks_dir); !made)
      return std::unexpected(
          CoreError::file("could not create media cache: " + made.error().message()));
    const auto chunk_count = static_cast<uint64_t>(std::max(manifest->chunk_count, 0));
    // Chunks staged by an earlier, interrupted run go into the file first, so only what is still
    // absent is fetched.
    auto appended = media_cache::append_ready_media_chunks(cache_file, chunks_dir, (*key)->view(),
                                                           total, chunk_count);
    if (!appended) return std::unexpected(CoreError::file(std::move(appended.error())));
    uint64_t have = std::min(total, *appended);

    if (have < need && total > 0 && chunk_count > 0) {
      // The range runs from the piece holding the first absent byte to the one holding the last
      // needed byte. With two pieces in the file and a need of three pieces plus one byte, n takes
      // 2 and 3. The chunk count caps the end, so no index past the manifest is requested.
      const uint64_t last = std::min(chunk_count, ceil_pieces(std::min(need, total)));
      std::vector<uint64_t> missing;
      for (uint64_t n = have / piece_bytes; n < last; ++n)
        if (!media_cache::valid_staged_media_chunk(
                chunks_dir, n, media_cache::expected_piece_length(n, chunk_count, total)))
          missing.push_back(n);
      if (!missing.empty()) {
        auto filled = download_media_chunks_parallel(*token, (*key)->view(), *manifest, cache_file,
                                                     chunks_dir, std::move(missing), total, need);
        if (!filled) return std::unexpected(std::move(filled.error()));
        have = *filled;
      } else {
        // Everything up to the target was staged already.
        auto again = media_cache::append_ready_media_chunks(cache_file, chunks_dir, (*key)->view(),
                                                            total, chunk_count);
        if (!again) return std::unexpected(CoreError::file(std::move(again.error())));
        have = std::min(total, *again);
      }
    }

    // An empty attachment has no file to check: it is never ready.
    if (have >= total && total > 0) {
      // The digest covers the whole file, so it can be checked only now; a partial file is
      // returned without this check.
      if (auto verified = media_cache::verify_cached_media_hash(cache_file, manifest->sha256);
          !verified) {
        // A file that fails its digest would fail every later call: fetch it again next time.
        fs::remove(cache_file, error);
        fs::remove_all(chunks_dir, error);
        return std::unexpected(CoreError::file(std::move(verified.error())));
      }
      // The staged chunks go only after the digest matched. For a partial file the folder stays,
      // and a later call continues from it.
      fs::remove_all(chunks_dir, error);
    }
    // Reached with too few bytes when the wait was cancelled or the workers ended early without an
    // error, and also for an attachment of size 0.
    if (have < need) return std::unexpected(CoreError::file(std::string(still_buffering)));
    return {};
  }
}

// Workers fetch and stage chunks in parallel, while the calling thread alone appends them, so the
// cache file has a single writer and grows in order. Returns the length reached, which after a
// cancellation can be below need; the caller must compare.
CoreResult<uint64_t> ClientCore::download_media_chunks_parallel(
    std::string_view token, std::string_view chat_key, const ft::FileManifestResponse &manifest,
    const fs::path &cache_file, const fs::path &chunks_dir, std::vector<uint64_t> missing,
    uint64_t total, uint64_t need) {
  WorkQueue queue;
  queue.missing.assign(missing.begin(), missing.end());
  WorkerCopy copy{endpoint_, std::string(token), manifest, chunks_dir, media_waits_};
  // Declared before the workers object and therefore destroyed after it: the token copy is wiped
  // only when no thread can still read it.
  crypto::WipeOnExit wipe_token(copy.token);
  copy.manifest.storage_key = std::string(common::utf8::trim(manifest.storage_key));
  const auto chunk_count = static_cast<uint64_t>(std::max(manifest.chunk_count, 0));

  // No more threads than chunks: with three missing, at most three workers start, and fewer when
  // max_workers is lower.
  const std::size_t wanted_workers =
      std::min(std::max<std::size_t>(missing.size(), 1), media_streaming::max_workers);
  std::atomic<bool> abnormal{false};
  // Stops and joins the workers on every way out, so none outlives the state it shares.
  struct Workers {
    WorkQueue &queue;
    std::vector<std::thread> threads;
    void join() {
      for (std::thread &thread : threads)
        if (thread.joinable()) thread.join();
    }
    ~Workers() {
      queue.stop = true;
      join();
    }
  } workers{queue, {}};
  // With the space reserved, adding a thread never reallocates the vector, so the system_error
  // handler below deals with failed thread starts alone.
  workers.threads.reserve(wanted_workers);
  for (std::size_t i = 0; i < wanted_workers; ++i) {
    try {
      // Counted before the thread starts; counted inside it, the coordinator could read 0 while
      // workers were still starting and stop too early. The handler takes the count back when no
      // thread came up.
      queue.running.fetch_add(1);
      workers.threads.emplace_back([&queue, &copy, &abnormal] {
        try {
          run_worker(queue, copy);
        } catch (...) {
          // An exception leaving a thread's function would end the process, so it becomes a flag
          // that the coordinator turns into an error after the join. Stopping the queue lets the
          // other workers leave too.
          abnormal = true;
          queue.stop = true;
        }
        queue.running.fetch_sub(1);
      });
    } catch (const std::system_error &) {
      queue.running.fetch_sub(1);
      break; // the workers started so far share the list
    }
  }
  if (workers.threads.empty())
    return std::unexpected(CoreError::file("could not start a media download worker"));

  const auto append = [&]() -> CoreResult<uint64_t> {
    auto appended = media_cache::append_ready_media_chunks(cache_file, chunks_dir, chat_key, total,
                                                           chunk_count);
    if (!appended) return std::unexpected(CoreError::file(std::move(appended.error())));
    return std::min(total, *appended);
  };

  uint64_t have = 0;
  for (;;) {
    auto appended = append();
    if (!appended) return std::unexpected(std::move(appended.error()));
    have = *appended;
    // Stops polling once enough is in the file, a worker failed, none is left, or the wait was
    // cancelled. The append comes before this test, so each round first uses what has been staged.
    if (have >= need || queue.error() || queue.running.load() == 0 || media_waits_.cancelled())
      break;
    media_waits_.pause(media_streaming::append_poll);
  }
  // Without this the workers would go on through the list after a cancellation and delay the join.
  if (media_waits_.cancelled()) queue.stop = true;
  workers.join();
  if (abnormal) return std::unexpected(CoreError::file("media download worker stopped"));
  // A worker may have staged a chunk between the last append and its end; this append, after the
  // join, picks it up.
  auto appended = append();
  if (!appended) return std::unexpected(std::move(appended.error()));
  have = *appended;
  // A worker's error matters only when the needed bytes are not there. Chunks staged before it
  // were appended above, so the next call continues from them.
  if (auto first = queue.error(); first && have < need)
    return std::unexpected(CoreError::file(std::move(*first)));
  return have;
}

// ---- background completion ------------------------------------------------------------------

void ClientCore::spawn_media_cache_completion(models::Attachment attachment) {
  // This function reports nothing: each unfit attachment, failed path lookup or failed thread
  // start simply leaves the file as it is.
  if (!attachment.storage_key) return;
  const std::string storage_key = common::utf8::trimmed(*attachment.storage_key);
  if (!storage_key.starts_with("file-") || attachment.compression != "none") return;
  const fs::path local(common::utf8::trimmed(attachment.local_path));
  const bool streaming = media_cache::in_stream_folder(local);
  // Nothing is left to fetch, so only the metadata is brought up to date, on the caller's thread.
  if (streaming && attachment.size_bytes > 0 &&
      media_cache::served_media_length(local, static_cast<uint64_t>(attachment.size_bytes)) >=
          static_cast<uint64_t>(attachment.size_bytes)) {
    (void)update_video_metadata(attachment, local);
    return;
  }
  fs::path cache_file = local;
  if (!streaming) {
    auto path =
        media_cache::remote_media_cache_path(store_.path(), storage_key, attachment.file_name);
    if (!path) return;
    cache_file = std::move(*path);
  }

  Completions &all = completions();
  std::lock_guard guard(all.lock);
  if (all.stopped) return;
  std::vector<std::thread> ended = std::exchange(all.ended, {});
  std::error_code error;
  const fs::path absolute = fs::absolute(cache_file, error);
  // An absolute, normalized path makes different spellings of one file share an entry: "a/./b" and
  // "a/b" give the same key. If the path cannot be made absolute, it is normalized as it stands.
  const std::string key = (error ? cache_file : absolute).lexically_normal().native();
  if (all.running.contains(key)) return;
  MediaWaits waits = media_waits_;
  // Lets a stop cut short the waits inside a running download as well. The pointer stays valid
  // because the completions object is never deleted.
  waits.cancel = &all.stopped;
  try {
    // Holding the lock until the thread is listed: it takes the lock only to leave the list.
    all.running.emplace(
        key, std::thread([database = store_.path(), endpoint = endpoint_, waits = std::move(waits),
                          attachment = std::move(attachment), cache_file, key] {
          try {
            // The thread opens its own store and builds its own core from captured copies, so it
            // does not depend on the object that started it, which may be gone before the file is
            // full.
            auto store = storage::SqliteStore::open(database);
            if (store) {
              ClientCore core(std::move(*store), endpoint);
              core.set_media_waits(waits);
              complete_in_background(core, attachment, cache_file);
            }
          } catch (...) {
            // A completion thread reports nothing; it simply stops.
          }
          Completions &all = completions();
          std::lock_guard guard(all.lock);
          const auto found = all.running.find(key);
          // After a stop the entry is gone, as the stopping thread has taken the handle and does
          // the join.
          if (found != all.running.end()) {
            // A thread cannot join itself, and erasing its entry while the handle is still
            // joinable would end the process, so the handle moves to the ended list before the
            // erase.
            all.ended.push_back(std::move(found->second));
            all.running.erase(found);
          }
        }));
  } catch (const std::system_error &) {
    // No thread: the file fills when it is next asked for.
  }
  // Threads that ended are joined here, never by themselves; they hold no lock any more.
  for (std::thread &thread : ended)
    if (thread.joinable()) thread.join();
}

} // namespace client_core::service
