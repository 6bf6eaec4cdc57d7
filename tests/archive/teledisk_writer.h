// TeleDisk images that dsktrans made, rewritten by the tests into what no
// packaged tool writes: sectors flagged as TeleDisk flags those it could
// not read, and the "advanced compression".
//
// A normal image is a 12-byte header ("TD", ...; bit 7 of byte 7 for a
// comment block of 10 bytes plus its length at bytes 2-3), then tracks: 4
// bytes (sector count, cylinder, head, CRC), the count FFh ending the
// image; each sector a 6-byte header (cylinder, head, number, size code,
// flags, CRC of the data), then, unless flag 10h or 20h says there is no
// data, a 2-byte length and that many bytes of data block.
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
#include <functional>
#include <span>
#include <vector>

// TeleDisk's sector flags.
enum teledisk_flag : uint8_t {
  teledisk_crc_error = 0x02,  // read with a data error
  teledisk_deleted = 0x04,
  teledisk_skipped = 0x10,    // not imaged: unallocated to DOS
  teledisk_no_data = 0x20,    // an ID with no data
};

// The sector flags to set at (cylinder, head, number); 0 keeps the sector.
using teledisk_flag_choice = std::function<uint8_t(uint32_t cylinder, uint32_t head, uint32_t number)>;

// The image with those flags set; a sector flagged with no data loses its
// data block.
std::vector<uint8_t> teledisk_with_flags(std::span<const uint8_t> normal_image, const teledisk_flag_choice& choose);

// Where the records of a normal image lie: each track header's offset,
// and for each of its sectors the offset of its 6-byte header and of its
// data block's length word (0 for a sector without a block).
struct teledisk_track_place {
  size_t header = 0;
  std::vector<size_t> sectors, blocks;
};
std::vector<teledisk_track_place> teledisk_places(std::span<const uint8_t> normal_image);

// The CRC of TeleDisk's headers: polynomial A097h, starting from 0.
uint16_t teledisk_crc(std::span<const uint8_t> bytes);

// A track header's CRC byte: the low byte of the CRC of its first three.
inline uint8_t teledisk_track_crc(uint8_t count, uint8_t cylinder, uint8_t head) {
  const uint8_t header[] = {count, cylinder, head};
  return static_cast<uint8_t>(teledisk_crc(header));
}

// The LZHUF stream for data, padded with zero bits to a whole byte.
std::vector<uint8_t> lzhuf_compress(std::span<const uint8_t> data);

// The advanced-compression form of a normal ("TD") TeleDisk image.
std::vector<uint8_t> teledisk_advanced(std::span<const uint8_t> normal_image);
