// Small hand-made tracks for the flux decoder's unit tests: bytes as MFM
// cells (the A1h syncs with their missing clock), a track of IBM sectors
// laid out as a PC formats one, and cells as flux. Only enough to test the
// decoder's pieces one by one; the fixtures of whole disks come from the
// encoder in tools/flux, written apart from the decoder.
#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "dos/images/mfm_track.h"

namespace flux_test {

// Cells as 0/1, one a value.
class mfm_cells {
 public:
  void byte(uint8_t value) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool data = (value >> bit & 1) != 0;
      put(!data && !last_data_);
      put(data);
      last_data_ = data;
    }
  }
  void bytes(std::span<const uint8_t> values) {
    for (const uint8_t value : values) byte(value);
  }
  void repeat(uint8_t value, size_t times) {
    for (size_t n = 0; n < times; ++n) byte(value);
  }
  void sync() {  // A1h, its clock between bits 4 and 5 left out: 4489h
    for (int bit = 15; bit >= 0; --bit) put((0x4489 >> bit & 1) != 0);
    last_data_ = true;
  }
  std::vector<uint8_t>& cells() { return cells_; }

  // The cells packed, as the decoder takes them.
  flux_cells packed() const {
    flux_cells out;
    out.bytes.assign(cells_.size() / 8 + 8, 0);
    for (size_t at = 0; at < cells_.size(); ++at)
      if (cells_[at] != 0) out.bytes[at / 8] |= static_cast<uint8_t>(0x80 >> (at % 8));
    out.count = cells_.size();
    return out;
  }

 private:
  void put(bool cell) { cells_.push_back(cell ? 1 : 0); }
  std::vector<uint8_t> cells_;
  bool last_data_ = false;
};

struct sector_spec {
  uint8_t cylinder, head, number;
  std::vector<uint8_t> data;  // 512 bytes
  bool damage_data = false;    // a byte changed after its CRC was taken
  uint8_t size_code = 2;       // as its ID says: 128 << size_code bytes of data
  bool damage_id = false;      // the ID's byte changed after its CRC was taken
  bool without_data = false;   // the ID alone: no data field follows it
};

inline void add_field(mfm_cells& track, uint8_t mark, std::span<const uint8_t> field, bool damage) {
  track.repeat(0x00, 12);
  track.sync();
  track.sync();
  track.sync();
  std::vector<uint8_t> marked{0xA1, 0xA1, 0xA1, mark};
  marked.insert(marked.end(), field.begin(), field.end());
  const uint16_t crc = crc16_ccitt(marked);
  std::vector<uint8_t> written(field.begin(), field.end());
  if (damage) written[written.size() / 2] ^= 0x10;
  track.byte(mark);
  track.bytes(written);
  track.byte(static_cast<uint8_t>(crc >> 8));
  track.byte(static_cast<uint8_t>(crc));
}

// A track as a PC formats one: gaps of 4Eh, each sector an ID and its data.
inline mfm_cells mfm_track(std::span<const sector_spec> sectors) {
  mfm_cells track;
  track.repeat(0x4E, 80);
  for (const sector_spec& sector : sectors) {
    const std::vector<uint8_t> id{sector.cylinder, sector.head, sector.number, sector.size_code};
    add_field(track, 0xFE, id, sector.damage_id);
    track.repeat(0x4E, 22);
    if (sector.without_data)
      track.repeat(0x4E, 12 + 4 + sector.data.size() + 2);
    else
      add_field(track, 0xFB, sector.data, sector.damage_data);
    track.repeat(0x4E, 84);
  }
  track.repeat(0x4E, 200);
  return track;
}

// The flux of cells (0/1) of cell_ns each: an interval a transition, each
// moved by up to jitter (a fraction) at random, the cell drifting by drift
// over the track.
inline std::vector<uint32_t> flux_of(std::span<const uint8_t> cells, double cell_ns, double jitter = 0,
                                     double drift = 0, uint32_t seed = 1) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> moved(-jitter, jitter);
  std::vector<uint32_t> flux;
  double since = 0, error = 0;
  for (size_t at = 0; at < cells.size(); ++at) {
    since += cell_ns * (1 + drift * static_cast<double>(at) / static_cast<double>(cells.size()));
    if (cells[at] == 0) continue;
    const double shift = moved(random) * cell_ns;
    flux.push_back(static_cast<uint32_t>(since + shift - error));
    error = shift;
    since = 0;
  }
  return flux;
}

}  // namespace flux_test

#include <functional>
#include <memory>
#include <string>

#include "dos/dos.h"
#include "dos/images/floppy_reader.h"

namespace flux_test {

// Damaged copies of a flux file (bytes changed at random, a tail cut
// off), each read whole: a sector that reads must be the sector of the
// undamaged disk, never other bytes. The CRCs, the IDs' tracks and the
// bounds on every offset are what make it so. Returns the first failure,
// or "".
inline std::string mutants_read_true(
    const std::vector<uint8_t>& file, const std::vector<std::vector<uint8_t>>& sectors, uint32_t mutants,
    const std::function<std::unique_ptr<floppy_reader>(const std::vector<uint8_t>&)>& make) {
  std::mt19937 random(28);
  for (uint32_t mutant = 0; mutant < mutants; ++mutant) {
    std::vector<uint8_t> damaged = file;
    const uint32_t changes = 1 + random() % 4;
    for (uint32_t n = 0; n < changes; ++n) {
      // Half of them in the first bytes, where the headers are.
      const size_t span = n % 2 == 0 ? std::min<size_t>(damaged.size(), 1024) : damaged.size();
      damaged[random() % span] = static_cast<uint8_t>(random());
    }
    if (mutant % 8 == 7) damaged.resize(random() % damaged.size());
    const std::unique_ptr<floppy_reader> reader = make(damaged);
    uint32_t figure = 0;
    if (reader->open(&figure) != floppy_outcome::laid_out) continue;
    for (uint64_t sector = 0; sector < reader->sector_count(); ++sector) {
      std::vector<uint8_t> bytes(512);
      uint32_t good = 0;
      if (reader->read(sector, 1, bytes, &good) != dos_ok) continue;
      if (sector >= sectors.size() || bytes != sectors[sector])
        return "mutant " + std::to_string(mutant) + ": sector " + std::to_string(sector) + " read wrong";
    }
  }
  return "";
}

}  // namespace flux_test
