#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace fuzz {

namespace fs = std::filesystem;

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

namespace {

struct scratch_directory {
  fs::path path;
  scratch_directory() {
    std::string pattern = (fs::temp_directory_path() / "quobrant-fuzz.XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    // The drives' roots are canonical paths, so the checks compare those.
    path = fs::canonical(pattern);
  }
  ~scratch_directory() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

}  // namespace

const fs::path& scratch_root() {
  static scratch_directory scratch;
  return scratch.path;
}

tree snapshot(const fs::path& dir) {
  tree found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(dir, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const std::string name = fs::relative(it->path(), dir).string();
    if (it->is_symlink()) {
      found[name] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      found[name + "/"] = "";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      // The bytes, then the modification time and the permissions.
      found[name] = std::string(std::istreambuf_iterator<char>(in), {}) + '\0' +
                    std::to_string(it->last_write_time().time_since_epoch().count()) + ' ' +
                    std::to_string(static_cast<unsigned>(it->status().permissions()));
    }
  }
  return found;
}

void empty_directory(const fs::path& dir) {
  fs::create_directories(dir);
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    // A test may have left a directory without write permission.
    std::error_code ignored;
    if (entry.is_directory() && !entry.is_symlink())
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(entry.path());
  }
}

void write_file(const fs::path& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  check(out.good(), "writing a scratch file");
}

std::string take_stdout() {
  static int capture = -1;
  std::fflush(stdout);
  if (capture < 0) {
    const fs::path file = scratch_root() / "stdout";
    capture = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    check(capture >= 0 && dup2(capture, STDOUT_FILENO) >= 0, "catching standard output");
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
  check(ftruncate(capture, 0) == 0 && lseek(STDOUT_FILENO, 0, SEEK_SET) == 0, "rewinding standard output");
  return printed;
}

bool console_text_is_clean(const std::string& printed) {
  for (const char c : printed) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 || byte == 0x7F) && byte != '\n' && byte != '\a') return false;
  }
  return true;
}

}  // namespace fuzz
