/*
 * Tests the installer's tar handling. read_tar turns a ustar_archive into entries or an error
 * text, and check_replaceable inspects the target folder. unpack writes entries over a folder,
 * optionally through a given move function, and returns an object whose undo() or keep() settles
 * the install. The cases cover listed entries, refused paths and member types, exact error texts,
 * and that a failed or undone unpack leaves the old files and no .velmora-new leftovers.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <set>

#include "support/fake_update_server.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "tar_archive.hpp"
#include "unpack.hpp"

namespace velmora::installer {
namespace {
namespace fs = std::filesystem;
using test::PackageFile;
using test::ustar_archive;

// The archive with the first header's bytes at `offset` replaced and its checksum made right again.
std::string patched(std::string archive, std::size_t offset, const std::string& bytes) {
  // The replaced bytes must stay inside the first 512-byte header.
  archive.replace(offset, bytes.size(), bytes);
  // The ustar checksum treats its own 8-byte field at 148 as spaces while summing.
  archive.replace(148, 8, "        ");
  unsigned sum = 0;
  for (std::size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(archive[i]);
  char checksum[8];
  // The sum is written as six octal digits, a NUL at 154, and the space left at 155. For example,
  // a sum of 5000 is written as 011610.
  std::snprintf(checksum, sizeof checksum, "%06o", sum);
  archive.replace(148, 6, checksum);
  archive[154] = '\0';
  return archive;
}

TEST(InstallerArchive, ReadsFilesAndFolders) {
  // The ./ member is not listed, and both the ./ prefix and folders' trailing slash are dropped,
  // so five members give four entries.
  const std::string archive = ustar_archive({{"./", "", 0755},
                                             {"./velmora", "#!/bin/sh\n", 0755},
                                             {"binaries/", "", 0755},
                                             {"binaries/xray", std::string(1000, 'x'), 0755},
                                             {"empty", "", 0600}});
  auto entries = read_tar(archive);
  ASSERT_TRUE(entries.ok()) << entries.error();
  ASSERT_EQ(entries->size(), 4u);
  EXPECT_EQ((*entries)[0].path, "velmora");
  EXPECT_EQ((*entries)[0].mode, 0755u);
  EXPECT_EQ((*entries)[0].data, "#!/bin/sh\n");
  EXPECT_EQ((*entries)[1].path, "binaries");
  EXPECT_TRUE((*entries)[1].directory);
  EXPECT_EQ((*entries)[2].data, std::string(1000, 'x'));
  EXPECT_EQ((*entries)[3].data, "");
}

TEST(InstallerArchive, RefusesWhatCouldHarmTheFolder) {
  const std::string one = ustar_archive({{"velmora", "new", 0755}});
  struct Case {
    const char* name;
    std::string archive;
    std::string error;
  };
  // Each name carries its own NUL so the old name's tail is cut off. Type flags go at offset 156
  // and the magic at 257. 600 bytes end inside the first file's data block, while 1024 bytes keep
  // the member but lack the end blocks. velmora and ./velmora count as one path.
  const Case cases[] = {
      {"absolute path", patched(one, 0, std::string("/etc/passwd\0", 12)), "unsafe path in the package: /etc/passwd"},
      {"climbing out", patched(one, 0, std::string("../velmora\0", 11)), "unsafe path in the package: ../velmora"},
      {"climbing in the middle", patched(one, 0, std::string("a/../../b\0", 10)),
       "unsafe path in the package: a/../../b"},
      {"symbolic link", patched(one, 156, "2"), "unsupported member in the package: velmora"},
      {"hard link", patched(one, 156, "1"), "unsupported member in the package: velmora"},
      {"extended header", patched(one, 156, "x"), "unsupported member in the package: velmora"},
      {"damaged header",
       [&] {
         // A changed name byte without a recomputed checksum makes the header's sum wrong.
         std::string a = one;
         a[10] = 'z';
         return a;
       }(),
       "damaged header in the package"},
      {"not ustar", patched(one, 257, std::string("gnu\0\0\0", 6)), "the package is not a ustar archive"},
      {"cut in a file", one.substr(0, 600), "the package ends early"},
      {"no end", one.substr(0, 1024), "the package ends early"},
      {"empty", "", "the package ends early"},
      {"twice", ustar_archive({{"velmora", "a", 0755}, {"./velmora", "b", 0755}}), "the package holds velmora twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto entries = read_tar(c.archive);
    ASSERT_FALSE(entries.ok());
    EXPECT_EQ(entries.error(), c.error);
  }
}

TEST(InstallerArchive, UnpackReplacesTheClientsFiles) {
  test::TempDir folder;
  test::write_text(folder.path() / "velmora", "old client");
  test::write_text(folder.path() / "settings-of-the-user", "kept");
  const std::string archive = ustar_archive({{"velmora", "new client", 0755},
                                             {"binaries/", "", 0755},
                                             {"binaries/xray", "new core", 0755},
                                             {"README", "text", 0644}});
  auto entries = read_tar(archive);
  ASSERT_TRUE(entries.ok());
  ASSERT_TRUE(unpack(*entries, folder.path()).ok());

  EXPECT_EQ(test::file_text(folder.path() / "velmora"), "new client");
  EXPECT_EQ(test::mode_of(folder.path() / "velmora"), 0755u);
  EXPECT_EQ(test::file_text(folder.path() / "binaries" / "xray"), "new core");
  EXPECT_EQ(test::mode_of(folder.path() / "README"), 0644u);
  EXPECT_EQ(test::file_text(folder.path() / "settings-of-the-user"), "kept");
  // No temporary .velmora-new file may remain anywhere in the tree after a successful unpack.
  for (const auto& entry : fs::recursive_directory_iterator(folder.path()))
    EXPECT_EQ(entry.path().string().find(".velmora-new"), std::string::npos) << entry.path();
}

TEST(InstallerArchive, AFailedUnpackLeavesTheInstalledFilesAsTheyWere) {
  test::TempDir folder;
  test::write_text(folder.path() / "velmora", "old client");
  // The package's xray member meets this folder, and velmora, though listed first, must be left
  // untouched.
  fs::create_directories(folder.path() / "xray");  // a folder where the package has a file
  const std::string archive = ustar_archive({{"velmora", "new client", 0755}, {"xray", "new core", 0755}});
  auto entries = read_tar(archive);
  ASSERT_TRUE(entries.ok());
  auto unpacked = unpack(*entries, folder.path());
  ASSERT_FALSE(unpacked.ok());
  EXPECT_EQ(unpacked.error(), (folder.path() / "xray").string() + " is a folder");
  EXPECT_EQ(test::file_text(folder.path() / "velmora"), "old client");
  EXPECT_FALSE(fs::exists(folder.path() / "velmora.velmora-new"));

  // A link on the way to a member is not followed.
  test::TempDir elsewhere;
  // binaries links to another temporary folder. unpack must refuse it and write nothing there.
  fs::create_directory_symlink(elsewhere.path(), folder.path() / "binaries");
  auto through_link = read_tar(ustar_archive({{"binaries/xray", "new core", 0755}}));
  ASSERT_TRUE(through_link.ok());
  auto refused = unpack(*through_link, folder.path());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), (folder.path() / "binaries").string() + " is a link");
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

// A move into place that fails (the name taken meanwhile, an I/O error) after the old file was moved
// aside: every old file goes back, the one being replaced as well as those replaced before it.
TEST(InstallerArchive, AMoveIntoPlaceThatFailsPutsTheOldFilesBack) {
  const std::string archive = ustar_archive({{"velmora", "new client", 0755}, {"xray", "new core", 0755}});
  const auto entries = read_tar(archive);  // views into the archive
  ASSERT_TRUE(entries.ok());
  // Failing velmora stops at the first member. Failing xray means the already replaced velmora
  // must be put back as well.
  for (const std::string failing : {"velmora", "xray"}) {
    SCOPED_TRACE(failing);
    test::TempDir folder;
    test::write_text(folder.path() / "velmora", "old client");
    test::write_text(folder.path() / "xray", "old core");
    const fs::path refused = folder.path() / failing;
    const MoveFile move = [&](const fs::path& from, const fs::path& to) {
      // Only the final move of a new copy onto the refused name fails. Moves aside, moves back,
      // and other names use rename_file.
      if (to != refused || from.extension() != ".velmora-new") return rename_file(from, to);
      // EIO makes the error text end in the system's message for it, Input/output error.
      errno = EIO;
      return -1;
    };
    auto unpacked = unpack(*entries, folder.path(), move);
    ASSERT_FALSE(unpacked.ok());
    EXPECT_EQ(unpacked.error(), "couldn't replace " + refused.string() + ": Input/output error");
    EXPECT_EQ(test::file_text(folder.path() / "velmora"), "old client");
    EXPECT_EQ(test::file_text(folder.path() / "xray"), "old core");
    std::set<std::string> names;
    // Only the two original names may remain: no set-aside copy and no temporary file.
    for (const auto& entry : fs::directory_iterator(folder.path())) names.insert(entry.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"velmora", "xray"}));
  }
}

TEST(InstallerArchive, OnlyPlainFilesInRealFoldersCanBeReplaced) {
  // The result of read_tar is dereferenced unchecked, so each member path must read cleanly.
  const auto one = [](const std::string& path) { return *read_tar(ustar_archive({{path, "new", 0755}})); };
  struct Case {
    const char* name;
    std::function<void(const fs::path&, const fs::path&)> plant;  // the folder, a place outside it
    std::string member;
    std::string error;  // after the folder's path
  };
  const Case cases[] = {
      {"a link in place of the file",
       [](const fs::path& f, const fs::path& out) { fs::create_symlink(out / "x", f / "velmora"); }, "velmora",
       "/velmora is a link"},
      {"a fifo in place of the file",
       [](const fs::path& f, const fs::path&) { ::mkfifo((f / "velmora").c_str(), 0644); }, "velmora",
       "/velmora is not a plain file"},
      {"a folder in place of the file", [](const fs::path& f, const fs::path&) { fs::create_directory(f / "velmora"); },
       "velmora", "/velmora is a folder"},
      {"a file in place of a folder", [](const fs::path& f, const fs::path&) { test::write_text(f / "binaries", "x"); },
       "binaries/xray", "/binaries is in the way and is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir folder, outside;
    // The planted object sits where the member goes. The outside folder gives the link a target
    // beyond the installed folder.
    c.plant(folder.path(), outside.path());
    auto checked = check_replaceable(one(c.member), folder.path());
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error(), folder.path().string() + c.error);
  }
  test::TempDir folder;
  test::write_text(folder.path() / "velmora", "old");
  EXPECT_TRUE(check_replaceable(one("velmora"), folder.path()).ok());
  // A path whose folders do not exist yet passes the check too.
  EXPECT_TRUE(check_replaceable(one("new/folder/file"), folder.path()).ok());
}

TEST(InstallerArchive, AnInstallIsKeptOrTakenBackWhole) {
  const std::string archive =
      ustar_archive({{"velmora", "new client", 0755}, {"binaries/", "", 0755}, {"binaries/xray", "new core", 0755}});
  auto entries = read_tar(archive);
  ASSERT_TRUE(entries.ok());
  const auto names = [](const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) out.insert(fs::relative(e.path(), folder).string());
    return out;
  };

  test::TempDir folder;
  test::write_text(folder.path() / "velmora", "old client");
  // The first install is undone and the second is kept, from the same entries.
  auto undone = unpack(*entries, folder.path());
  ASSERT_TRUE(undone.ok()) << undone.error();
  EXPECT_EQ(test::file_text(folder.path() / "velmora"), "new client");
  ASSERT_TRUE(undone->undo().ok());
  EXPECT_EQ(test::file_text(folder.path() / "velmora"), "old client");
  // After undo, the binaries folder the install created is gone, not just restored files.
  EXPECT_EQ(names(folder.path()), std::set<std::string>{"velmora"});

  auto kept = unpack(*entries, folder.path());
  ASSERT_TRUE(kept.ok()) << kept.error();
  kept->keep();
  EXPECT_EQ(test::file_text(folder.path() / "velmora"), "new client");
  EXPECT_EQ(names(folder.path()), (std::set<std::string>{"velmora", "binaries", "binaries/xray"}));
}

}  // namespace
}  // namespace velmora::installer
