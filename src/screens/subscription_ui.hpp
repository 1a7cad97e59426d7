// The subscription preview window: the planned Zenthra plan with its banner, four billing
// periods and their prices, a comparison with the base version and the planned benefits. A
// preview only: nothing is sent, bought or read; the action reveals that checkout is not open.
// Texts come from their built-in English and Russian pair by the interface language.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/toolkit/basic_types.hpp"

namespace screens::subscription_ui {

struct Period {
  std::uint32_t months = 1;
  std::uint32_t discount = 0; // per cent
};
inline constexpr std::array<Period, 4> periods = {{{1, 0}, {3, 11}, {6, 17}, {12, 24}}};
inline constexpr std::uint32_t monthly_price_kopecks = 29900;

inline constexpr ui::toolkit::Vec2 window_size_max{560.0f, 690.0f};

// A sum as "{} ₽" in whole roubles, or "{},{:02} ₽" with its kopecks.
std::string roubles(std::uint32_t kopecks);

// What a period's row reads.
struct PeriodTexts {
  std::string first_line;  // "3 mo.  ·  −11%"
  std::string total;       // "798,33 ₽"
  std::string second_line; // "266,11 ₽ / mo.  ·  save 98,67 ₽"
};
PeriodTexts period_texts(std::size_t index, bool english);

// 560 x 690, or the screen less 64 x 96 when that is smaller, at least 1 x 1.
ui::toolkit::Vec2 window_size(ui::toolkit::Vec2 screen);
// The banner title's size for the banner width: width / 10 within 12 ... 27.
float banner_title_size(float width);

} // namespace screens::subscription_ui
