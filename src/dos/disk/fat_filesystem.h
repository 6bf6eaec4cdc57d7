// A read-only FAT12 or FAT16 file system over the sectors of a disk
// (sectors.h): a raw image, a decoded archive image or a real drive. The
// volume is the whole medium, or the first FAT12 or FAT16 partition of a
// medium with an MBR partition table; FAT16 volumes are read up to 2 GB.
//
// Use:
//   fat_filesystem_open checks the boot sector and its BIOS parameter block and
//     reads what every use needs: the FAT (the first copy, or the next
//     one when the first has sectors that cannot be read or is plainly
//     invalid) and the root directory. Nothing else is read until it is
//     needed, and what is read of directories is kept, so that a floppy is
//     read at most once. A medium that holds no such volume is refused with
//     a short reason for the host-option error line.
//   fat_filesystem_lookup finds a file or directory by its DOS names below the
//     root, each matched against the 8.3 names without regard to ASCII
//     case; fat_filesystem_list gives the live entries of a directory.
//   fat_filesystem_file follows a file's cluster chain once; fat_filesystem_read
//     then reads the file at any offset.
//
// Damage that the open cannot see is reported when it is met, with the DOS
// error that a damaged disk gives:
//   dos_sector_not_found  the data lies in no cluster of the disk: a chain
//                         leads to cluster 0, 1, a bad-cluster mark or a
//                         number beyond the last cluster, or ends before
//                         the size in the directory entry is reached;
//   dos_general_failure   a chain comes back to a cluster it has passed;
//   dos_data_error        a sector that the data or a directory needs
//                         cannot be read (sectors.h);
//   dos_drive_not_ready   the medium has gone, or another has taken its
//                         place, since the volume was opened.
// Whatever the bytes hold, nothing reads outside the volume's sectors.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dos/disk/sectors.h"

enum class fat_type : uint8_t { fat12, fat16 };

// Where things lie on the volume, from the BIOS parameter block. Sector
// numbers are the volume's own (bytes_per_sector each) and count from its
// boot sector; data clusters are numbered from 2 to cluster_count + 1.
struct fat_layout {
  uint64_t volume_start;  // the boot sector, in 512-byte sectors of the medium
  uint8_t partition;      // 1 to 4: the MBR entry that holds the volume; 0: none
  uint16_t bytes_per_sector;
  uint8_t sectors_per_cluster;
  uint8_t fat_count;
  uint8_t fat_in_use;  // 0 for the first copy, 1 for the second, ...
  uint8_t media;
  uint16_t root_entries;
  uint32_t total_sectors;
  uint32_t fat_start;  // the first copy
  uint16_t sectors_per_fat;
  uint32_t root_start;
  uint32_t data_start;
  uint16_t cluster_count;
  fat_type type;
};

// A subdirectory's cluster as far as it could be read, and the error that
// stopped the read (0 when nothing did).
struct fat_directory_cluster {
  std::vector<uint8_t> bytes;
  uint16_t error;
};

// A volume open for reading: its layout, its medium, and what has been
// read of it. Only the functions below use the members beyond layout.
struct fat_filesystem {
  fat_layout layout;
  std::unique_ptr<sector_source> source;
  std::vector<uint8_t> fat;   // the copy in use, as far as the clusters need it
  std::vector<uint8_t> root;  // the root directory, whole
  std::map<uint16_t, fat_directory_cluster> directory_clusters;  // read so far
  uint64_t directory_bytes = 0;
  // The sectors that a read of the medium failed on, open included; shared,
  // so that a disk keeps them after the volume has gone from its drive.
  std::shared_ptr<sector_notes> read_failures = std::make_shared<sector_notes>();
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

// How every refusal of a boot sector's fields begins: the medium holds no
// sign of a DOS volume that a person would know by name (a FAT32 or exFAT
// volume, a partitioned disk and an image cut short are said otherwise),
// and the host may put better words in its place.
inline constexpr std::string_view fat_field_refusal = "not a FAT12 or FAT16 disk image: ";

// Opens the volume on a medium. On refusal returns nothing and *why (when
// why is not null) holds the reason, such as "not a FAT12 or FAT16 disk
// image: sectors per cluster is 0" or "a FAT32 volume: quobrant reads
// FAT12 and FAT16 volumes"; on success *why is "".
std::optional<fat_filesystem> fat_filesystem_open(std::unique_ptr<sector_source> source, std::string* why);
// When the medium holds fewer sectors than the volume's boot sector
// describes (an image cut short, a read that stopped early): "PATH holds
// 716,800 of the 1,474,560 bytes its boot sector describes; sectors past its
// end cannot be read", naming the medium by shown_path. "" when the medium
// holds the whole volume. The volume is read as far as it goes: only what
// lies past the end is lost, and it is reported where it is needed.
std::string fat_filesystem_short_medium(fat_filesystem& image, const std::string& shown_path);
// The same over image bytes in memory (a copy is kept); a last sector that
// the bytes do not fill cannot be read.
std::optional<fat_filesystem> fat_filesystem_from_bytes(std::span<const uint8_t> bytes, std::string* why);

// Reads count 512-byte sectors of the volume from first (0 is its boot
// sector) into out, as sector_source::read does.
uint16_t fat_filesystem_read_sectors(fat_filesystem& image, uint64_t first, uint32_t count, std::span<uint8_t> out,
                                uint32_t* good);

// What the run knows of the medium's unreadable sectors, into notes: the
// reads that failed on it, the sectors past the end of a medium shorter
// than its volume, and what the medium itself knows (a format's flags).
void fat_filesystem_note_known_sectors(fat_filesystem& image, sector_notes& notes);

// Finds the file or directory that the names lead to below the root; no
// names is the root itself. Returns 0 and *found; dos_path_not_found when a
// name before the last is missing or not a directory; dos_file_not_found
// when the last is missing; a damage error when the directory that should
// hold the name cannot be read to its end. A name that is no 8.3 name
// (over 8 characters, an extension over 3, a second dot) is missing.
uint16_t fat_filesystem_lookup(fat_filesystem& image, std::span<const std::string> names, fat_entry* found);

// The live entries of a directory, in disk order: long-name entries, the
// volume label, deleted entries and "." and ".." are passed over; an entry
// whose first byte is 00h ends the directory. Returns 0, or a damage error
// with the entries read before the damage.
uint16_t fat_filesystem_list(fat_filesystem& image, const fat_entry& directory, std::vector<fat_entry>* entries);

// Follows the cluster chain of a file entry, as far as its size needs.
fat_file fat_filesystem_file(const fat_filesystem& image, const fat_entry& entry);

// Reads up to buffer.size() bytes of the file from offset, never past the
// size in its entry, and at most 65535 as a DOS read. *done is always set:
// the bytes read, 0 at or past the end. Returns 0, or a damage error with
// the bytes before the damage read: file.damage when the read reaches past
// the clusters, dos_data_error at a sector that cannot be read.
uint16_t fat_filesystem_read(fat_filesystem& image, const fat_file& file, uint32_t offset, std::span<uint8_t> buffer,
                        uint16_t* done);

// "NAME.EXT" from the stored 8.3 name, padding taken off ("NAME" when the
// extension is empty).
std::string fat_entry_name(const fat_entry& entry);

// The bytes in the clusters that the FAT marks free.
uint64_t fat_filesystem_free_bytes(const fat_filesystem& image);
