/*
 * Runs the fixture tools through the shell: run() puts a fixed environment and the quoted program
 * path before the arguments, run_command() gathers the output and the wait status, and only run()
 * turns a status other than 0 into a test failure.
 */
#include "fixture_tools.h"

#include <cstdio>
#include <memory>
#include <utility>

namespace fixture_tools {

const tool mformat{"mformat", MFORMAT_PATH, "mtools"};
const tool mcopy{"mcopy", MCOPY_PATH, "mtools"};
const tool mmd{"mmd", MMD_PATH, "mtools"};
const tool mdel{"mdel", MDEL_PATH, "mtools"};
const tool mdir{"mdir", MDIR_PATH, "mtools"};
const tool mshowfat{"mshowfat", MSHOWFAT_PATH, "mtools"};
const tool mkfs_fat{"mkfs.fat", MKFS_FAT_PATH, "dosfstools"};
const tool dsktrans{"dsktrans", DSKTRANS_PATH, "libdsk-utils"};
const tool sfdisk{"sfdisk", SFDISK_PATH, "fdisk"};
const tool ddrescuelog{"ddrescuelog", DDRESCUELOG_PATH, "gddrescue"};
const tool setpriv{"setpriv", SETPRIV_PATH, "util-linux"};

std::string quoted(const std::string& text) {
  std::string out = "'";
  // A quote closes the string, adds an escaped quote and opens the string again: it's becomes
  // 'it'\''s'.
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

command_result run_command(const std::string& command_line) {
  const std::string command = command_line + " 2>&1";
  command_result result;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return result;
  char chunk[4096];
  while (const size_t got = std::fread(chunk, 1, sizeof chunk, pipe.get())) result.output.append(chunk, got);
  // release() takes the pipe from its owner, so that it is closed once, here where the status is
  // wanted, and not again by the deleter.
  result.status = pclose(pipe.release());
  return result;
}

std::string run(const tool& t, const std::string& arguments, bool* ok) {
  const std::string command = "MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null TZ=UTC0 " + quoted(t.path) + " " + arguments;
  command_result result = run_command(command);
  if (result.status != 0) {
    ADD_FAILURE() << (result.status == -1 ? "cannot run: " : "") << command << "\n" << result.output;
    if (ok) *ok = false;
  }
  return std::move(result.output);
}

}  // namespace fixture_tools
