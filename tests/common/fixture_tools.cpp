#include "fixture_tools.h"

#include <cstdio>
#include <memory>

namespace fixture_tools {

const tool mformat{"mformat", MFORMAT_PATH, "mtools"};
const tool mcopy{"mcopy", MCOPY_PATH, "mtools"};
const tool mmd{"mmd", MMD_PATH, "mtools"};
const tool mdel{"mdel", MDEL_PATH, "mtools"};
const tool mdir{"mdir", MDIR_PATH, "mtools"};
const tool mshowfat{"mshowfat", MSHOWFAT_PATH, "mtools"};
const tool mkfs_fat{"mkfs.fat", MKFS_FAT_PATH, "dosfstools"};
const tool dsktrans{"dsktrans", DSKTRANS_PATH, "libdsk-utils"};

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string run(const tool& t, const std::string& arguments, bool* ok) {
  const std::string command =
      "MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null TZ=UTC0 " + quoted(t.path) + " " + arguments + " 2>&1";
  std::string output;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  int status = -1;
  if (pipe) {
    char chunk[4096];
    while (const size_t got = std::fread(chunk, 1, sizeof chunk, pipe.get())) output.append(chunk, got);
    status = pclose(pipe.release());
  }
  if (status != 0) {
    ADD_FAILURE() << (pipe ? "" : "cannot run: ") << command << "\n" << output;
    if (ok) *ok = false;
  }
  return output;
}

}  // namespace fixture_tools
