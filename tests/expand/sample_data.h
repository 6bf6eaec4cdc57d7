// Inputs for round trips and measurements, the same bytes from the same seed
// on every machine: text, something like an executable, random bytes and
// long runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace sample_data {

inline uint32_t draw(std::mt19937& rng) { return static_cast<uint32_t>(rng()); }

// Words over a small alphabet of syllables, picked with a skewed
// frequency, in sentences and lines, as prose is.
inline std::vector<uint8_t> text(size_t size, uint32_t seed = 1) {
  static const char* const syllables[] = {"the", "an", "re", "in", "er", "on", "at", "en", "es", "of",
                                          "ti", "or", "st", "ar", "ing", "al", "le", "co", "de", "ve",
                                          "ma", "ri", "pro", "si", "ly", "ta", "ble", "con", "nd", "ex"};
  std::mt19937 rng(seed);
  std::vector<std::string> words;
  for (int i = 0; i < 400; ++i) {
    std::string word;
    const int parts = 1 + static_cast<int>(draw(rng) % 3);
    for (int p = 0; p < parts; ++p) word += syllables[draw(rng) % std::size(syllables)];
    words.push_back(word);
  }
  std::vector<uint8_t> out;
  out.reserve(size + 64);
  size_t line = 0;
  bool sentence_start = true;
  while (out.size() < size) {
    // Squaring a uniform draw favours the first words of the list.
    const double u = std::uniform_real_distribution<double>(0, 1)(rng);
    std::string word = words[static_cast<size_t>(u * u * static_cast<double>(words.size()))];
    if (sentence_start) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    sentence_start = draw(rng) % 12 == 0;
    if (sentence_start) word += draw(rng) % 4 == 0 ? "," : ".";
    line += word.size() + 1;
    out.insert(out.end(), word.begin(), word.end());
    if (line > 68) {
      out.push_back('\n');
      line = 0;
    } else {
      out.push_back(' ');
    }
  }
  out.resize(size);
  return out;
}

// Machine code and its tables: opcodes from a short list with small
// little-endian operands, tables of ascending addresses, zero padding and
// strings.
inline std::vector<uint8_t> binary(size_t size, uint32_t seed = 2) {
  static const uint8_t opcodes[] = {0x55, 0x89, 0x8B, 0xE8, 0xC3, 0x83, 0x74, 0x75, 0xEB, 0x50,
                                    0x5D, 0x48, 0x31, 0xFF, 0x0F, 0x85, 0xC7, 0x45, 0x8D, 0x39};
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  out.reserve(size + 4096);
  uint32_t address = 0x401000;
  while (out.size() < size) {
    switch (draw(rng) % 8) {
      case 0: {  // a table of addresses
        const int count = 8 + static_cast<int>(draw(rng) % 64);
        for (int i = 0; i < count; ++i) {
          address += 4 + draw(rng) % 60;
          for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(address >> (8 * b)));
        }
        break;
      }
      case 1:  // padding
        out.insert(out.end(), 16 + draw(rng) % 200, draw(rng) % 3 == 0 ? 0x90 : 0x00);
        break;
      case 2: {  // a string
        const std::vector<uint8_t> words = text(8 + draw(rng) % 40, draw(rng));
        out.insert(out.end(), words.begin(), words.end());
        out.push_back(0);
        break;
      }
      default: {  // instructions
        const int count = 16 + static_cast<int>(draw(rng) % 128);
        for (int i = 0; i < count; ++i) {
          out.push_back(opcodes[draw(rng) % std::size(opcodes)]);
          const uint32_t operands = draw(rng) % 4;
          for (uint32_t b = 0; b < operands; ++b)
            out.push_back(static_cast<uint8_t>(b == 0 ? draw(rng) % 16 : draw(rng) % 3 == 0 ? 0xFF : 0));
        }
      }
    }
  }
  out.resize(size);
  return out;
}

inline std::vector<uint8_t> random_bytes(size_t size, uint32_t seed = 3) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(size);
  for (uint8_t& byte : out) byte = static_cast<uint8_t>(draw(rng));
  return out;
}

inline std::vector<uint8_t> one_byte(size_t size, uint8_t value = 'x') { return std::vector<uint8_t>(size, value); }

// Runs of a few bytes, from one byte to tens of thousands long, with short
// stretches of other bytes between them.
inline std::vector<uint8_t> runs(size_t size, uint32_t seed = 4) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  out.reserve(size + 70000);
  while (out.size() < size) {
    const uint32_t shape = draw(rng) % 10;
    const size_t length = shape < 5 ? 1 + draw(rng) % 64 : shape < 9 ? 64 + draw(rng) % 4000 : 4000 + draw(rng) % 60000;
    out.insert(out.end(), length, static_cast<uint8_t>("\0\0 \xFF-=x*"[draw(rng) % 8]));
    const size_t other = draw(rng) % 24;
    for (size_t i = 0; i < other; ++i) out.push_back(static_cast<uint8_t>(draw(rng)));
  }
  out.resize(size);
  return out;
}

}  // namespace sample_data
