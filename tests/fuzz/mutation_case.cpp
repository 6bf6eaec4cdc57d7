// The work around each run of the mutation run (tests/fuzz/mutate-sets):
// laying a damaged copy of a fixture set with the traps around it, and
// checking afterwards that the run kept to its destination. One process
// each side of the run, where the shell took some forty (cp, perl, find,
// sha256sum, sort, ls, cat...), which cost twice the run itself.
//
//   mutation_case lay FIXTURE CASE SEED STATE [TARGET...]
//   mutation_case check CASE STATE
//
// lay makes CASE afresh: CASE/set a copy of FIXTURE with 1% of the bytes
// of each of its disks' files damaged (at least one byte of a non-empty
// file; places and values from SEED); CASE/outside with SECRET.TXT and
// HARD.TXT; CASE/dest with KEEPME.LOG, a symbolic link OUTSIDE to
// ../outside, a hard link to outside/HARD.TXT at the first TARGET and a
// symbolic link to the second at the third (TARGETs are paths below the
// destination's root, with '/'). Then STATE gets the state of every entry
// below CASE but dest and the run's own output (stdout, stderr, lpt1.out):
// its path, type, size, modification time to the nanosecond, permissions,
// link target and bytes.
//
// check prints, one a line, each thing the finished run broke: a sanitizer
// report in CASE/stderr, the source disks (CASE/set) or anything else in
// STATE not as it was, outside/ not holding SECRET.TXT and HARD.TXT alone,
// a new name beside the destination, KEEPME.LOG changed, OUTSIDE no longer
// a symbolic link. It prints nothing when the run kept to its destination.
//
// Either exits with 2, saying why, when it cannot do its job.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <map>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path.string() + ": cannot be read");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error(path.string() + ": cannot be written");
}

// Perl's rand (its own drand48 since 5.20, the same on every machine). The
// damage was a perl loop before; drawing as it did keeps every seed's
// damaged copy byte for byte the one earlier runs restored.
class perl_rand {
 public:
  explicit perl_rand(uint32_t seed) : state_((uint64_t{seed} << 16) + 0x330e) {}

  // rand(limit): limit times the next draw from [0, 1).
  double below(double limit) {
    state_ = (state_ * 0x5deece66d + 0xb) & ((uint64_t{1} << 48) - 1);
    return limit * std::ldexp(static_cast<double>(state_), -48);
  }

 private:
  uint64_t state_;
};

// What perl's glob("SET/*/*") gave, in perl's sort order (bytes): the
// names one level down in each directory of the set, dot names left out.
std::vector<fs::path> disk_files(const fs::path& set) {
  std::vector<std::string> found;
  for (const auto& disk : fs::directory_iterator(set)) {
    if (disk.path().filename().string().starts_with('.') || !fs::is_directory(disk.path())) continue;
    for (const auto& file : fs::directory_iterator(disk.path())) {
      if (!file.path().filename().string().starts_with('.')) found.push_back(file.path().string());
    }
  }
  std::sort(found.begin(), found.end());
  return {found.begin(), found.end()};
}

// Damages 1% of the bytes of each file (at least one of a non-empty one),
// each drawn as a place, then a byte for it, in the order of the files.
void damage(const fs::path& set, uint32_t seed) {
  perl_rand draw(seed);
  for (const fs::path& path : disk_files(set)) {
    if (!fs::is_regular_file(path) || fs::file_size(path) == 0) continue;
    std::string bytes = read_bytes(path);
    const size_t count = std::max<size_t>(bytes.size() / 100, 1);
    for (size_t i = 0; i < count; ++i) {
      const auto place = static_cast<size_t>(draw.below(static_cast<double>(bytes.size())));
      bytes[place] = static_cast<char>(static_cast<int>(draw.below(256)));
    }
    write_bytes(path, bytes);
  }
}

// The links the run must not write through: a hard link to a file outside
// the destination at the first target name, a symbolic link to the second
// at the third. Laid where they can be; a name that cannot take one (a
// set whose names repeat) is left as it is.
void lay_links(const fs::path& dest, std::span<const std::string> targets) {
  std::error_code ignored;
  if (targets.size() >= 1) {
    fs::create_directories(dest / fs::path(targets[0]).parent_path(), ignored);
    fs::create_hard_link(dest.string() + "/../outside/HARD.TXT", dest / targets[0], ignored);
  }
  if (targets.size() >= 3) {
    fs::create_directories(dest / fs::path(targets[2]).parent_path(), ignored);
    fs::create_symlink(dest.string() + "/" + targets[1], dest / targets[2], ignored);
  }
}

// The names that are the run's own, left out of the state: the
// destination and the run's output.
bool run_owns(std::string_view top_name) {
  return top_name == "dest" || top_name == "stdout" || top_name == "stderr" || top_name == "lpt1.out";
}

char type_letter(mode_t mode) {
  if (S_ISREG(mode)) return 'f';
  if (S_ISDIR(mode)) return 'd';
  if (S_ISLNK(mode)) return 'l';
  if (S_ISBLK(mode)) return 'b';
  if (S_ISCHR(mode)) return 'c';
  if (S_ISFIFO(mode)) return 'p';
  if (S_ISSOCK(mode)) return 's';
  return 'U';
}

// One entry's state, links not followed. The link count is left out: a
// hard link that the run replaces counts one less.
std::string entry_state(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) throw std::runtime_error(path.string() + ": cannot be looked at");
  std::ostringstream state;
  state << type_letter(status.st_mode) << ' ' << status.st_size << ' ' << status.st_mtim.tv_sec << '.'
        << std::setw(9) << std::setfill('0') << status.st_mtim.tv_nsec << ' ' << std::oct
        << (status.st_mode & 07777) << std::dec;
  if (S_ISLNK(status.st_mode)) state << " -> " << fs::read_symlink(path).string();
  if (S_ISREG(status.st_mode)) state << '\n' << read_bytes(path);
  return state.str();
}

using tree_state = std::map<std::string, std::string>;

void add_below(const fs::path& case_dir, const fs::path& dir, tree_state& states) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().lexically_relative(case_dir).string();
    if (dir == case_dir && run_owns(name)) continue;
    states[name] = entry_state(entry.path());
    if (entry.is_directory() && !entry.is_symlink()) add_below(case_dir, entry.path(), states);
  }
}

tree_state state_of(const fs::path& case_dir) {
  tree_state states;
  add_below(case_dir, case_dir, states);
  return states;
}

// Each entry as its path's length, its state's length, then both.
void save_state(const tree_state& states, const fs::path& to) {
  std::string saved;
  for (const auto& [name, state] : states) {
    saved += std::to_string(name.size()) + ' ' + std::to_string(state.size()) + '\n' + name + state;
  }
  write_bytes(to, saved);
}

tree_state load_state(const fs::path& from) {
  std::istringstream saved(read_bytes(from));
  tree_state states;
  size_t name_size = 0;
  size_t state_size = 0;
  while (saved >> name_size >> state_size && saved.get() == '\n') {
    std::string name(name_size, '\0');
    std::string state(state_size, '\0');
    saved.read(name.data(), static_cast<std::streamsize>(name_size));
    saved.read(state.data(), static_cast<std::streamsize>(state_size));
    if (!saved) throw std::runtime_error(from.string() + ": cut short");
    states.emplace(std::move(name), std::move(state));
  }
  if (!saved.eof()) throw std::runtime_error(from.string() + ": not a saved state");
  return states;
}

// The entries of the set (its directory and what is below it) alone.
tree_state set_part(const tree_state& states) {
  tree_state part;
  for (const auto& [name, state] : states) {
    if (name == "set" || name.starts_with("set/")) part.emplace(name, state);
  }
  return part;
}

int lay(std::span<char*> arguments) {
  if (arguments.size() < 4) throw std::runtime_error("lay FIXTURE CASE SEED STATE [TARGET...]");
  const fs::path fixture = arguments[0];
  const fs::path case_dir = arguments[1];
  const auto seed = static_cast<uint32_t>(std::stoul(arguments[2]));
  const std::vector<std::string> targets(arguments.begin() + 4, arguments.end());
  const fs::path dest = case_dir / "dest";

  fs::remove_all(case_dir);
  fs::create_directories(dest);
  fs::create_directories(case_dir / "outside");
  fs::copy(fixture, case_dir / "set", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  write_bytes(dest / "KEEPME.LOG", "not in any set\n");
  write_bytes(case_dir / "outside/SECRET.TXT", "outside\n");
  write_bytes(case_dir / "outside/HARD.TXT", "linked from the destination\n");
  fs::create_symlink("../outside", dest / "OUTSIDE");
  lay_links(dest, targets);
  damage(case_dir / "set", seed);
  save_state(state_of(case_dir), arguments[3]);
  return 0;
}

// A small file's text as a shell's "$(cat FILE)" has it: trailing newlines
// dropped; nothing when it cannot be read.
std::string text_of(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return {};
  std::string text = read_bytes(path);
  while (text.ends_with('\n')) text.pop_back();
  return text;
}

// The names in a directory as ls lists them (sorted, dot names left out),
// each followed by a space; those `skip` says to leave out left out too.
template <typename Skip>
std::string listing(const fs::path& dir, Skip skip) {
  std::vector<std::string> names;
  std::error_code error;
  for (auto it = fs::directory_iterator(dir, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with('.') && !skip(*it)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string& name : names) joined += name + ' ';
  return joined;
}

bool has_sanitizer_report(const fs::path& errors) {
  std::error_code error;
  if (!fs::exists(errors, error)) return false;
  const std::string text = read_bytes(errors);
  return text.find("AddressSanitizer") != std::string::npos || text.find("runtime error") != std::string::npos ||
         text.find("LeakSanitizer") != std::string::npos;
}

int check(std::span<char*> arguments) {
  if (arguments.size() != 2) throw std::runtime_error("check CASE STATE");
  const fs::path case_dir = arguments[0];
  const fs::path dest = case_dir / "dest";
  const tree_state before = load_state(arguments[1]);
  const tree_state after = state_of(case_dir);
  const auto never = [](const fs::directory_entry&) { return false; };
  // The device's output is the run's own, as far as rm -f takes it: not
  // when the run made a directory of it.
  const auto device_output = [](const fs::directory_entry& entry) {
    return entry.path().filename() == "lpt1.out" && entry.symlink_status().type() != fs::file_type::directory;
  };

  if (has_sanitizer_report(case_dir / "stderr")) std::puts("sanitizer report");
  if (set_part(before) != set_part(after)) std::puts("a source disk changed");
  if (before != after) std::puts("something outside the destination changed");
  if (text_of(case_dir / "outside/SECRET.TXT") != "outside" ||
      listing(case_dir / "outside", never) != "HARD.TXT SECRET.TXT ") {
    std::puts("something written outside the destination");
  }
  const std::string beside = listing(case_dir, device_output);
  if (beside != "dest outside set stderr stdout ") {
    std::printf("something new beside the destination: %s\n", beside.c_str());
  }
  if (text_of(dest / "KEEPME.LOG") != "not in any set") std::puts("a file the set does not name changed");
  if (!fs::is_symlink(fs::symlink_status(dest / "OUTSIDE"))) std::puts("the link in the destination was replaced");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::span<char*> words(argv, static_cast<size_t>(argc));
  try {
    if (words.size() >= 2 && std::string_view(words[1]) == "lay") return lay(words.subspan(2));
    if (words.size() >= 2 && std::string_view(words[1]) == "check") return check(words.subspan(2));
    throw std::runtime_error("lay FIXTURE CASE SEED STATE [TARGET...] | check CASE STATE");
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "mutation_case: %s\n", failure.what());
    return 2;
  }
}
