// The disk-image reader on images that mtools and dosfstools make: the
// floppy formats and FAT16, names as those tools store them, dates, reads
// at any offset, and images damaged by patching bytes of a tool-made one.
#include <functional>

#include "image_fixture.h"

namespace {

// ---- Formats ----

struct format_case {
  // It becomes the last part of the test's name through the lambda at the end of the list, so it
  // must be unique there and hold only letters, digits and underscores, as GoogleTest demands.
  const char* name;
  bool by_mkfs;  // else mformat
  std::string arguments;  // before the image path (mkfs.fat) or the -i option (mformat)
  std::string size;       // mkfs.fat's size in KB, after the path
  fat_type type;
};

// Joins the image helpers of FatImage with GoogleTest's parameter, so the body can call put() and
// open() beside GetParam().
class ImageFormats : public FatImage, public ::testing::WithParamInterface<format_case> {};

// Files in the root and two levels of subdirectories, read back whole, in
// every floppy format and in FAT16, including sector sizes above 512.
TEST_P(ImageFormats, ReadsBackWhatMcopyWrote) {
  const format_case& format = GetParam();
  SKIP_WITHOUT(mmd);
  const fs::path path = image_path();
  if (format.by_mkfs) {
    SKIP_WITHOUT(mkfs_fat);
    // With -C mkfs.fat makes the file itself and wants its size in blocks of 1024 bytes after the
    // path, so the size can't go in with the other arguments.
    run(mkfs_fat, format.arguments + " -C " + quoted(path.string()) + " " + format.size + " >/dev/null");
  } else {
    // Here -C makes mformat create the image file, and "::" names the drive that -i ties to that
    // file. The size comes from the -f option in the arguments.
    run(mformat, format.arguments + " -C -i " + quoted(path.string()) + " ::");
  }
  // Neither 9000 nor 70001 is a multiple of 512, so the last cluster of each file is only partly
  // filled in every format, and a read that ignored the size in the entry would return too much.
  const std::vector<uint8_t> small = pattern(9000, 1);
  const std::vector<uint8_t> large = pattern(70001, 2);  // more than one DOS read
  const std::vector<uint8_t> empty;
  put(path, "root.bin", small, "::ROOT.BIN");
  make_directory(path, "::DATA");
  make_directory(path, "::DATA/DEEP");
  put(path, "inner.bin", large, "::DATA/INNER.BIN");
  put(path, "last.txt", small, "::DATA/DEEP/LAST.TXT");
  put(path, "empty", empty, "::DATA/EMPTY");

  fat_filesystem image = open(path);
  EXPECT_EQ(image.layout.type, format.type);
  EXPECT_EQ(file_content(image, "ROOT.BIN"), small);
  EXPECT_EQ(file_content(image, "DATA/INNER.BIN"), large);
  EXPECT_EQ(file_content(image, "DATA/DEEP/LAST.TXT"), small);
  EXPECT_EQ(file_content(image, "DATA/EMPTY"), empty);
  // Names come in the order of the directory's entries, which is the order of creation above, not
  // sorted. The "." and ".." entries of DATA must not show up in its listing.
  EXPECT_EQ(listed_names(image, ""), (std::vector<std::string>{"ROOT.BIN", "DATA"}));
  EXPECT_EQ(listed_names(image, "DATA"), (std::vector<std::string>{"DEEP", "INNER.BIN", "EMPTY"}));

  fat_entry entry;
  ASSERT_EQ(lookup(image, "DATA/DEEP", &entry), dos_ok);
  EXPECT_TRUE(entry.is_directory);
  ASSERT_EQ(lookup(image, "DATA/INNER.BIN", &entry), dos_ok);
  EXPECT_FALSE(entry.is_directory);
  EXPECT_EQ(entry.size, large.size());
  // The error depends on which part of the path fails: a missing last name is "file not found",
  // while a parent that is missing, or that is a file such as ROOT.BIN, is "path not found".
  EXPECT_EQ(lookup(image, "DATA/MISSING", &entry), dos_file_not_found);
  EXPECT_EQ(lookup(image, "MISSING/INNER.BIN", &entry), dos_path_not_found);
  EXPECT_EQ(lookup(image, "ROOT.BIN/INNER.BIN", &entry), dos_path_not_found);

  const uint64_t cluster = uint64_t{image.layout.bytes_per_sector} * image.layout.sectors_per_cluster;
  // Rounds up to whole clusters. With 1024-byte clusters 9000 bytes take (9000 + 1023) / 1024 = 9
  // clusters and 70001 bytes take 69. A size of 0 gives 0, which is why EMPTY has no term in the
  // sum below.
  const auto clusters_for = [&](uint64_t size) { return (size + cluster - 1) / cluster; };
  // DATA and DEEP take one cluster each, since even 512 bytes hold 16 entries and DATA has five
  // with "." and "..". The root directory lies outside the data clusters and costs none. In the
  // 720 KB format the sum is 9 * 2 + 69 + 2 = 89.
  const uint64_t used = clusters_for(small.size()) * 2 + clusters_for(large.size()) + 2;  // two directories
  EXPECT_EQ(fat_filesystem_free_bytes(image), (uint64_t{image.layout.cluster_count} - used) * cluster);

  // The same volume from the image's bytes in memory (not for the largest,
  // which would take its 2 GB).
  if (fs::file_size(path) > (64u << 20)) return;
  std::string why;
  const std::vector<uint8_t> bytes = read_host_bytes(path);
  std::optional<fat_filesystem> from_bytes = fat_filesystem_from_bytes(bytes, &why);
  ASSERT_TRUE(from_bytes.has_value()) << why;
  // Starts as an error so that the check for dos_ok shows that volume_bytes stored a status.
  uint16_t status = dos_invalid_function;
  const std::vector<uint8_t> volume = volume_bytes(image, &status);
  EXPECT_EQ(status, dos_ok);
  EXPECT_EQ(volume_bytes(*from_bytes, &status), volume);
  EXPECT_EQ(status, dos_ok);
  // Must stop the test on failure: the std::equal below takes its length from volume alone and
  // would run past the end of bytes if volume were longer.
  ASSERT_LE(volume.size(), bytes.size());
  EXPECT_TRUE(std::equal(volume.begin(), volume.end(), bytes.begin()));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ImageFormats,
    ::testing::Values(format_case{"floppy_160k", false, "-f 160", "", fat_type::fat12},
                      format_case{"floppy_360k", false, "-f 360", "", fat_type::fat12},
                      format_case{"floppy_720k", false, "-f 720", "", fat_type::fat12},
                      format_case{"floppy_1200k", false, "-f 1200", "", fat_type::fat12},
                      format_case{"floppy_1440k", false, "-f 1440", "", fat_type::fat12},
                      format_case{"floppy_2880k", false, "-f 2880", "", fat_type::fat12},
                      format_case{"fat16_16mb", true, "-F 16", "16384", fat_type::fat16},
                      format_case{"fat16_32mb", true, "-F 16", "32768", fat_type::fat16},
                      format_case{"fat16_100mb", true, "-F 16", "102400", fat_type::fat16},
                      format_case{"fat16_2gb", true, "-F 16", "2097000", fat_type::fat16},
                      format_case{"fat12_4096_byte_sectors", true, "-F 12 -S 4096", "2048", fat_type::fat12},
                      format_case{"fat16_2048_byte_sectors", true, "-F 16 -S 2048", "32768", fat_type::fat16}),
    [](const ::testing::TestParamInfo<format_case>& test) { return std::string(test.param.name); });

// ---- Names, the label, deleted entries ----

// mcopy keeps an all-lower-case 8.3 name as upper case with case flags,
// and gives a mixed-case or long name a long-name entry before its 8.3
// entry; lookups match the 8.3 names without regard to case.
TEST_F(FatImage, MatchesShortNamesWithoutRegardToCase) {
  SKIP_WITHOUT(mmd);
  // The label is stored in the 11 name bytes of a root entry, where it splits into "BACKUP 0" and
  // "01 ". The lookups at the end try it both whole and cut at eight characters.
  const fs::path path = floppy(1440, "BACKUP 001");
  put(path, "lower.txt", pattern(10, 1), "::");
  put(path, "Mixed.Txt", pattern(20, 2), "::");
  put(path, "longfilename.text", pattern(30, 3), "::");
  put(path, "readme", pattern(40, 4), "::");
  make_directory(path, "::sub");
  put(path, "file0001.1", pattern(3000, 5), "::sub/");

  fat_filesystem image = open(path);
  // The alias of longfilename.text is its first six letters, "~1" and the extension cut to three.
  // The long-name entries and the label sit in the same root directory but must not be listed.
  EXPECT_EQ(listed_names(image, ""), (std::vector<std::string>{"LOWER.TXT", "MIXED.TXT", "LONGFI~1.TEX", "README", "SUB"}));
  EXPECT_EQ(file_content(image, "lower.txt"), pattern(10, 1));
  EXPECT_EQ(file_content(image, "LOWER.TXT"), pattern(10, 1));
  EXPECT_EQ(file_content(image, "LoWeR.tXt"), pattern(10, 1));
  EXPECT_EQ(file_content(image, "mixed.txt"), pattern(20, 2));
  EXPECT_EQ(file_content(image, "longfi~1.tex"), pattern(30, 3));
  EXPECT_EQ(file_content(image, "readme"), pattern(40, 4));
  // A dot with nothing after it means an empty extension, so this is the same name as README.
  EXPECT_EQ(file_content(image, "README."), pattern(40, 4));
  EXPECT_EQ(file_content(image, "sub/file0001.1"), pattern(3000, 5));
  EXPECT_EQ(file_content(image, "SUB/FILE0001.1"), pattern(3000, 5));

  fat_entry entry;
  // None of these may match. LONGFILE.TEX is what plain cutting to 8.3 would make of the long
  // name, so finding it would show that lookups shorten what they are given. The last four are
  // near misses of LOWER.TXT: a second dot, no extension, no base name, and the two parts run
  // together without a dot.
  for (const char* name : {"longfilename.text", "LONGFILE.TEX", "BACKUP 0", "BACKUP 001", "LOWER.TXT.X", "LOWER",
                           ".TXT", "LOWERTXT"}) {
    EXPECT_EQ(lookup(image, name, &entry), dos_file_not_found) << name;
  }
}

// A deleted entry (mdel) is passed over, the entries after it are still
// found; the volume label is no file.
TEST_F(FatImage, PassesOverDeletedEntriesAndTheLabel) {
  SKIP_WITHOUT(mdel);
  const fs::path path = floppy(720, "MYLABEL");
  put(path, "first", pattern(100, 1), "::FIRST");
  put(path, "gone", pattern(2000, 2), "::GONE.DAT");
  put(path, "after", pattern(300, 3), "::AFTER");
  // Deleted only after AFTER is written, so that the dead entry lies between two live ones. If it
  // went earlier, AFTER could be put in the freed slot and there would be nothing to pass over.
  remove_file(path, "::GONE.DAT");

  fat_filesystem image = open(path);
  EXPECT_EQ(listed_names(image, ""), (std::vector<std::string>{"FIRST", "AFTER"}));
  EXPECT_EQ(file_content(image, "AFTER"), pattern(300, 3));
  fat_entry entry;
  EXPECT_EQ(lookup(image, "GONE.DAT", &entry), dos_file_not_found);
  EXPECT_EQ(lookup(image, "MYLABEL", &entry), dos_file_not_found);
}

// A first byte 00h ends the directory even when entries follow; 05h stands
// for E5h, the first byte of a name that would otherwise look deleted.
TEST_F(FatImage, FirstNameByte00hEndsTheDirectoryAnd05hIsE5h) {
  const fs::path path = floppy(1440);
  put(path, "one", pattern(100, 1), "::ONE");
  put(path, "two", pattern(200, 2), "::TWO");
  put(path, "three", pattern(300, 3), "::THREE");
  std::vector<uint8_t> bytes = read_host_bytes(path);
  // The search string is the name as the entry stores it, eight bytes and three for the extension,
  // padded with blanks and without the dot. The result is the offset of the entry's first byte, so
  // this store replaces the letter O.
  bytes[root_entry_at(bytes, "ONE        ")] = 0x05;
  bytes[root_entry_at(bytes, "THREE      ")] = 0x00;
  write_host_bytes(path, bytes);

  fat_filesystem image = open(path);
  // The escape ends at N because N is no hexadecimal digit. A file name with A to F as its second
  // letter would be swallowed into the escape, so keep that in mind when renaming ONE.
  EXPECT_EQ(listed_names(image, ""), (std::vector<std::string>{"\xE5NE", "TWO"}));
  EXPECT_EQ(file_content(image, "\xE5ne"), pattern(100, 1));
  fat_entry entry;
  EXPECT_EQ(lookup(image, "THREE", &entry), dos_file_not_found);
  EXPECT_EQ(lookup(image, "\x05NE", &entry), dos_file_not_found);
}

// ---- Dates and times ----

TEST_F(FatImage, DateAndTimeComeFromTheEntry) {
  const fs::path path = floppy(360);
  // tm counts years from 1900 and months from 0, so this is 15 March 1994, 13:45:22. The second is
  // even because a directory entry keeps seconds in steps of two, and an odd one could not come
  // back exactly.
  std::tm stamp{};
  stamp.tm_year = 94;
  stamp.tm_mon = 2;
  stamp.tm_mday = 15;
  stamp.tm_hour = 13;
  stamp.tm_min = 45;
  stamp.tm_sec = 22;
  put(path, "dated", pattern(50, 1), "::DATED", timegm(&stamp));  // mcopy runs in UTC

  fat_filesystem image = open(path);
  fat_entry entry;
  ASSERT_EQ(lookup(image, "DATED", &entry), dos_ok);
  // Year since 1980 in the top seven bits, then four bits of month and five of day: 14 << 9 | 3 <<
  // 5 | 15 is 1C6Fh. Here the month counts from 1, unlike tm_mon above.
  EXPECT_EQ(entry.date, (1994 - 1980) << 9 | 3 << 5 | 15);
  // Five bits of hour, six of minute and five of half seconds: 13 << 11 | 45 << 5 | 11 is 6DABh.
  EXPECT_EQ(entry.time, 13 << 11 | 45 << 5 | 22 / 2);
}

// ---- Reads at any offset ----

// A file whose clusters are not in one run (it fills the hole that a
// deleted file left and goes on after the next file), read at offsets and
// counts that cross cluster ends.
TEST_F(FatImage, ReadsAnyPartOfAScatteredFile) {
  SKIP_WITHOUT(mdel);
  SKIP_WITHOUT(mshowfat);
  const fs::path path = floppy(720);  // 1024-byte clusters
  // A takes one cluster, B three and C one. Once B is gone, D needs nine clusters for its 9000
  // bytes: three fit in the hole and six have to come after C.
  put(path, "a", pattern(1000, 1), "::A");
  put(path, "b", pattern(3000, 2), "::B");
  put(path, "c", pattern(1000, 3), "::C");
  remove_file(path, "::B");
  const std::vector<uint8_t> content = pattern(9000, 4);
  put(path, "d", content, "::D");
  const std::vector<uint16_t> clusters = clusters_of(path, "::D");
  ASSERT_EQ(clusters.size(), 9u);
  // Checks the setup rather than the reader: where mcopy puts the data is its own choice, and with
  // a file in one run the reads below would no longer cross from one run to another.
  ASSERT_NE(clusters[3], clusters[2] + 1) << "the file should be in two runs";

  fat_filesystem image = open(path);
  fat_entry entry;
  ASSERT_EQ(lookup(image, "D", &entry), dos_ok);
  const fat_file file = fat_filesystem_file(image, entry);
  // The chain as the reader walked it must be the one mshowfat reports, cluster by cluster.
  EXPECT_EQ(file.clusters, clusters);

  struct read_case {
    uint32_t offset;
    size_t count;
    size_t expected;
  };
  // Each case expects the smaller of the count and what is left of the 9000 bytes: 100 bytes at
  // 8999 give 1, and 70000 at 5 give 8995. Offsets at or past the end give 0 bytes and still
  // dos_ok. The read at 2047 covers bytes 2047 to 4096, so it touches four clusters and crosses
  // the gap at 3072, while 3071 is the last byte before that gap.
  for (const read_case& read : {read_case{0, 1, 1}, read_case{1, 1023, 1023}, read_case{1023, 2, 2},
                                read_case{1024, 1024, 1024}, read_case{2047, 2050, 2050}, read_case{3071, 1, 1},
                                read_case{3000, 6000, 6000}, read_case{8999, 100, 1}, read_case{5, 70000, 8995},
                                read_case{9000, 10, 0}, read_case{123456, 10, 0}, read_case{77, 0, 0}}) {
    std::vector<uint8_t> buffer(read.count, 0xAA);
    // No case expects 0xFFFF, so a read that leaves the count unset is caught.
    uint16_t done = 0xFFFF;
    EXPECT_EQ(fat_filesystem_read(image, file, read.offset, buffer, &done), dos_ok) << read.offset;
    // Has to stop the test, because done sets how far the comparison below goes into buffer.
    ASSERT_EQ(done, read.expected) << read.offset;
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + done, content.begin() + read.offset)) << read.offset;
  }
}

// ---- Images refused at open ----

struct refusal_case {
  const char* name;
  // Gets the whole image by reference, so a patch may change its length as well as its bytes.
  std::function<void(std::vector<uint8_t>&)> patch;
  // Compared as the complete text, so a change to the reader's wording has to be made here too.
  const char* reason;
};

class RefusedImages : public FatImage, public ::testing::WithParamInterface<refusal_case> {};

// Takes a sound 1440 KB image, spoils it with the case's patch, and opens the same bytes twice,
// from the file and from memory. Both ways must refuse with the same text.
TEST_P(RefusedImages, AreRefusedWithAReason) {
  const fs::path path = floppy(1440);
  put(path, "file", pattern(5000, 1), "::FILE");
  std::vector<uint8_t> bytes = read_host_bytes(path);
  GetParam().patch(bytes);
  write_host_bytes(path, bytes);

  std::string why;
  EXPECT_FALSE(open_raw(path, &why).has_value());
  EXPECT_EQ(why, GetParam().reason);
  // Emptied so that the first refusal's text can't pass for the second one's.
  why.clear();
  EXPECT_FALSE(fat_filesystem_from_bytes(bytes, &why).has_value());
  EXPECT_EQ(why, GetParam().reason);
}

// The lambdas patch the boot sector by byte offset. In no_room_for_data the 33 sectors are just
// the boot sector, two FATs of 9 and 14 sectors of root directory. In fat_too_small the two FATs
// shrink to one sector each, which leaves 2880 - 17 = 2863 clusters, and 512 bytes can't hold 12
// bits for each. In text two letters x read as a word are 7878h, or 30840, and since the other
// fields are nonsense as well, the case also fixes that bytes per sector is judged before them.
INSTANTIATE_TEST_SUITE_P(
    DamagedBootSectors, RefusedImages,
    ::testing::Values(
        refusal_case{"zero_sectors_per_cluster", [](auto& b) { b[13] = 0; },
                     "not a FAT12 or FAT16 disk image: sectors per cluster is 0"},
        refusal_case{"three_sectors_per_cluster", [](auto& b) { b[13] = 3; },
                     "not a FAT12 or FAT16 disk image: sectors per cluster is 3"},
        refusal_case{"zero_bytes_per_sector", [](auto& b) { put_word(b, 11, 0); },
                     "not a FAT12 or FAT16 disk image: bytes per sector is 0"},
        refusal_case{"256_bytes_per_sector", [](auto& b) { put_word(b, 11, 256); },
                     "not a FAT12 or FAT16 disk image: bytes per sector is 256"},
        refusal_case{"600_bytes_per_sector", [](auto& b) { put_word(b, 11, 600); },
                     "not a FAT12 or FAT16 disk image: bytes per sector is 600"},
        refusal_case{"8192_bytes_per_sector", [](auto& b) { put_word(b, 11, 8192); },
                     "not a FAT12 or FAT16 disk image: bytes per sector is 8192"},
        refusal_case{"no_reserved_sectors", [](auto& b) { put_word(b, 14, 0); },
                     "not a FAT12 or FAT16 disk image: no reserved sectors"},
        refusal_case{"no_fat", [](auto& b) { b[16] = 0; }, "not a FAT12 or FAT16 disk image: no FAT"},
        refusal_case{"no_root_entries", [](auto& b) { put_word(b, 17, 0); },
                     "not a FAT12 or FAT16 disk image: no root directory entries"},
        refusal_case{"no_total_sectors", [](auto& b) { put_word(b, 19, 0); },
                     "not a FAT12 or FAT16 disk image: no room for data clusters in 0 sectors"},
        refusal_case{"no_room_for_data", [](auto& b) { put_word(b, 19, 33); },
                     "not a FAT12 or FAT16 disk image: no room for data clusters in 33 sectors"},
        refusal_case{"bad_media_descriptor", [](auto& b) { b[21] = 0x12; },
                     "not a FAT12 or FAT16 disk image: media descriptor is 12h"},
        refusal_case{"zero_sectors_per_fat", [](auto& b) { put_word(b, 22, 0); },
                     "not a FAT12 or FAT16 disk image: sectors per FAT is 0"},
        refusal_case{"fat_too_small", [](auto& b) { put_word(b, 22, 1); },
                     "not a FAT12 or FAT16 disk image: the FAT is too small for 2863 clusters"},
        refusal_case{"shorter_than_a_boot_sector", [](auto& b) { b.resize(100); },
                     "not a FAT12 or FAT16 disk image: too short for a boot sector"},
        refusal_case{"empty", [](auto& b) { b.clear(); },
                     "not a FAT12 or FAT16 disk image: too short for a boot sector"},
        refusal_case{"text", [](auto& b) { b.assign(2000, 'x'); },
                     "not a FAT12 or FAT16 disk image: bytes per sector is 30840"}),
    [](const ::testing::TestParamInfo<refusal_case>& test) { return std::string(test.param.name); });

// Bytes after the volume (an imaging tool's padding) are no damage.
TEST_F(FatImage, OpensAnImageLongerThanItsVolume) {
  const fs::path path = floppy(720);
  put(path, "file", pattern(5000, 1), "::FILE");
  std::vector<uint8_t> bytes = read_host_bytes(path);
  // 1000 is no multiple of 512, so the file's length isn't even a whole number of sectors.
  bytes.resize(bytes.size() + 1000, 0xF6);
  write_host_bytes(path, bytes);
  fat_filesystem image = open(path);
  // The size comes from the boot sector, 1440 sectors of 512 bytes, and not from the length of the
  // file.
  EXPECT_EQ(uint64_t{image.layout.total_sectors} * image.layout.bytes_per_sector, 737280u);
  EXPECT_EQ(file_content(image, "FILE"), pattern(5000, 1));
}

// Other file systems are named; a file that is no image at all, or no
// longer one, says so.
TEST_F(FatImage, RefusesOtherFileSystemsAndWhatIsNoImageFile) {
  std::string why;
  EXPECT_FALSE(open_raw(scratch_.path() / "missing.img", &why).has_value());
  EXPECT_EQ(why, "a disk image that cannot be opened: no such file or directory");
  // The scratch directory itself serves as the path that exists but is no regular file.
  EXPECT_FALSE(open_raw(scratch_.path(), &why).has_value());
  EXPECT_EQ(why, "no longer a regular file");

  // Placed here because the checks above need no mkfs.fat and so run even where it is missing.
  SKIP_WITHOUT(mkfs_fat);
  const fs::path fat32 = image_path("fat32.img");
  run(mkfs_fat, "-F 32 -C " + quoted(fat32.string()) + " 40000 >/dev/null");
  EXPECT_FALSE(open_raw(fat32, &why).has_value());
  EXPECT_EQ(why, "a FAT32 volume: quobrant reads FAT12 and FAT16 volumes");

  // A FAT16 volume of 2.56 GB (64 KB clusters, as Windows NT formats
  // them) is more than quobrant reads.
  const fs::path huge = image_path("huge.img");
  run(mkfs_fat, "-F 16 -C " + quoted(huge.string()) + " 16384 >/dev/null");
  std::vector<uint8_t> boot = read_host_bytes(huge);
  // Only the boot sector is kept, so no image of that size has to be made: the refusal must follow
  // from the fields alone.
  boot.resize(512);
  boot[13] = 128;
  // A zero in the 16-bit sector count makes the 32-bit count at offset 32 apply. That one is
  // stored as two words, low word first: 5000000 is 4C4B40h, so 4B40h and then 4Ch. Times 512 it
  // gives the 2560000000 bytes of the message.
  put_word(boot, 19, 0);
  put_word(boot, 32, 5000000 & 0xFFFF);
  put_word(boot, 34, 5000000 >> 16);
  // Keeps the FAT large enough, so that size is the only ground for refusal: 160 sectors hold
  // 40960 entries of two bytes, and 5000000 / 128 is about 39062 clusters.
  put_word(boot, 22, 160);
  std::string refused;
  EXPECT_FALSE(fat_filesystem_from_bytes(boot, &refused).has_value());
  EXPECT_EQ(refused, "a FAT16 volume of 2560000000 bytes: quobrant reads volumes of up to 2 GB");

  std::vector<uint8_t> ntfs = read_host_bytes(floppy(1440));
  // Bytes 3 to 10 hold the name by which NTFS is known. With the root entry count zeroed but
  // without this name, the image would be refused for having no root directory entries.
  std::copy_n("NTFS    ", 8, ntfs.begin() + 3);
  put_word(ntfs, 17, 0);
  EXPECT_FALSE(fat_filesystem_from_bytes(ntfs, &refused).has_value());
  EXPECT_EQ(refused, "an NTFS volume: quobrant reads FAT12 and FAT16 volumes");
}

// ---- Damage found when reading ----

struct damage_case {
  const char* name;
  // Chooses how the image is made and also tells fat_patcher whether FAT entries are 16 or 12 bits
  // wide.
  bool fat16;
  // Patches the image; file holds the clusters of the 5-cluster file F.
  std::function<void(const fat_patcher&, const std::vector<uint16_t>& file, size_t entry)> patch;
  // Expected twice: as the damage noted in the fat_file and as the status that ends the read.
  uint16_t damage;
  size_t readable_clusters;  // how many of F's clusters a read still gets
};

class DamagedChains : public FatImage, public ::testing::WithParamInterface<damage_case> {};

// A file of five clusters whose chain or entry is damaged: the read gets
// the clusters before the damage, then the DOS error; never a byte from
// outside the image (AddressSanitizer watches the reads).
TEST_P(DamagedChains, GiveTheDataBeforeTheDamageThenAnError) {
  const damage_case& damage = GetParam();
  SKIP_WITHOUT(mshowfat);
  fs::path path = image_path();
  if (damage.fat16) {
    SKIP_WITHOUT(mkfs_fat);
    // One sector per cluster gives the same 512-byte clusters as the 1440 KB floppy, so the
    // five-cluster file and the readable counts hold for both kinds of image.
    run(mkfs_fat, "-F 16 -s 1 -C " + quoted(path.string()) + " 8192 >/dev/null");
  } else {
    path = floppy(1440);
  }
  const std::vector<uint8_t> content = pattern(5 * 512, 7);
  put(path, "f", content, "::F");
  const std::vector<uint16_t> clusters = clusters_of(path, "::F");
  // The patches index up to f[3] without a check of their own, so a shorter list must stop the
  // test here.
  ASSERT_EQ(clusters.size(), 5u);
  std::vector<uint8_t> bytes = read_host_bytes(path);
  damage.patch(fat_patcher{bytes, damage.fat16}, clusters, root_entry_at(bytes, "F          "));
  write_host_bytes(path, bytes);

  // Opening has to succeed, since damage in one file's chain is no reason to refuse the volume.
  // Looking up F works too, and the damage first shows when fat_filesystem_file follows the chain.
  fat_filesystem image = open(path);
  fat_entry entry;
  ASSERT_EQ(lookup(image, "F", &entry), dos_ok);
  const fat_file file = fat_filesystem_file(image, entry);
  EXPECT_EQ(file.damage, damage.damage);
  uint16_t status = 0;
  // Requests of 700 bytes don't line up with 512-byte clusters, so the damage can fall in the
  // middle of a request.
  const std::vector<uint8_t> read = read_whole(image, file, 700, &status);
  EXPECT_EQ(status, damage.damage);
  const size_t readable = std::min(damage.readable_clusters * 512, content.size());
  ASSERT_GE(read.size(), readable);
  // What comes back may go past the readable part, but by less than one request. Those extra bytes
  // are not compared.
  EXPECT_LT(read.size(), readable + 700);
  EXPECT_TRUE(std::equal(read.begin(), read.begin() + readable, content.begin()));
}

// Changing the FAT entry of f[n] spoils only the way to the next cluster, so n + 1 clusters stay
// readable: with f[2] sent back to f[0] the read gets f[0], f[1] and f[2]. A loop gives
// dos_general_failure, any other damage dos_sector_not_found. On the floppy the last cluster is
// 2848, so F00h (3840) lies beyond the end. Offsets 26 and 28 in the directory entry are the first
// cluster and the low word of the size: 1000h is 4096 bytes, which need eight clusters where the
// chain has five.
INSTANTIATE_TEST_SUITE_P(
    DamagedImages, DamagedChains,
    ::testing::Values(
        damage_case{"chain_loops", false, [](auto& fat, auto& f, size_t) { fat.set(f[2], f[0]); },
                    dos_general_failure, 3},
        damage_case{"chain_loops_on_itself", false, [](auto& fat, auto& f, size_t) { fat.set(f[0], f[0]); },
                    dos_general_failure, 1},
        damage_case{"cluster_beyond_the_end", false, [](auto& fat, auto& f, size_t) { fat.set(f[1], 0xF00); },
                    dos_sector_not_found, 2},
        damage_case{"bad_cluster_in_the_chain", false, [](auto& fat, auto& f, size_t) { fat.set(f[1], 0xFF7); },
                    dos_sector_not_found, 2},
        damage_case{"free_cluster_in_the_chain", false, [](auto& fat, auto& f, size_t) { fat.set(f[3], 0); },
                    dos_sector_not_found, 4},
        damage_case{"reserved_cluster_in_the_chain", false, [](auto& fat, auto& f, size_t) { fat.set(f[3], 1); },
                    dos_sector_not_found, 4},
        damage_case{"chain_shorter_than_the_size", false,
                    [](auto& fat, auto& f, size_t) { fat.set(f[2], 0xFFF); }, dos_sector_not_found, 3},
        damage_case{"size_beyond_the_chain", false,
                    [](auto& fat, auto&, size_t entry) { put_word(fat.bytes, entry + 28, 0x1000); },
                    dos_sector_not_found, 5},
        damage_case{"first_cluster_beyond_the_end", false,
                    [](auto& fat, auto&, size_t entry) { put_word(fat.bytes, entry + 26, 0xFF0); },
                    dos_sector_not_found, 0},
        damage_case{"first_cluster_zero", false,
                    [](auto& fat, auto&, size_t entry) { put_word(fat.bytes, entry + 26, 0); },
                    dos_sector_not_found, 0},
        damage_case{"fat16_chain_loops", true, [](auto& fat, auto& f, size_t) { fat.set(f[3], f[1]); },
                    dos_general_failure, 4},
        damage_case{"fat16_cluster_beyond_the_end", true,
                    [](auto& fat, auto& f, size_t) { fat.set(f[0], 0xFFF0); }, dos_sector_not_found, 1},
        damage_case{"fat16_end_mark_too_soon", true, [](auto& fat, auto& f, size_t) { fat.set(f[0], 0xFFF8); },
                    dos_sector_not_found, 1}),
    [](const ::testing::TestParamInfo<damage_case>& test) { return std::string(test.param.name); });

// A damaged subdirectory whose first cluster is full (".", ".." and 14
// files), so that its walk goes on into the damage: names in the part that
// can be read are found, a name that is not there gives the damage rather
// than "not found", and a directory that loops is walked to an end.
TEST_F(FatImage, DamagedDirectoriesGiveTheDamage) {
  SKIP_WITHOUT(mmd);
  SKIP_WITHOUT(mshowfat);
  const fs::path path = floppy(1440);
  make_directory(path, "::SUB");
  // 16 entries of 32 bytes fill the 512-byte cluster exactly. The names are upper-case 8.3 names
  // so that mcopy adds no long-name entries, which would take up slots and push the directory into
  // a second cluster.
  for (int i = 0; i < 14; ++i) {
    const std::string number = std::to_string(i);
    put(path, "f" + number, pattern(10, static_cast<uint32_t>(i)), "::SUB/F" + number);
  }
  const uint16_t sub = clusters_of(path, "::SUB").at(0);
  // Each case patches its own copy of these bytes, so no damage carries over to the next.
  const std::vector<uint8_t> sound = read_host_bytes(path);

  struct directory_case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> patch;
    uint16_t found_name_gives;
    uint16_t missing_name_gives;    // and the listing
    uint16_t missing_parent_gives;  // SUB/MISSING/F1
  };
  // In the two middle cases the first cluster is still readable and only the step to the next one
  // fails, so F13 is found. In the last case the entry of SUB points to EEEh (3822), beyond the
  // last cluster 2848, and not even F13 can be reached.
  for (const directory_case& damage : {
           directory_case{"sound", [](auto&) {}, dos_ok, dos_file_not_found, dos_path_not_found},
           directory_case{"loop", [&](auto& b) { fat_patcher{b, false}.set(sub, sub); }, dos_ok, dos_general_failure,
                          dos_general_failure},
           directory_case{"next_beyond_the_end", [&](auto& b) { fat_patcher{b, false}.set(sub, 0xEEE); }, dos_ok,
                          dos_sector_not_found, dos_sector_not_found},
           directory_case{"first_beyond_the_end",
                          [&](auto& b) { put_word(b, root_entry_at(b, "SUB        ") + 26, 0xEEE); },
                          dos_sector_not_found, dos_sector_not_found, dos_sector_not_found},
       }) {
    std::vector<uint8_t> bytes = sound;
    damage.patch(bytes);
    std::string why;
    std::optional<fat_filesystem> image = fat_filesystem_from_bytes(bytes, &why);
    ASSERT_TRUE(image.has_value()) << why;
    fat_entry directory;
    // Works in every case, because finding SUB reads only the root directory and not the cluster
    // its entry points to.
    ASSERT_EQ(lookup(*image, "SUB", &directory), dos_ok) << damage.name;
    fat_entry entry;
    // F13 is the last of the 16 entries, so finding it takes a search through the whole first
    // cluster.
    EXPECT_EQ(lookup(*image, "SUB/F13", &entry), damage.found_name_gives) << damage.name;
    EXPECT_EQ(lookup(*image, "SUB/MISSING", &entry), damage.missing_name_gives) << damage.name;
    // With a damaged directory nobody can tell whether MISSING exists, so the damage must win over
    // "path not found".
    EXPECT_EQ(lookup(*image, "SUB/MISSING/F1", &entry), damage.missing_parent_gives) << damage.name;
    std::vector<fat_entry> entries;
    const uint16_t listing = fat_filesystem_list(*image, directory, &entries);
    // Reaching the end of a sound directory is an error for a lookup but the normal finish of a
    // listing, so this one case differs from the missing name's result.
    if (damage.missing_name_gives == dos_file_not_found) {
      EXPECT_EQ(listing, dos_ok);
    } else {
      EXPECT_EQ(listing, damage.missing_name_gives) << damage.name;
    }
  }
}

}  // namespace
