// What the child that runs libdsk tells its parent, as bytes on a pipe.
//
// The child is not trusted (it runs a library that damaged images crash),
// so the parent decodes every record field by field as the bytes come, and
// keeps nothing it has not bounded. The records, little-endian:
//
//   'T' u8 length, key    libdsk is about to try the driver or compression
//                         of this key (archive_formats.h); the last one
//                         names the image should the child die
//   'N'                   the file is raw bytes to libdsk; nothing follows
//   'R' u8 reason, u32    the image cannot be used (refusal_reason, with its
//                         figure); nothing follows
//   'D' u32 count, then count times { u8 flag, 512 bytes }
//                         the disk's sectors in logical order, flag 1 for
//                         one that could not be read; nothing follows
//
// Every reply ends with exactly one of N, R and D.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dos/bytes.h"
#include "dos/images/archive_image.h"
#include "dos/images/floppy_reader.h"

struct archive_format;

// A 2.88 MB floppy holds 5760 sectors; a few tracks more are allowed for
// disks formatted beyond their nominal size.
inline constexpr uint32_t max_archive_sectors = 6144;

enum class refusal_reason : uint8_t {
  sector_size = 1,  // figure: the image's sector size in bytes
  too_large = 2,    // figure: the number of sectors its layout gives
  no_layout = 3,    // libdsk finds no disk layout in it
  unreadable = 4,   // libdsk refused to open it
  no_sandbox = 5,   // the child could not set up its seccomp filter
};

// The records, for the child to write.
std::vector<uint8_t> trying_record(std::string_view key);
std::vector<uint8_t> raw_record();
std::vector<uint8_t> refusal_record(refusal_reason reason, uint32_t figure);
std::vector<uint8_t> sectors_header(uint32_t count);

// Decodes a reply as it arrives, in chunks of any size.
class archive_reply_decoder {
 public:
  // Takes the next bytes. false once the reply is malformed or longer than
  // any good reply; after that, further bytes are ignored.
  bool feed(std::span<const uint8_t> bytes);

  // The outcome, once the child has ended: good_end says that it exited
  // with status 0 within its bounds. Anything but a whole, well-formed
  // reply from a child that ended well is an image that cannot be read,
  // named by the last key the child announced, or by leading_bytes (the
  // start of the image file) when it announced none.
  archive_result finish(bool good_end, std::span<const uint8_t> leading_bytes, archive_image* image,
                        std::string* why);

 private:
  enum class state : uint8_t { record, key_length, key, refusal, count, flag, sector, done, failed };

  bool take_field_byte(uint8_t byte);
  bool complete_field();
  void fail() { state_ = state::failed; }

  state state_ = state::record;
  uint8_t end_ = 0;             // the kind of the record that ended the reply
  std::vector<uint8_t> field_;  // the bytes of the field being read
  size_t field_size_ = 0;       // how many it needs
  std::string key_;             // the last key announced
  const archive_format* format_ = nullptr;
  uint32_t trials_ = 0;
  refusal_reason reason_ = refusal_reason::unreadable;
  uint32_t figure_ = 0;
  uint32_t count_ = 0;
  uint32_t sector_ = 0;         // the sector being received
  uint32_t sector_offset_ = 0;  // its bytes received
  std::vector<uint8_t> sectors_;
  std::vector<bool> unreadable_;
};

// The words for an image that cannot be used, exactly as quobrant says
// them: "an ImageDisk image with 1024-byte sectors: quobrant reads DOS disks
// of 512-byte sectors".
std::string refusal_text(const archive_format* format, refusal_reason reason, uint32_t figure);
// Why an image of a format that quobrant reads itself (floppy_reader.h)
// could not be laid out, as a refusal says it.
refusal_reason refusal_reason_of(floppy_outcome outcome);
// The same words for such an image.
std::string refusal_text(const archive_format* format, floppy_outcome outcome, uint32_t figure);
