// Frames the recorder benchmarks feed their writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace benchframes {

// A moving gradient with a bright square, as RGBA rows from the top: enough change between frames to keep
// the encoder honest.
inline std::vector<uint8_t> makeRgba(uint32_t w, uint32_t h, int index) {
  std::vector<uint8_t> frame(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &frame[(size_t(y) * w + x) * 4];
      p[0] = uint8_t((x ^ y) + index * 7);
      p[1] = uint8_t(y + index);
      p[2] = uint8_t(x + index * 3);
      p[3] = 255;
      if (x / 64 == uint32_t(index * 3 % 20) && y / 64 == 2) p[0] = p[1] = p[2] = 250;
    }
  }
  return frame;
}

}  // namespace benchframes
