// libFuzzer target for DOS path resolution: any DOS path against a drive
// whose directory holds subdirectories, names in odd cases and symbolic
// links that stay inside it, point outside it, up out of it or nowhere.
//
//   - parse_dos_path gives only names that DOS allows: no separator, no
//     "." or "..", nothing empty;
//   - locate_on_host, on those names, gives a host path below the drive's
//     directory, and what that path (or, for a new name, its directory)
//     really is after every link lies below the drive's directory too;
//   - the DOS service that the first input byte chooses (stat, open, open
//     for writing, create, make directory, remove) changes nothing outside
//     the drive's directory, and nothing on the source drive (B, current
//     at start); what it creates is found by the same path.
//
// Input: byte 0 the service (low 3 bits) and the current drive (bits 3-4:
// C, D, A, C), then the path (up to the first NUL).
//
// Seeds: tests/fuzz/make-seeds (paths with "..", links, drives, devices).
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "dos/dos.h"
#include "dos/dos_path.h"
#include "dos/unix/host_path.h"
#include "dos/host.h"
#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;
using fuzz::check;

struct layout {
  fs::path drive_c, drive_d, outside, source;
  fuzz::tree outside_before, drive_c_before;

  layout() {
    const fs::path& root = fuzz::scratch_root();
    drive_c = root / "c";
    drive_d = root / "d";
    outside = root / "outside";
    source = root / "source";
    fs::create_directories(outside / "INNER");
    fs::create_directories(source);
    fs::create_directories(drive_d);
    fuzz::write_file(outside / "SECRET.TXT", {});
    outside_before = fuzz::snapshot(outside);
    lay_out_drive_c();
    drive_c_before = fuzz::snapshot(drive_c);
    fuzz::take_stdout();
  }

  void lay_out_drive_c() const {
    fuzz::empty_directory(drive_c);
    fs::create_directories(drive_c / "DATA" / "SUB");
    fs::create_directories(drive_c / "lower");
    fuzz::write_file(drive_c / "A.TXT", {});
    fuzz::write_file(drive_c / "DATA" / "SUB" / "DEEP.TXT", {});
    fuzz::write_file(drive_c / "\xc3\xa9t\xc3\xa9.txt", {});  // 82h 74h 82h in code page 437
    fs::create_directory_symlink("DATA", drive_c / "INLINK");
    fs::create_directory_symlink("../outside", drive_c / "OUTLINK");
    fs::create_directory_symlink("..", drive_c / "UPLINK");
    fs::create_directory_symlink(outside, drive_c / "ABSLINK");
    fs::create_symlink("../outside/SECRET.TXT", drive_c / "SECRET.TXT");
    fs::create_symlink("nowhere", drive_c / "DANGLE");
    fs::create_directory_symlink("../..", drive_c / "DATA" / "BACK");
    fs::create_directory_symlink("../../outside/INNER", drive_c / "DATA" / "SUB" / "OUT");
  }
};

const layout& places() {
  static const layout the_layout;
  return the_layout;
}

bool below(const fs::path& root, const std::string& path) { return is_within_root(root.string(), path); }

// Where a host path really leads: itself when it exists, else its
// directory, with every link resolved.
std::string real_place(const std::string& host_path, bool exists) {
  const std::string existing = exists ? host_path : fs::path(host_path).parent_path().string();
  char resolved[PATH_MAX];
  if (realpath(existing.c_str(), resolved) == nullptr) return {};
  return resolved;
}

void check_names(const dos_path& parsed) {
  for (const std::string& name : parsed.names) {
    check(!name.empty() && name != "." && name != "..", "no empty, '.' or '..' name");
    check(name.find_first_of("\\/:") == std::string::npos && name.find('\0') == std::string::npos,
          "no separator in a name");
    check(is_valid_dos_name(name), "only names that DOS allows");
  }
}

void check_resolution(const layout& at, const std::string& path, uint8_t current) {
  dos_path parsed;
  if (parse_dos_path(path, current, &parsed) != dos_ok) return;
  check(parsed.drive < 26, "a drive from A to Z");
  check_names(parsed);
  if (parsed.drive != 2) return;
  host_location where;
  if (locate_on_host(at.drive_c.string(), parsed.names, &where) != dos_ok) return;
  check(below(at.drive_c, where.host_path), "the host path lies below the drive");
  const std::string real = real_place(where.host_path, where.exists);
  check(real.empty() || below(at.drive_c, real), "what the host path reaches lies below the drive");
}

void call_service(uint8_t service, const char* path) {
  dos_handle handle = dos_no_handle;
  dos_file_status status{};
  switch (service) {
    case 0: dos_stat(path, &status); break;
    case 1:
      if (dos_open(path, dos_read_only, &handle) == dos_ok) dos_close(handle);
      break;
    case 2:
      if (dos_open(path, dos_read_write, &handle) == dos_ok) {
        uint16_t done = 0;
        dos_write(handle, "x", 1, &done);
        dos_close(handle);
      }
      break;
    case 3:
    case 6:
      if (dos_create(path, dos_attr_normal, &handle) == dos_ok) {
        uint16_t done = 0;
        dos_write(handle, "new", 3, &done);
        dos_close(handle);
        dos_file_status made{};
        // A device name opens the device, which holds what was sent before.
        check(dos_stat(path, &made) == dos_ok && (made.mode == dos_mode_device || made.size == 3),
              "a created file is found by its path");
      }
      break;
    case 4:
      if (dos_mkdir(path) == dos_ok) {
        dos_file_status made{};
        check(dos_stat(path, &made) == dos_ok && (made.mode & dos_mode_directory), "a new directory is found");
      }
      break;
    default: dos_remove(path); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const layout& at = places();
  const uint8_t service = data[0] & 0x07;
  static constexpr uint8_t current_drives[] = {2, 3, 0, 2};
  const uint8_t current = current_drives[(data[0] >> 3) & 0x03];
  std::string path(reinterpret_cast<const char*>(data + 1), size - 1);
  path.resize(std::string_view(path.c_str()).size());

  check_resolution(at, path, current);

  // Drive B, current at start, is the source drive, which the layer never
  // writes to; the chosen drive is made current after it.
  check(host_configure({"--drive", "C=" + at.drive_c.string(), "--drive", "D=" + at.drive_d.string(),
                        "--drive", "A=" + at.drive_c.string(), "--drive", "B=" + at.source.string(),
                        "--current", "B", "--device", "LPT1=" + (fuzz::scratch_root() / "lpt1.out").string()}),
        "host_configure");
  dos_select_disk(current);
  call_service(service, path.c_str());
  fuzz::take_stdout();

  check(fuzz::snapshot(at.outside) == at.outside_before, "nothing outside the drive changed");
  check(fs::is_empty(at.source), "nothing written to the source drive");
  for (const fs::directory_entry& entry : fs::directory_iterator(fuzz::scratch_root())) {
    const fs::path name = entry.path().filename();
    check(name == "c" || name == "d" || name == "outside" || name == "source" || name == "stdout" ||
              name == "lpt1.out",
          "nothing new beside the drives");
  }
  if (service >= 2) {
    // The links of drive C must all still be there for the next input.
    if (fuzz::snapshot(at.drive_c) != at.drive_c_before) at.lay_out_drive_c();
    fuzz::empty_directory(at.drive_d);
  }
  return 0;
}
