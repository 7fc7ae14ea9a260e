// The default window icon, drawn at compile time: a warm lantern flame on a slate tile with
// rounded corners, so no image file has to ship beside the program.
#include <array>
#include <cstdint>
#include <span>

#include "app/shell/window/app_config.h"

namespace lanternwick::shell {
namespace {

constexpr int kSize = kIconSize;
using Pixels = std::array<std::uint8_t, kSize * kSize * 4>;

constexpr std::uint8_t clamp_byte(int value) {
  return static_cast<std::uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

constexpr Pixels draw_icon() {
  Pixels pixels{};
  // Distances are kept squared and scaled by 4 (half-pixel centres) to stay in integers.
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const int cx = 2 * x + 1 - kSize;  // -31 .. 31
      const int cy = 2 * y + 1 - kSize;
      // Rounded tile: a corner radius of 6 pixels.
      const int ax = cx < 0 ? -cx : cx;
      const int ay = cy < 0 ? -cy : cy;
      const int inner = kSize - 12;  // the straight part of each side, doubled
      const int dx = ax > inner ? ax - inner : 0;
      const int dy = ay > inner ? ay - inner : 0;
      const bool inside_tile = dx * dx + dy * dy <= 12 * 12;
      std::uint8_t r = 0, g = 0, b = 0, a = 0;
      if (inside_tile) {
        r = 0x23, g = 0x2b, b = 0x38, a = 0xff;
        // The flame: an egg shape, wider at the bottom, with a glow around it.
        const int fy = cy - 4;
        const int fx = fy < 0 ? cx * 14 / 10 : cx;
        const int d2 = fx * fx + fy * fy;
        if (d2 <= 13 * 13) {
          const int heat = 255 - d2 * 255 / (13 * 13);
          r = 0xff;
          g = clamp_byte(0x8c + heat / 3);
          b = clamp_byte(0x1a + heat / 4);
        } else if (d2 <= 22 * 22) {
          const int glow = (22 * 22 - d2) * 90 / (22 * 22 - 13 * 13);
          r = clamp_byte(0x23 + glow * 2);
          g = clamp_byte(0x2b + glow);
          b = 0x38;
        }
      }
      const int at = (y * kSize + x) * 4;
      pixels[at] = r;
      pixels[at + 1] = g;
      pixels[at + 2] = b;
      pixels[at + 3] = a;
    }
  }
  return pixels;
}

constexpr Pixels kIcon = draw_icon();

}  // namespace

std::span<const std::uint8_t> default_icon_rgba() noexcept { return kIcon; }

}  // namespace lanternwick::shell
