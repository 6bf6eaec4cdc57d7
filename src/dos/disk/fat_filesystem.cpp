#include "dos/disk/fat_filesystem.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string_view>
#include <utility>

#include "dos/ascii.h"
#include "dos/bytes.h"
#include "dos/dos.h"

namespace {

// Offsets in the boot sector: the OEM name and the BIOS parameter block.
enum : size_t {
  boot_oem_name = 3,
  bpb_bytes_per_sector = 11,
  bpb_sectors_per_cluster = 13,
  bpb_reserved_sectors = 14,
  bpb_fat_count = 16,
  bpb_root_entries = 17,
  bpb_total_sectors_16 = 19,
  bpb_media = 21,
  bpb_sectors_per_fat = 22,
  bpb_total_sectors_32 = 32,
  bpb_fat32_sectors_per_fat = 36,
};

// Offsets in a master boot record: four 16-byte partition entries, then
// the signature 55h AAh that a boot sector carries as well.
enum : size_t {
  mbr_partition_table = 446,
  mbr_entry_bytes = 16,
  mbr_entry_status = 0,
  mbr_entry_type = 4,
  mbr_entry_first_sector = 8,
  mbr_entry_sector_count = 12,
  boot_signature = 510,
};

// Offsets in a 32-byte directory entry.
enum : size_t {
  entry_name = 0,
  entry_attributes = 11,
  entry_time = 22,
  entry_date = 24,
  entry_first_cluster = 26,
  entry_size = 28,
};

constexpr size_t entry_bytes = 32;
// FAT16 with 64 sectors of 512 bytes to a cluster, as DOS formats it.
constexpr uint64_t max_volume_bytes = uint64_t{2} << 30;
// Subdirectories read so far are kept up to this much; a damaged disk may
// chain one over every cluster.
constexpr uint64_t most_directory_bytes = 1u << 20;

// FAT12 has fewer than 4085 clusters, FAT16 fewer than 65525: the count of
// data clusters alone decides the FAT's width.
constexpr uint32_t fat12_cluster_limit = 4085;
constexpr uint32_t fat16_cluster_limit = 65525;

constexpr uint8_t attr_volume_label = 0x08;
constexpr uint8_t attr_long_name = 0x0F;  // read-only, hidden, system and label together
constexpr uint8_t attr_directory = 0x10;

constexpr uint8_t name_end_of_directory = 0x00;
constexpr uint8_t name_deleted = 0xE5;
constexpr uint8_t name_stands_for_e5 = 0x05;

uint64_t sectors_for_bytes(uint64_t bytes) { return (bytes + dos_sector_bytes - 1) / dos_sector_bytes; }

// ---- Boot sector and BIOS parameter block ----

using boot_sector = std::array<uint8_t, dos_sector_bytes>;

std::string refusal(const std::string& what) { return std::string(fat_field_refusal) + what; }

bool is_power_of_two(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// F0h for the larger floppies, F8h to FFh for fixed disks and the others.
bool is_media_descriptor(uint8_t media) { return media == 0xF0 || media >= 0xF8; }

uint32_t fat_bytes_needed(fat_type type, uint32_t cluster_count) {
  const uint32_t entries = cluster_count + 2;
  return type == fat_type::fat12 ? (entries * 3 + 1) / 2 : entries * 2;
}

// Checks the fields that say where everything lies and works out the
// layout. Returns "" or the reason for refusing the volume.
std::string check_fields(std::span<const uint8_t> boot, fat_layout* layout) {
  fat_layout l{};
  l.bytes_per_sector = le16(boot, bpb_bytes_per_sector);
  l.sectors_per_cluster = boot[bpb_sectors_per_cluster];
  l.fat_count = boot[bpb_fat_count];
  l.media = boot[bpb_media];
  l.root_entries = le16(boot, bpb_root_entries);
  l.sectors_per_fat = le16(boot, bpb_sectors_per_fat);
  const uint16_t reserved_sectors = le16(boot, bpb_reserved_sectors);
  const uint16_t total_sectors_16 = le16(boot, bpb_total_sectors_16);
  l.total_sectors = total_sectors_16 != 0 ? total_sectors_16 : le32(boot, bpb_total_sectors_32);

  if (l.bytes_per_sector < 512 || l.bytes_per_sector > 4096 || !is_power_of_two(l.bytes_per_sector))
    return refusal("bytes per sector is " + std::to_string(l.bytes_per_sector));
  if (!is_power_of_two(l.sectors_per_cluster))
    return refusal("sectors per cluster is " + std::to_string(l.sectors_per_cluster));
  if (reserved_sectors == 0) return refusal("no reserved sectors");
  if (l.fat_count == 0) return refusal("no FAT");
  if (l.root_entries == 0) return refusal("no root directory entries");
  if (l.sectors_per_fat == 0) return refusal("sectors per FAT is 0");
  if (!is_media_descriptor(l.media)) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02Xh", l.media);
    return refusal(std::string("media descriptor is ") + hex);
  }

  l.fat_start = reserved_sectors;
  l.root_start = l.fat_start + uint32_t{l.fat_count} * l.sectors_per_fat;
  const uint32_t root_bytes = uint32_t{l.root_entries} * static_cast<uint32_t>(entry_bytes);
  const uint32_t root_sectors = (root_bytes + l.bytes_per_sector - 1) / l.bytes_per_sector;
  l.data_start = l.root_start + root_sectors;
  if (l.total_sectors <= l.data_start || (l.total_sectors - l.data_start) / l.sectors_per_cluster == 0)
    return refusal("no room for data clusters in " + std::to_string(l.total_sectors) + " sectors");
  const uint32_t cluster_count = (l.total_sectors - l.data_start) / l.sectors_per_cluster;
  if (cluster_count >= fat16_cluster_limit)
    return refusal(std::to_string(cluster_count) + " clusters, too many for FAT16");
  l.cluster_count = static_cast<uint16_t>(cluster_count);
  l.type = cluster_count < fat12_cluster_limit ? fat_type::fat12 : fat_type::fat16;
  if (fat_bytes_needed(l.type, cluster_count) > uint32_t{l.sectors_per_fat} * l.bytes_per_sector)
    return refusal("the FAT is too small for " + std::to_string(cluster_count) + " clusters");
  const uint64_t volume_bytes = uint64_t{l.total_sectors} * l.bytes_per_sector;
  if (volume_bytes > max_volume_bytes) {
    return std::string(l.type == fat_type::fat12 ? "a FAT12" : "a FAT16") + " volume of " +
           std::to_string(volume_bytes) + " bytes: quobrant reads volumes of up to 2 GB";
  }
  *layout = l;
  return {};
}

// A boot sector that is plainly another file system's: a person needs to
// hear which, not which field failed. "" when it is none of them.
std::string other_file_system(std::span<const uint8_t> boot) {
  const std::string_view oem(reinterpret_cast<const char*>(boot.data()) + boot_oem_name, 8);
  const std::string only_these = ": quobrant reads FAT12 and FAT16 volumes";
  if (oem == "EXFAT   ") return "an exFAT volume" + only_these;
  if (oem == "NTFS    ") return "an NTFS volume" + only_these;
  const uint16_t bytes_per_sector = le16(boot, bpb_bytes_per_sector);
  const bool fat32 = bytes_per_sector >= 512 && bytes_per_sector <= 4096 && is_power_of_two(bytes_per_sector) &&
                     is_power_of_two(boot[bpb_sectors_per_cluster]) && boot[bpb_fat_count] != 0 &&
                     le16(boot, bpb_root_entries) == 0 && le16(boot, bpb_sectors_per_fat) == 0 &&
                     le32(boot, bpb_fat32_sectors_per_fat) != 0;
  if (fat32) return "a FAT32 volume" + only_these;
  return {};
}

// ---- Partition tables ----

struct partition_entry {
  uint8_t type;
  uint32_t first_sector;
  uint32_t sector_count;
};

bool is_fat12_or_fat16_partition(uint8_t type) {
  // FAT12; FAT16 under 32 MB; FAT16; FAT16 with LBA; and each of them
  // hidden (10h added).
  for (const int fat : {0x01, 0x04, 0x06, 0x0E}) {
    if (type == fat || type == (fat | 0x10)) return true;
  }
  return false;
}

// The four primary entries of a master boot record; false when the sector
// is not one: no signature, a status byte other than 00h or 80h, a used
// entry with no sectors, or no used entry at all.
bool read_partition_table(std::span<const uint8_t> sector, std::array<partition_entry, 4>* entries) {
  if (sector[boot_signature] != 0x55 || sector[boot_signature + 1] != 0xAA) return false;
  bool any = false;
  for (size_t i = 0; i < entries->size(); ++i) {
    const auto raw = sector.subspan(mbr_partition_table + i * mbr_entry_bytes, mbr_entry_bytes);
    const uint8_t status = raw[mbr_entry_status];
    partition_entry& entry = (*entries)[i];
    entry = {raw[mbr_entry_type], le32(raw, mbr_entry_first_sector), le32(raw, mbr_entry_sector_count)};
    if (status != 0x00 && status != 0x80) return false;
    if (entry.type == 0) continue;
    if (entry.first_sector == 0 || entry.sector_count == 0) return false;
    any = true;
  }
  return any;
}

// ---- Opening ----

// A read of the medium, with the sector it failed on noted: the run's
// record of the disk holds every sector that a read of it failed on.
uint16_t read_noting_failure(sector_source& source, sector_notes& failures, uint64_t first, uint32_t count,
                             std::span<uint8_t> out, uint32_t* good) {
  const uint16_t error = source.read(first, count, out, good);
  if (error == dos_data_error && *good < count) failures.unreadable(first + *good, first + *good);
  return error;
}

// Reads every sector of [first, first + count) of the medium that can be
// read; readable[i] says which did. False when the medium went away.
bool read_what_can_be_read(sector_source& source, sector_notes& failures, uint64_t first, uint32_t count,
                           std::span<uint8_t> out, std::vector<bool>* readable) {
  readable->assign(count, false);
  uint32_t at = 0;
  while (at < count) {
    uint32_t good = 0;
    const uint16_t error = read_noting_failure(source, failures, first + at, count - at,
                                               out.subspan(size_t{at} * dos_sector_bytes), &good);
    std::fill_n(readable->begin() + at, good, true);
    at += good;
    if (error == dos_drive_not_ready) return false;
    if (error != dos_ok) ++at;  // this one cannot be read; go on after it
  }
  return true;
}

class volume_opener {
 public:
  volume_opener(sector_source& source, sector_notes& failures) : source_(source), failures_(failures) {}

  // Finds the volume and reads its FAT and root directory into image.
  // Returns "" or the reason for refusing the medium.
  std::string open(fat_filesystem* image) {
    if (source_.sector_count() == 0) return refusal("too short for a boot sector");
    if (std::string reason = find_volume(&image->layout); !reason.empty()) return reason;
    const std::string where =
        image->layout.partition != 0 ? "partition " + std::to_string(image->layout.partition) + ": " : "";
    if (std::string reason = read_fat(image); !reason.empty()) return where + reason;
    if (std::string reason = read_root(image); !reason.empty()) return where + reason;
    return {};
  }

 private:
  // The medium's sector (512 bytes) that holds a volume sector's first byte.
  uint64_t medium_sector(const fat_layout& layout, uint64_t volume_sector) const {
    return layout.volume_start + volume_sector * (layout.bytes_per_sector / dos_sector_bytes);
  }

  // Why a region cannot be read: it lies past the end of a short image, or
  // some sector of it cannot be read.
  std::string unreadable(const std::string& what, uint64_t first_failed) {
    if (first_failed >= source_.sector_count()) return "the disk image is cut short before the end of its " + what;
    return "its " + what + " cannot be read";
  }

  std::string read_boot_sector(uint64_t sector, boot_sector* boot) {
    uint32_t good = 0;
    if (read_noting_failure(source_, failures_, sector, 1, *boot, &good) != dos_ok) return unreadable("boot sector", sector);
    return {};
  }

  // A volume at the start of the medium, else the first FAT12 or FAT16
  // partition of a partition table there.
  std::string find_volume(fat_layout* layout) {
    boot_sector boot;
    if (std::string reason = read_boot_sector(0, &boot); !reason.empty()) return reason;
    const std::string reason = check_fields(boot, layout);
    if (reason.empty()) return {};
    if (std::string other = other_file_system(boot); !other.empty()) return other;
    std::array<partition_entry, 4> partitions;
    if (!read_partition_table(boot, &partitions)) return reason;
    for (size_t i = 0; i < partitions.size(); ++i) {
      if (!is_fat12_or_fat16_partition(partitions[i].type)) continue;
      return open_partition(partitions[i], static_cast<uint8_t>(i + 1), layout);
    }
    return "a partitioned disk with no FAT12 or FAT16 partition";
  }

  std::string open_partition(const partition_entry& partition, uint8_t number, fat_layout* layout) {
    const std::string where = "partition " + std::to_string(number) + ": ";
    boot_sector boot;
    if (std::string reason = read_boot_sector(partition.first_sector, &boot); !reason.empty())
      return where + reason;
    if (std::string reason = check_fields(boot, layout); !reason.empty()) {
      const std::string other = other_file_system(boot);
      return where + (other.empty() ? reason : other);
    }
    layout->volume_start = partition.first_sector;
    layout->partition = number;
    return {};
  }

  // The first entry of a sound FAT holds the media byte, the rest of it
  // all ones.
  static bool holds_media_byte(const fat_layout& layout, std::span<const uint8_t> fat) {
    if (fat[0] != layout.media) return false;
    return layout.type == fat_type::fat12 ? (fat[1] & 0x0F) == 0x0F : fat[1] == 0xFF;
  }

  // The first copy of the FAT that reads whole and holds the media byte;
  // else the first that reads whole; else one pieced together sector by
  // sector from the copies that read.
  std::string read_fat(fat_filesystem* image) {
    fat_layout& layout = image->layout;
    const uint64_t needed = fat_bytes_needed(layout.type, layout.cluster_count);
    const auto count = static_cast<uint32_t>(sectors_for_bytes(needed));
    std::vector<uint8_t> copy(size_t{count} * dos_sector_bytes);
    std::vector<uint8_t> pieced;  // only when a copy fails
    std::vector<bool> pieced_readable(count, false);
    std::optional<uint8_t> whole_copy;
    std::vector<uint8_t> whole;
    std::vector<bool> readable;
    uint64_t first_failed = UINT64_MAX;
    for (uint8_t c = 0; c < layout.fat_count; ++c) {
      const uint64_t first = medium_sector(layout, layout.fat_start + uint64_t{c} * layout.sectors_per_fat);
      if (!read_what_can_be_read(source_, failures_, first, count, copy, &readable)) return "the disk has gone from the drive";
      const auto unread = std::find(readable.begin(), readable.end(), false);
      if (unread == readable.end()) {
        if (holds_media_byte(layout, copy)) return use_fat(image, c, std::move(copy), needed);
        if (!whole_copy) {
          whole_copy = c;
          whole = copy;
        }
        continue;
      }
      first_failed = std::min(first_failed, first + static_cast<uint64_t>(unread - readable.begin()));
      pieced.resize(copy.size());
      for (uint32_t s = 0; s < count; ++s) {
        if (!readable[s] || pieced_readable[s]) continue;
        std::copy_n(copy.begin() + s * dos_sector_bytes, dos_sector_bytes, pieced.begin() + s * dos_sector_bytes);
        pieced_readable[s] = true;
      }
    }
    if (whole_copy) return use_fat(image, *whole_copy, std::move(whole), needed);
    if (std::find(pieced_readable.begin(), pieced_readable.end(), false) == pieced_readable.end())
      return use_fat(image, 0, std::move(pieced), needed);
    return first_failed >= source_.sector_count() ? unreadable("FAT", first_failed) : "no copy of its FAT can be read";
  }

  static std::string use_fat(fat_filesystem* image, uint8_t copy, std::vector<uint8_t> bytes, uint64_t needed) {
    bytes.resize(static_cast<size_t>(needed));
    image->fat = std::move(bytes);
    image->layout.fat_in_use = copy;
    return {};
  }

  std::string read_root(fat_filesystem* image) {
    const fat_layout& layout = image->layout;
    const uint64_t bytes = uint64_t{layout.root_entries} * entry_bytes;
    const auto count = static_cast<uint32_t>(sectors_for_bytes(bytes));
    image->root.resize(size_t{count} * dos_sector_bytes);
    const uint64_t first = medium_sector(layout, layout.root_start);
    uint32_t good = 0;
    if (read_noting_failure(source_, failures_, first, count, image->root, &good) != dos_ok) return unreadable("root directory", first + good);
    image->root.resize(static_cast<size_t>(bytes));
    return {};
  }

  sector_source& source_;
  sector_notes& failures_;
};

// ---- Bytes of the volume ----

uint64_t volume_sector_count(const fat_layout& layout) {
  return uint64_t{layout.total_sectors} * (layout.bytes_per_sector / dos_sector_bytes);
}

// Reads the volume's bytes [offset, offset + out.size()) into out; *done
// gets the bytes read before a failure. Every read of the volume after the
// open goes through here.
uint16_t read_volume_bytes(fat_filesystem& image, uint64_t offset, std::span<uint8_t> out, size_t* done) {
  *done = 0;
  std::array<uint8_t, dos_sector_bytes> part;
  while (*done < out.size()) {
    const uint64_t position = offset + *done;
    const uint64_t sector = position / dos_sector_bytes;
    const auto within = static_cast<size_t>(position % dos_sector_bytes);
    const size_t left = out.size() - *done;
    uint32_t good = 0;
    if (within != 0 || left < dos_sector_bytes) {
      // A sector that is wanted in part goes through a buffer of its own.
      if (const uint16_t error = fat_filesystem_read_sectors(image, sector, 1, part, &good)) return error;
      const size_t piece = std::min<size_t>(dos_sector_bytes - within, left);
      std::copy_n(part.begin() + static_cast<std::ptrdiff_t>(within), piece, out.begin() + static_cast<std::ptrdiff_t>(*done));
      *done += piece;
      continue;
    }
    const auto whole = static_cast<uint32_t>(std::min<uint64_t>(left / dos_sector_bytes, UINT32_MAX / dos_sector_bytes));
    const uint16_t error = fat_filesystem_read_sectors(image, sector, whole, out.subspan(*done, size_t{whole} * dos_sector_bytes), &good);
    *done += uint64_t{good} * dos_sector_bytes;
    if (error != dos_ok) return error;
  }
  return dos_ok;
}

uint32_t cluster_bytes(const fat_layout& layout) {
  return uint32_t{layout.bytes_per_sector} * layout.sectors_per_cluster;
}

uint64_t cluster_offset(const fat_layout& layout, uint16_t cluster) {
  const uint64_t sector = layout.data_start + uint64_t{cluster - 2u} * layout.sectors_per_cluster;
  return sector * layout.bytes_per_sector;
}

// ---- FAT chains ----

bool is_data_cluster(const fat_layout& layout, uint32_t cluster) {
  return cluster >= 2 && cluster <= uint32_t{layout.cluster_count} + 1;
}

bool is_end_of_chain(const fat_layout& layout, uint16_t value) {
  return value >= (layout.type == fat_type::fat12 ? 0xFF8 : 0xFFF8);
}

// The FAT's entry for a data cluster, from the copy in use.
uint16_t fat_value(const fat_filesystem& image, uint16_t cluster) {
  const std::span<const uint8_t> fat(image.fat);
  if (image.layout.type == fat_type::fat16) {
    const size_t at = size_t{cluster} * 2;
    return at + 2 <= fat.size() ? le16(fat, at) : 0;
  }
  // FAT12 packs two entries into three bytes: an even cluster takes the
  // low 12 bits of its pair of bytes, an odd one the high 12.
  const size_t at = size_t{cluster} + cluster / 2;
  if (at + 2 > fat.size()) return 0;
  const uint16_t pair = le16(fat, at);
  return (cluster & 1) != 0 ? static_cast<uint16_t>(pair >> 4) : static_cast<uint16_t>(pair & 0x0FFF);
}

// Follows the chain from first for at most limit (>= 1) clusters; *clusters
// gets them in order, as far as the chain is sound. Returns 0 when the
// chain reaches its end mark or the limit; dos_sector_not_found when it
// leads to a cluster that is not on the disk; dos_general_failure when it
// comes back to one it has passed.
uint16_t follow_chain(const fat_filesystem& image, uint16_t first, uint32_t limit, std::vector<uint16_t>* clusters) {
  const fat_layout& layout = image.layout;
  clusters->clear();
  clusters->reserve(std::min<uint32_t>(limit, uint32_t{layout.cluster_count} + 1));
  std::vector<bool> passed(uint32_t{layout.cluster_count} + 2);
  uint16_t cluster = first;
  for (;;) {
    if (!is_data_cluster(layout, cluster)) return dos_sector_not_found;
    if (passed[cluster]) return dos_general_failure;
    passed[cluster] = true;
    clusters->push_back(cluster);
    if (clusters->size() >= limit) return dos_ok;
    cluster = fat_value(image, cluster);
    if (is_end_of_chain(layout, cluster)) return dos_ok;
  }
}

// ---- Directories ----

fat_entry root_entry() {
  fat_entry root{};
  root.short_name.fill(' ');
  root.attributes = attr_directory;
  root.is_directory = true;
  return root;
}

fat_entry decode_entry(std::span<const uint8_t> raw) {
  fat_entry entry{};
  std::copy_n(raw.begin() + entry_name, entry.short_name.size(), entry.short_name.begin());
  if (raw[entry_name] == name_stands_for_e5) entry.short_name[0] = static_cast<char>(name_deleted);
  entry.attributes = raw[entry_attributes];
  entry.is_directory = (entry.attributes & attr_directory) != 0;
  entry.size = entry.is_directory ? 0 : le32(raw, entry_size);
  entry.time = le16(raw, entry_time);
  entry.date = le16(raw, entry_date);
  entry.first_cluster = le16(raw, entry_first_cluster);
  return entry;
}

// Long names, the volume label, deleted entries, and "." and ".." (the
// layer resolves those names itself) are no files of the directory.
bool is_live_entry(std::span<const uint8_t> raw) {
  const uint8_t first = raw[entry_name];
  if (first == name_deleted || first == '.') return false;
  const uint8_t attributes = raw[entry_attributes];
  if ((attributes & attr_long_name) == attr_long_name) return false;
  return (attributes & attr_volume_label) == 0;
}

// A subdirectory's cluster, read once and kept for the next lookup; the
// reference lasts until the next call.
const fat_directory_cluster& directory_cluster(fat_filesystem& image, uint16_t cluster) {
  const auto found = image.directory_clusters.find(cluster);
  if (found != image.directory_clusters.end()) return found->second;
  fat_directory_cluster read{std::vector<uint8_t>(cluster_bytes(image.layout)), dos_ok};
  size_t done = 0;
  read.error = read_volume_bytes(image, cluster_offset(image.layout, cluster), read.bytes, &done);
  read.bytes.resize(done);
  if (image.directory_bytes + read.bytes.size() > most_directory_bytes) {
    image.directory_clusters.clear();
    image.directory_bytes = 0;
  }
  image.directory_bytes += read.bytes.size();
  return image.directory_clusters.emplace(cluster, std::move(read)).first->second;
}

// Calls visit(entry) for each live entry of the entries in bytes until it
// returns true. True when the walk is over: visit stopped it, or an entry
// that ends the directory was met.
template <typename Visit>
bool visit_entries(std::span<const uint8_t> bytes, Visit& visit) {
  for (size_t at = 0; at + entry_bytes <= bytes.size(); at += entry_bytes) {
    const auto raw = bytes.subspan(at, entry_bytes);
    if (raw[entry_name] == name_end_of_directory) return true;
    if (is_live_entry(raw) && visit(decode_entry(raw))) return true;
  }
  return false;
}

// Calls visit(entry) for each live entry of the directory until it returns
// true. Returns 0 when visit stopped the walk or the directory ended, else
// the damage that cut the directory short. First cluster 0 stands for the
// root, as in a ".." entry.
template <typename Visit>
uint16_t walk_directory(fat_filesystem& image, const fat_entry& directory, Visit visit) {
  if (directory.first_cluster == 0) {
    visit_entries(image.root, visit);
    return dos_ok;
  }
  std::vector<uint16_t> clusters;
  const uint16_t damage = follow_chain(image, directory.first_cluster, image.layout.cluster_count, &clusters);
  for (const uint16_t cluster : clusters) {
    const fat_directory_cluster& read = directory_cluster(image, cluster);
    if (visit_entries(std::span<const uint8_t>(read.bytes), visit)) return dos_ok;
    if (read.error != dos_ok) return read.error;
  }
  return damage;
}

// The stored form of a DOS name: "file0001.1" becomes "FILE0001" "1  ".
// False when the name has no 8.3 form.
bool to_short_name(std::string_view name, std::array<char, 11>* short_name) {
  const size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || extension.size() > 3 || extension.find('.') != std::string_view::npos)
    return false;
  short_name->fill(' ');
  // Indexed within each field, so that no write can leave the 11 bytes
  // whatever the compiler knows of the sizes.
  for (size_t i = 0; i < base.size() && i < 8; ++i) (*short_name)[i] = ascii_upper(base[i]);
  for (size_t i = 0; i < extension.size() && i < 3; ++i) (*short_name)[8 + i] = ascii_upper(extension[i]);
  return true;
}

bool same_short_name(const std::array<char, 11>& stored, const std::array<char, 11>& wanted) {
  for (size_t i = 0; i < stored.size(); ++i) {
    if (ascii_upper(stored[i]) != wanted[i]) return false;
  }
  return true;
}

std::optional<fat_filesystem> open_volume(std::unique_ptr<sector_source> source, std::string* why) {
  fat_filesystem image{};
  if (*why = volume_opener(*source, *image.read_failures).open(&image); !why->empty()) return std::nullopt;
  image.source = std::move(source);
  return image;
}

}  // namespace

std::optional<fat_filesystem> fat_filesystem_open(std::unique_ptr<sector_source> source, std::string* why) {
  std::string reason;
  std::optional<fat_filesystem> image = open_volume(std::move(source), &reason);
  if (why != nullptr) *why = reason;
  return image;
}

namespace {

// 1474560 as "1,474,560": the sizes people see in a file manager's list.
std::string grouped_digits(uint64_t value) {
  std::string digits = std::to_string(value);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

}  // namespace

std::string fat_filesystem_short_medium(fat_filesystem& image, const std::string& shown_path) {
  const uint64_t held = image.source->sector_count();
  const uint64_t described = image.layout.volume_start + volume_sector_count(image.layout);
  if (held >= described) return {};
  return shown_path + " holds " + grouped_digits(held * dos_sector_bytes) + " of the " +
         grouped_digits(described * dos_sector_bytes) +
         " bytes its boot sector describes; sectors past its end cannot be read";
}

std::optional<fat_filesystem> fat_filesystem_from_bytes(std::span<const uint8_t> bytes, std::string* why) {
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  std::vector<bool> unreadable(copy.size() / dos_sector_bytes, false);
  return fat_filesystem_open(std::make_unique<memory_sectors>(std::move(copy), std::move(unreadable)), why);
}

uint16_t fat_filesystem_read_sectors(fat_filesystem& image, uint64_t first, uint32_t count, std::span<uint8_t> out,
                                uint32_t* good) {
  *good = 0;
  const uint64_t volume_sectors = volume_sector_count(image.layout);
  if (first > volume_sectors || count > volume_sectors - first) return dos_sector_not_found;
  return read_noting_failure(*image.source, *image.read_failures, image.layout.volume_start + first, count, out,
                             good);
}

void fat_filesystem_note_known_sectors(fat_filesystem& image, sector_notes& notes) {
  notes.add_all(*image.read_failures);
  const uint64_t held = image.source->sector_count();
  const uint64_t described = image.layout.volume_start + volume_sector_count(image.layout);
  if (held < described) notes.unreadable(held, described - 1);
  image.source->note_known_sectors(notes);
}

uint16_t fat_filesystem_lookup(fat_filesystem& image, std::span<const std::string> names, fat_entry* found) {
  fat_entry current = root_entry();
  for (size_t i = 0; i < names.size(); ++i) {
    const uint16_t missing = i + 1 == names.size() ? dos_file_not_found : dos_path_not_found;
    if (!current.is_directory) return dos_path_not_found;
    std::array<char, 11> wanted;
    if (!to_short_name(names[i], &wanted)) return missing;
    std::optional<fat_entry> match;
    const uint16_t damage = walk_directory(image, current, [&](const fat_entry& entry) {
      if (same_short_name(entry.short_name, wanted)) match = entry;
      return match.has_value();
    });
    if (!match) return damage != dos_ok ? damage : missing;
    current = *match;
  }
  *found = current;
  return dos_ok;
}

uint16_t fat_filesystem_list(fat_filesystem& image, const fat_entry& directory, std::vector<fat_entry>* entries) {
  entries->clear();
  return walk_directory(image, directory, [&](const fat_entry& entry) {
    entries->push_back(entry);
    return false;
  });
}

fat_file fat_filesystem_file(const fat_filesystem& image, const fat_entry& entry) {
  fat_file file{entry, {}, dos_ok};
  if (entry.is_directory || entry.size == 0) return file;
  const uint32_t per_cluster = cluster_bytes(image.layout);
  const uint64_t needed = (uint64_t{entry.size} + per_cluster - 1) / per_cluster;
  // A chain can hold every cluster of the disk once at most; one more
  // than that is enough to see it fail.
  const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(needed, uint64_t{image.layout.cluster_count} + 1));
  file.damage = follow_chain(image, entry.first_cluster, limit, &file.clusters);
  if (file.damage == dos_ok && file.clusters.size() < needed) file.damage = dos_sector_not_found;
  return file;
}

uint16_t fat_filesystem_read(fat_filesystem& image, const fat_file& file, uint32_t offset, std::span<uint8_t> buffer,
                        uint16_t* done) {
  *done = 0;
  if (offset >= file.entry.size) return dos_ok;
  const uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>({buffer.size(), 0xFFFF, file.entry.size - offset}));
  const uint32_t per_cluster = cluster_bytes(image.layout);
  while (*done < wanted) {
    const uint32_t position = offset + *done;
    const size_t index = position / per_cluster;
    if (index >= file.clusters.size()) return file.damage != dos_ok ? file.damage : uint16_t{dos_sector_not_found};
    const uint32_t within = position % per_cluster;
    // Clusters that follow each other on the disk are read in one go.
    size_t end = index + 1;
    uint64_t run_bytes = per_cluster - within;
    while (run_bytes < wanted - *done && end < file.clusters.size() && file.clusters[end] == file.clusters[end - 1] + 1) {
      run_bytes += per_cluster;
      ++end;
    }
    const auto piece = static_cast<uint32_t>(std::min<uint64_t>(run_bytes, wanted - *done));
    size_t got = 0;
    const uint16_t error = read_volume_bytes(image, cluster_offset(image.layout, file.clusters[index]) + within,
                                             buffer.subspan(*done, piece), &got);
    *done = static_cast<uint16_t>(*done + got);
    if (error != dos_ok) return error;
  }
  return dos_ok;
}

std::string fat_entry_name(const fat_entry& entry) {
  const std::string_view stored(entry.short_name.data(), entry.short_name.size());
  const auto trimmed = [](std::string_view part) { return part.substr(0, part.find_last_not_of(' ') + 1); };
  std::string name(trimmed(stored.substr(0, 8)));
  const std::string_view extension = trimmed(stored.substr(8));
  if (!extension.empty()) name.append(".").append(extension);
  return name;
}

uint64_t fat_filesystem_free_bytes(const fat_filesystem& image) {
  const fat_layout& layout = image.layout;
  uint64_t free_clusters = 0;
  for (uint32_t cluster = 2; is_data_cluster(layout, cluster); ++cluster) {
    if (fat_value(image, static_cast<uint16_t>(cluster)) == 0) ++free_clusters;
  }
  return free_clusters * cluster_bytes(layout);
}
