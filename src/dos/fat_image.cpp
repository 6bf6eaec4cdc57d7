#include "dos/fat_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "dos/dos.h"

namespace {

// Offsets in the boot sector: the BIOS parameter block.
enum : size_t {
  bpb_bytes_per_sector = 11,
  bpb_sectors_per_cluster = 13,
  bpb_reserved_sectors = 14,
  bpb_fat_count = 16,
  bpb_root_entries = 17,
  bpb_total_sectors_16 = 19,
  bpb_media = 21,
  bpb_sectors_per_fat = 22,
  bpb_total_sectors_32 = 32,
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

constexpr size_t boot_sector_bytes = 512;
constexpr size_t entry_bytes = 32;
constexpr uint64_t max_volume_bytes = 32 * 1024 * 1024;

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

uint16_t le16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

uint32_t le32(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint32_t>(le16(bytes, at) | static_cast<uint32_t>(le16(bytes, at + 2)) << 16);
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// ---- Boot sector and BIOS parameter block ----

std::string refusal(const std::string& what) { return "not a FAT12 or FAT16 disk image: " + what; }

bool is_power_of_two(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// F0h for the larger floppies, F8h to FFh for fixed disks and the others.
bool is_media_descriptor(uint8_t media) { return media == 0xF0 || media >= 0xF8; }

uint32_t fat_bytes_needed(fat_type type, uint32_t cluster_count) {
  const uint32_t entries = cluster_count + 2;
  return type == fat_type::fat12 ? (entries * 3 + 1) / 2 : entries * 2;
}

// Checks the fields that say where everything lies and works out the
// layout. Returns "" or the reason for refusing the image.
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
  *layout = l;
  return {};
}

// The layout of an image of image_size bytes that begins with boot.
// Returns "" or the reason for refusing it.
std::string read_layout(std::span<const uint8_t> boot, uint64_t image_size, fat_layout* layout) {
  if (boot.size() < boot_sector_bytes) return refusal("too short for a boot sector");
  if (std::string reason = check_fields(boot, layout); !reason.empty()) return reason;
  const uint64_t volume_bytes = uint64_t{layout->total_sectors} * layout->bytes_per_sector;
  if (volume_bytes > max_volume_bytes) return "disk image of " + std::to_string(volume_bytes) + " bytes, over 32 MB";
  if (volume_bytes > image_size)
    return "disk image is cut short: " + std::to_string(image_size) + " bytes of " + std::to_string(volume_bytes);
  return {};
}

// ---- Bytes of the volume ----

// The bytes [offset, offset + length) of the volume; empty when any of
// them lies outside it. Every read of the image goes through here.
std::span<const uint8_t> volume_bytes(const fat_image& image, uint64_t offset, uint64_t length) {
  if (offset > image.volume.size() || length > image.volume.size() - offset) return {};
  return std::span<const uint8_t>(image.volume).subspan(offset, length);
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

// The FAT's entry for a data cluster. An entry that is not in the image
// reads as 0 (free), which a chain treats as damage.
uint16_t fat_value(const fat_image& image, uint16_t cluster) {
  const fat_layout& layout = image.layout;
  const uint64_t fat_offset = uint64_t{layout.fat_start} * layout.bytes_per_sector;
  if (layout.type == fat_type::fat16) {
    const auto bytes = volume_bytes(image, fat_offset + uint64_t{cluster} * 2, 2);
    return bytes.empty() ? 0 : le16(bytes, 0);
  }
  // FAT12 packs two entries into three bytes: an even cluster takes the
  // low 12 bits of its pair of bytes, an odd one the high 12.
  const auto bytes = volume_bytes(image, fat_offset + cluster + cluster / 2, 2);
  if (bytes.empty()) return 0;
  const uint16_t pair = le16(bytes, 0);
  return (cluster & 1) != 0 ? static_cast<uint16_t>(pair >> 4) : static_cast<uint16_t>(pair & 0x0FFF);
}

// Follows the chain from first for at most limit (>= 1) clusters; *clusters
// gets them in order, as far as the chain is sound. Returns 0 when the
// chain reaches its end mark or the limit; dos_sector_not_found when it
// leads to a cluster that is not on the disk; dos_general_failure when it
// comes back to one it has passed.
uint16_t follow_chain(const fat_image& image, uint16_t first, uint32_t limit, std::vector<uint16_t>* clusters) {
  const fat_layout& layout = image.layout;
  clusters->clear();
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

struct byte_range {
  uint64_t offset;
  uint64_t length;
};

// Where a directory's entries lie: the root's fixed region, or the clusters
// of a subdirectory as far as its chain is sound. Returns the chain's
// damage, or 0. First cluster 0 stands for the root, as in a ".." entry.
uint16_t directory_ranges(const fat_image& image, const fat_entry& directory, std::vector<byte_range>* ranges) {
  const fat_layout& layout = image.layout;
  ranges->clear();
  if (directory.first_cluster == 0) {
    ranges->push_back({uint64_t{layout.root_start} * layout.bytes_per_sector, uint64_t{layout.root_entries} * entry_bytes});
    return dos_ok;
  }
  std::vector<uint16_t> clusters;
  const uint16_t damage = follow_chain(image, directory.first_cluster, layout.cluster_count, &clusters);
  for (const uint16_t cluster : clusters) ranges->push_back({cluster_offset(layout, cluster), cluster_bytes(layout)});
  return damage;
}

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

// Calls visit(entry) for each live entry of the directory until it returns
// true. Returns 0 when visit stopped the walk or the directory ended, else
// the damage that cut the directory short.
template <typename Visit>
uint16_t walk_directory(const fat_image& image, const fat_entry& directory, Visit visit) {
  std::vector<byte_range> ranges;
  const uint16_t damage = directory_ranges(image, directory, &ranges);
  for (const byte_range& range : ranges) {
    const auto bytes = volume_bytes(image, range.offset, range.length);
    if (bytes.empty()) return dos_sector_not_found;
    for (size_t at = 0; at + entry_bytes <= bytes.size(); at += entry_bytes) {
      const auto raw = bytes.subspan(at, entry_bytes);
      if (raw[entry_name] == name_end_of_directory) return dos_ok;
      if (is_live_entry(raw) && visit(decode_entry(raw))) return dos_ok;
    }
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
  std::transform(base.begin(), base.end(), short_name->begin(), ascii_upper);
  std::transform(extension.begin(), extension.end(), short_name->begin() + 8, ascii_upper);
  return true;
}

bool same_short_name(const std::array<char, 11>& stored, const std::array<char, 11>& wanted) {
  for (size_t i = 0; i < stored.size(); ++i) {
    if (ascii_upper(stored[i]) != wanted[i]) return false;
  }
  return true;
}

// ---- The host file ----

class host_file {
 public:
  explicit host_file(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~host_file() {
    if (fd_ >= 0) ::close(fd_);
  }
  host_file(const host_file&) = delete;
  host_file& operator=(const host_file&) = delete;

  int fd() const { return fd_; }

  // Fills buffer from offset; false with errno set on a host error, or
  // with errno 0 when the file ends first.
  bool read_at(uint64_t offset, std::span<uint8_t> buffer) const {
    size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t got = ::pread(fd_, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (got == 0) errno = 0;
        return false;
      }
      done += static_cast<size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
};

std::string host_error(const char* what) {
  return std::string(what) + (errno != 0 ? std::strerror(errno) : "the file ended early");
}

std::optional<fat_image> open_image(const std::string& host_path, std::string* why) {
  const host_file file(host_path);
  struct stat status;
  if (file.fd() < 0 || ::fstat(file.fd(), &status) != 0) {
    *why = host_error("cannot open the disk image: ");
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    *why = "the disk image is not a regular file";
    return std::nullopt;
  }
  const uint64_t file_size = static_cast<uint64_t>(status.st_size);
  std::vector<uint8_t> boot(std::min<uint64_t>(file_size, boot_sector_bytes));
  if (!file.read_at(0, boot)) {
    *why = host_error("cannot read the disk image: ");
    return std::nullopt;
  }
  fat_image image{};
  if (*why = read_layout(boot, file_size, &image.layout); !why->empty()) return std::nullopt;
  image.volume.resize(uint64_t{image.layout.total_sectors} * image.layout.bytes_per_sector);
  if (!file.read_at(0, image.volume)) {
    *why = host_error("cannot read the disk image: ");
    return std::nullopt;
  }
  return image;
}

std::optional<fat_image> image_from_bytes(std::span<const uint8_t> bytes, std::string* why) {
  fat_image image{};
  const auto boot = bytes.first(std::min(bytes.size(), boot_sector_bytes));
  if (*why = read_layout(boot, bytes.size(), &image.layout); !why->empty()) return std::nullopt;
  const auto volume = bytes.first(uint64_t{image.layout.total_sectors} * image.layout.bytes_per_sector);
  image.volume.assign(volume.begin(), volume.end());
  return image;
}

}  // namespace

std::optional<fat_image> fat_image_open(const std::string& host_path, std::string* why) {
  std::string reason;
  std::optional<fat_image> image = open_image(host_path, &reason);
  if (why != nullptr) *why = reason;
  return image;
}

std::optional<fat_image> fat_image_from_bytes(std::span<const uint8_t> bytes, std::string* why) {
  std::string reason;
  std::optional<fat_image> image = image_from_bytes(bytes, &reason);
  if (why != nullptr) *why = reason;
  return image;
}

uint16_t fat_image_lookup(const fat_image& image, std::span<const std::string> names, fat_entry* found) {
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

uint16_t fat_image_list(const fat_image& image, const fat_entry& directory, std::vector<fat_entry>* entries) {
  entries->clear();
  return walk_directory(image, directory, [&](const fat_entry& entry) {
    entries->push_back(entry);
    return false;
  });
}

fat_file fat_image_file(const fat_image& image, const fat_entry& entry) {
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

uint16_t fat_image_read(const fat_image& image, const fat_file& file, uint32_t offset, std::span<uint8_t> buffer,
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
    const uint32_t piece = std::min(per_cluster - within, wanted - *done);
    const auto bytes = volume_bytes(image, cluster_offset(image.layout, file.clusters[index]) + within, piece);
    if (bytes.empty()) return dos_sector_not_found;
    std::copy(bytes.begin(), bytes.end(), buffer.begin() + *done);
    *done = static_cast<uint16_t>(*done + piece);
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

uint64_t fat_image_free_bytes(const fat_image& image) {
  const fat_layout& layout = image.layout;
  uint64_t free_clusters = 0;
  for (uint32_t cluster = 2; is_data_cluster(layout, cluster); ++cluster) {
    if (fat_value(image, static_cast<uint16_t>(cluster)) == 0) ++free_clusters;
  }
  return free_clusters * cluster_bytes(layout);
}
