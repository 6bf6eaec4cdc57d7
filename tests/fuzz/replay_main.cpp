// Replays inputs through a fuzz target without fuzzing: every file named,
// and every file in every directory named (in name order), is read and
// handed to LLVMFuzzerTestOneInput once. A missing directory counts as
// empty, so a target without saved crashes replays its seeds alone.
// A failed check aborts, as under libFuzzer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

void replay(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  std::fprintf(stderr, "replay %s (%zu bytes)\n", file.c_str(), bytes.size());
  // A copy of its own, so that a read past the end is caught.
  std::vector<uint8_t> input(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(input.data(), input.size());
}

}  // namespace

int main(int argc, char* argv[]) {
  size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    const fs::path named = argv[i];
    std::vector<fs::path> files;
    if (fs::is_directory(named)) {
      for (const fs::directory_entry& entry : fs::directory_iterator(named))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
    } else if (fs::exists(named)) {
      files.push_back(named);
    }
    for (const fs::path& file : files) replay(file);
    replayed += files.size();
  }
  std::fprintf(stderr, "%zu inputs replayed\n", replayed);
  return 0;
}
