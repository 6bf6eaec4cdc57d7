// Bytes for the files of the tests' sets, the same from the same seed on
// every machine: random bytes, which no compression shortens, and
// numbered lines of text, which compress without a run that a few bytes
// would stand for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

inline std::vector<uint8_t> random_bytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

// Each line a number and then line_end ("1 sheep\n", ...).
inline std::vector<uint8_t> numbered_lines(size_t size, std::string_view line_end = " sheep\n") {
  std::string text;
  for (int line = 1; text.size() < size; ++line) text += std::to_string(line * 7919 % 100003) + std::string(line_end);
  text.resize(size);
  return {text.begin(), text.end()};
}
