// Raw image files: the sectors as they lie in the file, with the areas of a
// ddrescue map that were never rescued taken out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "dos/disk/rescue_map.h"
#include "dos/unix/host_io.h"
#include "dos/unix/media.h"

namespace {

struct map_file {
  std::string path;
  rescue_map map;
  struct stat state;
};

class raw_image_sectors : public sector_source {
 public:
  raw_image_sectors(std::string path, owned_fd fd, const struct stat& state, std::optional<map_file> map)
      : path_(std::move(path)), fd_(std::move(fd)), state_(state), map_(std::move(map)) {}

  uint64_t sector_count() override { return static_cast<uint64_t>(state_.st_size) / dos_sector_bytes; }

  uint16_t read(uint64_t first, uint32_t count, std::span<uint8_t> out, uint32_t* good) override {
    *good = 0;
    // A file rewritten in place under an open volume is another disk; one
    // replaced at the path still holds the old disk behind the descriptor.
    struct stat now;
    if (::fstat(fd_.get(), &now) != 0 || !same_file_state(now, state_)) {
      changed_ = true;
      return dos_drive_not_ready;
    }
    const uint32_t readable = readable_run(first, count);
    const auto read_run = [this](uint64_t at, uint32_t sectors, std::span<uint8_t> into) {
      return read_fully(fd_.get(), at * dos_sector_bytes, into.first(size_t{sectors} * dos_sector_bytes))
                 ? run_result::read
                 : run_result::failed;
    };
    const uint16_t error = read_with_retries(read_run, first, readable, out, good, 1);
    if (error != dos_ok) return error;
    return readable < count ? uint16_t{dos_data_error} : uint16_t{dos_ok};
  }

  bool changed() override {
    if (!changed_) {
      struct stat now;
      changed_ = ::fstat(fd_.get(), &now) != 0 || !same_file_state(now, state_) || !file_unchanged(path_, state_) ||
                 (map_ && !file_unchanged(map_->path, map_->state));
    }
    return changed_;
  }

 private:
  // How many sectors from first hold data: the file reaches them, and the
  // map (if any) says they were rescued.
  uint32_t readable_run(uint64_t first, uint32_t count) {
    const uint64_t held = sector_count();
    if (first >= held) return 0;
    uint64_t end = std::min<uint64_t>(first + count, held);
    if (map_) end = first_unfinished_byte(map_->map, first * dos_sector_bytes, end * dos_sector_bytes) / dos_sector_bytes;
    return static_cast<uint32_t>(end - first);
  }

  std::string path_;
  owned_fd fd_;
  struct stat state_;
  std::optional<map_file> map_;
  bool changed_ = false;
};

class raw_image_path : public medium_source {
 public:
  raw_image_path(std::string path, std::string map_path) : path_(std::move(path)), map_path_(std::move(map_path)) {}

  uint16_t open_medium(std::unique_ptr<sector_source>* source, std::string* why) override {
    owned_fd fd;
    struct stat state;
    if (const uint16_t error = open_image_file(path_, &fd, &state, why)) return error;
    std::optional<map_file> map;
    if (!map_path_.empty()) {
      map.emplace();
      map->path = map_path_;
      if (!read_rescue_map_file(map_path_, &map->map, &map->state, why)) return dos_general_failure;
    }
    *source = std::make_unique<raw_image_sectors>(path_, std::move(fd), state, std::move(map));
    return dos_ok;
  }

 private:
  std::string path_;
  std::string map_path_;
};

}  // namespace

bool read_fully(int fd, uint64_t offset, std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = 0;
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

size_t read_up_to(int fd, uint64_t offset, std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

uint16_t open_image_file(const std::string& path, owned_fd* fd, struct stat* state, std::string* why) {
  *fd = owned_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd->get() < 0) {
    // A missing image is an empty drive; anything else, a disk that
    // cannot be read.
    const int error = errno;
    *why = "a disk image that cannot be opened: " + host_error_text(error);
    return error == ENOENT ? dos_drive_not_ready : dos_general_failure;
  }
  if (::fstat(fd->get(), state) != 0 || !S_ISREG(state->st_mode)) {
    *why = "no longer a regular file";
    return dos_general_failure;
  }
  return dos_ok;
}

std::string host_error_text(int error) {
  std::string text = std::strerror(error);
  // "No such file" becomes "no such file"; "I/O error" keeps its capitals.
  if (text.size() >= 2 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z') && text[1] != '/')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

bool read_rescue_map_file(const std::string& path, rescue_map* map, struct stat* state, std::string* why) {
  // Without O_NONBLOCK, opening a named pipe waits for a writer, for ever
  // when there is none; a regular file reads the same either way.
  const owned_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0 || ::fstat(fd.get(), state) != 0) {
    *why = "a map file that cannot be opened: " + host_error_text(errno);
    return false;
  }
  if (!S_ISREG(state->st_mode)) {
    *why = "the map is not a regular file";
    return false;
  }
  if (static_cast<uint64_t>(state->st_size) > rescue_map_most_bytes) {
    *why = "a map file of " + std::to_string(state->st_size) + " bytes, more than a GNU ddrescue map of a disk";
    return false;
  }
  std::string text(static_cast<size_t>(state->st_size), '\0');
  if (!read_fully(fd.get(), 0, std::span(reinterpret_cast<uint8_t*>(text.data()), text.size()))) {
    *why = errno != 0 ? "the map file cannot be read: " + host_error_text(errno) : "the map file ended early";
    return false;
  }
  return parse_rescue_map(text, map, why);
}

std::unique_ptr<medium_source> raw_image_medium(const std::string& path, const std::string& map_path) {
  return std::make_unique<raw_image_path>(path, map_path);
}
