// The run's record, --report FILE: read back with a JSON reader written
// apart from the writer (tests/common/json_reader.h), its checksums set
// against sha256sum's of the files and images on disk. The program runs
// in-process on sets written by the backup-set writer, the images made of
// them by mtools; a cancel at a prompt runs the binary, whose standard
// input (/dev/null) answers the prompt with Ctrl-C; a full destination is
// a seam over the destination disk.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "backup_set.h"
#include "dos/disk/fat_disk.h"
#include "dos/disk/sectors.h"
#include "dos/dos.h"
#include "dos/host.h"
#include "dos/machine.h"
#include "failing_read_disk.h"
#include "fixture_tools.h"
#include "flux_writer.h"
#include "imd_writer.h"
#include "json_reader.h"
#include "sample_bytes.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using driver_test::failing_read_disk;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// sha256sum's digest of a host file: a tool apart from the program's.
std::string sha256sum(const fs::path& path) {
  const fixture_tools::command_result result =
      fixture_tools::run_command("sha256sum " + fixture_tools::quoted(path.string()));
  return result.status == 0 ? result.output.substr(0, 64) : "sha256sum failed: " + result.output;
}

std::vector<int64_t> numbers(const json_value& list) {
  std::vector<int64_t> out;
  for (const json_value& item : list.items) out.push_back(item.integer());
  return out;
}

// The file named by name in the report's files.
const json_value& file_named(const json_value& report, const std::string& path) {
  for (const json_value& file : report["files"].items)
    if (file["path"].text == path) return file;
  static const json_value none;
  ADD_FAILURE() << "no file " << path << " in the report";
  return none;
}

// A destination that fills up: every file created on it takes at most
// room bytes in all, then writes come up short, as a full disk's do.
class full_file : public dos_file {
 public:
  full_file(std::unique_ptr<dos_file> inner, std::shared_ptr<uint32_t> room)
      : inner_(std::move(inner)), room_(std::move(room)) {}
  uint16_t read(std::span<uint8_t> buffer, uint16_t* done) override { return inner_->read(buffer, done); }
  uint16_t write(std::span<const uint8_t> buffer, uint16_t* done) override {
    const auto taken = static_cast<uint16_t>(std::min<uint32_t>(*room_, static_cast<uint32_t>(buffer.size())));
    const uint16_t error = inner_->write(buffer.first(taken), done);
    *room_ -= *done;
    return error;
  }
  uint16_t seek(int32_t offset, dos_origin origin, uint32_t* position) override {
    return inner_->seek(offset, origin, position);
  }
  uint16_t length(uint32_t* length) override { return inner_->length(length); }
  uint16_t get_datetime(uint16_t* date, uint16_t* time) override { return inner_->get_datetime(date, time); }
  uint16_t set_datetime(uint16_t date, uint16_t time) override { return inner_->set_datetime(date, time); }
  uint16_t device_info() override { return inner_->device_info(); }
  uint16_t set_device_info(uint16_t info) override { return inner_->set_device_info(info); }
  uint16_t close() override { return inner_->close(); }

 private:
  std::unique_ptr<dos_file> inner_;
  std::shared_ptr<uint32_t> room_;
};

class full_disk : public dos_disk {
 public:
  full_disk(std::shared_ptr<dos_disk> inner, uint32_t room)
      : inner_(std::move(inner)), room_(std::make_shared<uint32_t>(room)) {}
  uint16_t open(const dos_names& path, dos_access access, std::unique_ptr<dos_file>* file) override {
    return inner_->open(path, access, file);
  }
  uint16_t create(const dos_names& path, uint16_t attributes, created_files& created,
                  std::unique_ptr<dos_file>* file) override {
    const uint16_t error = inner_->create(path, attributes, created, file);
    if (error == dos_ok) *file = std::make_unique<full_file>(std::move(*file), room_);
    return error;
  }
  uint16_t stat(const dos_names& path, dos_file_status* status) override { return inner_->stat(path, status); }
  uint16_t make_directory(const dos_names& path) override { return inner_->make_directory(path); }
  uint16_t remove(const dos_names& path, created_files& created) override { return inner_->remove(path, created); }
  uint16_t free_space(uint64_t* free_bytes) override { return inner_->free_space(free_bytes); }
  std::optional<std::string> host_name_of(const dos_names& path) override { return inner_->host_name_of(path); }

 private:
  std::shared_ptr<dos_disk> inner_;
  std::shared_ptr<uint32_t> room_;
};

// A medium whose reads fail at some sectors, as a floppy's do, and which
// tells nothing of them beforehand: only the reads that the run makes
// can learn of them.
class failing_sectors : public sector_source {
 public:
  failing_sectors(std::vector<uint8_t> bytes, std::vector<uint64_t> bad)
      : bytes_(std::move(bytes)), bad_(std::move(bad)) {}
  uint64_t sector_count() override { return bytes_.size() / 512; }
  uint16_t read(uint64_t first, uint32_t count, std::span<uint8_t> out, uint32_t* good) override {
    *good = 0;
    for (uint32_t n = 0; n < count; ++n) {
      const uint64_t sector = first + n;
      if (sector >= sector_count() || std::find(bad_.begin(), bad_.end(), sector) != bad_.end()) return dos_data_error;
      std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(sector * 512), 512, out.begin() + n * 512);
      *good = n + 1;
    }
    return dos_ok;
  }
  bool changed() override { return false; }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<uint64_t> bad_;
};

class failing_medium : public medium_source {
 public:
  failing_medium(std::vector<uint8_t> bytes, std::vector<uint64_t> bad) : bytes_(std::move(bytes)), bad_(std::move(bad)) {}
  uint16_t open_medium(std::unique_ptr<sector_source>* source, std::string*) override {
    *source = std::make_unique<failing_sectors>(bytes_, bad_);
    return dos_ok;
  }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<uint64_t> bad_;
};

class Report : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.path();
    scratch_.make_dir("out");
    first_ = random_bytes(20000, 1);
    second_ = random_bytes(5000, 2);
    third_ = numbered_lines(60000, " geese\n");
  }
  void TearDown() override {
    host_set_exit_throws(false);
    host_reset();
  }

  // Three files, one a disk: FIRST.BIN on disk 1, DOCS\SECOND.BIN on
  // disk 2, THIRD.TXT (compressed) on disk 3.
  void write_three_disks() {
    std::vector<set_file> files(3);
    files[0].data = first_;
    files[0].path = "C:\\FIRST.BIN";
    files[0].stamp = {*dos_date(1994, 3, 5), *dos_time(10, 20, 30)};
    files[1].data = second_;
    files[1].path = "C:\\DOCS\\SECOND.BIN";
    files[1].start_disk = 2;
    files[1].stamp = {*dos_date(1995, 12, 31), *dos_time(23, 59, 58)};
    files[2].data = third_;
    files[2].path = "C:\\THIRD.TXT";
    files[2].method = 1;
    files[2].start_disk = 3;
    files[2].stamp = {*dos_date(1996, 1, 2), *dos_time(3, 4, 6)};
    set_options options;
    options.capacity = 0;
    write_set(build_set(options, files), root_ / "set");
  }

  fs::path disk(int number) const { return root_ / "set" / ("disk" + std::to_string(number)); }

  // A 1.44 MB image that mformat made, holding the files of the set's disk.
  fs::path image_of_disk(int number) const {
    const fs::path image = root_ / ("disk" + std::to_string(number) + ".img");
    const std::string quoted_image = fixture_tools::quoted(image.string());
    EXPECT_TRUE(fixture_tools::succeeds(fixture_tools::mformat, "-C -i " + quoted_image + " -f 1440 ::"));
    for (const fs::directory_entry& file : fs::directory_iterator(disk(number)))
      EXPECT_TRUE(fixture_tools::succeeds(fixture_tools::mcopy,
                                          "-i " + quoted_image + " " + fixture_tools::quoted(file.path().string()) + " ::"));
    return image;
  }

  // A set of one file on one disk, its bytes random.
  void write_one_file(size_t size) {
    std::vector<set_file> files(1);
    files[0].data = random_bytes(size, 8);
    files[0].path = "C:\\ONE.BIN";
    set_options options;
    options.capacity = 0;
    write_set(build_set(options, files), root_ / "set");
    one_ = files[0].data;
  }

  // The unreadable sectors of the report's first disk, as [first, last].
  std::vector<std::vector<int64_t>> unreadable_of_first_disk() {
    std::vector<std::vector<int64_t>> out;
    const json_value r = report();
    for (const json_value& range : r["disks"][0]["unreadable_sectors"].items) out.push_back(numbers(range));
    // No flux capture: no sector needed a later revolution.
    if (r["disks"][0].has("later_revolution_sectors"))
      EXPECT_EQ(r["disks"][0]["later_revolution_sectors"].integer(), 0);
    else
      ADD_FAILURE() << "no later_revolution_sectors";
    return out;
  }
  fs::path report_path() const { return root_ / "report.json"; }

  // Runs the program in-process with the disks given to A:, out as C:
  // and the report; wrap, when set, changes the source drive's disks.
  int run(std::vector<std::string> host_options, const std::vector<std::string>& disks,
          std::vector<std::string> arguments = {"C:"},
          const std::function<void()>& wrap = nullptr) {
    // A host option among the disks ("--map", "--given-as") is followed
    // by its value ("A=MAPFILE") and applies to the disk before it.
    for (size_t at = 0; at < disks.size(); ++at) {
      if (disks[at].starts_with("--") && at + 1 < disks.size()) {
        host_options.insert(host_options.end(), {disks[at], disks[at + 1]});
        ++at;
        continue;
      }
      host_options.insert(host_options.end(), {"--drive", "A=" + disks[at]});
    }
    host_options.insert(host_options.end(), {"--drive", "C=" + (root_ / "out").string(), "--report",
                                             report_path().string()});
    std::string error;
    EXPECT_TRUE(host_configure(host_options, &error)) << error;
    if (wrap) wrap();
    host_set_exit_throws(true);
    arguments.insert(arguments.begin(), "quobrant");
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    int status = -1;
    try {
      status = quobrant_main(static_cast<int>(arguments.size()), argv.data());
      dos_exit(static_cast<uint8_t>(status));
    } catch (const host_exit& end) {
      status = end.status;
    }
    output_ = testing::internal::GetCapturedStdout();
    return status;
  }

  // The report, read by the independent reader: a test fails on any text
  // that is not JSON.
  json_value report() {
    std::string error;
    const std::optional<json_value> value = read_json(read_text(report_path()), &error);
    EXPECT_TRUE(value.has_value()) << error << "\n" << read_text(report_path());
    return value.value_or(json_value{});
  }

  // A restored file's entry: its checksum is sha256sum's of what is on
  // disk at its host path, and its bytes are the ones given.
  void expect_restored(const json_value& file, const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(file["status"].text, "restored");
    EXPECT_TRUE(file["reason"].is_null());
    const fs::path host = root_ / "out" / file["host_path"].text;
    ASSERT_TRUE(fs::exists(host)) << file["host_path"].text;
    const std::string contents = read_text(host);
    EXPECT_EQ(std::vector<uint8_t>(contents.begin(), contents.end()), bytes);
    EXPECT_EQ(file["sha256"].text, sha256sum(host));
    EXPECT_EQ(file["bytes_written"].integer(), static_cast<int64_t>(bytes.size()));
  }

  scratch_dir scratch_;
  fs::path root_;
  std::vector<uint8_t> first_, second_, third_, one_;
  std::string output_;
};

// A clean run from images that mtools made of the set's disks: every file
// restored with the checksum of the bytes on disk, every image with its
// own, its size and the set's disk it holds; the times and the stored
// dates in their forms.
TEST_F(Report, CleanRunFromImagesGivesEveryChecksum) {
  SKIP_WITHOUT(fixture_tools::mformat);
  SKIP_WITHOUT(fixture_tools::mcopy);
  write_three_disks();
  std::vector<std::string> images;
  for (int number = 1; number <= 3; ++number) {
    const std::string image = (root_ / ("disk" + std::to_string(number) + ".img")).string();
    ASSERT_TRUE(fixture_tools::succeeds(fixture_tools::mformat, "-C -i " + fixture_tools::quoted(image) + " -f 1440 ::"));
    for (const fs::directory_entry& file : fs::directory_iterator(disk(number))) {
      ASSERT_TRUE(fixture_tools::succeeds(fixture_tools::mcopy, "-i " + fixture_tools::quoted(image) + " " +
                                                                    fixture_tools::quoted(file.path().string()) + " ::"));
    }
    images.push_back(image);
  }
  ASSERT_EQ(run({}, images), 0) << output_;
  const json_value r = report();
  EXPECT_EQ(r["tool"]["name"].text, "quobrant");
  EXPECT_EQ(r["status"].integer(), 0);
  const std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  EXPECT_TRUE(std::regex_match(r["started"].text, utc)) << r["started"].text;
  EXPECT_TRUE(std::regex_match(r["ended"].text, utc)) << r["ended"].text;
  EXPECT_EQ(r["set"]["kind"].text, "RESTINFO");
  EXPECT_EQ(r["set"]["name"].text, "BACKUP");
  EXPECT_EQ(r["set"]["file_count"].integer(), 3);

  ASSERT_EQ(r["disks"].items.size(), 3u);
  for (size_t at = 0; at < 3; ++at) {
    const json_value& d = r["disks"][at];
    EXPECT_EQ(d["drive"].text, "A");
    EXPECT_EQ(d["position"].integer(), static_cast<int64_t>(at + 1));
    EXPECT_EQ(d["path"].text, images[at]);
    EXPECT_EQ(d["format"].text, "raw image");
    EXPECT_EQ(d["bytes"].integer(), static_cast<int64_t>(fs::file_size(images[at])));
    EXPECT_EQ(d["sha256"].text, sha256sum(images[at]));
    EXPECT_EQ(d["holds_disk"].integer(), static_cast<int64_t>(at + 1));
    EXPECT_TRUE(d["unreadable_sectors"].items.empty());
  }

  ASSERT_EQ(r["files"].items.size(), 3u);
  const json_value& first = r["files"][0];
  EXPECT_EQ(first["path"].text, "C:\\FIRST.BIN");
  EXPECT_EQ(first["target"].text, "C:\\FIRST.BIN");
  EXPECT_EQ(first["host_path"].text, "FIRST.BIN");
  EXPECT_EQ(first["size"].integer(), 20000);
  EXPECT_EQ(first["date"].text, "1994-03-05T10:20:30");
  EXPECT_EQ(first["method"].text, "None");
  EXPECT_EQ(numbers(first["disks"]), std::vector<int64_t>{1});
  expect_restored(first, first_);
  const json_value& second = r["files"][1];
  EXPECT_EQ(second["host_path"].text, "DOCS/SECOND.BIN");
  EXPECT_EQ(second["date"].text, "1995-12-31T23:59:58");
  EXPECT_EQ(numbers(second["disks"]), std::vector<int64_t>{2});
  expect_restored(second, second_);
  const json_value& third = r["files"][2];
  EXPECT_EQ(third["method"].text, "LZW");
  EXPECT_LT(third["size"].integer(), 60000);  // the stored, compressed size
  EXPECT_EQ(numbers(third["disks"]), std::vector<int64_t>{3});
  expect_restored(third, third_);
}

// A rescue map's unfinished sectors are the image's unreadable ones, as
// ranges of sector numbers; sectors far from the set's files leave the run
// clean.
TEST_F(Report, AnImagesRescueMapGivesItsUnreadableSectors) {
  SKIP_WITHOUT(fixture_tools::mformat);
  SKIP_WITHOUT(fixture_tools::mcopy);
  SKIP_WITHOUT(fixture_tools::ddrescuelog);
  std::vector<set_file> files(1);
  files[0].data = random_bytes(3000, 8);
  files[0].path = "C:\\ONE.BIN";
  set_options options;
  options.capacity = 0;
  write_set(build_set(options, files), root_ / "set");
  const std::string image = (root_ / "disk1.img").string();
  ASSERT_TRUE(fixture_tools::succeeds(fixture_tools::mformat, "-C -i " + fixture_tools::quoted(image) + " -f 1440 ::"));
  for (const fs::directory_entry& file : fs::directory_iterator(disk(1)))
    ASSERT_TRUE(fixture_tools::succeeds(fixture_tools::mcopy, "-i " + fixture_tools::quoted(image) + " " +
                                                                  fixture_tools::quoted(file.path().string()) + " ::"));
  const fs::path list = root_ / "bad.list";
  std::ofstream(list) << "2000\n2001\n2002\n2500\n";
  const fs::path map = root_ / "disk1.map";
  ASSERT_TRUE(fixture_tools::succeeds(fixture_tools::ddrescuelog,
                                      "-b 512 -s 1474560 --create-mapfile=-+ " + fixture_tools::quoted(map.string()) +
                                          " <" + fixture_tools::quoted(list.string())));
  ASSERT_EQ(run({}, {image, "--map", "A=" + map.string()}), 0) << output_;
  const json_value r = report();
  const json_value& ranges = r["disks"][0]["unreadable_sectors"];
  ASSERT_EQ(ranges.items.size(), 2u);
  EXPECT_EQ(numbers(ranges[0]), (std::vector<int64_t>{2000, 2002}));
  EXPECT_EQ(numbers(ranges[1]), (std::vector<int64_t>{2500, 2500}));
  EXPECT_EQ(r["disks"][0]["sha256"].text, sha256sum(image));
  expect_restored(r["files"][0], files[0].data);
}

// A file whose bytes run over two disks names both.
TEST_F(Report, AFileOverTwoDisksNamesBoth) {
  std::vector<set_file> files(1);
  files[0].data = random_bytes(300000, 5);
  files[0].path = "C:\\BIG.BIN";
  set_options options;
  options.capacity = 200000;
  write_set(build_set(options, files), root_ / "set");
  ASSERT_EQ(run({}, {disk(1).string(), disk(2).string()}), 0) << output_;
  const json_value r = report();
  EXPECT_EQ(numbers(r["files"][0]["disks"]), (std::vector<int64_t>{1, 2}));
  expect_restored(r["files"][0], files[0].data);
  // The folders' volume files are hashed by name, each one the run read
  // (a set of one file names its volumes by the set's name).
  EXPECT_EQ(r["disks"][0]["format"].text, "directory");
  EXPECT_EQ(r["disks"][0]["sha256"]["BACKUP.1"].text, sha256sum(disk(1) / "BACKUP.1"));
  EXPECT_EQ(r["disks"][0]["sha256"]["RESTINFO"].text, sha256sum(disk(1) / "RESTINFO"));
  EXPECT_EQ(r["disks"][1]["sha256"]["BACKUP.2"].text, sha256sum(disk(2) / "BACKUP.2"));
}

// --salvage with disk 2 left out and a sector of disk 1 unreadable: the
// salvaged file is damaged, with its zeroed bytes as ranges and the
// checksum of what it holds; the lost disk's file is not restored, with
// the summary's words, and leaves no checksum; the last one is restored.
TEST_F(Report, SalvageWithALostDiskMarksTheDamagedAndTheLostFiles) {
  write_three_disks();
  const auto wrap = [] {
    std::shared_ptr<dos_disk>& first = machine().drives[0].disks[0];
    first = std::make_shared<failing_read_disk>(first, "FILE0001.1", std::vector<uint32_t>{1024, 1536, 8192});
  };
  EXPECT_EQ(run({"--salvage"}, {disk(1).string(), disk(3).string()}, {"C:"}, wrap), 2) << output_;
  const json_value r = report();
  EXPECT_EQ(r["status"].integer(), 2);
  const json_value& first = file_named(r, "C:\\FIRST.BIN");
  EXPECT_EQ(first["status"].text, "damaged");
  EXPECT_EQ(first["reason"].text.rfind("damaged: 1536 bytes could not be read", 0), 0u) << first["reason"].text;
  ASSERT_EQ(first["damaged_ranges"].items.size(), 2u);
  EXPECT_EQ(numbers(first["damaged_ranges"][0]), (std::vector<int64_t>{1024, 2047}));
  EXPECT_EQ(numbers(first["damaged_ranges"][1]), (std::vector<int64_t>{8192, 8703}));
  EXPECT_EQ(first["sha256"].text, sha256sum(root_ / "out" / "FIRST.BIN"));
  const json_value& second = file_named(r, "C:\\DOCS\\SECOND.BIN");
  EXPECT_EQ(second["status"].text, "not restored");
  EXPECT_EQ(second["reason"].text, "disk 2 was not given");
  EXPECT_TRUE(second["sha256"].is_null());
  EXPECT_TRUE(second["host_path"].is_null());
  EXPECT_TRUE(second["disks"].items.empty());
  expect_restored(file_named(r, "C:\\THIRD.TXT"), third_);
  ASSERT_EQ(r["disks"].items.size(), 2u);
  EXPECT_EQ(r["disks"][1]["holds_disk"].integer(), 3);
  EXPECT_EQ(r["disks"][1]["sha256"]["FILE0003.3"].text, sha256sum(disk(3) / "FILE0003.3"));
}

// Without --keep-going the run ends at the disk none of the sequence
// holds: the file it ended in is not restored, the one after it not tried,
// and the status is the run's.
TEST_F(Report, ARunThatEndsAtAMissingDiskLeavesTheRestNotTried) {
  write_three_disks();
  EXPECT_EQ(run({}, {disk(1).string(), disk(3).string()}), 2) << output_;
  const json_value r = report();
  EXPECT_EQ(r["status"].integer(), 2);
  expect_restored(file_named(r, "C:\\FIRST.BIN"), first_);
  const json_value& second = file_named(r, "C:\\DOCS\\SECOND.BIN");
  EXPECT_EQ(second["status"].text, "not restored");
  EXPECT_FALSE(second["reason"].text.empty());
  EXPECT_TRUE(second["sha256"].is_null());
  const json_value& third = file_named(r, "C:\\THIRD.TXT");
  EXPECT_EQ(third["status"].text, "not tried");
  EXPECT_FALSE(third["reason"].text.empty());
  EXPECT_TRUE(third["sha256"].is_null());
}

// A destination that fills up in the second file ends the run: the
// report is written all the same, the first file restored, the second not
// (its partial target gone, no checksum), the third not tried.
TEST_F(Report, AFullDestinationIsRecorded) {
  write_three_disks();
  const auto wrap = [] {
    std::shared_ptr<dos_disk>& destination = machine().drives[2].disks[0];
    destination = std::make_shared<full_disk>(destination, 20000 + 1000);
  };
  EXPECT_EQ(run({}, {disk(1).string(), disk(2).string(), disk(3).string()}, {"C:"}, wrap), 2) << output_;
  EXPECT_NE(output_.find("disk may be full"), std::string::npos) << output_;
  const json_value r = report();
  EXPECT_EQ(r["status"].integer(), 2);
  expect_restored(file_named(r, "C:\\FIRST.BIN"), first_);
  const json_value& second = file_named(r, "C:\\DOCS\\SECOND.BIN");
  EXPECT_EQ(second["status"].text, "not restored");
  EXPECT_EQ(second["reason"].text, "the run ended in this file");
  EXPECT_TRUE(second["sha256"].is_null());
  EXPECT_FALSE(fs::exists(root_ / "out" / "DOCS" / "SECOND.BIN"));
  EXPECT_EQ(file_named(r, "C:\\THIRD.TXT")["status"].text, "not tried");
}

// --only: the files left out are not chosen, the chosen one restored from
// its own disks alone.
TEST_F(Report, FilesLeftOutByOnlyAreNotChosen) {
  write_three_disks();
  EXPECT_EQ(run({"--only", "THIRD.TXT"}, {disk(1).string(), disk(3).string()}), 0) << output_;
  const json_value r = report();
  for (const char* path : {"C:\\FIRST.BIN", "C:\\DOCS\\SECOND.BIN"}) {
    const json_value& file = file_named(r, path);
    EXPECT_EQ(file["status"].text, "not chosen") << path;
    EXPECT_EQ(file["reason"].text, "not chosen") << path;
    EXPECT_TRUE(file["sha256"].is_null()) << path;
  }
  expect_restored(file_named(r, "C:\\THIRD.TXT"), third_);
}

// -l: the report is the listing, every file not tried with its stored size
// and date. A stored name's code page 437 bytes come out as UTF-8, a
// control character in it escaped, and a date no calendar holds as null.
TEST_F(Report, TheListingReportsEveryFileNotTried) {
  std::vector<set_file> files(2);
  files[0].data = random_bytes(700, 3);
  files[0].path = "C:\\\x81\x01\"Q\\A.TXT";
  files[0].stamp = {*dos_date(1990, 1, 1), *dos_time(0, 0, 0)};
  files[1].data = random_bytes(900, 4);
  files[1].path = "C:\\B.TXT";
  files[1].stamp = {static_cast<uint16_t>((10 << 9) | (2 << 5) | 30), 0};  // February 30th
  set_options options;
  options.capacity = 0;
  write_set(build_set(options, files), root_ / "set");
  EXPECT_EQ(run({}, {disk(1).string()}, {"-l"}), 0) << output_;
  const std::string text = read_text(report_path());
  EXPECT_NE(text.find("\"C:\\\\\xC3\xBC\\u0001\\\"Q\\\\A.TXT\""), std::string::npos) << text;
  const json_value r = report();
  ASSERT_EQ(r["files"].items.size(), 2u);
  EXPECT_EQ(r["files"][0]["path"].text, "C:\\\xC3\xBC\x01\"Q\\A.TXT");
  EXPECT_EQ(r["files"][0]["date"].text, "1990-01-01T00:00:00");
  EXPECT_EQ(r["files"][0]["size"].integer(), 700);
  EXPECT_TRUE(r["files"][1]["date"].is_null());
  EXPECT_TRUE(r["files"][1].has("date"));
  EXPECT_EQ(r["files"][1]["dos_date"].integer(), (10 << 9) | (2 << 5) | 30);
  for (const json_value& file : r["files"].items) {
    EXPECT_EQ(file["status"].text, "not tried");
    EXPECT_TRUE(file["sha256"].is_null());
    EXPECT_TRUE(file["target"].is_null());
  }
  EXPECT_TRUE(fs::is_empty(root_ / "out"));
}

// The report is never written into a disk of the source drive: refused at
// start with the host-option error line, as a destination there is; and
// never put in the place of what is no regular file (a folder, a device,
// a link), which renaming the report onto it would take away.
TEST_F(Report, IsRefusedInsideASourceDisk) {
  write_three_disks();
  fs::create_directories(disk(1) / "deep");
  std::ofstream(root_ / "kept.json") << "{}\n";
  fs::create_symlink(root_ / "kept.json", root_ / "link.json");
  struct refused_case {
    fs::path report;
    const char* words;
  };
  const refused_case cases[] = {
      {disk(1) / "report.json", "inside a disk of the source drive"},
      {disk(1) / "deep" / "report.json", "inside a disk of the source drive"},
      {disk(1), "names a disk of the source drive"},
      {root_ / "nowhere" / "report.json", "its folder does not exist"},
      {root_ / "out", "names a folder, not a file"},
      {"/dev/null", "names no regular file (a link, a device or a pipe), which the report would take the place of"},
      {root_ / "link.json", "names no regular file (a link, a device or a pipe), which the report would take the place of"},
  };
  for (const refused_case& c : cases) {
    std::string error;
    EXPECT_FALSE(host_configure({"--drive", "A=" + disk(1).string(), "--report", c.report.string()}, &error));
    EXPECT_EQ(error, "--report " + c.report.string() + ": " + c.words);
  }
  std::string error;
  EXPECT_TRUE(host_configure({"--drive", "A=" + disk(1).string(), "--report", (root_ / "r.json").string()}, &error))
      << error;
  // A regular file at the name is replaced at the end, as ever.
  EXPECT_TRUE(host_configure({"--drive", "A=" + disk(1).string(), "--report", (root_ / "kept.json").string()}, &error))
      << error;
  EXPECT_TRUE(fs::is_symlink(root_ / "link.json"));
}

// A cancel at a disk prompt ends the run: the report is written all the
// same, the file it ended in not restored and its partial target gone.
TEST_F(Report, ACancelAtAPromptIsRecorded) {
  std::vector<set_file> files(2);
  files[0].data = random_bytes(300000, 6);
  files[0].path = "C:\\BIG.BIN";
  files[1].data = random_bytes(100, 7);
  files[1].path = "C:\\LAST.BIN";
  files[1].start_disk = 2;
  set_options options;
  options.capacity = 200000;
  write_set(build_set(options, files), root_ / "set");
  const std::string command = fixture_tools::quoted(QUOBRANT_BINARY) + " --drive " +
                              fixture_tools::quoted("A=" + disk(1).string()) + " --drive " +
                              fixture_tools::quoted("C=" + (root_ / "out").string()) + " --report " +
                              fixture_tools::quoted(report_path().string()) + " C: </dev/null";
  const fixture_tools::command_result result = fixture_tools::run_command(command);
  EXPECT_NE(result.output.find("Operation cancelled..."), std::string::npos) << result.output;
  const json_value r = report();
  EXPECT_EQ(r["status"].integer(), 2);
  EXPECT_EQ(r["command_line"].items.size(), 8u);
  EXPECT_EQ(r["command_line"][7].text, "C:");
  const json_value& big = file_named(r, "C:\\BIG.BIN");
  EXPECT_EQ(big["status"].text, "not restored");
  EXPECT_TRUE(big["sha256"].is_null());
  EXPECT_EQ(file_named(r, "C:\\LAST.BIN")["status"].text, "not tried");
  EXPECT_TRUE(fs::is_empty(root_ / "out"));
  // Nothing is left beside the report under a temporary name.
  for (const fs::directory_entry& entry : fs::directory_iterator(root_))
    EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
}

// --bag keeps the run's report as a tag file, the same document, and names
// each file the run read of a folder disk as a Source-Image with the
// report's checksum of it.
TEST_F(Report, ABagHoldsTheReportAndTheSourcesChecksums) {
  write_three_disks();
  std::string command = fixture_tools::quoted(QUOBRANT_BINARY);
  for (int number = 1; number <= 3; ++number)
    command += " --drive " + fixture_tools::quoted("A=" + disk(number).string());
  command += " --drive " + fixture_tools::quoted("C=" + (root_ / "bag").string()) + " --bag C: </dev/null";
  const fixture_tools::command_result result = fixture_tools::run_command(command);
  ASSERT_EQ(result.status, 0) << result.output;
  std::string error;
  const std::optional<json_value> r = read_json(read_text(root_ / "bag" / "quobrant-report.json"), &error);
  ASSERT_TRUE(r.has_value()) << error;
  const std::string manifest = read_text(root_ / "bag" / "manifest-sha256.txt");
  for (const json_value& file : (*r)["files"].items) {
    EXPECT_EQ(file["status"].text, "restored");
    EXPECT_NE(manifest.find(file["sha256"].text + " data/" + file["host_path"].text + "\n"), std::string::npos)
        << manifest;
  }
  const std::string info = read_text(root_ / "bag" / "bag-info.txt");
  const std::string volume = (disk(2) / "FILE0002.2").string();
  EXPECT_NE(info.find("Source-Image: " + volume + " sha256:" + sha256sum(volume) + "\n"), std::string::npos) << info;
}

// A caller that gives the program its own copies of the person's files
// (the web page) names each disk as the person gave it, and an image it
// decoded by the file it decoded it from: the report's disks, its command
// line and bag-info.txt's Source-Image lines name no path of the caller's.
// The decoded image's own size and SHA-256 are its read_as.
TEST_F(Report, DisksGivenAsNamesAreRecordedByThoseNames) {
  SKIP_WITHOUT(fixture_tools::mformat);
  SKIP_WITHOUT(fixture_tools::mcopy);
  write_three_disks();
  const fs::path inner = root_ / "in";
  fs::create_directory(inner);
  std::vector<std::string> images;
  for (int number = 1; number <= 3; ++number) {
    const fs::path image = inner / ("d" + std::to_string(number) + ".img");
    fs::rename(image_of_disk(number), image);
    images.push_back(image.string());
  }
  // Disk 2 as the person gave it: an ImageDisk file that another tool
  // decoded into the raw image the run reads.
  const fs::path imd = inner / "given2.imd";
  ASSERT_TRUE(write_host_bytes(imd, imd_file(read_host_bytes(images[1]), {80, 2, 18})));
  std::string command = fixture_tools::quoted(QUOBRANT_BINARY);
  const std::vector<std::string> given = {"sets/Disk One.img", "sets/disk2.imd", "disk3.img"};
  for (size_t at = 0; at < 3; ++at) {
    command += " --drive " + fixture_tools::quoted("A=" + images[at]);
    if (at == 1) command += " --decoded-from " + fixture_tools::quoted("A=" + imd.string());
    command += " --given-as=" + fixture_tools::quoted("A=" + given[at]);
  }
  command += " --drive " + fixture_tools::quoted("C=" + (root_ / "bag").string()) + " --bag --report " +
             fixture_tools::quoted(report_path().string()) + " C: </dev/null";
  const fixture_tools::command_result result = fixture_tools::run_command(command);
  ASSERT_EQ(result.status, 0) << result.output;
  const json_value r = report();
  ASSERT_EQ(r["disks"].items.size(), 3u);
  struct expected_disk {
    std::string format;
    fs::path file;  // whose size and SHA-256 the disk has
    bool decoded;
  };
  const std::vector<expected_disk> expected = {
      {"raw image", images[0], false}, {"ImageDisk", imd, true}, {"raw image", images[2], false}};
  for (size_t at = 0; at < 3; ++at) {
    SCOPED_TRACE(given[at]);
    const json_value& d = r["disks"][at];
    EXPECT_EQ(d["path"].text, given[at]);
    EXPECT_EQ(d["format"].text, expected[at].format);
    EXPECT_EQ(d["bytes"].integer(), static_cast<int64_t>(fs::file_size(expected[at].file)));
    EXPECT_EQ(d["sha256"].text, sha256sum(expected[at].file));
    EXPECT_EQ(d["holds_disk"].integer(), static_cast<int64_t>(at + 1));
    EXPECT_EQ(d.has("read_as"), expected[at].decoded);
    if (expected[at].decoded) {
      EXPECT_EQ(d["read_as"]["format"].text, "raw image");
      EXPECT_EQ(d["read_as"]["bytes"].integer(), 1474560);
      EXPECT_EQ(d["read_as"]["sha256"].text, sha256sum(images[at]));
    }
  }
  // The record holds none of the caller's paths for the disks.
  std::string command_line;
  for (const json_value& argument : r["command_line"].items) command_line += argument.text + "\n";
  EXPECT_EQ(command_line.find(inner.string()), std::string::npos) << command_line;
  EXPECT_NE(command_line.find("A=sets/Disk One.img\n"), std::string::npos) << command_line;
  EXPECT_EQ(command_line.find("--given-as"), std::string::npos) << command_line;
  EXPECT_EQ(command_line.find("--decoded-from"), std::string::npos) << command_line;
  for (const char* tag : {"bag-info.txt", "quobrant-report.json"}) {
    const std::string text = read_text(root_ / "bag" / tag);
    EXPECT_EQ(text.find(inner.string()), std::string::npos) << tag << ":\n" << text;
  }
  const std::string info = read_text(root_ / "bag" / "bag-info.txt");
  for (size_t at = 0; at < 3; ++at)
    EXPECT_NE(info.find("Source-Image: " + given[at] + " sha256:" + sha256sum(expected[at].file) + "\n"),
              std::string::npos)
        << info;
}

// A folder of disk images given as a name names each image below it.
TEST_F(Report, AFolderOfImagesGivenAsANameNamesEachImageBelowIt) {
  SKIP_WITHOUT(fixture_tools::mformat);
  SKIP_WITHOUT(fixture_tools::mcopy);
  write_three_disks();
  const fs::path folder = root_ / "images";
  fs::create_directory(folder);
  for (int number = 1; number <= 3; ++number)
    fs::rename(image_of_disk(number), folder / ("disk" + std::to_string(number) + ".img"));
  ASSERT_EQ(run({}, {folder.string(), "--given-as", "A=the floppies/"}), 0) << output_;
  const json_value r = report();
  ASSERT_EQ(r["disks"].items.size(), 3u);
  for (size_t at = 0; at < 3; ++at)
    EXPECT_EQ(r["disks"][at]["path"].text, "the floppies/disk" + std::to_string(at + 1) + ".img");
  EXPECT_FALSE(r["disks"][0].has("read_as"));
}

// ---- The sectors known unreadable ----

using sector_list = std::vector<std::vector<int64_t>>;

// Sectors that an ImageDisk image flags (no data, a data error) are the
// disk's unreadable ones, merged into ranges, whether quobrant's own
// reader reads the file or the child decodes it (libdsk's squeezer's
// file, where libdsk is built in); the set's file, elsewhere, restores.
TEST_F(Report, AnArchiveImagesFlaggedSectorsAreItsUnreadableOnes) {
  SKIP_WITHOUT(fixture_tools::mformat);
  SKIP_WITHOUT(fixture_tools::mcopy);
  write_one_file(3000);
  const std::vector<uint8_t> raw = read_host_bytes(image_of_disk(1));
  const auto flags = [](uint32_t cylinder, uint32_t head, uint32_t number) {
    const uint32_t sector = (cylinder * 2 + head) * 18 + number - 1;
    if (sector == 2000) return imd_unavailable;
    if (sector == 2500 || sector == 2501) return imd_error;
    return imd_normal;
  };
  const fs::path imd = root_ / "disk1.imd";
  ASSERT_TRUE(write_host_bytes(imd, imd_file(raw, {80, 2, 18}, flags)));
  struct image_case {
    const char* name;
    fs::path path;
  };
  std::vector<image_case> cases = {{"ImageDisk, read by quobrant", imd}};
#ifdef LIBDSK_SQUEEZE
  const fs::path squeezed = root_ / "disk1.sq";
  ASSERT_EQ(fixture_tools::run_command(fixture_tools::quoted(LIBDSK_SQUEEZE) + " " +
                                       fixture_tools::quoted(imd.string()) + " " +
                                       fixture_tools::quoted(squeezed.string()))
                .status,
            0);
  cases.push_back({"squeezed ImageDisk, decoded by the child", squeezed});
#else
  std::fprintf(stderr, "the squeezed case is left out: this build has no libdsk\n");
#endif
  for (const image_case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "out");
    fs::create_directory(root_ / "out");
    ASSERT_EQ(run({}, {c.path.string()}), 0) << output_;
    host_reset();
    EXPECT_EQ(unreadable_of_first_disk(), (sector_list{{2000, 2000}, {2500, 2501}}));
    expect_restored(report()["files"][0], one_);
  }
}

// A raw image cut short (truncated after mformat made it): the sectors
// past its end, to the last its boot sector describes, cannot be read.
TEST_F(Report, ARawImageCutShortLacksItsTail) {
  SKIP_WITHOUT(fixture_tools::mformat);
  SKIP_WITHOUT(fixture_tools::mcopy);
  write_one_file(3000);
  const fs::path image = image_of_disk(1);
  fs::resize_file(image, 2000 * 512);
  testing::internal::CaptureStderr();
  ASSERT_EQ(run({}, {image.string()}), 0) << output_;
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(unreadable_of_first_disk(), (sector_list{{2000, 2879}}));
  expect_restored(report()["files"][0], one_);
}

// Reads that fail on a medium that knows nothing of its damage itself (a
// floppy's): the sectors the run met are the disk's unreadable ones, as
// the medium numbers them; a bad sector that no read reached is not known,
// so not named.
TEST_F(Report, SectorsThatAReadFailedOnAreUnreadable) {
  SKIP_WITHOUT(fixture_tools::mformat);
  SKIP_WITHOUT(fixture_tools::mcopy);
  write_one_file(20000);
  const fs::path image = image_of_disk(1);
  const std::vector<uint8_t> raw = read_host_bytes(image);
  // The sector where the volume file (the largest of the disk's files) begins.
  fs::path volume;
  for (const fs::directory_entry& file : fs::directory_iterator(disk(1)))
    if (volume.empty() || file.file_size() > fs::file_size(volume)) volume = file.path();
  const std::vector<uint8_t> head = read_host_bytes(volume);
  ASSERT_GE(head.size(), 4096u);
  const auto found = std::search(raw.begin(), raw.end(), head.begin(), head.begin() + 512);
  ASSERT_NE(found, raw.end());
  const auto start = static_cast<uint64_t>(found - raw.begin()) / 512;
  const std::vector<uint64_t> bad = {start + 3, start + 4, 2870};
  const auto wrap = [&] {
    machine().drives[0].disks[0] =
        std::make_shared<fat_disk>(std::make_unique<failing_medium>(raw, bad), nullptr, image.string());
  };
  EXPECT_EQ(run({"--salvage"}, {image.string()}, {"C:"}, wrap), 2) << output_;
  EXPECT_EQ(unreadable_of_first_disk(),
            (sector_list{{static_cast<int64_t>(start + 3), static_cast<int64_t>(start + 4)}}));
  EXPECT_EQ(report()["files"][0]["status"].text, "damaged");
}

// A CopyQM image (dsktrans's) whose stream is cut in a sector, read in
// doubt under --salvage: the sectors that the stream no longer holds, to
// the disk's last, cannot be read; the set's file, before the cut, restores.
TEST_F(Report, ACopyQmStreamCutShortUnderSalvageLacksItsTail) {
  SKIP_WITHOUT(fixture_tools::mformat);
  SKIP_WITHOUT(fixture_tools::mcopy);
  SKIP_WITHOUT(fixture_tools::dsktrans);
  write_one_file(3000);
  const fs::path image = image_of_disk(1);
  // Bytes that do not repeat after the set's file, so that the stream
  // holds them as they are and the cut can be placed in a known sector.
  const fs::path pad = root_ / "PAD.BIN";
  ASSERT_TRUE(write_host_bytes(pad, random_bytes(300000, 9)));
  ASSERT_TRUE(fixture_tools::succeeds(fixture_tools::mcopy, "-i " + fixture_tools::quoted(image.string()) + " " +
                                                                fixture_tools::quoted(pad.string()) + " ::"));
  const fs::path cqm = root_ / "disk1.cqm";
  ASSERT_TRUE(fixture_tools::succeeds(fixture_tools::dsktrans, "-itype raw -otype copyqm " +
                                                                   fixture_tools::quoted(image.string()) + " " +
                                                                   fixture_tools::quoted(cqm.string())));
  const std::vector<uint8_t> raw = read_host_bytes(image);
  std::vector<uint8_t> file = read_host_bytes(cqm);
  const std::vector<uint8_t> padding = read_host_bytes(pad);
  const auto pad_at = std::search(raw.begin(), raw.end(), padding.begin(), padding.begin() + 512);
  ASSERT_NE(pad_at, raw.end());
  const uint64_t cut_sector = static_cast<uint64_t>(pad_at - raw.begin()) / 512 + 300;
  const auto stored = std::search(file.begin(), file.end(), raw.begin() + static_cast<std::ptrdiff_t>(cut_sector * 512),
                                  raw.begin() + static_cast<std::ptrdiff_t>(cut_sector * 512 + 512));
  ASSERT_NE(stored, file.end());
  file.resize(static_cast<size_t>(stored - file.begin()) + 256);
  ASSERT_TRUE(write_host_bytes(cqm, file));
  EXPECT_EQ(run({"--salvage"}, {cqm.string()}), 2) << output_;
  EXPECT_EQ(unreadable_of_first_disk(), (sector_list{{static_cast<int64_t>(cut_sector), 2879}}));
  const json_value r = report();
  EXPECT_EQ(r["disks"][0]["sha256"].text, sha256sum(cqm));
  EXPECT_EQ(r["files"][0]["status"].text, "damaged");
}

}  // namespace

// A flux capture of the disk (written by the test encoder, tools/flux):
// a sector whose first revolution is damaged and whose second is whole
// comes back and is counted as needing a later revolution; one damaged in
// every revolution is unreadable.
TEST_F(Report, AFluxCaptureCountsItsLaterRevolutionSectors) {
  SKIP_WITHOUT(fixture_tools::mformat);
  SKIP_WITHOUT(fixture_tools::mcopy);
  write_one_file(3000);
  const std::vector<uint8_t> raw = read_host_bytes(image_of_disk(1));
  const std::optional<mkflux::pc_geometry> geometry = mkflux::geometry_of_size(raw.size());
  ASSERT_TRUE(geometry.has_value());
  mkflux::flux_options options;
  options.revolutions = 2;
  // Sector 33, the file's first (cylinder 0, head 1, sector 16), damaged
  // in the first revolution; sector 2000 (cylinder 55, head 1, sector 3)
  // in both.
  options.damage = {{{0, 1}, 16, {1}}, {{55, 1}, 3, {}}};
  const fs::path scp = root_ / "disk1.scp";
  ASSERT_TRUE(write_host_bytes(scp, mkflux::encode_scp(*geometry, raw, options)));
  testing::internal::CaptureStderr();
  ASSERT_EQ(run({}, {scp.string()}), 0) << output_;
  testing::internal::GetCapturedStderr();
  const json_value r = report();
  const json_value& disk = r["disks"][0];
  EXPECT_EQ(disk["later_revolution_sectors"].integer(), 1);
  std::vector<std::vector<int64_t>> unreadable;
  for (const json_value& range : disk["unreadable_sectors"].items) unreadable.push_back(numbers(range));
  EXPECT_EQ(unreadable, (sector_list{{2000, 2000}}));
  expect_restored(r["files"][0], one_);
}
