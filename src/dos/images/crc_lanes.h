// The byte-wise CRCs that archive formats carry (CopyQM's, SAP's, and
// TeleDisk's, which is only folded, below). CopyQM's and SAP's are of
// the form crc = table[(byte ^ crc) & mask] ^ (crc >> 8): the maps that
// carry a CRC over steps of no byte, and, for 32-bit ones, 32 lanes of the
// step run at once where the processor has AVX2.
//
// Such a step is linear over GF(2) in the CRC and the byte together. So
// the CRC of a span is the CRC of its first part, carried over the steps
// of the rest as if they held no byte, XORed with the CRC of the rest from
// 0. A span cut into 32 equal segments can therefore run as 32 independent
// CRCs, one a lane, and be joined after: lane 0 starts from the span's
// CRC, the others from 0, and each lane's result in turn is carried over
// the next segment and XORed with the next.
//
// In the lanes a CRC is held as its four bytes in four planes of 32 lanes,
// and a step looks up each byte of the table's entry in two 16-entry byte
// tables, one for the index's low four bits and one for its high four: the
// table is linear too, table[i] = table[i & 0Fh] ^ table[i & F0h].
//
// A CRC whose step has no mask (mask FFh) is the remainder of a division
// of polynomials, so 16 bytes of a message can be carried on past the bytes
// after them by one carry-less multiplication of each half by a constant:
// the CRC of a message is that of the 16 bytes that such folding leaves
// (crc_fold below, with PCLMULQDQ on x86-64).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr size_t crc_lane_count = 32;

// The image of each of the CRC's bits under a linear map.
template <typename crc_type>
using crc_bit_images = std::array<crc_type, 8 * sizeof(crc_type)>;

template <typename crc_type>
constexpr crc_type crc_image_under(const crc_bit_images<crc_type>& map, uint64_t value) {
  crc_type image = 0;
  for (size_t bit = 0; bit < map.size(); ++bit)
    if ((value >> bit & 1u) != 0) image = static_cast<crc_type>(image ^ map[bit]);
  return image;
}

// The map of `steps` steps of no byte (a power of two), as a table a byte
// of the CRC at a time.
template <typename crc_type>
using crc_carry_tables = std::array<std::array<crc_type, 256>, sizeof(crc_type)>;

template <typename crc_type, size_t entries>
constexpr crc_carry_tables<crc_type> make_crc_carry_tables(const std::array<crc_type, entries>& table, uint32_t mask,
                                                           size_t steps) {
  crc_bit_images<crc_type> map{};
  for (size_t bit = 0; bit < map.size(); ++bit)
    map[bit] = static_cast<crc_type>(table[(uint64_t{1} << bit) & mask] ^ (uint64_t{1} << bit) >> 8);
  for (size_t done = 1; done < steps; done *= 2) {
    crc_bit_images<crc_type> squared{};
    for (size_t bit = 0; bit < map.size(); ++bit) squared[bit] = crc_image_under(map, map[bit]);
    map = squared;
  }
  crc_carry_tables<crc_type> tables{};
  for (size_t k = 0; k < tables.size(); ++k)
    for (uint32_t n = 0; n < 256; ++n) tables[k][n] = crc_image_under(map, uint64_t{n} << (8 * k));
  return tables;
}

template <typename crc_type>
crc_type crc_carried(const crc_carry_tables<crc_type>& tables, crc_type crc) {
  crc_type carried = 0;
  for (size_t k = 0; k < tables.size(); ++k) carried = static_cast<crc_type>(carried ^ tables[k][crc >> (8 * k) & 0xff]);
  return carried;
}

// A step's table as the lanes look it up, the mask folded in: for each
// byte k of an entry, low[k][i] is that byte of table[i & mask] and
// high[k][i] of table[(i << 4) & mask].
struct crc_lane_tables {
  std::array<std::array<uint8_t, 16>, 4> low{}, high{};
};

template <size_t entries>
constexpr crc_lane_tables make_crc_lane_tables(const std::array<uint32_t, entries>& table, uint32_t mask) {
  crc_lane_tables lanes{};
  for (size_t k = 0; k < 4; ++k)
    for (uint32_t i = 0; i < 16; ++i) {
      lanes.low[k][i] = static_cast<uint8_t>(table[i & mask] >> (8 * k));
      lanes.high[k][i] = static_cast<uint8_t>(table[(i << 4) & mask] >> (8 * k));
    }
  return lanes;
}

// Whether this processor runs the lanes (AVX2 on x86-64); elsewhere the
// readers keep to their tables.
bool crc_lanes_supported();

// Runs the 32 lanes of a 32-bit CRC over span, lane j over its j-th
// segment of span.size() / 32 bytes (a multiple of 16), from crcs[j];
// leaves each lane's CRC in crcs[j]. Only where crc_lanes_supported().
void run_crc_lanes(const crc_lane_tables& tables, std::span<const uint8_t> span,
                   std::span<uint32_t, crc_lane_count> crcs);

// The CRC of span from crc, by the lanes; carry is the map of a segment's
// steps (span.size() / 32).
inline uint32_t crc_by_lanes(const crc_lane_tables& tables, const crc_carry_tables<uint32_t>& carry, uint32_t crc,
                             std::span<const uint8_t> span) {
  std::array<uint32_t, crc_lane_count> crcs{};
  crcs[0] = crc;
  run_crc_lanes(tables, span, crcs);
  uint32_t joined = crcs[0];
  for (size_t lane = 1; lane < crc_lane_count; ++lane) joined = crc_carried(carry, joined) ^ crcs[lane];
  return joined;
}

// Folding a reflected CRC of 16 bits (mask FFh). A half of 16 bytes
// carried n bytes on: a carry-less product with the CRC, from 0, of a byte
// 01h followed by n - 1 bytes of 0, the low half (the first eight bytes)
// carried n bytes and the high half n - 8.
struct crc_fold_constants {
  uint64_t by_16_low = 0, by_16_high = 0, by_64_low = 0, by_64_high = 0;
};

template <size_t entries>
constexpr crc_fold_constants make_crc_fold_constants(const std::array<uint16_t, entries>& table) {
  const auto carried = [&table](size_t bytes) {
    uint16_t crc = table[1];
    for (size_t n = 1; n < bytes; ++n) crc = static_cast<uint16_t>(table[crc & 0xff] ^ crc >> 8);
    return uint64_t{crc};
  };
  return {carried(16), carried(8), carried(64), carried(56)};
}

// Folding a CRC of 16 bits that takes the bytes most significant bit
// first (TeleDisk's): the same folding over the bytes in their order, the
// first the highest. A half of 16 bytes carried n bytes on is a product
// with x^(8n) mod P (the high half, x^(8n + 64)), which is the CRC, from
// 0, of a byte 01h followed by n - 2 bytes of 0, since a message's CRC is
// its polynomial times x^16.
template <size_t entries>
constexpr crc_fold_constants make_crc_fold_constants_msb_first(const std::array<uint16_t, entries>& table) {
  const auto power = [&table](size_t bytes) {
    uint16_t crc = table[1];
    for (size_t n = 2; n < bytes; ++n) crc = static_cast<uint16_t>(crc << 8 ^ table[crc >> 8]);
    return uint64_t{crc};
  };
  return {power(16), power(24), power(64), power(72)};
}

// Whether this processor folds (PCLMULQDQ on x86-64).
bool crc_folding_supported();

// The 16 bytes that data (a multiple of 64 bytes, at least 64) folds to
// from crc: their CRC from 0 is data's from crc. Only where
// crc_folding_supported().
std::array<uint8_t, 16> crc_fold(const crc_fold_constants& constants, uint16_t crc, std::span<const uint8_t> data);

// The same for a CRC that takes the bytes most significant bit first, with
// constants from make_crc_fold_constants_msb_first.
std::array<uint8_t, 16> crc_fold_msb_first(const crc_fold_constants& constants, uint16_t crc,
                                           std::span<const uint8_t> data);
