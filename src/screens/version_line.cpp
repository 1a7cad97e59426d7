#include "screens/version_line.hpp"

// The build system passes the three labels in.
namespace {
constexpr const char *version_label = VELMORA_VERSION_LABEL;
constexpr const char *processor_label = VELMORA_PROCESSOR_LABEL;
constexpr const char *build_label = VELMORA_BUILD_LABEL;
} // namespace

namespace screens::splash {

std::string version_line() {
  return std::string("Version ") + version_label + " " + processor_label + " | " + build_label;
}

} // namespace screens::splash
