// DOS path resolution: taking paths apart, confinement to the drive's
// directory, case matching, CP437 names and forbidden characters.
#include "dos/dos_path.h"
#include "dos/unix/host_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/host.h"
#include "scratch.h"

namespace {

// One row for parse_dos_path. Drives count from 0, so 2 is C and 25 is Z. The drive and names are
// compared only when error is dos_ok; refused rows leave them 0 and empty.
struct parse_case {
  const char* path;
  uint8_t current_drive;
  uint16_t error;
  uint8_t drive;
  std::vector<std::string> names;
};

TEST(ParseDosPath, TakesPathsApartAsDosDoes) {
  // A path without a leading separator gives the same names as one from the root: "C:DATA" yields
  // {"DATA"}. Each ".." drops the name before it and does nothing at the root. In
  // "A:X\..\..\..\Y\.." the first ".." drops X, the next two find nothing, and the last drops Y,
  // so no names remain. "..." is an ordinary name, and repeated or trailing separators add no
  // empty names.
  const std::vector<parse_case> cases = {
      {"RESTINFO", 0, dos_ok, 0, {"RESTINFO"}},
      {"\\DATA\\A.TXT", 2, dos_ok, 2, {"DATA", "A.TXT"}},
      {"C:DATA", 0, dos_ok, 2, {"DATA"}},
      {"c:\\data/sub\\f.txt", 0, dos_ok, 2, {"data", "sub", "f.txt"}},
      {"z:/X", 0, dos_ok, 25, {"X"}},
      {"C:", 0, dos_ok, 2, {}},
      {"C:\\", 0, dos_ok, 2, {}},
      {"A:\\.\\X\\.\\Y", 1, dos_ok, 0, {"X", "Y"}},
      {"A:\\X\\..\\Y", 1, dos_ok, 0, {"Y"}},
      {"A:\\..\\..\\Y", 1, dos_ok, 0, {"Y"}},
      {"..\\../etc/passwd", 3, dos_ok, 3, {"etc", "passwd"}},
      {"A:X\\..\\..\\..\\Y\\..", 0, dos_ok, 0, {}},
      {"A:\\\\X//Y\\", 0, dos_ok, 0, {"X", "Y"}},
      {"A:\\X\\...", 0, dos_ok, 0, {"X", "..."}},
      {"A:\\caf\x82", 0, dos_ok, 0, {"caf\x82"}},
      {"A:\\MY FILE", 0, dos_ok, 0, {"MY FILE"}},
      {"1:\\X", 0, dos_invalid_drive, 0, {}},
      {"::X", 0, dos_invalid_drive, 0, {}},
      {"", 0, dos_path_not_found, 0, {}},
      {"A:\\DIR?\\X", 0, dos_path_not_found, 0, {}},
      {"A:\\X:Y", 0, dos_path_not_found, 0, {}},
  };
  for (const parse_case& c : cases) {
    SCOPED_TRACE(c.path);
    dos_path parsed{};
    ASSERT_EQ(parse_dos_path(c.path, c.current_drive, &parsed), c.error);
    if (c.error != dos_ok) continue;
    EXPECT_EQ(parsed.drive, c.drive);
    EXPECT_EQ(parsed.names, c.names);
  }
}

TEST(ParseDosPath, RefusesEveryCharacterThatDosForbidsInNames) {
  // Backslash and slash are left out because they would split the name in two and the path would
  // parse. The colon belongs here because it stands past the drive letter's place.
  std::string forbidden = "\"*+,;<=>?[]|:";
  // Starts at 1, since a zero byte ends a C string; adds the 31 control characters 01h to 1Fh.
  for (char c = 1; c < 0x20; ++c) forbidden.push_back(c);
  for (const char c : forbidden) {
    SCOPED_TRACE(static_cast<int>(c));
    const std::string name = std::string("A") + c + "B";
    EXPECT_FALSE(is_valid_dos_name(name));
    dos_path parsed{};
    EXPECT_EQ(parse_dos_path("C:\\DIR\\" + name, 0, &parsed), dos_path_not_found);
  }
  // Bytes from 80h up are negative where char is signed, so a plain signed comparison with 20h
  // would wrongly refuse "caf\x82" and "\xff".
  for (const char* name : {"FILE0001.1", "A-B_C~D", "$X!#%&'()@^`{}", "caf\x82", "\xff"}) {
    EXPECT_TRUE(is_valid_dos_name(name)) << name;
  }
}

// Every way of climbing out of a drive stays in it: the prefixes a path
// may begin with, the ways ".." may be spelled, and the separators mixed.
std::vector<std::string> climbing_paths(const std::string& target) {
  // The prefixes without a drive letter reach drive A only while it is the current drive, so
  // callers must select or pass drive 0.
  const std::vector<std::string> prefixes = {"", "A:", "A:\\", "a:/", "\\", "/", "A:.\\"};
  // Each climb ends in a separator, so the target can be appended directly, and each reduces to no
  // names at all. The target must therefore turn up in the drive's root. Seven prefixes and eight
  // climbs make 56 paths.
  const std::vector<std::string> climbs = {"..\\",      "../",           "..\\..\\",  "../..\\../",
                                           "SUB\\..\\..\\", "./../.\\..\\", "SUB/../../../..\\",
                                           "..\\SUB\\..\\..\\"};
  std::vector<std::string> paths;
  for (const std::string& prefix : prefixes) {
    for (const std::string& climb : climbs) paths.push_back(prefix + climb + target);
  }
  return paths;
}

// The drive's directory and "outside" are siblings in one scratch directory, so a single ".." too
// many would land beside "outside". SetUp maps no drives: a test lays out its host files and then
// calls map_drive_a or configures its own drives. The reset before and after keeps one test's
// drives from reaching the next.
class DosPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    drive = scratch.make_dir("drive");
    outside = scratch.make_dir("outside");
    host_reset();
  }
  void TearDown() override { host_reset(); }

  // Drive A, the drive directory, is the current drive. Drive B, current
  // at start, is the source drive, which the layer never writes to.
  void map_drive_a() {
    std::string error;
    // A failed ASSERT here leaves only this helper; the calling test goes on without its drives.
    ASSERT_TRUE(host_configure({"--drive", "A=" + drive, "--drive", "B=" + source.path().string(), "--current", "B"},
                               &error))
        << error;
    dos_select_disk(0);
  }

  // Reads a whole small file through the DOS services.
  static std::string read_dos_file(const char* path) {
    dos_handle handle = dos_no_handle;
    // The marker keeps a refused open apart from an empty file, which gives "".
    if (dos_open(path, dos_read_only, &handle) != dos_ok) return "<not opened>";
    // There is one read of at most 256 bytes, so a longer file would come back cut short.
    char buffer[256];
    uint16_t done = 0;
    dos_read(handle, buffer, sizeof buffer, &done);
    dos_close(handle);
    return std::string(buffer, done);
  }

  scratch_dir scratch;
  scratch_dir source;
  std::string drive;
  std::string outside;
};

TEST_F(DosPaths, NoPathClimbsOutOfTheDriveDirectory) {
  scratch.write_file("outside/secret.txt", "outside");
  scratch.make_dir("drive/SUB");
  // A decoy with the same relative name as the real outside file: a path held at the root reads
  // "inside", one that escapes reads "outside", and one that is merely refused reads neither.
  scratch.make_dir("drive/outside");
  scratch.write_file("drive/outside/secret.txt", "inside");
  map_drive_a();

  for (const char* separator : {"\\", "/"}) {
    for (const std::string& path : climbing_paths(std::string("outside") + separator + "secret.txt")) {
      SCOPED_TRACE(path);
      EXPECT_EQ(read_dos_file(path.c_str()), "inside");
      dos_handle handle = dos_no_handle;
      ASSERT_EQ(dos_create(path.c_str(), dos_attr_normal, &handle), dos_ok);
      uint16_t done = 0;
      // Creating the file emptied it, so the text is written again for the next path's read to
      // find.
      dos_write(handle, "inside", 6, &done);
      dos_close(handle);
      EXPECT_EQ(read_host_file(outside + "/secret.txt"), "outside");
      EXPECT_EQ(read_host_file(drive + "/outside/secret.txt"), "inside");
    }
  }
  for (const std::string& path : climbing_paths("NEWDIR")) {
    SCOPED_TRACE(path);
    ASSERT_EQ(dos_mkdir(path.c_str()), dos_ok);
    EXPECT_TRUE(std::filesystem::is_directory(drive + "/NEWDIR"));
    // This is where a climb of one level would have made the directory.
    EXPECT_FALSE(host_exists(scratch / "NEWDIR"));
    // Removed so that the next path has to create it anew.
    std::filesystem::remove(drive + "/NEWDIR");
  }
}

TEST_F(DosPaths, HostLocationsNeverLeaveTheRoot) {
  scratch.make_dir("drive/SUB/DEEP");
  map_drive_a();
  // The expected path is compared as a string, so links in the scratch directory's own path must
  // be resolved first.
  const std::string root = std::filesystem::canonical(drive).string();
  for (const std::string& path : climbing_paths("SUB\\DEEP\\..\\..\\..\\X")) {
    SCOPED_TRACE(path);
    dos_path parsed{};
    ASSERT_EQ(parse_dos_path(path, 0, &parsed), dos_ok);
    host_location where;
    // X does not exist, yet locating it succeeds: a missing last name is allowed, as creating a
    // file needs.
    ASSERT_EQ(locate_on_host(root, parsed.names, &where), dos_ok);
    EXPECT_EQ(where.host_path, root + "/X");
  }
}

TEST_F(DosPaths, LinksArePassedOnlyWhenTheyEndInsideTheDrive) {
  scratch.write_file("outside/secret.txt", "outside");
  scratch.make_dir("drive/SUB");
  scratch.write_file("drive/SUB/FILE", "inside");
  ASSERT_EQ(symlink(outside.c_str(), (drive + "/ESCAPE").c_str()), 0);
  // A relative target is resolved from the link's own directory, so this leads to the same outside
  // file by way of "..".
  ASSERT_EQ(symlink("../outside/secret.txt", (drive + "/LEAK").c_str()), 0);
  // The target does not exist yet. A create that followed the link would make it outside the
  // drive, which the check on "notyet" below would show.
  ASSERT_EQ(symlink((outside + "/notyet").c_str(), (drive + "/DANGLE").c_str()), 0);
  ASSERT_EQ(symlink("SUB", (drive + "/INNER").c_str()), 0);
  map_drive_a();

  dos_handle handle = dos_no_handle;
  EXPECT_EQ(dos_open("A:\\ESCAPE\\SECRET.TXT", dos_read_only, &handle), dos_access_denied);
  EXPECT_EQ(dos_open("A:\\LEAK", dos_read_only, &handle), dos_access_denied);
  EXPECT_EQ(dos_create("A:\\ESCAPE\\NEW", dos_attr_normal, &handle), dos_access_denied);
  EXPECT_EQ(dos_create("A:\\LEAK", dos_attr_normal, &handle), dos_access_denied);
  EXPECT_EQ(dos_create("A:\\DANGLE", dos_attr_normal, &handle), dos_access_denied);
  EXPECT_EQ(dos_mkdir("A:\\ESCAPE\\NEWDIR"), dos_access_denied);
  // Even removal is refused, although unlinking would delete only the link and not its target.
  EXPECT_EQ(dos_remove("A:\\LEAK"), dos_access_denied);
  dos_file_status status{};
  EXPECT_EQ(dos_stat("A:\\ESCAPE", &status), dos_access_denied);
  EXPECT_FALSE(host_exists(outside + "/NEW"));
  EXPECT_FALSE(host_exists(outside + "/notyet"));
  EXPECT_FALSE(host_exists(outside + "/NEWDIR"));
  EXPECT_EQ(read_host_file(outside + "/secret.txt"), "outside");

  EXPECT_EQ(read_dos_file("A:\\INNER\\FILE"), "inside");
}

// Needs a host file system that keeps apart names differing only in case; otherwise the three
// files would be one.
TEST_F(DosPaths, ExistingNamesMatchWithoutRegardToCaseExactFirst) {
  scratch.write_file("drive/readme", "lower");
  scratch.write_file("drive/README", "upper");
  scratch.write_file("drive/ReadMe", "mixed");
  scratch.make_dir("drive/Data");
  scratch.write_file("drive/Data/File.TXT", "data");
  map_drive_a();

  EXPECT_EQ(read_dos_file("A:\\readme"), "lower");
  EXPECT_EQ(read_dos_file("A:\\README"), "upper");
  EXPECT_EQ(read_dos_file("A:\\ReadMe"), "mixed");
  // No exact match: the first in byte order ("README" < "ReadMe" < "readme").
  EXPECT_EQ(read_dos_file("A:\\rEADME"), "upper");
  EXPECT_EQ(read_dos_file("A:\\DATA\\FILE.TXT"), "data");
  EXPECT_EQ(read_dos_file("a:/data/file.txt"), "data");
}

TEST_F(DosPaths, NewNamesAreSpelledAsGivenInsideExistingDirectories) {
  scratch.make_dir("drive/Data");
  map_drive_a();

  dos_handle handle = dos_no_handle;
  ASSERT_EQ(dos_create("A:\\DATA\\NewFile.Txt", dos_attr_normal, &handle), dos_ok);
  dos_close(handle);
  ASSERT_EQ(dos_mkdir("A:\\data\\SubDir"), dos_ok);
  ASSERT_EQ(dos_create("A:\\DATA\\SUBDIR\\X", dos_attr_normal, &handle), dos_ok);
  dos_close(handle);

  EXPECT_TRUE(host_exists(drive + "/Data/NewFile.Txt"));
  EXPECT_TRUE(host_exists(drive + "/Data/SubDir/X"));
  EXPECT_FALSE(host_exists(drive + "/DATA"));
  // Only "Data" may be there. A directory made under the caller's spelling, "DATA" or "data",
  // would raise the count.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(drive), {}), 1);
}

TEST_F(DosPaths, PathsWithoutADriveGoToTheCurrentDrive) {
  const std::string a = scratch.make_dir("a");
  const std::string c = scratch.make_dir("c");
  scratch.write_file("a/X", "on A");
  scratch.write_file("c/X", "on C");
  std::string error;
  ASSERT_TRUE(host_configure({"--drive=A=" + a, "--drive", "c:=" + c, "--current", "C"}, &error)) << error;

  EXPECT_EQ(dos_current_drive(), 2);
  EXPECT_EQ(read_dos_file("X"), "on C");
  EXPECT_EQ(read_dos_file("\\X"), "on C");
  EXPECT_EQ(read_dos_file("A:X"), "on A");
  EXPECT_EQ(read_dos_file("A:\\X"), "on A");
  // The result is the number of drives up to the last one mapped, here C, and not the drive that
  // was current before.
  EXPECT_EQ(dos_select_disk(0), 3);
  EXPECT_EQ(dos_current_drive(), 0);
  EXPECT_EQ(read_dos_file("X"), "on A");
  EXPECT_EQ(read_dos_file("C:X"), "on C");
}

TEST_F(DosPaths, DrivesWithoutADiskFailEveryService) {
  const std::string c = scratch.make_dir("c");
  std::string error;
  // Leaving B out makes a gap below the last drive. B is then a drive that is not ready, while D
  // and Z, past the last drive, are invalid.
  ASSERT_TRUE(host_configure({"--drive", "A=" + drive, "--drive", "C=" + c}, &error)) << error;

  struct missing_case {
    const char* path;
    uint16_t error;
  };
  for (const missing_case& m : {missing_case{"B:\\X", dos_drive_not_ready}, missing_case{"B:", dos_drive_not_ready},
                                missing_case{"D:\\X", dos_invalid_drive}, missing_case{"Z:X", dos_invalid_drive}}) {
    SCOPED_TRACE(m.path);
    dos_handle handle = dos_no_handle;
    dos_file_status status{};
    EXPECT_EQ(dos_open(m.path, dos_read_only, &handle), m.error);
    EXPECT_EQ(dos_create(m.path, dos_attr_normal, &handle), m.error);
    EXPECT_EQ(dos_stat(m.path, &status), m.error);
    EXPECT_EQ(dos_mkdir(m.path), m.error);
    EXPECT_EQ(dos_remove(m.path), m.error);
  }
  // Starts at 99 to show that a failing call sets the result to 0. dos_disk_free counts drives
  // from 1, so 2 is B and 4 is D, unlike dos_select_disk, where 1 is B.
  uint64_t free_bytes = 99;
  EXPECT_NE(dos_disk_free(2, &free_bytes), dos_ok);
  EXPECT_EQ(free_bytes, 0u);
  free_bytes = 99;
  EXPECT_NE(dos_disk_free(4, &free_bytes), dos_ok);
  EXPECT_EQ(free_bytes, 0u);
  // Selecting the missing B still returns the drive count, so the refusal shows only in the
  // current drive staying A.
  EXPECT_EQ(dos_select_disk(1), 3);
  EXPECT_EQ(dos_current_drive(), 0);
}

TEST_F(DosPaths, Cp437NamesAreCreatedInUtf8AndFoundInEitherForm) {
  map_drive_a();
  dos_handle handle = dos_no_handle;
  ASSERT_EQ(dos_create("A:\\caf\x82.txt", dos_attr_normal, &handle), dos_ok);
  dos_close(handle);
  EXPECT_TRUE(host_exists(drive + "/caf\xC3\xA9.txt"));
  EXPECT_FALSE(host_exists(drive + "/caf\x82.txt"));
  EXPECT_EQ(dos_open("A:\\CAF\x82.TXT", dos_read_only, &handle), dos_ok);
  dos_close(handle);

  // The literal is split because "b" and "e" are hex digits and would otherwise be read as part of
  // the \x escape.
  ASSERT_EQ(dos_mkdir("A:\\\x9a" "ber"), dos_ok);  // Ü
  EXPECT_TRUE(std::filesystem::is_directory(drive + "/\xC3\x9C" "ber"));

  // A host name in the raw bytes, as a copy made without conversion has it.
  scratch.write_file("drive/raw\x82", "raw");
  // The file was added after the drive was mapped, so names are looked up in the directory as it
  // stands at the call.
  EXPECT_EQ(read_dos_file("A:\\RAW\x82"), "raw");
}

TEST_F(DosPaths, NamesWithForbiddenCharactersAreNeverCreated) {
  map_drive_a();
  for (const char* name : {"A*B", "A?B", "A+B", "A,B", "A;B", "A<B", "A=B", "A>B", "A[B", "A]B", "A|B", "A\"B",
                           "A\x01" "B", "A\x1f" "B"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string("A:\\") + name;
    dos_handle handle = dos_no_handle;
    EXPECT_EQ(dos_create(path.c_str(), dos_attr_normal, &handle), dos_path_not_found);
    EXPECT_EQ(dos_mkdir(path.c_str()), dos_path_not_found);
    // Here the bad name is a parent directory rather than the last name, and the error is the
    // same.
    EXPECT_EQ(dos_mkdir((path + "\\SUB").c_str()), dos_path_not_found);
  }
  // The count of 0 also rules out a file or directory left under some altered spelling.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(drive), {}), 0);
}

}  // namespace
