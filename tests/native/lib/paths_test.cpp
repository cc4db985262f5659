#include "lib/paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "../common/files.hpp"

using namespace trelvix;
namespace fs = std::filesystem;

namespace {

using Folders = std::vector<std::string>;

TEST(ResourceFolders, BuildFolderLooksInTheBuiltInFolderThenBesideItself) {
  trelvixtest::TempDir t("paths");
  const std::string build = t / "src/build", src_res = t / "src/resources";
  fs::create_directories(build);
  // A lib/trelvix folder inside the build folder is no installed layout.
  fs::create_directories(t / "src/build/lib/trelvix");
  EXPECT_EQ(resource_folders(build, src_res), (Folders{src_res, build, build + "/resources"}));
  EXPECT_EQ(resource_folders(build, ""), (Folders{build, build + "/resources"}));
  // A program whose folder cannot be read has only the built-in one.
  EXPECT_EQ(resource_folders(".", src_res), (Folders{src_res}));
}

TEST(ResourceFolders, InstalledProgramLooksOnlyInItsPrefix) {
  trelvixtest::TempDir t("paths");
  const std::string bin = t / "usr/bin";
  fs::create_directories(bin);
  // Before the resource folder is installed the program is not in an installed layout.
  EXPECT_EQ(resource_folders(bin, "/nowhere/resources").front(), "/nowhere/resources");
  fs::create_directories(t / "usr/lib/trelvix");
  EXPECT_EQ(resource_folders(bin, "/nowhere/resources"), (Folders{t / "usr/lib/trelvix"}));
  EXPECT_EQ(resource_folders(bin, ""), (Folders{t / "usr/lib/trelvix"}));
  // A file of that name is not a folder.
  trelvixtest::TempDir u("paths");
  trelvixtest::put(u / "opt/lib/trelvix", "x");
  fs::create_directories(u / "opt/bin");
  EXPECT_EQ(resource_folders(u / "opt/bin", "").size(), 2u);
}

TEST(ResourceFolders, ThisProgramRunsFromItsBuildFolder) {
  // The tests run from the build folder, never an installed layout: the
  // program's own folder and its "resources" come last.
  const Folders f = resource_folders();
  ASSERT_GE(f.size(), 2u);
  EXPECT_EQ(f[f.size() - 2], program_dir());
  EXPECT_EQ(f.back(), program_dir() + "/resources");
}

}  // namespace
