// Archive floppy images read through the child that runs libdsk: every
// format that dsktrans writes decodes to exactly the raw image's sectors;
// ImageDisk's flags for sectors that could not be read come through;
// images that quobrant cannot use are refused in words; and a child that
// crashes, hangs or talks nonsense is an image that cannot be read, never
// a fault of the caller.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "archive_fixtures.h"
#include "dos/images/archive_image.h"
#include "dos/unix/archive_sandbox.h"
#include "imd_writer.h"
#include "teledisk_writer.h"

namespace {

using namespace archive_test;

#define SKIP_WITHOUT_LIBDSK()                                                                     \
  do {                                                                                            \
    if (!archive_images_supported()) GTEST_SKIP() << "this build has no libdsk (apt-get install " \
                                                     "libdsk4-dev libseccomp-dev)";               \
  } while (0)

// Every test reads with its own temporary directory, so that what the
// child leaves there can be seen.
class ArchiveImage : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_tmpdir_ = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", temp_.path().c_str(), 1);
    descriptors_ = open_descriptors();
  }
  void TearDown() override {
    // The child is reaped, its temporary files removed, and no descriptor
    // of the pipe is left open, whatever the image did.
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(temp_.contents(), std::vector<std::string>{}) << "left in the temporary directory";
    EXPECT_EQ(open_descriptors(), descriptors_);
    if (saved_tmpdir_.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
  }

  archive_result read(const fs::path& path) {
    image_ = archive_image{};
    why_ = "not set";
    return read_archive_image(path.string(), &image_, &why_);
  }

  // The flags, as the sector numbers that are set.
  std::vector<size_t> unreadable_sectors() const {
    std::vector<size_t> numbers;
    for (size_t sector = 0; sector < image_.unreadable.size(); ++sector)
      if (image_.unreadable[sector]) numbers.push_back(sector);
    return numbers;
  }

  // Every sector that is not flagged holds the disk's bytes, in DOS's
  // order.
  void expect_readable_sectors_of(const std::vector<uint8_t>& disk) const {
    ASSERT_EQ(image_.sectors.size(), disk.size());
    for (size_t sector = 0; sector < image_.unreadable.size(); ++sector) {
      if (image_.unreadable[sector]) continue;
      ASSERT_TRUE(std::equal(disk.begin() + sector * 512, disk.begin() + sector * 512 + 512,
                             image_.sectors.begin() + sector * 512))
          << "sector " << sector;
    }
  }

  scratch_dir files_;
  archive_image image_;
  std::string why_;

 private:
  scratch_dir temp_;
  std::string saved_tmpdir_;
  size_t descriptors_ = 0;
};

// ---- Every format that dsktrans writes ----

struct format_case {
  const char* type;       // dsktrans's -otype
  const char* name;       // what read_archive_image calls it
  const char* extension;  // the file's name; only CFI needs its own
};

const format_case format_cases[] = {
    {"imd", "ImageDisk", ".imd"}, {"tele", "TeleDisk", ".td0"}, {"copyqm", "CopyQM", ".cqm"},
    {"ldbs", "LDBS", ".ldbs"},    {"qrst", "QRST", ".qrs"},     {"dsk", "DSK", ".dsk"},
    {"edsk", "EDSK", ".dsk"},     {"cfi", "CFI", ".cfi"},
};

class ArchiveFormat : public ArchiveImage, public ::testing::WithParamInterface<format_case> {};

TEST_P(ArchiveFormat, DecodesToTheRawImagesSectors) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  SKIP_WITHOUT(mkfs_fat);
  SKIP_WITHOUT(dsktrans);
  SKIP_WITHOUT_LIBDSK();
  const format_case& format = GetParam();
  uint32_t seed = 1;
  for (const floppy& disk : floppies) {
    SCOPED_TRACE(disk.name);
    // dsktrans cannot write a 36-sector track in the plain DSK format, and
    // QRST holds disks of up to 1.44 MB.
    const std::string_view type = format.type;
    if ((type == "dsk" || type == "qrst") && disk.kilobytes == 2880) continue;
    const fs::path raw = files_ / "disk.img";
    const fs::path archive = files_ / (std::string("disk") + format.extension);
    ASSERT_TRUE(make_floppy(disk, raw, seed++));
    ASSERT_TRUE(convert(raw, format.type, archive));
    const std::vector<uint8_t> archive_bytes = read_host_bytes(archive);
    chmod(archive.c_str(), 0644);  // writable, yet never written
    struct stat before {};
    stat(archive.c_str(), &before);

    ASSERT_EQ(read(archive), archive_result::decoded) << why_;
    EXPECT_EQ(image_.format, format.name);
    EXPECT_TRUE(image_.sectors == read_host_bytes(raw)) << "the sectors differ from the raw image";
    EXPECT_EQ(image_.unreadable.size(), disk.kilobytes * 2);
    EXPECT_EQ(unreadable_sectors(), std::vector<size_t>{});

    struct stat after {};
    stat(archive.c_str(), &after);
    EXPECT_TRUE(read_host_bytes(archive) == archive_bytes) << "the image file was changed";
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  }
}

// An image whose last third is missing, as a copy broken off gives it:
// libdsk reads what there is of an ImageDisk or QRST image, and refuses
// the others whole. Either way no sector past the break passes for data,
// and none before it is wrong.
TEST_P(ArchiveFormat, CutShort) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  SKIP_WITHOUT(dsktrans);
  SKIP_WITHOUT_LIBDSK();
  const format_case& format = GetParam();
  const fs::path raw = files_ / "disk.img";
  const fs::path archive = files_ / (std::string("disk") + format.extension);
  ASSERT_TRUE(make_floppy(floppies[0], raw, 15));
  ASSERT_TRUE(convert(raw, format.type, archive));
  std::vector<uint8_t> bytes = read_host_bytes(archive);
  bytes.resize(bytes.size() * 2 / 3);
  write_host_bytes(archive, bytes);

  const archive_result result = read(archive);
  if (result == archive_result::refused) {
    EXPECT_TRUE(why_.ends_with(std::string(" ") + format.name + " image that cannot be read")) << why_;
    return;
  }
  ASSERT_EQ(result, archive_result::decoded) << why_;
  const std::vector<uint8_t> sectors = read_host_bytes(raw);
  ASSERT_EQ(image_.sectors.size(), sectors.size());
  EXPECT_TRUE(image_.unreadable.back()) << "the last sector is not in the file";
  expect_readable_sectors_of(sectors);
}

INSTANTIATE_TEST_SUITE_P(Dsktrans, ArchiveFormat, ::testing::ValuesIn(format_cases),
                         [](const auto& test) { return std::string(test.param.type); });

// ---- What is not an archive image ----

TEST_F(ArchiveImage, RawImagesAndOtherFilesAreNotArchives) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  SKIP_WITHOUT(mkfs_fat);
  ASSERT_TRUE(make_floppy(floppies[0], files_ / "mformat.img", 1));
  ASSERT_TRUE(make_floppy(floppies[1], files_ / "mkfs.img", 2));
  write_host_bytes(files_ / "noise.bin", pattern(5000, 3));
  files_.write_file("empty.bin", "");
  files_.write_file("text.txt", "hello\n");
  // A name that libdsk would take for a remote drive is still a file.
  write_host_bytes(files_ / "serial:ttyS0", pattern(2048, 4));
  fs::create_directory(files_ / "folder");
  for (const char* name : {"mformat.img", "mkfs.img", "noise.bin", "empty.bin", "text.txt", "serial:ttyS0", "folder",
                           "missing.img"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read(files_ / name), archive_result::not_archive) << why_;
  }
}

// A file that begins as a boot sector is raw bytes to every driver of
// libdsk's: no child is started for it, and none for a directory.
TEST_F(ArchiveImage, RawImagesNeedNoChild) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  SKIP_WITHOUT(mkfs_fat);
  SKIP_WITHOUT_LIBDSK();
  ASSERT_TRUE(make_floppy(floppies[0], files_ / "mformat.img", 1));
  ASSERT_TRUE(make_floppy(floppies[1], files_ / "mkfs.img", 2));
  write_host_bytes(files_ / "noise.bin", pattern(5000, 3));
  struct child_case {
    const char* name;
    bool child;
  };
  for (const child_case& file : {child_case{"mformat.img", false}, child_case{"mkfs.img", false},
                                 child_case{"noise.bin", true}}) {
    SCOPED_TRACE(file.name);
    archive_child_ending ending;
    EXPECT_EQ(read_archive_image_bounded(files_ / file.name, archive_bounds{}, &image_, &why_, &ending),
              archive_result::not_archive);
    EXPECT_EQ(ending.ran, file.child);
  }
}

TEST_F(ArchiveImage, RawImageGivenByARelativeName) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  SKIP_WITHOUT(dsktrans);
  SKIP_WITHOUT_LIBDSK();
  ASSERT_TRUE(make_floppy(floppies[2], files_ / "disk.img", 5));
  ASSERT_TRUE(convert(files_ / "disk.img", "imd", files_ / "fork:disk.imd"));
  const fs::path here = fs::current_path();
  fs::current_path(files_.path());
  const archive_result result = read("fork:disk.imd");
  fs::current_path(here);
  EXPECT_EQ(result, archive_result::decoded) << why_;
  EXPECT_EQ(image_.format, "ImageDisk");
}

// CFI has no signature: only its name makes it one.
TEST_F(ArchiveImage, CfiOnlyByItsName) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  SKIP_WITHOUT(dsktrans);
  SKIP_WITHOUT_LIBDSK();
  ASSERT_TRUE(make_floppy(floppies[0], files_ / "disk.img", 6));
  ASSERT_TRUE(convert(files_ / "disk.img", "cfi", files_ / "disk.cfi"));
  fs::copy_file(files_ / "disk.cfi", files_ / "DISK.CFI");
  fs::copy_file(files_ / "disk.cfi", files_ / "disk.img.bak");
  EXPECT_EQ(read(files_ / "DISK.CFI"), archive_result::decoded) << why_;
  EXPECT_EQ(image_.format, "CFI");
  EXPECT_EQ(read(files_ / "disk.img.bak"), archive_result::not_archive) << why_;
}

// ---- ImageDisk's records of sectors that could not be read ----

// A 1.44 MB disk whose one file fills most of it: the sectors chosen below
// lie inside that file.
std::vector<uint8_t> disk_with_a_file(const scratch_dir& files) {
  const fs::path raw = files / "disk.img";
  if (!make_floppy(floppies[0], raw, 7)) return {};
  return read_host_bytes(raw);
}

constexpr imd_geometry high_density{80, 2, 18};

uint32_t logical_sector(uint32_t cylinder, uint32_t head, uint32_t number) {
  return (cylinder * high_density.heads + head) * high_density.sectors + number - 1;
}

TEST_F(ArchiveImage, ImageDiskRecordTypesGiveTheirFlags) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  SKIP_WITHOUT_LIBDSK();
  const std::vector<uint8_t> raw = disk_with_a_file(files_);
  ASSERT_FALSE(raw.empty());
  struct record_case {
    uint32_t cylinder, head, number;
    imd_record type;
  };
  // Inside DATA.BIN, which starts at logical sector 33.
  const record_case records[] = {
      {2, 0, 1, imd_unavailable},       {2, 0, 2, imd_error},         {2, 1, 18, imd_deleted_error},
      {3, 0, 5, imd_deleted},           {5, 1, 9, imd_unavailable},   {10, 0, 10, imd_error},
      {10, 0, 11, imd_normal},          {40, 1, 3, imd_error},        {79, 1, 18, imd_unavailable},
  };
  const imd_record_choice choose = [&](uint32_t cylinder, uint32_t head, uint32_t number) {
    for (const record_case& record : records)
      if (record.cylinder == cylinder && record.head == head && record.number == number) return record.type;
    return imd_normal;
  };
  write_host_bytes(files_ / "flags.imd", imd_file(raw, high_density, choose));

  ASSERT_EQ(read(files_ / "flags.imd"), archive_result::decoded) << why_;
  EXPECT_EQ(image_.format, "ImageDisk");
  std::vector<size_t> expected;
  for (const record_case& record : records)
    if (imd_unreadable(record.type)) expected.push_back(logical_sector(record.cylinder, record.head, record.number));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(unreadable_sectors(), expected);
  ASSERT_EQ(image_.sectors.size(), raw.size());
  expect_readable_sectors_of(raw);
}

// The compressed records (one byte for a sector all of one value) with
// and without their error flag: the empty part of the disk is all zeros.
TEST_F(ArchiveImage, ImageDiskCompressedRecordsGiveTheirFlags) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  SKIP_WITHOUT_LIBDSK();
  std::vector<uint8_t> raw = disk_with_a_file(files_);
  ASSERT_FALSE(raw.empty());
  const imd_record_choice choose = [](uint32_t cylinder, uint32_t head, uint32_t number) {
    if (cylinder != 70 || head != 0) return imd_normal;
    const imd_record types[] = {imd_compressed, imd_deleted_compressed, imd_compressed_error,
                                imd_deleted_compressed_error};
    return types[(number - 1) % 4];
  };
  write_host_bytes(files_ / "compressed.imd", imd_file(raw, high_density, choose));
  ASSERT_EQ(read(files_ / "compressed.imd"), archive_result::decoded) << why_;
  std::vector<size_t> expected;
  for (uint32_t number = 1; number <= 18; ++number)
    if ((number - 1) % 4 >= 2) expected.push_back(logical_sector(70, 0, number));
  EXPECT_EQ(unreadable_sectors(), expected);
}

// A track that is not in the file, and a boot sector whose data could not
// be had: each of their sectors is flagged, and none of the others moves.
TEST_F(ArchiveImage, ImageDiskMissingTrackAndBootSector) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  SKIP_WITHOUT_LIBDSK();
  const std::vector<uint8_t> raw = disk_with_a_file(files_);
  ASSERT_FALSE(raw.empty());
  const imd_record_choice boot_unavailable = [](uint32_t cylinder, uint32_t head, uint32_t number) {
    return cylinder == 0 && head == 0 && number == 1 ? imd_unavailable : imd_normal;
  };
  const imd_track_choice without_track_12_1 = [](uint32_t cylinder, uint32_t head) {
    return !(cylinder == 12 && head == 1);
  };
  write_host_bytes(files_ / "holes.imd", imd_file(raw, high_density, boot_unavailable, without_track_12_1));

  ASSERT_EQ(read(files_ / "holes.imd"), archive_result::decoded) << why_;
  std::vector<size_t> expected{0};
  for (uint32_t number = 1; number <= 18; ++number) expected.push_back(logical_sector(12, 1, number));
  EXPECT_EQ(unreadable_sectors(), expected);
  ASSERT_EQ(image_.sectors.size(), raw.size());
  EXPECT_TRUE(std::equal(raw.begin() + 512, raw.begin() + 12 * 36 * 512, image_.sectors.begin() + 512))
      << "sectors before the missing track moved";
}

// TeleDisk's flags, set in an image that dsktrans wrote: a data error and
// an ID with no data are flagged. A sector that TeleDisk skipped as
// unallocated to DOS is not: libdsk gives no error for it.
TEST_F(ArchiveImage, TeleDiskFlagsGiveTheirFlags) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  SKIP_WITHOUT(dsktrans);
  SKIP_WITHOUT_LIBDSK();
  const std::vector<uint8_t> raw = disk_with_a_file(files_);
  ASSERT_FALSE(raw.empty());
  ASSERT_TRUE(convert(files_ / "disk.img", "tele", files_ / "normal.td0"));
  const teledisk_flag_choice choose = [](uint32_t cylinder, uint32_t head, uint32_t number) -> uint8_t {
    if (cylinder == 3 && head == 1 && number == 4) return teledisk_crc_error;
    if (cylinder == 20 && head == 0 && number == 18) return teledisk_no_data;
    if (cylinder == 44 && head == 1 && number == 1) return teledisk_crc_error | teledisk_deleted;
    return 0;
  };
  write_host_bytes(files_ / "flags.td0", teledisk_with_flags(read_host_bytes(files_ / "normal.td0"), choose));
  ASSERT_EQ(read(files_ / "flags.td0"), archive_result::decoded) << why_;
  EXPECT_EQ(image_.format, "TeleDisk");
  EXPECT_EQ(unreadable_sectors(),
            (std::vector<size_t>{logical_sector(3, 1, 4), logical_sector(20, 0, 18), logical_sector(44, 1, 1)}));
  ASSERT_EQ(image_.sectors.size(), raw.size());
  expect_readable_sectors_of(raw);
}

// ---- Images that quobrant cannot use ----

TEST_F(ArchiveImage, RefusalsSayWhatTheImageIs) {
  SKIP_WITHOUT_LIBDSK();
  struct refusal_case {
    const char* name;
    imd_geometry geometry;
    const char* why;
  };
  const refusal_case cases[] = {
      {"1024-byte sectors", {80, 2, 9, 1024},
       "an ImageDisk image with 1024-byte sectors: quobrant reads DOS disks of 512-byte sectors"},
      {"256-byte sectors", {40, 1, 16, 256},
       "an ImageDisk image with 256-byte sectors: quobrant reads DOS disks of 512-byte sectors"},
      {"larger than a floppy", {84, 2, 40, 512},
       "an ImageDisk image of 3360 KB: quobrant reads archive images of floppy disks, up to 3072 KB"},
  };
  for (const refusal_case& refusal : cases) {
    SCOPED_TRACE(refusal.name);
    const imd_geometry& geometry = refusal.geometry;
    std::vector<uint8_t> raw =
        pattern(size_t{geometry.cylinders} * geometry.heads * geometry.sectors * geometry.sector_size, 8);
    write_host_bytes(files_ / "refused.imd", imd_file(raw, geometry));
    EXPECT_EQ(read(files_ / "refused.imd"), archive_result::refused);
    EXPECT_EQ(why_, refusal.why);
  }
}

// An ImageDisk file with no track at all.
TEST_F(ArchiveImage, ImageDiskWithoutTracksHasNoLayout) {
  SKIP_WITHOUT_LIBDSK();
  write_host_bytes(files_ / "empty.imd", imd_file({}, {0, 2, 18}));
  EXPECT_EQ(read(files_ / "empty.imd"), archive_result::refused);
  EXPECT_EQ(why_, "an ImageDisk image whose disk layout cannot be found");
}

// An image of an independent tool with sectors larger than DOS's: dsktrans
// given the raw bytes of an 800K disk of 1024-byte sectors.
TEST_F(ArchiveImage, DsktransImageWithLargeSectorsIsRefused) {
  SKIP_WITHOUT(dsktrans);
  SKIP_WITHOUT_LIBDSK();
  write_host_bytes(files_ / "acorn.raw", pattern(800 * 1024, 9));
  ASSERT_TRUE(succeeds(dsktrans, "-itype raw -format acorn800 -otype tele " + quoted(files_ / "acorn.raw") + " " +
                                     quoted(files_ / "acorn.td0")));
  EXPECT_EQ(read(files_ / "acorn.td0"), archive_result::refused);
  EXPECT_EQ(why_, "a TeleDisk image with 1024-byte sectors: quobrant reads DOS disks of 512-byte sectors");
}

// ---- TeleDisk's advanced compression ----

// No packaged tool writes it: a TeleDisk image that dsktrans wrote is
// recompressed by the test, and libdsk expands it into a temporary file.
TEST_F(ArchiveImage, TeleDiskAdvancedCompression) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  SKIP_WITHOUT(dsktrans);
  SKIP_WITHOUT_LIBDSK();
  for (const floppy& disk : {floppies[0], floppies[2]}) {
    SCOPED_TRACE(disk.name);
    ASSERT_TRUE(make_floppy(disk, files_ / "disk.img", 10));
    ASSERT_TRUE(convert(files_ / "disk.img", "tele", files_ / "normal.td0"));
    const std::vector<uint8_t> advanced = teledisk_advanced(read_host_bytes(files_ / "normal.td0"));
    ASSERT_EQ(advanced[0], 't');
    write_host_bytes(files_ / "advanced.td0", advanced);
    ASSERT_EQ(read(files_ / "advanced.td0"), archive_result::decoded) << why_;
    EXPECT_EQ(image_.format, "TeleDisk");
    EXPECT_TRUE(image_.sectors == read_host_bytes(files_ / "disk.img")) << "the sectors differ from the raw image";
    EXPECT_EQ(unreadable_sectors(), std::vector<size_t>{});
  }
}

// Cut short, the compressed stream ends early: what the expansion gave is
// read, and nothing past it passes for data.
TEST_F(ArchiveImage, TeleDiskAdvancedCompressionCutShort) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  SKIP_WITHOUT(dsktrans);
  SKIP_WITHOUT_LIBDSK();
  ASSERT_TRUE(make_floppy(floppies[0], files_ / "disk.img", 11));
  ASSERT_TRUE(convert(files_ / "disk.img", "tele", files_ / "normal.td0"));
  std::vector<uint8_t> advanced = teledisk_advanced(read_host_bytes(files_ / "normal.td0"));
  advanced.resize(advanced.size() / 2);
  write_host_bytes(files_ / "short.td0", advanced);
  const archive_result result = read(files_ / "short.td0");
  if (result == archive_result::refused) {
    EXPECT_EQ(why_, "a TeleDisk image that cannot be read");
    return;
  }
  ASSERT_EQ(result, archive_result::decoded) << why_;
  const std::vector<uint8_t> raw = read_host_bytes(files_ / "disk.img");
  ASSERT_EQ(image_.sectors.size(), raw.size());
  EXPECT_FALSE(unreadable_sectors().empty());
  expect_readable_sectors_of(raw);
}

// ---- The containment ----

struct fault_case {
  const char* name;
  archive_child_fault fault;
  int signal;         // that ends the child, or 0
  bool out_of_time;   // killed at the time bound
  bool bad_reply;     // killed for its reply
};

class ArchiveChildFault : public ArchiveImage, public ::testing::WithParamInterface<fault_case> {};

// Whatever the child does, the caller gets an answer within the bound, and
// the answer is that the image cannot be read, with its format named.
TEST_P(ArchiveChildFault, ChildThatMisbehavesIsAnImageThatCannotBeRead) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  SKIP_WITHOUT(dsktrans);
  SKIP_WITHOUT_LIBDSK();
  ASSERT_TRUE(make_floppy(floppies[0], files_ / "disk.img", 12));
  ASSERT_TRUE(convert(files_ / "disk.img", "imd", files_ / "disk.imd"));
  const fault_case& fault = GetParam();
  const archive_bounds bounds{.time_ms = 1000, .fault = fault.fault};
  archive_child_ending ending;
  EXPECT_EQ(read_archive_image_bounded(files_ / "disk.imd", bounds, &image_, &why_, &ending), archive_result::refused);
  EXPECT_EQ(why_, "an ImageDisk image that cannot be read");
  EXPECT_TRUE(image_.sectors.empty());
  EXPECT_TRUE(image_.unreadable.empty());
  EXPECT_TRUE(ending.ran);
  EXPECT_EQ(ending.out_of_time, fault.out_of_time);
  EXPECT_EQ(ending.bad_reply, fault.bad_reply);
  // abort() raises SIGABRT through a call that the filter forbids, so the
  // kernel ends the child with SIGSYS first.
  if (fault.signal != 0) {
    EXPECT_TRUE(ending.signal == SIGABRT || ending.signal == SIGSYS) << ending.signal;
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, ArchiveChildFault,
                         ::testing::Values(fault_case{"crash", archive_child_fault::crash, SIGABRT, false, false},
                                           fault_case{"hang", archive_child_fault::hang, 0, true, false},
                                           fault_case{"garbage", archive_child_fault::garbage, 0, false, true},
                                           fault_case{"flood", archive_child_fault::flood, 0, false, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- A build without libdsk ----

TEST_F(ArchiveImage, BuildWithoutLibdskRefusesArchiveImagesSayingSo) {
  if (archive_images_supported()) GTEST_SKIP() << "this build reads archive images";
  write_host_bytes(files_ / "disk.imd", imd_file(pattern(368640, 13), {40, 2, 9}));
  EXPECT_EQ(read(files_ / "disk.imd"), archive_result::refused);
  EXPECT_EQ(why_,
            "an ImageDisk image: this build of quobrant cannot read archive images (it was built without libdsk)");
  write_host_bytes(files_ / "noise.img", pattern(368640, 14));
  EXPECT_EQ(read(files_ / "noise.img"), archive_result::not_archive);
}

}  // namespace
