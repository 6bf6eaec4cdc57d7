// Block devices as drives with removable media: a floppy drive, a USB
// floppy drive, a loop device.
//
// The device is opened afresh for every read and every check, and closed
// again at once: opening is what makes the kernel look at the drive for a
// new medium, and a device that nobody holds open can be emptied (a loop
// device detached) between two reads. The kernel counts every medium that
// a disk has seen (BLKGETDISKSEQ, Linux 5.15 on); a count other than the
// one the medium was opened with is another floppy. Where the kernel has
// no such count, every use of the disk is taken as a new medium, so that
// each lookup reads the floppy's FAT and root afresh: slower, but a new
// floppy is always seen at the next use after a prompt.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/fs.h>
#endif

#include <cerrno>
#include <cstddef>
#include <optional>
#include <utility>

#include "dos/unix/host_io.h"
#include "dos/unix/media.h"

namespace {

// DOS tries a sector three times before it reports the error.
constexpr int dos_tries = 3;

bool means_no_medium(int error) { return error == ENOMEDIUM || error == ENXIO || error == ENODEV; }

std::optional<uint64_t> disk_sequence(int fd) {
#ifdef BLKGETDISKSEQ
  uint64_t sequence = 0;
  if (::ioctl(fd, BLKGETDISKSEQ, &sequence) == 0) return sequence;
#else
  (void)fd;
#endif
  return std::nullopt;
}

uint64_t device_bytes(int fd) {
#ifdef BLKGETSIZE64
  uint64_t bytes = 0;
  if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) return bytes;
#endif
  const off_t end = ::lseek(fd, 0, SEEK_END);
  return end > 0 ? static_cast<uint64_t>(end) : 0;
}

class block_device_sectors : public sector_source {
 public:
  block_device_sectors(std::string path, std::optional<uint64_t> sequence, uint64_t sectors)
      : path_(std::move(path)), sequence_(sequence), sectors_(sectors) {}

  uint64_t sector_count() override { return sectors_; }

  uint16_t read(uint64_t first, uint32_t count, std::span<uint8_t> out, uint32_t* good) override {
    *good = 0;
    const owned_fd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0 || !same_medium(fd.get())) return dos_drive_not_ready;
    const uint32_t held = first >= sectors_ ? 0 : static_cast<uint32_t>(std::min<uint64_t>(count, sectors_ - first));
    const auto read_run = [&fd](uint64_t at, uint32_t sectors, std::span<uint8_t> into) {
      if (read_fully(fd.get(), at * dos_sector_bytes, into.first(size_t{sectors} * dos_sector_bytes))) return run_result::read;
      return means_no_medium(errno) ? run_result::no_medium : run_result::failed;
    };
    const uint16_t error = read_with_retries(read_run, first, held, out, good, dos_tries);
    if (error != dos_ok) return error;
    return held < count ? uint16_t{dos_data_error} : uint16_t{dos_ok};
  }

  bool changed() override {
    if (changed_) return true;
    const owned_fd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    changed_ = fd.get() < 0 || !sequence_ || !same_medium(fd.get());
    return changed_;
  }

 private:
  // The same count of media, and a medium of the same size (a detached
  // loop device keeps its count but holds nothing). With no count to go
  // by, only the size can tell.
  bool same_medium(int fd) {
    if ((!sequence_ || disk_sequence(fd) == sequence_) && device_bytes(fd) / dos_sector_bytes == sectors_) return true;
    changed_ = true;
    return false;
  }

  std::string path_;
  std::optional<uint64_t> sequence_;
  uint64_t sectors_;
  bool changed_ = false;
};

class block_device_path : public medium_source {
 public:
  explicit block_device_path(std::string path) : path_(std::move(path)) {}

  uint16_t open_medium(std::unique_ptr<sector_source>* source, std::string* why) override {
    const owned_fd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
      const int error = errno;
      if (means_no_medium(error)) {
        *why = "no disk in the drive";
        return dos_drive_not_ready;
      }
      *why = "a block device that cannot be opened: " + host_error_text(error);
      return dos_general_failure;
    }
    const uint64_t sectors = device_bytes(fd.get()) / dos_sector_bytes;
    if (sectors == 0) {
      *why = "no disk in the drive";
      return dos_drive_not_ready;
    }
    *source = std::make_unique<block_device_sectors>(path_, disk_sequence(fd.get()), sectors);
    return dos_ok;
  }

 private:
  std::string path_;
};

}  // namespace

std::unique_ptr<medium_source> block_device_medium(const std::string& path) {
  return std::make_unique<block_device_path>(path);
}
