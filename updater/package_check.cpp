/*
 * Turns an installer path into a descriptor that can be executed, or into a Refusal. The path is
 * first tied to the cache folder, and package and signature are then opened relative to one
 * descriptor of that folder. Reading, hashing and copying share a single loop; sealing comes next,
 * and only then is the digest verified. The flags of a Refusal separate a path outside the cache
 * and a missing package from a failed check.
 */
#include "updater/package_check.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "common/sha256.hpp"
#include "common/update_signature.hpp"
#include "updater/updater.hpp"

namespace updater::package_check {
namespace {

namespace fs = std::filesystem;
using process::error_text;
using process::Fd;

constexpr std::size_t block_size = 65'536;

// Leaves both flags false, which marks a failed check.
std::unexpected<Refusal> refuse(std::string text) {
  return std::unexpected(Refusal{std::move(text), false});
}

// A regular file in `folder` by its name, never through a link.
std::expected<Fd, int> open_regular(int folder, const std::string &name) {
  // O_NOFOLLOW makes a link as the last component fail with ELOOP. O_NONBLOCK keeps the open from
  // waiting on a FIFO without a writer, which the type test below then turns away.
  Fd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(errno);
  // Asks the open descriptor, not the name, so the answer is about the very file that will be
  // read.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno);
  if (!S_ISREG(info.st_mode)) return std::unexpected(EINVAL);
  return fd;
}

bool write_all(int fd, const uint8_t *bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure, since retrying it could loop for ever.
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::expected<std::string, std::string> read_signature(int folder, const std::string &name) {
  auto fd = open_regular(folder, name);
  if (!fd) return std::unexpected(error_text(fd.error()));
  std::string text;
  std::array<char, 1024> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd->get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(error_text(errno));
    if (n == 0) return text;
    text.append(buffer.data(), static_cast<std::size_t>(n));
    // Tested after each block, so text of exactly the limit passes and at most one buffer beyond
    // it is ever held.
    if (text.size() > common::update_signature::max_signature_file_bytes)
      return std::unexpected(std::string("it is too large"));
  }
}

} // namespace

std::expected<Fd, Refusal> load_verified(const fs::path &installer, const fs::path &cache,
                                         std::string_view key_text) {
  std::error_code cache_error;
  std::error_code folder_error;
  // Links and ".." are resolved on both sides before the comparison. Equality means directly
  // inside the cache: for /c/up, the path /c/up/x/pkg is refused.
  const fs::path cache_canonical = fs::canonical(cache, cache_error);
  const fs::path folder = installer.has_parent_path()
                              ? fs::canonical(installer.parent_path(), folder_error)
                              : fs::path();
  const std::string name = installer.filename().string();
  if (!installer.has_parent_path() || cache_error || folder_error || folder != cache_canonical ||
      name.empty())
    return std::unexpected(Refusal{
        "Installer cache cleanup was skipped because the path is outside the update cache.", true});

  // Both files are looked up through this descriptor, so renaming or replacing the folder's path
  // later cannot make them come from different places.
  const Fd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd) return refuse("Could not open the update cache: " + error_text(errno));
  auto package = open_regular(folder_fd.get(), name);
  if (!package && package.error() == ENOENT)
    return std::unexpected(Refusal{error_text(ENOENT), false, true});
  if (!package)
    return refuse(
        "Installer '" + installer.string() +
        "' is not a regular file inside the update cache: " + error_text(package.error()));
  const std::string signature_name =
      common::update_signature::signature_path(fs::path(name)).string();
  auto signature = read_signature(folder_fd.get(), signature_name);
  if (!signature) return refuse("Could not read the update signature: " + signature.error());

  // Without MFD_ALLOW_SEALING the F_ADD_SEALS call below would fail with EPERM.
  const Fd copy(::memfd_create("VelmoraSetup", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!copy) return refuse("Could not copy the update package: " + error_text(errno));
  common::sha256::Hasher hasher;
  std::vector<uint8_t> block(block_size);
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(package->get(), block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse("Could not read the update package: " + error_text(errno));
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    // Comes before hashing and writing, so a package of exactly the maximum passes and no more
    // than that is copied.
    if (total > max_package_bytes) return refuse(std::string("The update package is too large."));
    const std::span<const uint8_t> bytes(block.data(), static_cast<std::size_t>(n));
    // The hash and the copy take the same buffer, so the digest describes the copy even if the
    // file on disk changes between two reads.
    hasher.add(bytes);
    if (!write_all(copy.get(), bytes.data(), bytes.size()))
      return refuse("Could not copy the update package: " + error_text(errno));
  }
  // Must follow the last write. F_SEAL_SEAL also fixes the set of seals itself.
  constexpr int seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
  if (::fcntl(copy.get(), F_ADD_SEALS, seals) != 0)
    return refuse("Could not seal the update package copy: " + error_text(errno));
  const auto digest = hasher.finish();
  if (!digest) return refuse(std::string("Could not hash the update package."));
  if (auto verified = common::update_signature::verify(*digest, *signature, key_text); !verified)
    return refuse(std::move(verified.error()));

  // The kernel refuses to run a file open for writing: run it through a read-only descriptor.
  const std::string self = "/proc/self/fd/" + std::to_string(copy.get());
  // This is a new open of the same memory file, which lives on when the writable `copy` closes at
  // return.
  Fd image(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
  if (!image) return refuse("Could not reopen the update package copy: " + error_text(errno));
  return image;
}

} // namespace updater::package_check
