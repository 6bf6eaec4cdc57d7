// An image file open on a POSIX host (host_image_file.h).
#include <sys/stat.h>

#include <utility>

#include "dos/dos.h"
#include "dos/host_image_file.h"
#include "dos/unix/host_io.h"

namespace {

// Device, inode, size and modification time together identify the contents: a rewrite that keeps
// the size shows only in the two time values.
host_file_state state_of(const struct stat& status) {
  return host_file_state{{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
                          static_cast<uint64_t>(status.st_size), static_cast<uint64_t>(status.st_mtim.tv_sec),
                          static_cast<uint64_t>(status.st_mtim.tv_nsec)}};
}

class posix_image_file : public host_image_file {
 public:
  posix_image_file(std::string path, owned_fd fd, const struct stat& status)
      : path_(std::move(path)), fd_(std::move(fd)), status_(status), state_(state_of(status)) {}

  // A count below out.size() means the file ended or a read failed; the caller cannot tell which
  // from it.
  size_t read_at(uint64_t offset, std::span<uint8_t> out) override { return read_up_to(fd_.get(), offset, out); }
  const host_file_state& state() const override { return state_; }
  bool unchanged() override {
    struct stat now;
    // Asks the descriptor, so a rewrite in place shows, but a new file renamed onto the path does
    // not. A failed fstat counts as changed.
    return ::fstat(fd_.get(), &now) == 0 && same_file_state(now, status_);
  }
  bool unchanged_at_path() override { return file_unchanged(path_, status_); }

 private:
  std::string path_;
  owned_fd fd_;
  // Taken at opening and not refreshed, so both checks compare with that moment.
  struct stat status_;
  host_file_state state_;
};

}  // namespace

uint16_t open_host_image_file(const std::string& path, std::unique_ptr<host_image_file>* file, std::string* why) {
  owned_fd fd;
  struct stat status;
  // On failure *file keeps its old value and why has the reason.
  if (const uint16_t error = open_image_file(path, &fd, &status, why)) return error;
  *file = std::make_unique<posix_image_file>(path, std::move(fd), status);
  return dos_ok;
}
