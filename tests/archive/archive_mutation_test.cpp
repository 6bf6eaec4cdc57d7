// The containment, over many damaged images of each libdsk format: about
// 1% of an image's bytes changed at random, and each copy read through
// read_archive_image. libdsk crashes on many of them; the caller never
// does, never hangs, and every answer is one it can use. Then the same
// over quobrant's own readers of the other formats, and over the flux
// readers from the test encoder's files.
//
// QUOBRANT_ARCHIVE_MUTANTS sets the number of copies per format (default
// 200, which keeps the run within a minute); tests/archive/mutate-archives
// runs many more.
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "archive_fixtures.h"
#include "dos/images/archive_image.h"
#include "dos/dos.h"
#include "dos/images/formats.h"
#include "dos/unix/archive_sandbox.h"

#include "dos/images/floppy_medium.h"
#include "dos/images/kryoflux_folder.h"
#include "dos/unix/media.h"
#include "apridisk_writer.h"
#include "flux_writer.h"
#include "teledisk_writer.h"

namespace {

using namespace archive_test;

struct mutated_format {
  const char* type;  // dsktrans's -otype, or "tele-advanced"
  const char* key;   // the format's row in formats.h: its names and extension
};

const mutated_format mutated_formats[] = {
    {"imd", "imd"},   {"tele", "tele"}, {"tele-advanced", "tele"}, {"copyqm", "copyqm"}, {"ldbs", "ldbs"},
    {"qrst", "qrst"}, {"dsk", "dsk"},   {"edsk", "edsk"},          {"cfi", "cfi"},
};

uint32_t mutant_count() {
  const char* text = std::getenv("QUOBRANT_ARCHIVE_MUTANTS");
  const long count = text != nullptr ? std::strtol(text, nullptr, 10) : 200;
  return count > 0 ? static_cast<uint32_t>(count) : 200;
}

// About one byte in a hundred set to a random value.
std::vector<uint8_t> mutate(std::vector<uint8_t> bytes, uint32_t seed) {
  std::mt19937 random(seed);
  const size_t changes = std::max<size_t>(1, bytes.size() / 100);
  for (size_t change = 0; change < changes; ++change)
    bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
  return bytes;
}

class ArchiveMutation : public ::testing::TestWithParam<mutated_format> {};

TEST_P(ArchiveMutation, NoDamagedImageHarmsTheCaller) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  SKIP_WITHOUT(dsktrans);
  if (!archive_images_supported()) GTEST_SKIP() << "this build has no libdsk (apt-get install libdsk4-dev libseccomp-dev)";
  const mutated_format& format = GetParam();
  const floppy_format& row = *own_floppy_format_by_key(format.key);
  const std::string image_words = an_image_of(&row);
  const std::string extension(row.extension);
  scratch_dir files;
  scratch_dir temp;
  setenv("TMPDIR", temp.path().c_str(), 1);
  const size_t descriptors = open_descriptors();

  ASSERT_TRUE(make_floppy(floppies[0], files / "disk.img", 20));
  const bool advanced = std::string_view(format.type) == "tele-advanced";
  const fs::path original = files / ("disk" + extension);
  ASSERT_TRUE(convert(files / "disk.img", advanced ? "tele" : format.type, original));
  std::vector<uint8_t> pristine = read_host_bytes(original);
  if (advanced) pristine = teledisk_advanced(pristine);

  uint32_t decoded = 0, refused = 0, raw = 0, crashed = 0, out_of_time = 0;
  const uint32_t count = mutant_count();
  for (uint32_t mutant = 0; mutant < count; ++mutant) {
    const uint32_t seed = mutant * 7919 + static_cast<uint32_t>(std::string_view(format.type).size());
    SCOPED_TRACE("mutant seed " + std::to_string(seed));
    const std::vector<uint8_t> bytes = mutate(pristine, seed);
    const fs::path path = files / ("mutant" + extension);
    write_host_bytes(path, bytes);
    // A damaged signature may make it another format, or none; an intact
    // one names this format in every answer, and is never raw bytes.
    // (CFI has no signature: its name makes it one.)
    const bool signed_as_before =
        std::string_view(format.type) == "cfi" || std::equal(bytes.begin(), bytes.begin() + 64, pristine.begin());

    archive_image image;
    std::string why;
    archive_child_ending ending;
    const archive_result result = read_archive_image_bounded(path.string(), archive_bounds{}, &image, &why, &ending);
    crashed += ending.signal != 0 ? 1 : 0;
    out_of_time += ending.out_of_time ? 1 : 0;
    switch (result) {
      case archive_result::decoded:
        ++decoded;
        ASSERT_EQ(image.sectors.size(), image.unreadable.size() * 512);
        ASSERT_LE(image.unreadable.size(), 6144u);
        ASSERT_FALSE(image.unreadable.empty());
        if (signed_as_before) {
          ASSERT_EQ(image.format, row.name);
        }
        break;
      case archive_result::refused:
        ++refused;
        ASSERT_TRUE(why.starts_with("a ") || why.starts_with("an ")) << why;
        if (signed_as_before) {
          ASSERT_TRUE(why.starts_with(image_words)) << why;
        }
        ASSERT_TRUE(image.sectors.empty());
        break;
      case archive_result::not_archive:
        ++raw;
        ASSERT_FALSE(signed_as_before) << "an image of the format was read as raw bytes";
        ASSERT_TRUE(why.empty()) << why;
        break;
    }
    errno = 0;
    ASSERT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child was left behind";
    ASSERT_EQ(errno, ECHILD);
  }
  EXPECT_EQ(temp.contents(), std::vector<std::string>{}) << "temporary files were left behind";
  EXPECT_EQ(open_descriptors(), descriptors);
  unsetenv("TMPDIR");
  std::printf("%s: %u damaged images: %u decoded, %u refused, %u read as raw; the child died of a signal %u times, "
              "ran out of time %u times\n",
              format.type, count, decoded, refused, raw, crashed, out_of_time);
}

INSTANTIATE_TEST_SUITE_P(Formats, ArchiveMutation, ::testing::ValuesIn(mutated_formats),
                         [](const auto& test) {
                           std::string name = test.param.type;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The same run over quobrant's own readers, which read in the caller's
// process: every damaged image opens as a disk of at most 6144 sectors,
// each of which reads or is a data error, or is refused in words that
// name it.
struct own_reader {
  const char* name;  // the test's
  const char* type;  // as mutated_formats, or "raw": a copy of the floppy that shape writes in the format
  const char* key;   // the reader's row in formats.h
  uint32_t seed_offset;
  // The image as the run damages it, from the tool's (nullptr: as it is).
  std::vector<uint8_t> (*shape)(std::vector<uint8_t> image) = nullptr;
};

class OwnReaderMutation : public ::testing::TestWithParam<own_reader> {};

TEST_P(OwnReaderMutation, NoDamagedImageHarmsTheReader) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  SKIP_WITHOUT(dsktrans);
  const own_reader& reader = GetParam();
  const floppy_format& format = *own_floppy_format_by_key(reader.key);
  const std::string image_words = an_image_of(&format);
  const std::string extension(format.extension);
  scratch_dir files;
  ASSERT_TRUE(make_floppy(floppies[0], files / "disk.img", 20));
  const bool advanced = std::string_view(reader.type) == "tele-advanced";
  const fs::path original = files / ("disk" + extension);
  ASSERT_TRUE(convert(files / "disk.img", advanced ? "tele" : reader.type, original));
  std::vector<uint8_t> pristine = read_host_bytes(original);
  if (advanced) pristine = teledisk_advanced(pristine);
  if (reader.shape != nullptr) pristine = reader.shape(pristine);
  const size_t descriptors = open_descriptors();

  uint32_t opened = 0, refused = 0, unreadable_sectors = 0;
  const uint32_t count = mutant_count();
  std::vector<uint8_t> sector(512);
  for (uint32_t mutant = 0; mutant < count; ++mutant) {
    const uint32_t seed = mutant * 7919 + reader.seed_offset;
    SCOPED_TRACE("mutant seed " + std::to_string(seed));
    const fs::path path = files / ("mutant" + extension);
    write_host_bytes(path, mutate(pristine, seed));
    std::unique_ptr<sector_source> source;
    std::string why;
    const uint16_t error = floppy_medium(path.string(), format)->open_medium(&source, &why);
    if (error != dos_ok) {
      ++refused;
      ASSERT_EQ(error, dos_general_failure);
      ASSERT_TRUE(why.starts_with(image_words) || why == "no longer " + image_words) << why;
      continue;
    }
    ++opened;
    ASSERT_GT(source->sector_count(), 0u);
    ASSERT_LE(source->sector_count(), 6144u);
    for (uint64_t at = 0; at < source->sector_count(); ++at) {
      uint32_t good = 0;
      const uint16_t read = source->read(at, 1, sector, &good);
      ASSERT_TRUE(read == dos_ok || read == dos_data_error) << "sector " << at;
      unreadable_sectors += read == dos_data_error ? 1 : 0;
    }
  }
  EXPECT_EQ(open_descriptors(), descriptors);
  std::printf("%s reader: %u damaged images: %u opened (%u sectors unreadable in all), %u refused\n", reader.type,
              count, opened, unreadable_sectors, refused);
}

// CopyQM's image with its CRC taken out, the header's sum kept: the
// damage reaches the stream's expansion.
std::vector<uint8_t> without_crc(std::vector<uint8_t> image) {
  for (size_t at = 0x5c; at < 0x60; ++at) {
    image[0x84] = static_cast<uint8_t>(image[0x84] + image[at]);
    image[at] = 0;
  }
  return image;
}

// ApriDisk: no tool writes it, so the run damages the image that the
// tests' writer makes of dsktrans's raw copy of the floppy (a run of
// records a sector each, 1% of whose bytes reach headers).
std::vector<uint8_t> written_as_apridisk(std::vector<uint8_t> raw) {
  return apridisk_file(raw, {80, 2, 18}, [](uint32_t cylinder, uint32_t, uint32_t number) {
    return (cylinder + number) % 7 == 0 ? apridisk_choice::runs : apridisk_choice::plain;
  });
}

// What the damage makes of each:
//   - TeleDisk: a mutant whose header's CRC no longer holds is no TeleDisk
//     image to this reader ("no longer a TeleDisk image"); a drive would
//     take it to libdsk's path instead. So for LDBS (a file header that no
//     longer begins "LBS\1DSK"), DSK and EDSK, YDSK and SAP (a signature
//     gone) and ApriDisk (its 128-byte header changed).
//   - QRST: its signature is its first four bytes: a mutant that keeps
//     them is read here whatever its header's capacity byte says.
//   - CFI has no signature: every mutant is one, by its name.
//   - YDSK: every mutant keeps its place for every sector.
//   - SAP: nearly every mutant breaks some sectors' CRCs, and a size byte
//     changed moves every record after it.
//   - CopyQM: nearly every mutant of dsktrans's image breaks its CRC, and
//     is refused whole ("a CopyQM image whose checksum does not hold") or, its
//     header's sum broken, is no longer a CopyQM image; without the CRC,
//     the damage reaches the stream's expansion.
const own_reader own_readers[] = {
    {"imd", "imd", "imd", 3},
    {"tele", "tele", "tele", 4},
    {"tele_advanced", "tele-advanced", "tele", 5},
    {"qrst", "qrst", "qrst", 6},
    {"cfi", "cfi", "cfi", 7},
    {"ldbs", "ldbs", "ldbs", 6},
    {"dsk", "dsk", "dsk", 6},
    {"edsk", "edsk", "edsk", 7},
    {"ydsk", "ydsk", "ydsk", 8},
    {"sap", "sap", "sap", 9},
    {"copyqm", "copyqm", "copyqm", 6},
    {"copyqm_without_crc", "copyqm", "copyqm", 7, without_crc},
    {"apridisk", "raw", "apridisk", 8, written_as_apridisk},
};

INSTANTIATE_TEST_SUITE_P(Formats, OwnReaderMutation, ::testing::ValuesIn(own_readers),
                         [](const auto& test) { return std::string(test.param.name); });

// The flux readers: no tool writes their files, so the run damages what
// the test encoder (tools/flux) writes of a 160K floppy that mtools
// formats and fills, its first 5 cylinders (the system area and the
// file's first sectors: the other tracks are left out, or hold no cells
// in HFE), one revolution, jittered. A flux image holds few bytes of
// header among much flux, and a byte of flux in a hundred changed leaves
// no sector whole: so each file's first 4 KB (the headers, the tables,
// the streams' opening blocks) are damaged as the others are, and the
// flux after them one byte in 20 000, so that most sectors read. A
// sector that reads is the disk's: the CRCs hold it.
struct flux_reader_case {
  const char* name;
  mkflux::flux_format format;
  const char* key;
  uint32_t seed_offset;
  // The file as the run damages it, from the encoder's (nullptr: as it is).
  std::vector<uint8_t> (*shape)(std::vector<uint8_t> file) = nullptr;
};

std::vector<uint8_t> mutate_flux(std::vector<uint8_t> bytes, uint32_t seed) {
  std::mt19937 random(seed);
  const size_t head = std::min<size_t>(bytes.size(), 4096);
  for (size_t change = 0; change < std::max<size_t>(1, head / 100); ++change)
    bytes[random() % head] = static_cast<uint8_t>(random());
  if (bytes.size() > head) {
    for (size_t change = 0; change < (bytes.size() - head) / 20000; ++change)
      bytes[head + random() % (bytes.size() - head)] = static_cast<uint8_t>(random());
  }
  return bytes;
}

class FluxReaderMutation : public ::testing::TestWithParam<flux_reader_case> {};

TEST_P(FluxReaderMutation, NoDamagedImageHarmsTheReader) {
  SKIP_WITHOUT(mformat);
  SKIP_WITHOUT(mcopy);
  const flux_reader_case& reader = GetParam();
  const floppy_format& format = *own_floppy_format_by_key(reader.key);
  const std::string image_words = an_image_of(&format);
  scratch_dir files;
  const fs::path raw = files / "disk.img";
  ASSERT_TRUE(succeeds(mformat, "-C -f 160 -i " + quoted(raw.string()) + " ::"));
  write_host_bytes(files / "data.bin", pattern(30000, 28));
  ASSERT_TRUE(succeeds(mcopy, "-i " + quoted(raw.string()) + " " + quoted(files / "data.bin") + " ::DATA.BIN"));
  const std::vector<uint8_t> image = read_host_bytes(raw);
  const mkflux::pc_geometry geometry = *mkflux::geometry_of_size(image.size());
  mkflux::flux_options options;
  options.jitter_percent = 3;
  for (uint16_t cylinder = 5; cylinder < geometry.cylinders; ++cylinder) options.missing_tracks.push_back({cylinder, 0});
  std::vector<mkflux::flux_file> pristine = mkflux::encode_flux(reader.format, geometry, image, options);
  if (reader.shape != nullptr) pristine[0].bytes = reader.shape(pristine[0].bytes);
  const size_t descriptors = open_descriptors();

  uint32_t opened = 0, refused = 0, unreadable_sectors = 0, read_sectors = 0;
  const uint32_t count = mutant_count();
  std::vector<uint8_t> sector(512);
  const fs::path path = files / (pristine.size() == 1 ? "mutant" + std::string(format.extension) : "streams");
  fs::create_directories(files / "streams");
  for (uint32_t mutant = 0; mutant < count; ++mutant) {
    const uint32_t seed = mutant * 7919 + reader.seed_offset;
    SCOPED_TRACE("mutant seed " + std::to_string(seed));
    for (size_t n = 0; n < pristine.size(); ++n) {
      const fs::path file = pristine.size() == 1 ? path : path / pristine[n].name;
      write_host_bytes(file, mutate_flux(pristine[n].bytes, seed + static_cast<uint32_t>(n)));
    }
    std::unique_ptr<medium_source> medium;
    if (pristine.size() == 1) {
      medium = floppy_medium(path.string(), format);
    } else {
      std::vector<kryoflux_stream_path> streams;
      ASSERT_TRUE(kryoflux_streams_of_folder(path.string(), &streams));
      medium = kryoflux_folder_medium(std::move(streams));
    }
    std::unique_ptr<sector_source> source;
    std::string why;
    const uint16_t error = medium->open_medium(&source, &why);
    if (error != dos_ok) {
      ++refused;
      ASSERT_EQ(error, dos_general_failure);
      ASSERT_TRUE(why.starts_with(image_words) || why == "no longer " + image_words) << why;
      continue;
    }
    ++opened;
    ASSERT_GT(source->sector_count(), 0u);
    ASSERT_LE(source->sector_count(), 6144u);
    // Without its boot sector the disk's layout is guessed from the tracks
    // (a FAT volume on it cannot be opened): its numbering of the sectors
    // may differ from the disk's, so only a disk laid out by its boot
    // sector is held to the disk's bytes.
    bool by_boot_sector = false;
    for (uint64_t at = 0; at < source->sector_count(); ++at) {
      uint32_t good = 0;
      const uint16_t read = source->read(at, 1, sector, &good);
      ASSERT_TRUE(read == dos_ok || read == dos_data_error) << "sector " << at;
      unreadable_sectors += read == dos_data_error ? 1 : 0;
      if (at == 0) by_boot_sector = read == dos_ok;
      if (read != dos_ok) continue;
      ++read_sectors;
      if (!by_boot_sector) continue;
      ASSERT_LT(at * 512, image.size()) << "sector " << at;
      ASSERT_TRUE(std::equal(sector.begin(), sector.end(), image.begin() + static_cast<std::ptrdiff_t>(at * 512)))
          << "sector " << at << " read, but not the disk's";
    }
  }
  EXPECT_EQ(open_descriptors(), descriptors);
  std::printf("%s reader: %u damaged images: %u opened (%u sectors read, %u unreadable in all), %u refused\n",
              reader.name, count, opened, read_sectors, unreadable_sectors, refused);
}

// SCP: its checksum covers every byte after the header, so that every
// mutant is refused whole ("an SCP flux image that cannot be read");
// without it (0: none kept), the damage reaches the tracks.
std::vector<uint8_t> without_checksum(std::vector<uint8_t> file) {
  std::fill(file.begin() + 12, file.begin() + 16, uint8_t{0});
  return file;
}

const flux_reader_case flux_readers[] = {
    {"scp", mkflux::flux_format::scp, "scp", 11},
    {"scp_without_checksum", mkflux::flux_format::scp, "scp", 15, without_checksum},
    {"hfe", mkflux::flux_format::hfe_v1, "hfe", 12},
    {"hfe3", mkflux::flux_format::hfe_v3, "hfe3", 13},
    {"kryoflux", mkflux::flux_format::kryoflux, "kryoflux", 14},
};

INSTANTIATE_TEST_SUITE_P(Formats, FluxReaderMutation, ::testing::ValuesIn(flux_readers),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
