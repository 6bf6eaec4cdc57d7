// SCP (SuperCard Pro) flux images, read by quobrant itself: the flux of
// every track, each as several revolutions, as the drive read it.
//
// The file, its fields little-endian:
//   0   "SCP", u8 version, u8 disk type, u8 revolutions, u8 first track,
//       u8 last track, u8 flags, u8 cell width (0: 16 bits), u8 heads (0:
//       both, 1: only side 0, 2: only side 1), u8 resolution (the flux
//       counts in 25 ns times resolution + 1), u32 checksum (the sum of
//       every byte from 10h to the end; 0: none kept);
//   10h the offsets of the tracks' headers, u32 each, track 2 x cylinder
//       + head (0: no such track); as many as fit before the first header,
//       up to 168;
//   a track header: "TRK", u8 its track, then per revolution u32 the
//       index time, u32 the flux count, u32 the offset of its flux from
//       the track header.
//   The flux: u16 big-endian counts, one a transition; 0 carries 65536 on
//   to the next.
//
// Every offset and count is held to the file's size; a revolution of more
// flux than any floppy's track is decoded only as far as one (flux_pll.h).
// A checksum that does not hold (a file cut short after it was made, a
// flipped byte) makes the whole file untrusted: refused, unless it is read
// in doubt, when each sector still comes only from a revolution whose CRCs
// hold and doubt() says that its bytes may be wrong all the same.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "dos/images/flux_disk.h"

inline constexpr size_t scp_header_bytes = 16;

// Whether the first bytes are SCP's: "SCP", revolutions, a first track not
// past the last, heads 0 to 2.
bool begins_as_scp(std::span<const uint8_t> head);

class scp_reader : public flux_disk_reader {
 public:
  explicit scp_reader(floppy_read_at read_at) : read_at_(std::move(read_at)) {}
  void passed_whole_check() override { checked_ = true; }
  void read_in_doubt() override { doubt_allowed_ = true; }
  std::string_view doubt() const override;

 private:
  bool scan() override;
  bool whole_file_holds() override;
  uint32_t file_cylinders() const override { return cylinders_; }
  uint32_t file_heads() const override { return heads_; }
  uint32_t revolutions(uint32_t cylinder, uint32_t head) override;
  bool load_revolution(uint32_t cylinder, uint32_t head, uint32_t n, flux_revolution& into) override;
  // The header of a track: its revolutions' entries, when it names that track.
  bool track_header(uint32_t track, std::vector<uint8_t>* entries);

  floppy_read_at read_at_;
  bool checked_ = false;
  bool doubt_allowed_ = false, doubtful_ = false;
  uint32_t checksum_ = 0;
  uint32_t revolutions_ = 0, tick_ns_ = 25;
  uint32_t cylinders_ = 0, heads_ = 0;
  std::vector<uint32_t> track_offsets_;
  std::vector<uint8_t> raw_;  // one window of a revolution's flux
};
