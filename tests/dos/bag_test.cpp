// The bag's pieces as RFC 8493 has them (percent-encoding, the manifest's
// lines, Payload-Oxum, bag-info.txt), the folders --bag takes and refuses,
// and a bag closed over a payload made by hand, its digests those that
// sha256sum gives for the same bytes.

#include "dos/bag.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace {

// sha256sum's digests of the bytes the tests write.
constexpr std::string_view hello_digest = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";
// The digest of no bytes at all, for the files of size 0.
constexpr std::string_view empty_digest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// Taken over the two lines that bagit.txt is expected to hold in the BagClose test; a change to
// either line changes it.
constexpr std::string_view bagit_digest = "1712ecfb074bf29c4188ad3421032509159a09739fd604f8fe57038b4ddefcc9";
// Taken over the report text of the BagClose test, its final newline included.
constexpr std::string_view report_digest = "a92aafcc3bab790a65bad3fb74b0fb1c46d0fb733ad2945cad16bf2861f4ee17";

struct encoding_case {
  std::string_view text;
  std::string_view encoded;
  // False when some byte was encoded because it is not UTF-8; encoding CR, LF or '%' alone leaves
  // it true.
  bool clean;
};

// CR, LF and '%' are encoded, and only they, while the text is UTF-8; a
// byte that is no part of a UTF-8 character (a lone continuation byte,
// an overlong form, a surrogate, a cut sequence) cannot stand in a UTF-8
// tag file and is encoded too.
const encoding_case encoding_cases[] = {
    {"data/DOCS/A.TXT", "data/DOCS/A.TXT", true},
    {"data/100%.TXT", "data/100%25.TXT", true},
    {"data/A\rB\nC", "data/A%0DB%0AC", true},
    {"data/%0A", "data/%250A", true},
    {"data/MY FILE.TXT", "data/MY FILE.TXT", true},
    {"data/\xC3\xA9T/\xE2\x95\x94.TXT", "data/\xC3\xA9T/\xE2\x95\x94.TXT", true},
    {"data/\xF0\x9F\x98\x80", "data/\xF0\x9F\x98\x80", true},
    {"data/\x82T", "data/%82T", false},
    {"data/\xC0\xAF", "data/%C0%AF", false},
    {"data/\xED\xA0\x80", "data/%ED%A0%80", false},
    {"data/\xE2\x95", "data/%E2%95", false},
    {"data/\xF4\x90\x80\x80", "data/%F4%90%80%80", false},
};

TEST(BagPieces, PercentEncodeWhatATagFileCannotHold) {
  for (const encoding_case& row : encoding_cases) {
    // Starts true, so a row that expects false passes only if bag_encoded cleared it.
    bool clean = true;
    EXPECT_EQ(bag_encoded(row.text, &clean), row.encoded) << row.text;
    EXPECT_EQ(clean, row.clean) << row.text;
  }
}

// The files are given out of order. A.TXT sorts before A/%.TXT because '.' (0x2E) comes before '/'
// (0x2F), and the '%' in the name is written as %25. The Oxum is bytes, a point, then files: 6 + 0
// + 6 bytes in three files give 12.3, the empty file counted too.
TEST(BagPieces, ManifestLinesAreSortedByPathAndOxumCountsEveryFile) {
  const std::vector<bag_payload_file> files = {
      {"data/B.TXT", std::string(hello_digest), 6},
      {"data/A/%.TXT", std::string(empty_digest), 0},
      {"data/A.TXT", std::string(hello_digest), 6},
  };
  EXPECT_EQ(bag_manifest_text(files), std::string(hello_digest) + " data/A.TXT\n" + std::string(empty_digest) +
                                          " data/A/%25.TXT\n" + std::string(hello_digest) + " data/B.TXT\n");
  EXPECT_EQ(bag_payload_oxum(files), "12.3");
  EXPECT_EQ(bag_payload_oxum({}), "0.0");
  EXPECT_EQ(bag_manifest_text({}), "");
}

// disk2 is given before disk 1 and must stay there, so these lines are not sorted as the
// manifest's are. The newline in the second name has to become %0A, or it would split its tag over
// two lines; the space stays as it is.
TEST(BagPieces, BagInfoNamesEachSourceInItsOrder) {
  const std::vector<bag_source> sources = {{"disks/disk2.img", "ab"}, {"disks/disk 1\n.img", "cd"}};
  EXPECT_EQ(bag_info_text("2027-01-04", "12.3", sources),
            "Bagging-Date: 2027-01-04\n"
            "Payload-Oxum: 12.3\n"
            "Bag-Software-Agent: quobrant 1.0.0\n"
            "Source-Image: disks/disk2.img sha256:ab\n"
            "Source-Image: disks/disk 1%0A.img sha256:cd\n");
}

// The date itself changes from day to day, so only its shape is checked: ten characters, with '-'
// at 4 and 7 and digits elsewhere.
TEST(BagPieces, TodayIsAnIsoDate) {
  const std::string today = bag_date_today();
  ASSERT_EQ(today.size(), 10u) << today;
  for (size_t at = 0; at < today.size(); ++at) {
    const bool separator = at == 4 || at == 7;
    EXPECT_TRUE(separator ? today[at] == '-' : today[at] >= '0' && today[at] <= '9') << today;
  }
}

// A bare name lies in ".", slashes at the end do not count as a level ("out/bag//" gives "out"),
// and a folder directly under the root keeps "/" as its parent.
TEST(BagFolder, ItsParentIsTheFolderThatHoldsIt) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"bag", "."}, {"bag/", "."}, {"out/bag", "out"}, {"out/bag//", "out"},
      {"/bag", "/"}, {"/tmp/out/bag", "/tmp/out"}, {"../bag", ".."},
  };
  for (const auto& [path, parent] : rows) EXPECT_EQ(bag_parent_folder(std::string(path)), parent) << path;
}

// An empty refusal means that the folder is taken. A link to an empty directory is taken like the
// directory, while one hidden file is enough to refuse. A new folder needs a parent that is a
// directory: "no/new" has none, and in "file/new" the parent is a file.
TEST(BagFolder, TakesOnlyAnEmptyOrNewFolder) {
  scratch_dir dir;
  dir.make_dir("empty");
  dir.make_dir("hidden");
  dir.write_file("hidden/.keep", "");
  dir.make_dir("used/sub");
  dir.write_file("file", "x");
  std::filesystem::create_directory_symlink(dir / "empty", dir / "link");
  struct row {
    std::string name;
    bool taken;
  };
  const row rows[] = {
      {"empty", true},  {"new", true},       {"link", true},   {"hidden", false},
      {"used", false},  {"file", false},     {"no/new", false}, {"file/new", false},
  };
  for (const row& case_row : rows) {
    const std::string refusal = bag_folder_refusal(dir / case_row.name);
    EXPECT_EQ(refusal.empty(), case_row.taken) << case_row.name << ": " << refusal;
  }
}

// Runs a whole bag: open, a payload put in by hand, close, then each tag file read back.
TEST(BagClose, WritesTagFilesThatMatchThePayload) {
  scratch_dir dir;
  bag_place place;
  std::string why;
  ASSERT_TRUE(bag_open(dir / "bag", &place, &why)) << why;
  EXPECT_EQ(place.payload_folder(), dir / "bag/data");
  // An empty directory has no bytes to digest, so it shows in the listing below but in no line of
  // the manifest.
  dir.make_dir("bag/data/DOCS/EMPTY");
  dir.write_file("bag/data/DOCS/100%.TXT", "hello\n");
  dir.write_file("bag/data/Z.TXT", "");
  // The target is relative to the link's own folder, so it names bag/data/Z.TXT. The link stays in
  // the payload, yet the manifest has no line for it and the Oxum does not count it.
  std::filesystem::create_symlink("Z.TXT", dir / "bag/data/LINK");
  const std::string report = "{\"tool\":\"quobrant\"}\n";
  const std::vector<bag_source> sources = {{"disk1.img", std::string(hello_digest)}};
  ASSERT_TRUE(bag_close(place, report, sources, &why)) << why;

  EXPECT_EQ(dir.contents(), (std::vector<std::string>{
                                "bag", "bag/bag-info.txt", "bag/bagit.txt", "bag/data", "bag/data/DOCS",
                                "bag/data/DOCS/100%.TXT", "bag/data/DOCS/EMPTY", "bag/data/LINK", "bag/data/Z.TXT",
                                "bag/manifest-sha256.txt", "bag/quobrant-report.json", "bag/tagmanifest-sha256.txt"}));
  EXPECT_EQ(read_host_file(dir / "bag/bagit.txt"), "BagIt-Version: 1.0\nTag-File-Character-Encoding: UTF-8\n");
  const std::string manifest = read_host_file(dir / "bag/manifest-sha256.txt");
  EXPECT_EQ(manifest, std::string(hello_digest) + " data/DOCS/100%25.TXT\n" + std::string(empty_digest) +
                          " data/Z.TXT\n");
  EXPECT_EQ(read_host_file(dir / "bag/quobrant-report.json"), report);
  const std::string info = read_host_file(dir / "bag/bag-info.txt");
  // "hello\n" has 6 bytes and Z.TXT none: 6 bytes in 2 files. The newlines in the searched text
  // pin the field to a whole line; the rest of the file is not compared, as it carries the day's
  // date.
  EXPECT_NE(info.find("\nPayload-Oxum: 6.2\n"), std::string::npos) << info;
  EXPECT_NE(info.find("\nSource-Image: disk1.img sha256:" + std::string(hello_digest) + "\n"), std::string::npos)
      << info;

  // The tag manifest names every other tag file, with its digest.
  std::istringstream lines(read_host_file(dir / "bag/tagmanifest-sha256.txt"));
  std::vector<std::string> named;
  for (std::string line; std::getline(lines, line);) {
    const size_t space = line.find(' ');
    // Stops the test here, because npos + 1 wraps to 0 and the whole line would then be taken for
    // the name.
    ASSERT_NE(space, std::string::npos) << line;
    const std::string name = line.substr(space + 1);
    named.push_back(name);
    // Fixed digests serve for these two files, whose bytes are known in advance; that of
    // bag-info.txt changes with its date.
    if (name == "bagit.txt") {
      EXPECT_EQ(line.substr(0, space), bagit_digest);
    }
    if (name == "quobrant-report.json") {
      EXPECT_EQ(line.substr(0, space), report_digest);
    }
  }
  // Sorted here, so the order of the lines in the tag manifest is not part of the test.
  std::sort(named.begin(), named.end());
  // The tag manifest is not in its own list: it could not hold a digest of itself.
  EXPECT_EQ(named, (std::vector<std::string>{"bag-info.txt", "bagit.txt", "manifest-sha256.txt",
                                             "quobrant-report.json"}));
}

// An empty report text leaves out the report file, and a folder made beforehand is accepted since
// it is empty.
TEST(BagClose, NoReportNoReportTagFile) {
  scratch_dir dir;
  dir.make_dir("bag");
  bag_place place;
  std::string why;
  ASSERT_TRUE(bag_open(dir / "bag", &place, &why)) << why;
  ASSERT_TRUE(bag_close(place, "", {}, &why)) << why;
  EXPECT_EQ(dir.contents(), (std::vector<std::string>{"bag", "bag/bag-info.txt", "bag/bagit.txt", "bag/data",
                                                      "bag/manifest-sha256.txt", "bag/tagmanifest-sha256.txt"}));
  // An unreadable file would give "" as well; the listing above is what shows that the empty
  // manifest was written.
  EXPECT_EQ(read_host_file(dir / "bag/manifest-sha256.txt"), "");
  EXPECT_NE(read_host_file(dir / "bag/bag-info.txt").find("\nPayload-Oxum: 0.0\n"), std::string::npos);
}

TEST(BagClose, SaysWhyWhenThePayloadIsGone) {
  scratch_dir dir;
  // Made directly, without bag_open, so neither the bag nor its data folder is on the disk.
  bag_place place{dir / "bag"};
  std::string why;
  EXPECT_FALSE(bag_close(place, "", {}, &why));
  EXPECT_NE(why.find("data"), std::string::npos) << why;
  // The refusal must leave no bagit.txt behind, which would make the folder look like a bag.
  EXPECT_FALSE(host_exists(dir / "bag/bagit.txt"));
}

}  // namespace
