#include "screens/attachment_prepare.hpp"

#include <algorithm>
#include <exception>
#include <mutex>

namespace screens::attachment_prepare {
namespace {

std::mutex &guard() {
  static std::mutex held;
  return held;
}
Implementation &installed() {
  static Implementation held;
  return held;
}

Prepared built_in(const std::vector<std::string> &paths, const std::vector<bool> &needs_zip,
                  bool zip_all) {
  if (zip_all || std::ranges::find(needs_zip, true) != needs_zip.end())
    return std::unexpected(std::string(no_packing_text));
  // Nothing to pack: the GIFs go as the files they are, with no folder of copies.
  return attachment_draft::PreparedFiles(paths, {}, false, 0, std::nullopt);
}

} // namespace

Prepared prepare_with_options(const std::vector<std::string> &paths,
                              const std::vector<bool> &needs_zip, bool zip_all) {
  Implementation chosen;
  {
    const std::lock_guard lock(guard());
    chosen = installed();
  }
  if (!chosen) return built_in(paths, needs_zip, zip_all);
  try {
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
