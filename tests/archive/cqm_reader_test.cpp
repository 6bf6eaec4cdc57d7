// CopyQM images read by quobrant's own reader, in its own process:
// dsktrans's images give exactly the raw image's sectors, their CRCs
// checked; an image whose CRC does not hold is refused whole, one without
// a CRC keeps what it holds; streams written byte by byte (runs across
// sectors, a block of no bytes, a sector base) give exactly their
// unreadable sectors; refusals are in the same words as for libdsk's
// formats; and the reads, of one sector or of a run, give the same bytes.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "dos/images/cqm.h"
#include "dos/dos.h"
#include "dos/images/formats.h"
#include "dos/host.h"
#include "dos/images/floppy_medium.h"
#include "reader_fixtures.h"

namespace {

using namespace archive_test;

std::unique_ptr<medium_source> cqm_medium(const fs::path& path) {
  return floppy_medium(path.string(), *own_floppy_format_by_key("copyqm"));
}

read_back read_sectors(const fs::path& path) { return archive_test::read_sectors(cqm_medium(path)); }

std::vector<size_t> from_to(size_t first, size_t end) {
  std::vector<size_t> numbers;
  for (size_t n = first; n < end; ++n) numbers.push_back(n);
  return numbers;
}

// ---- A CopyQM writer, for what no tool writes ----

// CopyQM's CRC a byte at a time, as libdsk computes it: the reader's
// eight-at-a-time form must agree.
uint32_t reference_crc(std::span<const uint8_t> bytes, uint32_t crc = 0) {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t entry = n;
    for (int bit = 0; bit < 8; ++bit) entry = (entry & 1) != 0 ? (entry >> 1) ^ 0xedb88320u : entry >> 1;
    table[n] = entry;
  }
  for (const uint8_t byte : bytes) crc = table[(byte ^ crc) & 0x3f] ^ (crc >> 8);
  return crc;
}

void put16(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

// Sets the byte that makes the header's sum 0.
void seal_header(std::vector<uint8_t>& file) {
  uint8_t sum = 0;
  for (size_t n = 0; n < 0x84; ++n) sum = static_cast<uint8_t>(sum + file[n]);
  file[0x84] = static_cast<uint8_t>(-sum);
}

// The header's CRC set (0: none), the header sealed again.
std::vector<uint8_t> with_crc(std::vector<uint8_t> file, uint32_t crc) {
  put16(file, 0x5c, crc);
  put16(file, 0x5e, crc >> 16);
  seal_header(file);
  return file;
}

// Runs of 5 or more equal bytes as repeats, the rest as they are, blocks
// as long as they may be: runs cross sectors and tracks.
void encode(std::span<const uint8_t> bytes, std::vector<uint8_t>& out) {
  const auto block = [&](int32_t length) {
    out.push_back(static_cast<uint8_t>(length));
    out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(length) >> 8));
  };
  size_t at = 0, literal = 0;
  const auto flush = [&](size_t end) {
    for (size_t from = literal; from < end;) {
      const size_t step = std::min<size_t>(end - from, 32767);
      block(static_cast<int32_t>(step));
      out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + step));
      from += step;
    }
  };
  while (at < bytes.size()) {
    size_t same = 1;
    while (at + same < bytes.size() && bytes[at + same] == bytes[at] && same < 32768) ++same;
    if (same < 5) {
      ++at;
      continue;
    }
    flush(at);
    block(-static_cast<int32_t>(same));
    out.push_back(bytes[at]);
    at += same;
    literal = at;
  }
  flush(at);
}

struct cqm_layout {
  uint32_t cylinders, heads, sectors;
  uint16_t sector_size = 512;
};

struct cqm_options {
  bool crc = true;
  std::vector<size_t> fillers;  // stream sectors whose first byte is a block of no bytes
  uint8_t base = 0;
  std::string comment;
};

cqm_options options_of(bool crc, std::vector<size_t> fillers = {}, uint8_t base = 0, std::string comment = {}) {
  return {crc, std::move(fillers), base, std::move(comment)};
}

// A CopyQM file of the disk's bytes, laid out as given.
std::vector<uint8_t> copyqm_file(std::span<const uint8_t> disk, const cqm_layout& layout, const cqm_options& options = {}) {
  std::vector<uint8_t> file(133);
  file[0] = 'C', file[1] = 'Q', file[2] = 0x14;
  put16(file, 0x03, layout.sector_size);
  put16(file, 0x0b, layout.cylinders * layout.heads * layout.sectors);
  put16(file, 0x10, layout.sectors);
  put16(file, 0x12, layout.heads);
  file[0x5a] = file[0x5b] = static_cast<uint8_t>(layout.cylinders);
  put16(file, 0x6f, static_cast<uint32_t>(options.comment.size()));
  file[0x71] = options.base;
  // A byte at a time: GCC's bounds check takes an insert at the end of the
  // header for a copy past it.
  for (const char byte : options.comment) file.push_back(static_cast<uint8_t>(byte));
  std::vector<uint8_t> expanded(disk.begin(), disk.end());
  std::vector<size_t> cuts;
  for (const size_t sector : options.fillers) {
    expanded[sector * layout.sector_size] = 0xf6;
    cuts.push_back(sector * layout.sector_size);
  }
  std::sort(cuts.begin(), cuts.end());
  size_t from = 0;
  for (const size_t cut : cuts) {
    encode(std::span(expanded).subspan(from, cut - from), file);
    file.insert(file.end(), {0, 0});
    from = cut + 1;
  }
  encode(std::span(expanded).subspan(from), file);
  return with_crc(file, options.crc ? reference_crc(expanded) : 0);
}

// Where the stream of a dsktrans image holds a sector's bytes as they are
// (sectors of bytes that do not repeat are stored so).
size_t where_stored(const std::vector<uint8_t>& file, const std::vector<uint8_t>& raw, size_t sector) {
  const auto found = std::search(file.begin(), file.end(), raw.begin() + static_cast<std::ptrdiff_t>(sector * 512),
                                 raw.begin() + static_cast<std::ptrdiff_t>(sector * 512 + 512));
  return found == file.end() ? 0 : static_cast<size_t>(found - file.begin());
}

// A 1.44 MB floppy with a file, and dsktrans's CopyQM image of it.
struct tool_images {
  std::vector<uint8_t> raw;
  std::vector<uint8_t> copyqm;
};

tool_images floppy_with_a_file(const scratch_dir& files, uint32_t seed = 7) {
  const fs::path raw = files / "disk.img";
  if (!make_floppy(floppies[0], raw, seed) || !convert(raw, "copyqm", files / "disk.cqm")) return {};
  return {read_host_bytes(raw), read_host_bytes(files / "disk.cqm")};
}

constexpr const char* unreadable_words = "a CopyQM image whose checksum does not hold";

// ---- The CRC ----

// Both forms: the lanes of 8 KiB (where this processor runs them) with the
// tables for the rest, and the tables alone. Every bit of the starting CRC
// must be carried over the span; the sizes cross each form's boundaries.
TEST(CqmCrc, AgreesWithTheByteAtATimeForm) {
  for (const size_t size :
       {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 512u, 1000u, 4099u, 8191u, 8192u, 8193u, 16384u, 20000u, 3u * 8192u + 16u}) {
    const std::vector<uint8_t> bytes = pattern(size, static_cast<uint32_t>(size) + 3);
    for (const uint32_t from : {0u, 0x12345678u, 0xffffffffu}) {
      EXPECT_EQ(cqm_crc(from, bytes), reference_crc(bytes, from)) << size << " bytes from " << from;
      EXPECT_EQ(cqm_crc_by_tables(from, bytes), reference_crc(bytes, from)) << size << " bytes from " << from;
    }
  }
}

// ---- The CRC and damage ----

// A byte of sector 500 changed, or the file cut in the middle of it: with
// the CRC the image is refused whole; without one, the changed byte cannot
// be told (the sector reads, changed), and the cut leaves sector 500 and
// every one after it unreadable, none before moved.
TEST(CqmReader, DamageWithAndWithoutTheCrc) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  scratch_dir files;
  const tool_images disk = floppy_with_a_file(files);
  ASSERT_FALSE(disk.raw.empty());
  const size_t sector_500 = where_stored(disk.copyqm, disk.raw, 500);
  ASSERT_NE(sector_500, 0u);
  std::vector<uint8_t> changed = disk.copyqm;
  changed[sector_500 + 100] ^= 0x55;
  std::vector<uint8_t> cut = disk.copyqm;
  cut.resize(sector_500 + 256);
  std::vector<uint8_t> crc_wrong = disk.copyqm;
  crc_wrong[0x5c] ^= 1;
  crc_wrong[0x84] = static_cast<uint8_t>(crc_wrong[0x84] + (disk.copyqm[0x5c] - crc_wrong[0x5c]));
  ASSERT_TRUE(begins_as_cqm(crc_wrong));

  const std::vector<std::pair<const char*, std::vector<uint8_t>>> damaged = {
      {"a byte changed", changed}, {"cut", cut}, {"a CRC that differs", crc_wrong}};
  for (const auto& [name, file] : damaged) {
    SCOPED_TRACE(name);
    write_host_bytes(files / "damaged.cqm", file);
    const read_back image = read_sectors(files / "damaged.cqm");
    EXPECT_EQ(image.error, dos_general_failure);
    EXPECT_EQ(image.why, unreadable_words);
  }

  write_host_bytes(files / "changed.cqm", with_crc(changed, 0));
  const read_back read_changed = read_sectors(files / "changed.cqm");
  ASSERT_EQ(read_changed.error, dos_ok) << read_changed.why;
  EXPECT_EQ(read_changed.unreadable, std::vector<size_t>{});
  EXPECT_EQ(read_changed.sectors[500 * 512 + 100], disk.raw[500 * 512 + 100] ^ 0x55);

  write_host_bytes(files / "cut.cqm", with_crc(cut, 0));
  const read_back read_cut = read_sectors(files / "cut.cqm");
  ASSERT_EQ(read_cut.error, dos_ok) << read_cut.why;
  EXPECT_EQ(read_cut.unreadable, from_to(500, disk.raw.size() / 512));
  expect_readable_sectors_of(read_cut, disk.raw);
}

// Read in doubt (--salvage), the same damaged files are read as they are:
// a changed byte is given changed, a cut stream's missing sectors are
// unreadable, and each source says why its bytes may be wrong, at every
// insertion (a file that failed its check is never taken as passed). A
// whole image read in doubt has no doubt.
TEST(CqmReader, DamageReadInDoubtIsReadAndSaysSo) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  scratch_dir files;
  const tool_images disk = floppy_with_a_file(files);
  ASSERT_FALSE(disk.raw.empty());
  const size_t sector_500 = where_stored(disk.copyqm, disk.raw, 500);
  ASSERT_NE(sector_500, 0u);
  std::vector<uint8_t> changed = disk.copyqm;
  changed[sector_500 + 100] ^= 0x55;
  std::vector<uint8_t> raw_changed = disk.raw;
  raw_changed[500 * 512 + 100] ^= 0x55;
  std::vector<uint8_t> cut = disk.copyqm;
  cut.resize(sector_500 + 256);
  const std::string doubt = "the image's checksum does not hold";
  struct row {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<uint8_t> sectors;  // what the readable sectors hold
    std::vector<size_t> unreadable;
    std::string doubt;
  };
  const std::vector<row> rows = {
      {"a byte changed", changed, raw_changed, {}, doubt},
      {"cut", cut, disk.raw, from_to(500, disk.raw.size() / 512), doubt},
      {"whole", disk.copyqm, disk.raw, {}, ""},
  };
  for (const row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path path = files / (std::string(row.name) + ".cqm");
    write_host_bytes(path, row.file);
    const auto in_doubt = [&] { return floppy_medium(path.string(), *own_floppy_format_by_key("copyqm"), true); };
    const std::unique_ptr<medium_source> medium = in_doubt();
    for (int insertion = 0; insertion < 2; ++insertion) {
      std::unique_ptr<sector_source> source;
      std::string why;
      ASSERT_EQ(medium->open_medium(&source, &why), dos_ok) << why;
      EXPECT_EQ(source->doubt(), row.doubt) << "insertion " << insertion;
    }
    const read_back image = archive_test::read_sectors(in_doubt());
    ASSERT_EQ(image.error, dos_ok) << image.why;
    EXPECT_EQ(image.unreadable, row.unreadable);
    expect_readable_sectors_of(image, row.sectors);
  }
}

// CopyQM files written byte by byte, on a disk of two cylinders, two heads
// and four sectors: what a damaged file may hold and no tool writes.
class CqmStreams : public ::testing::Test {
 public:  // to the row's makers too
  static constexpr cqm_layout small{2, 2, 4};

  // A boot sector that gives the layout, then sectors of bytes that do not
  // repeat, one of a single byte, and one that ends in a run the next
  // begins with.
  static std::vector<uint8_t> disk() {
    std::vector<uint8_t> bytes = pattern(16 * 512, 5);
    std::fill_n(bytes.begin(), 512, 0);
    bytes[0] = 0xeb;
    bytes[11] = 0x00, bytes[12] = 0x02;  // bytes per sector
    bytes[19] = 16;                      // total sectors
    bytes[24] = 4;                       // sectors per track
    bytes[26] = 2;                       // heads
    std::fill_n(bytes.begin() + 6 * 512, 512, 0x3c);
    std::fill_n(bytes.begin() + 3 * 512 + 300, 1000, 0xe5);  // sectors 3 and 4, and a track's start
    return bytes;
  }

  read_back read(const std::vector<uint8_t>& file) {
    write_host_bytes(files_ / "odd.cqm", file);
    return read_sectors(files_ / "odd.cqm");
  }

  scratch_dir files_;
};

TEST_F(CqmStreams, EachGivesItsUnreadableSectorsAndNoOtherMoves) {
  const std::vector<uint8_t> bytes = disk();
  struct stream_case {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<size_t> unreadable;
  };
  std::vector<stream_case> cases;
  for (const bool crc : {true, false}) {
    const std::string with = crc ? ", with a CRC" : ", without a CRC";
    cases.push_back({"runs across sectors and tracks, a comment",
                     copyqm_file(bytes, small, options_of(crc, {}, 0, "quobrant's tests")), {}});
    cases.push_back({"a block of no bytes in sector 9", copyqm_file(bytes, small, options_of(crc, {9})), {9}});
    cases.push_back({"blocks of no bytes in sectors 0 and 15: the header's layout",
                     copyqm_file(bytes, small, options_of(crc, {0, 15})), {0, 15}});
    std::vector<uint8_t> longer = copyqm_file(bytes, small, options_of(crc));
    longer.insert(longer.end(), {1, 0, 0x77, 0xff, 0xff});
    cases.push_back({"bytes after the stream", longer, {}});
  }
  {
    // The stream's last 40 bytes cut off: sector 15 is not whole.
    std::vector<uint8_t> cut = copyqm_file(bytes, small, options_of(false));
    cut.resize(cut.size() - 40);
    cases.push_back({"the stream cut short, without a CRC", cut, {15}});
    // A block of 30 repeats where the last sector's bytes stood.
    std::vector<uint8_t> short_run = copyqm_file(std::span(bytes).first(15 * 512), {2, 2, 4}, options_of(false));
    short_run.insert(short_run.end(), {0xe2, 0xff, 0x11});
    cases.push_back({"the stream's last run too short, without a CRC", short_run, {15}});
  }
  for (const stream_case& one : cases) {
    SCOPED_TRACE(one.name);
    const read_back image = read(one.file);
    ASSERT_EQ(image.error, dos_ok) << image.why;
    EXPECT_EQ(image.unreadable, one.unreadable);
    expect_readable_sectors_of(image, bytes);
  }
}

// A sector base of FFh: a track's IDs are 0 to 3, so a controller finds
// number 1 in its second sector and no number 4; the first sector (ID 0)
// is no DOS sector's, and the boot sector is not found: the header lays
// the volume out.
TEST_F(CqmStreams, SectorBaseNumbersTheSectors) {
  const std::vector<uint8_t> bytes = disk();
  const read_back image = read(copyqm_file(bytes, small, options_of(true, {}, 0xff)));
  ASSERT_EQ(image.error, dos_ok) << image.why;
  EXPECT_EQ(image.unreadable, (std::vector<size_t>{3, 7, 11, 15}));
  ASSERT_EQ(image.sectors.size(), bytes.size());
  for (size_t sector = 0; sector < 16; ++sector) {
    if (sector % 4 == 3) continue;
    EXPECT_TRUE(std::equal(image.sectors.begin() + static_cast<std::ptrdiff_t>(sector * 512),
                           image.sectors.begin() + static_cast<std::ptrdiff_t>(sector * 512 + 512),
                           bytes.begin() + static_cast<std::ptrdiff_t>((sector + 1) * 512)))
        << "sector " << sector;
  }
}

// ---- Refusals ----

// dsktrans's image of an 800K disk of 1024-byte sectors.
TEST(CqmReader, DsktransImageWithLargeSectorsIsRefused) {
  SKIP_WITHOUT(dsktrans);
  scratch_dir files;
  write_host_bytes(files / "acorn.raw", pattern(800 * 1024, 9));
  ASSERT_TRUE(succeeds(dsktrans, "-itype raw -format acorn800 -otype copyqm " + quoted(files / "acorn.raw") + " " +
                                     quoted(files / "acorn.cqm")));
  const read_back image = read_sectors(files / "acorn.cqm");
  EXPECT_EQ(image.error, dos_general_failure);
  EXPECT_EQ(image.why, "a CopyQM image with 1024-byte sectors: quobrant reads DOS disks of 512-byte sectors");
}

// ---- Reads ----

// The CRC is checked at the first opening of a file; an opening of the
// same file, unchanged, does not check it again but reads the same
// sectors, and a file put in its place is checked again.
TEST(CqmReader, TheCrcIsCheckedAgainForAnotherFile) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  scratch_dir files;
  const tool_images disk = floppy_with_a_file(files);
  ASSERT_FALSE(disk.raw.empty());
  const fs::path path = files / "disk.cqm";
  write_host_bytes(path, disk.copyqm);
  const std::unique_ptr<medium_source> medium = cqm_medium(path);
  std::string why;
  std::unique_ptr<sector_source> first;
  ASSERT_EQ(medium->open_medium(&first, &why), dos_ok) << why;
  std::unique_ptr<sector_source> again;
  ASSERT_EQ(medium->open_medium(&again, &why), dos_ok) << why;
  std::vector<uint8_t> sectors(disk.raw.size());
  uint32_t good = 0;
  ASSERT_EQ(again->sector_count(), disk.raw.size() / 512);
  EXPECT_EQ(again->read(0, static_cast<uint32_t>(disk.raw.size() / 512), sectors, &good), dos_ok);
  EXPECT_TRUE(sectors == disk.raw);

  // A byte changed under the CRC, written beside and renamed over it; the
  // sources still open keep the old file's inode from being reused.
  std::vector<uint8_t> changed = disk.copyqm;
  changed[where_stored(disk.copyqm, disk.raw, 500) + 100] ^= 0x55;
  write_host_bytes(files / "new.cqm", changed);
  fs::rename(files / "new.cqm", path);
  std::unique_ptr<sector_source> replaced;
  EXPECT_EQ(medium->open_medium(&replaced, &why), dos_general_failure);
  EXPECT_EQ(why, unreadable_words);
}

// ---- The row of the tests every reader passes ----

// The refusals of the row below, written byte by byte.
void refusals(const scratch_dir&, std::vector<refused_file>* out) {
  constexpr cqm_layout small = CqmStreams::small;
  const std::vector<uint8_t> bytes = CqmStreams::disk();
  std::vector<uint8_t> cut = copyqm_file(bytes, small);
  cut.resize(cut.size() - 40);
  std::vector<uint8_t> wrong_crc = copyqm_file(bytes, small, options_of(true, {9}));
  wrong_crc = with_crc(wrong_crc, reference_crc(bytes));  // the CRC of the sector before its filler
  struct refusal_case {
    const char* name;
    std::vector<uint8_t> file;
    const char* why;
  };
  const refusal_case cases[] = {
      {"1024-byte sectors", copyqm_file(pattern(80 * 2 * 5 * 1024, 3), {80, 2, 5, 1024}),
       "a CopyQM image with 1024-byte sectors: quobrant reads DOS disks of 512-byte sectors"},
      {"256-byte sectors", copyqm_file(pattern(40 * 16 * 256, 3), {40, 1, 16, 256}),
       "a CopyQM image with 256-byte sectors: quobrant reads DOS disks of 512-byte sectors"},
      {"larger than a floppy", copyqm_file(std::vector<uint8_t>(84 * 2 * 40 * 512, 0xf6), {84, 2, 40}),
       "a CopyQM image of 3360 KB: quobrant reads archive images of floppy disks, up to 3072 KB"},
      {"no cylinders", copyqm_file({}, {0, 2, 18}), "a CopyQM image whose disk layout cannot be found"},
      {"no heads", copyqm_file({}, {80, 0, 18}), "a CopyQM image whose disk layout cannot be found"},
      {"the stream cut short, with a CRC", cut, unreadable_words},
      {"a CRC that differs", wrong_crc, unreadable_words},
  };
  for (const refusal_case& refusal : cases) out->push_back({refusal.name, refusal.file, refusal.why});
}

// The reader expands 16 sectors at a time, straight into a run's buffer
// when the run takes all 16: a sector that no disk held at such a chunk's
// start and one inside it, and a stream without a CRC cut inside sector
// 500 (the fourth of its chunk), from which on nothing is read.
void runs(const scratch_dir& files, runs_files* out) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  const tool_images disk = floppy_with_a_file(files);
  ASSERT_FALSE(disk.raw.empty());
  out->raw = disk.raw;
  const uint32_t chunk_start = 30 * 36 + 18 + 6;
  std::vector<uint8_t> cut = disk.copyqm;
  cut.resize(where_stored(disk.copyqm, disk.raw, 500) + 256);
  out->files = {
      {"a filler at a chunk's start", copyqm_file(disk.raw, {80, 2, 18}, options_of(true, {chunk_start})), chunk_start,
       chunk_start + 1},
      {"a filler inside a chunk", copyqm_file(disk.raw, {80, 2, 18}, options_of(true, {chunk_start + 7})),
       chunk_start + 7, chunk_start + 8},
      {"cut inside a chunk", with_crc(cut, 0), 500, static_cast<uint32_t>(disk.raw.size() / 512)}};
}

// SECOND's last sector holds a block of no bytes.
void drive(const scratch_dir& files, drive_files* out) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  const fs::path raw_path = files / "disk.img";
  out->disk = two_file_floppy(files, raw_path);
  ASSERT_FALSE(out->disk.first.empty());
  out->files.push_back(
      {"disk.cqm", copyqm_file(read_host_bytes(raw_path), {80, 2, 18}, options_of(true, {second_last_sector}))});
}

// dsktrans writes the CRC: every image here passed its check. The same
// image without a CRC reads the same.
std::vector<uint8_t> with_its_crc(std::vector<uint8_t> image) {
  EXPECT_TRUE(begins_as_cqm(image));
  EXPECT_NE(image[0x5c] | image[0x5d] | image[0x5e] | image[0x5f], 0) << "dsktrans wrote no CRC";
  return image;
}

const reader_row cqm_row{.key = "copyqm",
                         .dsktrans_type = "copyqm",
                         .extension = ".cqm",
                         .name = "CopyQM",
                         .forms = {{"with its CRC", with_its_crc},
                                   {"without a CRC", [](std::vector<uint8_t> image) { return with_crc(image, 0); }}},
                         .refusals = refusals,
                         .runs = runs,
                         .drive = drive};

INSTANTIATE_TEST_SUITE_P(Cqm, DsktransImages, ::testing::Values(cqm_row), row_key);
INSTANTIATE_TEST_SUITE_P(Cqm, OwnReader, ::testing::Values(cqm_row), row_key);

// As a drive, one whose header's sum is wrong is no image of quobrant's
// reader, and is refused as a CopyQM image.
TEST(CqmReader, AHeaderWhoseSumFailsIsRefusedAsACopyQmImage) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  scratch_dir files;
  const fs::path raw_path = files / "disk.img";
  ASSERT_FALSE(two_file_floppy(files, raw_path).first.empty());
  ASSERT_TRUE(convert(raw_path, "copyqm", files / "plain.cqm"));
  std::vector<uint8_t> damaged = read_host_bytes(files / "plain.cqm");
  damaged[0x1c] ^= 0xff;  // the description: the header's sum no longer holds
  ASSERT_FALSE(begins_as_cqm(damaged));
  write_host_bytes(files / "damaged.cqm", damaged);
  host_reset();
  std::string error;
  EXPECT_FALSE(host_configure({"--drive", "A=" + (files / "damaged.cqm")}, &error));
  EXPECT_NE(error.find("a CopyQM image"), std::string::npos) << error;
  host_reset();
}

}  // namespace
