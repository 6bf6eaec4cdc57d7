// Disk images as drives, through the DOS services: a --drive path that is a
// regular file is a read-only disk whose files are found by their 8.3 names
// in any case, in the root and in subdirectories, with the dates of their
// directory entries. The images are made by mtools at test time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/host.h"
#include "fixture_tools.h"
#include "scratch_dir.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

using fixture_tools::mcopy;
using fixture_tools::mdir;
using fixture_tools::mformat;
using fixture_tools::mmd;
using fixture_tools::quoted;
using fixture_tools::run;

std::string pattern(size_t size, unsigned seed) { return pattern_text(size, seed); }

// 1994-03-05 10:20:30 UTC, and the same as DOS packs it.
constexpr time_t stamp_seconds = 762862830;
constexpr uint16_t stamp_date = (1994 - 1980) << 9 | 3 << 5 | 5;
constexpr uint16_t stamp_time = 10 << 11 | 20 << 5 | 30 / 2;

class ImageDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT(mformat);
    SKIP_WITHOUT(mcopy);
    SKIP_WITHOUT(mmd);
    host_reset();
  }
  void TearDown() override { host_reset(); }

  // A fresh 1.44 MB floppy image.
  std::string floppy(const std::string& name) {
    const std::string image = scratch_ / name;
    run(mformat, "-C -f 1440 -i " + quoted(image) + " ::");
    return image;
  }

  // Copies bytes onto the image as dos_path ("::/dir/name"), from a host
  // file dated stamp_seconds.
  void put(const std::string& image, const std::string& dos_path, const std::string& bytes) {
    const fs::path source = scratch_.write_file("source", bytes);
    const timespec times[2] = {{stamp_seconds, 0}, {stamp_seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    run(mcopy, "-m -i " + quoted(image) + " " + quoted(source.string()) + " " + quoted(dos_path));
    fs::remove(source);
  }

  void make_directory(const std::string& image, const std::string& dos_path) {
    run(mmd, "-i " + quoted(image) + " " + quoted(dos_path));
  }

  // The usual image: a file in the root, one two directories down, and a
  // long name; the names as a Linux user types them, in lower case.
  std::string sample_image() {
    const std::string image = floppy("disk.img");
    put(image, "::/readme.txt", "read me\r\n");
    make_directory(image, "::/docs");
    make_directory(image, "::/docs/old");
    put(image, "::/docs/old/notes.txt", pattern(5000, 1));
    put(image, "::/A long name.text", "long\n");
    return image;
  }

  void configure(std::initializer_list<std::string_view> options) {
    std::string error;
    ASSERT_TRUE(host_configure(options, &error)) << error;
  }

  scratch_dir scratch_;
};

// Reads a whole file through a DOS handle in pieces of a given size.
std::string read_file(const char* path, uint16_t piece, uint16_t* status) { return read_dos_file(path, piece, status); }

TEST_F(ImageDisk, FindsFilesBy8Dot3NamesInAnyCaseInTheRootAndBelow) {
  const std::string image = sample_image();
  configure({"--drive", "A=" + image});
  struct name_case {
    const char* path;
    std::string content;
  };
  const std::vector<name_case> cases = {
      {"A:\\README.TXT", "read me\r\n"},
      {"a:readme.txt", "read me\r\n"},
      {"\\ReadMe.Txt", "read me\r\n"},
      {"A:\\DOCS\\OLD\\NOTES.TXT", pattern(5000, 1)},
      {"A:docs/old/notes.txt", pattern(5000, 1)},
      {"A:\\DOCS\\..\\DOCS\\.\\OLD\\NOTES.TXT", pattern(5000, 1)},
      {"A:\\ALONGN~1.TEX", "long\n"},
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.path);
    for (const uint16_t piece : {uint16_t{1000}, uint16_t{65535}}) {
      uint16_t status = dos_invalid_function;
      EXPECT_EQ(read_file(c.path, piece, &status), c.content);
      EXPECT_EQ(status, dos_ok);
    }
  }
}

TEST_F(ImageDisk, LookupsFailWithTheErrorsOfADisk) {
  const std::string image = sample_image();
  configure({"--drive", "A=" + image});
  struct error_case {
    const char* path;
    uint16_t error;
  };
  const std::vector<error_case> cases = {
      {"A:\\MISSING.TXT", dos_file_not_found},
      {"A:\\MISSING\\NOTES.TXT", dos_path_not_found},
      {"A:\\README.TXT\\X", dos_path_not_found},
      {"A:\\DOCS", dos_access_denied},  // a directory never opens as a file
      {"A:\\", dos_access_denied},
      {"A:\\A long name.text", dos_file_not_found},  // only 8.3 names are on a DOS disk
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.path);
    dos_handle handle = dos_no_handle;
    EXPECT_EQ(dos_open(c.path, dos_read_only, &handle), c.error);
  }
}

TEST_F(ImageDisk, DatesTimesAndSizesComeFromTheDirectoryEntry) {
  const std::string image = sample_image();
  configure({"--drive", "A=" + image});
  dos_file_status status{};
  ASSERT_EQ(dos_stat("A:\\DOCS\\OLD\\NOTES.TXT", &status), dos_ok);
  EXPECT_EQ(status.mode, dos_mode_regular);
  EXPECT_EQ(status.size, 5000u);
  EXPECT_EQ(status.date, stamp_date);
  EXPECT_EQ(status.time, stamp_time);
  ASSERT_EQ(dos_stat("A:\\DOCS\\OLD", &status), dos_ok);
  EXPECT_EQ(status.mode, dos_mode_directory);

  dos_handle handle = dos_no_handle;
  ASSERT_EQ(dos_open("A:\\README.TXT", dos_read_only, &handle), dos_ok);
  uint16_t date = 0;
  uint16_t time = 0;
  EXPECT_EQ(dos_get_file_datetime(handle, &date, &time), dos_ok);
  EXPECT_EQ(date, stamp_date);
  EXPECT_EQ(time, stamp_time);
  dos_close(handle);
}

TEST_F(ImageDisk, RefusesEveryWriteAsAWriteProtectedDisk) {
  const std::string image = sample_image();
  const std::string before = read_host_file(image);
  configure({"--drive", "A=" + image});

  dos_handle handle = dos_no_handle;
  EXPECT_EQ(dos_open("A:\\README.TXT", dos_write_only, &handle), dos_write_protected);
  EXPECT_EQ(dos_open("A:\\README.TXT", dos_read_write, &handle), dos_write_protected);
  EXPECT_EQ(dos_create("A:\\README.TXT", dos_attr_normal, &handle), dos_write_protected);
  EXPECT_EQ(dos_create("A:\\NEW.TXT", dos_attr_normal, &handle), dos_write_protected);
  EXPECT_EQ(dos_create("A:\\DOCS\\OLD\\NEW.TXT", dos_attr_normal, &handle), dos_write_protected);
  EXPECT_EQ(dos_mkdir("A:\\NEWDIR"), dos_write_protected);
  EXPECT_EQ(dos_mkdir("A:\\DOCS"), dos_write_protected);
  EXPECT_EQ(dos_remove("A:\\README.TXT"), dos_write_protected);
  EXPECT_EQ(dos_remove("A:\\DOCS\\OLD\\NOTES.TXT"), dos_write_protected);

  ASSERT_EQ(dos_open("A:\\README.TXT", dos_read_only, &handle), dos_ok);
  uint16_t done = 1;
  EXPECT_EQ(dos_write(handle, "xy", 2, &done), dos_write_protected);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(dos_write(handle, "", 0, &done), dos_write_protected);  // would cut the file
  EXPECT_EQ(dos_set_file_datetime(handle, 0x2021, 0), dos_write_protected);
  uint16_t info = 0;
  EXPECT_EQ(dos_ioctl_get_info(handle, &info), dos_ok);
  EXPECT_EQ(info, 0x0040);  // drive A, not written
  dos_close(handle);

  uint16_t status = dos_invalid_function;
  EXPECT_EQ(read_file("A:\\README.TXT", 512, &status), "read me\r\n");
  EXPECT_EQ(read_host_file(image), before);
}

TEST_F(ImageDisk, SeeksLikeAFileAndReadsNothingPastTheEnd) {
  const std::string image = sample_image();
  configure({"--drive", "A=" + image});
  dos_handle handle = dos_no_handle;
  ASSERT_EQ(dos_open("A:\\DOCS\\OLD\\NOTES.TXT", dos_read_only, &handle), dos_ok);
  const std::string expected = pattern(5000, 1);
  uint32_t position = 0;
  uint32_t length = 0;
  char buffer[700];
  uint16_t done = 0;

  EXPECT_EQ(dos_seek(handle, 4500, dos_seek_set, &position), dos_ok);
  EXPECT_EQ(dos_file_length(handle, &length), dos_ok);
  EXPECT_EQ(length, 5000u);
  EXPECT_EQ(dos_read(handle, buffer, sizeof buffer, &done), dos_ok);
  EXPECT_EQ(std::string(buffer, done), expected.substr(4500));
  EXPECT_EQ(dos_seek(handle, -600, dos_seek_cur, &position), dos_ok);
  EXPECT_EQ(position, 4400u);
  EXPECT_EQ(dos_read(handle, buffer, 100, &done), dos_ok);
  EXPECT_EQ(std::string(buffer, done), expected.substr(4400, 100));
  EXPECT_EQ(dos_seek(handle, 10, dos_seek_end, &position), dos_ok);
  EXPECT_EQ(position, 5010u);
  EXPECT_EQ(dos_read(handle, buffer, sizeof buffer, &done), dos_ok);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(dos_seek(handle, -1, dos_seek_set, &position), dos_invalid_function);
  dos_close(handle);
}

// The free space is the image's own, as mtools counts it.
TEST_F(ImageDisk, ReportsTheFreeSpaceOfTheImage) {
  SKIP_WITHOUT(mdir);
  const std::string image = sample_image();
  const std::string listing = run(mdir, "-i " + quoted(image) + " ::");
  std::string digits;
  const size_t end = listing.find(" bytes free");
  ASSERT_NE(end, std::string::npos) << listing;
  for (size_t at = listing.rfind('\n', end) + 1; at < end; ++at) {
    if (listing[at] >= '0' && listing[at] <= '9') digits += listing[at];
  }
  configure({"--drive", "A=" + image, "--drive", "C=" + scratch_.path().string()});
  uint64_t free_bytes = 0;
  EXPECT_EQ(dos_disk_free(1, &free_bytes), dos_ok);
  EXPECT_EQ(free_bytes, std::stoull(digits));
}

// A sequence of disks may mix images and directories; a file open on an
// image stays readable after a key read has put the next disk in.
TEST_F(ImageDisk, MixesWithDirectoriesInASequenceOfDisks) {
  const std::string first = floppy("one.img");
  const std::string big = pattern(100000, 2);
  put(first, "::/BIG", big);
  const fs::path second = scratch_ / "two";
  fs::create_directory(second);
  std::ofstream(second / "TWO") << "two";
  const std::string third = floppy("three.img");
  put(third, "::/THREE", "three");
  configure({"--drive", "A=" + first, "--drive", "A=" + second.string(), "--drive", "A=" + third});

  dos_handle handle = dos_no_handle;
  ASSERT_EQ(dos_open("A:\\BIG", dos_read_only, &handle), dos_ok);
  std::vector<char> buffer(big.size());
  uint16_t done = 0;
  ASSERT_EQ(dos_read(handle, buffer.data(), 1000, &done), dos_ok);
  dos_file_status status{};
  EXPECT_EQ(dos_read_key(), '\r');
  EXPECT_EQ(dos_stat("A:\\BIG", &status), dos_file_not_found);
  EXPECT_EQ(dos_stat("A:\\TWO", &status), dos_ok);
  ASSERT_EQ(dos_read(handle, buffer.data() + 1000, 65535, &done), dos_ok);
  ASSERT_EQ(done, 65535);
  EXPECT_EQ(dos_read_key(), '\r');
  EXPECT_EQ(dos_stat("A:\\THREE", &status), dos_ok);
  EXPECT_EQ(dos_stat("A:\\TWO", &status), dos_file_not_found);
  ASSERT_EQ(dos_read(handle, buffer.data() + 66535, 65535, &done), dos_ok);
  EXPECT_EQ(done, big.size() - 66535);
  EXPECT_EQ(std::string(buffer.data(), big.size()), big);
  dos_close(handle);
}

// A regular file, a directory and a block device are disks; anything else,
// and a file that cannot be one, is refused with words that say what it is.
TEST_F(ImageDisk, RefusalsSayWhatThePathIs) {
  const std::string image = floppy("good.img");
  const fs::path fifo = scratch_ / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path text = scratch_ / "text.map";
  std::ofstream(text) << "hello\n";
  const fs::path map = scratch_ / "good.map";
  std::ofstream(map) << "0 + 1\n0 0x168000 +\n";
  struct refusal_case {
    std::vector<std::string> options;
    std::string error;
  };
  const std::string missing = scratch_ / "missing.img";
  for (const refusal_case& refusal : std::vector<refusal_case>{
           {{"--drive", "A=" + missing}, "--drive A=" + missing + ": no such file or directory"},
           {{"--drive", "A=" + missing + "/x"}, "--drive A=" + missing + "/x: no such file or directory"},
           {{"--drive", "A=/dev/null"},
            "--drive A=/dev/null: a character device, not a directory, a disk image or a block device"},
           {{"--drive", "A=" + fifo.string()},
            "--drive A=" + fifo.string() + ": a named pipe, not a directory, a disk image or a block device"},
           {{"--map", "A=" + map.string(), "--drive", "A=" + image},
            "--map A=" + map.string() + ": no --drive for A: before it"},
           {{"--drive", "A=" + scratch_.path().string(), "--map", "A=" + map.string()},
            "--map A=" + map.string() + ": --map is for a raw image; this is a directory"},
           {{"--drive", "A=" + image, "--map", "A=" + missing},
            "--map A=" + missing + ": the map file: no such file or directory"},
           {{"--drive", "A=" + image, "--map", "A=" + text.string()},
            "--map A=" + text.string() + ": not a GNU ddrescue map file: line 1 is not its status line"},
           {{"--drive", "A=" + image, "--map", "A=" + map.string(), "--map", "A=" + map.string()},
            "--map A=" + map.string() + ": the last disk of A: has a map already"},
           {{"--drive", "A=" + image, "--map", "A"},
            "--map A: expected a drive letter A to Z, '=' and a GNU ddrescue map file"},
           {{"--drive", "A=" + image, "--map", "B=" + map.string()},
            "--map B=" + map.string() + ": no --drive for B: before it"},
       }) {
    std::string error;
    EXPECT_FALSE(host_configure(refusal.options, &error));
    EXPECT_EQ(error, refusal.error);
  }
  std::string error;
  EXPECT_TRUE(host_configure({"--drive", "A=" + image, "--map", "A=" + map.string()}, &error)) << error;
}

// The same path holding another image between two uses is another disk; a
// file open on the old one reads on from it when the file was replaced,
// and fails when it was rewritten in place, never giving the new disk's
// bytes as the old one's.
TEST_F(ImageDisk, AChangedImageFileIsANewDisk) {
  const std::string first = floppy("first.img");
  put(first, "::/OLD", pattern(30000, 1));
  const std::string second = floppy("second.img");
  put(second, "::/NEW", pattern(30000, 2));
  const std::string drive = scratch_ / "drive.img";
  fs::copy_file(first, drive);
  configure({"--drive", "A=" + drive});

  dos_handle handle = dos_no_handle;
  ASSERT_EQ(dos_open("A:\\OLD", dos_read_only, &handle), dos_ok);
  std::vector<char> buffer(30000);
  uint16_t done = 0;
  ASSERT_EQ(dos_read(handle, buffer.data(), 1000, &done), dos_ok);
  fs::copy_file(second, scratch_ / "next.img");
  fs::rename(scratch_ / "next.img", drive);  // a new file at the path
  dos_file_status status{};
  EXPECT_EQ(dos_stat("A:\\OLD", &status), dos_file_not_found);
  EXPECT_EQ(dos_stat("A:\\NEW", &status), dos_ok);
  ASSERT_EQ(dos_read(handle, buffer.data() + 1000, 29000, &done), dos_ok);
  EXPECT_EQ(std::string(buffer.data(), 30000), pattern(30000, 1));
  dos_close(handle);

  ASSERT_EQ(dos_open("A:\\NEW", dos_read_only, &handle), dos_ok);
  ASSERT_EQ(dos_read(handle, buffer.data(), 1000, &done), dos_ok);
  {
    // Rewritten in place: the same inode with other bytes.
    std::ofstream rewrite(drive, std::ios::binary | std::ios::in | std::ios::out);
    rewrite << read_host_file(first);
  }
  EXPECT_EQ(dos_read(handle, buffer.data() + 1000, 29000, &done), dos_drive_not_ready);
  dos_close(handle);
  EXPECT_EQ(dos_stat("A:\\OLD", &status), dos_ok);
  fs::remove(drive);
  EXPECT_EQ(dos_stat("A:\\OLD", &status), dos_drive_not_ready);
}

// Through the DOS services a short image is a disk whose missing sectors
// are data errors, and so are the areas that a --map did not rescue.
TEST_F(ImageDisk, UnreadableSectorsAreDataErrorsThroughDos) {
  const std::string image = floppy("disk.img");
  put(image, "::/EARLY", pattern(5000, 1));
  put(image, "::/LATE", pattern(100000, 2));
  const std::string cut = scratch_ / "cut.img";
  fs::copy_file(image, cut);
  fs::resize_file(cut, (43 + 40) * 512);  // up to EARLY's end, and LATE's first 40 sectors
  const fs::path map = scratch_ / "disk.map";
  // EARLY's second sector was never read from the disk.
  std::ofstream(map) << "# Mapfile\n0x00000000 + 1\n0x00000000 0x4400 +\n0x4400 0x200 -\n0x4600 0x163A00 +\n";
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--drive", "A=" + cut}, {"--drive", "A=" + image, "--map", "A=" + map.string()}}) {
    SCOPED_TRACE(options.back());
    std::string error;
    ASSERT_TRUE(host_configure(options, &error)) << error;
    const bool mapped = options.size() == 4;
    uint16_t status = dos_invalid_function;
    const std::string early = read_file("A:\\EARLY", 700, &status);
    EXPECT_EQ(status, mapped ? dos_data_error : dos_ok);
    EXPECT_EQ(early, pattern(5000, 1).substr(0, mapped ? 512 : 5000));
    const std::string late = read_file("A:\\LATE", 65535, &status);
    EXPECT_EQ(status, mapped ? dos_ok : dos_data_error);
    EXPECT_EQ(late, pattern(100000, 2).substr(0, mapped ? 100000 : 40 * 512));
  }
}

// Without --keep-going a bad image anywhere in a sequence refuses the
// options, saying that --keep-going would restore the rest; with it
// (given before or after the disks) the sequence stands.
TEST_F(ImageDisk, ABadImageAnywhereInASequenceRefusesTheOptionsUnlessKeepGoing) {
  const std::string good = floppy("good.img");
  const fs::path bad = scratch_ / "bad.img";
  std::ofstream(bad) << "no boot sector here";
  std::string error;
  EXPECT_FALSE(host_configure({"--drive", "A=" + good, "--drive", "A=" + bad.string()}, &error));
  EXPECT_EQ(error, "--drive A=" + bad.string() +
                       ": not a FAT12 or FAT16 disk image: too short for a boot sector; --keep-going restores the "
                       "files on the other disks");
  EXPECT_TRUE(host_configure({"--drive", "A=" + good, "--drive", "A=" + bad.string(), "--keep-going"}, &error))
      << error;
  EXPECT_TRUE(host_configure({"--salvage", "--drive", "A=" + bad.string(), "--drive", "A=" + good}, &error)) << error;
}

}  // namespace
