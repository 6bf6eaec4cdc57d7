// The DOS drive services over the machine's drives, and the wanted-disk
// call with which the program tells a drive of several disks which one to
// put in.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/disk_numbers.h"
#include "dos/dos.h"
#include "dos/images/formats.h"
#include "dos/machine.h"

namespace {

bool name_matches(std::string_view pattern, std::string_view name) {
  const auto [pattern_base, pattern_extension] = split_dos_name(pattern);
  const auto [base, extension] = split_dos_name(name);
  return name_part_matches(pattern_base, base) && name_part_matches(pattern_extension, extension);
}

bool holds_wish(const std::vector<std::string>& names, const disk_wish& wish) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    if (wish.number < 0) return name_matches(wish.stem, name);
    return disk_number_of(wish.stem, name) == wish.number;
  });
}

// A wish's disk number: the extension of the volume files' name when it is
// a number; -1 for a name with no extension (the catalogue's), -2 for any
// other name, which is only looked for as it is.
int32_t wished_number(std::string_view extension) {
  if (extension.empty()) return -1;
  if (extension.size() > 5 ||
      !std::all_of(extension.begin(), extension.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return -2;
  return std::stoi(std::string(extension));
}

// The names in the root of a disk of the drive. A drive of one disk reads
// its disk afresh (a real drive's floppy may have been changed); a
// sequence reads each disk once, and a disk read while another is in lets
// go of what it read, so that a long sequence holds one disk in memory.
// A search keeps what it read of the disk until it knows whether that is
// the one to put in (let_go false), so that the disk it finds is not read
// again at once.
const std::vector<std::string>& names_on(drive_slot& slot, size_t index, bool let_go = true) {
  if (slot.root_names.size() != slot.disks.size()) slot.root_names.assign(slot.disks.size(), std::nullopt);
  std::optional<std::vector<std::string>>& names = slot.root_names[index];
  if (!names || slot.disks.size() < 2) {
    names.emplace();
    slot.disks[index]->root_names(&*names);
    if (let_go && index != slot.inserted) slot.disks[index]->taken_out();
  }
  return *names;
}

// The disk numbers of the set that a disk's volume files carry, in order.
std::vector<int32_t> numbers_on(drive_slot& slot, size_t index, std::string_view stem) {
  std::vector<int32_t> numbers;
  for (const std::string& name : names_on(slot, index)) {
    if (const std::optional<int32_t> number = disk_number_of(stem, name)) numbers.push_back(*number);
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

bool found_of_another_set(const drive_slot& slot, size_t index, int32_t number) {
  return std::find(slot.of_another_set.begin(), slot.of_another_set.end(), std::pair(index, number)) !=
         slot.of_another_set.end();
}

// The disk numbers of the set that the sequence's disks hold, by the
// volume files of the wish's stem, sorted, once each; a disk found to hold
// a disk of another set does not count for it.
std::vector<int32_t> numbers_given(drive_slot& slot) {
  std::vector<int32_t> given;
  for (size_t index = 0; index < slot.disks.size(); ++index) {
    for (const int32_t number : numbers_on(slot, index, slot.wish.stem))
      if (!found_of_another_set(slot, index, number)) given.push_back(number);
  }
  std::sort(given.begin(), given.end());
  given.erase(std::unique(given.begin(), given.end()), given.end());
  return given;
}

// "1-3 and 5-22": sorted numbers as runs.
std::string number_ranges(const std::vector<int32_t>& numbers) {
  std::vector<std::string> runs;
  for (size_t first = 0; first < numbers.size();) {
    size_t last = first;
    while (last + 1 < numbers.size() && numbers[last + 1] == numbers[last] + 1) ++last;
    runs.push_back(first == last ? std::to_string(numbers[first])
                                 : std::to_string(numbers[first]) + "-" + std::to_string(numbers[last]));
    first = last + 1;
  }
  std::string text;
  for (size_t at = 0; at < runs.size(); ++at) {
    if (at > 0) text += at + 1 == runs.size() ? " and " : ", ";
    text += runs[at];
  }
  return text;
}

std::string disks_phrase(const std::vector<int32_t>& numbers) {
  if (numbers.empty()) return "no disk";
  return (numbers.size() == 1 ? "disk " : "disks ") + number_ranges(numbers);
}

// When no disk holds the catalogue: what the disk in the drive is instead,
// in words that say what to give.
std::string catalogue_hint(drive_slot& slot, char letter) {
  const std::string path = given_path(slot, slot.inserted);
  const std::vector<std::string>& names = names_on(slot, slot.inserted);
  const std::vector<int32_t> numbers = numbers_on(slot, slot.inserted, "????????");
  char line[600];
  if (!numbers.empty()) {
    std::snprintf(line, sizeof line, "quobrant: %s holds %s of a set; its catalogue is on disk 1\n", path.c_str(),
                  disks_phrase(numbers).c_str());
    return line;
  }
  if (std::any_of(names.begin(), names.end(), [](const std::string& name) { return named_as_disk_image(name); })) {
    std::snprintf(line, sizeof line, "quobrant: %s holds disk images: give each with --drive %c=IMAGE (in any order)\n",
                  path.c_str(), letter);
    return line;
  }
  return {};
}

// The words of the disks of the sequence that could not be used (a
// stand-in keeps each one's place under --keep-going): any one of them
// may be the disk the run looks for.
std::string refusals_text(const drive_slot& slot, char letter) {
  std::string text;
  for (size_t index = 0; index < slot.disks.size(); ++index) {
    const std::string_view refusal = slot.disks[index]->refusal();
    if (refusal.empty()) continue;
    text += "quobrant: drive " + std::string(1, letter) + ": " + given_path(slot, index) + " cannot be used: " +
            std::string(refusal) + "\n";
  }
  return text;
}

// When no disk that can be used holds the catalogue and some disk could
// not be used: that one may be disk 1, and nothing can be had without it.
std::string catalogue_lost_text(const drive_slot& slot, char letter) {
  const std::string refusals = refusals_text(slot, letter);
  if (refusals.empty()) return {};
  return refusals + "quobrant: no disk of drive " + std::string(1, letter) +
         " that can be used holds the set's catalogue (disk 1): without it nothing can be restored\n";
}

// Whether the names hold disk number of another set, by the set's first
// disks (see holds_only_another_sets_disk).
bool only_of_another_set(const drive_slot& slot, const std::vector<std::string>& names, std::string_view stem,
                         int32_t number) {
  return holds_only_another_sets_disk(names, stem, number, slot.set_first_disks);
}

// Whether the disk holds the wish's disk of another set; said once for each
// disk and number. The names decide afresh each time: a drive of one disk
// may hold another floppy now.
bool of_another_set(drive_slot& slot, size_t index, const std::vector<std::string>& names) {
  const disk_wish& wish = slot.wish;
  const bool foreign = only_of_another_set(slot, names, wish.stem, wish.number);
  const std::pair<size_t, int32_t> found(index, wish.number);
  if (!foreign) {
    std::erase(slot.of_another_set, found);
    return false;
  }
  if (found_of_another_set(slot, index, wish.number)) return true;
  slot.of_another_set.push_back(found);
  std::fflush(stdout);
  std::fprintf(stderr, "quobrant: %s holds disk %d of another set\n", given_path(slot, index).c_str(),
               static_cast<int>(wish.number));
  return true;
}

// The disk of the sequence that holds the wish: the one in the drive, then
// the next in the order given (a sequence given in order reads no disk
// out of turn), then the rest from the first.
std::optional<size_t> find_wished_disk(drive_slot& slot) {
  const size_t count = slot.disks.size();
  for (size_t step = 0; step < count; ++step) {
    const size_t index = (slot.inserted + step) % count;
    const std::vector<std::string>& names = names_on(slot, index, false);
    if (holds_wish(names, slot.wish) && !of_another_set(slot, index, names)) return index;
    if (index != slot.inserted) slot.disks[index]->taken_out();
  }
  return std::nullopt;
}

}  // namespace

uint8_t dos_select_disk(uint8_t drive) {
  // Like DOS, a drive that cannot be selected leaves the current one.
  if (drive < drive_letters && !machine().drives[drive].disks.empty()) machine().current_drive = drive;
  return machine_drive_count();
}

uint8_t dos_current_drive() { return machine().current_drive; }

uint16_t dos_disk_free(uint8_t drive, uint64_t* free_bytes) {
  *free_bytes = 0;
  if (drive > drive_letters) return dos_invalid_drive;
  const uint8_t index = drive == 0 ? machine().current_drive : static_cast<uint8_t>(drive - 1);
  dos_disk* disk = nullptr;
  if (const uint16_t error = disk_in_drive(index, &disk)) return error;
  const drive_slot& slot = machine().drives[index];
  if (slot.free_bytes) {
    *free_bytes = *slot.free_bytes;
    return dos_ok;
  }
  return disk->free_space(free_bytes);
}

uint16_t dos_disk_doubt(uint8_t drive, char* words, uint16_t room) {
  if (room > 0) words[0] = '\0';
  dos_disk* disk = nullptr;
  if (const uint16_t error = disk_in_drive(drive, &disk)) return error;
  const std::string_view doubt = disk->doubt();
  if (room > 0) std::snprintf(words, room, "%.*s", static_cast<int>(doubt.size()), doubt.data());
  return dos_ok;
}

uint16_t dos_want_disk(uint8_t drive, const char* name) {
  if (drive >= machine_drive_count()) return dos_invalid_drive;
  drive_slot& slot = machine().drives[drive];
  if (slot.disks.empty()) return dos_drive_not_ready;
  const auto [base, extension] = split_dos_name(name);
  slot.wish = disk_wish{};
  slot.walk_over = false;
  slot.wish.number = wished_number(extension);
  slot.wish.stem = slot.wish.number >= 0 ? std::string(base) : std::string(name);
  machine().words_at_early_end.clear();
  if (const std::optional<size_t> index = find_wished_disk(slot)) {
    slot.inserted = *index;
    slot.wish.state = wish_state::found;
    return dos_ok;
  }
  if (slot.wish.number == -1) {
    const char letter = static_cast<char>('A' + drive);
    const std::string lost = catalogue_lost_text(slot, letter);
    machine().words_at_early_end = catalogue_hint(slot, letter) + lost;
    // The words name the disks that could not be used; the disk left in
    // the drive says nothing more.
    slot.wish.ended_at_missing = !lost.empty();
  }
  if (slot.disks.size() < 2 || slot.wish.number < 0) return dos_drive_not_ready;
  slot.wish.state = wish_state::missing;
  return dos_file_not_found;
}

void dos_tell_set_first_disks(uint8_t drive, const int16_t* first_disks, uint16_t count) {
  if (drive >= drive_letters) return;
  machine().drives[drive].set_first_disks.assign(first_disks, first_disks + count);
}

dos_disk_lack dos_wanted_disk_lack(uint8_t drive) {
  if (drive >= drive_letters) return dos_lack_not_given;
  drive_slot& slot = machine().drives[drive];
  const auto unusable = static_cast<size_t>(std::count_if(
      slot.disks.begin(), slot.disks.end(), [](const auto& disk) { return !disk->refusal().empty(); }));
  if (unusable == 0 || slot.wish.number < 1) return dos_lack_not_given;
  const std::vector<int32_t> given = numbers_given(slot);
  const int32_t highest = std::max(slot.wish.number, given.empty() ? 0 : given.back());
  const auto held =
      static_cast<size_t>(std::count_if(given.begin(), given.end(), [](int32_t number) { return number >= 1; }));
  const size_t lacking = static_cast<size_t>(highest) - held;
  return lacking <= unusable ? dos_lack_unusable : dos_lack_either;
}

void dos_want_no_disk(uint8_t drive) {
  if (drive < drive_letters) machine().drives[drive].walk_over = true;
}

void dos_name_sequence_disks(uint8_t drive, const char* stem) {
  if (drive >= drive_letters) return;
  drive_slot& slot = machine().drives[drive];
  if (slot.disks.size() < 2) return;
  for (size_t index = 0; index < slot.disks.size(); ++index) {
    std::vector<int32_t> own, others;
    for (const int32_t number : numbers_on(slot, index, stem))
      (only_of_another_set(slot, names_on(slot, index), stem, number) ? others : own).push_back(number);
    std::string held = own.empty() && !others.empty() ? std::string() : disks_phrase(own) + " of the set";
    if (!others.empty()) held += (held.empty() ? "" : " and ") + disks_phrase(others) + " of another set";
    std::fprintf(stderr, "quobrant: drive %c: %s holds %s\n", static_cast<char>('A' + drive),
                 given_path(slot, index).c_str(), held.c_str());
  }
}

void say_disk_missing(drive_slot& slot, char letter) {
  // Each file of a lost disk asks for it again: the line is said once.
  if (slot.missing_said == slot.wish.number) return;
  slot.missing_said = slot.wish.number;
  if (!slot.refusals_said) std::fputs(refusals_text(slot, letter).c_str(), stderr);
  slot.refusals_said = true;
  const std::vector<int32_t> given = numbers_given(slot);
  std::fprintf(stderr, "quobrant: no disk of drive %c's sequence holds disk %d of the set; the %zu given hold %s\n",
               letter, static_cast<int>(slot.wish.number), slot.disks.size(),
               disks_phrase(given).c_str());
}
