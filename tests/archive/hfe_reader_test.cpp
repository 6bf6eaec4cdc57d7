// HFE files made here of one track: version 1's cells as they stand (the
// two sides in the halves of each block, each byte's first cell in its bit
// 0), and version 3's opcodes, stored as the cells are, taken out of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/images/formats.h"
#include "dos/images/hfe.h"
#include "flux_track_cells.h"

namespace {

using namespace flux_test;

uint8_t reversed(uint8_t byte) {
  uint8_t out = 0;
  for (int bit = 0; bit < 8; ++bit) out = static_cast<uint8_t>(out << 1 | (byte >> bit & 1));
  return out;
}

std::vector<uint8_t> boot_and_sectors_track(std::vector<uint8_t>* boot) {
  boot->assign(512, 0);
  (*boot)[0] = 0xEB, (*boot)[1] = 0x3C, (*boot)[2] = 0x90, (*boot)[12] = 2, (*boot)[13] = 1;
  (*boot)[19] = 4, (*boot)[21] = 0xF0, (*boot)[24] = 2, (*boot)[26] = 2;  // 1 cylinder, 2 sides, 2 sectors
  (*boot)[510] = 0x55, (*boot)[511] = 0xAA;
  return *boot;
}

// The file's bytes of a side's cells, each byte's first cell in bit 0;
// opcodes (version 3) put before the cells at the given bytes.
std::vector<uint8_t> side_bytes(mfm_cells track, const std::vector<std::pair<size_t, std::vector<uint8_t>>>& codes) {
  std::vector<uint8_t>& cells = track.cells();
  while (cells.size() % 8 != 0) cells.push_back(0);
  std::vector<uint8_t> bytes;
  for (size_t at = 0; at < cells.size(); at += 8) {
    for (const auto& [before, code] : codes)
      if (before == at / 8) bytes.insert(bytes.end(), code.begin(), code.end());
    uint8_t byte = 0;
    for (int bit = 0; bit < 8; ++bit) byte = static_cast<uint8_t>(byte << 1 | cells[at + static_cast<size_t>(bit)]);
    bytes.push_back(reversed(byte));
  }
  return bytes;
}

// Opcodes and their operands as version 3 stores them: as the cells are,
// each byte's first bit in bit 0.
std::vector<uint8_t> stored(std::vector<uint8_t> code) {
  for (uint8_t& byte : code) byte = reversed(byte);
  return code;
}

// A side's bytes with a skip opcode before byte at of its cells: the byte
// after the count holds `skip` cells of 1s that the reader must leave out,
// then the side's cells go on from there.
std::vector<uint8_t> side_bytes_with_skip(mfm_cells track, size_t at, uint8_t skip) {
  std::vector<uint8_t> cells = track.cells();
  cells.insert(cells.begin() + static_cast<std::ptrdiff_t>(at * 8), skip, 1);
  while (cells.size() % 8 != 0) cells.push_back(0);
  std::vector<uint8_t> bytes;
  for (size_t from = 0; from < cells.size(); from += 8) {
    if (from == at * 8) {
      const std::vector<uint8_t> code = stored({0xF3, skip});
      bytes.insert(bytes.end(), code.begin(), code.end());
    }
    uint8_t byte = 0;
    for (size_t bit = 0; bit < 8; ++bit) byte = static_cast<uint8_t>(byte << 1 | cells[from + bit]);
    bytes.push_back(reversed(byte));
  }
  return bytes;
}

std::vector<uint8_t> hfe_file(bool version3, const std::vector<uint8_t>& side0, const std::vector<uint8_t>& side1) {
  std::vector<uint8_t> file(1024, 0xFF);
  const char* signature = version3 ? "HXCHFEV3" : "HXCPICFE";
  std::copy(signature, signature + 8, file.begin());
  file[8] = 0, file[9] = 1, file[10] = 2, file[11] = 0;
  file[12] = 250, file[13] = 0, file[14] = 0x2C, file[15] = 1, file[16] = 7, file[17] = 0;
  file[18] = 1, file[19] = 0;  // the track table at block 1
  const size_t half = std::max(side0.size(), side1.size());
  const size_t blocks = (half + 255) / 256;
  file[512] = 2, file[513] = 0;
  file[514] = static_cast<uint8_t>(half * 2), file[515] = static_cast<uint8_t>(half * 2 >> 8);
  file.resize(1024 + blocks * 512, 0);
  for (size_t k = 0; k < half; ++k) {
    const size_t at = 1024 + k / 256 * 512 + k % 256;
    file[at] = k < side0.size() ? side0[k] : 0x55;
    file[at + 256] = k < side1.size() ? side1[k] : 0x55;
  }
  return file;
}

std::vector<uint16_t> read_all(const std::vector<uint8_t>& file, std::vector<std::vector<uint8_t>>* sectors) {
  hfe_reader reader(floppy_bytes_reader(file));
  uint32_t figure = 0;
  if (reader.open(&figure) != floppy_outcome::laid_out) return {};
  std::vector<uint16_t> errors;
  for (uint64_t sector = 0; sector < reader.sector_count(); ++sector) {
    std::vector<uint8_t> bytes(512);
    uint32_t good = 0;
    errors.push_back(reader.read(sector, 1, bytes, &good));
    sectors->push_back(bytes);
  }
  return errors;
}

TEST(HfeReader, BothVersionsGiveTheSectorsOfBothSides) {
  std::vector<uint8_t> boot;
  boot_and_sectors_track(&boot);
  const std::vector<uint8_t> two(512, 0x22), three(512, 0x33), four(512, 0x44);
  const std::vector<sector_spec> side0{{0, 0, 1, boot}, {0, 0, 2, two}};
  const std::vector<sector_spec> side1{{0, 1, 1, three}, {0, 1, 2, four}};
  // Version 3's opcodes in the gaps: a no-op, the index, a bit rate, and
  // bits skipped of a byte.
  const std::vector<std::pair<size_t, std::vector<uint8_t>>> codes{
      {3, stored({0xF0})}, {5, stored({0xF1})}, {8, stored({0xF2, 0x48})}};
  for (const bool version3 : {false, true}) {
    SCOPED_TRACE(version3 ? "version 3" : "version 1");
    const std::vector<uint8_t> file = hfe_file(version3, side_bytes(mfm_track(side0), version3 ? codes : decltype(codes){}),
                                               side_bytes(mfm_track(side1), {}));
    EXPECT_EQ(own_floppy_format(file), own_floppy_format_by_key(version3 ? "hfe3" : "hfe"));
    std::vector<std::vector<uint8_t>> sectors;
    EXPECT_EQ(read_all(file, &sectors), (std::vector<uint16_t>{dos_ok, dos_ok, dos_ok, dos_ok}));
    if (sectors.size() == 4) {
      EXPECT_EQ(sectors[0], boot);
      EXPECT_EQ(sectors[1], two);
      EXPECT_EQ(sectors[2], three);
      EXPECT_EQ(sectors[3], four);
    }
  }
}

// Version 3's opcodes inside a sector's data (byte 400 of the side: the
// middle of its first sector's data field): what the reader makes of them
// decides whether the sector's CRC holds.
TEST(HfeReader, Version3OpcodesAreReadInTheCellsOrder) {
  std::vector<uint8_t> boot;
  boot_and_sectors_track(&boot);
  const std::vector<uint8_t> two(512, 0x22), three(512, 0x33), four(512, 0x44);
  const std::vector<sector_spec> side0{{0, 0, 1, boot}, {0, 0, 2, two}};
  const std::vector<sector_spec> side1{{0, 1, 1, three}, {0, 1, 2, four}};
  struct opcode_case {
    const char* name;
    std::vector<uint8_t> side1;
    uint16_t sector_2;  // how the sector that holds the opcode reads
  };
  const std::vector<opcode_case> cases{
      {"a no-op and an index", side_bytes(mfm_track(side1), {{400, stored({0xF0, 0xF1})}}), dos_ok},
      {"a bit rate", side_bytes(mfm_track(side1), {{400, stored({0xF2, 0x48})}}), dos_ok},
      // The count too is stored as the cells: 3 is the file's C0h.
      {"three bits skipped", side_bytes_with_skip(mfm_track(side1), 400, 3), dos_ok},
      {"five bits skipped", side_bytes_with_skip(mfm_track(side1), 400, 5), dos_ok},
      // F0h in the file is cells 0000 1111: cells, not an opcode, and they
      // break the field.
      {"F0h in the file's bit order", side_bytes(mfm_track(side1), {{400, {0xF0}}}), dos_data_error},
  };
  for (const opcode_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = hfe_file(true, side_bytes(mfm_track(side0), {}), c.side1);
    std::vector<std::vector<uint8_t>> sectors;
    EXPECT_EQ(read_all(file, &sectors), (std::vector<uint16_t>{dos_ok, dos_ok, c.sector_2, dos_ok}));
    if (c.sector_2 == dos_ok && sectors.size() == 4) {
      EXPECT_EQ(sectors[2], three);
    }
  }
}

TEST(HfeReader, ATableThatLiesReadsNothingOutsideTheFile) {
  std::vector<uint8_t> boot;
  boot_and_sectors_track(&boot);
  const std::vector<sector_spec> side0{{0, 0, 1, boot}};
  std::vector<uint8_t> file = hfe_file(false, side_bytes(mfm_track(side0), {}), {});
  file[512] = 0xFF, file[513] = 0xFF;  // a track far past the end
  hfe_reader reader(floppy_bytes_reader(file));
  uint32_t figure = 0;
  EXPECT_EQ(reader.open(&figure), floppy_outcome::no_layout);
}

TEST(HfeReader, DamagedCopiesReadNothingWrong) {
  std::vector<uint8_t> boot;
  boot_and_sectors_track(&boot);
  const std::vector<uint8_t> two(512, 0x22), three(512, 0x33), four(512, 0x44);
  const std::vector<sector_spec> side0{{0, 0, 1, boot}, {0, 0, 2, two}};
  const std::vector<sector_spec> side1{{0, 1, 1, three}, {0, 1, 2, four}};
  for (const bool version3 : {false, true}) {
    const std::vector<uint8_t> file =
        hfe_file(version3, side_bytes(mfm_track(side0), {}), side_bytes(mfm_track(side1), {}));
    EXPECT_EQ(mutants_read_true(file, {boot, two, three, four}, 300,
                                [](const std::vector<uint8_t>& bytes) {
                                  return std::make_unique<hfe_reader>(floppy_bytes_reader(bytes));
                                }),
              "");
  }
}

}  // namespace
