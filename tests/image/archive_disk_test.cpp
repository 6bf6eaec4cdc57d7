// Archive images as drives: the layer's side of read_archive_image. The
// layer is linked here with a stand-in reader of a test format of its own
// (the real reader, libdsk in a contained child, is tested with it), so
// that what the layer does with an answer shows: decoded sectors and their
// flags are a disk whose flagged sectors are data errors, a refusal is the
// host-option error line, an image is decoded once per insertion, and a
// changed file is a new disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dos/images/archive_image.h"
#include "dos/dos.h"
#include "dos/host.h"
#include "fixture_tools.h"
#include "scratch_dir.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// The test format: "QTESTARC", a byte per sector (1: it could not be read)
// for as many sectors as the image has, then the sectors. "QTESTBAD" is an
// archive image that cannot be read.
constexpr std::string_view archive_magic = "QTESTARC";
constexpr std::string_view refused_magic = "QTESTBAD";
int decodings = 0;

}  // namespace

archive_result read_archive_image(const std::string& host_path, archive_image* image, std::string* why) {
  const std::string bytes = read_host_file(host_path);
  if (bytes.compare(0, refused_magic.size(), refused_magic) == 0) {
    *why = "a test archive image that cannot be read";
    return archive_result::refused;
  }
  if (bytes.compare(0, archive_magic.size(), archive_magic) != 0) return archive_result::not_archive;
  ++decodings;
  const size_t sectors = (bytes.size() - archive_magic.size()) / 513;
  image->format = "TestArchive";
  image->unreadable.clear();
  for (size_t i = 0; i < sectors; ++i) image->unreadable.push_back(bytes[archive_magic.size() + i] == 1);
  const auto data = bytes.begin() + static_cast<std::ptrdiff_t>(archive_magic.size() + sectors);
  image->sectors.assign(data, data + static_cast<std::ptrdiff_t>(sectors * 512));
  return archive_result::decoded;
}

namespace {

using fixture_tools::mcopy;
using fixture_tools::mformat;
using fixture_tools::quoted;

std::string pattern(size_t size, unsigned seed) { return pattern_text(size, seed); }

std::string read_file(const char* path, uint16_t* status) { return read_dos_file(path, 700, status); }

class ArchiveDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT(mformat);
    SKIP_WITHOUT(mcopy);
    host_reset();
    decodings = 0;
  }
  void TearDown() override { host_reset(); }

  // A 1.44 MB floppy with FIRST (3000 bytes) and SECOND (20000) in its root,
  // as raw bytes.
  std::string raw_floppy(const std::string& first, const std::string& second) {
    const std::string image = scratch_ / "raw.img";
    fs::remove(image);
    fixture_tools::run(mformat, "-C -f 1440 -i " + quoted(image) + " ::");
    const std::string first_file = scratch_.write_file("FIRST", first);
    const std::string second_file = scratch_.write_file("SECOND", second);
    fixture_tools::run(mcopy, "-i " + quoted(image) + " " + quoted(first_file) + " " + quoted(second_file) + " ::");
    return read_host_file(image);
  }

  // A 1.44 MB floppy whose root holds the files named (a few bytes each),
  // as raw bytes.
  std::string floppy_holding(const std::vector<std::string>& names) {
    const std::string image = scratch_ / "raw.img";
    fs::remove(image);
    fixture_tools::run(mformat, "-C -f 1440 -i " + quoted(image) + " ::");
    for (const std::string& name : names) {
      const std::string file = scratch_.write_file(name, name);
      fixture_tools::run(mcopy, "-i " + quoted(image) + " " + quoted(file) + " ::");
      fs::remove(file);
    }
    return read_host_file(image);
  }

  // The raw bytes in the test format, with the given sectors flagged.
  std::string archive(const std::string& name, const std::string& raw, const std::vector<size_t>& unreadable) {
    std::string flags(raw.size() / 512, '\0');
    for (const size_t sector : unreadable) flags[sector] = 1;
    const std::string path = scratch_ / name;
    std::ofstream(path, std::ios::binary) << archive_magic << flags << raw;
    return path;
  }

  scratch_dir scratch_;
};

// FIRST takes clusters 2 to 7 (sectors 33 to 38), SECOND from cluster 8
// (sector 39) on.
TEST_F(ArchiveDisk, ADecodedImageIsADiskWhoseFlaggedSectorsAreDataErrors) {
  const std::string raw = raw_floppy(pattern(3000, 1), pattern(20000, 2));
  const std::string image = archive("disk.qta", raw, {39 + 5});
  std::string error;
  ASSERT_TRUE(host_configure({"--drive", "A=" + image}, &error)) << error;
  uint16_t status = dos_invalid_function;
  EXPECT_EQ(read_file("A:\\FIRST", &status), pattern(3000, 1));
  EXPECT_EQ(status, dos_ok);
  EXPECT_EQ(read_file("A:\\SECOND", &status), pattern(20000, 2).substr(0, 5 * 512));
  EXPECT_EQ(status, dos_data_error);
  // Decoded once, when the drive was set up, for every use since.
  EXPECT_EQ(decodings, 1);
}

TEST_F(ArchiveDisk, RefusalsAndMapsAreSaidInWords) {
  const std::string raw = raw_floppy(pattern(3000, 1), pattern(20000, 2));
  const std::string image = archive("disk.qta", raw, {});
  const std::string refused = scratch_ / "bad.qta";
  std::ofstream(refused) << refused_magic << "whatever follows";
  const std::string unreadable_root = archive("root.qta", raw, {20});
  const std::string map = scratch_ / "disk.map";
  std::ofstream(map) << "0 + 1\n0 0x168000 +\n";
  struct refusal_case {
    std::vector<std::string> options;
    std::string error;
  };
  for (const refusal_case& refusal : std::vector<refusal_case>{
           {{"--drive", "A=" + refused}, "--drive A=" + refused + ": a test archive image that cannot be read"},
           {{"--drive", "A=" + unreadable_root}, "--drive A=" + unreadable_root + ": its root directory cannot be read"},
           {{"--drive", "A=" + image, "--map", "A=" + map},
            "--map A=" + map + ": --map is for a raw image; this one is in the TestArchive format"},
       }) {
    std::string error;
    EXPECT_FALSE(host_configure(refusal.options, &error));
    EXPECT_EQ(error, refusal.error);
  }
}

// Another image at the path is a new disk, decoded again; the same one
// is never decoded twice while it is in the drive. A second disk of a
// sequence keeps nothing from the start and is decoded when it is put in.
TEST_F(ArchiveDisk, AnImageIsDecodedOncePerInsertion) {
  const std::string one = archive("one.qta", raw_floppy(pattern(3000, 1), pattern(20000, 2)), {});
  const std::string two = archive("two.qta", raw_floppy(pattern(3000, 3), pattern(100, 4)), {});
  std::string error;
  ASSERT_TRUE(host_configure({"--drive", "A=" + one, "--drive", "A=" + two}, &error)) << error;
  EXPECT_EQ(decodings, 2);
  uint16_t status = dos_invalid_function;
  for (int use = 0; use < 3; ++use) EXPECT_EQ(read_file("A:\\FIRST", &status), pattern(3000, 1));
  EXPECT_EQ(decodings, 2);
  EXPECT_EQ(dos_read_key(), '\r');
  EXPECT_EQ(read_file("A:\\FIRST", &status), pattern(3000, 3));
  EXPECT_EQ(read_file("A:\\SECOND", &status), pattern(100, 4));
  EXPECT_EQ(decodings, 3);

  fs::rename(one, two);  // the disk in the drive is replaced
  EXPECT_EQ(read_file("A:\\FIRST", &status), pattern(3000, 1));
  EXPECT_EQ(read_file("A:\\SECOND", &status), pattern(20000, 2));
  EXPECT_EQ(decodings, 4);
}

// A drive of several disks finds the disk asked for by the names in each
// disk's root, read once and kept: given in any order, each disk is
// decoded once when it is looked at and once each time it is put in, and
// the disk found on its first look is put in as it was read. A disk that
// none holds, asked for again by each of its files, reads no disk again.
TEST_F(ArchiveDisk, ASequenceInAnyOrderDecodesEachDiskOncePerLookAndInsertion) {
  const std::vector<std::vector<std::string>> disks = {
      {"RESTINFO", "FILE0001.1"}, {"FILE0002.2"}, {"FILE0003.3"}, {"FILE0004.4"}, {"FILE0006.6"}};
  std::vector<std::string> images;
  for (size_t at = 0; at < disks.size(); ++at)
    images.push_back(archive("disk" + std::to_string(at + 1) + ".qta", floppy_holding(disks[at]), {}));
  // Given as disks 4, 2, 1, 6, 3: disk 5 never.
  std::vector<std::string> options{"--keep-going"};
  for (const size_t at : {3, 1, 0, 4, 2}) options.push_back("--drive=A=" + images[at]);
  std::string error;
  ASSERT_TRUE(host_configure(options, &error)) << error;
  EXPECT_EQ(decodings, 5);  // each opened once to be checked
  struct step {
    const char* wanted;
    const char* file;  // read from the disk put in
    int decodings;     // after it
  };
  for (const step& step : std::vector<step>{
           {"RESTINFO", "RESTINFO", 7},      // disk 4 and disk 2 looked at; disk 1 found and put in
           {"FILE????.2", "FILE0002.2", 10},  // disks 6 and 3 looked at (the next after disk 1); disk 2 put in
           {"FILE????.2", "FILE0002.2", 10},  // the disk in the drive
           {"FILE????.3", "FILE0003.3", 11},  // put in: its names were kept
           {"FILE????.4", "FILE0004.4", 12},
           {"FILE????.6", "FILE0006.6", 13},
       }) {
    SCOPED_TRACE(step.wanted);
    ASSERT_EQ(dos_want_disk(0, step.wanted), dos_ok);
    uint16_t status = dos_invalid_function;
    EXPECT_EQ(read_file(("A:\\" + std::string(step.file)).c_str(), &status), step.file);
    EXPECT_EQ(decodings, step.decodings);
    if (std::string_view(step.wanted) == "FILE????.4") {
      for (int file = 0; file < 3; ++file) EXPECT_EQ(dos_want_disk(0, "FILE????.5"), dos_file_not_found);
      EXPECT_EQ(decodings, step.decodings);
    }
  }
}

}  // namespace
