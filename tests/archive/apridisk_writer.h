// ApriDisk files written byte by byte by the tests, as the format is
// described: a 128-byte header ("ACT Apricot disk image", 1Ah, 04h, zeros),
// then records of a 16-byte header (u32 type, u16 storage 9E90h stored or
// 3E5Ah compressed, u16 header size, u32 data size, u8 head, u8 sector,
// u16 cylinder) and their data; compressed data is runs of u16 count and
// u8 byte.
//
// No tool at hand writes the format (libdsk's writer of it crashes before
// writing a byte), so the tests write their own, from a raw floppy that
// mtools made, and libdsk's reader of it (dsktrans -itype apridisk) checks
// that what they write is the format: it must give back the raw floppy.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

enum apridisk_record_type : uint32_t {
  apridisk_deleted = 0xe31d0000,
  apridisk_sector = 0xe31d0001,
  apridisk_comment = 0xe31d0002,
  apridisk_creator = 0xe31d0003,
};
inline constexpr uint16_t apridisk_stored = 0x9e90;
inline constexpr uint16_t apridisk_compressed = 0x3e5a;

// How a sector is written.
enum class apridisk_choice : uint8_t {
  plain,          // compressed when one byte fills it (as libdsk writes), else stored
  runs,           // compressed into runs of its bytes, with a run of none and a short tail
  after_deleted,  // a deleted record of other bytes, then the sector
  deleted_only,   // a deleted record only: the disk's sector is gone
  missing,        // no record at all
};

struct apridisk_geometry {
  uint32_t cylinders;
  uint32_t heads;
  uint32_t sectors;  // per track, numbered from 1
  uint32_t sector_size = 512;
};

using apridisk_sector_choice = std::function<apridisk_choice(uint32_t cylinder, uint32_t head, uint32_t number)>;

inline void apridisk_put16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

inline void apridisk_put32(std::vector<uint8_t>& out, uint32_t value) {
  apridisk_put16(out, value & 0xffff);
  apridisk_put16(out, value >> 16);
}

// One record: its 16-byte header, then data.
inline void apridisk_record(std::vector<uint8_t>& out, uint32_t type, uint16_t storage, std::span<const uint8_t> data,
                            uint32_t cylinder = 0, uint32_t head = 0, uint32_t number = 0) {
  apridisk_put32(out, type);
  apridisk_put16(out, storage);
  apridisk_put16(out, 16);
  apridisk_put32(out, static_cast<uint32_t>(data.size()));
  out.push_back(static_cast<uint8_t>(head));
  out.push_back(static_cast<uint8_t>(number));
  apridisk_put16(out, cylinder);
  out.insert(out.end(), data.begin(), data.end());
}

inline void apridisk_text(std::vector<uint8_t>& out, uint32_t type, std::string_view text) {
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  apridisk_record(out, type, apridisk_stored, bytes);
}

// bytes as runs; with_padding adds a run of no bytes and a 2-byte tail,
// which a reader passes over.
inline std::vector<uint8_t> apridisk_runs(std::span<const uint8_t> bytes, bool with_padding) {
  std::vector<uint8_t> runs;
  if (with_padding) runs.insert(runs.end(), {0, 0, 0x55});
  for (size_t at = 0; at < bytes.size();) {
    size_t end = at + 1;
    while (end < bytes.size() && bytes[end] == bytes[at] && end - at < 0xffff) ++end;
    apridisk_put16(runs, static_cast<uint32_t>(end - at));
    runs.push_back(bytes[at]);
    at = end;
  }
  if (with_padding) runs.insert(runs.end(), {0x01, 0x02});
  return runs;
}

inline std::vector<uint8_t> apridisk_header() {
  std::vector<uint8_t> out(128, 0);
  constexpr std::string_view signature = "ACT Apricot disk image\x1a\x04";
  std::copy(signature.begin(), signature.end(), out.begin());
  return out;
}

inline std::vector<uint8_t> apridisk_file(std::span<const uint8_t> raw, const apridisk_geometry& geometry,
                                          const apridisk_sector_choice& choose = {}) {
  std::vector<uint8_t> out = apridisk_header();
  apridisk_text(out, apridisk_creator, "quobrant's tests");
  apridisk_text(out, apridisk_comment, "a floppy\rwritten byte by byte");
  size_t offset = 0;
  for (uint32_t cylinder = 0; cylinder < geometry.cylinders; ++cylinder)
    for (uint32_t head = 0; head < geometry.heads; ++head)
      for (uint32_t number = 1; number <= geometry.sectors; ++number) {
        const std::span<const uint8_t> data = raw.subspan(offset, geometry.sector_size);
        offset += geometry.sector_size;
        const apridisk_choice choice = choose ? choose(cylinder, head, number) : apridisk_choice::plain;
        if (choice == apridisk_choice::missing) continue;
        if (choice == apridisk_choice::after_deleted || choice == apridisk_choice::deleted_only) {
          std::vector<uint8_t> other(data.begin(), data.end());
          for (uint8_t& byte : other) byte = static_cast<uint8_t>(~byte);
          apridisk_record(out, apridisk_deleted, apridisk_stored, other, cylinder, head, number);
          if (choice == apridisk_choice::deleted_only) continue;
        }
        const bool uniform = std::all_of(data.begin(), data.end(), [&](uint8_t byte) { return byte == data[0]; });
        if (choice == apridisk_choice::runs || uniform)
          apridisk_record(out, apridisk_sector, apridisk_compressed,
                          apridisk_runs(data, choice == apridisk_choice::runs), cylinder, head, number);
        else
          apridisk_record(out, apridisk_sector, apridisk_stored, data, cylinder, head, number);
      }
  return out;
}
