#pragma once
// 64-bit widget ids. The toolkit's own ids are 32-bit, too few for ids that must be practically
// free of collisions across a whole session; ours are stable for the life of the process and
// never 0.

#include <cstdint>
#include <string_view>

namespace ui::toolkit {

class Id {
public:
  static constexpr Id from_text(std::string_view text) {
    return Id(0x9E3779B97F4A7C15ULL).with(text);
  }
  static constexpr Id from_value(std::uint64_t value) {
    return Id(0x9E3779B97F4A7C15ULL).with(value);
  }

  constexpr Id with(std::string_view text) const {
    std::uint64_t h = 0xCBF29CE484222325ULL; // FNV-1a over the bytes, then mixed in
    for (const char c : text)
      h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
    return with(h ^ text.size());
  }
  constexpr Id with(std::uint64_t value) const {
    const std::uint64_t mixed = mix(value_ ^ mix(value + 0x632BE59BD9B4E019ULL));
    return Id(mixed == 0 ? 1 : mixed);
  }

  constexpr std::uint64_t value() const { return value_; }
  constexpr bool operator==(const Id &) const = default;

private:
  explicit constexpr Id(std::uint64_t value) : value_(value) {}
  // splitmix64's finaliser: every input bit reaches every output bit.
  static constexpr std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::uint64_t value_;
};

} // namespace ui::toolkit
