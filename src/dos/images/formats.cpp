// The table of the formats that quobrant reads itself (formats.h).
#include "dos/images/formats.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "dos/images/apridisk.h"
#include "dos/bytes.h"
#include "dos/dos.h"
#include "dos/images/cfi.h"
#include "dos/images/cqm.h"
#include "dos/images/dsk.h"
#include "dos/images/hfe.h"
#include "dos/images/imd.h"
#include "dos/images/kryoflux.h"
#include "dos/images/ldbs.h"
#include "dos/images/qrst.h"
#include "dos/images/sap.h"
#include "dos/images/scp.h"
#include "dos/images/td0.h"
#include "dos/images/ydsk.h"

namespace {

using namespace std::string_view_literals;

template <typename reader_type>
std::unique_ptr<floppy_reader> reader_of(floppy_read_at read_at) {
  return std::make_unique<reader_type>(std::move(read_at));
}

// DSK and EDSK share a reader, told which it reads.
template <bool extended>
std::unique_ptr<floppy_reader> dsk_reader_of(floppy_read_at read_at) {
  return std::make_unique<dsk_reader>(std::move(read_at), extended);
}

// Each row begins `row({"key"` on a line of its own: tests/archive's
// CMakeLists.txt reads the keys from here.
//
// The magic strings are the formats' own signatures where they stand at
// the start of the file; a format whose signature is not a fixed string
// there (SAP, YDSK), or that has none (CFI), has none here. No signature
// is a prefix of another's, so the order of the rows is only the order in
// which the signature tests run.
constexpr floppy_format row(archive_format named, std::string_view extension, std::string_view fuzz_target,
                            size_t signature_bytes, bool (*signed_as)(std::span<const uint8_t>),
                            std::unique_ptr<floppy_reader> (*reader)(floppy_read_at)) {
  return {named, extension, fuzz_target, signature_bytes, signed_as, reader};
}

constexpr std::array formats{
    row({"imd", "ImageDisk", "an", "IMD "}, ".imd", "fuzz_imd_image", 4, begins_as_imd, reader_of<imd_reader>),
    row({"tele", "TeleDisk", "a", "TD\0"sv}, ".td0", "fuzz_td0_image", 12, begins_as_td0, reader_of<td0_reader>),
    row({"qrst", "QRST", "a", "QRST"}, ".qrs", "fuzz_qrst_image", 4, begins_as_qrst, reader_of<qrst_reader>),
    row({"ldbs", "LDBS", "an", "LBS\x01"}, ".ldbs", "fuzz_ldbs_image", 8, begins_as_ldbs, reader_of<ldbs_reader>),
    row({"dsk", "DSK", "a", "MV - CPC"}, ".dsk", "fuzz_dsk_image", 8, begins_as_dsk, dsk_reader_of<false>),
    row({"edsk", "EDSK", "an", "EXTENDED"}, ".dsk", "fuzz_dsk_image", 8, begins_as_edsk, dsk_reader_of<true>),
    row({"copyqm", "CopyQM", "a", "CQ\x14"}, ".cqm", "fuzz_cqm_image", cqm_header_bytes, begins_as_cqm,
        reader_of<cqm_reader>),
    row({"apridisk", "ApriDisk", "an", "ACT Apricot disk image\x1a\x04"}, ".dsk", "fuzz_apridisk_image",
        apridisk_signature_bytes, begins_as_apridisk, reader_of<apridisk_reader>),
    row({"ydsk", "YDSK", "a", ""}, ".ydsk", "fuzz_ydsk_image", ydsk_header_bytes, begins_as_ydsk,
        reader_of<ydsk_reader>),
    row({"sap", "SAP", "a", ""}, ".sap", "fuzz_sap_image", sap_header_bytes, begins_as_sap, reader_of<sap_reader>),
    row({"cfi", "CFI", "a", ""}, ".cfi", "fuzz_cfi_image", 0, nullptr, reader_of<cfi_reader>),
    row({"scp", "SCP flux", "an", "SCP"}, ".scp", "fuzz_scp_image", scp_header_bytes, begins_as_scp,
        reader_of<scp_reader>),
    row({"hfe", "HFE", "an", "HXCPICFE"}, ".hfe", "fuzz_hfe_image", 8, begins_as_hfe, reader_of<hfe_reader>),
    row({"hfe3", "HFE", "an", "HXCHFEV3"}, ".hfe", "fuzz_hfe_image", 8, begins_as_hfe3, reader_of<hfe_reader>),
    // A stream file is one track: the disk is a folder of them
    // , never a file taken by its signature.
    row({"kryoflux", "KryoFlux stream", "a", ""}, ".raw", "fuzz_kryoflux_image", 0, nullptr,
        reader_of<kryoflux_reader>),
};

static_assert(std::all_of(formats.begin(), formats.end(),
                          [](const floppy_format& format) { return format.signature_bytes <= floppy_signature_bytes; }));

}  // namespace

std::span<const floppy_format> own_floppy_formats() { return formats; }

const floppy_format* own_floppy_format(std::span<const uint8_t> head) {
  const auto found = std::find_if(formats.begin(), formats.end(), [head](const floppy_format& format) {
    return format.signed_as != nullptr && format.bears(head);
  });
  return found == formats.end() ? nullptr : &*found;
}

const floppy_format* own_floppy_format_by_key(std::string_view key) {
  const auto found = std::find_if(formats.begin(), formats.end(), [key](const floppy_format& f) { return f.key == key; });
  return found == formats.end() ? nullptr : &*found;
}

bool named_as_disk_image(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string extension(name.substr(dot));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  for (const std::string_view raw : {".img", ".ima", ".vfd", ".flp", ".dsk"})
    if (extension == raw) return true;
  // A KryoFlux stream file is one track of a disk, not a disk.
  return std::any_of(formats.begin(), formats.end(), [&](const floppy_format& format) {
    return format.extension == extension && format.key != "kryoflux";
  });
}

const floppy_format* own_floppy_format_of_file(std::string_view path, std::span<const uint8_t> head) {
  if (named_as_cfi(path)) return own_floppy_format_by_key("cfi");
  return own_floppy_format(head);
}

floppy_read_at floppy_bytes_reader(std::span<const uint8_t> bytes) {
  return [bytes](uint64_t offset, std::span<uint8_t> out) -> size_t {
    if (offset >= bytes.size()) return 0;
    const size_t count = std::min<size_t>(out.size(), bytes.size() - static_cast<size_t>(offset));
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), count, out.begin());
    return count;
  };
}

void read_every_sector(floppy_reader& reader,
                       const std::function<void(std::span<const uint8_t> sector, bool unreadable)>& put) {
  // Runs of a track or more, as DOS reads: a reader's cost is in finding
  // its records, not in the bytes it copies.
  constexpr uint32_t run_sectors = 64;
  std::vector<uint8_t> run(size_t{run_sectors} * dos_sector_bytes);
  const std::vector<uint8_t> zeros(dos_sector_bytes, 0);
  const uint64_t count = reader.sector_count();
  for (uint64_t first = 0; first < count;) {
    const auto asked = static_cast<uint32_t>(std::min<uint64_t>(run_sectors, count - first));
    uint32_t good = 0;
    const bool whole = reader.read(first, asked, std::span(run).first(size_t{asked} * dos_sector_bytes), &good) ==
                       dos_ok;
    // A failed run fails at a sector it holds, whatever the reader counts.
    good = whole ? asked : std::min(good, asked - 1);
    for (uint32_t n = 0; n < good; ++n)
      put(std::span<const uint8_t>(run).subspan(size_t{n} * dos_sector_bytes, dos_sector_bytes), false);
    first += good;
    if (!whole) {
      put(zeros, true);  // the first that could not be read; the run goes on after it
      ++first;
    }
  }
}
