// TeleDisk's "advanced compression", written by the tests: no packaged
// tool writes it, so a normal TeleDisk image that dsktrans makes is
// recompressed here.
//
// An advanced image is a normal one whose 12-byte header says "td" for
// "TD" (with the header's CRC made again), and whose bytes after the
// header are compressed with LZSS and an adaptive Huffman code, the LZHUF
// scheme of 1988:
// - a 4096-byte window, first filled with spaces, in which the output is
//   written from position 4096 - 60;
// - symbols 0 to 255 are bytes, symbols 256 to 313 copy 3 to 60 bytes from
//   the window; each symbol is coded by its path in a Huffman tree whose
//   frequencies grow with every symbol coded (halved when the root reaches
//   8000h), both sides keeping the same tree;
// - a copy is followed by its distance less one (0 to 4095): the upper six
//   bits in a fixed prefix code of 3 to 8 bits, the lower six bits as they
//   are.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// The CRC of TeleDisk's headers: polynomial A097h, starting from 0.
uint16_t teledisk_crc(std::span<const uint8_t> bytes);

// The LZHUF stream for data, padded with zero bits to a whole byte.
std::vector<uint8_t> lzhuf_compress(std::span<const uint8_t> data);

// The advanced-compression form of a normal ("TD") TeleDisk image.
std::vector<uint8_t> teledisk_advanced(std::span<const uint8_t> normal_image);
