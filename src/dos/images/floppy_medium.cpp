// Floppy archive image files that quobrant reads itself, as media
// (floppy_medium.h).
#include "dos/images/floppy_medium.h"

#include <optional>
#include <utility>
#include <vector>

#include "dos/host_image_file.h"
#include "dos/images/archive_formats.h"
#include "dos/images/archive_reply.h"

static_assert(floppy_most_sectors == max_archive_sectors, "every archive image has the same bound");

namespace {

floppy_read_at reader_of(host_image_file* file) {
  return [file](uint64_t offset, std::span<uint8_t> out) { return file->read_at(offset, out); };
}

class floppy_file_sectors : public sector_source {
 public:
  // reader reads through file, which this source keeps open.
  floppy_file_sectors(std::unique_ptr<host_image_file> file, std::unique_ptr<floppy_reader> reader)
      : file_(std::move(file)), reader_(std::move(reader)) {}

  uint64_t sector_count() override { return reader_->sector_count(); }

  uint16_t read(uint64_t first, uint32_t count, std::span<uint8_t> out, uint32_t* good) override {
    *good = 0;
    // The layout holds offsets into the file as it was scanned: one
    // rewritten in place is another disk.
    if (!file_->unchanged()) {
      changed_ = true;
      return dos_drive_not_ready;
    }
    return reader_->read(first, count, out, good);
  }

  bool changed() override {
    if (!changed_) changed_ = !file_->unchanged() || !file_->unchanged_at_path();
    return changed_;
  }

  std::string_view doubt() override { return reader_->doubt(); }

  // Every sector read once: the ones that fail are those the format
  // flags, those the file no longer holds (a stream cut short, read in
  // doubt) and those whose check fails; then what the reader adds.
  void note_known_sectors(sector_notes& notes) override {
    if (!file_->unchanged()) return;
    uint64_t sector = 0;
    read_every_sector(*reader_, [&](std::span<const uint8_t>, bool unreadable) {
      if (unreadable) notes.unreadable(sector, sector);
      ++sector;
    });
    reader_->note_known_sectors(notes);
  }

 private:
  std::unique_ptr<host_image_file> file_;
  std::unique_ptr<floppy_reader> reader_;
  bool changed_ = false;
};

class floppy_path : public medium_source {
 public:
  floppy_path(std::string path, const floppy_format& format, bool in_doubt)
      : path_(std::move(path)), format_(format), in_doubt_(in_doubt) {}

  uint16_t open_medium(std::unique_ptr<sector_source>* source, std::string* why) override {
    std::unique_ptr<host_image_file> file;
    if (const uint16_t error = open_host_image_file(path_, &file, why)) return error;
    const archive_format* named = &format_;
    std::vector<uint8_t> head(format_.signature_bytes);
    const floppy_read_at read_at = reader_of(file.get());
    if (read_at(0, head) != head.size() || !format_.bears(head)) {
      *why = "no longer " + an_image_of(named);
      return dos_general_failure;
    }
    std::unique_ptr<floppy_reader> reader = format_.reader(read_at);
    if (passed_ && file->state() == *passed_) reader->passed_whole_check();
    if (in_doubt_) reader->read_in_doubt();
    uint32_t figure = 0;
    if (const floppy_outcome outcome = reader->open(&figure); outcome != floppy_outcome::laid_out) {
      *why = refusal_text(named, outcome, figure);
      return dos_general_failure;
    }
    // A file read in doubt failed its check: the next insertion checks it
    // again, and so learns its doubt again.
    if (reader->doubt().empty()) passed_ = file->state();
    *source = std::make_unique<floppy_file_sectors>(std::move(file), std::move(reader));
    return dos_ok;
  }

 private:
  std::string path_;
  const floppy_format& format_;
  bool in_doubt_;
  // The file as it was when it last opened: the same file, unchanged, need
  // not be checked whole again.
  std::optional<host_file_state> passed_;
};

}  // namespace

std::unique_ptr<medium_source> floppy_medium(const std::string& path, const floppy_format& format, bool in_doubt) {
  return std::make_unique<floppy_path>(path, format, in_doubt);
}
