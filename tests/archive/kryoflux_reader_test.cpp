// KryoFlux streams made here: the names of a folder's stream files, and a
// track's stream (every flux block, out-of-band blocks among them) split
// at its indexes into revolutions, each decoded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/images/archive_reply.h"
#include "dos/images/formats.h"
#include "dos/images/kryoflux.h"
#include "dos/images/kryoflux_folder.h"
#include "flux_track_cells.h"

namespace {

using namespace flux_test;

TEST(KryofluxReader, StreamFilesAreKnownByTheirNames) {
  struct name_case {
    const char* name;
    bool stream;
    uint32_t cylinder = 0, head = 0;
  };
  for (const name_case& c : {name_case{"track00.0.raw", true, 0, 0}, name_case{"track79.1.raw", true, 79, 1},
                             name_case{"TRACK05.1.RAW", true, 5, 1}, name_case{"track100.0.raw", true, 100, 0},
                             name_case{"track0.0.raw", false, 0, 0}, name_case{"track00.2.raw", false, 0, 0},
                             name_case{"track00.0.img", false, 0, 0}, name_case{"trackxx.0.raw", false, 0, 0},
                             name_case{"disk.raw", false, 0, 0}}) {
    uint32_t cylinder = 99, head = 99;
    EXPECT_EQ(named_as_kryoflux_track(c.name, &cylinder, &head), c.stream) << c.name;
    if (c.stream) {
      EXPECT_EQ(cylinder * 10 + head, c.cylinder * 10 + c.head) << c.name;
    }
  }
  // A stream file is one track, not a disk of a folder of images.
  EXPECT_FALSE(named_as_disk_image("track00.0.raw"));
}

constexpr double sample_hz = 24027428.5714285;

void put_count(std::vector<uint8_t>& stream, uint32_t count) {
  if (count >= 65536) {
    stream.push_back(0x0B);  // Ovl16
    count -= 65536;
  }
  if (count >= 0x0E && count <= 0xFF) {
    stream.push_back(static_cast<uint8_t>(count));  // Flux1
  } else if (count < 0x800) {
    stream.push_back(static_cast<uint8_t>(count >> 8));  // Flux2
    stream.push_back(static_cast<uint8_t>(count));
  } else {
    stream.insert(stream.end(), {0x0C, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)});  // Flux3
  }
}

void put_oob(std::vector<uint8_t>& stream, uint8_t type, const std::vector<uint8_t>& payload) {
  stream.insert(stream.end(), {0x0D, type, static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(payload.size() >> 8)});
  stream.insert(stream.end(), payload.begin(), payload.end());
}

// An index block at the stream's position now (its bytes outside the
// out-of-band blocks).
void put_index(std::vector<uint8_t>& stream, uint32_t position) {
  std::vector<uint8_t> payload(12, 0);
  for (int n = 0; n < 4; ++n) payload[static_cast<size_t>(n)] = static_cast<uint8_t>(position >> (8 * n));
  put_oob(stream, 0x02, payload);
}

TEST(KryofluxReader, TheRevolutionsBetweenIndexesGiveTheSectors) {
  std::vector<uint8_t> boot(512, 0);
  boot[0] = 0xEB, boot[12] = 2, boot[13] = 1, boot[19] = 2, boot[21] = 0xF0, boot[24] = 2, boot[26] = 1;
  const std::vector<uint8_t> second(512, 0x77);
  // The first revolution's sector 2 damaged, the second's whole.
  const std::vector<sector_spec> first_revolution{{0, 0, 1, boot}, {0, 0, 2, second, true}};
  const std::vector<sector_spec> second_revolution{{0, 0, 1, boot}, {0, 0, 2, second}};
  std::vector<uint8_t> stream;
  const std::string info = "name=KryoFlux DiskSystem, sck=24027428.5714285, ick=3003428.5714285625";
  put_oob(stream, 0x04, std::vector<uint8_t>(info.begin(), info.end()));
  uint32_t position = 0;
  std::vector<uint8_t> flux_bytes;
  const auto put_revolution = [&](const std::vector<sector_spec>& sectors) {
    mfm_cells track = mfm_track(sectors);
    for (const uint32_t ns : flux_of(track.cells(), 2000, 0.02)) {
      const size_t before = stream.size();
      put_count(stream, static_cast<uint32_t>(ns * sample_hz / 1e9 + 0.5));
      position += static_cast<uint32_t>(stream.size() - before);
    }
  };
  put_index(stream, position);
  stream.push_back(0x08);  // Nop1
  ++position;
  put_revolution(first_revolution);
  put_index(stream, position);
  put_revolution(second_revolution);
  put_count(stream, 70000);  // a long interval: Ovl16
  position += 4;
  put_index(stream, position);
  put_oob(stream, 0x03, std::vector<uint8_t>(8, 0));
  put_oob(stream, 0x0D, {});

  kryoflux_reader reader(std::vector<kryoflux_track_file>{{0, 0, floppy_bytes_reader(stream)}});
  uint32_t figure = 0;
  ASSERT_EQ(reader.open(&figure), floppy_outcome::laid_out);
  ASSERT_EQ(reader.sector_count(), 2u);
  std::vector<uint8_t> bytes(1024);
  uint32_t good = 0;
  EXPECT_EQ(reader.read(0, 2, bytes, &good), dos_ok);
  EXPECT_TRUE(std::equal(boot.begin(), boot.end(), bytes.begin()));
  EXPECT_TRUE(std::equal(second.begin(), second.end(), bytes.begin() + 512));
  EXPECT_EQ(reader.tally().later_revolution, 1u);

  // Cut in its first revolution: no sector whole, and no read past it.
  const std::vector<uint8_t> cut(stream.begin(), stream.begin() + 3000);
  kryoflux_reader short_reader(std::vector<kryoflux_track_file>{{0, 0, floppy_bytes_reader(cut)}});
  if (short_reader.open(&figure) == floppy_outcome::laid_out) {
    EXPECT_EQ(short_reader.read(0, static_cast<uint32_t>(short_reader.sector_count()), bytes, &good), dos_data_error);
  }
}

// A folder whose first track's stream holds flux of gap bytes alone (a
// track of another machine's format) is refused in the reader's words.
TEST(KryofluxReader, AStreamWithoutIbmSectorsIsRefusedInWords) {
  mfm_cells gap;
  gap.repeat(0x4E, 6000);
  std::vector<uint8_t> stream;
  uint32_t position = 0;
  const auto put_revolution = [&] {
    for (const uint32_t ns : flux_of(gap.cells(), 2000)) {
      const size_t before = stream.size();
      put_count(stream, static_cast<uint32_t>(ns * sample_hz / 1e9 + 0.5));
      position += static_cast<uint32_t>(stream.size() - before);
    }
  };
  put_index(stream, position);
  put_revolution();
  put_index(stream, position);
  put_revolution();
  put_index(stream, position);
  put_oob(stream, 0x0D, {});
  kryoflux_reader reader(std::vector<kryoflux_track_file>{{0, 0, floppy_bytes_reader(stream)}});
  uint32_t figure = 0;
  const floppy_outcome outcome = reader.open(&figure);
  EXPECT_EQ(outcome, floppy_outcome::no_layout);
  EXPECT_EQ(refusal_text(own_floppy_format_by_key("kryoflux"), outcome, figure),
            "a KryoFlux stream image whose tracks hold no IBM-format sectors");
}

}  // namespace

namespace {

// A folder is a KryoFlux disk when it holds the first track's stream; its
// other stream files are its tracks, in order, and nothing else in it is.
TEST(KryofluxReader, AFolderWithTheFirstTracksStreamIsADisk) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("kryoflux-folder-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const char* name : {"track01.1.raw", "track00.0.raw", "track00.1.raw", "notes.txt", "track01.0.log"})
    std::ofstream(folder / name) << "x";
  fs::create_directories(folder / "track02.0.raw");  // a folder, not a stream
  std::vector<kryoflux_stream_path> streams;
  EXPECT_TRUE(kryoflux_streams_of_folder(folder.string(), &streams));
  std::vector<uint32_t> tracks;
  for (const kryoflux_stream_path& stream : streams) tracks.push_back(stream.cylinder * 2 + stream.head);
  EXPECT_EQ(tracks, (std::vector<uint32_t>{0, 1, 3}));
  fs::remove(folder / "track00.0.raw");
  EXPECT_FALSE(kryoflux_streams_of_folder(folder.string(), &streams));
  fs::remove_all(folder);
}

}  // namespace
