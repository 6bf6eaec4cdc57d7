// LDBS images (ldbs.h): the directory, the track headers and their
// blocks, the disk's layout, and the reads of its sectors.
#include "dos/images/ldbs.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "dos/bytes.h"

namespace {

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
// The fixed part of a track header and the size of a sector's entry, by
// version: the offset of the entries and their size can only be larger.
constexpr uint32_t fixed_bytes_v1 = 6, fixed_bytes_v2 = 12;
constexpr uint32_t entry_bytes_v1 = 12, entry_bytes_v2 = 16;
// The blocks of one track are read at once when they lie within this.
constexpr uint64_t most_held_bytes = 256 * 1024;
// A floppy's file, read in order, takes a few MB: reads past what was
// asked stop once they have taken this much, so that a file whose blocks
// lie far apart costs only what its sectors need.
constexpr uint64_t most_read_ahead_bytes = 16u * 1024 * 1024;

bool equals(std::span<const uint8_t> bytes, size_t at, std::string_view text) {
  return bytes.size() >= at + text.size() && std::equal(text.begin(), text.end(), bytes.begin() + at,
                                                        [](char c, uint8_t b) { return static_cast<uint8_t>(c) == b; });
}

}  // namespace

bool begins_as_ldbs(std::span<const uint8_t> head) {
  return equals(head, 0, file_magic) && (equals(head, 4, disk_v1) || equals(head, 4, disk_v2));
}

ldbs_reader::ldbs_reader(floppy_read_at read_at) : read_at_(std::move(read_at)) {}

// ---- Blocks ----

// What the held blocks hold of the file at offset, when they hold all
// of it.
std::span<const uint8_t> ldbs_reader::held(uint64_t offset, size_t size) { return held_.held(offset, size); }

// The file's bytes at offset, from the held blocks when they hold them.
bool ldbs_reader::fetch(uint64_t offset, std::span<uint8_t> out) {
  if (const std::span<const uint8_t> bytes = held(offset, out.size()); bytes.size() == out.size()) {
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
  }
  if (read_at_(offset, out) != out.size()) return false;
  known_end_ = std::max(known_end_, offset + out.size());
  return true;
}

// Whether the file holds its first `end` bytes.
bool ldbs_reader::file_holds(uint64_t end) {
  if (end <= known_end_) return true;
  std::array<uint8_t, 1> last{};
  return fetch(end - 1, last);
}

// A block's header, when it holds together: "LDB\1", a type that is not a
// free block's, in use no more than on disk, and the whole block, as on
// disk, in the file. A header damaged in any of them names bytes that are
// not the block's.
bool ldbs_reader::read_block_header(uint32_t block, block_header* header) {
  std::array<uint8_t, block_header_bytes> bytes{};
  if (block == 0 || !fetch(block, bytes) || !equals(bytes, 0, block_magic)) return false;
  std::copy_n(bytes.begin() + 4, 4, header->type.begin());
  if (std::all_of(header->type.begin(), header->type.end(), [](uint8_t byte) { return byte == 0; })) return false;
  const uint32_t on_disk = le32(bytes, 8);
  header->in_use = le32(bytes, 12);
  return header->in_use <= on_disk && file_holds(uint64_t{block} + block_header_bytes + on_disk);
}

// ---- The directory and the tracks ----

// The file header and the track directory: false when either cannot be
// read, and the disk has no layout.
bool ldbs_reader::read_directory() {
  std::array<uint8_t, file_header_bytes> header{};
  if (read_at_(0, header) != header.size() || !begins_as_ldbs(header)) return false;
  first_version_ = equals(header, 4, disk_v1);
  const uint32_t block = le32(header, 16);
  block_header head;
  if (!read_block_header(block, &head) || !equals(head.type, 0, directory_type)) return false;
  if (head.in_use < 2) return false;
  // As libdsk, the lesser of the count and the entries the block holds.
  const uint32_t entries = std::min({(head.in_use - 2) / 8, most_directory_entries, 0xffffu});
  std::vector<uint8_t> bytes(2 + size_t{entries} * 8);
  const size_t got = read_at_(uint64_t{block} + block_header_bytes, bytes);
  if (got < 2) return false;
  const uint32_t count = std::min<uint32_t>(le16(bytes, 0), static_cast<uint32_t>((got - 2) / 8));
  for (uint32_t n = 0; n < count; ++n) {
    const size_t at = 2 + size_t{n} * 8;
    if (bytes[at] != 'T') continue;
    directory_.push_back({le16(bytes, at + 1), bytes[at + 3], le32(bytes, at + 4)});
  }
  directory_by_track_.resize(directory_.size());
  for (uint32_t n = 0; n < directory_by_track_.size(); ++n) directory_by_track_[n] = n;
  std::stable_sort(directory_by_track_.begin(), directory_by_track_.end(),
                   [this](uint32_t a, uint32_t b) { return track_key(directory_[a]) < track_key(directory_[b]); });
  return true;
}

// The sector entries of the track at (cylinder, head): false when the
// directory has no such track, its header does not hold together, or two
// entries of the directory name two headers that both claim it, which
// cannot be told apart.
bool ldbs_reader::read_track(uint32_t cylinder, uint32_t head, std::vector<sector_entry>* sectors) {
  sectors->clear();
  uint32_t found = 0;
  bool several = false;
  // The directory's entries for the track, in the directory's order.
  const uint32_t wanted = cylinder << 8 | head;
  const auto first = std::lower_bound(directory_by_track_.begin(), directory_by_track_.end(), wanted,
                                      [this](uint32_t n, uint32_t key) { return track_key(directory_[n]) < key; });
  for (auto at = first; at != directory_by_track_.end(); ++at) {
    const track_entry& entry = directory_[*at];
    if (track_key(entry) != wanted) break;
    if (entry.block == found) continue;
    header_sectors_.clear();
    if (!read_track_header(entry.block, entry.cylinder, entry.head, &header_sectors_)) continue;
    several = found != 0;
    if (several) break;
    found = entry.block;
    sectors->swap(header_sectors_);
  }
  if (several || found == 0) sectors->clear();
  return !several && found != 0;
}

// A track header: its block must hold together, be of the track's own id
// as type, and hold every entry it counts.
bool ldbs_reader::read_track_header(uint32_t block, uint16_t cylinder, uint8_t head,
                                    std::vector<sector_entry>* sectors) {
  const std::array<uint8_t, 4> id{'T', static_cast<uint8_t>(cylinder), static_cast<uint8_t>(cylinder >> 8), head};
  // One read, as a rule, for the block's header, its fixed part and its
  // entries (a floppy's track of 18 sectors takes some 300 bytes): the
  // track's sector blocks are held in its place once the entries are read.
  if (block == 0) return false;
  hold(block, track_header_read_bytes);
  block_header header;
  if (!read_block_header(block, &header) || header.type != id) return false;
  const uint32_t fixed_bytes = first_version_ ? fixed_bytes_v1 : fixed_bytes_v2;
  std::array<uint8_t, fixed_bytes_v2> fixed{};
  if (header.in_use < fixed_bytes ||
      !fetch(uint64_t{block} + block_header_bytes, std::span(fixed).first(fixed_bytes)))
    return false;
  const uint32_t entries_at = first_version_ ? fixed_bytes_v1 : le16(fixed, 0);
  const uint32_t entry_bytes = first_version_ ? entry_bytes_v1 : le16(fixed, 2);
  const uint32_t count = first_version_ ? le16(fixed, 0) : le16(fixed, 4);
  if (count > most_track_sectors || entries_at < fixed_bytes || entry_bytes < (first_version_ ? entry_bytes_v1 : entry_bytes_v2) ||
      entry_bytes > most_entry_bytes || entries_at > most_entries_offset || entries_at + count * entry_bytes > header.in_use)
    return false;
  std::vector<uint8_t> bytes(entries_at + size_t{count} * entry_bytes);
  if (!fetch(uint64_t{block} + block_header_bytes, bytes)) return false;
  for (uint32_t n = 0; n < count; ++n) {
    const std::span<const uint8_t> e =
        std::span<const uint8_t>(bytes).subspan(entries_at + n * entry_bytes, entry_bytes);
    const uint16_t trailing = first_version_ ? 0 : le16(e, 12);
    sectors->push_back({e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], le32(e, 8), trailing});
  }
  return true;
}

// ---- Whether a sector can be read ----

// Whether every reading of a sector stored more than once is the same.
bool ldbs_reader::readings_agree(uint64_t offset, uint32_t readings, uint32_t stride) {
  std::vector<uint8_t> bytes((size_t{readings} - 1) * stride + dos_sector_bytes);
  if (!fetch(offset, bytes)) return false;
  for (uint32_t n = 1; n < readings; ++n)
    if (!std::equal(bytes.begin(), bytes.begin() + dos_sector_bytes, bytes.begin() + static_cast<std::ptrdiff_t>(n) * stride))
      return false;
  return true;
}

// Whether the file gives a sector's 512 bytes at offset.
bool ldbs_reader::sector_readable(uint64_t offset) {
  if (held(offset, dos_sector_bytes).size() == dos_sector_bytes) return true;
  std::array<uint8_t, dos_sector_bytes> bytes;  // the read overwrites it
  return fetch(offset, bytes);
}

// What a sector's entry on the track at (cylinder, head) is, and where its
// bytes lie when it can be read (its flags aside).
ldbs_reader::claim ldbs_reader::claim_of(const sector_entry& sector, uint32_t cylinder, uint32_t head,
                                         sector_place* where) {
  *where = sector_place{};
  if (sector.copies == 0) {
    // Uniform, as LDBS stores it: no block. One named as well
    // contradicts it, and the filler might not be the disk's.
    if (sector.block != 0) return claim::broken;
    *where = sector_place::filled_with(sector.filler);
    return claim::filler;
  }
  block_header header;
  if (sector.size_code != sector_size_code || !read_block_header(sector.block, &header)) return claim::broken;
  // Its type names the sector: by its place on the disk, as libdsk's
  // writers name it, or by its ID, as some of its converters do.
  const auto names = [&](uint32_t c, uint32_t h) { return header.type[1] == (c & 0xff) && header.type[2] == h; };
  if (header.type[0] != 'S' || header.type[3] != sector.number ||
      !(names(cylinder, head) || names(sector.id_cylinder, sector.id_head)))
    return claim::broken;
  const uint32_t stride = dos_sector_bytes + sector.trailing;
  if (header.in_use < dos_sector_bytes) return claim::broken;
  // Only the readings the block holds whole are compared; the first is
  // always one of them.
  const uint64_t offset = uint64_t{sector.block} + block_header_bytes;
  const uint32_t readings = std::min<uint32_t>(sector.copies, 1 + (header.in_use - dos_sector_bytes) / stride);
  if (readings > 1 ? !readings_agree(offset, readings, stride) : !sector_readable(offset)) return claim::broken;
  *where = sector_place::stored_at(offset);
  return claim::confirmed;
}

// The entries of a track whose IDs name the track at (cylinder, head)
// and a sector number from 1 to numbers, gathered in one pass by number,
// each number's in the track's order (claimants_, claimant_starts_).
void ldbs_reader::gather_claimants(const std::vector<sector_entry>& sectors, uint32_t cylinder, uint32_t head,
                                   uint32_t numbers) {
  const auto claims = [&](const sector_entry& sector) {
    return sector.id_cylinder == cylinder && sector.id_head == head && sector.number >= 1 && sector.number <= numbers;
  };
  // Counted by number, then placed from the last: claimant_starts_[n] is
  // where number n's begin, claimant_starts_[n + 1] where they end.
  claimant_starts_.assign(size_t{numbers} + 2, 0);
  for (const sector_entry& sector : sectors)
    if (claims(sector)) ++claimant_starts_[sector.number];
  for (size_t n = 1; n < claimant_starts_.size(); ++n) claimant_starts_[n] += claimant_starts_[n - 1];
  claimants_.resize(claimant_starts_.back());
  for (auto sector = sectors.rbegin(); sector != sectors.rend(); ++sector)
    if (claims(*sector)) claimants_[--claimant_starts_[sector->number]] = &*sector;
}

// The place of the sector whose ID is (cylinder, head, number) on the track
// at (cylinder, head), of the entries that claim that ID (in the track's
// order). Of them, one whose block names it is the sector; else the one
// entry that may be it, or several that give the same bytes. Any other
// answer cannot tell which holds the disk's bytes.
sector_place ldbs_reader::find_sector(std::span<const sector_entry* const> claimants, uint32_t cylinder,
                                      uint32_t head) {
  const sector_entry* chosen = nullptr;
  sector_place chosen_place;
  size_t confirmed = 0;
  bool fillers_differ = false;
  for (const sector_entry* claimant : claimants) {
    const sector_entry& sector = *claimant;
    sector_place where;
    const claim what = claim_of(sector, cylinder, head, &where);
    if (what == claim::broken) continue;
    if (what == claim::confirmed) ++confirmed;
    if (chosen != nullptr && what == claim::filler && chosen_place.what == sector_place::kind::filled)
      fillers_differ = fillers_differ || where.fill != chosen_place.fill || sector.st1 != chosen->st1 ||
                       sector.st2 != chosen->st2 || sector.size_code != chosen->size_code;
    if (chosen == nullptr || (what == claim::confirmed && chosen_place.what != sector_place::kind::stored)) {
      chosen = &sector;
      chosen_place = where;
    }
  }
  if (chosen == nullptr) return {};
  if (confirmed > 1 || (confirmed == 0 && fillers_differ)) return sector_place::unreadable_for(sector_fault::ambiguous);
  if (chosen->size_code != sector_size_code) return sector_place::unreadable_for(sector_fault::other_size);
  if (fdc_status_says_no_data(chosen->st1, chosen->st2)) return sector_place::unreadable_for(sector_fault::flagged);
  return chosen_place;
}

// ---- The layout ----

// The boot sector, when the first track is one of 512-byte sectors.
sector_place ldbs_reader::boot_place() {
  std::vector<sector_entry> first;
  // A first track of other sectors is no DOS disk, whatever it holds.
  if (!read_track(0, 0, &first) || first.empty() || first.front().size_code != sector_size_code) return {};
  gather_claimants(first, 0, 0, 1);
  return find_sector(claimants_, 0, 0);
}

// The layout that the directory's tracks give: the highest cylinder and
// head, the longest track, and the commonest sector size (the smaller of
// two as common), which must be 512 bytes. Each track's entries are
// counted and let go; once they come to more sectors than a floppy holds,
// the image is no floppy's, and the scan reads no further.
floppy_outcome ldbs_reader::records_layout(uint32_t* figure) {
  size_tally tally;
  uint64_t counted = 0;
  uint32_t first_size = 0;
  std::vector<sector_entry> sectors;
  for (const track_entry& entry : directory_) {
    if (!read_track(entry.cylinder, entry.head, &sectors) || sectors.empty()) continue;
    cylinders_ = std::max<uint32_t>(cylinders_, entry.cylinder + 1u);
    heads_ = std::max<uint32_t>(heads_, entry.head + 1u);
    sectors_per_track_ = std::max<uint32_t>(sectors_per_track_, static_cast<uint32_t>(sectors.size()));
    // Named by the first sector of the first track, as a controller
    // reading the disk's first ID would find it.
    if (entry.cylinder == 0 && entry.head == 0) first_size = 128u << std::min<uint8_t>(sectors.front().size_code, 24);
    for (const sector_entry& sector : sectors) tally.add(128u << std::min<uint8_t>(sector.size_code, 24));
    counted += sectors.size();
    if (counted > floppy_most_sectors) {
      *figure = static_cast<uint32_t>(
          std::min<uint64_t>(std::max<uint64_t>(counted, uint64_t{cylinders_} * heads_ * sectors_per_track_), UINT32_MAX));
      return floppy_outcome::too_large;
    }
  }
  if (tally.empty()) return floppy_outcome::no_layout;
  if (tally.commonest() == dos_sector_bytes) return floppy_outcome::laid_out;
  if (first_size == 0) return floppy_outcome::no_layout;
  *figure = first_size;
  return floppy_outcome::sector_size;
}

// ---- Reading sectors ----

// Reads the blocks of a track's sectors in one read when they lie close
// together (dsktrans writes a track's blocks one after another): the
// checks of their headers and the reads of their bytes then come from
// memory. Bytes already held are not read again, and a read takes what
// follows too, up to floppy_window_bytes: the next tracks' headers and
// blocks, as dsktrans writes the tracks in the order DOS reads them. A
// file cut short holds what it holds. Once the reads have taken more than
// most_read_ahead_bytes beyond what was asked, they take only that.
void ldbs_reader::hold(uint64_t offset, size_t bytes) {
  if (held_.holds(offset, bytes)) return;
  const size_t window = read_ahead_bytes_ < most_read_ahead_bytes ? std::max<size_t>(bytes, floppy_window_bytes) : bytes;
  read_ahead_bytes_ += window - bytes;
  known_end_ = std::max(known_end_, offset + held_.read(read_at_, offset, window));
}

void ldbs_reader::hold_blocks_of(const std::vector<sector_entry>& sectors) {
  uint64_t low = UINT64_MAX, high = 0;
  for (const sector_entry& sector : sectors) {
    if (sector.block == 0 || sector.copies == 0) continue;
    low = std::min<uint64_t>(low, sector.block);
    high = std::max<uint64_t>(high, uint64_t{sector.block} + block_header_bytes +
                                        uint64_t{sector.copies} * (dos_sector_bytes + sector.trailing));
  }
  if (high <= low || high - low > most_held_bytes) return;
  hold(low, static_cast<size_t>(high - low));
}

// Finds the places of a track's sectors; its entries are needed only
// while they are found.
void ldbs_reader::resolve_track(uint32_t cylinder, uint32_t head, std::span<sector_place> track) {
  if (cylinder > 0xffff || head > 0xff || !read_track(cylinder, head, &track_sectors_)) return;
  hold_blocks_of(track_sectors_);
  gather_claimants(track_sectors_, cylinder, head, static_cast<uint32_t>(track.size()));
  for (uint32_t number = 1; number <= track.size(); ++number) {
    const uint32_t begin = claimant_starts_[number], end = claimant_starts_[number + 1];
    track[number - 1] = find_sector(std::span(claimants_).subspan(begin, end - begin), cylinder, head);
  }
}
