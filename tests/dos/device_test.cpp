// Character devices: bare names open their host files, which are created
// and appended to; IOCTL words report devices.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "dos/dos.h"
#include "dos/host.h"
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

}  // namespace
