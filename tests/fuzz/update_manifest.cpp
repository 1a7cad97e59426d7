// The release manifest reader: any text gives a manifest or an error, and whatever a manifest
// says, the package's file name stays one plain name inside the update cache.
#include <cstddef>
#include <cstdint>

#include "app/update_manifest.hpp"
#include "app/update_package.hpp"
#include "fuzz_support.hpp"

using velmora::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const std::string_view text = velmora::fuzz::text_of(data, size);
  const auto manifest = app::update_manifest::parse_update_manifest(text);
  if (!manifest) return 0;
  (void)app::update_manifest::update_manifest_matches_current_os(*manifest);
  (void)app::update_manifest::semantic_version_parts(manifest->version);
  (void)app::update_manifest::update_manifest_version_label(*manifest);
  (void)app::update_manifest::update_manifest_build_date_label(*manifest);
  const std::string name =
      app::update_package::update_installer_file_name(manifest->version, manifest->download_url);
  check(name.starts_with("VelmoraSetup-") && name.find('/') == std::string::npos &&
            name.find('\0') == std::string::npos,
        "a package name is one plain file name");
  return 0;
}
