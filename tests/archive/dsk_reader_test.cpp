// DSK and EDSK images read by quobrant's own reader, in its own process:
// dsktrans's images give exactly the raw image's sectors; the status
// bytes, the stored lengths and the weak copies that an image records give
// exactly the sectors that libdsk cannot read whole; missing tracks, a
// missing boot sector and a tail cut off leave every other sector in
// place; refusals are in the same words as for libdsk's formats; and the
// reads, whether of one sector or of a run, give the same bytes. No tool
// writes the flags: the tests rewrite dsktrans's images byte by byte.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "archive_fixtures.h"
#include "dos/dos.h"
#include "dos/images/formats.h"
#include "dos/host.h"
#include "dos/images/floppy_medium.h"
#include "reader_fixtures.h"

namespace {

using namespace archive_test;

constexpr uint32_t heads = 2, sectors_per_track = 18;

uint32_t logical_sector(uint32_t cylinder, uint32_t head, uint32_t number) {
  return (cylinder * heads + head) * sectors_per_track + number - 1;
}

// ---- The files, taken apart and put together again ----

// A DSK or EDSK file as its tracks: each record's Track-Info block and
// its sectors' stored bytes.
struct dsk_track {
  std::vector<uint8_t> block;  // empty: the track is not in the file
  std::vector<std::vector<uint8_t>> data;
};
struct dsk_file {
  bool extended = false;
  std::vector<uint8_t> header;
  std::vector<dsk_track> tracks;  // in the file's order, cylinder by cylinder

  uint8_t& entry(size_t track, size_t sector, size_t field) { return tracks[track].block[0x18 + sector * 8 + field]; }
};

size_t block_length(size_t count) { return std::max<size_t>(256, (0x18 + 8 * count + 255) / 256 * 256); }

dsk_file parse(const std::vector<uint8_t>& bytes) {
  dsk_file file;
  file.extended = bytes[0] == 'E';
  file.header.assign(bytes.begin(), bytes.begin() + 256);
  size_t at = 256;
  for (size_t track = 0; track < size_t{bytes[0x30]} * bytes[0x31]; ++track) {
    const size_t size = file.extended ? bytes[0x34 + track] * 256u : size_t{bytes[0x32]} | size_t{bytes[0x33]} << 8;
    dsk_track record;
    if (size > 0) {
      const size_t count = bytes[at + 0x15];
      record.block.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                          bytes.begin() + static_cast<std::ptrdiff_t>(at + block_length(count)));
      size_t data = at + block_length(count);
      for (size_t n = 0; n < count; ++n) {
        const uint8_t* at_entry = &record.block[0x18 + 8 * n];
        const size_t length =
            file.extended ? size_t{at_entry[6]} | size_t{at_entry[7]} << 8 : size_t{128} << at_entry[3];
        record.data.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(data),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(data + length));
        data += length;
      }
    }
    file.tracks.push_back(record);
    at += size;
  }
  return file;
}

// The file's bytes; an EDSK's lengths and size table follow what its tracks
// now hold, a DSK's records keep the header's size.
std::vector<uint8_t> serialize(dsk_file file) {
  std::vector<uint8_t> bytes = file.header;
  const size_t dsk_size = size_t{bytes[0x32]} | size_t{bytes[0x33]} << 8;
  for (size_t track = 0; track < file.tracks.size(); ++track) {
    dsk_track& record = file.tracks[track];
    const size_t begin = bytes.size();
    if (!record.block.empty()) {
      for (size_t n = 0; n < record.data.size() && file.extended; ++n) {
        record.block[0x1e + 8 * n] = static_cast<uint8_t>(record.data[n].size());
        record.block[0x1f + 8 * n] = static_cast<uint8_t>(record.data[n].size() >> 8);
      }
      bytes.insert(bytes.end(), record.block.begin(), record.block.end());
      for (const std::vector<uint8_t>& data : record.data) bytes.insert(bytes.end(), data.begin(), data.end());
      bytes.resize(begin + (file.extended ? (bytes.size() - begin + 255) / 256 * 256 : dsk_size));
    }
    if (file.extended) bytes[0x34 + track] = static_cast<uint8_t>((bytes.size() - begin) / 256);
  }
  return bytes;
}

// ---- Reading ----

struct kind {
  const char* key;  // dsktrans's -otype and the format's key
  const char* an_image;
};
const kind kinds[] = {{"dsk", "a DSK image"}, {"edsk", "an EDSK image"}};

// A 1440K disk holding DATA.BIN, as the raw image and dsktrans's file of
// that kind.
class DskImage : public ::testing::Test {
 public:  // to the cases' changes too
  bool make(const kind& type) {
    if (!make_floppy(floppies[0], files_ / "disk.img", 7)) return false;
    raw_ = read_host_bytes(files_ / "disk.img");
    if (!convert(files_ / "disk.img", type.key, files_ / "disk.dsk")) return false;
    image_ = parse(read_host_bytes(files_ / "disk.dsk"));
    return true;
  }
  read_back read(const kind& type, const std::vector<uint8_t>& bytes) {
    write_host_bytes(files_ / "changed.dsk", bytes);
    return read_sectors(files_ / "changed.dsk", type.key);
  }
  // The entry of the sector at (cylinder, head, number): dsktrans writes
  // them in order.
  uint8_t& entry(uint32_t cylinder, uint32_t head, uint32_t number, size_t field) {
    return image_.entry(cylinder * heads + head, number - 1, field);
  }
  std::vector<uint8_t>& data(uint32_t cylinder, uint32_t head, uint32_t number) {
    return image_.tracks[cylinder * heads + head].data[number - 1];
  }

  scratch_dir files_;
  std::vector<uint8_t> raw_;
  dsk_file image_;
};


// ---- Flags, holes and damage ----

// The status bytes as libdsk reads them: a missing address mark, no data,
// a data error and ST1's 40h cannot be read, nor an overrun, whose bytes
// were lost on the way; a deleted-data mark, the end of the cylinder, a
// wrong or bad cylinder can.
TEST_F(DskImage, StatusBytesGiveTheirFlags) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  SKIP_WITHOUT(dsktrans);
  struct status_case {
    uint32_t cylinder, head, number;
    uint8_t st1, st2;
    bool unreadable;
  };
  // Inside DATA.BIN, which starts at logical sector 33.
  const status_case statuses[] = {
      {2, 0, 1, 0x01, 0, true},  {2, 0, 2, 0, 0x01, true},  {2, 1, 18, 0x04, 0, true}, {3, 0, 5, 0x20, 0, true},
      {5, 1, 9, 0, 0x20, true},  {10, 0, 10, 0x40, 0, true}, {10, 0, 11, 0, 0x40, false},
      {40, 1, 3, 0x80, 0, false}, {40, 1, 4, 0x20, 0x20, true}, {79, 1, 18, 0x24, 0x40, true},
      {41, 0, 5, 0x10, 0, true},  {41, 0, 6, 0, 0x10, false}, {41, 0, 7, 0x02, 0x02, false},
  };
  for (const kind& type : kinds) {
    SCOPED_TRACE(type.key);
    ASSERT_TRUE(make(type));
    std::vector<size_t> expected;
    for (const status_case& status : statuses) {
      entry(status.cylinder, status.head, status.number, 4) = status.st1;
      entry(status.cylinder, status.head, status.number, 5) = status.st2;
      if (status.unreadable) expected.push_back(logical_sector(status.cylinder, status.head, status.number));
    }
    std::sort(expected.begin(), expected.end());
    const read_back image = read(type, serialize(image_));
    ASSERT_EQ(image.error, dos_ok) << image.why;
    EXPECT_EQ(image.unreadable, expected);
    expect_readable_sectors_of(image, raw_);
  }
}

// What an EDSK stores of a sector: fewer bytes than its size, copies that
// agree or not, a few bytes more, another size code, an ID that names
// another cylinder, sectors stored out of order. Each case changes the
// good file one way.
TEST_F(DskImage, StoredSectorsGiveTheirFlags) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  SKIP_WITHOUT(dsktrans);
  struct stored_case {
    const char* name;
    void (*change)(DskImage& test);
    std::vector<size_t> unreadable;
  };
  const stored_case cases[] = {
      {"256 bytes stored", [](DskImage& t) { t.data(4, 0, 7).resize(256); }, {logical_sector(4, 0, 7)}},
      {"no bytes stored", [](DskImage& t) { t.data(4, 0, 7).clear(); }, {logical_sector(4, 0, 7)}},
      {"two copies that agree",
       [](DskImage& t) {
         std::vector<uint8_t>& bytes = t.data(4, 0, 7);
         bytes.insert(bytes.end(), bytes.begin(), bytes.end());
       },
       {}},
      {"three copies, the last unlike the others",
       [](DskImage& t) {
         std::vector<uint8_t>& bytes = t.data(4, 0, 7);
         const std::vector<uint8_t> copy = bytes;
         bytes.insert(bytes.end(), copy.begin(), copy.end());
         bytes.insert(bytes.end(), copy.begin(), copy.end());
         bytes.back() ^= 1;
       },
       {logical_sector(4, 0, 7)}},
      {"a few bytes more", [](DskImage& t) { t.data(4, 0, 7).resize(600, 0x55); }, {}},
      {"a 1024-byte size code", [](DskImage& t) { t.entry(4, 0, 7, 3) = 3; }, {logical_sector(4, 0, 7)}},
      {"an ID of another cylinder", [](DskImage& t) { t.entry(4, 0, 7, 0) = 5; }, {logical_sector(4, 0, 7)}},
      {"an ID of another head", [](DskImage& t) { t.entry(4, 0, 7, 1) = 1; }, {logical_sector(4, 0, 7)}},
      {"sectors stored in reverse",
       [](DskImage& t) {
         dsk_track& track = t.image_.tracks[4 * heads + 1];
         std::reverse(track.data.begin(), track.data.end());
         for (size_t n = 0; n < sectors_per_track / 2; ++n)
           std::swap_ranges(track.block.begin() + static_cast<std::ptrdiff_t>(0x18 + 8 * n),
                            track.block.begin() + static_cast<std::ptrdiff_t>(0x20 + 8 * n),
                            track.block.begin() + static_cast<std::ptrdiff_t>(0x18 + 8 * (sectors_per_track - 1 - n)));
       },
       {}},
  };
  const kind& type = kinds[1];
  for (const stored_case& stored : cases) {
    SCOPED_TRACE(stored.name);
    ASSERT_TRUE(make(type));
    stored.change(*this);
    const read_back image = read(type, serialize(image_));
    ASSERT_EQ(image.error, dos_ok) << image.why;
    EXPECT_EQ(image.unreadable, stored.unreadable);
    expect_readable_sectors_of(image, raw_);
  }
}

// The place of a track's record in the file's bytes, from its header.
size_t record_at(const std::vector<uint8_t>& bytes, size_t track) {
  size_t at = 256;
  for (size_t n = 0; n < track; ++n)
    at += bytes[0] == 'E' ? bytes[0x34 + n] * 256u : size_t{bytes[0x32]} | size_t{bytes[0x33]} << 8;
  return at;
}

// A length or size code damaged in the file as dsktrans wrote it, the
// record's size as it was: each later sector of its track would be read
// from the wrong place, and cannot be read; those before it, and every
// other track, stay. An EDSK's lengths that run past the record leave no
// sector of the track in place; one sector fewer counted loses only it.
TEST_F(DskImage, DamagedLengthsPutNoSectorOutOfPlace) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  SKIP_WITHOUT(dsktrans);
  struct length_case {
    const char* name;
    size_t kind;
    size_t field;  // of the entry of (4, 0, 7), or of the Track-Info block
    uint8_t value;
    uint32_t first, last;  // the sectors of (4, 0) that cannot be read
  };
  const length_case cases[] = {
      {"EDSK: 768 bytes, past the record", 1, 0x18 + 6 * 8 + 7, 3, 1, 18},
      {"EDSK: 513 bytes, past the record", 1, 0x18 + 6 * 8 + 6, 1, 1, 18},
      {"EDSK: 256 bytes", 1, 0x18 + 6 * 8 + 7, 1, 7, 18},
      {"EDSK: no bytes, no flag", 1, 0x18 + 6 * 8 + 7, 0, 7, 18},
      {"EDSK: 1024 bytes, past the record", 1, 0x18 + 6 * 8 + 7, 4, 1, 18},
      {"EDSK: 17 sectors counted", 1, 0x15, 17, 18, 18},
      {"DSK: a size code of 1024 bytes", 0, 0x18 + 6 * 8 + 3, 3, 7, 18},
      {"DSK: a size code of 256 bytes", 0, 0x18 + 6 * 8 + 3, 1, 7, 18},
  };
  for (const length_case& damage : cases) {
    SCOPED_TRACE(damage.name);
    const kind& type = kinds[damage.kind];
    ASSERT_TRUE(make(type));
    std::vector<uint8_t> bytes = read_host_bytes(files_ / "disk.dsk");
    bytes[record_at(bytes, 4 * heads) + damage.field] = damage.value;
    const read_back image = read(type, bytes);
    ASSERT_EQ(image.error, dos_ok) << image.why;
    std::vector<size_t> expected;
    for (uint32_t number = damage.first; number <= damage.last; ++number)
      expected.push_back(logical_sector(4, 0, number));
    EXPECT_EQ(image.unreadable, expected);
    expect_readable_sectors_of(image, raw_);
  }
}

// Bytes put into the data of track (4, 0), or taken out of them, with
// every length as it was: its block still reads, but its sectors lie
// where it no longer puts them, and so does every later record. None of
// them can be read; the tracks before stay.
TEST_F(DskImage, BytesPutInOrTakenOutMoveNoSector) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  SKIP_WITHOUT(dsktrans);
  struct shift_case {
    const char* name;
    bool inserted;
    size_t bytes;
  };
  const shift_case cases[] = {{"242 bytes put in", true, 242}, {"242 bytes taken out", false, 242},
                              {"one byte put in", true, 1}, {"4096 bytes taken out", false, 4096}};
  for (const kind& type : kinds)
    for (const shift_case& shift : cases) {
      SCOPED_TRACE(std::string(type.key) + ": " + shift.name);
      ASSERT_TRUE(make(type));
      std::vector<uint8_t> bytes = read_host_bytes(files_ / "disk.dsk");
      const auto inside = static_cast<std::ptrdiff_t>(record_at(bytes, 4 * heads) + 256 + 3000);
      if (shift.inserted)
        bytes.insert(bytes.begin() + inside, bytes.begin() + inside + 100,
                     bytes.begin() + inside + 100 + static_cast<std::ptrdiff_t>(shift.bytes));
      else
        bytes.erase(bytes.begin() + inside, bytes.begin() + inside + static_cast<std::ptrdiff_t>(shift.bytes));
      const read_back image = read(type, bytes);
      ASSERT_EQ(image.error, dos_ok) << image.why;
      std::vector<size_t> expected;
      for (size_t sector = logical_sector(4, 0, 1); sector < raw_.size() / 512; ++sector) expected.push_back(sector);
      EXPECT_EQ(image.unreadable, expected);
      expect_readable_sectors_of(image, raw_);
    }
}

// A track missing (not formatted in an EDSK, its signature gone in a
// DSK), a boot sector that could not be read (so the layout comes from the
// tracks), a header that gives one cylinder fewer, and the tail of the file
// cut off in the middle of a sector: each of their sectors is flagged, and
// none of the others moves.
TEST_F(DskImage, HolesLeaveEveryOtherSectorInPlace) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  SKIP_WITHOUT(dsktrans);
  for (const kind& type : kinds) {
    SCOPED_TRACE(type.key);
    ASSERT_TRUE(make(type));
    const std::vector<uint8_t> good = serialize(image_);
    dsk_track& track_12_1 = image_.tracks[12 * heads + 1];
    if (image_.extended)
      track_12_1 = dsk_track{};
    else
      track_12_1.block[0] = 't';
    entry(0, 0, 1, 5) = 0x20;  // the boot sector: a data error
    const read_back holes = read(type, serialize(image_));
    ASSERT_EQ(holes.error, dos_ok) << holes.why;
    std::vector<size_t> expected{0};
    for (uint32_t number = 1; number <= 18; ++number) expected.push_back(logical_sector(12, 1, number));
    EXPECT_EQ(holes.unreadable, expected);
    expect_readable_sectors_of(holes, raw_);

    // The header gives 79 cylinders: the boot sector's 80th is missing.
    std::vector<uint8_t> fewer = good;
    fewer[0x30] = 79;
    const read_back short_header = read(type, fewer);
    ASSERT_EQ(short_header.error, dos_ok) << short_header.why;
    ASSERT_EQ(short_header.unreadable.size(), 36u);
    EXPECT_EQ(short_header.unreadable.front(), logical_sector(79, 0, 1));
    expect_readable_sectors_of(short_header, raw_);

    // Cut in the middle of sector 500, which lies in DATA.BIN: its bytes
    // are nowhere else in the file.
    std::vector<uint8_t> cut = good;
    const auto sector_500 = std::search(cut.begin(), cut.end(), raw_.begin() + 500 * 512, raw_.begin() + 501 * 512);
    ASSERT_NE(sector_500, cut.end());
    cut.resize(static_cast<size_t>(sector_500 - cut.begin()) + 256);
    const read_back short_image = read(type, cut);
    ASSERT_EQ(short_image.error, dos_ok) << short_image.why;
    ASSERT_FALSE(short_image.unreadable.empty());
    // Everything from the sector that the cut went through is flagged.
    EXPECT_EQ(short_image.unreadable.front(), 500u);
    EXPECT_EQ(short_image.unreadable.size(), raw_.size() / 512 - 500);
    expect_readable_sectors_of(short_image, raw_);
  }
}

// ---- Refusals ----

// The signatures choose the reader; a file whose signature is damaged is
// not taken for either, and goes on to libdsk's path.
TEST(DskReader, SignaturesChooseTheFormat) {
  const auto format_of = [](std::string_view head) {
    const floppy_format* format =
        own_floppy_format(std::span(reinterpret_cast<const uint8_t*>(head.data()), head.size()));
    return format == nullptr ? std::string("none") : std::string(format->key);
  };
  EXPECT_EQ(format_of("MV - CPCEMU Disk-File\r\n"), "dsk");
  EXPECT_EQ(format_of("EXTENDED CPC DSK File\r\n"), "edsk");
  EXPECT_EQ(format_of("MV - CPX"), "none");
  EXPECT_EQ(format_of("EXTENDEX"), "none");
  EXPECT_EQ(format_of("MV - CP"), "none");
}

// Larger than a floppy: a 2.88 MB EDSK with six cylinders more and a boot
// sector that cannot be read, so that the tracks give the layout.
TEST(DskReader, LargerThanAFloppyIsRefused) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  SKIP_WITHOUT(dsktrans);
  scratch_dir files;
  ASSERT_TRUE(make_floppy(floppies[3], files / "disk.img", 3));
  ASSERT_TRUE(convert(files / "disk.img", "edsk", files / "disk.dsk"));
  dsk_file image = parse(read_host_bytes(files / "disk.dsk"));
  image.entry(0, 0, 5) = 0x20;
  for (uint8_t cylinder = 80; cylinder < 86; ++cylinder)
    for (uint8_t head = 0; head < 2; ++head) {
      dsk_track track = image.tracks[static_cast<size_t>(head)];
      for (size_t n = 0; n < 36; ++n) track.block[0x18 + 8 * n] = cylinder;
      image.tracks.push_back(track);
    }
  image.header[0x30] = 86;
  write_host_bytes(files / "large.dsk", serialize(image));
  const read_back large = read_sectors(files / "large.dsk", "edsk");
  EXPECT_EQ(large.error, dos_general_failure);
  EXPECT_EQ(large.why, "an EDSK image of 3096 KB: quobrant reads archive images of floppy disks, up to 3072 KB");
}

// ---- The rows of the tests every reader passes ----

// Of each kind: dsktrans's images of other sector sizes; no track at
// all, and a header cut short.
template <size_t which>
void refusals(const scratch_dir& files, std::vector<refused_file>* out) {
  const kind& type = kinds[which];
  SKIP_WITHOUT(dsktrans);
  other_sector_sizes(files, type.key, type.an_image, out);
  std::vector<uint8_t> empty(256, 0);
  std::copy_n(type.key == std::string_view("dsk") ? "MV - CPC" : "EXTENDED", 8, empty.begin());
  for (const size_t size : {size_t{256}, size_t{100}}) {
    empty.resize(size);
    out->push_back({std::to_string(size) + " bytes of header", empty,
                    std::string(type.an_image) + " whose disk layout cannot be found"});
  }
}

template <size_t which>
void runs(const scratch_dir& files, runs_files* out) {
  const kind& type = kinds[which];
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  SKIP_WITHOUT(dsktrans);
  ASSERT_TRUE(make_floppy(floppies[0], files / "disk.img", 7));
  out->raw = read_host_bytes(files / "disk.img");
  ASSERT_TRUE(convert(files / "disk.img", type.key, files / "disk.dsk"));
  dsk_file image = parse(read_host_bytes(files / "disk.dsk"));
  image.entry(30 * heads + 1, 7 - 1, 4) = 0x20;
  const uint32_t flagged = logical_sector(30, 1, 7);
  out->files.push_back({"a data error in its status", serialize(image), flagged, flagged + 1});
}

// SECOND lies after FIRST: its last sector has no data.
template <size_t which>
void drive(const scratch_dir& files, drive_files* out) {
  const kind& type = kinds[which];
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  SKIP_WITHOUT(dsktrans);
  const fs::path raw_path = files / "disk.img";
  out->disk = two_file_floppy(files, raw_path);
  ASSERT_FALSE(out->disk.first.empty());
  ASSERT_TRUE(convert(raw_path, type.key, files / "disk.dsk"));
  dsk_file image = parse(read_host_bytes(files / "disk.dsk"));
  image.entry(second_last_sector / sectors_per_track, second_last_sector % sectors_per_track, 4) = 0x04;
  out->files.push_back({"disk.dsk", serialize(image)});
}

// dsktrans cannot write a 36-sector track in the plain DSK format.
const reader_row dsk_rows[] = {
    {.key = "dsk",
     .dsktrans_type = "dsk",
     .extension = ".dsk",
     .name = "DSK",
     .largest_kilobytes = 1440,
     .refusals = refusals<0>,
     .runs = runs<0>,
     .drive = drive<0>},
    {.key = "edsk",
     .dsktrans_type = "edsk",
     .extension = ".dsk",
     .name = "EDSK",
     .refusals = refusals<1>,
     .runs = runs<1>,
     .drive = drive<1>},
};

INSTANTIATE_TEST_SUITE_P(Dsk, DsktransImages, ::testing::ValuesIn(dsk_rows), row_key);
INSTANTIATE_TEST_SUITE_P(Dsk, OwnReader, ::testing::ValuesIn(dsk_rows), row_key);

}  // namespace
