// Archive image files (archive_image.h) as media: decoded into memory at
// every insertion; a new file at the path, or one whose size or time
// changed, is a new medium. And what a build that cannot decode them says
// of them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "dos/images/archive_formats.h"
#include "dos/unix/host_io.h"
#include "dos/unix/media.h"

namespace {

// Enough of the file's start for every signature in archive_formats.
constexpr size_t leading_bytes_size = 64;

// The decoded sectors, which never change, and the file they came from.
class decoded_sectors : public sector_source {
 public:
  decoded_sectors(std::unique_ptr<sector_source> decoded, std::string path, const struct stat& state)
      : decoded_(std::move(decoded)), path_(std::move(path)), state_(state) {}

  uint64_t sector_count() override { return decoded_->sector_count(); }
  uint16_t read(uint64_t first, uint32_t count, std::span<uint8_t> out, uint32_t* good) override {
    return decoded_->read(first, count, out, good);
  }
  bool changed() override {
    changed_ = changed_ || !file_unchanged(path_, state_);
    return changed_;
  }
  // The flags that the decoding sent for each sector.
  void note_known_sectors(sector_notes& notes) override { decoded_->note_known_sectors(notes); }

 private:
  std::unique_ptr<sector_source> decoded_;
  std::string path_;
  struct stat state_;
  bool changed_ = false;
};

class archive_path : public medium_source {
 public:
  explicit archive_path(std::string path) : path_(std::move(path)) {}

  uint16_t open_medium(std::unique_ptr<sector_source>* source, std::string* why) override {
    // The state is taken before the decoding, so that a file changed while
    // it is decoded is a new medium at the next use.
    struct stat state;
    if (::stat(path_.c_str(), &state) != 0) {
      *why = "the disk image is gone";
      return dos_drive_not_ready;
    }
    archive_image image;
    if (read_archive_image(path_, &image, why) != archive_result::decoded) {
      if (why->empty()) *why = "no longer an archive image";
      return dos_general_failure;
    }
    *source = archive_file_sectors(std::move(image), path_, state);
    return dos_ok;
  }

 private:
  std::string path_;
};

}  // namespace

bool leading_bytes_of_image(const std::string& path, std::vector<uint8_t>* leading) {
  const owned_fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat status;
  if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  leading->assign(leading_bytes_size, 0);
  const ssize_t got = ::pread(file.get(), leading->data(), leading->size(), 0);
  leading->resize(got > 0 ? static_cast<size_t>(got) : 0);
  return true;
}

archive_result refuse_archive_without_libdsk(std::span<const uint8_t> leading, std::string* why) {
  const archive_format* format = archive_format_by_magic(leading);
  if (format == nullptr) return archive_result::not_archive;
  *why = an_image_of(format) + ": this build of quobrant cannot read archive images (it was built without libdsk)";
  return archive_result::refused;
}

std::unique_ptr<sector_source> archive_file_sectors(archive_image image, const std::string& path,
                                                    const struct stat& state) {
  return std::make_unique<decoded_sectors>(sectors_of_archive(std::move(image)), path, state);
}

std::unique_ptr<medium_source> archive_medium(const std::string& path) { return std::make_unique<archive_path>(path); }
