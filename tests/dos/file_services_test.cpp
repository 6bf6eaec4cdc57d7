// The file services: DOS error codes, read-only files, directories,
// reads and writes with 16-bit counts, seeks, the handle table, IOCTL
// words and short writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dos/dos.h"
#include "dos/host.h"
#include "scratch.h"

namespace {

// Drive C, the scratch directory, is the current drive. Drive B, current
// at start, is the source drive, which the layer never writes to.
class FileServices : public ::testing::Test {
 protected:
  // Reset comes first so that a set-up left by an earlier test cannot leak in. B has to be current
  // while the options are read, since that makes it the source drive; C becomes current
  // afterwards.
  void SetUp() override {
    host_reset();
    std::string error;
    ASSERT_TRUE(host_configure({"--drive", "B=" + source.path().string(), "--drive", "C=" + scratch.path().string(),
                                "--current", "B"},
                               &error))
        << error;
    // Drives count from 0 here: A is 0, B is 1, C is 2. From now on a name without a drive letter
    // is looked up in scratch.
    dos_select_disk(2);
  }
  // Runs before the fixture's members are destroyed, so the layer is reset while the scratch
  // directories still exist.
  void TearDown() override { host_reset(); }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure
  // the caller still gets a handle value, so the test goes on and its later calls are checked too.
  // The caller closes the handle.
  dos_handle create(const char* path) {
    dos_handle handle = dos_no_handle;
    EXPECT_EQ(dos_create(path, dos_attr_normal, &handle), dos_ok) << path;
    return handle;
  }

  scratch_dir source;
  scratch_dir scratch;
};

// Has the same signature as dos_mkdir and dos_remove, so the table of error cases can call it
// through one pointer type. A handle that does open is closed at once and takes up no place in the
// handle table.
uint16_t open_for_writing(const char* path) {
  dos_handle handle = dos_no_handle;
  const uint16_t error = dos_open(path, dos_read_write, &handle);
  if (error == dos_ok) dos_close(handle);
  return error;
}

uint16_t create_file(const char* path) {
  dos_handle handle = dos_no_handle;
  const uint16_t error = dos_create(path, dos_attr_normal, &handle);
  if (error == dos_ok) dos_close(handle);
  return error;
}

TEST_F(FileServices, ReportsDosErrorCodes) {
  scratch.make_dir("DIR");
  scratch.write_file("FILE", "x");
  struct error_case {
    uint16_t (*service)(const char*);
    const char* path;
    uint16_t error;
  };
  // The rows follow one pattern. A missing last name is "file not found"; a missing directory on
  // the way, or a plain file used as one, is "path not found"; a name that exists but is the wrong
  // kind for the service, the root included, is "access denied".
  const std::vector<error_case> cases = {
      {open_for_writing, "C:\\MISSING", dos_file_not_found},
      {open_for_writing, "C:\\NODIR\\X", dos_path_not_found},
      {open_for_writing, "C:\\FILE\\X", dos_path_not_found},
      {open_for_writing, "C:\\DIR", dos_access_denied},
      {open_for_writing, "C:\\", dos_access_denied},
      {create_file, "C:\\NODIR\\X", dos_path_not_found},
      {create_file, "C:\\FILE\\X", dos_path_not_found},
      {create_file, "C:\\DIR", dos_access_denied},
      {create_file, "C:\\", dos_access_denied},
      {dos_mkdir, "C:\\NODIR\\X", dos_path_not_found},
      {dos_mkdir, "C:\\FILE\\X", dos_path_not_found},
      {dos_mkdir, "C:\\DIR", dos_access_denied},
      {dos_mkdir, "C:\\FILE", dos_access_denied},
      {dos_mkdir, "C:\\", dos_access_denied},
      {dos_remove, "C:\\MISSING", dos_file_not_found},
      {dos_remove, "C:\\NODIR\\X", dos_path_not_found},
      {dos_remove, "C:\\DIR", dos_access_denied},
      {dos_remove, "C:\\", dos_access_denied},
  };
  for (const error_case& c : cases) EXPECT_EQ(c.service(c.path), c.error) << c.path;
  // The refused calls must have had no effect: DIR is still there, and FILE was neither cut nor
  // replaced.
  EXPECT_TRUE(std::filesystem::is_directory(scratch / "DIR"));
  EXPECT_EQ(read_host_file(scratch / "FILE"), "x");

  dos_handle handle = dos_no_handle;
  EXPECT_EQ(dos_open("C:\\FILE", static_cast<dos_access>(3), &handle), dos_invalid_access);
  // Directories are made through dos_mkdir. The refusal has to come before anything is made on the
  // host.
  EXPECT_EQ(dos_create("C:\\NEWDIR", dos_attr_directory, &handle), dos_access_denied);
  EXPECT_FALSE(host_exists(scratch / "NEWDIR"));
}

TEST_F(FileServices, StatTellsDirectoriesFromFiles) {
  scratch.make_dir("DIR");
  scratch.write_file("FILE", "12345");
  dos_file_status status{};
  ASSERT_EQ(dos_stat("C:\\DIR", &status), dos_ok);
  EXPECT_EQ(status.mode, dos_mode_directory);
  ASSERT_EQ(dos_stat("C:\\", &status), dos_ok);
  EXPECT_EQ(status.mode, dos_mode_directory);
  ASSERT_EQ(dos_stat("C:", &status), dos_ok);
  EXPECT_EQ(status.mode, dos_mode_directory);
  // Lower case and no drive letter: the name must still find FILE on the current drive, C.
  ASSERT_EQ(dos_stat("file", &status), dos_ok);
  EXPECT_EQ(status.mode, dos_mode_regular);
  EXPECT_EQ(status.size, 5u);
  EXPECT_EQ(dos_stat("C:\\NONE", &status), dos_file_not_found);
  EXPECT_EQ(dos_stat("C:\\NONE\\X", &status), dos_path_not_found);
}

// Root may write anything on the host; DOS keeps a read-only file
// read-only for everyone.
TEST_F(FileServices, ReadOnlyFilesRefuseWritingEvenForRoot) {
  const std::string path = scratch.write_file("LOCKED", "keep");
  // No write bit is left for anyone. Root would pass the host's own check, so the refusals below
  // have to come from the layer.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  dos_handle handle = dos_no_handle;
  EXPECT_EQ(dos_open("C:\\LOCKED", dos_write_only, &handle), dos_access_denied);
  EXPECT_EQ(dos_open("C:\\LOCKED", dos_read_write, &handle), dos_access_denied);
  EXPECT_EQ(dos_create("C:\\LOCKED", dos_attr_normal, &handle), dos_access_denied);
  EXPECT_EQ(dos_remove("C:\\LOCKED"), dos_access_denied);
  EXPECT_EQ(read_host_file(path), "keep");
  ASSERT_EQ(dos_open("C:\\LOCKED", dos_read_only, &handle), dos_ok);
  uint16_t done = 0;
  // Writing through a handle opened for reading is an error, unlike the short writes further down,
  // which return dos_ok with a smaller count.
  EXPECT_NE(dos_write(handle, "x", 1, &done), dos_ok);
  EXPECT_EQ(done, 0);
  dos_close(handle);
  EXPECT_EQ(read_host_file(path), "keep");
}

// The read-only attribute binds later opens, not the handle that created the file. A program can
// therefore create a read-only file and fill it, and the next open for writing is refused.
TEST_F(FileServices, ACreatedReadOnlyFileIsWrittenThroughItsHandle) {
  dos_handle handle = dos_no_handle;
  ASSERT_EQ(dos_create("C:\\RO", dos_attr_read_only, &handle), dos_ok);
  uint16_t done = 0;
  EXPECT_EQ(dos_write(handle, "abc", 3, &done), dos_ok);
  EXPECT_EQ(done, 3);
  dos_close(handle);
  EXPECT_EQ(read_host_file(scratch / "RO"), "abc");
  EXPECT_EQ(dos_open("C:\\RO", dos_write_only, &handle), dos_access_denied);
}

TEST_F(FileServices, CreateCutsAnExistingFileToLengthZero) {
  scratch.write_file("OLD", "old contents");
  // The lower-case name has to match the existing OLD; a second host file called "old" would leave
  // the old contents in place.
  const dos_handle handle = create("C:\\old");
  // Starts at 99 so that the zero checked below must have been stored by the call.
  uint32_t length = 99;
  EXPECT_EQ(dos_file_length(handle, &length), dos_ok);
  EXPECT_EQ(length, 0u);
  dos_close(handle);
  EXPECT_EQ(read_host_file(scratch / "OLD"), "");
}

TEST_F(FileServices, ReadsAndWritesFullSixteenBitCounts) {
  std::vector<uint8_t> data(65535);
  // Neighbouring bytes differ, so data shifted by one byte would not compare equal.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  const dos_handle handle = create("C:\\BIG");
  uint16_t done = 0;
  ASSERT_EQ(dos_write(handle, data.data(), 65535, &done), dos_ok);
  EXPECT_EQ(done, 65535);
  // The file is now 65535 + 100 = 65635 bytes long, more than a 16-bit offset can reach, while a
  // single transfer still fits its 16-bit count.
  ASSERT_EQ(dos_write(handle, data.data(), 100, &done), dos_ok);
  uint32_t position = 1;
  ASSERT_EQ(dos_seek(handle, 0, dos_seek_set, &position), dos_ok);
  EXPECT_EQ(position, 0u);
  std::vector<uint8_t> back(65535);
  ASSERT_EQ(dos_read(handle, back.data(), 65535, &done), dos_ok);
  EXPECT_EQ(done, 65535);
  EXPECT_EQ(back, data);
  // Only the end of the file makes a read short.
  ASSERT_EQ(dos_read(handle, back.data(), 65535, &done), dos_ok);
  EXPECT_EQ(done, 100);
  // At the end of the file a read succeeds with a count of 0; it is not an error.
  ASSERT_EQ(dos_read(handle, back.data(), 65535, &done), dos_ok);
  EXPECT_EQ(done, 0);
  dos_close(handle);
}

TEST_F(FileServices, SeeksAsDosDoes) {
  const dos_handle handle = create("C:\\SEEK");
  uint16_t done = 0;
  ASSERT_EQ(dos_write(handle, "0123456789", 10, &done), dos_ok);
  // For a refused seek, position is the place that should still be current; the loop does not
  // compare it.
  struct seek_case {
    int32_t offset;
    dos_origin origin;
    uint16_t error;
    uint32_t position;
  };
  // The rows run in order on a file of 10 bytes, and a relative seek starts where the row before
  // it ended: 3, then 3 + 4 = 7, then 10 - 2 = 8. From 8, moving by -9 would give -1 and is
  // refused. 10 + 100 = 110 is allowed although it lies past the end. Reordering the rows changes
  // the expected values.
  const std::vector<seek_case> cases = {
      {3, dos_seek_set, dos_ok, 3},       {4, dos_seek_cur, dos_ok, 7},
      {-2, dos_seek_end, dos_ok, 8},      {-9, dos_seek_cur, dos_invalid_function, 8},
      {100, dos_seek_end, dos_ok, 110},   {0, static_cast<dos_origin>(3), dos_invalid_function, 110},
  };
  for (const seek_case& c : cases) {
    uint32_t position = 0;
    EXPECT_EQ(dos_seek(handle, c.offset, c.origin, &position), c.error);
    if (c.error == dos_ok) {
      EXPECT_EQ(position, c.position);
    }
  }
  // Past the end, a write extends the file; the length leaves the position.
  uint32_t length = 0;
  ASSERT_EQ(dos_file_length(handle, &length), dos_ok);
  EXPECT_EQ(length, 10u);
  // The byte lands at offset 110, which makes the length 111. That also shows that neither the
  // refused last seek nor the length query moved the position.
  ASSERT_EQ(dos_write(handle, "X", 1, &done), dos_ok);
  ASSERT_EQ(dos_file_length(handle, &length), dos_ok);
  EXPECT_EQ(length, 111u);
  uint32_t position = 0;
  ASSERT_EQ(dos_seek(handle, 0, dos_seek_cur, &position), dos_ok);
  EXPECT_EQ(position, 111u);
  // A write of no bytes sets the length to the position (40h, CX = 0).
  ASSERT_EQ(dos_seek(handle, 4, dos_seek_set, &position), dos_ok);
  ASSERT_EQ(dos_write(handle, "", 0, &done), dos_ok);
  ASSERT_EQ(dos_file_length(handle, &length), dos_ok);
  EXPECT_EQ(length, 4u);
  dos_close(handle);
  EXPECT_EQ(read_host_file(scratch / "SEEK"), "0123");
}

// The process has 20 handles, and 0 to 4 belong to the standard devices, so files get 5 onwards
// and 15 of them fit.
TEST_F(FileServices, HandleTableHasTheDosLimitAndRefusesClosedHandles) {
  scratch.write_file("F", "x");
  std::vector<dos_handle> handles;
  dos_handle handle = dos_no_handle;
  while (dos_open("C:\\F", dos_read_only, &handle) == dos_ok) handles.push_back(handle);
  // The loop stops at whatever error comes first; this further open shows that the reason is the
  // full table.
  EXPECT_EQ(dos_open("C:\\F", dos_read_only, &handle), dos_too_many_open_files);
  ASSERT_EQ(handles.size(), 15u);
  EXPECT_EQ(handles.front(), 5);
  for (const dos_handle h : handles) EXPECT_EQ(dos_close(h), dos_ok);
  // Starts at 7 so that the failed read must be seen to set the count to 0.
  uint16_t done = 7;
  uint32_t position = 0;
  EXPECT_EQ(dos_close(handles[0]), dos_invalid_handle);
  // position serves merely as a buffer here; the handle is refused before a byte is read.
  EXPECT_EQ(dos_read(handles[0], &position, 1, &done), dos_invalid_handle);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(dos_write(handles[0], "x", 1, &done), dos_invalid_handle);
  EXPECT_EQ(dos_seek(handles[0], 0, dos_seek_set, &position), dos_invalid_handle);
  EXPECT_EQ(dos_close(dos_no_handle), dos_invalid_handle);
  EXPECT_EQ(dos_close(3), dos_invalid_handle);
}

TEST_F(FileServices, IoctlWordOfAFileNamesItsDriveAndDoesNothingForRaw) {
  const dos_handle handle = create("C:\\IOCTL");
  uint16_t info = 0;
  ASSERT_EQ(dos_ioctl_get_info(handle, &info), dos_ok);
  // Bit 6 of a file's word is set until the file has been written, and the low bits hold the
  // drive, counted from 0. The word is therefore 0x42 now and 0x02 after the write.
  EXPECT_EQ(info, 0x0040 | 2);  // not yet written, drive C
  uint16_t done = 0;
  ASSERT_EQ(dos_write(handle, "\n", 1, &done), dos_ok);
  ASSERT_EQ(dos_ioctl_get_info(handle, &info), dos_ok);
  EXPECT_EQ(info, 2);
  // Raw mode applies to devices, so it is refused for a file. The newlines on both sides of the
  // call reach the host as single bytes.
  EXPECT_EQ(dos_ioctl_set_info(handle, dos_devinfo_raw), dos_invalid_function);
  ASSERT_EQ(dos_write(handle, "\n", 1, &done), dos_ok);
  dos_close(handle);
  EXPECT_EQ(read_host_file(scratch / "IOCTL"), "\n\n");
}

// A write to a pipe whose reader has gone is a short write, not SIGPIPE.
TEST_F(FileServices, WriteToAClosedPipeIsAShortWrite) {
  const std::string fifo = scratch / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A nonblocking open for reading succeeds with no writer present. It has to come before LPT1 is
  // opened, since a FIFO cannot be opened for writing without waiting or failing until it has a
  // reader.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(host_configure({"--drive", "C=" + scratch.path().string(), "--device", "LPT1=" + fifo}));
  dos_handle handle = dos_no_handle;
  ASSERT_EQ(dos_open("LPT1", dos_write_only, &handle), dos_ok);
  uint16_t done = 0;
  // A write on a pipe is done once the reader has taken it.
  std::string got;
  // The reader needs its own thread because the write below returns after the bytes have been
  // taken. The poll gives up after a minute, so the thread ends even if nothing is written.
  std::thread take([&] {
    char buffer[2];
    pollfd ready{reader, POLLIN, 0};
    if (poll(&ready, 1, 60000) == 1 && read(reader, buffer, 2) == 2) got.assign(buffer, 2);
  });
  ASSERT_EQ(dos_write(handle, "ab", 2, &done), dos_ok);
  // The join comes before got is read and before the descriptor is closed, as the thread uses
  // both.
  take.join();
  EXPECT_EQ(done, 2);
  EXPECT_EQ(got, "ab");
  // The last reader goes, so the host refuses the next write with a broken pipe. The DOS call
  // reports that as dos_ok with a count of 0.
  close(reader);
  EXPECT_EQ(dos_write(handle, "cd", 2, &done), dos_ok);
  EXPECT_EQ(done, 0);
  dos_close(handle);
}

// Child processes for the death tests below: exit status 0 when the
// writes came out as expected.
[[noreturn]] void write_to_closed_standard_output() {
  int ends[2];
  if (pipe(ends) != 0) _exit(3);
  // With the reading end closed, standard output becomes a pipe that has no reader. This replaces
  // the descriptor for the whole process, which is why it happens in a child.
  close(ends[0]);
  dup2(ends[1], STDOUT_FILENO);
  host_reset();
  uint16_t done = 9;
  const uint16_t error = dos_write(dos_stdout, "x", 1, &done);
  // _exit skips the exit handlers and stdio buffers the child inherited from the test program.
  // Status 3 means the set-up failed, and 1 means the write came out wrong.
  _exit(error == dos_ok && done == 0 ? 0 : 1);
}

// The limit covers the whole process and cannot be raised again without privilege, so it is set in
// a child. Of 4000 bytes the first write stores 1000, up to the limit; the second finds no room
// and stores 0. Both return dos_ok, and the caller learns of the shortage from the count.
[[noreturn]] void write_beyond_file_size_limit() {
  const rlimit limit{1000, 1000};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
  const std::vector<char> data(4000, 'x');
  dos_handle handle = dos_no_handle;
  if (dos_create("C:\\LIMITED", dos_attr_normal, &handle) != dos_ok) _exit(4);
  uint16_t first = 0;
  // Starts at 9 so that the 0 has to come from the call.
  uint16_t second = 9;
  const uint16_t first_error = dos_write(handle, data.data(), 4000, &first);
  const uint16_t second_error = dos_write(handle, data.data(), 10, &second);
  _exit(first_error == dos_ok && first == 1000 && second_error == dos_ok && second == 0 ? 0 : 1);
}

TEST_F(FileServices, WriteToAClosedStandardOutputIsAShortWrite) {
  EXPECT_EXIT(write_to_closed_standard_output(), ::testing::ExitedWithCode(0), "");
}

// Past the process's file-size limit the write is short, not SIGXFSZ.
TEST_F(FileServices, WriteBeyondTheFileSizeLimitIsAShortWrite) {
  EXPECT_EXIT(write_beyond_file_size_limit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
