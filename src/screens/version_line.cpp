#include "screens/version_line.hpp"

namespace screens::splash {

// The build system passes the three labels in as string literals, so the line is one literal.
std::string version_line() {
  return "Version " VELMORA_VERSION_LABEL " " VELMORA_PROCESSOR_LABEL " | " VELMORA_BUILD_LABEL;
}

} // namespace screens::splash
