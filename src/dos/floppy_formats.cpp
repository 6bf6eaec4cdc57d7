// The table of the formats that quobrant reads itself (floppy_formats.h).
#include "dos/floppy_formats.h"

#include <algorithm>
#include <array>

#include "dos/apridisk_image.h"
#include "dos/cfi_image.h"
#include "dos/cqm_image.h"
#include "dos/dsk_image.h"
#include "dos/imd_image.h"
#include "dos/ldbs_image.h"
#include "dos/qrst_image.h"
#include "dos/sap_image.h"
#include "dos/td0_image.h"
#include "dos/ydsk_image.h"

namespace {

// Finds the reader for a disk image, by the image's first bytes or by a format's key. Each table
// entry pairs a signature test with a factory, instantiated from the templates here, that moves
// the read callback into a new volume. The search by bytes takes the first entry that matches, so
// table order decides between overlapping tests; the search by key also reaches CFI. Both give a
// pointer to a constant that lasts as long as the program, or null when nothing matches.
template <typename volume_type>
std::unique_ptr<floppy_volume> volume_of(floppy_read_at read_at) {
  return std::make_unique<volume_type>(std::move(read_at));
}

// DSK and EDSK share a reader, told which it reads.
template <bool extended>
std::unique_ptr<floppy_volume> dsk_volume_of(floppy_read_at read_at) {
  return std::make_unique<dsk_volume>(std::move(read_at), extended);
}

constexpr std::array formats{
    floppy_format{"imd", 4, begins_as_imd, volume_of<imd_volume>},
    floppy_format{"tele", 12, begins_as_td0, volume_of<td0_volume>},
    floppy_format{"qrst", 4, begins_as_qrst, volume_of<qrst_volume>},
    floppy_format{"ldbs", 8, begins_as_ldbs, volume_of<ldbs_volume>},
    floppy_format{"dsk", 8, begins_as_dsk, dsk_volume_of<false>},
    floppy_format{"edsk", 8, begins_as_edsk, dsk_volume_of<true>},
    floppy_format{"copyqm", cqm_header_bytes, begins_as_cqm, volume_of<cqm_volume>},
    floppy_format{"apridisk", apridisk_signature_bytes, begins_as_apridisk, volume_of<apridisk_volume>},
    floppy_format{"ydsk", ydsk_header_bytes, begins_as_ydsk, volume_of<ydsk_volume>},
    floppy_format{"sap", sap_header_bytes, begins_as_sap, volume_of<sap_volume>},
};

// CFI has no signature: any bytes are one, for a file that its name makes
// one.
bool any_bytes(std::span<const uint8_t>) { return true; }
// Kept out of the table because its test accepts everything: there it would claim every head that
// got as far as its entry.
constexpr floppy_format cfi_format{"cfi", 0, any_bytes, volume_of<cfi_volume>};

static_assert(std::all_of(formats.begin(), formats.end(),
                          [](const floppy_format& format) { return format.signature_bytes <= floppy_signature_bytes; }));

}  // namespace

const floppy_format* own_floppy_format(std::span<const uint8_t> head) {
  // A head shorter than a signature skips that format, so first() never asks for more than is
  // there. With 6 bytes, imd and qrst (4 each) are tested, while tele (12) and ldbs (8) are passed
  // over.
  for (const floppy_format& format : formats)
    if (head.size() >= format.signature_bytes && format.signed_as(head.first(format.signature_bytes))) return &format;
  return nullptr;
}

const floppy_format* own_floppy_format_by_key(std::string_view key) {
  if (key == cfi_format.key) return &cfi_format;
  const auto found = std::find_if(formats.begin(), formats.end(), [&](const floppy_format& f) { return f.key == key; });
  return found == formats.end() ? nullptr : &*found;
}
