// Character devices: bare names open their host files, which are created
// and appended to; IOCTL words report devices; a device stays open to the
// end, its writes are done only when taken and fail when nothing moves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "dos/dos.h"
#include "dos/host.h"
#include "fifo_reader.h"
#include "scratch.h"

namespace {

class Devices : public ::testing::Test {
 protected:
  void SetUp() override { host_reset(); }
  void TearDown() override { host_reset(); }

  // Opens a device by name, writes text to it and closes it.
  static uint16_t send(const char* name, const std::string& text, bool by_create = false) {
    dos_handle handle = dos_no_handle;
    const uint16_t error =
        by_create ? dos_create(name, dos_attr_normal, &handle) : dos_open(name, dos_write_only, &handle);
    if (error != dos_ok) return error;
    uint16_t done = 0;
    dos_write(handle, text.data(), static_cast<uint16_t>(text.size()), &done);
    dos_close(handle);
    return done == text.size() ? dos_ok : dos_write_fault;
  }

  scratch_dir scratch;
};

TEST_F(Devices, DeviceFilesAreCreatedAndAppendedTo) {
  const std::string printer = scratch / "printer.out";
  const std::string serial = scratch / "serial.out";
  ASSERT_TRUE(host_configure({"--drive", "C=" + scratch.path().string(), "--device", "lpt1:=" + printer,
                              "--device=COM2=" + serial}));
  ASSERT_FALSE(host_exists(printer));
  EXPECT_EQ(send("LPT1", "one,"), dos_ok);
  EXPECT_EQ(send("lpt1", "two,"), dos_ok);
  EXPECT_EQ(send("LPT1:", "three,", true), dos_ok);  // 3Ch on a device opens it, never truncates
  EXPECT_EQ(send("Prn", "four"), dos_ok);            // PRN follows LPT1
  EXPECT_EQ(read_host_file(printer), "one,two,three,four");
  EXPECT_EQ(send("COM2", "serial"), dos_ok);
  EXPECT_EQ(read_host_file(serial), "serial");

  // With a drive or a directory the name is a plain file.
  EXPECT_EQ(send("C:\\LPT1", "file"), dos_file_not_found);
  EXPECT_EQ(send("C:LPT1", "file", true), dos_ok);
  EXPECT_EQ(read_host_file(scratch / "LPT1"), "file");
}

TEST_F(Devices, PrnMayHaveItsOwnFile) {
  const std::string printer = scratch / "lpt1.out";
  const std::string prn = scratch / "prn.out";
  ASSERT_TRUE(host_configure({"--device", "LPT1=" + printer, "--device", "PRN=" + prn}));
  EXPECT_EQ(send("PRN", "to prn"), dos_ok);
  EXPECT_EQ(read_host_file(prn), "to prn");
  EXPECT_FALSE(host_exists(printer));
}

TEST_F(Devices, IoctlReportsADeviceAndItsRawMode) {
  const std::string fifo = scratch / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string printer = scratch / "printer.out";
  ASSERT_TRUE(host_configure({"--device", "LPT2=" + fifo, "--device", "LPT3=" + printer}));

  // A pipe with no reader is refused at once rather than waited for.
  dos_handle handle = dos_no_handle;
  EXPECT_NE(dos_open("LPT2", dos_write_only, &handle), dos_ok);

  // A regular file standing for a device is a device to the program.
  ASSERT_EQ(dos_open("LPT3", dos_write_only, &handle), dos_ok);
  uint16_t info = 0;
  ASSERT_EQ(dos_ioctl_get_info(handle, &info), dos_ok);
  EXPECT_NE(info & dos_devinfo_is_device, 0);
  EXPECT_EQ(info & dos_devinfo_raw, 0);
  ASSERT_EQ(dos_ioctl_set_info(handle, static_cast<uint16_t>((info | dos_devinfo_raw) & 0x00FF)), dos_ok);
  ASSERT_EQ(dos_ioctl_get_info(handle, &info), dos_ok);
  EXPECT_NE(info & dos_devinfo_raw, 0);
  EXPECT_EQ(dos_ioctl_set_info(handle, 0x0120), dos_invalid_function);  // DH must be 0
  uint16_t done = 0;
  ASSERT_EQ(dos_write(handle, "a\nb", 3, &done), dos_ok);
  dos_close(handle);
  EXPECT_EQ(read_host_file(printer), "a\nb");

  dos_file_status status{};
  EXPECT_EQ(dos_stat("LPT3", &status), dos_ok);
  EXPECT_EQ(status.mode, dos_mode_device);
  EXPECT_EQ(dos_remove("LPT3"), dos_access_denied);
  EXPECT_EQ(dos_mkdir("COM1"), dos_access_denied);
}

// Raw mode on a terminal turns its output processing off, and the close
// puts the terminal back.
TEST_F(Devices, RawModeOnATerminalSendsEveryByteUnchangedUntilTheClose) {
  int master = -1;
  int slave = -1;
  char slave_name[256] = {};
  ASSERT_EQ(openpty(&master, &slave, slave_name, nullptr, nullptr), 0);
  termios before;
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ASSERT_NE(before.c_oflag & OPOST, 0u);
  ASSERT_TRUE(host_configure({"--device", std::string("COM1=") + slave_name}));

  dos_handle handle = dos_no_handle;
  ASSERT_EQ(dos_open("COM1", dos_write_only, &handle), dos_ok);
  uint16_t info = 0;
  ASSERT_EQ(dos_ioctl_get_info(handle, &info), dos_ok);
  ASSERT_EQ(dos_ioctl_set_info(handle, static_cast<uint16_t>((info | dos_devinfo_raw) & 0x00FF)), dos_ok);
  termios raw;
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  uint16_t done = 0;
  ASSERT_EQ(dos_write(handle, "a\nb", 3, &done), dos_ok);
  char got[16] = {};
  ASSERT_EQ(read(master, got, sizeof got), 3);
  EXPECT_EQ(std::string(got, 3), "a\nb");  // no carriage return added
  dos_close(handle);

  termios after;
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  close(slave);
  close(master);
}

// A reader at the other end of a device sees every file sent to it as one
// stream: closing the handle of one file is no end of file to it (which a
// reader such as cat takes for the end, losing what comes after), and PRN
// and LPT1 are the one device. The end comes with the machine's.
TEST_F(Devices, ADeviceStaysOpenToTheEndSoItsReaderSeesOneStream) {
  fifo_reader reader(scratch / "printer");
  ASSERT_TRUE(reader.is_open());
  ASSERT_TRUE(host_configure({"--device", "LPT1=" + (scratch / "printer")}));
  std::string got;
  for (const std::string name : {"PRN", "LPT1", "prn:"}) {
    const std::string file = "a file sent to " + name + ",";
    std::thread take([&] { got += reader.take(file.size()); });
    EXPECT_EQ(send(name.c_str(), file), dos_ok) << name;
    take.join();
    EXPECT_FALSE(reader.at_end()) << "the reader met an end of file after the file sent to " << name;
  }
  EXPECT_EQ(got, "a file sent to PRN,a file sent to LPT1,a file sent to prn:,");
  host_reset();
  EXPECT_TRUE(reader.at_end());
}

// On a pipe a write is done when the reader has taken its bytes: what a
// reader leaves in the pipe when it goes is not counted as written.
TEST_F(Devices, AWriteIsDoneOnlyWhenThePipesReaderHasTakenIt) {
  const std::string bytes = "0123456789";
  for (const size_t taken : {size_t{0}, size_t{4}, bytes.size()}) {
    SCOPED_TRACE("the reader takes " + std::to_string(taken) + " bytes and goes");
    const std::string fifo = scratch / ("fifo" + std::to_string(taken));
    fifo_reader reader(fifo);
    ASSERT_TRUE(reader.is_open());
    ASSERT_TRUE(host_configure({"--device", "LPT1=" + fifo}));
    dos_handle handle = dos_no_handle;
    ASSERT_EQ(dos_open("LPT1", dos_write_only, &handle), dos_ok);
    std::string got;
    std::thread take([&] {
      pollfd ready{reader.fd(), POLLIN, 0};
      poll(&ready, 1, 60000);
      if (taken > 0) got = reader.take(taken);
      reader.close_end();
    });
    uint16_t done = 0;
    EXPECT_EQ(write_unless_it_hangs(handle, bytes, &done, reader), dos_ok);
    take.join();
    EXPECT_EQ(done, taken);
    EXPECT_EQ(got, bytes.substr(0, taken));
    dos_close(handle);
  }
}

// A device that takes nothing for the stall limit fails the write as a
// write fault, whether its pipe has room for the bytes (they are never
// taken) or is full. Tests shorten the limit of 30 seconds.
TEST_F(Devices, AWriteThatMakesNoProgressFailsAsAWriteFault) {
  struct stall_case {
    const char* what;
    size_t size;
    int pipe_size;  // 0: as the host makes it
  };
  for (const stall_case& c : {stall_case{"room in the pipe", 10, 0}, stall_case{"a full pipe", 65535, 4096}}) {
    SCOPED_TRACE(c.what);
    const std::string fifo = scratch / ("fifo" + std::to_string(c.size));
    fifo_reader reader(fifo);  // never reads
    ASSERT_TRUE(reader.is_open());
    if (c.pipe_size > 0) {
      ASSERT_GE(fcntl(reader.fd(), F_SETPIPE_SZ, c.pipe_size), 0);
    }
    ASSERT_TRUE(host_configure({"--device", "COM1=" + fifo}));
    host_set_device_stall_limit(std::chrono::milliseconds(200));
    dos_handle handle = dos_no_handle;
    ASSERT_EQ(dos_open("COM1", dos_write_only, &handle), dos_ok);
    uint16_t done = 99;
    EXPECT_EQ(write_unless_it_hangs(handle, std::string(c.size, 'x'), &done, reader), dos_write_fault);
    EXPECT_EQ(done, 0);
    dos_close(handle);
  }
  host_set_device_stall_limit(std::chrono::seconds(30));
}

// The limit is on a device that takes nothing: a slow one that keeps
// taking bytes gets the whole write, however long it takes in all. Here a
// pipe of 4096 bytes takes 256 every 5 ms against a limit of one second:
// the write of 65535 bytes takes more than a second.
TEST_F(Devices, ASlowDeviceThatKeepsTakingBytesIsNotStalled) {
  fifo_reader reader(scratch / "slow");
  ASSERT_TRUE(reader.is_open());
  ASSERT_GE(fcntl(reader.fd(), F_SETPIPE_SZ, 4096), 0);
  ASSERT_TRUE(host_configure({"--device", "LPT2=" + (scratch / "slow")}));
  host_set_device_stall_limit(std::chrono::seconds(1));
  const std::string bytes(65535, 's');
  std::string got;
  std::thread take([&] {
    while (got.size() < bytes.size()) {
      const std::string piece = reader.take(std::min<size_t>(256, bytes.size() - got.size()));
      if (piece.empty()) break;
      got += piece;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  dos_handle handle = dos_no_handle;
  ASSERT_EQ(dos_open("LPT2", dos_write_only, &handle), dos_ok);
  uint16_t done = 0;
  EXPECT_EQ(write_unless_it_hangs(handle, bytes, &done, reader), dos_ok);
  EXPECT_EQ(done, bytes.size());
  dos_close(handle);
  host_reset();
  take.join();
  EXPECT_EQ(got, bytes);
  host_set_device_stall_limit(std::chrono::seconds(30));
}

// A device is opened without waiting, and reading one still waits for its
// bytes rather than failing while there are none yet.
TEST_F(Devices, ReadingADeviceWaitsForItsBytes) {
  const std::string fifo = scratch / "serial";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int writer_keeps_open = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer_keeps_open, 0);
  ASSERT_TRUE(host_configure({"--device", "COM2=" + fifo}));
  dos_handle handle = dos_no_handle;
  ASSERT_EQ(dos_open("COM2", dos_read_only, &handle), dos_ok);
  std::thread answer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(write(writer_keeps_open, "ok", 2), 2);
  });
  char got[8] = {};
  uint16_t done = 0;
  EXPECT_EQ(dos_read(handle, got, sizeof got, &done), dos_ok);
  answer.join();
  EXPECT_EQ(std::string(got, done), "ok");
  dos_close(handle);
  close(writer_keeps_open);
}

}  // namespace
