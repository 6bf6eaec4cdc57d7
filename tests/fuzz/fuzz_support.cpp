/*
 * Lets fuzz targets compare directory trees before and after a run and examine what the run
 * printed. The scratch directory and the capture file inside it are made on first use and then
 * shared by later calls. A failed removal, write or redirection goes through check, which aborts.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "scratch_dir.h"

namespace fuzz {

namespace fs = std::filesystem;

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

const fs::path& scratch_root() {
  static const scratch_dir scratch;
  return scratch.path();
}

tree snapshot(const fs::path& dir) {
  tree found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(dir, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const std::string name = fs::relative(it->path(), dir).string();
    // Links are tested first because is_directory follows them and would record a link to a
    // directory as a directory.
    if (it->is_symlink()) {
      found[name] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      found[name + "/"] = "";
    } else {
      // The bytes, then the modification time and the permissions.
      found[name] = read_host_file(it->path()) + '\0' +
                    std::to_string(it->last_write_time().time_since_epoch().count()) + ' ' +
                    std::to_string(static_cast<unsigned>(it->status().permissions()));
    }
  }
  return found;
}

void empty_directory(const fs::path& dir) {
  fs::create_directories(dir);
  // A run may have left a directory without write permission in it.
  for (const fs::directory_entry& entry : fs::directory_iterator(dir))
    check(remove_tree(entry.path()), "emptying a scratch directory");
}

void write_file(const fs::path& path, std::span<const uint8_t> bytes) {
  check(write_host_bytes(path, bytes), "writing a scratch file");
}

std::string take_stdout() {
  static int capture = -1;
  std::fflush(stdout);
  if (capture < 0) {
    const fs::path file = scratch_root() / "stdout";
    capture = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    check(capture >= 0 && dup2(capture, STDOUT_FILENO) >= 0, "catching standard output");
    // Text flushed before this point went to the old standard output, so the first call has
    // nothing to give.
    return {};
  }
  std::string printed;
  char block[4096];
  for (off_t at = 0;;) {
    const ssize_t got = pread(capture, block, sizeof block, at);
    if (got <= 0) break;
    printed.append(block, static_cast<size_t>(got));
    at += got;
  }
  // Both descriptors share one offset, which pread leaves alone and ftruncate does not reset.
  // Without the seek, output after a 10-byte capture would start at offset 10, behind ten zero
  // bytes.
  check(ftruncate(capture, 0) == 0 && lseek(STDOUT_FILENO, 0, SEEK_SET) == 0, "rewinding standard output");
  return printed;
}

bool console_text_is_clean(const std::string& printed) {
  for (const char c : printed) {
    // Where char is signed, E9h would be -23 and count as below 20h; unsigned, it is 233 and
    // passes.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 || byte == 0x7F) && byte != '\n' && byte != '\a') return false;
  }
  return true;
}

}  // namespace fuzz
