// ImageDisk files written byte by byte by the tests, as the format is
// described: an ASCII header line and comment ended by 1Ah, then per track
// a mode byte, cylinder, head, sector count, sector size code (0 = 128
// bytes, 1 = 256, 2 = 512, ...) and the map of sector numbers, then one
// record per sector: a type byte followed by the sector's bytes, or by one
// byte for the "compressed" types (every byte the same), or by nothing for
// "data unavailable".
//
// The tests write their own so that they can hold what no tool makes on
// purpose: sectors flagged unreadable, missing sectors and tracks, sizes
// other than 512 bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// ImageDisk's sector record types.
enum imd_record : uint8_t {
  imd_unavailable = 0,  // "data unavailable": no data could be read
  imd_normal = 1,
  imd_compressed = 2,
  imd_deleted = 3,
  imd_deleted_compressed = 4,
  imd_error = 5,  // read with a data error
  imd_compressed_error = 6,
  imd_deleted_error = 7,
  imd_deleted_compressed_error = 8,
};

// Whether a record type holds a sector that could not be read.
inline bool imd_unreadable(imd_record type) {
  return type == imd_unavailable || type >= imd_error;
}

struct imd_geometry {
  uint32_t cylinders;
  uint32_t heads;
  uint32_t sectors;          // per track, numbered from 1
  uint32_t sector_size = 512;
};

// What to write for the sector at (cylinder, head, number). A compressed
// type is written as such only when the sector's bytes are all the same,
// as ImageDisk does; otherwise as its uncompressed type.
using imd_record_choice = std::function<imd_record(uint32_t cylinder, uint32_t head, uint32_t number)>;
// Whether the track at (cylinder, head) is written at all.
using imd_track_choice = std::function<bool(uint32_t cylinder, uint32_t head)>;

inline std::vector<uint8_t> imd_file(std::span<const uint8_t> raw, const imd_geometry& geometry,
                                     const imd_record_choice& record = {}, const imd_track_choice& track = {}) {
  std::vector<uint8_t> out;
  const std::string header = "IMD 1.18: 01/02/1995 10:20:30\r\nwritten by quobrant's tests\x1a";
  out.insert(out.end(), header.begin(), header.end());
  uint8_t size_code = 0;
  while ((128u << size_code) < geometry.sector_size) ++size_code;
  size_t offset = 0;
  for (uint32_t cylinder = 0; cylinder < geometry.cylinders; ++cylinder)
    for (uint32_t head = 0; head < geometry.heads; ++head) {
      if (track && !track(cylinder, head)) {
        offset += size_t{geometry.sectors} * geometry.sector_size;
        continue;
      }
      // Mode 3 is 500 kbps MFM (high density), mode 5 250 kbps MFM.
      const uint8_t mode = geometry.sectors * geometry.sector_size >= 15 * 512 ? 3 : 5;
      out.insert(out.end(), {mode, static_cast<uint8_t>(cylinder), static_cast<uint8_t>(head),
                             static_cast<uint8_t>(geometry.sectors), size_code});
      for (uint32_t number = 1; number <= geometry.sectors; ++number) out.push_back(static_cast<uint8_t>(number));
      for (uint32_t number = 1; number <= geometry.sectors; ++number) {
        const std::span<const uint8_t> data = raw.subspan(offset, geometry.sector_size);
        offset += geometry.sector_size;
        imd_record type = record ? record(cylinder, head, number) : imd_normal;
        const bool uniform = std::all_of(data.begin(), data.end(), [&](uint8_t byte) { return byte == data[0]; });
        if (type == imd_normal && uniform) type = imd_compressed;
        const bool compressed =
            type == imd_compressed || type == imd_deleted_compressed || type == imd_compressed_error ||
            type == imd_deleted_compressed_error;
        if (compressed && !uniform) type = static_cast<imd_record>(type - 1);  // its uncompressed twin
        out.push_back(type);
        if (type == imd_unavailable) continue;
        if (compressed && uniform)
          out.push_back(data[0]);
        else
          out.insert(out.end(), data.begin(), data.end());
      }
    }
  return out;
}
