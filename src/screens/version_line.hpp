// The one line that names the build, shown on the splash badge and at the foot of the main menu.
#pragma once

#include <string>

namespace screens::splash {

// "Version {version} {processor} | {build}".
std::string version_line();

} // namespace screens::splash
