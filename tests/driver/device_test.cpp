// The program sends a set to a device that stops taking bytes: the layer
// fails the write as a write fault once nothing has moved for its stall
// limit (30 seconds, shortened here in-process), and the user is told
// "Error writing to device" with status 2, never left waiting for ever.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup_set.h"
#include "dos/dos.h"
#include "dos/host.h"
#include "fifo_reader.h"
#include "scratch_dir.h"

namespace {

// Standard output into a file for the length of one run.
class captured_stdout {
 public:
  explicit captured_stdout(const std::string& path)
      : file_(open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)), saved_(dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    dup2(file_, STDOUT_FILENO);
  }
  captured_stdout(const captured_stdout&) = delete;
  captured_stdout& operator=(const captured_stdout&) = delete;
  ~captured_stdout() { restore(); }

  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    close(file_);
    saved_ = -1;
  }

 private:
  int file_;
  int saved_;
};

// quobrant_main with the program's arguments, to its end; the exit status.
int run_quobrant(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  try {
    dos_exit(static_cast<uint8_t>(quobrant_main(static_cast<int>(arguments.size()), argv.data())));
  } catch (const host_exit& end) {
    return end.status;
  }
}

class DeviceThatStops : public ::testing::Test {
 protected:
  void SetUp() override { host_reset(); }
  void TearDown() override {
    host_set_exit_throws(false);
    host_set_device_stall_limit(std::chrono::seconds(30));
    host_reset();
  }

  scratch_dir scratch;
};

TEST_F(DeviceThatStops, TheRunEndsWithErrorWritingToDeviceAndStatus2) {
  struct stop_case {
    const char* what;
    uint8_t method;
    const char* dialogue;
  };
  const stop_case cases[] = {
      {"stored copy", 0,
       "\nRestoring to file: PRN ... Reading disk 1...\n"
       "Error writing to device: PRN\n"},
      {"expanded", 1,
       "\nRestoring to file: PRN ... Reading disk 1...\n"
       "\nError writing to device: PRN\n"},
  };
  for (const stop_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string set_dir = scratch.make_dir(std::string("set-") + c.what);
    set_file file;
    for (int line = 0; line < 20000; ++line) {
      const std::string text = std::to_string(line * 7919 % 100003) + "\n";
      file.data.insert(file.data.end(), text.begin(), text.end());
    }
    file.path = "C:\\DATA\\NUMBERS.TXT";
    file.method = c.method;
    write_set(build_set(set_options{}, std::span(&file, 1)), set_dir);

    const std::string printer = set_dir + "/printer";
    fifo_reader reader(printer);  // open, and never read
    ASSERT_TRUE(reader.is_open());
    ASSERT_TRUE(host_configure({"--drive", "A=" + set_dir + "/disk1", "--device", "PRN=" + printer}));
    host_set_device_stall_limit(std::chrono::milliseconds(200));
    host_set_exit_throws(true);

    const std::string printed = set_dir + "/stdout";
    captured_stdout capture(printed);
    auto run = std::async(std::launch::async, [] { return run_quobrant({"quobrant", "PRN"}); });
    const bool hung = run.wait_for(std::chrono::minutes(1)) == std::future_status::timeout;
    while (run.wait_for(std::chrono::milliseconds(10)) == std::future_status::timeout) reader.drain();
    const int status = run.get();
    capture.restore();

    EXPECT_FALSE(hung) << "the run waited for the device for a minute";
    EXPECT_EQ(status, 2);
    EXPECT_EQ(read_host_file(printed), c.dialogue);
  }
}

}  // namespace
