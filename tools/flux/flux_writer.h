// Writes a raw PC floppy image as the flux images that rescuers keep: SCP
// (SuperCard Pro), HFE (HxC, versions 1 and 3) and KryoFlux stream files.
// Each track is laid out as an IBM PC MFM track (gaps, sync marks with a
// missing clock, ID and data fields with their CRC-16), turned into bit
// cells, and from the cells into flux transitions where the format holds
// flux. The options make the damage that real captures show: jitter, a
// drifting rate, a sector bad in some revolutions, a missing track or
// index, a header that lies, a file cut short. It is a fixture writer for
// tests and benchmarks, written from the formats' public descriptions and
// apart from the reader, so that the two check each other.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mkflux {

// A PC floppy's layout, as the size of its raw image names it.
struct pc_geometry {
  uint16_t cylinders = 0;
  uint8_t heads = 0;
  uint8_t sectors = 0;          // per track, each of 512 bytes
  uint32_t data_rate_kbps = 0;  // 250, 300, 500 or 1000
  uint16_t rpm = 0;             // 300 or 360
  uint8_t gap3 = 0;             // bytes of 4E after each sector's data field
};

inline constexpr uint32_t sector_bytes = 512;

// The geometry of a raw image of 160K, 180K, 320K, 360K (40 cylinders),
// 720K, 1.2M, 1.44M or 2.88M; nullopt for any other size.
std::optional<pc_geometry> geometry_of_size(uint64_t image_bytes);
// The same disk read in a 360 rpm drive (a 1.2M drive): a 250 kbit/s disk
// passes the head at 300 kbit/s. nullopt for a disk of another rate.
std::optional<pc_geometry> in_360_rpm_drive(const pc_geometry& geometry);
// Bit cells (clock and data) in one revolution of a track.
uint32_t cells_per_track(const pc_geometry& geometry);
// Nominal length of one bit cell, in seconds.
double cell_seconds(const pc_geometry& geometry);
// Length of one revolution, in seconds.
double revolution_seconds(const pc_geometry& geometry);

// CRC-16-CCITT (polynomial 1021, MSB first), as the floppy controller
// computes it over a field from its first A1 sync byte on; start FFFF.
uint16_t crc16_ccitt(std::span<const uint8_t> bytes, uint16_t crc = 0xFFFF);

struct track_place {
  uint16_t cylinder = 0;
  uint8_t head = 0;
  friend bool operator==(const track_place&, const track_place&) = default;
};

// Where one sector lies in a track's cells: the first cell of the first A1
// of its ID mark and of its data mark, and the first cell of its data.
struct sector_cells {
  uint8_t sector = 0;
  uint32_t id_mark = 0;
  uint32_t data_mark = 0;
  uint32_t data = 0;
};

// One revolution of an IBM MFM track: cell 0 is the first after the index;
// cells are packed most significant bit first.
struct mfm_track {
  std::vector<uint8_t> cells;
  uint32_t cell_count = 0;
  std::vector<sector_cells> sectors;
};

// Lays out a track from its sectors' bytes (geometry.sectors * 512 of them):
// gap 4a, the index mark (C2 C2 C2 FC), gap 1, then for each sector 1..n its
// ID field (A1 A1 A1 FE C H R N CRC), gap 2, data field (A1 A1 A1 FB, 512
// bytes, CRC) and gap 3, and gap 4b to the end of the revolution.
mfm_track encode_mfm_track(const pc_geometry& geometry, track_place place, std::span<const uint8_t> track_bytes);
// The same track in FM (marks with clock C7h, no syncs, gaps of FFh), at
// the geometry's cell rate: what a controller in FM mode at twice the
// disk's MFM rate writes, so that a 360K disk's nine sectors still fit.
mfm_track encode_fm_track(const pc_geometry& geometry, track_place place, std::span<const uint8_t> track_bytes);
// The cell that damage flips in a sector: the data cell of bit 3 of data
// byte 256, so that the byte read back differs and the data CRC fails.
uint32_t damaged_cell(const sector_cells& sector);

enum class flux_format { scp, hfe_v1, hfe_v3, kryoflux };

// A sector whose data holds a flipped cell, so that its data CRC fails, in
// the revolutions named (from 1); none named: in every revolution.
struct sector_damage {
  track_place track;
  uint8_t sector = 1;
  std::vector<uint8_t> revolutions;
};

// The track table's entry for `entry` leads to the data of `holds`.
struct misfiled_track {
  track_place entry;
  track_place holds;
};

struct flux_options {
  uint8_t revolutions = 1;    // 1..5 (SCP and KryoFlux; HFE holds one)
  double jitter_percent = 0;  // each transition moved at random by up to this share of a cell, below 40
  uint64_t seed = 1;          // of the jitter and of unformatted tracks' noise
  double drift_percent = 0;   // the cell width swings by this much, once round a revolution, below 20
  std::vector<sector_damage> damage;
  std::vector<track_place> missing_tracks;      // not in the file at all
  std::vector<track_place> unformatted_tracks;  // in the file, holding no format: sparse flux, or no cells
  bool no_index = false;  // SCP: every index time 0; KryoFlux: no index blocks; HFE v3: no index opcode
  std::optional<misfiled_track> misfiled;
  uint8_t claimed_revolutions = 0;  // SCP: the header's count of revolutions, when it should lie
  uint16_t claimed_cylinders = 0;   // SCP: end track; HFE: number of tracks; when it should lie
  std::optional<uint64_t> cut_to_bytes;  // the file cut short to this many bytes
  track_place cut_track;                 // KryoFlux: whose file is cut
  bool fm = false;  // every track in FM (encode_fm_track) rather than MFM; not HFE 3, whose opcodes FM's cells make
};

// One file of a flux image: the single file of SCP and HFE (named ""), or
// one KryoFlux stream file per track ("trackNN.S.raw").
struct flux_file {
  std::string name;
  std::vector<uint8_t> bytes;
};

// These throw std::invalid_argument for an image that is not the
// geometry's size, or options out of range or naming a place not on the disk.
std::vector<uint8_t> encode_scp(const pc_geometry& geometry, std::span<const uint8_t> image,
                                const flux_options& options);
std::vector<uint8_t> encode_hfe(const pc_geometry& geometry, std::span<const uint8_t> image,
                                const flux_options& options, int version);
std::vector<flux_file> encode_kryoflux(const pc_geometry& geometry, std::span<const uint8_t> image,
                                       const flux_options& options);
std::vector<flux_file> encode_flux(flux_format format, const pc_geometry& geometry, std::span<const uint8_t> image,
                                   const flux_options& options);
// Writes the image at path: the file, or for KryoFlux the folder of stream
// files (made when missing). Throws std::runtime_error when it cannot.
void write_flux(flux_format format, const pc_geometry& geometry, std::span<const uint8_t> image,
                const flux_options& options, const std::filesystem::path& path);

// The clocks the formats count flux in.
inline constexpr double scp_tick_seconds = 25e-9;
// KryoFlux: the master clock is 18.432 MHz * 73 / 14 / 2; samples count at
// half of it (~24.027428 MHz), the index clock at a sixteenth.
inline constexpr double kryoflux_master_clock_hz = 18432000.0 * 73.0 / 14.0 / 2.0;
inline constexpr double kryoflux_sample_clock_hz = kryoflux_master_clock_hz / 2.0;
inline constexpr double kryoflux_index_clock_hz = kryoflux_master_clock_hz / 16.0;

}  // namespace mkflux
