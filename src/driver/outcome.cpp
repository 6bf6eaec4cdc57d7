// What became of the files of a --keep-going run: each failure noted where
// it is met, the count of files restored and tried, and the summary that
// ends the run.

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "driver/restore.h"

namespace {

// The summary's few words on why, with the name they need.
const char* failure_format(failure_kind kind) {
  switch (kind) {
    case failure_kind::volume_missing: return "volume %s not found";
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

}  // namespace

void note_failure(failure_kind kind, const char* detail) {
  run_state.failure.kind = kind;
  std::snprintf(run_state.failure.words, sizeof run_state.failure.words, failure_format(kind),
                printable(detail).text);
}

void note_part_sent() {
  if (!run_state.device_mode || run_state.sent_to_device == 0)
    return;
  size_t used = std::strlen(run_state.failure.words);
  std::snprintf(run_state.failure.words + used, sizeof run_state.failure.words - used,
                "; the first %" PRIu32 " bytes sent to %s", run_state.sent_to_device, run_state.target_name);
}

std::string tally_name(const file_entry& entry) {
  // Every file sent to a device has the device's name.
  return printable(run_state.device_mode ? entry.path : run_state.target_name).text;
}

void count_restored() {
  ++run_state.tally.restored;
  run_state.tally.current_noted = true;
}

void count_not_restored(const file_entry& entry, const char* words) {
  bool corrupt = run_state.failure.kind == failure_kind::corrupt_data;
  run_state.tally.not_restored.push_back({tally_name(entry), words, corrupt});
  run_state.tally.current_noted = true;
}

void print_summary(int16_t untried) {
  const run_tally& tally = run_state.tally;
  std::printf("\nRestored %d of %d files.\n", tally.restored, tally.tried);
  if (!tally.not_restored.empty()) {
    std::printf("Not restored:\n");
    for (const tally_line& line : tally.not_restored)
      std::printf("  %s: %s\n", line.name.c_str(), line.words.c_str());
  }
  if (untried > 0)
    std::printf("Files not tried, as the run ended: %d\n", untried);
}

int run_status() {
  const run_tally& tally = run_state.tally;
  if (tally.not_restored.empty())
    return 0;
  for (const tally_line& line : tally.not_restored) {
    if (!line.corrupt)
      return 2;
  }
  return 1;
}
