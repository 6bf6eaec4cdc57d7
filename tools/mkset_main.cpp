// quobrant-mkset: writes a backup set from host files, for tests and demos.
// See tools/README.md.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "backup_set.h"

namespace {

// Builds a backup set from host files and writes it out disk by disk. parse_command_line sorts the
// arguments into set options and entries, parse_entry turns each entry into a set_file with the
// host file's bytes, its time stamp and any overrides, and build_set and write_set take it from
// there. All entries are read before the set is built, so a mistake in the last one stops the run
// before write_set is called. Several values, the file count among them, are held only to a
// numeric range, so the catalogue can disagree with the data.
constexpr const char* usage_text =
    "Usage: quobrant-mkset [OPTION]... OUTDIR ENTRY...\n"
    "Writes a backup set as OUTDIR/disk1, OUTDIR/disk2, ...\n"
    "\n"
    "Options:\n"
    "  --capacity BYTES         bytes per disk, catalogue included (K = 1024; 0: no limit);\n"
    "                           default: a 1.44 MB floppy, 2847 clusters of 512 bytes\n"
    "                           and 224 root entries, as mformat -f 1440 makes it\n"
    "  --restctrl               a single-file set described by RESTCTRL\n"
    "  --set-name NAME          RESTINFO's set name (default BACKUP)\n"
    "  --header-word N          RESTINFO's header word (default 0)\n"
    "  --file-count N           RESTINFO's file count, whatever the entries are\n"
    "  --catalogue-length N     cut the catalogue file to N bytes\n"
    "  -v, --verbose            print where every volume went\n"
    "  --help                   print this text\n"
    "\n"
    "ENTRY is HOSTFILE=DOSPATH[,KEY=VALUE]... with the keys\n"
    "  method=N       catalogue method; 1 compresses with LZW\n"
    "  raw=1          HOSTFILE is the stored form already: never compressed\n"
    "  clear=N        LZW: a clear code after every N codes\n"
    "  clearat=A:B:.. LZW: a clear code before input offsets A, B, ...\n"
    "  maxstr=N       LZW: longest string per code (default 4000)\n"
    "  skip=N, keep=N the skip and keep-compressed bytes\n"
    "  offset=N       data_offset, with N filler bytes before the data\n"
    "  filler=N       filler bytes, when they should differ from offset\n"
    "  disk=N         place the data from disk N on\n"
    "  first_disk=N   catalogue first disk (default: where the data begins)\n"
    "  size=N         catalogue stored size (default: the stored length)\n"
    "  date=YYYY-MM-DD, time=HH:MM:SS  the DOS date and time (even seconds);\n"
    "                 each defaults to the host file's modification time\n"
    "  dosdate=N, dostime=N            the packed words as they are\n";

// Its own type lets main add the --help hint, which other std::invalid_argument errors go without.
struct usage_error : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// Base 0 accepts 0x1F and reads a leading zero as octal, so 010 is 8. Negative values pass, as
// some fields are signed. A value too large for stoll is reported as not a number, like 12x.
int64_t parse_number(std::string_view text, std::string_view what) {
  std::string digits(text);
  size_t used = 0;
  int64_t value = 0;
  try {
    value = std::stoll(digits, &used, 0);
  } catch (const std::exception&) {
    used = 0;
  }
  if (digits.empty() || used != digits.size())
    throw usage_error(std::string(what) + ": not a number: " + digits);
  return value;
}

// The range is checked on the 64-bit value before the cast: 256 for a uint8_t is refused, where
// the cast alone would make it 0. Callers must pick low and high within Int.
template <typename Int>
Int parse_in_range(std::string_view text, std::string_view what, int64_t low, int64_t high) {
  int64_t value = parse_number(text, what);
  if (value < low || value > high)
    throw usage_error(std::string(what) + ": " + std::to_string(value) + " is outside " + std::to_string(low) +
                      ".." + std::to_string(high));
  return static_cast<Int>(value);
}

uint32_t parse_capacity(std::string_view text) {
  int64_t scale = 1;
  if (!text.empty() && (text.back() == 'K' || text.back() == 'k')) {
    scale = 1024;
    text.remove_suffix(1);
  }
  // Dividing the limit by the scale keeps the product within 32 bits: with K the largest number is
  // 4194303, which gives 4294966272. 1440K gives 1474560. A lone K leaves empty text, which
  // parse_number refuses.
  return parse_in_range<uint32_t>(text, "--capacity", 0, 0xFFFFFFFF / scale) * static_cast<uint32_t>(scale);
}

uint16_t parse_date(std::string_view text) {
  int year = 0, month = 0, day = 0;
  char tail = 0;
  // The %c catches trailing text: 1994-05-17 fills three fields, 1994-05-17x fills four and fails.
  // The widths are upper limits, so 1994-5-7 is read too. A date that dos_date turns down falls
  // through to the same error.
  if (std::sscanf(std::string(text).c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &tail) == 3)
    if (auto date = dos_date(year, month, day)) return *date;
  throw usage_error("date=" + std::string(text) + ": not a DOS date YYYY-MM-DD from 1980 to 2107");
}

uint16_t parse_time(std::string_view text) {
  int hour = 0, minute = 0, second = 0;
  char tail = 0;
  // Checks for trailing text as parse_date does. DOS time counts in steps of two seconds, so an
  // odd second has no exact packed form.
  if (std::sscanf(std::string(text).c_str(), "%2d:%2d:%2d%c", &hour, &minute, &second, &tail) == 3)
    if (auto time = dos_time(hour, minute, second)) return *time;
  throw usage_error("time=" + std::string(text) + ": not a DOS time HH:MM:SS with even seconds");
}

// Splits at colons because commas already separate the keys. An empty piece, as at the end of
// 512:, is refused by parse_number. The offsets may come in any order, since lzw_codes sorts its
// own copy.
std::vector<size_t> parse_offsets(std::string_view text) {
  std::vector<size_t> offsets;
  while (true) {
    size_t colon = text.find(':');
    offsets.push_back(parse_in_range<size_t>(text.substr(0, colon), "clearat", 0, INT64_MAX));
    if (colon == std::string_view::npos) return offsets;
    text.remove_prefix(colon + 1);
  }
}

std::vector<uint8_t> read_host_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + name);
  // Sized before reading, so a file that shrinks meanwhile gives a short count and an error, not a
  // tail of zeros. An empty file passes with 0 bytes read.
  std::vector<uint8_t> bytes(std::filesystem::file_size(name));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.gcount() != static_cast<std::streamsize>(bytes.size()))
    throw std::runtime_error("cannot read " + name);
  return bytes;
}

dos_stamp host_file_stamp(const std::string& name) {
  auto modified = std::filesystem::last_write_time(name);
  // file_clock's epoch depends on the platform, so the time moves to system_clock first; the cast
  // below then gives it the duration that to_time_t takes.
  auto moment = std::chrono::file_clock::to_sys(modified);
  return dos_stamp_of(std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(moment)));
}

// Keys apply in the order written and a later one overwrites an earlier: date and dosdate set the
// same word, so the last wins. With maxstr=1 every table entry is too long to use, and lzw_codes
// writes one literal per byte. The key also labels errors, as in method: 256 is outside 0..255.
void apply_key(set_file& file, std::string_view key, std::string_view value) {
  if (key == "method") file.method = parse_in_range<uint8_t>(value, key, 0, 255);
  else if (key == "raw") file.raw = parse_in_range<int>(value, key, 0, 1) != 0;
  else if (key == "clear") file.lzw.clear_every = parse_in_range<size_t>(value, key, 0, INT64_MAX);
  else if (key == "clearat") file.lzw.clear_at = parse_offsets(value);
  else if (key == "maxstr") file.lzw.max_string = parse_in_range<size_t>(value, key, 1, INT64_MAX);
  else if (key == "skip") file.skip = parse_in_range<uint8_t>(value, key, 0, 255);
  else if (key == "keep") file.keep_compressed = parse_in_range<uint8_t>(value, key, 0, 255);
  else if (key == "offset") file.data_offset = parse_in_range<int32_t>(value, key, INT32_MIN, INT32_MAX);
  else if (key == "filler") file.filler = parse_in_range<int32_t>(value, key, 0, INT32_MAX);
  else if (key == "disk") file.start_disk = parse_in_range<int16_t>(value, key, 1, INT16_MAX);
  else if (key == "first_disk") file.first_disk = parse_in_range<int16_t>(value, key, INT16_MIN, INT16_MAX);
  else if (key == "size") file.stored_size = parse_in_range<int64_t>(value, key, INT32_MIN, UINT32_MAX);
  else if (key == "date") file.stamp.date = parse_date(value);
  else if (key == "time") file.stamp.time = parse_time(value);
  else if (key == "dosdate") file.stamp.date = parse_in_range<uint16_t>(value, key, 0, 0xFFFF);
  else if (key == "dostime") file.stamp.time = parse_in_range<uint16_t>(value, key, 0, 0xFFFF);
  else throw usage_error("unknown key " + std::string(key) + "=");
}

// HOSTFILE=DOSPATH[,KEY=VALUE]...
set_file parse_entry(std::string_view text) {
  // The first equals sign ends the host name, which can therefore hold commas but no equals sign;
  // the DOS path ends at the first comma after it.
  size_t equals = text.find('=');
  if (equals == 0 || equals == std::string_view::npos)
    throw usage_error("entry " + std::string(text) + ": expected HOSTFILE=DOSPATH[,KEY=VALUE]...");
  std::string host_name(text.substr(0, equals));
  std::string_view rest = text.substr(equals + 1);
  size_t comma = rest.find(',');

  set_file file;
  file.path = std::string(rest.substr(0, comma));
  if (file.path.empty()) throw usage_error("entry " + std::string(text) + ": no DOS path");
  file.data = read_host_file(host_name);
  // Set before the keys are applied, so that date= alone replaces the date and keeps the host
  // file's time.
  file.stamp = host_file_stamp(host_name);
  // comma marks the end of the piece just handled. From A.TXT,method=1,clear=500 the first turn
  // leaves method=1,clear=500 with comma at 8; the second leaves clear=500 and npos, so the pair
  // is all of it and the loop ends. A trailing comma gives an empty pair, which is refused.
  while (comma != std::string_view::npos) {
    rest.remove_prefix(comma + 1);
    comma = rest.find(',');
    std::string_view pair = rest.substr(0, comma);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) throw usage_error("entry " + std::string(text) + ": expected KEY=VALUE");
    apply_key(file, pair.substr(0, eq), pair.substr(eq + 1));
  }
  return file;
}

struct command_line {
  set_options options;
  bool verbose = false;
  bool help = false;
  // The name has a default, so its value cannot show whether the option was given; run needs that
  // to refuse it with --restctrl.
  bool set_name_given = false;
  std::string out;
  std::vector<std::string> entries;
};

// Has to agree with apply_option: a name listed here without a branch there would land in its
// final else and set the catalogue length.
bool takes_value(std::string_view name) {
  return name == "--capacity" || name == "--set-name" || name == "--header-word" || name == "--file-count" ||
         name == "--catalogue-length";
}

void apply_option(command_line& line, std::string_view name, const std::string& value) {
  if (name == "--capacity") {
    line.options.capacity = parse_capacity(value);
  } else if (name == "--set-name") {
    line.options.set_name = value;
    line.set_name_given = true;
  } else if (name == "--header-word") {
    line.options.header_word = parse_in_range<uint16_t>(value, name, 0, 0xFFFF);
  } else if (name == "--file-count") {
    line.options.file_count = parse_in_range<int16_t>(value, name, INT16_MIN, INT16_MAX);
  } else {
    line.options.catalogue_length = parse_in_range<size_t>(value, name, 0, INT64_MAX);
  }
}

command_line parse_command_line(int argc, char** argv) {
  command_line line;
  std::vector<std::string> operands;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view name = arg.substr(0, arg.find('='));
    if (arg == "--") {
      // Everything after -- is an operand, so an entry may begin with a dash.
      operands.insert(operands.end(), argv + i + 1, argv + argc);
      break;
    } else if (!arg.starts_with("-") || arg == "-") {
      operands.emplace_back(arg);
    } else if (arg == "--help") {
      line.help = true;
    } else if (arg == "-v" || arg == "--verbose") {
      line.verbose = true;
    } else if (arg == "--restctrl") {
      line.options.kind = catalogue_kind::restctrl;
    } else if (takes_value(name) && name.size() < arg.size()) {  // --name=VALUE
      apply_option(line, name, std::string(arg.substr(name.size() + 1)));
    } else if (takes_value(arg)) {  // --name VALUE
      if (i + 1 >= argc) throw usage_error(std::string(arg) + " needs a value");
      apply_option(line, arg, argv[++i]);
    } else {
      throw usage_error("unknown option " + std::string(arg));
    }
  }
  // Returned before the operands are counted, so help needs none; an unknown option still fails,
  // as the loop has already seen every argument.
  if (line.help) return line;
  if (operands.size() < 2) throw usage_error("expected OUTDIR and at least one ENTRY");
  line.out = operands.front();
  line.entries.assign(operands.begin() + 1, operands.end());
  return line;
}

void print_layout(const backup_set& set) {
  for (size_t d = 0; d < set.disks.size(); ++d)
    for (const disk_file& file : set.disks[d])
      std::printf("disk%zu/%-12s %8zu\n", d + 1, file.name.c_str(), file.bytes.size());
}

int run(int argc, char** argv) {
  command_line line = parse_command_line(argc, argv);
  if (line.help) {
    std::fputs(usage_text, stdout);
    return 0;
  }
  bool restctrl = line.options.kind == catalogue_kind::restctrl;
  // Waits for the whole command line, as --restctrl may follow the options it rules out, yet comes
  // before any host file is opened.
  if (restctrl && (line.set_name_given || line.options.file_count || line.options.header_word != 0))
    throw usage_error("--set-name, --file-count and --header-word belong to RESTINFO");
  std::vector<set_file> files;
  for (const std::string& entry : line.entries) files.push_back(parse_entry(entry));

  backup_set set = build_set(line.options, files);
  write_set(set, line.out);
  if (line.verbose) print_layout(set);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // usage_error derives from std::invalid_argument and that from std::exception, so the handlers
    // go from narrow to wide. The first two exit with 2; a host file that cannot be read reaches
    // the last and exits with 1.
    return run(argc, argv);
  } catch (const usage_error& error) {
    std::fprintf(stderr, "quobrant-mkset: %s\nTry 'quobrant-mkset --help'.\n", error.what());
    return 2;
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "quobrant-mkset: %s\n", error.what());
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quobrant-mkset: %s\n", error.what());
    return 1;
  }
}
