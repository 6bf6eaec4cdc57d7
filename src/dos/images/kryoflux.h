// KryoFlux stream files, read by quobrant itself: a folder of them is one
// disk, a file trackNN.S.raw for each track (NN its cylinder, S its side),
// each the stream that the device sent as it read the track over several
// revolutions.
//
// A stream is a run of blocks, each led by a byte:
//   00h-07h  Flux2: this byte and the next give a count ((b << 8) + next)
//   08h-0Ah  Nop1, Nop2, Nop3: one, two or three bytes of nothing
//   0Bh      Ovl16: 65536 more for the next count
//   0Ch      Flux3: the next two bytes give a count (big-endian)
//   0Dh      out of band: u8 type, u16 length (little-endian), that many
//            bytes: 1 stream information, 2 an index (u32 the stream's
//            position at it, ...), 3 the stream's end, 4 the device's
//            information as text ("sck=24027428.5714285, ..." its sample
//            clock), 0Dh the end of the file
//   0Eh-FFh  Flux1: the count is the byte
// Counts are of the sample clock, 24 027 428.57 Hz unless the device says
// otherwise; a position counts the stream's bytes outside the out-of-band
// blocks. The revolutions are the flux between one index and the next.
//
// A stream is read a window at a time and held to the file's size; a track
// of more flux than any floppy's is read only as far as one.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "dos/images/flux_disk.h"

// A stream file of the disk, and the track it holds.
struct kryoflux_track_file {
  uint32_t cylinder = 0, head = 0;
  floppy_read_at read_at;
};

// Whether a file's name is a stream file's, trackNN.S.raw (any case):
// the track it names, when it is.
bool named_as_kryoflux_track(std::string_view name, uint32_t* cylinder, uint32_t* head);

class kryoflux_reader : public flux_disk_reader {
 public:
  explicit kryoflux_reader(std::vector<kryoflux_track_file> files) : files_(std::move(files)) {}
  // One stream alone: the disk's first track, and no other.
  explicit kryoflux_reader(floppy_read_at stream) { files_.push_back({0, 0, std::move(stream)}); }

 private:
  bool scan() override { return !files_.empty(); }
  uint32_t file_cylinders() const override;
  uint32_t file_heads() const override;
  uint32_t revolutions(uint32_t cylinder, uint32_t head) override;
  bool load_revolution(uint32_t cylinder, uint32_t head, uint32_t n, flux_revolution& into) override;
  // Reads the track's stream into flux_, once for each track in turn.
  bool hold_track(uint32_t cylinder, uint32_t head);

  std::vector<kryoflux_track_file> files_;
  bool held_ = false;
  uint32_t held_cylinder_ = 0, held_head_ = 0;
  std::vector<uint32_t> flux_;     // every count of the held track, in nanoseconds
  std::vector<size_t> starts_;     // where each revolution begins in flux_, and where the last ends
};
