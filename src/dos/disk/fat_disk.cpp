/*
 * Answers DOS file calls by reading a FAT volume. Calls that need the medium go through load
 * first, which hands back the volume held in in_drive_ or opens the medium again; a path is then
 * put below root_ and looked up on that volume. A successful open gives out an image_file with its
 * own share of the volume, so replacing in_drive_ does not pull it from under the file. The disk
 * and its current volume share one record of failed sectors.
 */
#include "dos/disk/fat_disk.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace {

// A file open for reading on an image: its cluster chain, followed once
// when it is opened, and a position.
class image_file : public dos_file {
 public:
  image_file(std::shared_ptr<fat_filesystem> image, const fat_entry& entry)
      : image_(std::move(image)), file_(fat_filesystem_file(*image_, entry)) {}

  uint16_t read(std::span<uint8_t> buffer, uint16_t* done) override {
    const uint16_t error = fat_filesystem_read(*image_, file_, position_, buffer, done);
    // Advances even when the read fails: the bytes before the failure count as read, and the next
    // read starts at the one that failed.
    position_ += *done;
    return error;
  }

  uint16_t write(std::span<const uint8_t>, uint16_t* done) override {
    *done = 0;
    return dos_write_protected;
  }

  uint16_t seek(int32_t offset, dos_origin origin, uint32_t* position) override {
    int64_t base = 0;
    if (origin == dos_seek_cur) base = position_;
    else if (origin == dos_seek_end) base = file_.entry.size;
    else if (origin != dos_seek_set) return dos_invalid_function;
    // DOS positions are 32-bit; past the end is allowed, before the start
    // is not.
    const int64_t target = base + offset;
    // With a size of 100, an offset of -101 from the end gives -1 and is refused, leaving
    // position_ as it was. The sum is 64-bit so that it cannot wrap first.
    if (target < 0 || target > int64_t{UINT32_MAX}) return dos_invalid_function;
    position_ = static_cast<uint32_t>(target);
    *position = position_;
    return dos_ok;
  }

  uint16_t length(uint32_t* length) override {
    *length = file_.entry.size;
    return dos_ok;
  }

  uint16_t get_datetime(uint16_t* date, uint16_t* time) override {
    *date = file_.entry.date;
    *time = file_.entry.time;
    return dos_ok;
  }

  uint16_t set_datetime(uint16_t, uint16_t) override { return dos_write_protected; }
  // A file on a disk: the handle table adds the drive.
  uint16_t device_info() override { return 0; }
  uint16_t set_device_info(uint16_t) override { return dos_invalid_function; }

 private:
  // Must stay declared before file_, whose initializer reads through it.
  std::shared_ptr<fat_filesystem> image_;
  // A broken chain does not stop the open: its damage is kept here and returned once a read passes
  // the sound clusters.
  fat_file file_;
  uint32_t position_ = 0;
};

}  // namespace

fat_disk::fat_disk(std::unique_ptr<medium_source> medium, std::shared_ptr<fat_filesystem> first,
                       std::string host_path, dos_names root)
    : medium_(std::move(medium)),
      in_drive_(std::move(first)),
      failures_(in_drive_ ? in_drive_->read_failures : std::make_shared<sector_notes>()),
      host_path_(std::move(host_path)),
      root_(std::move(root)) {}

// A ".." in path cannot climb out of root_, because the lookup finds no 8.3 form for it.
dos_names fat_disk::on_volume(const dos_names& path) const {
  dos_names whole = root_;
  whole.insert(whole.end(), path.begin(), path.end());
  return whole;
}

uint16_t fat_disk::load(std::shared_ptr<fat_filesystem>* image) {
  if (in_drive_ && !in_drive_->source->changed()) {
    *image = in_drive_;
    return dos_ok;
  }
  // A medium found changed is another disk: what failed on the one before
  // is not this one's. One opened again after the disk was out of its
  // drive is, as far as anything can tell, the same medium.
  const bool another_medium = in_drive_ != nullptr;
  // If the open below fails, in_drive_ stays null and the next call tries again.
  in_drive_.reset();
  std::unique_ptr<sector_source> source;
  std::string why;
  if (const uint16_t error = medium_->open_medium(&source, &why)) return error;
  std::optional<fat_filesystem> fresh = fat_filesystem_open(std::move(source), &why);
  // No longer a volume that can be read: the drive reads as a damaged disk.
  if (!fresh) return dos_general_failure;
  if (another_medium) {
    failures_ = fresh->read_failures;
  } else {
    // Merge before the pointer is replaced, or the failures met while opening would be lost.
    failures_->add_all(*fresh->read_failures);
    fresh->read_failures = failures_;
  }
  in_drive_ = std::make_shared<fat_filesystem>(std::move(*fresh));
  *image = in_drive_;
  return dos_ok;
}

uint16_t fat_disk::open(const dos_names& path, dos_access access, std::unique_ptr<dos_file>* file) {
  std::shared_ptr<fat_filesystem> image;
  if (const uint16_t error = load(&image)) return error;
  fat_entry entry;
  if (const uint16_t error = fat_filesystem_lookup(*image, on_volume(path), &entry)) return error;
  // Lookup and this test come before the access check, so a missing file opened for writing is
  // reported as not found, not as write-protected.
  if (entry.is_directory) return dos_access_denied;
  if (access != dos_read_only) return dos_write_protected;
  *file = std::make_unique<image_file>(image, entry);
  return dos_ok;
}

// Refused without calling load, so the answer is the same with an empty drive.
uint16_t fat_disk::create(const dos_names&, uint16_t, created_files&, std::unique_ptr<dos_file>*) {
  return dos_write_protected;
}

uint16_t fat_disk::stat(const dos_names& path, dos_file_status* status) {
  std::shared_ptr<fat_filesystem> image;
  if (const uint16_t error = load(&image)) return error;
  fat_entry entry;
  if (const uint16_t error = fat_filesystem_lookup(*image, on_volume(path), &entry)) return error;
  status->mode = entry.is_directory ? dos_mode_directory : dos_mode_regular;
  status->size = entry.size;
  status->date = entry.date;
  status->time = entry.time;
  return dos_ok;
}

std::string_view fat_disk::doubt() {
  std::shared_ptr<fat_filesystem> image;
  if (load(&image) != dos_ok) return {};
  return image->source->doubt();
}

void fat_disk::note_known_sectors(sector_notes& notes) {
  std::shared_ptr<fat_filesystem> image;
  // With no volume to ask, the failures kept from earlier reads are still reported.
  if (load(&image) == dos_ok) fat_filesystem_note_known_sectors(*image, notes);
  else notes.add_all(*failures_);
}

uint16_t fat_disk::root_names(std::vector<std::string>* names) {
  names->clear();
  std::shared_ptr<fat_filesystem> image;
  if (const uint16_t error = load(&image)) return error;
  fat_entry root;
  if (const uint16_t error = fat_filesystem_lookup(*image, root_, &root)) return error;
  std::vector<fat_entry> entries;
  // The error is held until the end, so names found before the damage are still returned with it.
  const uint16_t error = fat_filesystem_list(*image, root, &entries);
  for (const fat_entry& entry : entries) {
    if (entry.is_directory) continue;
    const std::string_view stored(entry.short_name.data(), entry.short_name.size());
    // For a blank field find_last_not_of gives npos, and adding 1 wraps to length 0. "FILE0001"
    // with "1  " becomes "FILE0001.1".
    std::string name(stored.substr(0, stored.substr(0, 8).find_last_not_of(' ') + 1));
    const std::string_view extension = stored.substr(8, stored.substr(8).find_last_not_of(' ') + 1);
    if (!extension.empty()) name.append(".").append(extension);
    names->push_back(std::move(name));
  }
  return error;
}

uint16_t fat_disk::make_directory(const dos_names&) { return dos_write_protected; }

uint16_t fat_disk::remove(const dos_names&, created_files&) { return dos_write_protected; }

// Counts the whole volume, even when root_ is a directory within it.
uint16_t fat_disk::free_space(uint64_t* free_bytes) {
  std::shared_ptr<fat_filesystem> image;
  if (const uint16_t error = load(&image)) return error;
  *free_bytes = fat_filesystem_free_bytes(*image);
  return dos_ok;
}
