// Media with sectors that cannot be read, and disks beyond one raw volume:
// sectors flagged when an archive image was made, images cut short, a FAT
// copy that is damaged or cannot be read, areas that a GNU ddrescue map
// (made by ddrescuelog) says were never rescued, and partitioned disks
// (sfdisk, mkfs.fat --offset). A file that touches such a sector gives the
// bytes before it, then dos_data_error: never a byte of the sector itself.
#include <cstring>
#include <functional>

#include "dos/disk/fat_disk.h"
#include "image_fixture.h"

namespace {

// The test disk: a 1.44 MB floppy (one 512-byte sector to a cluster) with
// three files in the root and one in a subdirectory.
struct sample_disk {
  std::vector<uint8_t> bytes;
  fat_layout layout;
  std::vector<uint16_t> a, b, c, sub;  // the clusters of A, B, C and SUB
};

const std::vector<uint8_t> a_content = pattern(3000, 1);
const std::vector<uint8_t> b_content = pattern(20000, 2);
const std::vector<uint8_t> c_content = pattern(5000, 3);
const std::vector<uint8_t> f_content = pattern(700, 4);

// The medium's sector where a cluster begins.
uint64_t sector_of(const fat_layout& layout, uint16_t cluster) {
  return (layout.data_start + uint64_t{cluster - 2u} * layout.sectors_per_cluster) *
         (layout.bytes_per_sector / dos_sector_bytes);
}

// The bytes, read through the image, then the status of the read that
// stopped.
struct read_back {
  std::vector<uint8_t> bytes;
  uint16_t status;
};

read_back read_named(fat_filesystem& image, const std::string& dos_path) {
  fat_entry entry;
  read_back result{{}, lookup(image, dos_path, &entry)};
  if (result.status != dos_ok) return result;
  const fat_file file = fat_filesystem_file(image, entry);
  result.bytes = read_whole(image, file, 700, &result.status);
  return result;
}

// The file reads as content up to readable bytes, then stops with error
// (or reads whole with dos_ok when readable is its size).
void expect_reads(fat_filesystem& image, const std::string& dos_path, const std::vector<uint8_t>& content,
                  size_t readable, uint16_t error) {
  SCOPED_TRACE(dos_path);
  const read_back got = read_named(image, dos_path);
  EXPECT_EQ(got.status, readable == content.size() ? uint16_t{dos_ok} : error);
  ASSERT_EQ(got.bytes.size(), readable);
  EXPECT_TRUE(std::equal(got.bytes.begin(), got.bytes.end(), content.begin()));
}

// Opens the bytes as a decoded archive image is opened, with the given
// sectors flagged as unreadable; their bytes are overwritten with a mark
// that no read may give back.
std::optional<fat_filesystem> open_flagged(std::vector<uint8_t> bytes, const std::vector<uint64_t>& unreadable,
                                      std::string* why) {
  std::vector<bool> flags(bytes.size() / dos_sector_bytes, false);
  for (const uint64_t sector : unreadable) {
    flags.at(sector) = true;
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(sector * dos_sector_bytes), dos_sector_bytes, 0xEE);
  }
  return fat_filesystem_open(sectors_of_archive(archive_image{"test", std::move(bytes), std::move(flags)}), why);
}

class DamagedMedia : public FatImage {
 protected:
  sample_disk make_sample() {
    const fs::path path = floppy(1440);
    put(path, "a", a_content, "::A");
    put(path, "b", b_content, "::B");
    put(path, "c", c_content, "::C");
    make_directory(path, "::SUB");
    put(path, "f", f_content, "::SUB/F");
    sample_disk disk{read_host_bytes(path), {}, clusters_of(path, "::A"), clusters_of(path, "::B"),
                     clusters_of(path, "::C"), clusters_of(path, "::SUB")};
    disk.layout = open(path).layout;
    return disk;
  }

  void SetUp() override {
    FatImage::SetUp();
    if (IsSkipped()) return;
    SKIP_WITHOUT(mmd);
    SKIP_WITHOUT(mshowfat);
    disk_ = make_sample();
  }

  sample_disk disk_;
};

// ---- Sectors flagged when the image was made ----

struct flagged_case {
  const char* name;
  // The unreadable sectors of the sample disk.
  std::function<std::vector<uint64_t>(const sample_disk&)> sectors;
  size_t a_readable, b_readable, c_readable;
  uint16_t sub_f;  // what reading SUB/F gives
};

class FlaggedSectors : public DamagedMedia, public ::testing::WithParamInterface<flagged_case> {};

TEST_P(FlaggedSectors, ReadAsDataErrorsAndNeverAsBytes) {
  const flagged_case& flagged = GetParam();
  std::string why;
  std::optional<fat_filesystem> image = open_flagged(disk_.bytes, flagged.sectors(disk_), &why);
  ASSERT_TRUE(image.has_value()) << why;
  expect_reads(*image, "A", a_content, flagged.a_readable, dos_data_error);
  expect_reads(*image, "B", b_content, flagged.b_readable, dos_data_error);
  expect_reads(*image, "C", c_content, flagged.c_readable, dos_data_error);
  const read_back f = read_named(*image, "SUB/F");
  EXPECT_EQ(f.status, flagged.sub_f);
  if (f.status == dos_ok) {
    EXPECT_EQ(f.bytes, f_content);
  }
  EXPECT_EQ(listed_names(*image, ""), (std::vector<std::string>{"A", "B", "C", "SUB"}));
}

INSTANTIATE_TEST_SUITE_P(
    Sectors, FlaggedSectors,
    ::testing::Values(
        flagged_case{"none", [](auto&) { return std::vector<uint64_t>{}; }, 3000, 20000, 5000, dos_ok},
        flagged_case{"b_third_cluster", [](auto& d) { return std::vector<uint64_t>{sector_of(d.layout, d.b[2])}; },
                     3000, 2 * 512, 5000, dos_ok},
        flagged_case{"b_first_cluster", [](auto& d) { return std::vector<uint64_t>{sector_of(d.layout, d.b[0])}; },
                     3000, 0, 5000, dos_ok},
        flagged_case{"b_last_cluster", [](auto& d) { return std::vector<uint64_t>{sector_of(d.layout, d.b.back())}; },
                     3000, 39 * 512, 5000, dos_ok},
        flagged_case{"a_and_c",
                     [](auto& d) {
                       return std::vector<uint64_t>{sector_of(d.layout, d.a[5]), sector_of(d.layout, d.c[1])};
                     },
                     5 * 512, 20000, 512, dos_ok},
        flagged_case{"subdirectory", [](auto& d) { return std::vector<uint64_t>{sector_of(d.layout, d.sub[0])}; },
                     3000, 20000, 5000, dos_data_error},
        flagged_case{"unused_sectors_and_the_last",
                     [](auto& d) { return std::vector<uint64_t>{sector_of(d.layout, 1000), 2878, 2879}; }, 3000,
                     20000, 5000, dos_ok}),
    [](const ::testing::TestParamInfo<flagged_case>& test) { return std::string(test.param.name); });

// ---- The boot sector, the FAT and the root directory ----

struct metadata_case {
  const char* name;
  std::vector<uint64_t> unreadable;  // 1-9 and 10-18 are the two FATs, 19-32 the root
  const char* refusal;               // "" when the disk opens
  uint8_t fat_in_use;
};

class UnreadableMetadata : public DamagedMedia, public ::testing::WithParamInterface<metadata_case> {};

// The disk opens with a readable boot sector, root directory and one FAT;
// a FAT copy with an unreadable sector gives way to the next, and copies
// that fail in different sectors make one whole FAT between them.
TEST_P(UnreadableMetadata, OpenWhileOneFatCanBeRead) {
  const metadata_case& damage = GetParam();
  std::string why;
  std::optional<fat_filesystem> image = open_flagged(disk_.bytes, damage.unreadable, &why);
  if (*damage.refusal != '\0') {
    EXPECT_FALSE(image.has_value());
    EXPECT_EQ(why, damage.refusal);
    return;
  }
  ASSERT_TRUE(image.has_value()) << why;
  EXPECT_EQ(image->layout.fat_in_use, damage.fat_in_use);
  expect_reads(*image, "B", b_content, b_content.size(), dos_ok);
  expect_reads(*image, "SUB/F", f_content, f_content.size(), dos_ok);
  // A, B and C take 6, 40 and 10 clusters, SUB 1 and its file 2.
  EXPECT_EQ(fat_filesystem_free_bytes(*image), (2847u - 6 - 40 - 10 - 1 - 2) * 512);
}

INSTANTIATE_TEST_SUITE_P(
    Sectors, UnreadableMetadata,
    ::testing::Values(metadata_case{"boot_sector", {0}, "its boot sector cannot be read", 0},
                      metadata_case{"first_fat", {2}, "", 1},
                      metadata_case{"first_fat_wholly", {1, 2, 3, 4, 5, 6, 7, 8, 9}, "", 1},
                      metadata_case{"second_fat", {12}, "", 0},
                      metadata_case{"both_fats_apart", {1, 12}, "", 0},
                      metadata_case{"both_fats_in_the_same_place", {2, 11}, "no copy of its FAT can be read", 0},
                      metadata_case{"root_directory", {25}, "its root directory cannot be read", 0},
                      metadata_case{"root_directory_first", {19}, "its root directory cannot be read", 0}),
    [](const ::testing::TestParamInfo<metadata_case>& test) { return std::string(test.param.name); });

// A first FAT whose first entry does not hold the media byte is plainly
// not a FAT: the second copy is read, even when the first still looks like
// chains. Where no copy holds the media byte, the first is read still.
TEST_F(DamagedMedia, AFirstFatWithoutTheMediaByteGivesWayToTheSecond) {
  struct invalid_case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> patch;
    uint8_t fat_in_use;
    size_t b_readable;
  };
  const uint16_t b_second = disk_.b[1];
  for (const invalid_case& invalid : {
           invalid_case{"first_zeroed", [](auto& b) { std::fill_n(b.begin() + 512, 9 * 512, 0); }, 1, 20000},
           // B's chain broken in the first copy alone, whose media byte is
           // also wrong: the second copy's chain is followed.
           invalid_case{"first_wrong_media_and_chain",
                        [&](auto& b) {
                          b[512] = 0xF9;
                          const size_t at = 512 + b_second + b_second / 2;
                          b[at] = 0;
                          b[at + 1] = 0;
                        },
                        1, 20000},
           invalid_case{"both_wrong_media",
                        [](auto& b) {
                          b[512] = 0xF9;
                          b[512 + 9 * 512] = 0xF9;
                        },
                        0, 20000},
       }) {
    SCOPED_TRACE(invalid.name);
    std::vector<uint8_t> bytes = disk_.bytes;
    invalid.patch(bytes);
    std::string why;
    std::optional<fat_filesystem> image = fat_filesystem_from_bytes(bytes, &why);
    ASSERT_TRUE(image.has_value()) << why;
    EXPECT_EQ(image->layout.fat_in_use, invalid.fat_in_use);
    expect_reads(*image, "B", b_content, invalid.b_readable, dos_ok);
    expect_reads(*image, "A", a_content, a_content.size(), dos_ok);
  }
}

// ---- Images cut short ----

struct short_case {
  const char* name;
  // The length of the image, from the sample's clusters.
  std::function<uint64_t(const sample_disk&)> length;
  const char* refusal;  // "" when it opens
  size_t a_readable, b_readable, c_readable;
};

class ShortImages : public DamagedMedia, public ::testing::WithParamInterface<short_case> {};

// An image whose tail is missing opens while it holds the boot sector, a
// FAT and the root directory; the missing sectors read as data errors, a
// sector that the file fills only in part as well.
TEST_P(ShortImages, OpenWhileTheFatAndRootAreThere) {
  const short_case& cut = GetParam();
  const fs::path path = image_path("short.img");
  std::vector<uint8_t> bytes = disk_.bytes;
  bytes.resize(cut.length(disk_));
  write_host_bytes(path, bytes);
  std::string why;
  std::optional<fat_filesystem> image = open_raw(path, &why);
  std::string from_bytes_why;
  std::optional<fat_filesystem> in_memory = fat_filesystem_from_bytes(bytes, &from_bytes_why);
  EXPECT_EQ(image.has_value(), in_memory.has_value());
  if (*cut.refusal != '\0') {
    EXPECT_FALSE(image.has_value());
    EXPECT_EQ(why, cut.refusal);
    EXPECT_EQ(from_bytes_why, cut.refusal);
    return;
  }
  ASSERT_TRUE(image.has_value()) << why;
  for (fat_filesystem* opened : {&*image, &*in_memory}) {
    expect_reads(*opened, "A", a_content, cut.a_readable, dos_data_error);
    expect_reads(*opened, "B", b_content, cut.b_readable, dos_data_error);
    expect_reads(*opened, "C", c_content, cut.c_readable, dos_data_error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, ShortImages,
    ::testing::Values(
        short_case{"empty_tail", [](auto&) { return 1000000; }, "", 3000, 20000, 5000},
        short_case{"within_b", [](auto& d) { return sector_of(d.layout, d.b[7]) * 512; }, "", 3000, 7 * 512, 0},
        short_case{"within_b_mid_sector", [](auto& d) { return sector_of(d.layout, d.b[7]) * 512 + 300; }, "", 3000,
                   7 * 512, 0},
        short_case{"after_the_root", [](auto&) { return 33 * 512; }, "", 0, 0, 0},
        short_case{"within_the_root", [](auto&) { return 25 * 512; },
                   "the disk image is cut short before the end of its root directory", 0, 0, 0},
        short_case{"within_the_second_fat", [](auto&) { return 14 * 512; },
                   "the disk image is cut short before the end of its root directory", 0, 0, 0},
        short_case{"within_the_first_fat", [](auto&) { return 5 * 512; },
                   "the disk image is cut short before the end of its FAT", 0, 0, 0},
        short_case{"within_the_boot_sector", [](auto&) { return 100; },
                   "not a FAT12 or FAT16 disk image: too short for a boot sector", 0, 0, 0}),
    [](const ::testing::TestParamInfo<short_case>& test) { return std::string(test.param.name); });

// ---- GNU ddrescue maps ----

// Maps that ddrescuelog makes from a list of sectors: the listed ones bad
// ('-') or not tried ('?'), the rest finished.
TEST_F(DamagedMedia, AreasThatARescueMapDoesNotMarkFinishedCannotBeRead) {
  SKIP_WITHOUT(ddrescuelog);
  const fs::path path = image_path("rescued.img");
  write_host_bytes(path, disk_.bytes);
  struct map_case {
    const char* name;
    const char* types;  // ddrescuelog's --create-mapfile=<listed><others>
    std::vector<uint64_t> sectors;
    size_t b_readable, c_readable;
  };
  for (const map_case& rescue : {
           map_case{"bad_in_b", "-+", {sector_of(disk_.layout, disk_.b[10]), sector_of(disk_.layout, disk_.b[11])},
                    10 * 512, 5000},
           map_case{"untried_in_c", "?+", {sector_of(disk_.layout, disk_.c[3])}, 20000, 3 * 512},
           map_case{"bad_second_fat", "-+", {13}, 20000, 5000},
       }) {
    SCOPED_TRACE(rescue.name);
    const fs::path map = scratch_.path() / (std::string(rescue.name) + ".map");
    std::string list;
    for (const uint64_t sector : rescue.sectors) list += std::to_string(sector) + "\n";
    write_host_bytes(scratch_.path() / "list", std::vector<uint8_t>(list.begin(), list.end()));
    run(ddrescuelog, "-b 512 -s " + std::to_string(disk_.bytes.size()) + " --create-mapfile=" + rescue.types + " " +
                         quoted(map.string()) + " <" + quoted((scratch_.path() / "list").string()));
    std::string why;
    std::optional<fat_filesystem> image = open_raw(path, &why, map.string());
    ASSERT_TRUE(image.has_value()) << why;
    expect_reads(*image, "A", a_content, a_content.size(), dos_data_error);
    expect_reads(*image, "B", b_content, rescue.b_readable, dos_data_error);
    expect_reads(*image, "C", c_content, rescue.c_readable, dos_data_error);
  }
}

// A map that ends before the image does says nothing of the rest, and a
// boot sector that was never rescued refuses the disk.
TEST_F(DamagedMedia, ARescueMapThatCoversTooLittle) {
  const fs::path path = image_path("rescued.img");
  write_host_bytes(path, disk_.bytes);
  const fs::path map = scratch_.path() / "short.map";
  const uint64_t covered = sector_of(disk_.layout, disk_.b[4]) * 512;
  char text[200];
  std::snprintf(text, sizeof text, "# Mapfile\n0x%08llX     +               1\n0x00000000  0x%08llX  +\n",
                static_cast<unsigned long long>(covered), static_cast<unsigned long long>(covered));
  write_host_bytes(map, std::vector<uint8_t>(text, text + std::strlen(text)));
  std::string why;
  std::optional<fat_filesystem> image = open_raw(path, &why, map.string());
  ASSERT_TRUE(image.has_value()) << why;
  expect_reads(*image, "A", a_content, a_content.size(), dos_data_error);
  expect_reads(*image, "B", b_content, 4 * 512, dos_data_error);
  expect_reads(*image, "C", c_content, 0, dos_data_error);

  const char unrescued_boot[] = "0x00000000 ? 1\n0x00000000 0x00000200 -\n0x00000200 0x00200000 +\n";
  write_host_bytes(map, std::vector<uint8_t>(unrescued_boot, unrescued_boot + std::strlen(unrescued_boot)));
  EXPECT_FALSE(open_raw(path, &why, map.string()).has_value());
  EXPECT_EQ(why, "its boot sector cannot be read");
}

// ---- Partitioned disks ----

struct partition_case {
  const char* name;
  const char* table;  // sfdisk's script
  // mkfs.fat options and the partition's start sector, for each partition
  // formatted.
  std::vector<std::pair<std::string, uint64_t>> formatted;
  const char* refusal;   // "" when it opens
  uint8_t partition;     // the one read
};

class PartitionedDisks : public FatImage, public ::testing::WithParamInterface<partition_case> {};

// A whole-disk image with an MBR partition table is its first FAT12 or
// FAT16 partition.
TEST_P(PartitionedDisks, AreTheirFirstFat12OrFat16Partition) {
  const partition_case& disk = GetParam();
  SKIP_WITHOUT(sfdisk);
  SKIP_WITHOUT(mkfs_fat);
  const fs::path path = image_path("whole.img");
  write_host_bytes(path, {});
  fs::resize_file(path, 64u << 20);
  write_host_bytes(scratch_.path() / "table", std::vector<uint8_t>(disk.table, disk.table + std::strlen(disk.table)));
  run(sfdisk, "-q " + quoted(path.string()) + " <" + quoted((scratch_.path() / "table").string()));
  for (const auto& [options, start] : disk.formatted) {
    run(mkfs_fat, options + " --offset " + std::to_string(start) + " " + quoted(path.string()) + " 20480 >/dev/null");
  }
  const std::vector<uint8_t> content = pattern(100000, 9);
  if (disk.partition != 0) {
    const uint64_t start = disk.formatted.back().second;
    put(path.string() + "@@" + std::to_string(start * 512), "data.bin", content, "::DATA.BIN");
  }
  std::string why;
  std::optional<fat_filesystem> image = open_raw(path, &why);
  if (*disk.refusal != '\0') {
    EXPECT_FALSE(image.has_value());
    EXPECT_EQ(why, disk.refusal);
    return;
  }
  ASSERT_TRUE(image.has_value()) << why;
  EXPECT_EQ(image->layout.partition, disk.partition);
  EXPECT_EQ(image->layout.volume_start, disk.formatted.back().second);
  EXPECT_EQ(file_content(*image, "DATA.BIN"), content);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, PartitionedDisks,
    ::testing::Values(
        partition_case{"fat16_first", "label: dos\nstart=2048, size=40960, type=6\n", {{"-F 16", 2048}}, "", 1},
        partition_case{"fat12_after_linux",
                       "label: dos\nstart=2048, size=8192, type=83\nstart=10240, size=40960, type=1\n",
                       {{"-F 12", 10240}}, "", 2},
        partition_case{"fat16_lba_hidden", "label: dos\nstart=63, size=40960, type=1e\n", {{"-F 16", 63}}, "", 1},
        partition_case{"fat32_only", "label: dos\nstart=2048, size=40960, type=c\n", {{"-F 32", 2048}},
                       "a partitioned disk with no FAT12 or FAT16 partition", 0},
        partition_case{"fat16_unformatted", "label: dos\nstart=2048, size=40960, type=6\n", {},
                       "partition 1: not a FAT12 or FAT16 disk image: bytes per sector is 0", 0},
        partition_case{"fat32_in_a_fat16_entry", "label: dos\nstart=2048, size=40960, type=6\n", {{"-F 32", 2048}},
                       "partition 1: a FAT32 volume: quobrant reads FAT12 and FAT16 volumes", 0}),
    [](const ::testing::TestParamInfo<partition_case>& test) { return std::string(test.param.name); });

// ---- What a disk knows of its unreadable sectors ----

// Floppies in a drive, one after another: the first one's sectors in bad
// fail to read, and it tells nothing of them beforehand; swap() puts
// another in, sound, and what was read through the first then answers
// changed().
class swapped_floppies : public medium_source {
 public:
  swapped_floppies(std::vector<uint8_t> bytes, std::vector<uint64_t> bad, std::shared_ptr<int> floppy)
      : bytes_(std::move(bytes)), bad_(std::move(bad)), floppy_(std::move(floppy)) {}

  uint16_t open_medium(std::unique_ptr<sector_source>* source, std::string*) override {
    *source = std::make_unique<floppy_sectors>(*this, *floppy_);
    return dos_ok;
  }

 private:
  class floppy_sectors : public sector_source {
   public:
    floppy_sectors(const swapped_floppies& drive, int floppy) : drive_(drive), floppy_(floppy) {}
    uint64_t sector_count() override { return drive_.bytes_.size() / dos_sector_bytes; }
    uint16_t read(uint64_t first, uint32_t count, std::span<uint8_t> out, uint32_t* good) override {
      *good = 0;
      for (uint32_t n = 0; n < count; ++n) {
        const uint64_t sector = first + n;
        if (floppy_ == 0 && std::find(drive_.bad_.begin(), drive_.bad_.end(), sector) != drive_.bad_.end())
          return dos_data_error;
        std::copy_n(drive_.bytes_.begin() + static_cast<std::ptrdiff_t>(sector * dos_sector_bytes), dos_sector_bytes,
                    out.begin() + static_cast<std::ptrdiff_t>(size_t{n} * dos_sector_bytes));
        *good = n + 1;
      }
      return dos_ok;
    }
    bool changed() override { return *drive_.floppy_ != floppy_; }

   private:
    const swapped_floppies& drive_;
    int floppy_;
  };

  std::vector<uint8_t> bytes_;
  std::vector<uint64_t> bad_;
  std::shared_ptr<int> floppy_;
};

// A read that fails is the disk's to tell; it stays known while the disk
// is out of its drive and opened again, and goes with the floppy when
// another takes its place. Only the sector that the read failed on is
// known: the bad one after it in the same file was never reached.
TEST_F(DamagedMedia, ADiskKeepsTheSectorsItsReadsFailedOn) {
  const uint64_t failing = sector_of(disk_.layout, disk_.b[3]);
  const uint64_t never_read = sector_of(disk_.layout, disk_.b[6]);
  const auto floppy = std::make_shared<int>(0);
  fat_disk disk(std::make_unique<swapped_floppies>(disk_.bytes, std::vector<uint64_t>{failing, never_read}, floppy),
                nullptr, "");
  const auto known = [&disk] {
    sector_notes notes;
    disk.note_known_sectors(notes);
    return notes.unreadable_ranges();
  };
  EXPECT_EQ(known(), sector_ranges{});
  std::unique_ptr<dos_file> file;
  ASSERT_EQ(disk.open({"B"}, dos_read_only, &file), dos_ok);
  std::vector<uint8_t> buffer(b_content.size());
  uint16_t done = 0;
  EXPECT_EQ(file->read(buffer, &done), dos_data_error);
  EXPECT_EQ(done, 3u * dos_sector_bytes);
  EXPECT_EQ(known(), (sector_ranges{{failing, failing}}));
  disk.taken_out();
  EXPECT_EQ(known(), (sector_ranges{{failing, failing}}));
  *floppy = 1;
  EXPECT_EQ(known(), sector_ranges{});
}

}  // namespace
