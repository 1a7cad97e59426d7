// The folders of a suite's screenshots: each suite defines them in a small source of its own
// (velmora_gui_references in cmake/VelmoraTesting.cmake), so the harness is built once for all.
#pragma once

namespace velmora::testing::gui {

const char *reference_folder(); // the checked-in references
const char *failure_folder();   // where a mismatch's image and difference go

} // namespace velmora::testing::gui
