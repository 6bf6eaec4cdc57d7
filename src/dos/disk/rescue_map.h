// A GNU ddrescue map file (formerly its "logfile"): which parts of an image
// were rescued. ddrescue writes it beside the image as it reads a failing
// disk; an area whose status is anything but '+' (finished) was never read
// from the disk, so the image holds no data there, only what the file
// held before (often zeros).
//
// The text: lines that begin with '#' are comments; the first other line is
// the status line ("current_pos current_status [current_pass]"); every
// other line is a block "pos size status", pos and size in bytes (0x hex or
// decimal), the blocks in order. Bytes that no block covers are taken as
// unfinished: the map does not say that they were rescued.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct byte_area {
  uint64_t begin;
  uint64_t end;  // one past the last byte
};

struct rescue_map {
  // The unfinished areas in order, merged where they touch; the last runs
  // to UINT64_MAX when the blocks end before the image does.
  std::vector<byte_area> unfinished;
};

// A map file of more than this is no map that ddrescue writes for a disk
// that quobrant reads.
inline constexpr size_t rescue_map_most_bytes = 16u << 20;
inline constexpr size_t rescue_map_most_areas = 100000;

// Parses the text of a map file. On refusal returns false and *why says
// what is wrong, naming the line: "not a GNU ddrescue map file: line 7 is
// not \"pos size status\"".
bool parse_rescue_map(std::string_view text, rescue_map* map, std::string* why);

// The first byte in [begin, end) that lies in an unfinished area, or end
// when there is none.
uint64_t first_unfinished_byte(const rescue_map& map, uint64_t begin, uint64_t end);
