// What every record on a disk is made of: 512-byte sectors and
// little-endian fields, read byte by byte so that no record depends on the
// host's alignment or byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The size of a DOS sector, the unit of every read below a file.
inline constexpr uint32_t dos_sector_bytes = 512;

inline uint16_t le16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

inline uint32_t le32(std::span<const uint8_t> bytes, size_t at) {
  return uint32_t{le16(bytes, at)} | uint32_t{le16(bytes, at + 2)} << 16;
}
