// The bag reader finds every broken rule of BagIt 1.0 and nothing in a bag
// that keeps them: small bags written by hand, one rule broken in each.
// The payload's checksums here are sha256sum's and sha512sum's, and the
// FIPS 180 examples ("abc", the empty message), not the reader's own.
#include "bagit_check.h"

#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using bag_files = std::map<std::string, std::string>;

// Digests that good_bag() and the cases write into manifests. They have to stay above bag_cases:
// that array joins them into longer strings while the program starts, and the objects of one
// source file are initialised in the order of their definitions.
const std::string abc_sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string fox_sha256 = "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592";
// Stands for two payload files, data/EMPTY.DAT and the one whose name holds CR LF, so a replace()
// of this digest in a manifest would change the line of data/EMPTY.DAT, which comes first.
const std::string empty_sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// The digest of "1995 ledger", which is what data/100%.TXT holds. The file named LEDGER.DBF holds
// the fox sentence and goes with fox_sha256 and fox_sha512.
const std::string ledger_sha256 = "2ff850512249a049fd3a02b0538650563afb78bdb92487dde6972a2ec8251588";
const std::string abc_sha512 =
    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e"
    "2a9ac94fa54ca49f";
const std::string fox_sha512 =
    "07e547d9586f6a73f73fbac0435ed76951218fb7d0c8d788a309d785436bbb642e93a252a954f23912547d1e8a3b5ed6e1bfd7097821233f"
    "a0538f3db854fee6";
const std::string empty_sha512 =
    "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81"
    "a538327af927da3e";
const std::string ledger_sha512 =
    "b672f5b634fc1bc7c58d812b35c677afa69480cb2f7330e4c4d36fbc9b41faaa86c9bcb1b6d7988163c777e9e49dc9776e8a57e22dda284f"
    "e4f5ce108259159d";

std::string upper(std::string text) {
  // std::toupper is undefined for negative values other than EOF, and a plain char may be
  // negative, hence the step through unsigned char.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A bag that keeps every rule: five payload files, one in a folder, one
// empty, one whose name holds a '%' and one whose name holds CR LF (both
// percent-encoded in the manifests); two payload manifests, the second
// written with what the format also allows (tabs and runs of spaces,
// upper-case hex, CR LF line ends); bag-info.txt with a continued value;
// and a tag file of its own. The tag manifest is made when it is written.
bag_files good_bag() {
  return {
      {"bagit.txt", "BagIt-Version: 1.0\nTag-File-Character-Encoding: UTF-8\n"},
      {"bag-info.txt",
       "Bagging-Date: 2027-01-04\n"
       "Payload-Oxum: 57.5\n"
       "External-Description: Five files restored from a set of floppies,\n"
       "  one of them empty\n"},
      {"manifest-sha256.txt", abc_sha256 + "  data/README.TXT\n" + fox_sha256 + "  data/WP51/LEDGER.DBF\n" +
                                  empty_sha256 + "  data/EMPTY.DAT\n" + ledger_sha256 + "  data/100%25.TXT\n" +
                                  empty_sha256 + "  data/A%0D%0AB\n"},
      {"manifest-sha512.txt", upper(abc_sha512) + "\tdata/README.TXT\r\n" +
                                  fox_sha512 + " \t data/WP51/LEDGER.DBF\r\n" + empty_sha512 + "    data/EMPTY.DAT\r\n" +
                                  ledger_sha512 + " data/100%25.TXT\r\n" + empty_sha512 + " data/A%0d%0aB"},
      {"quobrant-report.json", "{}\n"},
      {"data/README.TXT", "abc"},
      {"data/WP51/LEDGER.DBF", "The quick brown fox jumps over the lazy dog"},
      {"data/EMPTY.DAT", ""},
      {"data/100%.TXT", "1995 ledger"},
      {"data/A\r\nB", ""},
  };
}

void replace(std::string& text, const std::string& old_text, const std::string& new_text) {
  const size_t at = text.find(old_text);
  // A case whose old text is no longer in good_bag() fails here and names the text, where
  // string::replace would throw for a position of npos. The assertion leaves this function only:
  // the test goes on with the text unchanged, already marked as failed. It also needs a function
  // that returns void.
  ASSERT_NE(at, std::string::npos) << old_text << " is not in " << text;
  text.replace(at, old_text.size(), new_text);
}

// Meant for a case's second change: the file grows after the tag manifest was made, so the
// checksum listed there is still that of the shorter file. Added to the tag manifest itself, the
// text starts a new line, since each line that write_bag() puts there is ended.
void append(const fs::path& file, const std::string& text) {
  const std::string whole = read_host_file(file) + text;
  write_host_bytes(file, std::vector<uint8_t>(whole.begin(), whole.end()));
}


// The files written, then tagmanifest-sha256.txt over the tag files unless
// the case wrote its own.
void write_bag(const fs::path& bag, const bag_files& files) {
  std::string tag_manifest;
  fs::create_directories(bag);
  for (const auto& [path, contents] : files) {
    // Folders come only from the paths of the files in them, so a case that erases every data/
    // entry gets a bag without a data/ folder.
    fs::create_directories((bag / path).parent_path());
    write_host_bytes(bag / path, std::vector<uint8_t>(contents.begin(), contents.end()));
  }
  if (files.contains("tagmanifest-sha256.txt")) return;
  for (const auto& [path, contents] : files)
    if (!path.starts_with("data/")) tag_manifest += *file_sha256_hex(bag / path) + "  " + path + "\n";
  write_host_bytes(bag / "tagmanifest-sha256.txt", std::vector<uint8_t>(tag_manifest.begin(), tag_manifest.end()));
}

// One row of bag_cases: how to break one rule in a fresh good_bag(), and what the reader must then
// say. Both functions have to be set, as the test calls them without looking; no_change and
// nothing_after fill the place of the one not needed.
struct bag_case {
  // Becomes the last part of the test's name, so it must be unique among the cases and hold only
  // letters, digits and underscores, as GoogleTest demands.
  const char* name;
  // A change to the files before they are written and the tag manifest is
  // made; then one on the disk, after.
  std::function<void(bag_files&)> change;
  // The place for what the tag manifest must not take into account, such as a tag file altered or
  // added later, and for what bag_files cannot express, such as a symbolic link.
  std::function<void(const fs::path& bag)> after;
  // A part of each fault expected, in the order the reader finds them.
  std::vector<std::string> faults;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// bag_case. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const bag_case& c, std::ostream* out) { *out << c.name; }

// Real functions and not empty std::function objects, because calling an empty one throws
// std::bad_function_call.
void no_change(bag_files&) {}
void nothing_after(const fs::path&) {}

class BagitCheck : public ::testing::TestWithParam<bag_case> {};

// Each case builds its bag anew in its own scratch folder, so no case sees another's changes. The
// faults must agree in number, order and wording, which makes a fault too many as much a failure
// as one too few.
TEST_P(BagitCheck, FindsEveryBrokenRuleAndNoOther) {
  const bag_case& c = GetParam();
  scratch_dir scratch;
  // Lies beside the bag as the target of the paths and links that lead out of it. It holds "abc"
  // so that the abc_sha256 listed for it is its true checksum: a reader that followed such a path
  // would find the checksum right and report nothing, and the case would fail.
  scratch.write_file("outside.txt", "abc");
  const fs::path bag = scratch.path() / "bag";
  bag_files files = good_bag();
  c.change(files);
  // Must stand between the two changes: the first works on the map and is covered by the tag
  // manifest made here, the second needs the files on the disk.
  write_bag(bag, files);
  c.after(bag);

  const std::vector<std::string> faults = bagit_faults(bag);
  std::string all;
  // Every fault found goes into the failure message, since one unexpected fault shifts the others
  // and a single pair would not show why.
  for (const std::string& fault : faults) all += "  " + fault + "\n";
  // Stops the test when the counts differ, because the loop below uses one index for both lists
  // and would run past the end of the shorter one. For the good bag both are empty and the loop
  // does nothing.
  ASSERT_EQ(faults.size(), c.faults.size()) << all;
  // A case gives only a part of the sentence, enough to tell which rule, file and line are meant.
  for (size_t i = 0; i < faults.size(); ++i) EXPECT_NE(faults[i].find(c.faults[i]), std::string::npos) << all;
}

// Line numbers in the expected faults follow from the layout in good_bag() and from the tag
// manifest's order, so a line or tag file added there moves them. A change that alters the
// payload's size or count also corrects Payload-Oxum, or that fault would join the one the case is
// about.
const bag_case bag_cases[] = {
    {"Good", no_change, nothing_after, {}},

    // The payload's checksums, and every payload manifest's list.
    {"WrongChecksum", [](bag_files& f) { replace(f["manifest-sha256.txt"], abc_sha256, fox_sha256); }, nothing_after,
     {"manifest-sha256.txt line 1: the checksum of \"data/README.TXT\" is wrong: listed " + fox_sha256 +
      ", the file's is " + abc_sha256}},
    {"PayloadChangedAfterBagging", no_change,
     [](const fs::path& bag) { write_host_bytes(bag / "data/README.TXT", std::vector<uint8_t>{'a', 'b', 'd'}); },
     {"manifest-sha256.txt line 1: the checksum of \"data/README.TXT\" is wrong",
      "manifest-sha512.txt line 1: the checksum of \"data/README.TXT\" is wrong"}},
    {"FileNotInTheManifests",
     [](bag_files& f) {
       // One more file of one octet, listed nowhere. Payload-Oxum goes from 57.5 to 58.6 with it,
       // which leaves the two manifests as the only places at fault.
       f["data/WP51/EXTRA.TXT"] = "x";
       replace(f["bag-info.txt"], "57.5", "58.6");
     },
     nothing_after,
     {"manifest-sha256.txt does not list the payload file \"data/WP51/EXTRA.TXT\"",
      "manifest-sha512.txt does not list the payload file \"data/WP51/EXTRA.TXT\""}},
    {"FileInOnlyOneManifest",
     [](bag_files& f) { replace(f["manifest-sha512.txt"], fox_sha512 + " \t data/WP51/LEDGER.DBF\r\n", ""); },
     nothing_after, {"manifest-sha512.txt does not list the payload file \"data/WP51/LEDGER.DBF\""}},
    {"ListedFileMissing",
     [](bag_files& f) {
       f.erase("data/EMPTY.DAT");
       // The erased file was empty, so the octets stay at 57 and only the count drops to 4.
       replace(f["bag-info.txt"], "57.5", "57.4");
     },
     nothing_after,
     {"manifest-sha256.txt line 3: \"data/EMPTY.DAT\" is listed but not in the bag",
      "manifest-sha512.txt line 3: \"data/EMPTY.DAT\" is listed but not in the bag"}},
    {"DirectoryListed", [](bag_files& f) { f["manifest-sha256.txt"] += empty_sha256 + "  data/WP51\n"; },
     nothing_after, {"manifest-sha256.txt line 6: \"data/WP51\" is a directory, not a file"}},
    {"FileListedTwice", [](bag_files& f) { f["manifest-sha256.txt"] += abc_sha256 + " data/README.TXT\n"; },
     nothing_after, {"manifest-sha256.txt line 6: \"data/README.TXT\" is listed again (first on line 1)"}},
    {"NoPayloadManifest",
     [](bag_files& f) {
       f.erase("manifest-sha256.txt");
       f.erase("manifest-sha512.txt");
     },
     nothing_after, {"there is no payload manifest"}},
    {"UnknownAlgorithm", [](bag_files& f) { f["manifest-crc99.txt"] = "00000000  data/README.TXT\n"; }, nothing_after,
     {"manifest-crc99.txt: this checker does not know the algorithm \"crc99\""}},
    {"NoPayloadDirectory",
     [](bag_files& f) {
       std::erase_if(f, [](const auto& file) { return file.first.starts_with("data/"); });
       // The manifests stay, but empty: their old lines would each bring a fault for a missing
       // file, and erasing them would bring the one for having no payload manifest. An empty
       // payload has a Payload-Oxum of 0.0.
       f["manifest-sha256.txt"] = "";
       f["manifest-sha512.txt"] = "";
       replace(f["bag-info.txt"], "57.5", "0.0");
     },
     nothing_after, {"the payload directory data/ is missing"}},

    // Manifest lines as the format writes them.
    {"NoSpaceBetweenChecksumAndPath", [](bag_files& f) { f["manifest-sha256.txt"] += abc_sha256 + "data/X\n"; },
     nothing_after, {"manifest-sha256.txt line 6: \"" + abc_sha256 + "data/X\" is not \"checksum path\""}},
    {"EmptyManifestLine", [](bag_files& f) { replace(f["manifest-sha256.txt"], "EMPTY.DAT\n", "EMPTY.DAT\n\n"); },
     nothing_after, {"manifest-sha256.txt line 4: \"\" is not \"checksum path\""}},
    {"ChecksumNotHex",
     [](bag_files& f) { replace(f["manifest-sha256.txt"], abc_sha256, "g" + abc_sha256.substr(1)); },
     nothing_after,
     {"manifest-sha256.txt line 1: the checksum \"g" + abc_sha256.substr(1) + "\" is not 64 hexadecimal digits",
      "manifest-sha256.txt does not list the payload file \"data/README.TXT\""}},
    {"ChecksumOfAnotherLength", [](bag_files& f) { replace(f["manifest-sha512.txt"], ledger_sha512, ledger_sha256); },
     nothing_after,
     {"manifest-sha512.txt line 4: the checksum \"" + ledger_sha256 + "\" is not 128 hexadecimal digits",
      "manifest-sha512.txt does not list the payload file \"data/100%.TXT\""}},
    {"PercentNotEncoded", [](bag_files& f) { replace(f["manifest-sha256.txt"], "data/100%25.TXT", "data/100%.TXT"); },
     nothing_after,
     {"manifest-sha256.txt line 4: the path \"data/100%.TXT\" has a '%' that is not %0A, %0D or %25",
      "manifest-sha256.txt does not list the payload file \"data/100%.TXT\""}},
    {"OtherCharacterPercentEncoded",
     [](bag_files& f) { replace(f["manifest-sha256.txt"], "data/100%25.TXT", "data/100%25%2ETXT"); }, nothing_after,
     {"manifest-sha256.txt line 4: the path \"data/100%25%2ETXT\" has a '%' that is not %0A, %0D or %25",
      "manifest-sha256.txt does not list the payload file \"data/100%.TXT\""}},
    // Left as it stands, a name's line break ends the manifest's line.
    {"LineBreakNotEncoded", [](bag_files& f) { replace(f["manifest-sha256.txt"], "data/A%0D%0AB", "data/A\r\nB"); },
     nothing_after,
     {"manifest-sha256.txt line 6: \"B\" is not \"checksum path\"",
      "manifest-sha256.txt line 5: \"data/A\" is listed but not in the bag",
      "manifest-sha256.txt does not list the payload file \"data/A\r\nB\""}},
    {"BackslashBetweenParts",
     [](bag_files& f) { replace(f["manifest-sha256.txt"], "data/WP51/LEDGER.DBF", "data\\WP51\\LEDGER.DBF"); },
     nothing_after,
     {"manifest-sha256.txt line 2: the path \"data\\WP51\\LEDGER.DBF\" has a '\\'",
      "manifest-sha256.txt does not list the payload file \"data/WP51/LEDGER.DBF\""}},
    {"TagFileInPayloadManifest", [](bag_files& f) { f["manifest-sha256.txt"] += abc_sha256 + "  bagit.txt\n"; },
     nothing_after, {"manifest-sha256.txt line 6: \"bagit.txt\" is not in the payload directory data/"}},

    // Paths that lead outside the bag are refused unread.
    {"DotDotOutOfTheBag", [](bag_files& f) { f["manifest-sha256.txt"] += abc_sha256 + "  data/../../outside.txt\n"; },
     nothing_after,
     {"manifest-sha256.txt line 6: the path \"data/../../outside.txt\" has a \"..\" part, which may lead outside"}},
    {"DotDotInsideTheBag", [](bag_files& f) { f["manifest-sha256.txt"] += abc_sha256 + "  data/WP51/../README.TXT\n"; },
     nothing_after, {"manifest-sha256.txt line 6: the path \"data/WP51/../README.TXT\" has a \"..\" part"}},
    {"DotPart", [](bag_files& f) { replace(f["manifest-sha256.txt"], "data/README.TXT", "data/./README.TXT"); },
     nothing_after,
     {"manifest-sha256.txt line 1: the path \"data/./README.TXT\" has a \".\" part",
      "manifest-sha256.txt does not list the payload file \"data/README.TXT\""}},
    {"AbsolutePath", [](bag_files& f) { f["manifest-sha256.txt"] += abc_sha256 + "  /etc/hostname\n"; },
     nothing_after, {"manifest-sha256.txt line 6: the path \"/etc/hostname\" is absolute"}},
    {"EmptyPart", [](bag_files& f) { replace(f["manifest-sha256.txt"], "data/WP51/LEDGER", "data/WP51//LEDGER"); },
     nothing_after,
     {"manifest-sha256.txt line 2: the path \"data/WP51//LEDGER.DBF\" has an empty part",
      "manifest-sha256.txt does not list the payload file \"data/WP51/LEDGER.DBF\""}},
    {"LinkOutOfTheBag",
     [](bag_files& f) {
       f["manifest-sha256.txt"] += abc_sha256 + "  data/LINK\n";
       // The leading CR LF ends the manifest's last line, which good_bag() leaves open; without it
       // the new checksum would run on into that line's path.
       f["manifest-sha512.txt"] += "\r\n" + abc_sha512 + "  data/LINK\r\n";
       // Counts the link as a sixth file with the 3 octets of outside.txt, 57 + 3 = 60. No
       // Payload-Oxum fault is expected beside the two about the link.
       replace(f["bag-info.txt"], "57.5", "60.6");
     },
     [](const fs::path& bag) { fs::create_symlink("../../outside.txt", bag / "data/LINK"); },
     {"manifest-sha256.txt line 6: \"data/LINK\" leads outside the bag",
      "manifest-sha512.txt line 6: \"data/LINK\" leads outside the bag"}},

    // bagit.txt.
    {"OlderVersion", [](bag_files& f) { replace(f["bagit.txt"], "1.0", "0.97"); }, nothing_after,
     {"bagit.txt line 1 is \"BagIt-Version: 0.97\", not \"BagIt-Version: 1.0\""}},
    {"OtherEncoding", [](bag_files& f) { replace(f["bagit.txt"], "UTF-8", "ISO-8859-1"); }, nothing_after,
     {"bagit.txt line 2 is \"Tag-File-Character-Encoding: ISO-8859-1\""}},
    {"DeclarationOfOneLine", [](bag_files& f) { f["bagit.txt"] = "BagIt-Version: 1.0\n"; }, nothing_after,
     {"bagit.txt has 1 lines, not the two"}},
    {"DeclarationWithAThirdLine", [](bag_files& f) { f["bagit.txt"] += "Made-By: hand\n"; }, nothing_after,
     {"bagit.txt has 3 lines, not the two"}},
    {"DeclarationWithByteOrderMark", [](bag_files& f) { f["bagit.txt"] = "\xEF\xBB\xBF" + f["bagit.txt"]; },
     nothing_after, {"bagit.txt starts with a byte-order mark"}},
    {"NoDeclaration", [](bag_files& f) { f.erase("bagit.txt"); }, nothing_after, {"bagit.txt is missing"}},

    // bag-info.txt and its Payload-Oxum.
    {"OxumOctetsWrong", [](bag_files& f) { replace(f["bag-info.txt"], "57.5", "56.5"); }, nothing_after,
     {"bag-info.txt: Payload-Oxum says 56 octets in 5 files; the payload holds 57 octets in 5 files"}},
    {"OxumFilesWrong", [](bag_files& f) { replace(f["bag-info.txt"], "57.5", "57.4"); }, nothing_after,
     {"bag-info.txt: Payload-Oxum says 57 octets in 4 files; the payload holds 57 octets in 5 files"}},
    {"OxumNotTwoNumbers", [](bag_files& f) { replace(f["bag-info.txt"], "57.5", "57"); }, nothing_after,
     {"bag-info.txt: Payload-Oxum \"57\" is not OctetCount.StreamCount"}},
    {"OxumTwice", [](bag_files& f) { f["bag-info.txt"] += "payload-oxum: 57.5\n"; }, nothing_after,
     {"bag-info.txt has Payload-Oxum 2 times, not once"}},
    {"InfoLineWithoutColon", [](bag_files& f) { f["bag-info.txt"] += "Contact-Name Jane Doe\n"; }, nothing_after,
     {"bag-info.txt line 5: \"Contact-Name Jane Doe\" has no colon"}},
    {"InfoWithoutSpaceAfterColon", [](bag_files& f) { f["bag-info.txt"] += "Contact-Name:Jane Doe\n"; },
     nothing_after, {"bag-info.txt line 5: \"Contact-Name:Jane Doe\" has no space or tab after its colon"}},
    {"InfoLabelEndsInSpace", [](bag_files& f) { f["bag-info.txt"] += "Contact-Name : Jane Doe\n"; }, nothing_after,
     {"bag-info.txt line 5: the label of \"Contact-Name : Jane Doe\" is empty or ends in a space or tab"}},
    {"InfoEmptyLine", [](bag_files& f) { replace(f["bag-info.txt"], "Payload", "\nPayload"); }, nothing_after,
     {"bag-info.txt line 2: an empty line"}},
    {"InfoStartsWithContinuation", [](bag_files& f) { f["bag-info.txt"] = "  continued\n" + f["bag-info.txt"]; },
     nothing_after, {"bag-info.txt line 1: a continuation line with no element before it"}},
    {"InfoNotUtf8", [](bag_files& f) { f["bag-info.txt"] += "Contact-Name: Ren\xE9\n"; }, nothing_after,
     {"bag-info.txt is not UTF-8"}},

    // The tag manifest.
    {"TagFileChangedAfterBagging", no_change,
     [](const fs::path& bag) { append(bag / "bag-info.txt", "Contact-Name: Jane Doe\n"); },
     {"tagmanifest-sha256.txt line 1: the checksum of \"bag-info.txt\" is wrong"}},
    {"TagFileNotListed", no_change,
     [](const fs::path& bag) {
       // Made after the tag manifest, which therefore lacks it. The subfolder shows that tag files
       // are looked for below the bag's top level too.
       fs::create_directories(bag / "extra");
       write_host_bytes(bag / "extra/notes.txt", std::vector<uint8_t>{'n'});
     },
     {"tagmanifest-sha256.txt does not list the tag file \"extra/notes.txt\""}},
    {"TagManifestListsItself", no_change,
     [](const fs::path& bag) { append(bag / "tagmanifest-sha256.txt", empty_sha256 + "  tagmanifest-sha256.txt\n"); },
     {"tagmanifest-sha256.txt line 6: the checksum of \"tagmanifest-sha256.txt\" is wrong",
      "tagmanifest-sha256.txt lists the tag manifest \"tagmanifest-sha256.txt\""}},
    {"TagManifestListsPayload", no_change,
     [](const fs::path& bag) { append(bag / "tagmanifest-sha256.txt", abc_sha256 + "  data/README.TXT\n"); },
     {"tagmanifest-sha256.txt line 6: a tag manifest lists the payload file \"data/README.TXT\""}},
    {"TagManifestListsMissingFile", no_change,
     [](const fs::path& bag) { append(bag / "tagmanifest-sha256.txt", empty_sha256 + "  fetch.txt\n"); },
     {"tagmanifest-sha256.txt line 6: \"fetch.txt\" is listed but not in the bag"}},
    {"TagManifestPathOutOfTheBag", no_change,
     [](const fs::path& bag) { append(bag / "tagmanifest-sha256.txt", abc_sha256 + "  ../outside.txt\n"); },
     {"tagmanifest-sha256.txt line 6: the path \"../outside.txt\" has a \"..\" part"}},
    {"TagManifestLinkOutOfTheBag", no_change,
     [](const fs::path& bag) {
       // A link's target counts from the folder that holds the link: one ".." is enough here,
       // while data/LINK needs two to reach the same file.
       fs::create_symlink("../outside.txt", bag / "linked.txt");
       // Listed with the right checksum of its target, so that neither a wrong checksum nor an
       // unlisted tag file is reported and the link itself is the only fault.
       append(bag / "tagmanifest-sha256.txt", abc_sha256 + "  linked.txt\n");
     },
     {"tagmanifest-sha256.txt line 6: \"linked.txt\" leads outside the bag"}},
};

// Names each test after its case and not its index, as in
// Bags/BagitCheck.FindsEveryBrokenRuleAndNoOther/Good, so a filter still fits when cases are added
// or moved.
INSTANTIATE_TEST_SUITE_P(Bags, BagitCheck, ::testing::ValuesIn(bag_cases),
                         [](const ::testing::TestParamInfo<bag_case>& param) { return std::string(param.param.name); });

// A plain TEST may share the name BagitCheck with the fixture, because the cases above run in a
// suite that carries the prefix Bags/. Here the faults are compared whole, not in part.
TEST(BagitCheck, NoFolderAndAnEmptyFolder) {
  scratch_dir scratch;
  // A path that does not exist gives this one fault and none about the files that would be in it.
  EXPECT_EQ(bagit_faults(scratch.path() / "none"), std::vector<std::string>{(scratch.path() / "none").string() +
                                                                            " is not a directory"});
  // The scratch folder itself serves as the empty bag, so nothing may be written to it before this
  // line.
  const std::vector<std::string> empty = bagit_faults(scratch.path());
  EXPECT_EQ(empty, (std::vector<std::string>{"bagit.txt is missing", "the payload directory data/ is missing",
                                             "there is no payload manifest (manifest-ALGORITHM.txt)"}));
}

TEST(BagitCheck, FileSha256IsThatOfItsBytes) {
  scratch_dir scratch;
  // The result is compared as an optional: one without a value equals no string, so a file that
  // could not be read fails the test here.
  EXPECT_EQ(file_sha256_hex(scratch.write_file("abc", "abc")), abc_sha256);
  EXPECT_EQ(file_sha256_hex(scratch.write_file("empty", "")), empty_sha256);
  // Longer than the reader's block, so that its blocks are joined right:
  // a million 'a's, the FIPS 180 example.
  EXPECT_EQ(file_sha256_hex(scratch.write_file("million", std::string(1000000, 'a'))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // A missing file has to give no value, which keeps it apart from an empty file, whose digest is
  // checked above.
  EXPECT_EQ(file_sha256_hex(scratch.path() / "none"), std::nullopt);
}

}  // namespace
