#include "dos/images/archive_reply.h"

#include <algorithm>
#include <cstring>

#include "dos/images/archive_formats.h"

namespace {

constexpr uint8_t trying_kind = 'T';
constexpr uint8_t raw_kind = 'N';
constexpr uint8_t refusal_kind = 'R';
constexpr uint8_t sectors_kind = 'D';

constexpr size_t max_key_length = 16;
// libdsk has fewer than thirty drivers; a child that announces more is not
// the child we wrote.
constexpr uint32_t max_trials = 64;

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t get_u32(std::span<const uint8_t> bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

std::vector<uint8_t> trying_record(std::string_view key) {
  // Sized once and filled, which also keeps GCC's bounds warnings of an
  // insert after a two-byte start out of a Release build.
  std::vector<uint8_t> out(2 + key.size());
  out[0] = trying_kind;
  out[1] = static_cast<uint8_t>(key.size());
  std::copy(key.begin(), key.end(), out.begin() + 2);
  return out;
}

std::vector<uint8_t> raw_record() { return {raw_kind}; }

std::vector<uint8_t> refusal_record(refusal_reason reason, uint32_t figure) {
  std::vector<uint8_t> out{refusal_kind, static_cast<uint8_t>(reason)};
  put_u32(out, figure);
  return out;
}

std::vector<uint8_t> sectors_header(uint32_t count) {
  std::vector<uint8_t> out{sectors_kind};
  put_u32(out, count);
  return out;
}

bool archive_reply_decoder::feed(std::span<const uint8_t> bytes) {
  size_t at = 0;
  while (at < bytes.size() && state_ != state::failed) {
    if (state_ == state::sector) {
      // The bulk of a reply: copied a run at a time, never past the sector.
      const size_t run = std::min<size_t>(bytes.size() - at, dos_sector_bytes - sector_offset_);
      std::memcpy(sectors_.data() + static_cast<size_t>(sector_) * dos_sector_bytes + sector_offset_,
                  bytes.data() + at, run);
      at += run;
      sector_offset_ += static_cast<uint32_t>(run);
      if (sector_offset_ == dos_sector_bytes) {
        sector_offset_ = 0;
        state_ = ++sector_ == count_ ? state::done : state::flag;
        if (state_ == state::done) end_ = sectors_kind;
      }
      continue;
    }
    if (!take_field_byte(bytes[at++])) fail();
  }
  return state_ != state::failed;
}

// One byte of a record's head: a kind, a flag, or a byte of a field.
bool archive_reply_decoder::take_field_byte(uint8_t byte) {
  switch (state_) {
    case state::record:
      field_.clear();
      if (byte == trying_kind) state_ = state::key_length, field_size_ = 1;
      else if (byte == raw_kind) state_ = state::done, end_ = raw_kind;
      else if (byte == refusal_kind) state_ = state::refusal, field_size_ = 5;
      else if (byte == sectors_kind) state_ = state::count, field_size_ = 4;
      else return false;
      return true;
    case state::flag:
      if (byte > 1) return false;
      unreadable_[sector_] = byte == 1;
      state_ = state::sector;
      return true;
    case state::key_length:
    case state::key:
    case state::refusal:
    case state::count:
      field_.push_back(byte);
      return field_.size() < field_size_ || complete_field();
    default:
      return false;  // nothing may follow the end of a reply
  }
}

bool archive_reply_decoder::complete_field() {
  switch (state_) {
    case state::key_length:
      field_size_ = field_[0];
      if (field_size_ == 0 || field_size_ > max_key_length) return false;
      field_.clear();
      state_ = state::key;
      return true;
    case state::key:
      key_.assign(field_.begin(), field_.end());
      format_ = archive_format_by_key(key_);
      state_ = state::record;
      return format_ != nullptr && ++trials_ <= max_trials;
    case state::refusal:
      if (field_[0] < static_cast<uint8_t>(refusal_reason::sector_size) ||
          field_[0] > static_cast<uint8_t>(refusal_reason::no_sandbox))
        return false;
      reason_ = static_cast<refusal_reason>(field_[0]);
      figure_ = get_u32(std::span(field_).subspan(1));
      state_ = state::done;
      end_ = refusal_kind;
      return true;
    case state::count:
      count_ = get_u32(field_);
      if (count_ == 0 || count_ > max_archive_sectors || format_ == nullptr) return false;
      sectors_.assign(static_cast<size_t>(count_) * dos_sector_bytes, 0);
      unreadable_.assign(count_, false);
      state_ = state::flag;
      return true;
    default:
      return false;
  }
}

archive_result archive_reply_decoder::finish(bool good_end, std::span<const uint8_t> leading_bytes,
                                             archive_image* image, std::string* why) {
  // A child that named nothing is named by the file's own signature.
  const archive_format* named = format_ != nullptr ? format_ : archive_format_by_magic(leading_bytes);
  if (!good_end || state_ != state::done) {
    *why = refusal_text(named, refusal_reason::unreadable, 0);
    return archive_result::refused;
  }
  if (end_ == sectors_kind) {
    image->format = std::string(format_->name);
    image->sectors = std::move(sectors_);
    image->unreadable = std::move(unreadable_);
    return archive_result::decoded;
  }
  if (end_ == raw_kind) return archive_result::not_archive;
  // Without its sandbox the child never ran libdsk: only a file that bears
  // a known signature is known to be an archive image.
  if (reason_ == refusal_reason::no_sandbox && named == nullptr) return archive_result::not_archive;
  *why = refusal_text(named, reason_, figure_);
  return archive_result::refused;
}

std::string refusal_text(const archive_format* format, refusal_reason reason, uint32_t figure) {
  const std::string image = an_image_of(format);
  switch (reason) {
    case refusal_reason::sector_size:
      return image + " with " + std::to_string(figure) + "-byte sectors: quobrant reads DOS disks of 512-byte sectors";
    case refusal_reason::too_large:
      return image + " of " + std::to_string(figure / 2) + " KB: quobrant reads archive images of floppy disks, up to " +
             std::to_string(max_archive_sectors / 2) + " KB";
    case refusal_reason::no_layout:
      // A flux image always has tracks; what it may lack is a PC's sectors.
      if (format != nullptr && (format->key == "scp" || format->key == "hfe" || format->key == "hfe3" ||
                                format->key == "kryoflux"))
        return image + " whose tracks hold no IBM-format sectors";
      return image + " whose disk layout cannot be found";
    case refusal_reason::no_sandbox:
      return image + " that cannot be read here: the system refuses the sandbox that quobrant reads it in";
    case refusal_reason::unreadable:
      break;
  }
  return image + " that cannot be read";
}

refusal_reason refusal_reason_of(floppy_outcome outcome) {
  if (outcome == floppy_outcome::sector_size) return refusal_reason::sector_size;
  if (outcome == floppy_outcome::too_large) return refusal_reason::too_large;
  if (outcome == floppy_outcome::unreadable) return refusal_reason::unreadable;
  return refusal_reason::no_layout;
}

std::string refusal_text(const archive_format* format, floppy_outcome outcome, uint32_t figure) {
  // Our own readers refuse a file as unreadable only for a check of the
  // whole that fails, which --salvage reads past: say which check.
  if (outcome == floppy_outcome::unreadable) return an_image_of(format) + " whose checksum does not hold";
  return refusal_text(format, refusal_reason_of(outcome), figure);
}
