// file_exists and make_path over real directories: drive C is a scratch
// directory and the current drive. Drive B, current at start, is the
// source drive, which the layer never writes to.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/host.h"
#include "host_scratch.h"
#include "support/path.h"

namespace {

using names = std::vector<std::string>;

class PathServices : public ::testing::Test {
 protected:
  void SetUp() override { map_drive_c(drive_c); }
  void TearDown() override { host_reset(); }

  void map_drive_c(const host_scratch& directory) {
    ASSERT_TRUE(host_configure({"--drive", "B=" + source.path(), "--drive", "C=" + directory.path(), "--current", "B"}));
    dos_select_disk(2);
  }

  // make_path on a copy of path in a buffer of the callers' size, and room
  // for the appended '\'.
  int16_t make(const std::string& path) {
    buffer.fill('\0');
    path.copy(buffer.data(), buffer.size() - 1);
    return make_path(buffer.data());
  }
  std::string rewritten() const { return buffer.data(); }

  host_scratch source;
  host_scratch drive_c;
  std::array<char, 256> buffer{};
};

struct make_case {
  const char* path;
  const char* rewritten;
  names made;
};

const make_case make_cases[] = {
    {"C:/A/B", "C:\\A\\B\\", {"A", "A/B"}},
    {"C:\\A\\B", "C:\\A\\B\\", {"A", "A/B"}},
    {"\\A\\B\\", "\\A\\B\\", {"A", "A/B"}},
    {"C:DIR\\SUB", "C:DIR\\SUB\\", {"DIR", "DIR/SUB"}},
    {"C:", "C:", {}},
    {"C:\\", "C:\\", {}},
    {"\\", "\\", {}},
    {"A", "A", {}},
};

TEST_F(PathServices, MakePathMakesEveryDirectoryAlongThePath) {
  for (const make_case& c : make_cases) {
    SCOPED_TRACE(c.path);
    host_scratch fresh;
    map_drive_c(fresh);
    EXPECT_EQ(make(c.path), 0);
    EXPECT_EQ(rewritten(), c.rewritten);
    EXPECT_EQ(fresh.contents(), c.made);
  }
}

TEST_F(PathServices, MakePathGoesThroughExistingDirectories) {
  drive_c.make_dir("A/B");
  EXPECT_EQ(make("C:\\a\\b\\C"), 0);
  EXPECT_EQ(drive_c.contents(), (names{"A", "A/B", "A/B/C"}));
}

TEST_F(PathServices, MakePathStopsAtAFile) {
  drive_c.make_dir("A");
  drive_c.write_file("A/X");
  EXPECT_EQ(make("C:\\A\\X\\B"), -1);
  EXPECT_EQ(rewritten(), "C:\\A\\X\\B\\");
  EXPECT_TRUE(drive_c.is_file("A/X"));
  EXPECT_EQ(drive_c.contents(), (names{"A", "A/X"}));
}

TEST_F(PathServices, MakePathFailsWhereADirectoryCannotBeMade) {
  EXPECT_EQ(make("Q:\\A"), -1);
  // The directories made before the failure stay.
  EXPECT_EQ(make("C:\\N\\A|B\\C"), -1);
  EXPECT_EQ(drive_c.contents(), names{"N"});
}

// "C:\" and thirteen components of eight characters and a '\', then the
// last component: 127 characters with a last component of 7.
std::string path_of_length(size_t length) {
  std::string path = "C:\\";
  for (int i = 0; i < 13; ++i)
    path += "ABCDEFGH\\";
  path += std::string(length - path.size(), 'Z');
  return path;
}

TEST_F(PathServices, MakePathTakesTheLongestPathThatFits) {
  std::string path = path_of_length(127);
  ASSERT_EQ(path.size(), 127u);
  EXPECT_EQ(make(path), 0);
  EXPECT_EQ(rewritten(), path + "\\");
  std::string host_path = path.substr(3);
  std::replace(host_path.begin(), host_path.end(), '\\', '/');
  EXPECT_TRUE(drive_c.is_directory(host_path));
}

TEST_F(PathServices, MakePathRefusesALongerPathAndMakesNothing) {
  for (size_t length : {128u, 129u, 200u}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(make(path_of_length(length)), -1);
    EXPECT_EQ(drive_c.contents(), names{});
  }
  // Already ending in '\', 128 characters fit.
  EXPECT_EQ(make(path_of_length(127) + "\\"), 0);
}

TEST_F(PathServices, FileExistsForFilesAndDirectories) {
  drive_c.make_dir("DIR");
  drive_c.write_file("DIR/FILE.TXT");
  const std::pair<const char*, uint16_t> cases[] = {
      {"C:\\DIR\\FILE.TXT", 1}, {"\\DIR\\file.txt", 1}, {"C:\\DIR", 1},    {"C:\\", 1},
      {"C:\\DIR\\NONE.TXT", 0}, {"C:\\NONE\\FILE.TXT", 0}, {"Q:\\", 0}, {"", 0},
  };
  for (const auto& [path, exists] : cases)
    EXPECT_EQ(file_exists(path), exists) << path;
}

}  // namespace
