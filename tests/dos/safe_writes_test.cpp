// Writes that land only where their DOS name says. A symbolic link or a
// hard link at a target's name is replaced by the new file, never written
// through; a host file that one DOS name created is never created again
// under another; and nothing is created, written, removed or made inside a
// directory (or image file) that is a disk of the source drive, the drive
// current at start. Directories are told apart by device and inode.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/host.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;

uint16_t write_file(const char* path, const std::string& text) {
  dos_handle handle = dos_no_handle;
  if (const uint16_t error = dos_create(path, dos_attr_normal, &handle)) return error;
  uint16_t done = 0;
  dos_write(handle, text.data(), static_cast<uint16_t>(text.size()), &done);
  dos_close(handle);
  return dos_ok;
}

uint16_t open_for_writing(const char* path) {
  dos_handle handle = dos_no_handle;
  const uint16_t error = dos_open(path, dos_read_write, &handle);
  if (error == dos_ok) dos_close(handle);
  return error;
}

nlink_t link_count(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 ? status.st_nlink : 0;
}

// Drive C is the destination, current; drive A, current at start, is the
// source with one empty disk.
class SafeWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    host_reset();
    dest = scratch.make_dir("dest");
    outside = scratch.make_dir("outside");
    source = scratch.make_dir("source");
    std::string error;
    ASSERT_TRUE(host_configure({"--drive", "A=" + source, "--drive", "C=" + dest}, &error)) << error;
    dos_select_disk(2);
  }
  void TearDown() override { host_reset(); }

  scratch_dir scratch;
  std::string dest;
  std::string outside;
  std::string source;
};

// What stands at C:\TARGET before the create, and the file it shares
// bytes with, which must keep them.
struct link_case {
  const char* name;
  std::function<void(const scratch_dir&)> lay_out;
  const char* other;  // below the scratch directory
};

const std::vector<link_case> link_cases = {
    {"a hard link to a file outside the drive",
     [](const scratch_dir& s) {
       s.write_file("outside/OTHER", "other");
       ASSERT_EQ(link((s / "outside/OTHER").c_str(), (s / "dest/TARGET").c_str()), 0);
     },
     "outside/OTHER"},
    {"a hard link to another file of the drive",
     [](const scratch_dir& s) {
       s.write_file("dest/OTHER", "other");
       ASSERT_EQ(link((s / "dest/OTHER").c_str(), (s / "dest/TARGET").c_str()), 0);
     },
     "dest/OTHER"},
    {"a symbolic link to another file of the drive",
     [](const scratch_dir& s) {
       s.write_file("dest/OTHER", "other");
       ASSERT_EQ(symlink("OTHER", (s / "dest/TARGET").c_str()), 0);
     },
     "dest/OTHER"},
    {"a symbolic link through a directory of the drive",
     [](const scratch_dir& s) {
       s.write_file("dest/SUB/OTHER", "other");
       ASSERT_EQ(symlink("SUB/../SUB/OTHER", (s / "dest/TARGET").c_str()), 0);
     },
     "dest/SUB/OTHER"},
};

TEST_F(SafeWrites, ALinkAtTheNameIsReplacedNeverWrittenThrough) {
  for (const link_case& c : link_cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest);
    fs::remove_all(outside);
    scratch.make_dir("dest/SUB");
    scratch.make_dir("outside");
    c.lay_out(scratch);
    const std::string other = scratch / c.other;
    const fs::file_time_type other_time = fs::last_write_time(other);

    ASSERT_EQ(write_file("C:\\TARGET", "new"), dos_ok);
    EXPECT_EQ(read_host_file(other), "other");
    EXPECT_EQ(fs::last_write_time(other), other_time);
    EXPECT_EQ(link_count(other), 1u);
    EXPECT_FALSE(fs::is_symlink(dest + "/TARGET"));
    EXPECT_EQ(read_host_file(dest + "/TARGET"), "new");

    // The clean-up of a cancelled file removes the file the run made.
    ASSERT_EQ(dos_remove("C:\\TARGET"), dos_ok);
    EXPECT_FALSE(host_exists(dest + "/TARGET"));
    EXPECT_EQ(read_host_file(other), "other");
  }
}

TEST_F(SafeWrites, RemoveTakesALinkNeverTheFileItLeadsTo) {
  scratch.write_file("dest/OTHER", "other");
  ASSERT_EQ(symlink("OTHER", (dest + "/LINK").c_str()), 0);
  ASSERT_EQ(dos_remove("C:\\LINK"), dos_ok);
  EXPECT_FALSE(host_exists(dest + "/LINK"));
  EXPECT_EQ(read_host_file(dest + "/OTHER"), "other");
}

TEST_F(SafeWrites, OpenForWritingRefusesANameThatIsNotTheFileItself) {
  scratch.write_file("dest/OTHER", "other");
  scratch.write_file("outside/FAR", "far");
  ASSERT_EQ(symlink("OTHER", (dest + "/SOFT").c_str()), 0);
  ASSERT_EQ(link((outside + "/FAR").c_str(), (dest + "/HARD").c_str()), 0);
  EXPECT_EQ(open_for_writing("C:\\SOFT"), dos_access_denied);
  EXPECT_EQ(open_for_writing("C:\\HARD"), dos_access_denied);
  EXPECT_EQ(open_for_writing("C:\\OTHER"), dos_ok);
  dos_handle handle = dos_no_handle;
  ASSERT_EQ(dos_open("C:\\SOFT", dos_read_only, &handle), dos_ok);
  dos_close(handle);
  ASSERT_EQ(dos_open("C:\\HARD", dos_read_only, &handle), dos_ok);
  dos_close(handle);
  EXPECT_EQ(read_host_file(dest + "/OTHER"), "other");
  EXPECT_EQ(read_host_file(outside + "/FAR"), "far");
}

// 82h is é in code page 437, made as UTF-8 C3h A9h; the DOS name C3h A9h
// then finds that host name by its raw bytes.
TEST_F(SafeWrites, OneHostFileNeverTakesASecondDosName) {
  ASSERT_EQ(write_file("C:\\\x82.TXT", "first"), dos_ok);
  EXPECT_EQ(write_file("C:\\\xC3\xA9.TXT", "second"), dos_access_denied);
  EXPECT_EQ(dos_remove("C:\\\xC3\xA9.TXT"), dos_access_denied);
  EXPECT_EQ(read_host_file(dest + "/\xC3\xA9.TXT"), "first");

  // The same DOS name in another case is the same name, as on DOS.
  ASSERT_EQ(write_file("C:\\\x82.txt", "again"), dos_ok);
  EXPECT_EQ(read_host_file(dest + "/\xC3\xA9.TXT"), "again");

  // Once the file is removed, the other name meets nothing: it is made
  // in UTF-8 as given (C3h A9h is ├⌐).
  ASSERT_EQ(dos_remove("C:\\\x82.TXT"), dos_ok);
  ASSERT_EQ(write_file("C:\\\xC3\xA9.TXT", "second"), dos_ok);
  EXPECT_EQ(read_host_file(dest + "/\xE2\x94\x9C\xE2\x8C\x90.TXT"), "second");
  EXPECT_FALSE(host_exists(dest + "/\xC3\xA9.TXT"));

  // A link to a directory inside the drive is another way to one file.
  scratch.make_dir("dest/DATA");
  ASSERT_EQ(symlink("DATA", (dest + "/ALIAS").c_str()), 0);
  ASSERT_EQ(write_file("C:\\DATA\\X", "data"), dos_ok);
  EXPECT_EQ(write_file("C:\\ALIAS\\X", "alias"), dos_access_denied);
  EXPECT_EQ(read_host_file(dest + "/DATA/X"), "data");
  // So is a second drive over the same directory.
  std::string error;
  ASSERT_TRUE(host_configure({"--drive", "A=" + source, "--drive", "C=" + dest, "--drive", "D=" + dest}, &error))
      << error;
  ASSERT_EQ(write_file("C:\\Y", "on C"), dos_ok);
  EXPECT_EQ(write_file("D:\\Y", "on D"), dos_access_denied);
  EXPECT_EQ(read_host_file(dest + "/Y"), "on C");
}

TEST_F(SafeWrites, FilesThatWereThereBeforeAreReplacedAsOnDos) {
  // A host name in raw bytes, as a copy made without conversion has it.
  scratch.write_file("dest/raw\x82", "old");
  scratch.write_file("dest/Mixed.Txt", "old");
  ASSERT_EQ(write_file("C:\\RAW\x82", "new"), dos_ok);
  ASSERT_EQ(write_file("C:\\MIXED.TXT", "new"), dos_ok);
  EXPECT_EQ(read_host_file(dest + "/raw\x82"), "new");
  EXPECT_EQ(read_host_file(dest + "/Mixed.Txt"), "new");
  // A fresh machine is a fresh run: what the last one created is forgotten.
  std::string error;
  ASSERT_TRUE(host_configure({"--drive", "A=" + source, "--drive", "C=" + dest}, &error)) << error;
  ASSERT_EQ(write_file("C:\\MIXED.TXT", "first"), dos_ok);
  ASSERT_EQ(write_file("C:\\mixed.txt", "again"), dos_ok);
  EXPECT_EQ(read_host_file(dest + "/Mixed.Txt"), "again");
}

// The destination holds the source disks: every write into one of them is
// refused, however the path reaches it; the rest of the destination takes
// writes as before.
class WritesBesideTheSource : public ::testing::Test {
 protected:
  void SetUp() override {
    host_reset();
    scratch.make_dir("set/disk1");
    scratch.make_dir("set/disk2/SUB");
    scratch.write_file("set/disk1/FILE0001.1", "volume 1");
    scratch.write_file("set/disk2/FILE0001.2", "volume 2");
    ASSERT_EQ(symlink("set/disk2/SUB", (scratch / "INNER").c_str()), 0);
    std::string error;
    ASSERT_TRUE(host_configure({"--drive", "A=" + (scratch / "set/disk1"), "--drive", "A=" + (scratch / "set/disk2"),
                                "--drive", "C=" + scratch.path().string()},
                               &error))
        << error;
  }
  void TearDown() override { host_reset(); }

  scratch_dir scratch;
};

TEST_F(WritesBesideTheSource, EveryWriteIntoASourceDiskIsRefused) {
  const auto create = [](const char* path) { return write_file(path, "evil"); };
  struct refused_case {
    std::function<uint16_t(const char*)> service;
    const char* path;
  };
  const std::vector<refused_case> cases = {
      {create, "C:\\SET\\DISK1\\FILE0001.1"},       {create, "C:\\set\\disk1\\NEW"},
      {create, "C:\\SET\\DISK2\\NEW"},              {create, "C:\\SET\\DISK2\\SUB\\NEW"},
      {create, "C:\\INNER\\NEW"},                   {create, "C:\\SET\\DISK1\\..\\DISK2\\NEW"},
      {open_for_writing, "C:\\SET\\DISK1\\FILE0001.1"}, {dos_mkdir, "C:\\SET\\DISK1\\NEWDIR"},
      {dos_mkdir, "C:\\INNER\\NEWDIR"},             {dos_remove, "C:\\SET\\DISK1\\FILE0001.1"},
      {dos_remove, "C:\\SET\\DISK2\\FILE0001.2"},   {create, "A:\\NEW"},
      {dos_mkdir, "A:\\NEWDIR"},                    {dos_remove, "A:\\FILE0001.1"},
  };
  for (const refused_case& c : cases) EXPECT_EQ(c.service(c.path), dos_access_denied) << c.path;
  EXPECT_EQ(read_host_file(scratch / "set/disk1/FILE0001.1"), "volume 1");
  EXPECT_EQ(read_host_file(scratch / "set/disk2/FILE0001.2"), "volume 2");
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(scratch / "set"), {}), 5);

  // Reading the source through the destination drive stays allowed, and
  // so does writing beside it.
  dos_handle handle = dos_no_handle;
  ASSERT_EQ(dos_open("C:\\SET\\DISK1\\FILE0001.1", dos_read_only, &handle), dos_ok);
  dos_close(handle);
  EXPECT_EQ(write_file("C:\\SET\\BESIDE", "fine"), dos_ok);
  EXPECT_EQ(dos_mkdir("C:\\SET\\NEWDIR"), dos_ok);
  EXPECT_EQ(write_file("C:\\SET\\NEWDIR\\X", "fine"), dos_ok);
}

// A floppy mounted at the source's directory during the run is another
// disk: it is told by what is in the drive now.
TEST_F(WritesBesideTheSource, TheDiskInTheDriveNowIsASourceDiskToo) {
  std::string error;
  ASSERT_TRUE(host_configure({"--drive", "A=" + (scratch / "set/disk1"), "--drive", "C=" + scratch.path().string()},
                             &error))
      << error;
  fs::rename(scratch / "set/disk1", scratch / "set/old");
  scratch.make_dir("set/disk1");
  EXPECT_EQ(write_file("C:\\SET\\DISK1\\NEW", "evil"), dos_access_denied);
  EXPECT_TRUE(fs::is_empty(scratch / "set/disk1"));
}

// Mounted again elsewhere (a bind mount, root only), a source disk is the
// same directory by device and inode, though no path spells it so.
TEST_F(WritesBesideTheSource, ABindMountOfASourceDiskIsThatDisk) {
  if (geteuid() != 0) GTEST_SKIP() << "bind mounts need root";
  const std::string mount_point = scratch.make_dir("mnt");
  if (mount((scratch / "set/disk1").c_str(), mount_point.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "bind mount refused: " << std::strerror(errno);
  }
  // Taken down however the test ends.
  struct unmount_at_end {
    std::string path;
    ~unmount_at_end() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{mount_point};

  EXPECT_EQ(write_file("C:\\MNT\\NEW", "evil"), dos_access_denied);
  EXPECT_EQ(dos_mkdir("C:\\MNT\\NEWDIR"), dos_access_denied);
  EXPECT_EQ(dos_remove("C:\\MNT\\FILE0001.1"), dos_access_denied);
  EXPECT_EQ(read_host_file(scratch / "set/disk1/FILE0001.1"), "volume 1");
  EXPECT_FALSE(host_exists(scratch / "set/disk1/NEW"));

  std::string error;
  EXPECT_FALSE(host_configure({"--drive", "A=" + (scratch / "set/disk1"), "--drive", "D=" + mount_point}, &error));
  EXPECT_EQ(error, "--drive D=" + mount_point + ": the same directory as a disk of the source drive (A:)");
}

// A destination inside a source disk's directory: what is written stays in
// the destination, which never was part of the disk.
TEST(WritesInsideTheSource, ADestinationBelowASourceDiskTakesWrites) {
  host_reset();
  scratch_dir scratch;
  const std::string out = scratch.make_dir("floppy/out");
  scratch.write_file("floppy/FILE0001.1", "volume");
  std::string error;
  ASSERT_TRUE(host_configure({"--drive", "A=" + (scratch / "floppy"), "--drive", "C=" + out}, &error)) << error;
  EXPECT_EQ(dos_mkdir("C:\\DIR"), dos_ok);
  EXPECT_EQ(write_file("C:\\DIR\\X", "restored"), dos_ok);
  EXPECT_EQ(read_host_file(out + "/DIR/X"), "restored");
  EXPECT_EQ(dos_remove("C:\\DIR\\X"), dos_ok);
  EXPECT_EQ(read_host_file(scratch / "floppy/FILE0001.1"), "volume");
  host_reset();
}

}  // namespace
