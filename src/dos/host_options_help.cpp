// The --help text of the host options, with the list of image formats
// read.
#include <string>
#include <vector>

#include "dos/host_options.h"
#include "dos/images/formats.h"

namespace {

// Words joined by ", " and filled into lines of at most 79 characters,
// each after indent; the last line ends in ending.
std::string filled_list(const std::vector<std::string>& words, std::string_view indent, std::string_view ending) {
  constexpr size_t line_width = 79;
  std::string text;
  std::string line(indent);
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string word = words[i] + (i + 1 == words.size() ? std::string(ending) : std::string(","));
    if (line.size() > indent.size() && line.size() + 1 + word.size() > line_width) {
      text += line + "\n";
      line = indent;
    } else if (line.size() > indent.size()) {
      line += ' ';
    }
    line += word;
  }
  return text + line + "\n";
}

// The formats that a --drive image may be in, from the one table of them:
// quobrant's own readers, each of which also reads its images squeezed
// (CFI's aside). libdsk's other compressions are not listed: a drive
// reads no gzip or bzip2 file.
std::string formats_read_text() {
  std::vector<std::string> formats;
  // Two rows of one name (HFE's versions) are one format to a person.
  for (const floppy_format& format : own_floppy_formats())
    if (std::find(formats.begin(), formats.end(), format.name) == formats.end()) formats.emplace_back(format.name);
  const std::string squeezed(archive_format_by_key("sq")->name);
  return "Disk images read: raw sector images (.img, .ima) of a FAT12 or FAT16\n"
         "volume, or of a whole disk (its first partition), and images in these\n"
         "formats, " +
         squeezed + " too (CFI aside):\n" + filled_list(formats, "  ", ".");
}

}  // namespace

std::string host_options_text() {
  return "Host options (before the program's arguments are read):\n"
         "  --drive L=PATH       drive L is the host directory, disk image or block\n"
         "                       device PATH; repeated for the current drive, the\n"
         "                       disks of a sequence in order\n"
         "  --current L          the current drive at start, the source (default A)\n"
         "  --map L=MAPFILE      the GNU ddrescue map of the image that the last\n"
         "                       --drive for L gave: what it did not rescue reads\n"
         "                       as a data error\n"
         "  --free L=BYTES       drive L reports BYTES free\n"
         "  --device NAME=PATH   PRN, LPT1-LPT3 or COM1-COM4 is the host file PATH\n"
         "  --memory BYTES[K]    conventional memory (default 640K)\n"
         "  --keep-going         go on past a file that cannot be restored; a summary\n"
         "                       at the end names every file not restored\n"
         "  --salvage            --keep-going, and keep what can be read of a damaged\n"
         "                       file (zeros for unreadable pieces of a stored one)\n"
         "  --only PATTERN       restore only the files that PATTERN chooses: a DOS\n"
         "                       name (*.DBF) in any folder, a path (\\WP51\\A.TXT)\n"
         "                       or a folder's tree (\\WP51\\); repeatable\n"
         "  --report FILE        at the end, whatever the end, a JSON record of the\n"
         "                       run in FILE: the disks with their images' SHA-256,\n"
         "                       each file's status and the SHA-256 of what was\n"
         "                       written (never inside a disk of the source drive)\n"
         "  --bag                the destination drive's folder, empty or new, becomes\n"
         "                       a BagIt bag: the files in its data/, and at the end\n"
         "                       manifests of their SHA-256 and the run's record\n"
         "  --help, --version    this text, the version\n"
         "  --                   ends the host options\n"
         "\n"
         "Examples (the destination folder must exist: mkdir -p out):\n"
         "  quobrant --drive A=disk1 --drive A=disk2 --drive C=out C:\n"
         "      a set copied to a folder per disk, restored into out\n"
         "  quobrant --drive=A=images/disk{1..3}.img --drive C=out C:\n"
         "      the same set from disk images (the shell repeats --drive=A=)\n"
         "  quobrant --drive A=/dev/fd0 --drive C=out C:\n"
         "      from a real floppy drive: change the floppy at each prompt\n"
         "\n" +
         formats_read_text();
}

