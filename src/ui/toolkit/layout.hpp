// The layout pass behind `Fonts::layout_job` (no caching here).
#pragma once

#include "ui/toolkit/fonts.hpp"

namespace ui::toolkit {

std::shared_ptr<Galley> lay_out(Fonts &fonts, std::shared_ptr<const LayoutJob> job);

} // namespace ui::toolkit
