// The sectors of one revolution of an IBM-format track, from its bit
// cells (flux_pll.h), as a PC's floppy controller finds them:
//
//   MFM: the sync mark A1h written with a clock bit missing (cells 4489h),
//        three times, then FEh for an ID (cylinder, head, sector, size
//        code: 128 << code bytes) or FBh (F8h: deleted) for the data;
//   FM:  the mark itself written with clock C7h: FEh (cells F57Eh), FBh
//        (F56Fh) or F8h (F56Ah).
//
// Each field ends with a CRC-16 (CCITT: polynomial 1021h from FFFFh) of
// the marks and the field. A data field belongs to the ID before it when
// it follows within the gap a controller waits through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dos/images/flux_pll.h"

enum class track_encoding : uint8_t { mfm, fm };

// The CRC-16 (CCITT) of bytes, from crc.
uint16_t crc16_ccitt(std::span<const uint8_t> bytes, uint16_t crc = 0xFFFF);

// A sector as one revolution gave it: its ID, and where its data lie in
// the track's bytes.
struct track_sector {
  uint8_t cylinder = 0, head = 0, number = 0, size_code = 0;
  bool id_holds = false;    // the ID's CRC holds
  bool has_data = false;    // a data field follows the ID
  bool data_holds = false;  // and its CRC holds
  bool deleted = false;     // with the deleted-data mark
  uint32_t data_at = 0;     // of its 128 << size_code bytes in decoded_track::data
};

struct decoded_track {
  std::vector<track_sector> sectors;
  std::vector<uint8_t> data;  // the data fields found, one after another
  void clear() {
    sectors.clear();
    data.clear();
  }
};

// The largest size code read: 8 KB sectors. An ID of a larger code is
// kept, its data not read.
inline constexpr uint8_t track_largest_size_code = 6;

// The sectors of the cells in that encoding, into out (cleared first).
void decode_track_cells(const flux_cells& cells, track_encoding encoding, decoded_track& out);
