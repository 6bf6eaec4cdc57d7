// The one table of formats (src/dos/images/formats.h) against what is
// built from it: every row has its reader's file, its tests, its fuzz
// target and that target's seeds; every fuzz target of a reader has its
// row; the keys that tests/archive/CMakeLists.txt reads from formats.cpp
// (for the differential runs) are the table's; and the names that the
// refusals and the web edition's worker take are the rows'.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dos/images/archive_formats.h"
#include "dos/images/formats.h"

namespace {

namespace fs = std::filesystem;

const fs::path source_dir = QUOBRANT_SOURCE_DIR;

// "fuzz_td0_image" -> "td0": the stem that the reader's file, its tests
// and its seed maker share.
std::string kind_of(std::string_view fuzz_target) {
  constexpr std::string_view before = "fuzz_", after = "_image";
  // fuzz_image.cpp, the disk-image reader's, is no format's.
  if (fuzz_target.size() <= before.size() + after.size() || !fuzz_target.starts_with(before) ||
      !fuzz_target.ends_with(after))
    return "";
  return std::string(fuzz_target.substr(before.size(), fuzz_target.size() - before.size() - after.size()));
}

TEST(FormatTable, EveryRowHasItsFiles) {
  for (const floppy_format& format : own_floppy_formats()) {
    SCOPED_TRACE(std::string(format.key));
    EXPECT_FALSE(format.name.empty());
    EXPECT_TRUE(format.article == "a" || format.article == "an") << format.article;
    EXPECT_TRUE(format.extension.starts_with(".")) << format.extension;
    const std::string kind = kind_of(format.fuzz_target);
    ASSERT_FALSE(kind.empty()) << "a fuzz target named fuzz_KIND_image, not " << format.fuzz_target;
    const std::string target(format.fuzz_target);
    for (const fs::path& file : {source_dir / "src/dos/images" / (kind + ".cpp"),
                                 source_dir / "tests/archive" / (kind + "_reader_test.cpp"),
                                 source_dir / "tests/fuzz" / (target + ".cpp"),
                                 source_dir / "tests/fuzz" / ("make-" + kind + "-seeds")})
      EXPECT_TRUE(fs::is_regular_file(file)) << file << " is missing";
    const fs::path corpus = source_dir / "tests/fuzz/corpus" / target;
    EXPECT_TRUE(fs::is_directory(corpus) && !fs::is_empty(corpus)) << corpus << " holds no seeds";
  }
}

TEST(FormatTable, EveryReadersFuzzTargetHasItsRow) {
  std::set<std::string> targets;
  for (const floppy_format& format : own_floppy_formats()) targets.insert(std::string(format.fuzz_target));
  for (const auto& entry : fs::directory_iterator(source_dir / "tests/fuzz")) {
    const std::string stem = entry.path().stem().string();
    if (entry.path().extension() != ".cpp" || kind_of(stem).empty()) continue;
    EXPECT_TRUE(targets.contains(stem)) << entry.path() << " is in no row of formats.cpp";
  }
}

TEST(FormatTable, TheKeysThatCMakeReadsAreTheTables) {
  std::vector<std::string> read, table;
  std::istringstream keys(QUOBRANT_FORMAT_KEYS);
  for (std::string key; keys >> key;) read.push_back(key);
  for (const floppy_format& format : own_floppy_formats()) table.emplace_back(format.key);
  EXPECT_EQ(read, table);
}

// The rows are the formats that archive_formats.h names; its
// compressions are named beside them.
TEST(FormatTable, TheRowsAreTheNamedFormats) {
  std::set<std::string_view> keys;
  for (const floppy_format& format : own_floppy_formats()) {
    SCOPED_TRACE(std::string(format.key));
    EXPECT_TRUE(keys.insert(format.key).second) << "two rows of one key";
    EXPECT_EQ(archive_format_by_key(format.key), &format);
    EXPECT_EQ(own_floppy_format_by_key(format.key), &format);
    if (!format.magic.empty()) {
      const std::vector<uint8_t> head(format.magic.begin(), format.magic.end());
      EXPECT_EQ(archive_format_by_magic(head), &format);
    }
  }
  EXPECT_EQ(an_image_of(archive_format_by_key("imd")), "an ImageDisk image");
  EXPECT_EQ(an_image_of(archive_format_by_key("tdlzh")), "a TeleDisk image");
  EXPECT_EQ(an_image_of(archive_format_by_key("sq")), "a squeezed image");
  EXPECT_EQ(an_image_of(archive_format_by_key("raw")), "a disk image");
  EXPECT_EQ(own_floppy_format_by_key("sq"), nullptr);
}

// CFI has no signature: never found from the content, always by its name.
TEST(FormatTable, CfiIsKnownByItsNameAlone) {
  const floppy_format& cfi = *own_floppy_format_by_key("cfi");
  EXPECT_EQ(cfi.signed_as, nullptr);
  EXPECT_TRUE(cfi.bears({}));
  for (const floppy_format& format : own_floppy_formats()) {
    const std::vector<uint8_t> head(format.magic.begin(), format.magic.end());
    EXPECT_NE(own_floppy_format(head), &cfi) << format.key;
  }
  EXPECT_EQ(own_floppy_format({}), nullptr);
  for (const char* name : {"disk.cfi", "DISK.CFI", "a/b.Cfi", ".cfi"}) EXPECT_TRUE(named_as_cfi(name)) << name;
  for (const char* name : {"disk.cfi.img", "cfi", "disk.cf", "diskcfi", ""}) EXPECT_FALSE(named_as_cfi(name)) << name;
}

// What web/libdsk/decode.c takes, in C.
TEST(FormatTable, TheNamesForCAreTheTables) {
  EXPECT_STREQ(quobrant_format_name("imd"), "ImageDisk");
  EXPECT_STREQ(quobrant_format_article("imd"), "an");
  EXPECT_STREQ(quobrant_format_name("ldbs"), "LDBS");
  EXPECT_STREQ(quobrant_format_article("ldbs"), "an");
  EXPECT_STREQ(quobrant_format_name("tdlzh"), "TeleDisk");
  EXPECT_EQ(quobrant_format_name("raw"), nullptr);
  EXPECT_EQ(quobrant_format_name(nullptr), nullptr);
  EXPECT_EQ(quobrant_format_article("raw"), nullptr);
  EXPECT_EQ(quobrant_named_as_cfi("DISK.CFI"), 1);
  EXPECT_EQ(quobrant_named_as_cfi("disk.img"), 0);
  EXPECT_EQ(quobrant_named_as_cfi(nullptr), 0);
}

}  // namespace
