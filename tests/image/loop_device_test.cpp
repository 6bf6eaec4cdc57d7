// A block device as a drive with removable media, on a read-only loop
// device whose backing file the test changes as a user changes floppies:
// LOOP_CHANGE_FD swaps the disk (a real media change, as the kernel counts
// them), LOOP_CLR_FD empties the drive, LOOP_CONFIGURE puts a disk in again
// (on the same device, unless another process takes it while it is free).
// Needs root and loop devices; skipped with a note where there are none.
// The loop device is set up to free itself when its last descriptor
// closes, so it goes even when the test dies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/host.h"
#include "fixture_tools.h"
#include "scratch_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using fixture_tools::mcopy;
using fixture_tools::mformat;
using fixture_tools::quoted;
using fixture_tools::setpriv;

// A read-only loop device over an image file.
class loop_device {
 public:
  // A free loop device with image in it; nullopt and the reason when the
  // machine has none to give.
  static std::optional<loop_device> attach(const std::string& image, std::string* why) {
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
      *why = std::string("no /dev/loop-control: ") + std::strerror(errno);
      return std::nullopt;
    }
    // Another process may take the free device first: ask again.
    for (int attempt = 0; attempt < 10; ++attempt) {
      const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
      if (number < 0) break;
      const std::string path = "/dev/loop" + std::to_string(number);
      loop_device device(path, ::open(path.c_str(), O_RDWR | O_CLOEXEC));
      if (device.fd_ >= 0 && device.configure(image)) {
        ::close(control);
        return device;
      }
    }
    *why = std::string("no loop device could be set up: ") + std::strerror(errno);
    ::close(control);
    return std::nullopt;
  }

  loop_device(loop_device&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) { other.fd_ = -1; }
  loop_device& operator=(loop_device&&) = delete;
  ~loop_device() {
    if (fd_ < 0) return;
    ::ioctl(fd_, LOOP_CLR_FD, 0);
    ::close(fd_);
  }

  const std::string& path() const { return path_; }

  // Puts image in, on an empty device.
  bool configure(const std::string& image) {
    const int backing = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (backing < 0) return false;
    loop_config config{};
    config.fd = static_cast<uint32_t>(backing);
    config.info.lo_flags = LO_FLAGS_READ_ONLY | LO_FLAGS_AUTOCLEAR;
    const bool done = ::ioctl(fd_, LOOP_CONFIGURE, &config) == 0;
    ::close(backing);
    return done;
  }

  // The user takes the floppy out and puts another in.
  bool change(const std::string& image) {
    const int backing = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (backing < 0) return false;
    const bool done = ::ioctl(fd_, LOOP_CHANGE_FD, backing) == 0;
    ::close(backing);
    return done;
  }

  // The user takes the floppy out. The kernel empties a loop device when
  // its last descriptor closes, so this one closes too.
  bool empty() {
    const bool done = ::ioctl(fd_, LOOP_CLR_FD, 0) == 0;
    ::close(fd_);
    fd_ = -1;
    return done;
  }

  // The user puts a floppy into the empty drive.
  bool insert(const std::string& image) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    return fd_ >= 0 && configure(image);
  }

 private:
  loop_device(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::string path_;
  int fd_;
};

class LoopDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    SKIP_WITHOUT(mformat);
    SKIP_WITHOUT(mcopy);
  }
  void TearDown() override { host_reset(); }

  // A 1.44 MB floppy image holding the files of a directory (or one file),
  // contents as the shell takes them.
  std::string floppy(const std::string& name, const std::string& contents) {
    const std::string image = scratch_ / name;
    fixture_tools::run(mformat, "-C -f 1440 -i " + quoted(image) + " ::");
    fixture_tools::run(mcopy, "-m -i " + quoted(image) + " " + contents + " ::");
    return image;
  }

  scratch_dir scratch_;
};

// A loop device with image in it, or the test skipped with the reason.
#define ATTACH_OR_SKIP(drive, image)                                                      \
  std::string attach_why;                                                                 \
  std::optional<loop_device> drive = loop_device::attach(image, &attach_why);             \
  if (!drive) GTEST_SKIP() << "no loop device can be had here (" << attach_why << ")"

// Through the DOS services: a swapped floppy is the new disk at once, a
// file open on the old one no longer reads, an empty drive is not ready.
TEST_F(LoopDevice, ASwappedFloppyIsANewDiskAndAnEmptyDriveIsNotReady) {
  const fs::path one = scratch_ / "ONE";
  const fs::path two = scratch_ / "TWO";
  std::ofstream(one) << std::string(20000, '1');
  std::ofstream(two) << std::string(20000, '2');
  const std::string first = floppy("first.img", quoted(one.string()));
  const std::string second = floppy("second.img", quoted(two.string()));
  ATTACH_OR_SKIP(drive, first);
  std::string error;
  ASSERT_TRUE(host_configure({"--drive", "A=" + drive->path()}, &error)) << error;

  dos_file_status status{};
  EXPECT_EQ(dos_stat("A:\\ONE", &status), dos_ok);
  dos_handle handle = dos_no_handle;
  ASSERT_EQ(dos_open("A:\\ONE", dos_read_only, &handle), dos_ok);
  std::vector<char> buffer(20000);
  uint16_t done = 0;
  ASSERT_EQ(dos_read(handle, buffer.data(), 1000, &done), dos_ok);
  EXPECT_EQ(std::string(buffer.data(), 1000), std::string(1000, '1'));

  ASSERT_TRUE(drive->change(second));
  EXPECT_EQ(dos_read(handle, buffer.data(), 1000, &done), dos_drive_not_ready);
  dos_close(handle);
  EXPECT_EQ(dos_stat("A:\\ONE", &status), dos_file_not_found);
  EXPECT_EQ(dos_stat("A:\\TWO", &status), dos_ok);
  uint64_t free_bytes = 0;
  EXPECT_EQ(dos_disk_free(1, &free_bytes), dos_ok);
  EXPECT_GT(free_bytes, 1400000u);

  ASSERT_TRUE(drive->empty());
  EXPECT_EQ(dos_stat("A:\\TWO", &status), dos_drive_not_ready);
  EXPECT_EQ(dos_open("A:\\TWO", dos_read_only, &handle), dos_drive_not_ready);
  EXPECT_EQ(dos_disk_free(1, &free_bytes), dos_drive_not_ready);

  ASSERT_TRUE(drive->insert(first));
  EXPECT_EQ(dos_stat("A:\\ONE", &status), dos_ok);
  ASSERT_EQ(dos_open("A:\\ONE", dos_read_only, &handle), dos_ok);
  ASSERT_EQ(dos_read(handle, buffer.data(), 20000, &done), dos_ok);
  EXPECT_EQ(std::string(buffer.data(), done), std::string(20000, '1'));
  dos_close(handle);
}

// The program as a user runs it with one floppy drive: it asks for each
// disk, and the key is pressed once the disk is in. A key with the old
// disk still in, or with the drive empty, gets "Incorrect disk inserted"
// and the question again.
class running_program {
 public:
  running_program(const std::vector<std::string>& arguments, const fs::path& directory) {
    int to_child[2];
    int from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    keys_ = to_child[1];
    output_ = from_child[0];
  }
  running_program(const running_program&) = delete;
  running_program& operator=(const running_program&) = delete;
  ~running_program() {
    if (keys_ >= 0) ::close(keys_);
    if (output_ >= 0) ::close(output_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }

  // Reads the output until it holds text count times in all, or 30
  // seconds pass.
  bool wait_for(const std::string& text, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (occurrences(text) < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{output_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
      char chunk[4096];
      const ssize_t got = ::read(output_, chunk, sizeof chunk);
      if (got <= 0) return occurrences(text) >= count;
      output_text_.append(chunk, static_cast<size_t>(got));
    }
    return true;
  }

  void press_key() { EXPECT_EQ(::write(keys_, "x", 1), 1); }

  // The exit status, after the rest of the output.
  int finish() {
    wait_for("\x01never", 1);
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string& output() const { return output_text_; }

 private:
  size_t occurrences(const std::string& text) const {
    size_t count = 0;
    for (size_t at = output_text_.find(text); at != std::string::npos; at = output_text_.find(text, at + 1)) ++count;
    return count;
  }

  pid_t pid_ = -1;
  int keys_ = -1;
  int output_ = -1;
  std::string output_text_;
};

TEST_F(LoopDevice, ASetRestoresFromOneDriveWhoseFloppiesAreChangedAtThePrompts) {
  const fs::path data = scratch_ / "data.bin";
  std::string content;
  for (uint32_t i = 0; i < 300000; ++i) content += static_cast<char>((i * 7919u) >> 3);
  std::ofstream(data, std::ios::binary) << content;
  const fs::path set = scratch_ / "set";
  const fixture_tools::command_result made = fixture_tools::run_command(
      quoted(MKSET_PATH) + " --capacity 120K " + quoted(set.string()) + " " + quoted(data.string() + "=C:\\DATA.BIN"));
  ASSERT_EQ(made.status, 0) << made.output;
  ASSERT_TRUE(fs::exists(set / "disk3"));
  ASSERT_FALSE(fs::exists(set / "disk4"));
  std::vector<std::string> disks;
  for (int n = 1; n <= 3; ++n) {
    const std::string name = "disk" + std::to_string(n);
    disks.push_back(floppy(name + ".img", quoted((set / name).string()) + "/*"));
  }
  ATTACH_OR_SKIP(drive, disks[0]);
  const fs::path out = scratch_ / "out";
  fs::create_directory(out);

  running_program program({QUOBRANT_PATH, "--drive", "A=" + drive->path(), "--drive", "C=" + out.string(), "C:"},
                          scratch_.path());
  ASSERT_TRUE(program.started());
  const std::string prompt = "Press any key when ready or ctrl-C to cancel operation...\n";
  ASSERT_TRUE(program.wait_for(prompt, 1)) << program.output();
  ASSERT_TRUE(drive->change(disks[1]));
  program.press_key();
  ASSERT_TRUE(program.wait_for(prompt, 2)) << program.output();
  program.press_key();  // disk 2 is still in
  ASSERT_TRUE(program.wait_for(prompt, 3)) << program.output();
  ASSERT_TRUE(drive->empty());
  program.press_key();  // nothing in the drive
  ASSERT_TRUE(program.wait_for(prompt, 4)) << program.output();
  ASSERT_TRUE(drive->insert(disks[2]));
  program.press_key();
  EXPECT_EQ(program.finish(), 0) << program.output();
  EXPECT_EQ(program.output(),
            "\nRestoring to file: C:\\DATA.BIN ... Reading disk 1...\n"
            "\a\nInsert disk number 2 in drive A:\n" + prompt +
            "Restoring to file: C:\\DATA.BIN ... Reading disk 2...\n"
            "\a\nInsert disk number 3 in drive A:\n" + prompt +
            "\n\a\aIncorrect disk inserted...\n"
            "\a\nInsert disk number 3 in drive A:\n" + prompt +
            "\n\a\aIncorrect disk inserted...\n"
            "\a\nInsert disk number 3 in drive A:\n" + prompt +
            "Restoring to file: C:\\DATA.BIN ... Reading disk 3...\n");
  EXPECT_EQ(read_host_file(out / "DATA.BIN"), content);
}

// A block device that the user may not read is refused before the program
// starts, in words.
TEST_F(LoopDevice, ABlockDeviceThatCannotBeOpenedIsRefusedInWords) {
  SKIP_WITHOUT(setpriv);
  const fs::path one = scratch_ / "ONE";
  std::ofstream(one) << "one";
  ATTACH_OR_SKIP(drive, floppy("disk.img", quoted(one.string())));
  const fixture_tools::command_result refused = fixture_tools::run_command(
      quoted(setpriv.path) + " --reuid=65534 --regid=65534 --clear-groups " + quoted(QUOBRANT_PATH) +
      " --drive A=" + drive->path() + " -l");
  ASSERT_NE(refused.status, -1) << "cannot run " << setpriv.path;
  EXPECT_EQ(refused.output,
            "quobrant: --drive A=" + drive->path() + ": a block device that cannot be opened: permission denied\n");
  EXPECT_TRUE(WIFEXITED(refused.status) && WEXITSTATUS(refused.status) == 2) << refused.status;
}

}  // namespace
