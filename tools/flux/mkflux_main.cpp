// quobrant-mkflux: writes a raw floppy image as a flux image (SCP, HFE or
// KryoFlux streams), clean or damaged, for tests and benchmarks. See
// tools/README.md.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "flux_writer.h"

namespace {

// Turns a command line into a single write_flux call. run walks the arguments once, and the parse
// functions check each value before it goes into flux_options. Only then is the image read, its
// geometry worked out from its byte count and the format settled, so options may stand before or
// after the operands. Errors travel as exceptions to main, which prints them and exits with 2 for
// a request it refuses and 1 for other failures such as an unreadable image.
constexpr const char* usage_text =
    "Usage: quobrant-mkflux [OPTION]... IMAGE OUTPUT\n"
    "Writes the raw floppy image IMAGE (160K to 2.88M) as a flux image.\n"
    "\n"
    "Options:\n"
    "  --format F               scp, hfe (version 1), hfe3 or kryoflux (OUTPUT a folder);\n"
    "                           default from OUTPUT's extension: .scp or .hfe\n"
    "  --revolutions N          revolutions per track, 1 to 5 (default 1; HFE holds one)\n"
    "  --jitter PERCENT         move each transition at random by up to PERCENT of a cell\n"
    "  --seed N                 seed of the jitter and of unformatted tracks (default 1)\n"
    "  --drift PERCENT          the cell width swings by PERCENT round each revolution\n"
    "  --rpm360                 a 250 kbit/s disk read in a 360 rpm drive (300 kbit/s)\n"
    "  --fm                     the tracks in FM at the disk's cell rate (not hfe3)\n"
    "  --damage C/H/S[:R,...]   flip a cell in sector S of track C/H in revolutions R\n"
    "                           (from 1; without them: in every revolution)\n"
    "  --missing-track C/H      leave track C/H out of the file\n"
    "  --unformatted-track C/H  track C/H holds flux but no format\n"
    "  --no-index               SCP: index times 0; KryoFlux: no index blocks;\n"
    "                           HFE 3: no index opcode\n"
    "  --misfile C/H=C/H        the track table's entry for the first track leads to\n"
    "                           the second's data\n"
    "  --claim-revolutions N    SCP: the header says N revolutions\n"
    "  --claim-cylinders N      SCP: the end track; HFE: the track count; as for N\n"
    "  --cut BYTES              cut the file short to BYTES\n"
    "  --cut-track C/H          KryoFlux: the track whose file is cut (default 0/0)\n"
    "  -v, --verbose            print each file written and its size\n"
    "  --help                   print this text\n";

// Kept apart from its base so that main can add the --help hint; an image of the wrong size throws
// the plain base and gets none.
struct usage_error : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// Base 0 lets stoull take hexadecimal and octal too: 0x10 is 16 and 010 is 8. The whole text has
// to be used, so 12x fails with used at 2 of 3. The bound high is what lets callers narrow the
// result without losing bits.
uint64_t parse_number(std::string_view text, std::string_view what, uint64_t high) {
  std::string digits(text);
  size_t used = 0;
  uint64_t value = 0;
  try {
    // stoull would take a leading minus sign and wrap -1 round to the largest value. Such text is
    // not converted, so used stays 0 and the length check refuses it.
    if (!digits.empty() && digits[0] != '-') value = std::stoull(digits, &used, 0);
  } catch (const std::exception&) {
    used = 0;
  }
  if (digits.empty() || used != digits.size()) throw usage_error(std::string(what) + ": not a number: " + digits);
  if (value > high) throw usage_error(std::string(what) + ": " + digits + " is above " + std::to_string(high));
  return value;
}

double parse_percent(std::string_view text, std::string_view what) {
  std::string digits(text);
  size_t used = 0;
  double value = 0;
  try {
    value = std::stod(digits, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // Written as !(value >= 0) so that a NaN, which stod reads from the text nan, is refused along
  // with negative values; value < 0 would let it through. 5% fails too, as one character is left
  // unread.
  if (digits.empty() || used != digits.size() || !(value >= 0))
    throw usage_error(std::string(what) + ": not a percentage: " + digits);
  return value;
}

// 39/1 gives cylinder 39, head 1. A second slash stays in the head's text, where parse_number
// refuses it. The place is not compared with the disk's geometry here, as the image has yet to be
// read.
mkflux::track_place parse_place(std::string_view text, std::string_view what) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) throw usage_error(std::string(what) + ": not C/H: " + std::string(text));
  return {static_cast<uint16_t>(parse_number(text.substr(0, slash), what, 255)),
          static_cast<uint8_t>(parse_number(text.substr(slash + 1), what, 1))};
}

// 0/1/5:1,3 splits at the colon, then at the last slash: track 0/1, sector 5, revolutions 1 and 3.
// Without a colon, where is the whole text and revolutions stays empty, which stands for every
// revolution.
mkflux::sector_damage parse_damage(std::string_view text) {
  mkflux::sector_damage damage;
  std::string_view where = text.substr(0, text.find(':'));
  size_t last = where.rfind('/');
  if (last == std::string_view::npos || last == 0) throw usage_error("--damage: not C/H/S: " + std::string(text));
  damage.track = parse_place(where.substr(0, last), "--damage");
  damage.sector = static_cast<uint8_t>(parse_number(where.substr(last + 1), "--damage", 255));
  if (where.size() < text.size()) {
    std::string_view list = text.substr(where.size() + 1);
    while (!list.empty()) {
      std::string_view one = list.substr(0, list.find(','));
      damage.revolutions.push_back(static_cast<uint8_t>(parse_number(one, "--damage", 255)));
      // The last item has no comma after it, so one.size() + 1 would run past the end, which
      // remove_prefix does not allow; min makes it empty the list instead.
      list.remove_prefix(std::min(list.size(), one.size() + 1));
    }
  }
  return damage;
}

mkflux::flux_format parse_format(std::string_view name) {
  if (name == "scp") return mkflux::flux_format::scp;
  if (name == "hfe" || name == "hfe1") return mkflux::flux_format::hfe_v1;
  if (name == "hfe3") return mkflux::flux_format::hfe_v3;
  if (name == "kryoflux") return mkflux::flux_format::kryoflux;
  throw usage_error("--format: no format " + std::string(name));
}

mkflux::flux_format format_of_name(const std::string& output) {
  auto extension = std::filesystem::path(output).extension().string();
  // tolower is not defined for negative values other than EOF, so a char that may be signed goes
  // through unsigned char first.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".scp") return mkflux::flux_format::scp;
  if (extension == ".hfe") return mkflux::flux_format::hfe_v1;
  throw usage_error("the format of " + output + " is not known by its name: give --format");
}

std::vector<uint8_t> read_image(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  return bytes;
}

int run(int argc, char** argv) {
  mkflux::flux_options options;
  std::optional<mkflux::flux_format> format;
  bool rpm360 = false;
  bool verbose = false;
  std::vector<std::string> operands;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool has_value = false;
    // Only the first equals sign splits, so --misfile=0/0=1/0 keeps 0/0=1/0 as its value.
    // Arguments without a leading -- stay whole, so an operand's path may hold an equals sign.
    if (size_t equals = arg.find('='); arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
      has_value = true;
    }
    // For --seed 7 this moves the loop's own i on to the 7, which would otherwise be taken as an
    // operand; for --seed=7 it leaves i alone. Call it once per option, since a second call could
    // swallow another argument.
    auto next = [&]() -> std::string {
      if (has_value) return value;
      if (i + 1 >= argc) throw usage_error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--help") {
      std::fputs(usage_text, stdout);
      return 0;
    } else if (arg == "-v" || arg == "--verbose") {
      verbose = true;
    } else if (arg == "--format") {
      format = parse_format(next());
    } else if (arg == "--revolutions") {
      options.revolutions = static_cast<uint8_t>(parse_number(next(), arg, 255));
    } else if (arg == "--jitter") {
      options.jitter_percent = parse_percent(next(), arg);
    } else if (arg == "--seed") {
      options.seed = parse_number(next(), arg, UINT64_MAX);
    } else if (arg == "--drift") {
      options.drift_percent = parse_percent(next(), arg);
    } else if (arg == "--rpm360") {
      rpm360 = true;
    } else if (arg == "--fm") {
      options.fm = true;
    } else if (arg == "--damage") {
      options.damage.push_back(parse_damage(next()));
    } else if (arg == "--missing-track") {
      options.missing_tracks.push_back(parse_place(next(), arg));
    } else if (arg == "--unformatted-track") {
      options.unformatted_tracks.push_back(parse_place(next(), arg));
    } else if (arg == "--no-index") {
      options.no_index = true;
    } else if (arg == "--misfile") {
      std::string pair = next();
      size_t equals = pair.find('=');
      if (equals == std::string::npos) throw usage_error("--misfile: not C/H=C/H: " + pair);
      // When the two places differ, the SCP writer leaves out the first one's track and repeats
      // the second's offset in its table entry.
      options.misfiled = mkflux::misfiled_track{parse_place(pair.substr(0, equals), arg),
                                                parse_place(pair.substr(equals + 1), arg)};
    } else if (arg == "--claim-revolutions") {
      // The SCP writer takes 0 as no claim and puts the number of revolutions it wrote in the
      // header.
      options.claimed_revolutions = static_cast<uint8_t>(parse_number(next(), arg, 255));
    } else if (arg == "--claim-cylinders") {
      options.claimed_cylinders = static_cast<uint16_t>(parse_number(next(), arg, 255));
    } else if (arg == "--cut") {
      options.cut_to_bytes = parse_number(next(), arg, UINT64_MAX);
    } else if (arg == "--cut-track") {
      options.cut_track = parse_place(next(), arg);
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw usage_error("unknown option " + arg);
    } else {
      operands.push_back(arg);
    }
  }
  if (operands.size() != 2) throw usage_error("give IMAGE and OUTPUT");
  std::vector<uint8_t> image = read_image(operands[0]);
  auto geometry = mkflux::geometry_of_size(image.size());
  if (!geometry) throw std::invalid_argument(operands[0] + ": " + std::to_string(image.size()) +
                                             " bytes is no PC floppy's size");
  if (rpm360) {
    // Waits until after the loop because it needs the geometry, which comes from the image's size.
    // An empty result means the disk has no such reading and ends the run.
    geometry = mkflux::in_360_rpm_drive(*geometry);
    if (!geometry) throw std::invalid_argument("--rpm360: only a 250 kbit/s disk turns faster in a 1.2M drive");
  }
  // --format wins over the name. format_of_name never answers kryoflux, so that format always has
  // to be asked for.
  mkflux::flux_format chosen = format ? *format : format_of_name(operands[1]);
  mkflux::write_flux(chosen, *geometry, image, options, operands[1]);
  if (verbose) {
    if (chosen == mkflux::flux_format::kryoflux) {
      for (const auto& entry : std::filesystem::directory_iterator(operands[1]))
        std::printf("%s %ju\n", entry.path().string().c_str(), static_cast<uintmax_t>(entry.file_size()));
    } else {
      std::printf("%s %ju\n", operands[1].c_str(), static_cast<uintmax_t>(std::filesystem::file_size(operands[1])));
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // The handlers go from the most derived type to the least: with std::invalid_argument first, a
    // usage_error would be caught there and lose its hint.
    return run(argc, argv);
  } catch (const usage_error& error) {
    std::fprintf(stderr, "quobrant-mkflux: %s\nTry 'quobrant-mkflux --help'.\n", error.what());
    return 2;
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "quobrant-mkflux: %s\n", error.what());
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quobrant-mkflux: %s\n", error.what());
    return 1;
  }
}
