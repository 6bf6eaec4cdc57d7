// The signatures of files that quobrant does not read, on the images that
// mtools makes: a DOS floppy of any size, whole or with its boot jump lost,
// is never taken for a DMK or JV3 image (whose signatures are shapes, not
// strings), and a damaged one keeps the words of its boot sector.
#include "dos/images/foreign_formats.h"

#include "image_fixture.h"

namespace {

class ForeignFormats : public FatImage, public ::testing::WithParamInterface<int> {};

std::vector<uint8_t> head_of(const std::vector<uint8_t>& bytes) {
  return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), foreign_signature_bytes))};
}

TEST_P(ForeignFormats, ADosFloppyIsNoForeignFormat) {
  const fs::path path = floppy(GetParam());
  put(path, "file", pattern(20000, 1), "::FILE");
  std::vector<uint8_t> bytes = read_host_bytes(path);
  EXPECT_EQ(foreign_format_of(head_of(bytes), bytes.size()), nullptr);
  EXPECT_EQ(foreign_file_refusal(head_of(bytes), bytes.size()), "");
  // The jump lost (zeros, as a DMK's write-protect byte is), and the
  // sector size with it: still no DMK or JV3 image, and still a boot
  // sector by its end mark.
  bytes[0] = bytes[1] = bytes[2] = 0;
  bytes[11] = bytes[12] = 0;
  EXPECT_EQ(foreign_format_of(head_of(bytes), bytes.size()), nullptr);
  EXPECT_EQ(foreign_file_refusal(head_of(bytes), bytes.size()), "");
}

INSTANTIATE_TEST_SUITE_P(Floppies, ForeignFormats, ::testing::Values(160, 180, 320, 360, 720, 1200, 1440, 2880));

struct signature_case {
  const char* name;
  std::string head;
  uint64_t file_bytes;
  const char* refusal;
};

class Signatures : public ::testing::TestWithParam<signature_case> {};

TEST_P(Signatures, SayWhatTheFileIs) {
  std::string head = GetParam().head;
  head.resize(std::max<size_t>(head.size(), 4096), '\x55');
  const std::vector<uint8_t> bytes(head.begin(), head.end());
  EXPECT_EQ(foreign_file_refusal(bytes, GetParam().file_bytes), GetParam().refusal);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Heads, Signatures,
    ::testing::Values(
        // SCP and HFE files are read (formats.h): their refusals are the
        // readers'. Three letters alone are a text's (the filler is "U" too).
        signature_case{"scp_letters_of_a_text", "SCP notes, and then the rest."s, 4096,
                       "not a disk image that quobrant reads: it begins as text"},
        signature_case{"kryoflux", "\x0d\x04\x08\x00host=1\x00"s, 4096,
                       "a KryoFlux stream file (the flux of one track): give the folder of the disk's stream files "
                       "(trackNN.S.raw)"},
        signature_case{"dmk", "\x00\x28\x00\x19\x00\0\0\0\0\0\0\0\0\0\0\0\x80\x80"s + std::string(126, '\0'),
                       16 + 40 * 6400 * 2, "a DMK track image: quobrant reads sector images"},
        // The same header on a file of another length is no DMK image.
        signature_case{"dmk_of_another_length", "\x00\x28\x00\x19\x00\0\0\0\0\0\0\0\0\0\0\0\x80\x80"s, 4096,
                       "not a disk image that quobrant reads: it begins 00 28 00 19, not as a DOS boot sector does"},
        signature_case{"zip", "PK\x03\x04\x14\x00"s, 4096, "a ZIP archive: unpack it and give the disk images in it"},
        signature_case{"seven_zip", "7z\xbc\xaf\x27\x1c"s, 4096,
                       "a 7-Zip archive: unpack it and give the disk images in it"},
        signature_case{"zeros", std::string(4096, '\0'), 4096,
                       "not a disk image that quobrant reads: its first sector holds only zeros"},
        // A boot sector, however damaged, keeps its own refusal.
        signature_case{"boot_jump", "\xeb\x3c\x90PK\x03\x04"s, 4096, ""}),
    [](const ::testing::TestParamInfo<signature_case>& test) { return std::string(test.param.name); });

}  // namespace
