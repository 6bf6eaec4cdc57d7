// CP/M's squeezed files, which libdsk takes as a wrapper around any image
// (a ".SQ" or ".DQK" of a disk image): expanded here so that an image of a
// format that quobrant reads itself (formats.h) is read by that
// reader, with every flag and check of its format, whatever wraps it.
//
// The file, little-endian: 76h FFh; a 16-bit sum of the expanded bytes; the
// name of the file that was squeezed, ending in a zero byte; a 16-bit count
// of the Huffman tree's nodes, then each node's two children, 16 bits each
// (0 up: another node; negative: a leaf of value -1 - child); then the
// code, each byte from its lowest bit. The values are a byte or 256, the
// end. The decoded bytes are run-length coded: 90h 0 stands for 90h itself,
// and 90h n for n bytes in all of the byte before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

inline constexpr size_t squeezed_signature_bytes = 2;

// No floppy's image in any format comes near this: a squeezed file, and
// what it expands to, beyond it are refused rather than held.
inline constexpr size_t squeezed_most_bytes = size_t{16} << 20;

// Whether head (the file's first bytes) begins as a squeezed file does.
bool begins_as_squeezed(std::span<const uint8_t> head);

enum class unsqueeze_outcome : uint8_t {
  expanded,   // *expanded holds the file that was squeezed
  damaged,    // the tree, the code or the sum does not hold
  too_large,  // it would expand past most_bytes
};

// Expands the whole squeezed file in squeezed into *expanded, up to
// most_bytes. Every step reads at least one bit of the file, so the work is
// bounded by its size whatever its tree says.
unsqueeze_outcome unsqueeze(std::span<const uint8_t> squeezed, size_t most_bytes, std::vector<uint8_t>* expanded);
