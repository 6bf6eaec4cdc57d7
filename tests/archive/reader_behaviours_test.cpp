// What every one of quobrant's own readers of floppy archive formats must
// do, as one test over a row a format (reader_fixtures.h); each reader's
// test file gives its rows, with the makers of its files, and
// instantiates these over them:
//
//   - dsktrans's images of every floppy it writes in the format read as
//     the raw image, in every form of the format;
//   - refusals are in the same words as for libdsk's formats;
//   - a run of sectors reads as the same sectors read one by one, up to
//     the first that cannot be read; a file cut in place after it was
//     opened is another disk;
//   - through the DOS services, a file whose sectors are all there reads
//     whole, one that touches a sector that cannot be read fails with a
//     data error, and --map is refused, naming the format.
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "dos/dos.h"
#include "dos/host.h"
#include "dos/images/formats.h"
#include "dos/images/floppy_medium.h"
#include "reader_fixtures.h"

namespace archive_test {
namespace {

// ---- Images of an independent tool ----

TEST_P(DsktransImages, ReadAsTheRawImage) {
  SKIP_WITHOUT_FLOPPY_TOOLS();
  SKIP_WITHOUT(mkfs_fat);
  const reader_row& row = GetParam();
  const std::vector<image_form> as_written{{"as dsktrans wrote it", [](std::vector<uint8_t> image) { return image; }}};
  const std::vector<image_form>& forms = row.forms.empty() ? as_written : row.forms;
  scratch_dir files;
  const fs::path tool_image = files / (std::string("disk") + row.extension);
  const fs::path read_image = files / (std::string("read") + row.extension);
  uint32_t seed = 1;
  for (const floppy& disk : floppies) {
    if (disk.kilobytes > row.largest_kilobytes) continue;
    ASSERT_TRUE(make_floppy(disk, files / "disk.img", seed++));
    ASSERT_TRUE(convert(files / "disk.img", row.dsktrans_type, tool_image));
    const std::vector<uint8_t> raw = read_host_bytes(files / "disk.img");
    const std::vector<size_t> not_held = row.not_held != nullptr ? row.not_held(raw) : std::vector<size_t>{};
    for (const image_form& form : forms) {
      SCOPED_TRACE(std::string(disk.name) + ", " + form.name);
      write_host_bytes(read_image, form.make(read_host_bytes(tool_image)));
      const read_back image = read_sectors(read_image, row.key);
      ASSERT_EQ(image.error, dos_ok) << image.why;
      EXPECT_EQ(image.unreadable, not_held);
      expect_readable_sectors_of(image, raw);
      if (not_held.empty()) {
        EXPECT_TRUE(image.sectors == raw) << "the sectors differ from the raw image";
      }
    }
  }
}

// ---- Refusals ----

TEST_P(OwnReader, RefusalsSayWhatTheImageIs) {
  const reader_row& row = GetParam();
  scratch_dir files;
  std::vector<refused_file> cases;
  row.refusals(files, &cases);
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_FALSE(cases.empty());
  const fs::path path = files / (std::string("refused") + row.extension);
  for (const refused_file& refusal : cases) {
    SCOPED_TRACE(refusal.name);
    write_host_bytes(path, refusal.bytes);
    const read_back image = read_sectors(path, row.key);
    EXPECT_EQ(image.error, dos_general_failure);
    EXPECT_EQ(image.why, refusal.why);
  }
}

// ---- Reads ----

TEST_P(OwnReader, RunsReadAsSingleSectorsDo) {
  const reader_row& row = GetParam();
  scratch_dir files;
  runs_files made;
  row.runs(files, &made);
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_FALSE(made.files.empty());
  const fs::path path = files / (std::string("runs") + row.extension);
  for (const runs_file& one : made.files) {
    SCOPED_TRACE(one.name);
    write_host_bytes(path, one.bytes);
    std::unique_ptr<sector_source> source;
    std::string why;
    ASSERT_EQ(floppy_medium(path.string(), *own_floppy_format_by_key(row.key))->open_medium(&source, &why), dos_ok)
        << why;
    expect_runs_read_as_single_sectors(*source, made.raw, one.unreadable_first, one.unreadable_end, path);
  }
}

TEST_P(OwnReader, AsADrive) {
  const reader_row& row = GetParam();
  scratch_dir files;
  drive_files made;
  row.drive(files, &made);
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_FALSE(made.files.empty());
  for (const drive_file& file : made.files) {
    SCOPED_TRACE(file.name + " " + file.form);
    const fs::path path = files / file.name;
    write_host_bytes(path, file.bytes);
    if (file.second_fails)
      expect_first_whole_and_second_failing(path, made.disk.first);
    else
      expect_first_and_second_whole(path, made.disk);
    expect_map_refused(path, row.name);
    host_reset();
  }
}

}  // namespace
}  // namespace archive_test
