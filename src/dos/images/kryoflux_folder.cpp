// A folder of KryoFlux stream files as a medium (kryoflux_folder.h).
#include "dos/images/kryoflux_folder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "dos/dos.h"
#include "dos/host_image_file.h"
#include "dos/images/archive_reply.h"
#include "dos/images/formats.h"
#include "dos/images/kryoflux.h"

namespace {

// Two sides of 100 cylinders: more than any floppy has, and the most
// that two digits name.
constexpr uint32_t most_cylinders = 100;

// The disk once its streams are open: it owns the files and the reader that decodes them, and
// checks the files before each read.
class kryoflux_sectors : public sector_source {
 public:
  kryoflux_sectors(std::vector<std::unique_ptr<host_image_file>> files, std::unique_ptr<floppy_reader> reader)
      : files_(std::move(files)), reader_(std::move(reader)) {}

  uint64_t sector_count() override { return reader_->sector_count(); }
  // The good count is zeroed first, so a refused read reports no sectors read.
  uint16_t read(uint64_t first, uint32_t count, std::span<uint8_t> out, uint32_t* good) override {
    *good = 0;
    if (changed()) return dos_drive_not_ready;
    return reader_->read(first, count, out, good);
  }
  // One file that fails either check makes the whole disk changed. The answer sticks: once true,
  // the files are not asked again, and a file put back does not revive this source.
  bool changed() override {
    if (!changed_)
      changed_ = std::any_of(files_.begin(), files_.end(), [](const std::unique_ptr<host_image_file>& file) {
        return !file->unchanged() || !file->unchanged_at_path();
      });
    return changed_;
  }

 private:
  // Declared before reader_, whose read callbacks point into these files: members are destroyed in
  // reverse order, so the reader goes first.
  std::vector<std::unique_ptr<host_image_file>> files_;
  std::unique_ptr<floppy_reader> reader_;
  bool changed_ = false;
};

class kryoflux_folder : public medium_source {
 public:
  explicit kryoflux_folder(std::vector<kryoflux_stream_path> streams) : streams_(std::move(streams)) {}

  // Opens every stream or none: at the first failure the files already opened are released and
  // *source is left alone. streams_ is only read, so a medium can be opened again.
  uint16_t open_medium(std::unique_ptr<sector_source>* source, std::string* why) override {
    std::vector<std::unique_ptr<host_image_file>> files;
    std::vector<kryoflux_track_file> tracks;
    for (const kryoflux_stream_path& stream : streams_) {
      std::unique_ptr<host_image_file> file;
      if (const uint16_t error = open_host_image_file(stream.path, &file, why)) return error;
      // The callback keeps the plain pointer, which stays good as the unique_ptr moves into files
      // and on into kryoflux_sectors: the file object itself does not move.
      host_image_file* const opened = file.get();
      tracks.push_back({stream.cylinder, stream.head, [opened](uint64_t offset, std::span<uint8_t> out) {
                          return opened->read_at(offset, out);
                        }});
      files.push_back(std::move(file));
    }
    auto reader = std::make_unique<kryoflux_reader>(std::move(tracks));
    uint32_t figure = 0;
    if (const floppy_outcome outcome = reader->open(&figure); outcome != floppy_outcome::laid_out) {
      *why = refusal_text(own_floppy_format_by_key("kryoflux"), outcome, figure);
      return dos_general_failure;
    }
    *source = std::make_unique<kryoflux_sectors>(std::move(files), std::move(reader));
    return dos_ok;
  }

 private:
  std::vector<kryoflux_stream_path> streams_;
};

}  // namespace

bool kryoflux_streams_of_folder(const std::string& path, std::vector<kryoflux_stream_path>* streams) {
  streams->clear();
  std::error_code error;
  bool first_track = false;
  for (std::filesystem::directory_iterator entry(path, error), end; !error && entry != end; entry.increment(error)) {
    uint32_t cylinder = 0, head = 0;
    // The name check admits three digits, so track100.0.raw gets this far and is passed over here,
    // while track099.0.raw is cylinder 99, the same track as track99.0.raw.
    if (!entry->is_regular_file(error) ||
        !named_as_kryoflux_track(entry->path().filename().string(), &cylinder, &head) || cylinder >= most_cylinders)
      continue;
    // Two names of one track (TRACK00.0.RAW beside track00.0.raw): the
    // first the folder lists; the other is no track of its own.
    if (std::any_of(streams->begin(), streams->end(),
                    [&](const kryoflux_stream_path& s) { return s.cylinder == cylinder && s.head == head; }))
      continue;
    first_track = first_track || (cylinder == 0 && head == 0);
    streams->push_back({cylinder, head, entry->path().string()});
  }
  // A directory lists its entries in no set order; sorted, they run 0/0, 0/1, 1/0 and so on. No
  // two compare equal, as repeated tracks were dropped above.
  std::sort(streams->begin(), streams->end(), [](const kryoflux_stream_path& a, const kryoflux_stream_path& b) {
    return a.cylinder != b.cylinder ? a.cylinder < b.cylinder : a.head < b.head;
  });
  // The streams found stay in the list even when this is false.
  return first_track;
}

std::unique_ptr<medium_source> kryoflux_folder_medium(std::vector<kryoflux_stream_path> streams) {
  return std::make_unique<kryoflux_folder>(std::move(streams));
}
