// The choice of --only: which entries of the set a run restores.
//
// A pattern is a DOS path whose names may hold * and ?, matched name by
// name as DOS matches a name against a pattern: letters in either case, a
// name's stem and extension each on their own (split at the first dot),
// '?' one character or, at the end of its part, none, and '*' the rest of
// its part, so that "*.DBF" is every name with the extension DBF, "*.*"
// every name, and "REPORT*" (no dot, so no extension) REPORT, REPORT1 and
// the like but not REPORT.TXT. A pattern without a separator is a name
// and chooses that name in any folder; one with a separator ('\', or '/'
// as DOS takes it too) is a path from the set's root, whatever drive
// letter either it or the stored path begins with; one that ends in a
// separator chooses the folder's whole tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct run_record;

// Whether pattern chooses the entry stored at stored_path.
bool pattern_matches(std::string_view pattern, std::string_view stored_path);

// Marks each entry of the file table that one of the patterns chooses,
// in run.chosen. A pattern that chooses no entry is a slip in the command:
// each such pattern is named on standard error and the run ends, status
// 2, before anything is written. No patterns: run.chosen stays empty and
// every entry is chosen.
void choose_entries(run_record& run, const std::vector<std::string>& patterns);

// Whether the entry at index is to be restored.
bool entry_chosen(const run_record& run, int16_t index);
// The entries that --only left out; 0 without it.
int16_t entries_not_chosen(const run_record& run);
