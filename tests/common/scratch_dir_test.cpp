// The scratch directory goes with all in it whatever a test left there,
// and its removal never reaches outside through a link.
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Asks about the path itself, so a link put in a file's place would not pass for the file.
fs::perms permissions_of(const fs::path& path) { return fs::symlink_status(path).permissions(); }

TEST(ScratchDir, GoesWithReadOnlyFilesAndDirectoriesWithoutPermissions) {
  // Held in an optional so that reset() runs the destructor in mid-test and the result can be
  // checked.
  std::optional<scratch_dir> scratch(std::in_place);
  const fs::path root = scratch->path();
  scratch->make_dir("locked/deeper");
  scratch->write_file("locked/deeper/file", "x");
  scratch->make_dir("read-only");
  scratch->write_file("read-only/file", "x");
  // Permissions go from the inside out: once "locked" has none, "locked/deeper" can no longer be
  // reached to change it, and the root comes last.
  fs::permissions(root / "read-only/file", fs::perms::owner_read, fs::perm_options::replace);
  // Removing a file takes write permission on its directory, so this is what stands in the way of
  // the removal, more than the file's own mode.
  fs::permissions(root / "read-only", fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
  fs::permissions(root / "locked/deeper", fs::perms::none, fs::perm_options::replace);
  fs::permissions(root / "locked", fs::perms::none, fs::perm_options::replace);
  fs::permissions(root, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);

  scratch.reset();
  EXPECT_FALSE(host_exists(root));
}

TEST(ScratchDir, LinksAreRemovedAndWhatTheyNameIsLeftAlone) {
  // Declared before scratch, so it is still there when scratch goes.
  scratch_dir outside;
  outside.make_dir("kept");
  outside.write_file("kept/file", "kept");
  // Neither mode lets the owner write, so a removal that followed a link and added permissions
  // would show in the modes compared at the end.
  const fs::perms file_mode = fs::perms::owner_read;
  const fs::perms dir_mode = fs::perms::owner_read | fs::perms::owner_exec;
  fs::permissions(outside.path() / "kept/file", file_mode, fs::perm_options::replace);
  fs::permissions(outside.path() / "kept", dir_mode, fs::perm_options::replace);

  std::optional<scratch_dir> scratch(std::in_place);
  const fs::path root = scratch->path();
  fs::create_directory_symlink(outside.path() / "kept", root / "to-dir");
  fs::create_symlink(outside.path() / "kept/file", root / "to-file");
  fs::create_symlink(outside.path() / "none", root / "dangling");
  EXPECT_TRUE(host_exists(root / "dangling"));
  // "to-dir/file" is not among the names, which shows that the listing does not go through the
  // link.
  EXPECT_EQ(scratch->contents(), (std::vector<std::string>{"dangling", "to-dir", "to-file"}));

  scratch.reset();
  EXPECT_FALSE(host_exists(root));
  EXPECT_EQ(read_host_file(outside.path() / "kept/file"), "kept");
  EXPECT_EQ(permissions_of(outside.path() / "kept/file"), file_mode);
  EXPECT_EQ(permissions_of(outside.path() / "kept"), dir_mode);
}

// A plain file goes without the directory step, and a name that is not there counts as gone, so
// both give true.
TEST(ScratchDir, RemoveTreeTakesAFileAndANameThatIsNotThere) {
  scratch_dir scratch;
  const fs::path file = scratch.write_file("file", "x");
  EXPECT_TRUE(remove_tree(file));
  EXPECT_FALSE(host_exists(file));
  EXPECT_TRUE(remove_tree(scratch.path() / "never-made"));
}

TEST(ScratchDir, EachIsFreshAndCanonical) {
  scratch_dir first;
  scratch_dir second;
  EXPECT_NE(first.path(), second.path());
  EXPECT_EQ(first.path(), fs::canonical(first.path()));
  // Checked before the line below, which only joins text and makes nothing on the host.
  EXPECT_TRUE(fs::is_empty(first.path()));
  EXPECT_EQ(first / "a/b", (first.path() / "a/b").string());
}

}  // namespace
