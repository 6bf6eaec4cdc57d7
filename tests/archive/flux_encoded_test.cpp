// The flux readers end to end, through the test encoder (tools/flux,
// written apart from the readers from the formats' descriptions): a
// backup set on a floppy that mtools formats and fills, written as SCP,
// HFE (both versions) and KryoFlux streams, clean and as real captures
// go wrong, and
//   - read back sector by sector: every sector that reads is the raw
//     image's, the ones the damage reaches and no others are data errors,
//     and the tally names each sector that needed a later revolution;
//   - restored by the program: what restores from the flux is what
//     restores from the raw image, byte for byte and with its date; a
//     file on a sector no revolution holds fails, and --salvage keeps it
//     with zeros there and says so.
// The wide table runs on a 360K floppy (small, both sides); every other
// PC geometry is written clean once in each format.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "backup_set.h"
#include "dos/dos.h"
#include "dos/images/archive_reply.h"
#include "dos/images/formats.h"
#include "dos/images/hfe.h"
#include "dos/images/kryoflux.h"
#include "dos/images/scp.h"
#include "flux_writer.h"
#include "sample_bytes.h"

namespace {

using namespace archive_test;
using mkflux::flux_format;
using mkflux::flux_options;
using mkflux::pc_geometry;
using mkflux::track_place;

// ---- The set on a floppy, and what the raw image restores ----

// A restored tree: each file's bytes and modification time, by its path.
struct restored_file {
  std::vector<uint8_t> bytes;
  fs::file_time_type written;
  friend bool operator==(const restored_file&, const restored_file&) = default;
};
using restored_tree = std::map<std::string, restored_file>;

struct restore_run {
  int status = -1;
  std::string output;  // standard output and error
  restored_tree files;
};

restored_tree tree_of(const fs::path& root) {
  restored_tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      tree[fs::relative(entry.path(), root).string()] = {read_host_bytes(entry.path()), entry.last_write_time()};
  return tree;
}

// Runs the program on the disk at source (a file, or a folder of streams)
// into a fresh folder.
restore_run restore(const fs::path& source, const fs::path& out, const std::vector<std::string>& options = {}) {
  std::error_code ignored;
  fs::remove_all(out, ignored);
  fs::create_directories(out);
  std::string command = "TZ=UTC0 " + quoted(QUOBRANT_BINARY);
  for (const std::string& option : options) command += " " + quoted(option);
  command += " --drive " + quoted("A=" + source.string()) + " --drive " + quoted("D=" + out.string()) + " D: </dev/null";
  const command_result result = run_command(command);
  restore_run run;
  run.status = result.status >= 0 && WIFEXITED(result.status) ? WEXITSTATUS(result.status) : -1;
  run.output = result.output;
  run.files = tree_of(out);
  return run;
}

dos_stamp stamp(int year, int month, int hour) { return {*dos_date(year, month, 9), *dos_time(hour, 10, 12)}; }

// Where the stored file's volume lies on the disk: the sector that
// holds its bytes from volume_at on.
constexpr size_t volume_at = 8192;
constexpr const char* stored_volume = "FILE0001.1";

struct set_disk {
  pc_geometry geometry;
  std::vector<uint8_t> image;  // the raw image, as mformat and mcopy left it
  fs::path raw;
  restore_run from_raw;
  uint64_t stored_sector = 0;  // of the disk, from 0: volume_at of the stored file's volume
};

track_place place_of(const pc_geometry& g, uint64_t sector) {
  const uint64_t track = sector / g.sectors;
  return {static_cast<uint16_t>(track / g.heads), static_cast<uint8_t>(track % g.heads)};
}

uint8_t number_of(const pc_geometry& g, uint64_t sector) { return static_cast<uint8_t>(sector % g.sectors + 1); }

// The disk's sectors of a track, from 0.
std::vector<uint64_t> sectors_of(const pc_geometry& g, track_place track) {
  std::vector<uint64_t> sectors;
  const uint64_t first = (uint64_t{track.cylinder} * g.heads + track.head) * g.sectors;
  for (uint64_t n = 0; n < g.sectors; ++n) sectors.push_back(first + n);
  return sectors;
}

// A three-file set on one floppy of the given size: a stored file of a
// quarter of the disk, a compressed text in a folder, a small file; each
// with its own date. Made once a size for the whole run.
const set_disk& disk_of(uint32_t kilobytes) {
  static scratch_dir scratch;
  static std::map<uint32_t, set_disk> disks;
  if (const auto found = disks.find(kilobytes); found != disks.end()) return found->second;
  set_disk& disk = disks[kilobytes];
  disk.geometry = mkflux::geometry_of_size(uint64_t{kilobytes} * 1024).value();
  const fs::path folder = scratch.path() / std::to_string(kilobytes);
  fs::create_directories(folder);

  std::vector<set_file> files(3);
  files[0].data = pattern(kilobytes * 1024 / 4, kilobytes);
  files[0].path = "C:\\DATA\\STORED.BIN";
  files[0].stamp = stamp(1989, 4, 9);
  files[1].data = numbered_lines(kilobytes * 1024 / 6, " sheep\r\n");
  files[1].path = "C:\\TEXT\\LIST.TXT";
  files[1].method = 1;
  files[1].stamp = stamp(1994, 11, 23);
  files[2].data = pattern(3000, 7);
  files[2].path = "C:\\SMALL.TXT";
  files[2].stamp = stamp(2001, 2, 0);
  set_options options;
  options.capacity = 0;
  write_set(build_set(options, files), folder / "set");

  disk.raw = folder / "disk.img";
  const bool made = succeeds(mformat, "-C -f " + std::to_string(kilobytes) + " -i " + quoted(disk.raw.string()) + " ::");
  std::string volumes;
  for (const auto& entry : fs::directory_iterator(folder / "set" / "disk1")) volumes += " " + quoted(entry.path().string());
  EXPECT_TRUE(made && succeeds(mcopy, "-m -i " + quoted(disk.raw.string()) + volumes + " ::"));
  disk.image = read_host_bytes(disk.raw);
  disk.from_raw = restore(disk.raw, folder / "from-raw");
  EXPECT_EQ(disk.from_raw.status, 0) << disk.from_raw.output;
  EXPECT_EQ(disk.from_raw.files.size(), 3u) << disk.from_raw.output;

  // The volume's bytes stand in the image whole (it was stored as it is).
  const std::vector<uint8_t> volume = read_host_bytes(folder / "set" / "disk1" / stored_volume);
  const auto at = std::search(disk.image.begin(), disk.image.end(), volume.begin() + volume_at,
                              volume.begin() + volume_at + 512);
  EXPECT_NE(at, disk.image.end());
  disk.stored_sector = static_cast<uint64_t>(at - disk.image.begin()) / 512;
  return disk;
}

// ---- The flux, in memory and as files ----

struct flux_image {
  flux_format format;
  std::vector<mkflux::flux_file> files;
};

const floppy_format& format_row(flux_format format) {
  switch (format) {
    case flux_format::scp: return *own_floppy_format_by_key("scp");
    case flux_format::hfe_v1: return *own_floppy_format_by_key("hfe");
    case flux_format::hfe_v3: return *own_floppy_format_by_key("hfe3");
    case flux_format::kryoflux: break;
  }
  return *own_floppy_format_by_key("kryoflux");
}

const char* name_of(flux_format format) {
  switch (format) {
    case flux_format::scp: return "scp";
    case flux_format::hfe_v1: return "hfe1";
    case flux_format::hfe_v3: return "hfe3";
    case flux_format::kryoflux: break;
  }
  return "kryoflux";
}

// The format's reader over the image's bytes (which must outlive it).
std::unique_ptr<flux_disk_reader> reader_of(const flux_image& image) {
  if (image.format == flux_format::scp) return std::make_unique<scp_reader>(floppy_bytes_reader(image.files[0].bytes));
  if (image.format != flux_format::kryoflux)
    return std::make_unique<hfe_reader>(floppy_bytes_reader(image.files[0].bytes));
  std::vector<kryoflux_track_file> streams;
  for (const mkflux::flux_file& file : image.files) {
    uint32_t cylinder = 0, head = 0;
    if (named_as_kryoflux_track(file.name, &cylinder, &head))
      streams.push_back({cylinder, head, floppy_bytes_reader(file.bytes)});
  }
  return std::make_unique<kryoflux_reader>(std::move(streams));
}

// Writes the image where a drive takes it: a file, or a folder of streams.
fs::path write_image(const flux_image& image, const fs::path& folder) {
  std::error_code ignored;
  if (image.format != flux_format::kryoflux) {
    const fs::path path = folder / (std::string("disk") + std::string(format_row(image.format).extension));
    write_host_bytes(path, image.files[0].bytes);
    return path;
  }
  const fs::path streams = folder / "streams";
  fs::remove_all(streams, ignored);
  fs::create_directories(streams);
  for (const mkflux::flux_file& file : image.files) write_host_bytes(streams / file.name, file.bytes);
  return streams;
}

// What the reader makes of every sector.
struct sector_reading {
  floppy_outcome outcome = floppy_outcome::no_layout;
  std::vector<uint64_t> unreadable;
  std::vector<uint64_t> wrong;  // read, but not the raw image's bytes
  flux_disk_tally tally;
};

sector_reading read_sectors(const flux_image& image, const set_disk& disk) {
  sector_reading reading;
  const std::unique_ptr<flux_disk_reader> reader = reader_of(image);
  uint32_t figure = 0;
  reading.outcome = reader->open(&figure);
  if (reading.outcome != floppy_outcome::laid_out) return reading;
  EXPECT_EQ(reader->sector_count() * 512, disk.image.size());
  std::vector<uint8_t> sector(512);
  for (uint64_t at = 0; at < reader->sector_count() && at * 512 < disk.image.size(); ++at) {
    uint32_t good = 0;
    const uint16_t error = reader->read(at, 1, sector, &good);
    EXPECT_TRUE(error == dos_ok || error == dos_data_error) << at;
    if (error != dos_ok) {
      reading.unreadable.push_back(at);
    } else if (!std::equal(sector.begin(), sector.end(), disk.image.begin() + static_cast<std::ptrdiff_t>(at * 512))) {
      reading.wrong.push_back(at);
    }
  }
  reading.tally = reader->tally();
  return reading;
}

// ---- The table: format x option on the 360K floppy ----

// What a case expects of its image.
enum class restores {
  as_raw,          // every file, as the raw image restores them
  stored_damaged,  // the stored file's sector at volume_at is lost: the file fails
  refused,         // the drive is refused in words
};

struct flux_case {
  const char* name;
  std::vector<flux_format> formats;
  // The options, given the disk (to aim at the stored file's sector).
  std::function<flux_options(const set_disk&)> options;
  // The sectors that must not read; and, when a cut loses an unknown part
  // of a track, the first sector that may be lost (all before it read).
  std::function<std::vector<uint64_t>(const set_disk&)> unreadable;
  std::optional<uint64_t> may_lose_from = std::nullopt;
  uint32_t later_revolution = 0;  // sectors the tally counts as from a later revolution
  restores restore = restores::as_raw;
  bool in_360_rpm_drive = false;  // a 250 kbit/s disk read at 300 kbit/s
};

const std::vector<flux_format> every_format{flux_format::scp, flux_format::hfe_v1, flux_format::hfe_v3,
                                            flux_format::kryoflux};
const std::vector<flux_format> revolution_formats{flux_format::scp, flux_format::kryoflux};

flux_options with(std::function<void(flux_options&)> change) {
  flux_options options;
  options.revolutions = 2;
  change(options);
  return options;
}

std::vector<uint64_t> none(const set_disk&) { return {}; }

mkflux::sector_damage damage_at(const set_disk& disk, std::vector<uint8_t> revolutions) {
  return {place_of(disk.geometry, disk.stored_sector), number_of(disk.geometry, disk.stored_sector),
          std::move(revolutions)};
}

// The last cylinders of the 360K disk hold none of the set.
constexpr track_place unused_track{39, 1};
constexpr track_place other_unused_track{38, 0};

std::vector<flux_case> cases() {
  return {
      {"clean", every_format, [](const set_disk&) { return with([](flux_options&) {}); }, none},
      {"jitter of 5% of a cell", every_format,
       [](const set_disk&) { return with([](flux_options& o) { o.jitter_percent = 5; }); }, none},
      {"a rate drifting by 4%", every_format,
       [](const set_disk&) { return with([](flux_options& o) { o.drift_percent = 4; }); }, none},
      {"jitter and drift at once, 3 revolutions", revolution_formats,
       [](const set_disk&) {
         return with([](flux_options& o) {
           o.revolutions = 3, o.jitter_percent = 4, o.drift_percent = 3, o.seed = 9;
         });
       },
       none},
      // The same disk in FM at its cell rate: found by FM's marks alone.
      // (Not HFE version 3: FM's cells, a clock set before each bit, would
      // read as its opcodes, and the encoder refuses to write them.)
      {"FM tracks", {flux_format::scp, flux_format::hfe_v1, flux_format::kryoflux}, [](const set_disk&) { return with([](flux_options& o) { o.fm = true; }); }, none},
      {"FM tracks, jittered, the first revolution's sector damaged", revolution_formats,
       [](const set_disk& disk) {
         return with([&](flux_options& o) { o.fm = true, o.jitter_percent = 4, o.damage = {damage_at(disk, {1})}; });
       },
       none, std::nullopt, 1},
      {"a 250 kbit/s disk in a 360 rpm drive", every_format, [](const set_disk&) { return with([](flux_options&) {}); },
       none, std::nullopt, 0, restores::as_raw, true},
      {"the first revolution's sector damaged, the second's clean", revolution_formats,
       [](const set_disk& disk) { return with([&](flux_options& o) { o.damage = {damage_at(disk, {1})}; }); }, none,
       std::nullopt, 1},
      {"the first two revolutions' sector damaged, the third's clean", revolution_formats,
       [](const set_disk& disk) {
         return with([&](flux_options& o) { o.revolutions = 3, o.damage = {damage_at(disk, {1, 2})}; });
       },
       none, std::nullopt, 1},
      {"the sector damaged in every revolution", every_format,
       [](const set_disk& disk) { return with([&](flux_options& o) { o.damage = {damage_at(disk, {})}; }); },
       [](const set_disk& disk) { return std::vector<uint64_t>{disk.stored_sector}; }, std::nullopt, 0,
       restores::stored_damaged},
      {"a track missing", every_format,
       [](const set_disk&) { return with([](flux_options& o) { o.missing_tracks = {unused_track}; }); },
       [](const set_disk& disk) { return sectors_of(disk.geometry, unused_track); }},
      {"a track of flux but no format", every_format,
       [](const set_disk&) { return with([](flux_options& o) { o.unformatted_tracks = {unused_track}; }); },
       [](const set_disk& disk) { return sectors_of(disk.geometry, unused_track); }},
      {"no index", {flux_format::scp, flux_format::hfe_v3, flux_format::kryoflux},
       [](const set_disk&) { return with([](flux_options& o) { o.no_index = true; }); }, none},
      // The table's entry for an unused track leads to a track of the set:
      // its IDs name the other cylinder, so nothing of it reads (and none
      // of the set's bytes stand in its place). HFE's table is by
      // cylinder: both sides of it are lost.
      {"a track table that lies", revolution_formats,
       [](const set_disk&) {
         return with([](flux_options& o) { o.misfiled = mkflux::misfiled_track{other_unused_track, {2, 0}}; });
       },
       [](const set_disk& disk) { return sectors_of(disk.geometry, other_unused_track); }},
      {"a track list that lies", {flux_format::hfe_v1, flux_format::hfe_v3},
       [](const set_disk&) {
         return with([](flux_options& o) { o.misfiled = mkflux::misfiled_track{{38, 0}, {2, 0}}; });
       },
       [](const set_disk& disk) {
         std::vector<uint64_t> lost = sectors_of(disk.geometry, {38, 0});
         const std::vector<uint64_t> other = sectors_of(disk.geometry, {38, 1});
         lost.insert(lost.end(), other.begin(), other.end());
         return lost;
       }},
      {"a header that claims more revolutions", {flux_format::scp},
       [](const set_disk&) { return with([](flux_options& o) { o.claimed_revolutions = 5; }); }, none},
      {"a header that claims more cylinders", {flux_format::scp, flux_format::hfe_v1, flux_format::hfe_v3},
       [](const set_disk&) { return with([](flux_options& o) { o.claimed_cylinders = 82; }); }, none},
      // HFE: its last cylinders' blocks are gone; the set lies before them.
      {"a file cut short", {flux_format::hfe_v1, flux_format::hfe_v3},
       [](const set_disk&) { return with([](flux_options& o) { o.cut_to_bytes = 1024 + 36 * 25088; }); }, none,
       uint64_t{36 * 2 * 9}},
      // KryoFlux: one stream cut in half; the other tracks are whole.
      {"a stream cut short", {flux_format::kryoflux},
       [](const set_disk&) {
         return with([](flux_options& o) { o.cut_to_bytes = 40000, o.cut_track = unused_track; });
       },
       none, uint64_t{(39 * 2 + 1) * 9}},
      // SCP keeps a checksum of the whole file, made before the cut: it
      // fails, and the file is not trusted at all.
      {"a file cut short, its checksum failing", {flux_format::scp},
       [](const set_disk&) { return with([](flux_options& o) { o.cut_to_bytes = 2000000; }); }, none, std::nullopt,
       0, restores::refused},
  };
}

// The program's words for the stored file: the volume could not be read,
// and with --salvage the file restored with zeros for the sector.
void expect_stored_file_lost(const set_disk& disk, const fs::path& source, const fs::path& out) {
  const restore_run plain = restore(source, out);
  EXPECT_EQ(plain.status, 2) << plain.output;
  EXPECT_NE(plain.output.find(std::string("\nError reading file: A:\\") + stored_volume + "\n"), std::string::npos)
      << plain.output;
  EXPECT_EQ(plain.files.count("DATA/STORED.BIN"), 0u) << plain.output;

  const restore_run salvaged = restore(source, out, {"--salvage"});
  EXPECT_EQ(salvaged.status, 2) << salvaged.output;
  restored_tree expected = disk.from_raw.files;
  std::vector<uint8_t>& stored = expected["DATA/STORED.BIN"].bytes;
  std::fill(stored.begin() + volume_at, stored.begin() + volume_at + 512, uint8_t{0});
  EXPECT_EQ(salvaged.files, expected) << salvaged.output;
  const std::string summary = "  D:\\DATA\\STORED.BIN: damaged: 512 bytes could not be read, zeros at " +
                              std::to_string(volume_at) + "-" + std::to_string(volume_at + 511) + "\n";
  EXPECT_NE(salvaged.output.find(summary), std::string::npos) << salvaged.output;
}

class FluxEncoded : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT(mformat);
    SKIP_WITHOUT(mcopy);
  }
  scratch_dir scratch_;
};

// One case of the table in one format: the sectors as the reader gives
// them, then the restore.
void run_case(const flux_case& c, flux_format format, const set_disk& disk, const fs::path& scratch) {
  SCOPED_TRACE(c.name);
  const pc_geometry geometry = c.in_360_rpm_drive ? *mkflux::in_360_rpm_drive(disk.geometry) : disk.geometry;
  const flux_image image{format, mkflux::encode_flux(format, geometry, disk.image, c.options(disk))};

  const sector_reading reading = read_sectors(image, disk);
  if (c.restore == restores::refused) {
    EXPECT_NE(reading.outcome, floppy_outcome::laid_out);
  } else {
    ASSERT_EQ(reading.outcome, floppy_outcome::laid_out);
    EXPECT_EQ(reading.wrong, std::vector<uint64_t>{});
    if (c.may_lose_from) {
      EXPECT_FALSE(reading.unreadable.empty());
      if (!reading.unreadable.empty()) {
        EXPECT_GE(reading.unreadable.front(), *c.may_lose_from);
      }
    } else {
      std::vector<uint64_t> expected = c.unreadable(disk);
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(reading.unreadable, expected);
      EXPECT_EQ(reading.tally.unreadable, expected.size());
    }
    EXPECT_EQ(reading.tally.later_revolution, c.later_revolution);
  }

  const fs::path source = write_image(image, scratch);
  const fs::path out = scratch / "out";
  switch (c.restore) {
    case restores::as_raw: {
      const restore_run run = restore(source, out);
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_EQ(run.files, disk.from_raw.files) << run.output;
      break;
    }
    case restores::stored_damaged:
      expect_stored_file_lost(disk, source, out);
      break;
    case restores::refused: {
      const restore_run run = restore(source, out);
      EXPECT_EQ(run.status, 2) << run.output;
      EXPECT_NE(run.output.find(refusal_text(&format_row(format), floppy_outcome::unreadable, 0)),
                std::string::npos)
          << run.output;
      EXPECT_TRUE(run.files.empty());
      break;
    }
  }
}

// One test a format, so that they run side by side.
class FluxEncodedCases : public FluxEncoded, public ::testing::WithParamInterface<flux_format> {};

TEST_P(FluxEncodedCases, EachCaseReadsAndRestoresAsTheDamageAllows) {
  const flux_format format = GetParam();
  const set_disk& disk = disk_of(360);
  ASSERT_FALSE(disk.image.empty());
  // The stored file's sector lies on a track of the set, not on the
  // tracks the cases take away.
  ASSERT_LT(place_of(disk.geometry, disk.stored_sector).cylinder, 30);
  for (const flux_case& c : cases())
    if (std::find(c.formats.begin(), c.formats.end(), format) != c.formats.end()) run_case(c, format, disk, scratch_.path());
}

INSTANTIATE_TEST_SUITE_P(Formats, FluxEncodedCases, ::testing::ValuesIn(every_format),
                         [](const auto& test) { return std::string(name_of(test.param)); });

// ---- Every PC geometry, clean and jittered, in each format ----

struct geometry_row {
  uint32_t kilobytes;
  std::vector<flux_format> formats;
};

// HFE cannot hold the 2.88M disk: its tracks of 400 000 cells are 50 000
// bytes a side, and a track's length (both sides, in bytes) has 16 bits.
// (360K: the table above, whose first case is the clean disk.)
const geometry_row geometry_rows[] = {
    {720, every_format},
    {1200, every_format},
    {1440, every_format},
    {2880, {flux_format::scp, flux_format::kryoflux}},
};

class FluxEncodedGeometry : public FluxEncoded, public ::testing::WithParamInterface<geometry_row> {};

TEST_P(FluxEncodedGeometry, RestoresWhatTheRawImageRestores) {
  const geometry_row& row = GetParam();
  const set_disk& disk = disk_of(row.kilobytes);
  ASSERT_FALSE(disk.image.empty());
  // Clean, and as a worn drive reads at the disk's rate (250, 500 or 1000
  // kbit/s): jittered and drifting, the revolutions apart.
  flux_options worn;
  worn.revolutions = 2, worn.jitter_percent = 5, worn.drift_percent = 3, worn.seed = row.kilobytes;
  for (const auto& [capture, options] : {std::pair{"clean", flux_options{}}, std::pair{"jittered and drifting", worn}})
    for (const flux_format format : row.formats) {
    SCOPED_TRACE(std::string(name_of(format)) + ", " + capture);
    const flux_image image{format, mkflux::encode_flux(format, disk.geometry, disk.image, options)};
    const sector_reading reading = read_sectors(image, disk);
    ASSERT_EQ(reading.outcome, floppy_outcome::laid_out);
    EXPECT_EQ(reading.unreadable, std::vector<uint64_t>{});
    EXPECT_EQ(reading.wrong, std::vector<uint64_t>{});
    const restore_run run = restore(write_image(image, scratch_.path()), scratch_.path() / "out");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.files, disk.from_raw.files) << run.output;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPcGeometry, FluxEncodedGeometry, ::testing::ValuesIn(geometry_rows),
                         [](const auto& test) { return std::to_string(test.param.kilobytes) + "K"; });

}  // namespace
