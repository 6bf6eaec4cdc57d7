// Archive images: the parent's side. The child that runs libdsk is
// archive_child.cpp; what it says is decoded by archive_reply.cpp.
#include "dos/images/archive_image.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <vector>

#include "dos/images/archive_formats.h"
#include "dos/images/archive_reply.h"
#include "dos/unix/archive_sandbox.h"
#include "dos/unix/host_file.h"
#include "dos/unix/media.h"

namespace {

using steady = std::chrono::steady_clock;

// A fresh directory for libdsk's temporary files, removed with all that the
// child left in it.
class temp_dir {
 public:
  temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quobrant-archive.XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  ~temp_dir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The child, killed and reaped however the parent leaves it.
class child_process {
 public:
  explicit child_process(pid_t pid) : pid_(pid) {}
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;
  ~child_process() {
    if (reaped_) return;
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

  // Whether the child exits with status 0 by the deadline; a child still
  // running then is killed.
  bool ends_well_by(steady::time_point deadline, archive_child_ending* ending) {
    int status = 0;
    for (;;) {
      const pid_t ended = waitpid(pid_, &status, WNOHANG);
      if (ended == pid_) break;
      if (ended < 0 && errno != EINTR) return false;
      if (steady::now() >= deadline) {
        ending->out_of_time = true;
        return false;
      }
      const timespec pause{0, 1000000};
      nanosleep(&pause, nullptr);
    }
    reaped_ = true;
    if (WIFSIGNALED(status)) ending->signal = WTERMSIG(status);
    if (WIFEXITED(status)) ending->exit_status = WEXITSTATUS(status);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
};

int milliseconds_until(steady::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 60000));
}

// Feeds the reply to the decoder until the child closes the pipe. false
// when the deadline passes first or the reply goes wrong.
bool read_reply(int fd, steady::time_point deadline, archive_reply_decoder* decoder, archive_child_ending* ending) {
  std::array<uint8_t, 65536> chunk;
  for (;;) {
    pollfd waiting{fd, POLLIN, 0};
    const int ready = poll(&waiting, 1, milliseconds_until(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) ending->out_of_time = true;
    if (ready <= 0) return false;
    const ssize_t got = read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!decoder->feed(std::span(chunk).first(static_cast<size_t>(got)))) {
      ending->bad_reply = true;
      return false;
    }
  }
}

}  // namespace

archive_result read_archive_image(const std::string& host_path, archive_image* image, std::string* why) {
  return read_archive_image_bounded(host_path, archive_bounds{}, image, why);
}

archive_result read_archive_image_bounded(const std::string& host_path, const archive_bounds& bounds,
                                          archive_image* image, std::string* why, archive_child_ending* ending) {
  archive_child_ending unreported;
  if (ending == nullptr) ending = &unreported;
  *ending = archive_child_ending{};
  *image = archive_image{};
  why->clear();
  // What cannot be opened here, or is not a regular file, is for the
  // caller to report as it does for any disk.
  std::vector<uint8_t> leading;
  if (!leading_bytes_of_image(host_path, &leading)) return archive_result::not_archive;
  const std::span<const uint8_t> leading_bytes(leading);
  if (!archive_images_supported()) return refuse_archive_without_libdsk(leading_bytes, why);
  // The answer libdsk would give for a raw image, without the cost of a
  // process for every raw disk of a set.
  if (begins_as_boot_sector(leading_bytes) && !named_as_cfi(host_path)) return archive_result::not_archive;

  const steady::time_point deadline = steady::now() + std::chrono::milliseconds(bounds.time_ms);
  const temp_dir scratch;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    *why = an_image_of(archive_format_by_magic(leading_bytes)) + " that cannot be read";
    return archive_result::refused;
  }
  unique_fd reading(ends[0]);
  unique_fd writing(ends[1]);
  const pid_t pid = fork();
  if (pid == 0) {
    reading = unique_fd();
    run_archive_child(host_path, scratch.path(), writing.get(), bounds.fault);
  }
  writing = unique_fd();
  archive_reply_decoder decoder;
  if (pid < 0) return decoder.finish(false, leading_bytes, image, why);
  child_process child(pid);
  ending->ran = true;
  const bool whole = read_reply(reading.get(), deadline, &decoder, ending);
  reading = unique_fd();  // a child still writing then meets a closed pipe
  const bool good_end = whole && child.ends_well_by(deadline, ending);
  return decoder.finish(good_end, leading_bytes, image, why);
}
