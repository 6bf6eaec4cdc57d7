// A read-only FAT12 or FAT16 file system in a raw sector image: the disk
// that --drive gives when its path is a regular file (a floppy of 160 KB
// to 2.88 MB, or a FAT16 volume of up to 32 MB with no partition table).
//
// Use:
//   fat_image_open (or fat_image_from_bytes) checks the boot sector and
//     its BIOS parameter block and reads the volume into memory; a file
//     that is no such image is refused with a short reason for the
//     host-option error line. After that no host file is involved.
//   fat_image_lookup finds a file or directory by its DOS names below the
//     root, each matched against the 8.3 names without regard to ASCII
//     case; fat_image_list gives the live entries of a directory.
//   fat_image_file follows a file's cluster chain once; fat_image_read
//     then reads the file at any offset.
//
// Damage that the open cannot see (a cluster outside the disk, a chain
// that loops or ends before the file does) is reported when it is met,
// with the DOS error that a damaged disk gives:
//   dos_sector_not_found  the data lies in no cluster of the disk: a chain
//                         leads to cluster 0, 1, a bad-cluster mark or a
//                         number beyond the last cluster, or ends before
//                         the size in the directory entry is reached;
//   dos_general_failure   a chain comes back to a cluster it has passed.
// Whatever the bytes hold, nothing reads outside the image.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

enum class fat_type : uint8_t { fat12, fat16 };

// Where things lie on the volume, from the BIOS parameter block. Sector
// numbers count from the boot sector; data clusters are numbered from 2 to
// cluster_count + 1.
struct fat_layout {
  uint16_t bytes_per_sector;
  uint8_t sectors_per_cluster;
  uint8_t fat_count;
  uint8_t media;
  uint16_t root_entries;
  uint32_t total_sectors;
  uint32_t fat_start;  // the first FAT, the one that is read
  uint16_t sectors_per_fat;
  uint32_t root_start;
  uint32_t data_start;
  uint16_t cluster_count;
  fat_type type;
};

struct fat_image {
  fat_layout layout;
  std::vector<uint8_t> volume;  // total_sectors * bytes_per_sector bytes
};

// A directory entry, or the root (which has none of its own).
struct fat_entry {
  // The 8.3 name as stored: 8 bytes of name and 3 of extension, padded with
  // spaces; a first byte 05h (the stand-in for E5h) is given back as E5h.
  std::array<char, 11> short_name;
  uint8_t attributes;
  bool is_directory;
  uint32_t size;  // 0 for a directory
  uint16_t date;  // last write, DOS packed forms
  uint16_t time;
  uint16_t first_cluster;  // 0 for the root and for an empty file
};

// A file ready for reading: its entry and the clusters that hold its data,
// in order, as far as the chain is sound.
struct fat_file {
  fat_entry entry;
  std::vector<uint16_t> clusters;
  // 0 when the clusters cover the whole size; else the DOS error for a read
  // that reaches past them.
  uint16_t damage;
};

// Opens the image at a host path and reads its volume into memory (the
// file is closed again before the call returns). On refusal returns
// nothing and *why (when why is not null) holds the reason, such as "not a
// FAT12 or FAT16 disk image: sectors per cluster is 0"; on success *why is
// "".
std::optional<fat_image> fat_image_open(const std::string& host_path, std::string* why);
// The same over image bytes already in memory (a copy is kept).
std::optional<fat_image> fat_image_from_bytes(std::span<const uint8_t> bytes, std::string* why);

// Finds the file or directory that the names lead to below the root; no
// names is the root itself. Returns 0 and *found; dos_path_not_found when a
// name before the last is missing or not a directory; dos_file_not_found
// when the last is missing; a damage error when the directory that should
// hold the name cannot be read to its end. A name that is no 8.3 name
// (over 8 characters, an extension over 3, a second dot) is missing.
uint16_t fat_image_lookup(const fat_image& image, std::span<const std::string> names, fat_entry* found);

// The live entries of a directory, in disk order: long-name entries, the
// volume label, deleted entries and "." and ".." are passed over; an entry
// whose first byte is 00h ends the directory. Returns 0, or a damage error
// with the entries read before the damage.
uint16_t fat_image_list(const fat_image& image, const fat_entry& directory, std::vector<fat_entry>* entries);

// Follows the cluster chain of a file entry, as far as its size needs.
fat_file fat_image_file(const fat_image& image, const fat_entry& entry);

// Reads up to buffer.size() bytes of the file from offset, never past the
// size in its entry, and at most 65535 as a DOS read. *done is always set:
// the bytes read, 0 at or past the end. Returns 0, or file.damage (with the
// bytes before the damage read) when the read reaches past the clusters.
uint16_t fat_image_read(const fat_image& image, const fat_file& file, uint32_t offset, std::span<uint8_t> buffer,
                        uint16_t* done);

// "NAME.EXT" from the stored 8.3 name, padding taken off ("NAME" when the
// extension is empty).
std::string fat_entry_name(const fat_entry& entry);

// The bytes in the clusters that the FAT marks free.
uint64_t fat_image_free_bytes(const fat_image& image);
