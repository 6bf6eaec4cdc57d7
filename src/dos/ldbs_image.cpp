// LDBS images (ldbs_image.h): the directory, the track headers and their
// blocks, the volume's layout, and the reads of its sectors.
#include "dos/ldbs_image.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

constexpr uint32_t sector_size = 512;
constexpr uint8_t sector_size_code = 2;  // 128 << 2
constexpr size_t file_header_bytes = 20;
constexpr size_t block_header_bytes = 20;
constexpr std::string_view file_magic{"LBS\1", 4};
constexpr std::string_view block_magic{"LDB\1", 4};
constexpr std::string_view disk_v1{"DSK\1", 4};
constexpr std::string_view disk_v2{"DSK\2", 4};
constexpr std::string_view directory_type{"DIR\1", 4};

// No floppy has more tracks (with the geometry and other entries beside
// them) nor more sectors on a track: the bounds keep a damaged file from
// making the reader hold more than any disk could.
constexpr uint32_t most_directory_entries = 4096;
constexpr uint32_t most_track_sectors = 256;
constexpr uint32_t most_entry_bytes = 256;
constexpr uint32_t most_entries_offset = 1024;
constexpr size_t track_header_read_bytes = 1024;
// The blocks of one track are read at once when they lie within this.
constexpr uint64_t most_held_bytes = 256 * 1024;

// ST1/ST2 bits that make libdsk's read fail.
constexpr uint8_t missing_address_mark = 0x01;
constexpr uint8_t no_data = 0x04;
constexpr uint8_t data_error = 0x20;

uint16_t le16(std::span<const uint8_t> bytes, size_t at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); }

uint32_t le32(std::span<const uint8_t> bytes, size_t at) {
  return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
         uint32_t{bytes[at + 3]} << 24;
}

bool equals(std::span<const uint8_t> bytes, size_t at, std::string_view text) {
  return bytes.size() >= at + text.size() && std::equal(text.begin(), text.end(), bytes.begin() + at,
                                                        [](char c, uint8_t b) { return static_cast<uint8_t>(c) == b; });
}

uint32_t track_key(uint32_t cylinder, uint32_t head) { return cylinder << 8 | head; }

}  // namespace

bool begins_as_ldbs(std::span<const uint8_t> head) {
  return equals(head, 0, file_magic) && (equals(head, 4, disk_v1) || equals(head, 4, disk_v2));
}

ldbs_volume::ldbs_volume(floppy_read_at read_at) : read_at_(std::move(read_at)) {}

// ---- Blocks ----

// The file's bytes at offset, from the held blocks when they hold them.
bool ldbs_volume::fetch(uint64_t offset, std::span<uint8_t> out) {
  if (offset >= held_offset_ && offset - held_offset_ <= held_.size() &&
      held_.size() - (offset - held_offset_) >= out.size()) {
    std::copy_n(held_.begin() + static_cast<std::ptrdiff_t>(offset - held_offset_), out.size(), out.begin());
    return true;
  }
  return read_at_(offset, out) == out.size();
}

// Where a block's bytes lie and how many are in use, when its header is a
// block's, its type is not a free block's, and at least `least` bytes are
// in use.
bool ldbs_volume::block_bytes(uint32_t block, uint32_t least, uint64_t* offset, uint32_t* length) {
  std::array<uint8_t, block_header_bytes> header{};
  if (block == 0 || !fetch(block, header) || !equals(header, 0, block_magic)) return false;
  if (std::all_of(header.begin() + 4, header.begin() + 8, [](uint8_t byte) { return byte == 0; })) return false;
  *offset = uint64_t{block} + block_header_bytes;
  *length = le32(header, 12);
  return *length >= least;
}

// ---- The directory and the tracks ----

// The file header and the track directory: false when either cannot be
// read, and the disk has no layout.
bool ldbs_volume::read_directory() {
  std::array<uint8_t, file_header_bytes> header{};
  if (read_at_(0, header) != header.size() || !begins_as_ldbs(header)) return false;
  first_version_ = equals(header, 4, disk_v1);
  const uint32_t block = le32(header, 16);
  std::array<uint8_t, block_header_bytes> head{};
  if (block == 0 || read_at_(block, head) != head.size() || !equals(head, 0, block_magic) ||
      !equals(head, 4, directory_type))
    return false;
  const uint32_t in_use = le32(head, 12);
  if (in_use < 2) return false;
  // As libdsk, the lesser of the count and the entries the block holds.
  const uint32_t entries = std::min({(in_use - 2) / 8, most_directory_entries, 0xffffu});
  std::vector<uint8_t> bytes(2 + size_t{entries} * 8);
  const size_t got = read_at_(uint64_t{block} + block_header_bytes, bytes);
  if (got < 2) return false;
  const uint32_t count = std::min<uint32_t>(le16(bytes, 0), static_cast<uint32_t>((got - 2) / 8));
  for (uint32_t n = 0; n < count; ++n) {
    const size_t at = 2 + size_t{n} * 8;
    if (bytes[at] != 'T') continue;
    directory_.push_back({le16(bytes, at + 1), bytes[at + 3], le32(bytes, at + 4)});
  }
  return true;
}

// The sector entries of the track at (cylinder, head), read once; empty
// when the directory has no such track or its header cannot be read.
const std::vector<ldbs_volume::sector_entry>* ldbs_volume::track(uint32_t cylinder, uint32_t head) {
  const uint32_t key = track_key(cylinder, head);
  if (const auto known = tracks_.find(key); known != tracks_.end()) return &known->second;
  std::vector<sector_entry>& sectors = tracks_[key];
  const auto entry = std::find_if(directory_.begin(), directory_.end(), [&](const track_entry& e) {
    return e.cylinder == cylinder && e.head == head;
  });
  if (entry != directory_.end() && !read_track_header(entry->block, entry->cylinder, entry->head, &sectors))
    sectors.clear();
  return &sectors;
}

// A track header: its block must be one, of the track's own id as type,
// and hold every entry it counts.
bool ldbs_volume::read_track_header(uint32_t block, uint16_t cylinder, uint8_t head,
                                    std::vector<sector_entry>* sectors) {
  std::array<uint8_t, block_header_bytes> header{};
  const std::array<uint8_t, 4> id{'T', static_cast<uint8_t>(cylinder), static_cast<uint8_t>(cylinder >> 8), head};
  // One read, as a rule, for the block's header, its fixed part and its
  // entries (a floppy's track of 18 sectors takes some 250 bytes): the
  // track's sector blocks are held in its place once the entries are read.
  hold(block, track_header_read_bytes);
  if (block == 0 || !fetch(block, header) || !equals(header, 0, block_magic) ||
      !std::equal(id.begin(), id.end(), header.begin() + 4))
    return false;
  const uint32_t in_use = le32(header, 12);
  std::array<uint8_t, 12> fixed{};
  if (in_use < (first_version_ ? 6u : 10u) || !fetch(uint64_t{block} + block_header_bytes, std::span(fixed).first(
                                                                                              first_version_ ? 6 : 10)))
    return false;
  const uint32_t entries_at = first_version_ ? 6 : le16(fixed, 0);
  const uint32_t entry_bytes = first_version_ ? 12 : le16(fixed, 2);
  const uint32_t count = first_version_ ? le16(fixed, 0) : le16(fixed, 4);
  if (count > most_track_sectors || entry_bytes < 12 || entry_bytes > most_entry_bytes ||
      entries_at > most_entries_offset || entries_at + count * entry_bytes > in_use)
    return false;
  std::vector<uint8_t> bytes(entries_at + size_t{count} * entry_bytes);
  if (!fetch(uint64_t{block} + block_header_bytes, bytes)) return false;
  for (uint32_t n = 0; n < count; ++n) {
    const std::span<const uint8_t> e = std::span<const uint8_t>(bytes).subspan(entries_at + n * entry_bytes, 12);
    sectors->push_back({e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], le32(e, 8)});
  }
  return true;
}

const ldbs_volume::sector_entry* ldbs_volume::find_sector(const std::vector<sector_entry>& sectors, uint32_t cylinder,
                                                          uint32_t head, uint32_t number) {
  const auto found = std::find_if(sectors.begin(), sectors.end(), [&](const sector_entry& s) {
    return s.id_cylinder == cylinder && s.id_head == head && s.number == number;
  });
  return found == sectors.end() ? nullptr : &*found;
}

// ---- Whether a sector can be read ----

bool ldbs_volume::flagged(const sector_entry& sector) {
  return ((sector.st1 | sector.st2) & (missing_address_mark | data_error)) != 0 || (sector.st1 & no_data) != 0;
}

// Whether every reading of a sector stored more than once is the same.
bool ldbs_volume::readings_agree(uint64_t offset, uint32_t readings) {
  std::vector<uint8_t> bytes(size_t{readings} * sector_size);
  if (!fetch(offset, bytes)) return false;
  for (uint32_t n = 1; n < readings; ++n)
    if (!std::equal(bytes.begin(), bytes.begin() + sector_size, bytes.begin() + n * sector_size)) return false;
  return true;
}

ldbs_volume::place ldbs_volume::place_of(const sector_entry* sector) {
  place where;
  if (sector == nullptr || sector->size_code != sector_size_code || flagged(*sector)) return where;
  if (sector->copies == 0) {
    // Uniform, as LDBS stores it: no block. One named as well
    // contradicts it, and the filler might not be the disk's.
    if (sector->block != 0) return where;
    where.what = place::kind::fill;
    where.fill = sector->filler;
    return where;
  }
  uint64_t offset = 0;
  uint32_t length = 0;
  if (!block_bytes(sector->block, sector_size, &offset, &length)) return where;
  // Only the readings the block holds whole are compared; the first is
  // always one of them.
  const uint32_t readings = std::min<uint32_t>(sector->copies, length / sector_size);
  std::array<uint8_t, sector_size> bytes{};
  if (readings > 1 ? !readings_agree(offset, readings) : !fetch(offset, bytes)) return where;
  where.what = place::kind::data;
  where.offset = offset;
  return where;
}

// ---- The layout ----

// The layout from the boot sector, when the first track holds a DOS one.
bool ldbs_volume::boot_sector_layout() {
  const std::vector<sector_entry>& first = *track(0, 0);
  // A first track of other sectors is no DOS disk, whatever it holds.
  if (first.empty() || first.front().size_code != sector_size_code) return false;
  const place boot = place_of(find_sector(first, 0, 0, 1));
  std::array<uint8_t, sector_size> bytes{};
  if (boot.what == place::kind::unreadable) return false;
  if (boot.what == place::kind::fill)
    bytes.fill(boot.fill);
  else if (!fetch(boot.offset, bytes))
    return false;
  return parameter_block_layout(bytes, &cylinders_, &heads_, &sectors_per_track_);
}

// The layout that the directory's tracks give: the highest cylinder and
// head, the longest track, and the commonest sector size (the smaller of
// two as common), which must be 512 bytes.
floppy_outcome ldbs_volume::track_layout(uint32_t* figure) {
  size_tally tally;
  for (const track_entry& entry : directory_) {
    const std::vector<sector_entry>& sectors = *track(entry.cylinder, entry.head);
    if (sectors.empty()) continue;
    cylinders_ = std::max<uint32_t>(cylinders_, entry.cylinder + 1u);
    heads_ = std::max<uint32_t>(heads_, entry.head + 1u);
    sectors_per_track_ = std::max<uint32_t>(sectors_per_track_, static_cast<uint32_t>(sectors.size()));
    for (const sector_entry& sector : sectors) tally.add(128u << std::min<uint8_t>(sector.size_code, 24));
  }
  if (tally.empty()) return floppy_outcome::no_layout;
  if (tally.commonest() == sector_size) return floppy_outcome::laid_out;
  // Named by the first sector of the first track, as a controller reading
  // the disk's first ID would find it.
  const std::vector<sector_entry>& first = *track(0, 0);
  if (first.empty()) return floppy_outcome::no_layout;
  *figure = 128u << std::min<uint8_t>(first.front().size_code, 24);
  return floppy_outcome::sector_size;
}

floppy_outcome ldbs_volume::open(uint32_t* figure) {
  *figure = 0;
  if (!read_directory()) return floppy_outcome::no_layout;
  if (const floppy_outcome outcome =
          volume_layout(boot_sector_layout(), &cylinders_, &heads_, &sectors_per_track_, figure,
                        [this](uint32_t* found) { return track_layout(found); });
      outcome != floppy_outcome::laid_out)
    return outcome;
  const uint64_t count = uint64_t{cylinders_} * heads_ * sectors_per_track_;
  places_.assign(static_cast<size_t>(count), place{});
  track_resolved_.assign(static_cast<size_t>(count / sectors_per_track_), false);
  // The tracks read for the layout are read again as the sectors need them.
  tracks_.clear();
  return floppy_outcome::laid_out;
}

// ---- Reading sectors ----

// Reads the blocks of a track's sectors in one read when they lie close
// together (dsktrans writes a track's blocks one after another): the
// checks of their headers and the reads of their bytes then come from
// memory. Bytes already held are not read again, and a read takes what
// follows too, up to floppy_window_bytes: the next tracks' headers and
// blocks, as dsktrans writes the tracks in the order DOS reads them. A
// file cut short holds what it holds.
void ldbs_volume::hold(uint64_t offset, size_t bytes) {
  if (offset >= held_offset_ && offset - held_offset_ <= held_.size() && held_.size() - (offset - held_offset_) >= bytes)
    return;
  held_.resize(std::max<size_t>(bytes, floppy_window_bytes));
  held_offset_ = offset;
  held_.resize(read_at_(offset, held_));
}

void ldbs_volume::hold_blocks_of(const std::vector<sector_entry>& sectors) {
  uint64_t low = UINT64_MAX, high = 0;
  for (const sector_entry& sector : sectors) {
    if (sector.block == 0 || sector.copies == 0) continue;
    low = std::min<uint64_t>(low, sector.block);
    high = std::max<uint64_t>(high, uint64_t{sector.block} + block_header_bytes + uint64_t{sector.copies} * sector_size);
  }
  if (high <= low || high - low > most_held_bytes) return;
  hold(low, static_cast<size_t>(high - low));
}

// Finds the places of a track's sectors.
void ldbs_volume::resolve_track(uint64_t logical_track) {
  track_resolved_[static_cast<size_t>(logical_track)] = true;
  const auto cylinder = static_cast<uint32_t>(logical_track / heads_);
  const auto head = static_cast<uint32_t>(logical_track % heads_);
  if (cylinder > 0xffff || head > 0xff) return;
  const std::vector<sector_entry> sectors = *track(cylinder, head);
  // A track's entries are needed only while its places are found.
  tracks_.clear();
  hold_blocks_of(sectors);
  for (uint32_t number = 1; number <= sectors_per_track_; ++number)
    places_[static_cast<size_t>(logical_track * sectors_per_track_ + number - 1)] =
        place_of(find_sector(sectors, cylinder, head, number));
}

uint16_t ldbs_volume::read(uint64_t first, uint32_t count, std::span<uint8_t> out, uint32_t* good) {
  *good = 0;
  for (uint64_t sector = first; sector < first + count; ++sector, ++*good) {
    if (sector >= places_.size()) return dos_data_error;
    const uint64_t logical_track = sector / sectors_per_track_;
    if (!track_resolved_[static_cast<size_t>(logical_track)]) resolve_track(logical_track);
    const place& here = places_[static_cast<size_t>(sector)];
    const std::span<uint8_t> into = out.subspan(static_cast<size_t>((sector - first) * sector_size), sector_size);
    if (here.what == place::kind::unreadable) return dos_data_error;
    if (here.what == place::kind::fill) {
      std::fill(into.begin(), into.end(), here.fill);
      continue;
    }
    // The file is shorter than it was when its track was read: this
    // sector is no longer in it.
    if (!fetch(here.offset, into)) return dos_data_error;
  }
  return dos_ok;
}
