// Squeezed images (a CP/M squeeze around an image, which libdsk takes as
// a wrapper): the unsqueezer's checks of the tree, the code and the sum;
// dsktrans's squeezed images of every format read as the raw image; and a
// squeezed image whose format marks sectors as having no good data gives
// exactly the sectors unreadable that quobrant's own reader of the plain
// file gives, never libdsk's filler or the next sector's bytes as data.
#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archive_fixtures.h"
#include "dos/images/archive_image.h"
#include "dos/images/squeezed.h"
#include "dos/unix/archive_sandbox.h"
#include "ldbs_file.h"
#include "libdsk_squeeze.h"
#include "reader_fixtures.h"
#include "teledisk_writer.h"

namespace {

using namespace archive_test;

#define SKIP_WITHOUT_SQUEEZER()                                                              \
  do {                                                                                       \
    if (!libdsk_can_squeeze() || !archive_images_supported())                                \
      GTEST_SKIP() << "this build has no libdsk to squeeze with (apt-get install libdsk4-dev " \
                      "libseccomp-dev)";                                                     \
  } while (0)

uint32_t logical_sector(uint32_t cylinder, uint32_t head, uint32_t number) {
  return (cylinder * 2 + head) * 18 + number - 1;
}

// ---- The unsqueezer ----

// Bytes with runs of every kind the run coding has: a byte repeated, the
// run byte 90h alone and repeated, and bytes that do not repeat.
std::vector<uint8_t> runs_and_noise() {
  std::vector<uint8_t> bytes = pattern(3000, 21);
  bytes.insert(bytes.begin() + 100, 700, 0x41);
  bytes.insert(bytes.begin() + 900, 3, 0x90);
  bytes.insert(bytes.begin() + 1000, 1, 0x90);
  bytes.insert(bytes.end(), 300, 0x00);
  return bytes;
}

// Where the tree's node count lies: after the signature, the sum and the
// name with its zero.
size_t tree_offset(const std::vector<uint8_t>& squeezed) {
  return static_cast<size_t>(std::find(squeezed.begin() + 4, squeezed.end(), 0) - squeezed.begin()) + 1;
}

void put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

TEST(Unsqueeze, ExpandsWhatLibdskSqueezed) {
  SKIP_WITHOUT_SQUEEZER();
  scratch_dir files;
  const std::vector<uint8_t> original = runs_and_noise();
  ASSERT_TRUE(libdsk_squeeze(original, files / "file.sq"));
  std::vector<uint8_t> expanded;
  EXPECT_EQ(unsqueeze(read_host_bytes(files / "file.sq"), squeezed_most_bytes, &expanded),
            unsqueeze_outcome::expanded);
  EXPECT_TRUE(expanded == original);
}

// Each damage to a good squeezed file is found; none gives bytes.
TEST(Unsqueeze, DamageIsFound) {
  SKIP_WITHOUT_SQUEEZER();
  scratch_dir files;
  const std::vector<uint8_t> original = runs_and_noise();
  ASSERT_TRUE(libdsk_squeeze(original, files / "file.sq"));
  const std::vector<uint8_t> good = read_host_bytes(files / "file.sq");
  const size_t tree = tree_offset(good);
  const uint16_t nodes = static_cast<uint16_t>(good[tree] | good[tree + 1] << 8);
  struct damage_case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    size_t most_bytes;
    unsqueeze_outcome outcome;
  };
  const auto damaged = unsqueeze_outcome::damaged;
  const damage_case cases[] = {
      {"another signature", [](auto& b) { b[1] = 0xfe; }, squeezed_most_bytes, damaged},
      {"cut in the header", [](auto& b) { b.resize(3); }, squeezed_most_bytes, damaged},
      {"a name without its end", [](auto& b) { b.resize(8); }, squeezed_most_bytes, damaged},
      {"cut in the tree", [&](auto& b) { b.resize(tree + 2 + 4 * nodes - 1); }, squeezed_most_bytes, damaged},
      {"more nodes than a tree has", [&](auto& b) { put16(b, tree, 257); }, squeezed_most_bytes, damaged},
      {"a child past the tree", [&](auto& b) { put16(b, tree + 2, nodes); }, squeezed_most_bytes, damaged},
      {"a leaf past the end value", [&](auto& b) { put16(b, tree + 2, static_cast<uint16_t>(-1 - 257)); },
       squeezed_most_bytes, damaged},
      {"a tree that loops", [&](auto& b) { put16(b, tree + 2, 0), put16(b, tree + 4, 0); }, squeezed_most_bytes,
       damaged},
      {"another sum", [](auto& b) { b[2] ^= 0x01; }, squeezed_most_bytes, damaged},
      {"a bit of the code changed", [](auto& b) { b[b.size() - 200] ^= 0x10; }, squeezed_most_bytes, damaged},
      {"the code cut short", [](auto& b) { b.resize(b.size() - 20); }, squeezed_most_bytes, damaged},
      {"more than the bound", [](auto&) {}, original.size() - 1, unsqueeze_outcome::too_large},
  };
  for (const damage_case& one : cases) {
    SCOPED_TRACE(one.name);
    std::vector<uint8_t> bytes = good;
    one.damage(bytes);
    std::vector<uint8_t> expanded;
    EXPECT_EQ(unsqueeze(bytes, one.most_bytes, &expanded), one.outcome);
  }
}

// A run byte that repeats nothing, and one that ends the file.
TEST(Unsqueeze, RunsOfNothingAreDamage) {
  // One node per value: 0 takes the left leaf, 1 the right; the tree
  // chains 90h, 41h, 5 and the end.
  const auto squeezed = [](std::vector<int> path_bits, uint16_t sum) {
    std::vector<uint8_t> file{0x76, 0xff, static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8), 'x', 0};
    const int16_t nodes[][2] = {{-1 - 0x90, 1}, {-1 - 0x41, 2}, {-1 - 5, 3}, {-1 - 256, -1 - 256}};
    file.push_back(4), file.push_back(0);
    for (const auto& node : nodes)
      for (const int16_t child : node) {
        file.push_back(static_cast<uint8_t>(child));
        file.push_back(static_cast<uint8_t>(child >> 8));
      }
    uint8_t byte = 0;
    int bit = 0;
    for (const int one : path_bits) {
      byte |= static_cast<uint8_t>(one << bit);
      if (++bit == 8) file.push_back(byte), byte = 0, bit = 0;
    }
    if (bit != 0) file.push_back(byte);
    return file;
  };
  // 41h, 90h 5: five 41h in all, then the end (1 1 1 0).
  const std::vector<int> run = {1, 0, 0, 1, 1, 0, 1, 1, 1, 0};
  std::vector<uint8_t> expanded;
  ASSERT_EQ(unsqueeze(squeezed(run, 5 * 0x41), 100, &expanded), unsqueeze_outcome::expanded);
  EXPECT_EQ(expanded, std::vector<uint8_t>(5, 0x41));
  // 90h 5 with no byte before it.
  EXPECT_EQ(unsqueeze(squeezed({0, 1, 1, 0, 1, 1, 1, 0}, 0), 100, &expanded), unsqueeze_outcome::damaged);
  // 41h, 90h, then the end.
  EXPECT_EQ(unsqueeze(squeezed({1, 0, 0, 1, 1, 1, 0}, 0x41), 100, &expanded), unsqueeze_outcome::damaged);
}

// ---- Squeezed images through the archive child ----

struct format_case {
  const char* type;  // dsktrans's -otype, and the key of quobrant's reader
  const char* name;  // what read_archive_image calls it
};

const format_case formats[] = {
    {"imd", "ImageDisk"}, {"tele", "TeleDisk"}, {"copyqm", "CopyQM"}, {"ldbs", "LDBS"},
    {"qrst", "QRST"},     {"dsk", "DSK"},       {"edsk", "EDSK"},
};

// The unflagged sectors hold the raw disk's bytes.
void expect_readable_sectors_of(const archive_image& image, const std::vector<uint8_t>& raw) {
  ASSERT_EQ(image.sectors.size(), raw.size());
  for (size_t sector = 0; sector < image.unreadable.size(); ++sector) {
    if (image.unreadable[sector]) continue;
    ASSERT_TRUE(std::equal(raw.begin() + sector * 512, raw.begin() + sector * 512 + 512,
                           image.sectors.begin() + sector * 512))
        << "sector " << sector;
  }
}

std::vector<size_t> flagged(const archive_image& image) {
  std::vector<size_t> numbers;
  for (size_t sector = 0; sector < image.unreadable.size(); ++sector)
    if (image.unreadable[sector]) numbers.push_back(sector);
  return numbers;
}

// dsktrans squeezes its own images: each reads as the raw disk.
TEST(SqueezedImage, DsktransImagesReadAsTheRawImage) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  SKIP_WITHOUT_SQUEEZER();
  scratch_dir files;
  const std::vector<uint8_t> raw = disk_with_a_file(files);
  ASSERT_FALSE(raw.empty());
  for (const format_case& format : formats) {
    SCOPED_TRACE(format.type);
    const fs::path squeezed = files / (std::string("disk.") + format.type + ".sq");
    ASSERT_TRUE(succeeds(dsktrans, "-itype raw -otype " + std::string(format.type) + " -ocomp sq " +
                                       quoted(files / "disk.img") + " " + quoted(squeezed)));
    archive_image image;
    std::string why;
    ASSERT_EQ(read_archive_image(squeezed.string(), &image, &why), archive_result::decoded) << why;
    EXPECT_EQ(image.format, format.name);
    EXPECT_TRUE(image.sectors == raw) << "the sectors differ from the raw image";
    EXPECT_EQ(flagged(image), std::vector<size_t>{});
  }
}

// The entry of (cylinder, head, number) in a DSK or EDSK file that dsktrans
// wrote: the tracks in order after the 256-byte header, each a Track-Info
// block whose entries (C, H, R, N, ST1, ST2, length) begin at 18h.
size_t dsk_entry(const std::vector<uint8_t>& file, uint32_t cylinder, uint32_t head, uint32_t number) {
  const bool extended = file[0] == 'E';
  size_t at = 256;
  for (size_t track = 0; track < cylinder * 2u + head; ++track)
    at += extended ? file[0x34 + track] * 256u : size_t{file[0x32]} | size_t{file[0x33]} << 8;
  for (size_t entry = 0; entry < file[at + 0x15]; ++entry)
    if (file[at + 0x18 + 8 * entry + 2] == number) return at + 0x18 + 8 * entry;
  ADD_FAILURE() << "no sector " << number;
  return 0;
}

// The same file with the sector's entry at entry_at stored as two copies
// that differ in one byte, as an EDSK records a weak sector: the copy
// follows the sector's data, the entry's length and the track's size grow.
std::vector<uint8_t> with_edsk_weak_copies(std::vector<uint8_t> file, uint32_t cylinder, uint32_t head,
                                           uint32_t number) {
  const size_t entry = dsk_entry(file, cylinder, head, number);
  const size_t track = cylinder * 2u + head;
  size_t at = 256;
  for (size_t before = 0; before < track; ++before) at += file[0x34 + before] * 256u;
  size_t data = at + 256;  // dsktrans's Track-Info block of 18 entries
  for (size_t e = at + 0x18; e < entry; e += 8) data += size_t{file[e + 6]} | size_t{file[e + 7]} << 8;
  std::vector<uint8_t> copy(file.begin() + static_cast<std::ptrdiff_t>(data),
                            file.begin() + static_cast<std::ptrdiff_t>(data + 512));
  copy[100] ^= 0x01;
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(data + 512), copy.begin(), copy.end());
  file[entry + 6] = 0x00, file[entry + 7] = 0x04;
  file[0x34 + track] = static_cast<uint8_t>(file[0x34 + track] + 2);
  return file;
}

struct mark {
  uint32_t cylinder, head, number;
};

struct flag_case {
  const char* name;
  const char* type;  // dsktrans's -otype and the reader's key
  std::vector<mark> marks;
  // Marks the sectors in dsktrans's image.
  std::function<std::vector<uint8_t>(std::vector<uint8_t>, const std::vector<uint8_t>& raw)> mark_them;
};

std::vector<uint8_t> with_dsk_st1(std::vector<uint8_t> file, const mark& at, uint8_t st1) {
  file[dsk_entry(file, at.cylinder, at.head, at.number) + 4] = st1;
  return file;
}

// Inside DATA.BIN, which starts at logical sector 33.
const mark skipped{5, 0, 9}, data_error{3, 1, 4}, no_data{20, 0, 18}, missing_data{10, 0, 10}, weak{5, 1, 10};

const flag_case flag_cases[] = {
    {"TeleDisk's skipped sector, data error and ID without data", "tele", {skipped, data_error, no_data},
     [](std::vector<uint8_t> file, const std::vector<uint8_t>&) {
       return teledisk_with_flags(file, [](uint32_t cylinder, uint32_t head, uint32_t number) -> uint8_t {
         if (cylinder == skipped.cylinder && head == skipped.head && number == skipped.number) return teledisk_skipped;
         if (cylinder == data_error.cylinder && head == data_error.head && number == data_error.number)
           return teledisk_crc_error;
         if (cylinder == no_data.cylinder && head == no_data.head && number == no_data.number) return teledisk_no_data;
         return 0;
       });
     }},
    {"DSK's ST1 40h", "dsk", {missing_data},
     [](std::vector<uint8_t> file, const std::vector<uint8_t>&) { return with_dsk_st1(file, missing_data, 0x40); }},
    {"EDSK's ST1 40h and weak copies that differ", "edsk", {weak, missing_data},
     [](std::vector<uint8_t> file, const std::vector<uint8_t>&) {
       return with_edsk_weak_copies(with_dsk_st1(file, missing_data, 0x40), weak.cylinder, weak.head, weak.number);
     }},
    {"LDBS's ST1 40h and copies that differ", "ldbs", {weak, missing_data},
     [](std::vector<uint8_t> bytes, const std::vector<uint8_t>& raw) {
       ldbs_file file(std::move(bytes));
       file.bytes()[file.sector_entry(missing_data.cylinder, missing_data.head, missing_data.number) + 4] = 0x40;
       const size_t e = file.sector_entry(weak.cylinder, weak.head, weak.number);
       const size_t sector = logical_sector(weak.cylinder, weak.head, weak.number) * 512;
       std::vector<uint8_t> two(raw.begin() + sector, raw.begin() + sector + 512);
       two.insert(two.end(), two.begin(), two.end());
       two[512 + 100] ^= 0x01;
       file.bytes()[e + 6] = 2;
       file.put32(e + 8, file.append_block("S\x05\x01\x0a", two));
       return file.bytes();
     }},
};

// Each marked sector is unreadable, squeezed or not, and the squeeze gives
// exactly what quobrant's reader gives for the plain file.
TEST(SqueezedImage, MarkedSectorsCannotBeRead) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  SKIP_WITHOUT_SQUEEZER();
  scratch_dir files;
  const std::vector<uint8_t> raw = disk_with_a_file(files);
  ASSERT_FALSE(raw.empty());
  for (const flag_case& one : flag_cases) {
    SCOPED_TRACE(one.name);
    const fs::path plain = files / "marked.img", squeezed = files / "marked.sq";
    ASSERT_TRUE(convert(files / "disk.img", one.type, files / "dsktrans.img"));
    write_host_bytes(plain, one.mark_them(read_host_bytes(files / "dsktrans.img"), raw));
    std::vector<size_t> expected;
    for (const mark& at : one.marks) expected.push_back(logical_sector(at.cylinder, at.head, at.number));
    std::sort(expected.begin(), expected.end());
    const read_back own = read_sectors(plain, one.type);
    ASSERT_EQ(own.error, dos_ok) << own.why;
    ASSERT_EQ(own.unreadable, expected);

    ASSERT_TRUE(libdsk_squeeze(read_host_bytes(plain), squeezed));
    archive_image image;
    std::string why;
    ASSERT_EQ(read_archive_image(squeezed.string(), &image, &why), archive_result::decoded) << why;
    EXPECT_EQ(flagged(image), expected);
    expect_readable_sectors_of(image, raw);
  }
}

// A squeeze that does not expand whole is refused, whatever it holds; one
// around what quobrant does not read itself (a raw image) is libdsk's to
// read, as before.
TEST(SqueezedImage, DamagedOrForeignContents) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  SKIP_WITHOUT_SQUEEZER();
  scratch_dir files;
  const auto [raw, teledisk] = disk_and_dsktrans_image(files, "tele", files / "disk.td0");
  ASSERT_FALSE(raw.empty());
  ASSERT_TRUE(libdsk_squeeze(teledisk, files / "disk.td0.sq"));
  std::vector<uint8_t> damaged = read_host_bytes(files / "disk.td0.sq");
  damaged[damaged.size() / 2] ^= 0x08;
  write_host_bytes(files / "damaged.sq", damaged);
  archive_image image;
  std::string why;
  EXPECT_EQ(read_archive_image(files / "damaged.sq", &image, &why), archive_result::refused);
  EXPECT_EQ(why, "a squeezed image that cannot be read");

  ASSERT_TRUE(libdsk_squeeze(raw, files / "raw.sq"));
  ASSERT_EQ(read_archive_image(files / "raw.sq", &image, &why), archive_result::decoded) << why;
  EXPECT_TRUE(image.sectors == raw);
  EXPECT_EQ(flagged(image), std::vector<size_t>{});
}

}  // namespace
