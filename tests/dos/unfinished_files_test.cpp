// A file that create makes stands at its name only once it is closed:
// until then it is written under a temporary name beside its own
// (NAME.partial), so that a run that dies in the middle of a file never
// leaves a part of it looking whole. What stood at the name goes at the
// create, as DOS cuts an existing file; a file removed before it is
// closed, or let go without a close, never takes its name; a fatal signal
// takes the temporary file away.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/host.h"
#include "dos/unix/fatal_signals.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Drive C, current, is the destination; drive A the source.
class UnfinishedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    host_reset();
    dest = scratch.make_dir("dest");
    const std::string source = scratch.make_dir("source");
    std::string error;
    ASSERT_TRUE(host_configure({"--drive", "A=" + source, "--drive", "C=" + dest}, &error)) << error;
    dos_select_disk(2);
  }
  void TearDown() override { host_reset(); }

  dos_handle create_with(const char* path, const std::string& text) {
    dos_handle handle = dos_no_handle;
    EXPECT_EQ(dos_create(path, dos_attr_normal, &handle), dos_ok) << path;
    uint16_t done = 0;
    EXPECT_EQ(dos_write(handle, text.data(), static_cast<uint16_t>(text.size()), &done), dos_ok);
    EXPECT_EQ(done, text.size());
    return handle;
  }

  // The names in the destination, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(dest)) found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  }

  scratch_dir scratch;
  std::string dest;
};

using names_list = std::vector<std::string>;

TEST_F(UnfinishedFiles, AFileTakesItsNameWhenItIsClosedWithItsDate) {
  const dos_handle handle = create_with("C:\\OUT.TXT", "data");
  EXPECT_EQ(names(), names_list{"OUT.TXT.partial"});
  EXPECT_EQ(read_host_file(dest + "/OUT.TXT.partial"), "data");
  // The DOS name finds nothing yet.
  dos_file_status status{};
  EXPECT_EQ(dos_stat("C:\\OUT.TXT", &status), dos_file_not_found);
  constexpr uint16_t date = (14 << 9) | (3 << 5) | 5;  // 1994-03-05
  constexpr uint16_t time = (10 << 11) | (20 << 5) | 15;
  ASSERT_EQ(dos_set_file_datetime(handle, date, time), dos_ok);
  ASSERT_EQ(dos_close(handle), dos_ok);
  EXPECT_EQ(names(), names_list{"OUT.TXT"});
  EXPECT_EQ(read_host_file(dest + "/OUT.TXT"), "data");
  ASSERT_EQ(dos_stat("C:\\OUT.TXT", &status), dos_ok);
  EXPECT_EQ(status.date, date);
  EXPECT_EQ(status.time, time);
}

// What stood at the name goes at the create, so that nothing stands there
// while the new file is written, and its room is free for it. A file with
// one name passes its permissions on.
TEST_F(UnfinishedFiles, AnExistingFileGoesAtTheCreateAndPassesOnItsPermissions) {
  scratch.write_file("dest/Old.Txt", "old contents");
  ASSERT_EQ(chmod((dest + "/Old.Txt").c_str(), 0640), 0);
  const dos_handle handle = create_with("C:\\OLD.TXT", "new");
  EXPECT_EQ(names(), names_list{"Old.Txt.partial"});
  ASSERT_EQ(dos_close(handle), dos_ok);
  EXPECT_EQ(names(), names_list{"Old.Txt"});
  EXPECT_EQ(read_host_file(dest + "/Old.Txt"), "new");
  struct stat status;
  ASSERT_EQ(stat((dest + "/Old.Txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

// The clean-up of a file that failed: removed while still open (by its
// DOS name, in any case), it never takes its name, not even for a
// moment, and the close that follows names nothing.
TEST_F(UnfinishedFiles, AFileRemovedBeforeItIsClosedNeverTakesItsName) {
  scratch.write_file("dest/OUT.TXT", "old");
  const dos_handle handle = create_with("C:\\OUT.TXT", "part");
  ASSERT_EQ(dos_remove("C:\\out.txt"), dos_ok);
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(dos_close(handle), dos_ok);
  EXPECT_TRUE(names().empty());
  // The name is free for the next create.
  ASSERT_EQ(dos_close(create_with("C:\\OUT.TXT", "again")), dos_ok);
  EXPECT_EQ(read_host_file(dest + "/OUT.TXT"), "again");
}

// A file still open when the machine goes (the end of the process, a new
// machine) is not known to be finished.
TEST_F(UnfinishedFiles, AFileLetGoWithoutACloseLeavesNothing) {
  create_with("C:\\OUT.TXT", "part");
  host_reset();
  EXPECT_TRUE(names().empty());
}

// A temporary name already taken (what a killed run left, or anyone's
// file) is never opened or removed: the next one is used.
TEST_F(UnfinishedFiles, ATakenTemporaryNameIsLeftAlone) {
  scratch.write_file("dest/OUT.TXT.partial", "left by a killed run");
  const dos_handle handle = create_with("C:\\OUT.TXT", "data");
  EXPECT_EQ(names(), (names_list{"OUT.TXT.partial", "OUT.TXT.partial2"}));
  ASSERT_EQ(dos_close(handle), dos_ok);
  EXPECT_EQ(names(), (names_list{"OUT.TXT", "OUT.TXT.partial"}));
  EXPECT_EQ(read_host_file(dest + "/OUT.TXT"), "data");
  EXPECT_EQ(read_host_file(dest + "/OUT.TXT.partial"), "left by a killed run");
}

// A name too long for the suffix: the temporary name is cut to the
// longest a host name may be, before a whole UTF-8 character.
TEST_F(UnfinishedFiles, ANameTooLongForTheSuffixIsCutFirst) {
  // 82h is é, two bytes in UTF-8: 1 + 2 * 126 = 253 bytes of host name.
  const std::string dos_name = "A" + std::string(126, '\x82');
  const std::string host_name = "A" + [] {
    std::string accents;
    for (int i = 0; i < 126; ++i) accents += "\xC3\xA9";
    return accents;
  }();
  const dos_handle handle = create_with(("C:\\" + dos_name).c_str(), "data");
  // 255 bytes with ".partial": 247 of the name, cut to 1 + 2 * 123.
  EXPECT_EQ(names(), names_list{host_name.substr(0, 247) + ".partial"});
  ASSERT_EQ(dos_close(handle), dos_ok);
  EXPECT_EQ(names(), names_list{host_name});
}

// Something put at the name while the file was written (here a
// directory with a file in it) keeps the file from its name: the close
// says so, the temporary file goes, and what was put there stays.
TEST_F(UnfinishedFiles, AFileThatCannotTakeItsNameIsAnErrorAtTheClose) {
  const dos_handle handle = create_with("C:\\OUT.TXT", "data");
  scratch.make_dir("dest/OUT.TXT");
  scratch.write_file("dest/OUT.TXT/INSIDE", "someone's");
  EXPECT_NE(dos_close(handle), dos_ok);
  EXPECT_EQ(names(), names_list{"OUT.TXT"});
  EXPECT_EQ(read_host_file(dest + "/OUT.TXT/INSIDE"), "someone's");
}

// With the start-up's handlers: a fatal signal removes the file being
// written before the process dies of it; a child forked meanwhile that
// dies of one leaves the parent's file alone.
void die_while_writing(const std::string& dest) {
  install_fatal_signal_handlers();
  dos_handle handle = dos_no_handle;
  if (dos_create("C:\\OUT.TXT", dos_attr_normal, &handle) != dos_ok) _exit(3);
  const pid_t child = fork();
  if (child == 0) raise(SIGTERM);
  int child_status = 0;
  if (child < 0 || waitpid(child, &child_status, 0) != child || !WIFSIGNALED(child_status)) _exit(4);
  if (!host_exists(dest + "/OUT.TXT.partial")) _exit(5);
  raise(SIGTERM);
  _exit(6);
}

TEST_F(UnfinishedFiles, AFatalSignalRemovesTheFileBeingWritten) {
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) die_while_writing(dest);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(names().empty());
}

}  // namespace
