// The two seams of the layer: a disk that a drive holds, and a file that a
// DOS handle stands for. One type per kind of disk (a host directory, a
// disk image) and per kind of open file implements them; the DOS services
// work only through these interfaces.
//
// Every function returns 0 or a DOS error code, as the services do.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"
#include "dos/host_identity.h"

class created_files;
class sector_notes;

// What the source drive's disks are on the host, asked at each write: the
// disk in the source drive changes as the run goes.
using source_identities = std::function<std::vector<host_identity>()>;

// An open file or device behind a DOS handle. Destroying it closes it.
class dos_file {
 public:
  virtual ~dos_file() = default;

  // Reads up to buffer.size() bytes; fewer only at the end of the file (or
  // what a device has). *done is always set.
  virtual uint16_t read(std::span<uint8_t> buffer, uint16_t* done) = 0;
  // Writes the buffer. A full disk, a closed pipe or the file-size limit
  // give a short count with 0 returned, as DOS reports a full disk. An
  // empty buffer sets the file's length to the current position, as DOS
  // function 40h does with CX = 0. *done is always set.
  virtual uint16_t write(std::span<const uint8_t> buffer, uint16_t* done) = 0;
  // Moves the position; a position past the end is allowed. Devices stay
  // at position 0.
  virtual uint16_t seek(int32_t offset, dos_origin origin, uint32_t* position) = 0;
  virtual uint16_t length(uint32_t* length) = 0;
  virtual uint16_t get_datetime(uint16_t* date, uint16_t* time) = 0;
  virtual uint16_t set_datetime(uint16_t date, uint16_t time) = 0;
  // The bits of the IOCTL device information word that the file knows:
  // for a device dos_devinfo_is_device and the raw bit; for a file on a
  // disk 0 (the handle table adds the drive number and the "not written"
  // bit).
  virtual uint16_t device_info() = 0;
  // IOCTL 4401h with DH already checked to be 0.
  virtual uint16_t set_device_info(uint16_t info) = 0;
  // 3Eh, before the handle lets the file go: a file that create made
  // takes its name here. An error means the file did not keep what was
  // written to it.
  virtual uint16_t close() { return dos_ok; }
};

// The names of a path below a drive's root (CP437 bytes, as dos_path.h
// gives them); an empty list is the root itself.
using dos_names = std::vector<std::string>;

// A disk in a drive.
class dos_disk {
 public:
  virtual ~dos_disk() = default;

  // 3Dh: an existing file, never a directory.
  virtual uint16_t open(const dos_names& path, dos_access access, std::unique_ptr<dos_file>* file) = 0;
  // 3Ch: creates the file, or cuts an existing one to length 0; open for
  // reading and writing. created is the machine's record of the host files
  // that this run's creates made (created_files.h), for a disk over host
  // files to consult and keep up to date, here and at remove.
  virtual uint16_t create(const dos_names& path, uint16_t attributes, created_files& created,
                          std::unique_ptr<dos_file>* file) = 0;
  virtual uint16_t stat(const dos_names& path, dos_file_status* status) = 0;
  virtual uint16_t make_directory(const dos_names& path) = 0;
  virtual uint16_t remove(const dos_names& path, created_files& created) = 0;
  virtual uint16_t free_space(uint64_t* free_bytes) = 0;
  // The host directory or image file that holds the disk (canonical), or
  // "" when it has none: the layer keeps every write out of the source
  // drive's disks by what they are on the host.
  virtual std::string host_path() const { return {}; }
  // Where an existing file of the disk lies below host_path(), as the
  // host names it (UTF-8 where the host's names are), for the run's
  // report; nullopt for a disk that is no host directory.
  virtual std::optional<std::string> host_name_of(const dos_names&) { return std::nullopt; }
  // Tells a disk over host files what it must never write into: the
  // source drive's disks. A disk that cannot be written ignores it.
  virtual void guard_sources(source_identities) {}
  // The names of the files in the root, as the disk holds them: what a
  // drive with a sequence of disks reads to learn which disk of a set each
  // one is. dos_invalid_function for a disk that cannot say.
  virtual uint16_t root_names(std::vector<std::string>* names) {
    names->clear();
    return dos_invalid_function;
  }

  // Why the disk cannot be used, for a stand-in that keeps the place of a
  // disk that could not be opened (unusable_disk.h); empty for any other.
  virtual std::string_view refusal() const { return {}; }
  // Why the bytes that the disk's files read may be wrong (a constant
  // text, sector_source::doubt), as a driver reports a status that the
  // program asks for: empty for a disk whose bytes are trusted.
  virtual std::string_view doubt() { return {}; }
  // What the run knows of the disk's unreadable sectors (sector_notes.h),
  // into notes, for its record: nothing for a disk that has no sectors (a
  // host directory). It may read the medium, as a use of the disk does.
  virtual void note_known_sectors(sector_notes&) {}

  // The disk has left its drive (the next of a sequence has taken its
  // place): what it kept of its medium may go. Files open on it stay
  // readable.
  virtual void taken_out() {}
};

// The disk at a host path given with --drive: a host directory, a disk
// image file (raw, or an archive format), or a block device (a real drive,
// a loop device). map_path, when not empty, is a GNU ddrescue map of a raw
// image (--map). Returns nullptr and the reason, for a person, when the
// path cannot be a disk. The disk is in its drive; taken_out() when it is
// not.
std::shared_ptr<dos_disk> open_host_disk(const std::string& host_path, std::string* reason);
std::shared_ptr<dos_disk> open_host_disk(const std::string& host_path, const std::string& map_path,
                                         std::string* reason);
// As open_host_disk, for --salvage: an image whose check of the whole
// fails (a CopyQM image whose checksum does not hold) is a disk all the
// same, whose doubt() says so.
std::shared_ptr<dos_disk> open_host_disk_in_doubt(const std::string& host_path, const std::string& map_path,
                                                  std::string* reason);
