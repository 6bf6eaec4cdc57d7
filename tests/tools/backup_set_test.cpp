/*
 * Checks the builder of backup sets from the bottom up: packed dates, single catalogue records,
 * whole sets in memory, and sets written to a host directory. Most set tests make files with a
 * counting byte pattern, build a set, and compare the layout of its disks and the raw bytes of its
 * catalogue, which is the first file on the first disk. Expected bytes are mostly spelled out by
 * offset, so that an error in the encoder cannot hide behind a matching decoder. The last tests
 * copy every disk to a floppy image with outside tools and are skipped where those are not
 * installed.
 */
#include "backup_set.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture_tools.h"
#include "scratch_dir.h"

namespace {

using bytes = std::vector<uint8_t>;

// Reads low byte first and does not check the range, so the caller must know that both bytes are
// there.
uint16_t u16_at(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t u32_at(std::span<const uint8_t> b, size_t at) {
  // The top byte is widened before its shift, because as a plain int a value of 80h or more would
  // be shifted into the sign bit.
  return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) | static_cast<uint32_t>(b[at + 3]) << 24;
}
// A field without a NUL comes back at its full width, so a missing terminator shows as a text that
// is too long.
std::string text_at(std::span<const uint8_t> b, size_t at, size_t width) {
  std::string s(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + width));
  return s.substr(0, s.find('\0'));
}
// Checks the rest of the field behind the text, since stray bytes there would not show in text_at.
bool zero_after_text(std::span<const uint8_t> b, size_t at, size_t width) {
  size_t end = at + text_at(b, at, width).size();
  for (size_t i = end; i < at + width; ++i)
    if (b[i] != 0) return false;
  return true;
}

// The bytes count up from first and wrap after 255, so a piece cut from the middle of a file shows
// where it came from: filled(3, 1) is 1, 2, 3.
bytes filled(size_t n, uint8_t first = 0) {
  bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

// The pattern starts at 1, and the fields not set here keep their defaults. The stamp may be taken
// without a test because the date and time are valid constants.
set_file file_of(size_t size, std::string path) {
  set_file f;
  f.data = filled(size, 1);
  f.path = std::move(path);
  f.stamp = {*dos_date(1994, 3, 5), *dos_time(10, 20, 30)};
  return f;
}

// Every disk as (name, size) pairs, for comparing layouts at a glance.
std::vector<std::vector<std::pair<std::string, size_t>>> layout_of(const backup_set& set) {
  std::vector<std::vector<std::pair<std::string, size_t>>> disks;
  for (const auto& disk : set.disks) {
    disks.emplace_back();
    for (const auto& file : disk) disks.back().emplace_back(file.name, file.bytes.size());
  }
  return disks;
}

// Refers into the set, so it must not outlive it; a caller with a temporary set has to copy the
// bytes in the same expression.
const bytes& catalogue_of(const backup_set& set) { return set.disks.at(0).at(0).bytes; }

// The date packs years since 1980 in seven bits, then month and day: 5 March 1994 is 14, 3 and 5.
// The seven bits end at 2107. Seconds are stored halved, 58 as 29.
TEST(DosStamp, PacksCalendarValues) {
  EXPECT_EQ(dos_date(1980, 1, 1), 0x0021);
  EXPECT_EQ(dos_date(1994, 3, 5), (14 << 9) | (3 << 5) | 5);
  EXPECT_EQ(dos_date(2107, 12, 31), (127 << 9) | (12 << 5) | 31);
  EXPECT_EQ(dos_date(1996, 2, 29), (16 << 9) | (2 << 5) | 29);
  EXPECT_EQ(dos_time(23, 59, 58), (23 << 11) | (59 << 5) | 29);
  EXPECT_EQ(dos_time(10, 20, 30), (10 << 11) | (20 << 5) | 15);
  // Values outside the calendar give no date at all instead of a neighbouring one. 1900 was not a
  // leap year, though it is divisible by 4.
  for (auto [y, m, d] : {std::tuple{1979, 12, 31}, {2108, 1, 1}, {1993, 2, 29}, {1900, 2, 29}, {1994, 13, 1},
                         {1994, 4, 31}, {1994, 1, 0}})
    EXPECT_EQ(dos_date(y, m, d), std::nullopt) << y << "-" << m << "-" << d;
  // An odd second has no exact DOS form and is refused here, whereas converting from a host time
  // rounds it down.
  EXPECT_EQ(dos_time(10, 20, 31), std::nullopt);
  EXPECT_EQ(dos_time(24, 0, 0), std::nullopt);
}

TEST(DosStamp, LocalTimeRoundTrips) {
  dos_stamp stamp{*dos_date(1997, 7, 14), *dos_time(9, 5, 44)};
  dos_stamp back = dos_stamp_of(local_time_of(stamp));
  EXPECT_EQ(back.date, stamp.date);
  EXPECT_EQ(back.time, stamp.time);
  // DOS keeps seconds in steps of two.
  EXPECT_EQ(dos_stamp_of(local_time_of(stamp) + 1).time, stamp.time);
  // Host time 0 lies in 1970 or just before it, earlier than DOS can express, and is raised to the
  // first DOS date.
  EXPECT_EQ(dos_stamp_of(0).date, *dos_date(1980, 1, 1));
}

// Every field gets a value of its own, with different bytes in the wider ones, so that swapped
// fields or a wrong byte order show. The offsets add up to a record of 144 bytes, the step between
// entries in the set tests.
TEST(CatalogueRecords, FileEntryFieldsAtTheirOffsets) {
  catalogue_entry entry;
  entry.method = 1;
  entry.skip = 2;
  entry.first_disk = -2;
  entry.path = "C:\\DOCS\\A.TXT";
  entry.keep_compressed = 3;
  entry.stored_size = 0x01020304;
  entry.data_offset = -1;
  entry.stamp = {0x1C65, 0x528F};
  auto r = encode_file_entry(entry);
  EXPECT_EQ(r[0], 1);
  EXPECT_EQ(r[1], 2);
  // -2 in 16 bits is FFFEh, stored low byte first.
  EXPECT_EQ(r[2], 0xFE);
  EXPECT_EQ(r[3], 0xFF);
  EXPECT_EQ(text_at(r, 4, 127), "C:\\DOCS\\A.TXT");
  EXPECT_TRUE(zero_after_text(r, 4, 127));
  EXPECT_EQ(r[131], 3);
  EXPECT_EQ((bytes{r[132], r[133], r[134], r[135]}), (bytes{4, 3, 2, 1}));
  EXPECT_EQ(u32_at(r, 136), 0xFFFFFFFFu);
  EXPECT_EQ((bytes{r[140], r[141], r[142], r[143]}), (bytes{0x65, 0x1C, 0x8F, 0x52}));
}

TEST(CatalogueRecords, SetHeaderAndControlRecord) {
  // The header is a word, the file count and a name field of 10 bytes, 14 in all. A negative count
  // is written in two's complement, -3 as FDh FFh.
  auto h = encode_set_header(0x1234, -3, "MYSET");
  EXPECT_EQ((bytes{h[0], h[1], h[2], h[3]}), (bytes{0x34, 0x12, 0xFD, 0xFF}));
  EXPECT_EQ(text_at(h, 4, 10), "MYSET");
  EXPECT_TRUE(zero_after_text(h, 4, 10));

  // The fields of 80, 10 and 6 bytes and the 32-bit size make a record of 100 bytes.
  auto c = encode_control_record({"C:\\DOCS\\", "REPORT", ".TXT", 0xA0B0C0D0});
  EXPECT_EQ(text_at(c, 0, 80), "C:\\DOCS\\");
  EXPECT_TRUE(zero_after_text(c, 0, 80));
  EXPECT_EQ(text_at(c, 80, 10), "REPORT");
  EXPECT_EQ(text_at(c, 90, 6), ".TXT");
  EXPECT_EQ((bytes{c[96], c[97], c[98], c[99]}), (bytes{0xD0, 0xC0, 0xB0, 0xA0}));
}

TEST(CatalogueRecords, TextsMustLeaveRoomForTheirNul) {
  catalogue_entry entry;
  // The field has 127 bytes, so 126 characters and the NUL just fit. The refused texts here all
  // have exactly the width of their field, the smallest length that leaves no room for the NUL.
  entry.path = std::string(126, 'P');
  EXPECT_NO_THROW(encode_file_entry(entry));
  entry.path += 'P';
  EXPECT_THROW(encode_file_entry(entry), std::invalid_argument);
  EXPECT_NO_THROW(encode_set_header(0, 1, "NINECHARS"));
  EXPECT_THROW(encode_set_header(0, 1, "TENCHARSXX"), std::invalid_argument);
  EXPECT_THROW(encode_control_record({"", "BASENAME10", "", 0}), std::invalid_argument);
  EXPECT_THROW(encode_control_record({"", "A", ".TOOLO", 0}), std::invalid_argument);
  EXPECT_THROW(encode_control_record({std::string(80, 'D'), "A", "", 0}), std::invalid_argument);
}

// The directory part runs through the last '\', '/' or ':', and the extension starts at the last
// dot behind it. A dot in a directory name therefore does not count, and a name that begins with
// its only dot has an empty base. The three parts joined give the path again.
TEST(CatalogueRecords, ControlPathSplit) {
  struct row {
    const char* path;
    const char* dir;
    const char* base;
    const char* ext;
  };
  for (const row& r : {row{"C:\\DOCS\\REPORT.TXT", "C:\\DOCS\\", "REPORT", ".TXT"},
                       row{"REPORT", "", "REPORT", ""},
                       row{"C:NOTES.DOC", "C:", "NOTES", ".DOC"},
                       row{"C:/A.B/NAME", "C:/A.B/", "NAME", ""},
                       row{"C:\\.PROFILE", "C:\\", "", ".PROFILE"},
                       row{"C:\\ARCHIVE.TAR.Z", "C:\\", "ARCHIVE.TAR", ".Z"}}) {
    control_fields f = split_control_path(r.path);
    EXPECT_EQ(f.dir_part, r.dir) << r.path;
    EXPECT_EQ(f.base_name, r.base) << r.path;
    EXPECT_EQ(f.extension, r.ext) << r.path;
  }
}

TEST(BuildSet, RestinfoCatalogueDescribesEveryFile) {
  std::vector<set_file> files = {file_of(10, "C:\\A.TXT"), file_of(20, "C:\\SUB\\B.DAT")};
  files[1].method = 1;
  // 200 equal bytes make the compressed size differ clearly from the original one, so the
  // catalogue cannot hold the wrong one unnoticed.
  files[1].data = bytes(200, 'z');
  files[1].skip = 1;
  files[1].keep_compressed = 1;
  files[1].stamp = {0x1111, 0x2222};
  set_options options;
  options.set_name = "MYSET";
  options.header_word = 7;
  backup_set set = build_set(options, files);

  const bytes& cat = catalogue_of(set);
  ASSERT_EQ(cat.size(), 14u + 2 * 144);
  EXPECT_EQ(u16_at(cat, 0), 7);
  EXPECT_EQ(u16_at(cat, 2), 2);
  EXPECT_EQ(text_at(cat, 4, 10), "MYSET");
  // The second entry starts behind the 14 header bytes and the first entry, at 158.
  std::span<const uint8_t> second(cat.data() + 14 + 144, 144);
  bytes compressed = lzw_encode(bytes(200, 'z'));
  EXPECT_EQ(second[0], 1);
  EXPECT_EQ(second[1], 1);
  EXPECT_EQ(u16_at(second, 2), 1);
  EXPECT_EQ(text_at(second, 4, 127), "C:\\SUB\\B.DAT");
  EXPECT_EQ(second[131], 1);
  // The stored size counts the bytes on the disks, after compression.
  EXPECT_EQ(u32_at(second, 132), compressed.size());
  EXPECT_EQ(u32_at(second, 136), 0u);
  EXPECT_EQ(u16_at(second, 140), 0x1111);
  EXPECT_EQ(u16_at(second, 142), 0x2222);
  // File 0 of the disk is the catalogue, so the second file of the set has index 2.
  EXPECT_EQ(set.disks[0][2].bytes, compressed);
  EXPECT_EQ(set.disks[0][1].bytes, filled(10, 1));
}

// With a count of 1 a volume is named after the set, otherwise FILE and the file's number; the
// extension is the disk number.
TEST(BuildSet, VolumeNamesFollowTheHeadersFileCount) {
  std::vector<set_file> two = {file_of(5, "C:\\A"), file_of(5, "C:\\B")};
  std::vector<set_file> one = {file_of(5, "C:\\A")};
  set_options options;
  options.set_name = "DAILY";
  EXPECT_EQ(layout_of(build_set(options, two)),
            (decltype(layout_of({})){{{"RESTINFO", 302}, {"FILE0001.1", 5}, {"FILE0002.1", 5}}}));
  EXPECT_EQ(layout_of(build_set(options, one)), (decltype(layout_of({})){{{"RESTINFO", 158}, {"DAILY.1", 5}}}));
  // The reader names volumes by the count that the header gives.
  options.file_count = 1;
  EXPECT_EQ(layout_of(build_set(options, two)),
            (decltype(layout_of({})){{{"RESTINFO", 302}, {"DAILY.1", 5}, {"DAILY.1", 5}}}));
  options.file_count = 3;
  EXPECT_EQ(layout_of(build_set(options, one)), (decltype(layout_of({})){{{"RESTINFO", 158}, {"FILE0001.1", 5}}}));
  EXPECT_EQ(u16_at(catalogue_of(build_set(options, one)), 2), 3);
}

TEST(BuildSet, FilesRunOverDisksOfTheCapacity) {
  // Disk 1: 590 catalogue bytes and file 1, which fills it exactly; file 2
  // starts on disk 2 and runs on to disk 3; file 3 begins where file 2
  // ended, and the empty file 4 follows it.
  std::vector<set_file> files = {file_of(198, "C:\\A"), file_of(844, "C:\\B"), file_of(50, "C:\\C"),
                                 file_of(0, "C:\\EMPTY")};
  set_options options;
  // 788 bytes in all. File 2 with its 844 bytes fills disk 2 and leaves 56 for disk 3.
  options.capacity = 14 + 4 * 144 + 198;
  backup_set set = build_set(options, files);
  EXPECT_EQ(layout_of(set), (decltype(layout_of({})){{{"RESTINFO", 590}, {"FILE0001.1", 198}},
                                                     {{"FILE0002.2", 788}},
                                                     {{"FILE0002.3", 56}, {"FILE0003.3", 50}, {"FILE0004.3", 0}}}));
  const bytes& cat = catalogue_of(set);
  // Reads the first-disk word at offset 2 of entry i.
  auto first_disk = [&](size_t i) { return u16_at(cat, 14 + 144 * i + 2); };
  EXPECT_EQ(first_disk(0), 1);
  EXPECT_EQ(first_disk(1), 2);
  EXPECT_EQ(first_disk(2), 3);
  EXPECT_EQ(first_disk(3), 3);
  // The two pieces joined must give the whole pattern, with no byte lost or repeated at the change
  // of disks.
  bytes joined = set.disks[1][0].bytes;
  joined.insert(joined.end(), set.disks[2][0].bytes.begin(), set.disks[2][0].bytes.end());
  EXPECT_EQ(joined, filled(844, 1));
  // The catalogue entry has only the first disk; the placement also tells where the file ends.
  EXPECT_EQ(set.placements[1].first_disk, 2);
  EXPECT_EQ(set.placements[1].last_disk, 3);
}

TEST(BuildSet, AnEmptyFileStaysOnAFullDisk) {
  std::vector<set_file> files = {file_of(42, "C:\\A"), file_of(0, "C:\\B")};
  set_options options;
  // The catalogue and the first file fill all 344 bytes. An empty file needs no room, so it must
  // not open a second disk as a file with data would.
  options.capacity = 302 + 42;
  EXPECT_EQ(layout_of(build_set(options, files)),
            (decltype(layout_of({})){{{"RESTINFO", 302}, {"FILE0001.1", 42}, {"FILE0002.1", 0}}}));
}

TEST(BuildSet, DataOffsetPutsFillerBeforeTheData) {
  std::vector<set_file> files = {file_of(10, "C:\\A"), file_of(10, "C:\\B")};
  files[0].data_offset = 5;
  set_options options;
  options.capacity = 302 + 8;  // filler and the first three data bytes
  backup_set set = build_set(options, files);
  // Five filler bytes and three data bytes fill the 8 left on disk 1, and the other seven data
  // bytes go to disk 2. The filler counts against the capacity.
  EXPECT_EQ(set.disks[0][1].bytes, (bytes{0xF6, 0xF6, 0xF6, 0xF6, 0xF6, 1, 2, 3}));
  EXPECT_EQ(set.disks[1][0].bytes, (bytes{4, 5, 6, 7, 8, 9, 10}));
  const bytes& cat = catalogue_of(set);
  EXPECT_EQ(u32_at(cat, 14 + 132), 10u);  // the stored size leaves the filler out
  EXPECT_EQ(u32_at(cat, 14 + 136), 5u);

  // A catalogue offset that the volume does not hold.
  files[0].filler = 0;
  files[0].data_offset = 1000;
  set = build_set({}, files);
  EXPECT_EQ(set.disks[0][1].bytes, filled(10, 1));
  // The catalogue is fetched again because cat referred to the set that was just replaced.
  EXPECT_EQ(u32_at(catalogue_of(set), 14 + 136), 1000u);
}

// The 8 filler bytes use up disk 1, so the data starts on disk 2 and the first volume holds filler
// alone.
TEST(BuildSet, FillerThatFillsTheFirstDisk) {
  std::vector<set_file> files = {file_of(4, "C:\\A"), file_of(3, "C:\\B")};
  files[0].data_offset = 8;
  set_options options;
  options.capacity = 302 + 8;
  EXPECT_EQ(layout_of(build_set(options, files)),
            (decltype(layout_of({})){{{"RESTINFO", 302}, {"FILE0001.1", 8}}, {{"FILE0001.2", 4}, {"FILE0002.2", 3}}}));
}

TEST(BuildSet, CatalogueFieldsCanBeSetByHand) {
  std::vector<set_file> files = {file_of(10, "C:\\A"), file_of(10, "C:\\B")};
  // The first disk and the stored size change only what the catalogue says, while start_disk
  // really moves the file and leaves disk 2 empty.
  files[0].first_disk = 0;
  files[0].stored_size = -5;
  files[1].start_disk = 3;
  files[1].method = 2;
  backup_set set = build_set({}, files);
  EXPECT_EQ(layout_of(set), (decltype(layout_of({})){{{"RESTINFO", 302}, {"FILE0001.1", 10}}, {}, {{"FILE0002.3", 10}}}));
  const bytes& cat = catalogue_of(set);
  EXPECT_EQ(u16_at(cat, 14 + 2), 0);
  // A negative size is allowed in this kind of catalogue and stored as its low 32 bits.
  EXPECT_EQ(u32_at(cat, 14 + 132), static_cast<uint32_t>(-5));
  EXPECT_EQ(u16_at(cat, 14 + 144 + 2), 3);
  EXPECT_EQ(cat[14 + 144], 2);
  EXPECT_EQ(set.disks[2][0].bytes, filled(10, 1));  // an unknown method is stored as it is

  // The second file would start on a disk before that of the first. Files are laid out in order,
  // so going back is refused.
  files[1].start_disk = 1;
  files[0].start_disk = 2;
  EXPECT_THROW(build_set({}, files), std::invalid_argument);
}

TEST(BuildSet, RawDataIsNeverCompressed) {
  std::vector<set_file> files = {file_of(10, "C:\\A")};
  files[0].method = 1;
  // The entry still names method 1, but the data goes to the disk as given; this makes sets whose
  // data does not match their method.
  files[0].raw = true;
  backup_set set = build_set({}, files);
  EXPECT_EQ(set.disks[0][1].bytes, filled(10, 1));
  EXPECT_EQ(catalogue_of(set)[14], 1);
}

TEST(BuildSet, CatalogueCanBeCut) {
  std::vector<set_file> files = {file_of(10, "C:\\A"), file_of(10, "C:\\B")};
  set_options options;
  // The cut falls inside the first entry, after the header and 86 of its 144 bytes.
  options.catalogue_length = 100;
  backup_set set = build_set(options, files);
  bytes full = catalogue_of(build_set({}, files));
  EXPECT_EQ(catalogue_of(set), bytes(full.begin(), full.begin() + 100));
}

TEST(BuildSet, RestctrlSet) {
  std::vector<set_file> files = {file_of(150, "C:\\DOCS\\REPORT.TXT")};
  set_options options;
  options.kind = catalogue_kind::restctrl;
  // The control record takes 100 bytes and leaves 100 for data on disk 1, so 50 of the 150 go to
  // disk 2. The volumes are named after the file.
  options.capacity = 200;
  backup_set set = build_set(options, files);
  EXPECT_EQ(layout_of(set), (decltype(layout_of({})){{{"RESTCTRL", 100}, {"REPORT.1", 100}}, {{"REPORT.2", 50}}}));
  const bytes& c = catalogue_of(set);
  EXPECT_EQ(text_at(c, 0, 80), "C:\\DOCS\\");
  EXPECT_EQ(text_at(c, 80, 10), "REPORT");
  EXPECT_EQ(text_at(c, 90, 6), ".TXT");
  EXPECT_EQ(u32_at(c, 96), 150u);
  // The control record has no field for a date, so the file's stamp is handed on as the stamp of
  // the catalogue file itself.
  ASSERT_TRUE(set.catalogue_stamp);
  EXPECT_EQ(set.catalogue_stamp->date, files[0].stamp.date);
  EXPECT_EQ(set.catalogue_stamp->time, files[0].stamp.time);

  // Any value that fits in 32 unsigned bits is taken. A negative one is refused here, unlike in
  // the other kind of catalogue.
  files[0].stored_size = 0xFFFFFFFFLL;
  EXPECT_EQ(u32_at(catalogue_of(build_set(options, files)), 96), 0xFFFFFFFFu);
  files[0].stored_size = -1;
  EXPECT_THROW(build_set(options, files), std::invalid_argument);
}

TEST(BuildSet, RefusesWhatASetCannotHold) {
  set_options restctrl;
  restctrl.kind = catalogue_kind::restctrl;
  // A control record describes a single file and has no skip field, so neither two files nor a
  // skipped one can be expressed.
  std::vector<set_file> two = {file_of(1, "C:\\A"), file_of(1, "C:\\B")};
  EXPECT_THROW(build_set(restctrl, two), std::invalid_argument);
  std::vector<set_file> skipped = {file_of(1, "C:\\A")};
  skipped[0].skip = 1;
  EXPECT_THROW(build_set(restctrl, skipped), std::invalid_argument);

  set_options tiny;
  // One byte less than the 302 of the catalogue for two files, which has to fit on the first disk.
  tiny.capacity = 301;
  EXPECT_THROW(build_set(tiny, two), std::invalid_argument);
  // The base name has 11 characters, too many for its field of 10 with the NUL.
  std::vector<set_file> long_name = {file_of(1, "C:\\DIR\\TOOLONGNAME.TXT")};
  EXPECT_THROW(build_set(restctrl, long_name), std::invalid_argument);
}

// The set is written to a directory that is not there yet.
class WriteSet : public ::testing::Test {
 protected:
  // Must stay above dir_, whose initial value is made from it; members are initialised in the
  // order of their declaration.
  scratch_dir scratch_;
  std::filesystem::path dir_ = scratch_.path() / "set";
};

TEST_F(WriteSet, WritesDiskDirectoriesAndStampsRestctrl) {
  std::vector<set_file> files = {file_of(150, "C:\\DOCS\\REPORT.TXT")};
  set_options options;
  options.kind = catalogue_kind::restctrl;
  options.capacity = 200;
  backup_set set = build_set(options, files);
  write_set(set, dir_);

  EXPECT_EQ(read_host_bytes(dir_ / "disk1" / "RESTCTRL"), set.disks[0][0].bytes);
  EXPECT_EQ(read_host_bytes(dir_ / "disk2" / "REPORT.2"), set.disks[1][0].bytes);
  // The file clock may have its own epoch and resolution, so the time is converted to the system
  // clock and then cast to that clock's own duration, which to_time_t takes.
  auto modified = std::chrono::file_clock::to_sys(std::filesystem::last_write_time(dir_ / "disk1" / "RESTCTRL"));
  auto seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(modified));
  EXPECT_EQ(seconds, local_time_of(files[0].stamp));
}

TEST_F(WriteSet, WritesEmptyDisksAndRefusesOldOnes) {
  std::vector<set_file> files = {file_of(3, "C:\\A")};
  // The catalogue is on disk 1 and the data on disk 3. Disk 2 gets a directory too, though it
  // holds nothing.
  files[0].start_disk = 3;
  write_set(build_set({}, files), dir_);
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "disk2"));
  EXPECT_EQ(read_host_bytes(dir_ / "disk3" / "BACKUP.3"), filled(3, 1));

  // Only the last disk's directory remains, so looking at disk1 alone would not be enough to
  // refuse.
  std::filesystem::remove_all(dir_ / "disk1");
  std::filesystem::remove_all(dir_ / "disk2");
  EXPECT_THROW(write_set(build_set({}, files), dir_), std::runtime_error);  // disk3 is still there
}

// Without --capacity every disk of a set goes onto a 1.44 MB floppy as
// mformat makes one and mcopy fills it, however its files fall on the
// clusters: the slack of every file's last cluster, and the root
// directory's 224 entries, are counted.
struct floppy_case {
  // Becomes part of the test's name, so it may hold only letters and digits and must be unique.
  const char* what;
  size_t files;
  size_t file_bytes;
};

class DefaultCapacity : public ::testing::TestWithParam<floppy_case> {
 protected:
  scratch_dir scratch_;
};

TEST_P(DefaultCapacity, EveryDiskGoesOntoAFloppyImage) {
  // Without the outside tools the test is skipped, not failed.
  SKIP_WITHOUT(fixture_tools::mformat);
  SKIP_WITHOUT(fixture_tools::mcopy);
  using fixture_tools::quoted;
  std::vector<set_file> files;
  for (size_t i = 0; i < GetParam().files; ++i)
    files.push_back(file_of(GetParam().file_bytes, "C:\\F" + std::to_string(i)));
  const backup_set set = build_set({}, files);
  // A set that fits on one disk would not show that the default capacity ends a disk in time.
  ASSERT_GE(set.disks.size(), 2u) << "the set must fill a disk";
  const std::filesystem::path dir = scratch_.path() / "set";
  write_set(set, dir);
  // Disks are numbered from 1 in the directory names but from 0 in the vector.
  for (size_t disk = 1; disk <= set.disks.size(); ++disk) {
    const std::string image = quoted((scratch_.path() / ("disk" + std::to_string(disk) + ".img")).string());
    ASSERT_TRUE(fixture_tools::succeeds(fixture_tools::mformat, "-C -f 1440 -i " + image + " ::"));
    // All files of a disk go into one mcopy call, which has to succeed as a whole; a single file
    // that finds no room fails the disk.
    std::string names;
    for (const disk_file& file : set.disks[disk - 1])
      names += quoted((dir / ("disk" + std::to_string(disk)) / file.name).string()) + " ";
    EXPECT_TRUE(fixture_tools::succeeds(fixture_tools::mcopy, "-i " + image + " " + names + "::"))
        << "disk " << disk << " of " << set.disks.size();
  }
}

// Twenty files of 100001 bytes leave 351 bytes unused in each last cluster of 512. The 300
// one-byte files take little space but exceed the 224 root entries. Four files of exactly 1000
// clusters leave no slack and need more than one disk by their size alone.
INSTANTIATE_TEST_SUITE_P(
    Floppies, DefaultCapacity,
    ::testing::Values(floppy_case{"SlackInEveryLastCluster", 20, 100001},
                      floppy_case{"MoreFilesThanRootEntries", 300, 1},
                      floppy_case{"WholeClusters", 4, 512 * 1000}),
    [](const ::testing::TestParamInfo<floppy_case>& row) { return std::string(row.param.what); });

}  // namespace
