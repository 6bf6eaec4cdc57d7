// --only's matcher alone: DOS patterns against stored paths, as a table of
// cases. A pattern's names match as DOS matches a name: stem and extension
// apart, '?' one character or none at the end of its part, '*' the rest of
// its part; a name alone chooses it in any folder, a path from the root
// whatever the drive letters, a trailing separator a whole tree.
#include <gtest/gtest.h>

#include <string_view>

#include "driver/selection.h"

namespace {

struct match_case {
  std::string_view pattern;
  std::string_view stored_path;
  bool chosen;
};

constexpr match_case match_cases[] = {
    // A name alone, in any folder, letters in either case.
    {"A.TXT", "C:\\A.TXT", true},
    {"a.txt", "C:\\DOCS\\OLD\\A.TXT", true},
    {"A.TXT", "C:\\DOCS\\AA.TXT", false},
    {"A.TXT", "C:\\A.TXT\\B.TXT", false},  // a folder of that name is no file of it
    // '*' in the extension's part and in the stem's.
    {"*.DBF", "C:\\DATA\\CLIENTS.DBF", true},
    {"*.DBF", "C:\\DATA\\CLIENTS.DBT", false},
    {"*.DBF", "C:\\DATA\\DBF", false},
    {"*.*", "C:\\DATA\\CLIENTS.DBF", true},
    {"*.*", "C:\\DATA\\README", true},
    // No dot: no extension, as DOS takes "REPORT*" and "*".
    {"REPORT*", "C:\\REPORT", true},
    {"REPORT*", "C:\\REPORT12", true},
    {"REPORT*", "C:\\REPORT.TXT", false},
    {"*", "C:\\README", true},
    {"*", "C:\\README.TXT", false},
    {"REPORT*.*", "C:\\REPORT12.TXT", true},
    {"REPORT*.*", "C:\\REPOR.TXT", false},
    // What follows '*' in its part counts for nothing, as in DOS.
    {"R*T.TXT", "C:\\ROBOT.TXT", true},
    {"R*T.TXT", "C:\\RADIO.TXT", true},
    {"*.T*X", "C:\\A.TXT", true},
    // '?': one character, or none at the end of its part.
    {"?", "C:\\A", true},
    {"?", "C:\\AB", false},
    {"?.TXT", "C:\\A.TXT", true},
    {"A?.TXT", "C:\\A.TXT", true},
    {"A?.TXT", "C:\\AB.TXT", true},
    {"A?.TXT", "C:\\ABC.TXT", false},
    {"A?C.TXT", "C:\\AC.TXT", false},
    {"A.T?", "C:\\A.TXT", false},
    {"A.T??", "C:\\A.T", true},
    // A stored name longer than 8.3 (a hostile set) still meets '*' whole.
    {"*.*", "C:\\AVERYLONGNAME.TEXT", true},
    {"AVERY*", "C:\\AVERYLONGNAME", true},
    // Only ASCII letters fold; bytes from 80h up are matched as they are.
    {"\x82T\x82.TXT", "C:\\\x82T\x82.TXT", true},
    {"\x90T\x82.TXT", "C:\\\x82T\x82.TXT", false},
    // A path: from the root, name by name, with or without either drive
    // letter or the leading separator; '/' as DOS takes it too.
    {"\\WP51\\DOC\\A.TXT", "C:\\WP51\\DOC\\A.TXT", true},
    {"C:\\WP51\\DOC\\A.TXT", "C:\\WP51\\DOC\\A.TXT", true},
    {"D:\\WP51\\DOC\\A.TXT", "C:\\WP51\\DOC\\A.TXT", true},
    {"WP51\\DOC\\A.TXT", "C:\\WP51\\DOC\\A.TXT", true},
    {"\\WP51\\DOC\\A.TXT", "\\WP51\\DOC\\A.TXT", true},
    {"\\WP51\\DOC\\A.TXT", "WP51\\DOC\\A.TXT", true},
    {"/wp51/doc/a.txt", "C:\\WP51\\DOC\\A.TXT", true},
    {"\\WP51\\DOC\\A.TXT", "C:/WP51/DOC/A.TXT", true},
    {"\\WP51\\\\DOC\\A.TXT", "C:\\WP51\\DOC\\A.TXT", true},
    {"\\DOC\\A.TXT", "C:\\WP51\\DOC\\A.TXT", false},  // a path is from the root, not a tail
    {"\\WP51\\A.TXT", "C:\\WP51\\DOC\\A.TXT", false},
    {"\\A.TXT", "C:\\A.TXT", true},
    {"\\A.TXT", "C:\\DOCS\\A.TXT", false},
    {"\\WP*\\*.DOC", "C:\\WP51\\LETTER.DOC", true},
    {"\\WP*\\*.DOC", "C:\\WP51\\OLD\\LETTER.DOC", false},
    // A trailing separator: the folder's whole tree, never a file of its
    // name; the root alone chooses all.
    {"\\WP51\\", "C:\\WP51\\A.TXT", true},
    {"\\WP51\\", "C:\\WP51\\DOC\\OLD\\A.TXT", true},
    {"wp51/", "C:\\WP51\\DOC\\A.TXT", true},
    {"\\WP51\\", "C:\\WP51", false},
    {"\\WP51\\", "C:\\WP51X\\A.TXT", false},
    {"\\WP51\\", "C:\\DATA\\WP51\\A.TXT", false},
    {"\\WP*\\", "C:\\WP60\\A.TXT", true},
    {"\\WP51\\DOC\\", "C:\\WP51\\A.TXT", false},
    {"\\", "C:\\A.TXT", true},
    {"C:\\", "C:\\DOCS\\A.TXT", true},
    // Nothing to choose with: an empty pattern or a stored path of no name.
    {"", "C:\\A.TXT", false},
    {"C:", "C:\\A.TXT", false},
    {"*.*", "", false},
    {"*.*", "C:\\", false},
};

TEST(selection, patterns_choose_as_dos_matches_names) {
  for (const match_case& each : match_cases) {
    SCOPED_TRACE(testing::Message() << "pattern \"" << each.pattern << "\", stored path \"" << each.stored_path
                                    << "\"");
    EXPECT_EQ(pattern_matches(each.pattern, each.stored_path), each.chosen);
  }
}

}  // namespace
