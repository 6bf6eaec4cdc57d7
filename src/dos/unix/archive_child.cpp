// The child that decodes an archive image with libdsk (archive_sandbox.h).
#include "dos/unix/archive_sandbox.h"

#include <unistd.h>

#if QUOBRANT_HAVE_LIBDSK

#include <fcntl.h>
#include <seccomp.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <libdsk.h>

#include "dos/images/formats.h"
#include "dos/images/squeezed.h"
#include "dos/images/archive_formats.h"
#include "dos/images/archive_reply.h"

namespace {

// The reply pipe, where settle_descriptors puts it.
constexpr int reply_fd_number = 3;

// A decompressed image lives in a temporary file while libdsk opens it; no
// floppy's image comes near this, a decompression bomb soon does.
constexpr rlim_t max_temp_file_bytes = 16 << 20;
// What a floppy's decoding needs is a few megabytes; the bound stops a
// damaged length field from taking the machine's memory, and the time it
// takes to fill it.
constexpr rlim_t more_address_space = rlim_t{256} << 20;
// libdsk writes a sector's bytes where it is told to, but a damaged image
// can claim sectors far larger than the geometry says: room for the largest
// sector a floppy controller knows keeps such a write inside the buffer.
constexpr size_t sector_buffer_bytes = 32768;
constexpr size_t batch_bytes = 65536;

// Ends the child at once: no exit handler of the parent's program, no
// flushing of its buffered output, and none of the sanitizers' work at
// exit (their leak check stops the world with calls the filters forbid).
[[noreturn]] void end_child(int status) {
  syscall(SYS_exit_group, status);
  __builtin_unreachable();
}

// Writes all of bytes to the reply pipe. A parent that has stopped reading
// has given up on this child, which then simply ends.
void send(std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(reply_fd_number, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) end_child(1);
    done += static_cast<size_t>(wrote);
  }
}

void send(const std::vector<uint8_t>& bytes) { send(std::span<const uint8_t>(bytes)); }

// Standard input and output become /dev/null (libdsk's messages are not
// quobrant's dialogue, and a stray exit must not flush the parent's
// buffered output a second time), the reply pipe becomes descriptor 3, and
// nothing else of the parent's stays open.
void settle_descriptors(int reply_fd) {
  const int kept = fcntl(reply_fd, F_DUPFD, 10);
  const int null_fd = open("/dev/null", O_RDWR);
  if (kept < 0 || null_fd < 0) end_child(1);
  for (int standard = 0; standard < 3; ++standard)
    if (dup2(null_fd, standard) < 0) end_child(1);
  if (dup2(kept, reply_fd_number) < 0) end_child(1);
  if (close_range(reply_fd_number + 1, ~0U, 0) != 0)
    for (int fd = reply_fd_number + 1, last = static_cast<int>(sysconf(_SC_OPEN_MAX)); fd < last && fd < 65536; ++fd)
      close(fd);
}

// The address space the process has mapped, from /proc/self/statm (its
// first field, in pages); 0 when that cannot be read.
rlim_t address_space_in_use() {
  const int fd = open("/proc/self/statm", O_RDONLY);
  if (fd < 0) return 0;
  char text[128] = {};
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  rlim_t pages = 0;
  for (ssize_t at = 0; at < got && text[at] >= '0' && text[at] <= '9'; ++at) pages = pages * 10 + (text[at] - '0');
  return pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

void set_limits() {
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);  // a crash here is an answer, not a bug report
  const rlimit temp_files{max_temp_file_bytes, max_temp_file_bytes};
  setrlimit(RLIMIT_FSIZE, &temp_files);
  // Counted from what the process already holds: a sanitizer's shadow
  // memory is terabytes of reserved address space.
  if (const rlim_t in_use = address_space_in_use(); in_use > 0) {
    const rlimit memory{in_use + more_address_space, in_use + more_address_space};
    setrlimit(RLIMIT_AS, &memory);
  }
}

// ---- The two seccomp filters ----

// A system call by name, skipped where this architecture has no such call.
void add_rule(scmp_filter_ctx filter, uint32_t action, const char* name, std::span<const scmp_arg_cmp> args = {}) {
  const int number = seccomp_syscall_resolve_name(name);
  if (number == __NR_SCMP_ERROR) return;
  seccomp_rule_add_array(filter, action, number, static_cast<unsigned>(args.size()), args.data());
}

void allow(scmp_filter_ctx filter, std::initializer_list<const char*> names) {
  for (const char* name : names) add_rule(filter, SCMP_ACT_ALLOW, name);
}

// Calls that are refused with an error rather than fatal, so that libdsk
// goes its own way when they fail (removing a temporary file, asking
// whether a descriptor is a terminal).
void refuse(scmp_filter_ctx filter, int error, std::initializer_list<const char*> names) {
  for (const char* name : names) add_rule(filter, SCMP_ACT_ERRNO(static_cast<uint32_t>(error)), name);
}

// What the child needs at any time: memory, reading what it holds open,
// and ending.
void allow_running(scmp_filter_ctx filter) {
  allow(filter, {"read", "readv", "pread64", "lseek", "fstat", "newfstatat", "brk", "mmap", "munmap", "mremap",
                 "mprotect", "madvise", "futex", "rt_sigreturn", "rt_sigprocmask", "sigaltstack", "getpid",
                 "gettid", "clock_gettime", "exit", "exit_group"});
  refuse(filter, ENOTTY, {"ioctl"});
}

// While libdsk opens the image: it reads its configuration and the image,
// and a compressed image is expanded into a new temporary file. Existing
// files open for reading only, so that no driver can write to the image
// (libdsk asks for read and write first, and falls back to read-only);
// files may be created only as new ones. No process, signal or network;
// nothing removed or renamed.
scmp_filter_ctx opening_filter() {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
  if (filter == nullptr) return nullptr;
  allow_running(filter);
  allow(filter, {"write", "writev", "close", "fcntl", "stat", "lstat", "statx", "access", "faccessat",
                 "faccessat2", "getdents64", "getuid", "geteuid", "getgid", "getegid", "getrandom", "prctl",
                 "seccomp"});
  const auto open_rule = [filter](uint32_t action, scmp_datum_t mask, scmp_datum_t value) {
    const scmp_arg_cmp flags[] = {SCMP_A2(SCMP_CMP_MASKED_EQ, mask, value)};
    add_rule(filter, action, "openat", flags);
  };
  // Read-only and not truncating (Linux truncates even a read-only open),
  // or a new file; asking to write an existing file fails with EACCES,
  // and anything else is fatal. The rules are disjoint.
  const scmp_datum_t mode = O_ACCMODE, create = O_CREAT, exclusive = O_EXCL, truncate = O_TRUNC;
  open_rule(SCMP_ACT_ALLOW, mode | truncate, O_RDONLY);
  open_rule(SCMP_ACT_ALLOW, create | exclusive, create | exclusive);
  open_rule(SCMP_ACT_ERRNO(EACCES), mode | create, O_WRONLY);
  open_rule(SCMP_ACT_ERRNO(EACCES), mode | create, O_RDWR);
  refuse(filter, EPERM, {"unlink", "unlinkat", "rename", "renameat", "renameat2", "truncate", "ftruncate",
                         "mkdir", "mkdirat", "rmdir", "chmod", "fchmod", "fchmodat", "utime", "utimes",
                         "utimensat", "link", "linkat", "symlink", "symlinkat"});
  refuse(filter, EACCES, {"socket", "connect"});
  return filter;
}

// While libdsk decodes: nothing is opened, and only the reply pipe (and
// the /dev/null standing in for standard output and error) is written.
scmp_filter_ctx decoding_filter() {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
  if (filter == nullptr) return nullptr;
  allow_running(filter);
  const scmp_arg_cmp to_reply[] = {SCMP_A0(SCMP_CMP_LE, reply_fd_number)};
  add_rule(filter, SCMP_ACT_ALLOW, "write", to_reply);
  add_rule(filter, SCMP_ACT_ALLOW, "writev", to_reply);
  refuse(filter, EACCES, {"openat", "open"});
  return filter;
}

bool load(scmp_filter_ctx filter) {
  if (filter == nullptr) return false;
  const bool loaded = seccomp_load(filter) == 0;
  seccomp_release(filter);
  return loaded;
}

// ---- Opening the image ----

void misbehave_if_asked(archive_child_fault fault) {
  if (fault == archive_child_fault::crash) std::abort();
  if (fault == archive_child_fault::hang) {
    volatile uint64_t spin = 0;
    for (;;) spin = spin + 1;
  }
}

[[noreturn]] void refuse_image(refusal_reason reason, uint32_t figure) {
  send(refusal_record(reason, figure));
  end_child(0);
}

// An image that libdsk's compression layer expands: libdsk's own detection
// then runs on what it expands to.
DSK_PDRIVER open_compressed(const char* path, std::string_view compression) {
  const archive_format* known = archive_format_by_key(compression);
  send(trying_record(known != nullptr ? compression : "compressed"));
  DSK_PDRIVER driver = nullptr;
  if (dsk_open(&driver, path, nullptr, nullptr) != DSK_ERR_OK) refuse_image(refusal_reason::unreadable, 0);
  const std::string_view name = dsk_drvname(driver);
  if (name != "raw" && archive_format_by_key(name) != nullptr) send(trying_record(name));
  // A squeeze whose expansion quobrant's own readers did not take for
  // theirs (open_own_expansion), but which libdsk's driver of such a format
  // takes: libdsk would give the sectors that the format marks bad as good
  // bytes, and quobrant's reader found no such image to read.
  if (compression == "sq" && own_floppy_format_by_key(name) != nullptr) refuse_image(refusal_reason::unreadable, 0);
  return driver;
}

// The first bytes of the file, for the signatures in archive_formats.
std::vector<uint8_t> leading_bytes(const std::string& path) {
  std::vector<uint8_t> bytes(64);
  const int fd = open(path.c_str(), O_RDONLY);
  const ssize_t got = fd < 0 ? 0 : read(fd, bytes.data(), bytes.size());
  if (fd >= 0) close(fd);
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}

// Whether libdsk has a driver of that name.
bool is_libdsk_driver(std::string_view key) {
  char* name = nullptr;
  for (int index = 0; dsk_type_enum(index, &name) == DSK_ERR_OK && name != nullptr; ++index)
    if (key == name) return true;
  return false;
}

// Finds the image's format as libdsk's own detection does, trying its
// drivers in its order up to the raw one, which takes any file; only the
// file formats known by name are tried (the others are drives, a
// directory, a remote server). Each is announced before it is tried, so
// that a driver that crashes names the image. A raw file ends the child.
//
// libdsk's detection stops at the first driver that fails otherwise than
// by saying that the file is not its own. Here a failure stops it only
// when the file bears that driver's signature: some drivers fail so on any
// file shorter than their header, which would make an empty or a text
// file an image that cannot be read; and some say "not mine" of a damaged
// image of their own (an ImageDisk record of an unknown type), which libdsk
// then reads as raw bytes, and which is an image that cannot be read. The
// driver that the signature names is tried first, on its own: libdsk's
// probe opens the file three times for each driver it tries.
DSK_PDRIVER open_image(const std::string& host_path) {
  // A name that libdsk could take for a remote drive ("serial:", "fork:")
  // is made a plain path first.
  const std::string path = host_path.starts_with('/') ? host_path : "./" + host_path;
  DSK_PDRIVER driver = nullptr;
  std::string compression;
  if (dsk_open(&driver, path.c_str(), "raw", nullptr) == DSK_ERR_OK) {
    if (const char* name = dsk_compname(driver)) compression = name;
    dsk_close(&driver);
  }
  if (!compression.empty()) return open_compressed(path.c_str(), compression);

  const std::vector<uint8_t> leading = leading_bytes(path);
  if (const archive_format* signed_as = archive_format_by_magic(leading);
      signed_as != nullptr && is_libdsk_driver(signed_as->key)) {
    send(trying_record(signed_as->key));
    const std::string key(signed_as->key);
    if (dsk_open(&driver, path.c_str(), key.c_str(), nullptr) == DSK_ERR_OK) return driver;
    refuse_image(refusal_reason::unreadable, 0);
  }
  char* name = nullptr;
  for (int index = 0; dsk_type_enum(index, &name) == DSK_ERR_OK && name != nullptr; ++index) {
    const std::string_view driver_name = name;
    if (driver_name == "raw") break;
    const archive_format* format = archive_format_by_key(driver_name);
    if (driver_name == "cfi" || format == nullptr) continue;
    send(trying_record(driver_name));
    if (dsk_open(&driver, path.c_str(), name, nullptr) == DSK_ERR_OK) return driver;
  }
  // CFI has no signature: libdsk never finds it from the content, and the
  // name is all there is to go by.
  if (named_as_cfi(host_path)) {
    send(trying_record("cfi"));
    if (dsk_open(&driver, path.c_str(), "cfi", nullptr) == DSK_ERR_OK) return driver;
    refuse_image(refusal_reason::unreadable, 0);
  }
  // A signature that no driver took: a TeleDisk image whose compressed
  // form libdsk would not expand, say.
  if (const archive_format* signed_as = archive_format_by_magic(leading)) {
    send(trying_record(signed_as->key));
    refuse_image(refusal_reason::unreadable, 0);
  }
  send(raw_record());
  end_child(0);
}

// ---- Decoding ----

// libdsk's probe gives a layout even for an image that holds no sector at
// all (128-byte sectors, say): the first sector of the first track tells
// a disk of other sectors from one that has none.
[[noreturn]] void refuse_sector_size(DSK_PDRIVER driver, const DSK_GEOMETRY& geometry) {
  DSK_FORMAT first{};
  const dsk_err_t error = dsk_psecid(driver, &geometry, 0, 0, &first);
  if (error == DSK_ERR_NOTIMPL) first.fmt_secsize = geometry.dg_secsize;
  else if (error != DSK_ERR_OK || first.fmt_secsize == 0) refuse_image(refusal_reason::no_layout, 0);
  refuse_image(refusal_reason::sector_size, static_cast<uint32_t>(std::min<size_t>(first.fmt_secsize, UINT32_MAX)));
}

// The sectors go out in batches of about 64 KiB: a write per sector would
// cost two system calls on each side for every 513 bytes.
class sector_batch {
 public:
  sector_batch() { batch_.reserve(batch_bytes + 1 + dos_sector_bytes); }
  sector_batch(const sector_batch&) = delete;
  sector_batch& operator=(const sector_batch&) = delete;

  // A flagged sector is never read as data, so its bytes go as zeros
  // whatever the reader gave.
  void add(std::span<const uint8_t> sector, bool unreadable) {
    batch_.push_back(unreadable ? 1 : 0);
    if (unreadable) batch_.insert(batch_.end(), dos_sector_bytes, 0);
    else batch_.insert(batch_.end(), sector.begin(), sector.begin() + dos_sector_bytes);
    if (batch_.size() >= batch_bytes) flush();
  }
  void flush() {
    send(batch_);
    batch_.clear();
  }

 private:
  std::vector<uint8_t> batch_;
};

// The sectors in logical order (cylinder, head, sector), each with its
// flag. DOS numbers the sectors of a track from 1. libdsk's probe of a disk
// whose first sector is missing takes the lowest number it finds instead,
// which would shift every sector of the reader by one, so the numbering is
// DOS's whatever the probe says.
void send_sectors(DSK_PDRIVER driver) {
  DSK_GEOMETRY geometry{};
  if (dsk_getgeom(driver, &geometry) != DSK_ERR_OK) refuse_image(refusal_reason::no_layout, 0);
  if (geometry.dg_secsize != dos_sector_bytes) refuse_sector_size(driver, geometry);
  const uint64_t count = uint64_t{geometry.dg_cylinders} * geometry.dg_heads * geometry.dg_sectors;
  if (count == 0) refuse_image(refusal_reason::no_layout, 0);
  if (count > max_archive_sectors)
    refuse_image(refusal_reason::too_large, static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX)));
  geometry.dg_secbase = 1;

  send(sectors_header(static_cast<uint32_t>(count)));
  sector_batch batch;
  std::vector<uint8_t> buffer(sector_buffer_bytes);
  for (dsk_pcyl_t cylinder = 0; cylinder < geometry.dg_cylinders; ++cylinder)
    for (dsk_phead_t head = 0; head < geometry.dg_heads; ++head)
      for (dsk_psect_t sector = 0; sector < geometry.dg_sectors; ++sector) {
        std::fill(buffer.begin(), buffer.begin() + dos_sector_bytes, 0);
        // Every error libdsk reports flags the sector, a data error too,
        // though libdsk gives its bytes then.
        const dsk_err_t error =
            dsk_pread(driver, &geometry, buffer.data(), cylinder, head, geometry.dg_secbase + sector);
        batch.add(buffer, error != DSK_ERR_OK);
      }
  batch.flush();
}

// ---- Squeezed images of the formats that quobrant reads itself ----

// A squeezed file is only a wrapper: libdsk would expand it and read what
// it holds with its own driver, which gives a sector that the format marks
// as having no good data (TeleDisk's skipped sectors, DSK's ST1 40h, EDSK's
// weak copies, a CopyQM block of no bytes) as good bytes, its filler or
// another sector's. The expansion of a format that quobrant reads itself is
// read here by quobrant's own reader, flags and all, as the file would be
// unsqueezed.
struct own_expansion {
  std::vector<uint8_t> bytes;
  std::unique_ptr<floppy_reader> reader;
};

// The whole file, up to one byte more than most; empty when it cannot be read.
std::vector<uint8_t> file_bytes_up_to(const std::string& path, size_t most) {
  std::vector<uint8_t> bytes(most + 1);
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return {};
  size_t held = 0;
  while (held < bytes.size()) {
    const ssize_t got = read(fd, bytes.data() + held, bytes.size() - held);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    held += static_cast<size_t>(got);
  }
  close(fd);
  bytes.resize(held);
  return bytes;
}

// The squeezed image's expansion, opened by quobrant's reader of its format;
// nullptr when the file is not squeezed or what it holds is no such format
// (libdsk's drivers then read it as before). A squeezed file that does not
// expand whole is refused here: nothing of it can be trusted.
std::unique_ptr<own_expansion> open_own_expansion(const std::string& path) {
  if (!begins_as_squeezed(leading_bytes(path))) return nullptr;
  send(trying_record("sq"));
  const std::vector<uint8_t> squeezed = file_bytes_up_to(path, squeezed_most_bytes);
  auto own = std::make_unique<own_expansion>();
  if (squeezed.size() > squeezed_most_bytes ||
      unsqueeze(squeezed, squeezed_most_bytes, &own->bytes) != unsqueeze_outcome::expanded)
    refuse_image(refusal_reason::unreadable, 0);
  const std::span<const uint8_t> expanded(own->bytes);
  const floppy_format* format = own_floppy_format(expanded.first(std::min(expanded.size(), floppy_signature_bytes)));
  if (format == nullptr) return nullptr;
  send(trying_record(format->key));
  own->reader = format->reader(floppy_bytes_reader(expanded));
  uint32_t figure = 0;
  if (const floppy_outcome outcome = own->reader->open(&figure); outcome != floppy_outcome::laid_out)
    refuse_image(refusal_reason_of(outcome), figure);
  return own;
}

void send_own_sectors(floppy_reader& reader) {
  send(sectors_header(static_cast<uint32_t>(reader.sector_count())));
  sector_batch batch;
  read_every_sector(reader,
                    [&batch](std::span<const uint8_t> sector, bool unreadable) { batch.add(sector, unreadable); });
  batch.flush();
}

void send_faulty_reply(archive_child_fault fault) {
  if (fault == archive_child_fault::garbage) {
    send(std::vector<uint8_t>{'Q', 'U', 'O', 0xff, 0x00});
    end_child(0);
  }
  if (fault == archive_child_fault::flood) {
    send(trying_record("imd"));
    send(sectors_header(max_archive_sectors));
    const std::vector<uint8_t> sector(1 + dos_sector_bytes, 0);
    for (;;) send(sector);
  }
}

}  // namespace

bool archive_images_supported() { return true; }

void run_archive_child(const std::string& path, const std::string& temp_dir, int reply_fd, archive_child_fault fault) {
  settle_descriptors(reply_fd);
  // The parent ignores these two (a full disk is a short write to DOS);
  // here a bound reached ends the child.
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);
  // libdsk's temporary files go where the parent removes them, and no
  // configuration of the user's changes how it reads an image.
  const std::string own_dir = temp_dir.empty() ? "/nonexistent" : temp_dir;
  setenv("TMPDIR", own_dir.c_str(), 1);
  setenv("HOME", own_dir.c_str(), 1);
  set_limits();

  // quobrant's own code reads a squeezed image of its own formats as the
  // program reads their files, bounded but outside the filters, which are
  // libdsk's (and which a sanitizer's checks of a virtual call would break).
  if (const std::unique_ptr<own_expansion> own = open_own_expansion(path)) {
    misbehave_if_asked(fault);
    send_own_sectors(*own->reader);
    end_child(0);
  }

  // Both filters are built before the first is loaded: building one takes
  // calls that the first does not allow.
  scmp_filter_ctx decoding = decoding_filter();
  if (!load(opening_filter())) refuse_image(refusal_reason::no_sandbox, 0);
  send_faulty_reply(fault);
  DSK_PDRIVER driver = open_image(path);
  misbehave_if_asked(fault);
  if (!load(decoding)) refuse_image(refusal_reason::no_sandbox, 0);
  send_sectors(driver);
  // Not dsk_close: closing may write, and the parent removes whatever
  // libdsk left.
  end_child(0);
}

#else  // a build without libdsk

bool archive_images_supported() { return false; }

void run_archive_child(const std::string&, const std::string&, int, archive_child_fault) { _exit(1); }

#endif
