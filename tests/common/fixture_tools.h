// The independent tools that make the image tests' fixtures, so that no
// image is made only by our own code: mtools (mformat, mcopy, mmd, mdel,
// mdir, mshowfat), dosfstools' mkfs.fat, libdsk's dsktrans, fdisk's sfdisk
// for partition tables and gddrescue's ddrescuelog for rescue maps; and
// util-linux's setpriv, to run the program as a user without rights. Each
// was looked for when the build was configured; a test that needs one that
// is missing is skipped and says which package holds it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace fixture_tools {

struct tool {
  const char* name;
  const char* path;     // "...-NOTFOUND" when the build did not find it
  const char* package;  // the Debian package that holds it
};

extern const tool mformat;
extern const tool mcopy;
extern const tool mmd;
extern const tool mdel;
extern const tool mdir;
extern const tool mshowfat;
extern const tool mkfs_fat;
extern const tool dsktrans;
extern const tool sfdisk;
extern const tool ddrescuelog;
extern const tool setpriv;

inline bool found(const tool& t) { return std::string_view(t.path).find("NOTFOUND") == std::string_view::npos; }

// text in single quotes for the shell, its own quotes escaped.
std::string quoted(const std::string& text);

// What a command line run by the shell printed, standard error included,
// and its wait status (-1 when it could not be run). It fails no test:
// for a command whose failure is what the test looks at.
struct command_result {
  std::string output;
  int status = -1;
};
command_result run_command(const std::string& command_line);

// Runs the tool with the arguments (already quoted for the shell) and
// gives what it printed, standard error included. mtools reads no
// configuration and keeps times in UTC, so that a fixture is the same on
// every machine. A tool that fails is a test failure that shows the
// command and its output; then ok, when given, is set to false.
std::string run(const tool& t, const std::string& arguments, bool* ok = nullptr);

// The same, for a test that needs to know only whether the tool succeeded.
inline bool succeeds(const tool& t, const std::string& arguments) {
  bool ok = true;
  run(t, arguments, &ok);
  return ok;
}

}  // namespace fixture_tools

#define SKIP_WITHOUT(t)                                                                        \
  do {                                                                                         \
    if (!::fixture_tools::found(t))                                                            \
      GTEST_SKIP() << (t).name << " is not installed (apt-get install " << (t).package << ")"; \
  } while (0)
