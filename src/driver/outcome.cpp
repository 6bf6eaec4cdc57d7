// What became of the files of a --keep-going run: each failure noted where
// it is met, the count of files restored and tried, and the summary that
// ends the run.

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "driver/restore.h"

namespace {

// The summary's few words on why, with the name they need.
const char* failure_format(failure_kind kind) {
  // Each format takes at most one %s, since note_failure always passes exactly one string; a
  // format without %s simply ignores it.
  switch (kind) {
    case failure_kind::volume_missing: return "volume %s not found";
    case failure_kind::disk_not_given: return "disk %s was not given";
    case failure_kind::disk_unusable: return "disk %s could not be used";
    case failure_kind::disk_lacking: return "disk %s was not given or could not be used";
    case failure_kind::volume_unopened: return "volume %s could not be opened";
    case failure_kind::volume_damaged: return "volume %s could not be read";
    case failure_kind::corrupt_data: return "corrupt compressed data";
    case failure_kind::unknown_method: return "unknown compression method";
    case failure_kind::invalid_size: return "invalid stored size";
    case failure_kind::directory_failed: return "directory %s could not be created";
    case failure_kind::create_failed: return "the file could not be created";
    case failure_kind::same_target: return "same target as %s";
    case failure_kind::run_ended: return "the run ended in this file";
    case failure_kind::none: break;
  }
  return "";
}

// The files lost with each disk that was not given (or could not be
// used), a line a disk in the order the run met them, in the words of the
// first file lost with it.
void print_disks_not_given(const run_tally& tally) {
  // Points into tally.not_restored, which must not change while these pointers are in use.
  std::vector<const tally_line*> firsts;
  for (const tally_line& line : tally.not_restored) {
    const auto same_disk = [&line](const tally_line* first) { return first->disk_not_given == line.disk_not_given; };
    // Disk 0 marks a failure that no missing disk caused, so it gets no line here. Losses with
    // disks 3, 0, 3, 5 leave two entries, for 3 and 5, printed with counts 2 and 1.
    if (line.disk_not_given != 0 && std::none_of(firsts.begin(), firsts.end(), same_disk)) firsts.push_back(&line);
  }
  for (const tally_line* first : firsts) {
    const int16_t disk = first->disk_not_given;
    const auto files = std::count_if(tally.not_restored.begin(), tally.not_restored.end(),
                                     [disk](const tally_line& line) { return line.disk_not_given == disk; });
    // Room for any int16_t: "-32768" and its NUL take 7 bytes.
    char number[8];
    std::snprintf(number, sizeof number, "%d", disk);
    // The words are formed again in a local failure, so the tally's own lines stay as they were
    // recorded.
    file_failure lost{};
    note_failure(lost, first->lost_kind, number);
    std::printf("  %s: %d %s\n", lost.words, static_cast<int>(files), files == 1 ? "file" : "files");
  }
}

}  // namespace

// Replaces whatever words were there, so anything appended to them must come after this call.
// Words too long for the buffer are cut, still NUL-terminated.
void note_failure(file_failure& failure, failure_kind kind, const char* detail) {
  failure.kind = kind;
  std::snprintf(failure.words, sizeof failure.words, failure_format(kind), printable(detail).text);
}

void note_part_sent(run_record& run) {
  run_outcome& outcome = run.outcome;
  if (!run.device_mode || outcome.sent_to_device == 0)
    return;
  // Appends at the NUL: after "corrupt compressed data" used is 23, which leaves 217 of the 240
  // bytes. With the words already full, only the NUL is written again.
  size_t used = std::strlen(outcome.failure.words);
  std::snprintf(outcome.failure.words + used, sizeof outcome.failure.words - used,
                "; the first %" PRIu32 " bytes sent to %s", outcome.sent_to_device, run.target_name);
}

std::string tally_name(const run_record& run, const file_entry& entry) {
  // Every file sent to a device has the device's name.
  return printable(run.device_mode ? entry.path : run.target_name).text;
}

void count_restored(run_tally& tally) {
  ++tally.restored;
  tally.current_noted = true;
}

// Takes the kind from run.outcome.failure and the disk from run.current_disk, so the failure must
// be noted first and both must still belong to this file. The words come from the caller and are
// copied into the tally.
void count_not_restored(run_record& run, const file_entry& entry, const char* words) {
  run_tally& tally = run.outcome.tally;
  bool corrupt = run.outcome.failure.kind == failure_kind::corrupt_data;
  const failure_kind kind = run.outcome.failure.kind;
  const bool disk_lost =
      kind == failure_kind::disk_not_given || kind == failure_kind::disk_unusable || kind == failure_kind::disk_lacking;
  tally.not_restored.push_back(
      {tally_name(run, entry), words, corrupt, disk_lost ? run.current_disk : int16_t{0}, kind});
  tally.current_noted = true;
}

void print_summary(const run_tally& tally, int16_t untried) {
  std::printf("\nRestored %d of %d files.\n", tally.restored, tally.tried);
  if (!tally.not_restored.empty()) {
    std::printf("Not restored:\n");
    for (const tally_line& line : tally.not_restored)
      std::printf("  %s: %s\n", line.name.c_str(), line.words.c_str());
    print_disks_not_given(tally);
  }
  if (untried > 0)
    std::printf("Files not tried, as the run ended: %d\n", untried);
}

// words must be NUL-terminated within room, or room - used would wrap. A doubt of "X" turns empty
// words into "damaged: X: its bytes may be wrong" and otherwise follows them after "; ". The
// result is true even when the text had to be cut.
bool add_volume_doubt(const run_record& run, char* words, size_t room) {
  if (run.volume_doubt[0] == '\0' || room == 0)
    return false;
  size_t used = std::strlen(words);
  std::snprintf(words + used, room - used, "%s%s: its bytes may be wrong", used == 0 ? "damaged: " : "; ",
                run.volume_doubt);
  return true;
}

int run_status(const run_tally& tally) {
  if (tally.not_restored.empty())
    return 0;
  // One failure of another kind outweighs any number of corrupt ones: two corrupt files and one
  // that could not be created give 2.
  for (const tally_line& line : tally.not_restored) {
    if (!line.corrupt)
      return 2;
  }
  return 1;
}
