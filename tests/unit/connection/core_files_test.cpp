/*
 * Checks the helpers around the core's files: writing its config into a private folder, testing
 * whether a local port can be bound, finding the xray executable and the ads.dat list among
 * candidate folders, and clearing leftover config files from the runtime folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "connection/core_locations.hpp"
#include "connection/local_ports.hpp"
#include "connection/xray_config_file.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "util/atomic_file.hpp"

namespace velmora {
namespace {
namespace fs = std::filesystem;

TEST(WriteXrayConfig, PrivateFolderAndFileReplacedWhole) {
  test::TempDir dir;
  fs::path folder = dir.path() / "runtime" / "race";
  json config = {{"log", {{"loglevel", "warning"}}}, {"inbounds", json::array()}};
  auto written = write_xray_config(folder, config);
  ASSERT_TRUE(written.ok());
  // The config lands as config.json in the given folder, which is created when missing.
  EXPECT_EQ(*written, folder / "config.json");
  EXPECT_EQ(*read_file(*written), config.dump(2));
  EXPECT_EQ(test::mode_of(folder), 0700u);
  EXPECT_EQ(test::mode_of(*written), 0600u);

  // A stale temporary file left by a crash, readable by others, is not reused as it is.
  { std::ofstream(folder / "config.json.tmp") << "stale"; }
  ::chmod((folder / "config.json.tmp").c_str(), 0644);
  ::chmod(folder.c_str(), 0755);
  // Rewriting over a loosened folder and a stale, world-readable temporary file must leave no
  // temporary behind and bring back 0700 and 0600.
  json next = {{"log", {{"loglevel", "info"}}}};
  ASSERT_TRUE(write_xray_config(folder, next).ok());
  EXPECT_EQ(*read_file(folder / "config.json"), next.dump(2));
  EXPECT_FALSE(fs::exists(folder / "config.json.tmp"));
  EXPECT_EQ(test::mode_of(folder / "config.json"), 0600u);
  EXPECT_EQ(test::mode_of(folder), 0700u);
}

TEST(WriteXrayConfig, FailureIsIo) {
  test::TempDir dir;
  { std::ofstream(dir.path() / "file") << "x"; }
  // The folder argument names an existing regular file, so the write fails and the error has kind
  // Io.
  auto written = write_xray_config(dir.path() / "file", json::object());
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().kind(), ErrorKind::Io);
}

TEST(PortIsFree, ABusyPortIsTheSocketError) {
  // Port 0 asks the system for any free port; the result keeps the bound socket open, which holds
  // the port busy for the second call.
  auto held = port_is_free(0);
  ASSERT_TRUE(held.ok());
  ASSERT_NE(held->port, 0);
  auto again = port_is_free(held->port);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "io: Address already in use (os error 98)");
  std::uint16_t port = held->port;
  // Dropping the held socket frees the port, and the same check succeeds again.
  held->socket.reset();
  EXPECT_TRUE(port_is_free(port).ok());
}

TEST(CoreLocations, FirstExecutableXrayWinsAndAdsNeedsTheFile) {
  test::TempDir dir;
  fs::path beside = dir.path() / "app", binaries = dir.path() / "app" / "binaries";
  fs::create_directories(binaries);
  CoreLocations locations = core_locations_for(beside / "velmora");
  // The candidates are the executable's own folder and then its binaries subfolder, in that order.
  EXPECT_EQ(locations.core_folders, (std::vector<fs::path>{beside, binaries}));
  EXPECT_EQ(core_executable(locations), std::nullopt);
  EXPECT_EQ(missing_core_text(locations),
            "xray is missing (looked for " + (beside / "xray").string() + ", " + (binaries / "xray").string() + ")");

  { std::ofstream(binaries / "xray") << "#!/bin/sh\n"; }
  ::chmod((binaries / "xray").c_str(), 0755);
  { std::ofstream(beside / "xray") << "not executable"; }
  // A file without the execute bit is passed over, so the later folder wins until the earlier
  // one's xray is made executable.
  EXPECT_EQ(core_executable(locations), binaries / "xray");
  ::chmod((beside / "xray").c_str(), 0755);
  EXPECT_EQ(core_executable(locations), beside / "xray");

  EXPECT_EQ(ads_dat_path(locations), std::nullopt);
  fs::create_directories(beside / "ads.dat");
  EXPECT_EQ(ads_dat_path(locations), std::nullopt);  // a folder is not the list
  fs::remove(beside / "ads.dat");
  { std::ofstream(beside / "ads.dat") << "ads.example\n"; }
  // The result is the folder holding ads.dat, not the file itself.
  EXPECT_EQ(ads_dat_path(locations), beside);
}

#ifdef VELMORA_CLIENT_EXE
// The build puts the stand-in core where the client it builds looks for one.
TEST(CoreLocations, TheBuiltClientFindsTheBuiltCore) {
  CoreLocations locations = core_locations_for(VELMORA_CLIENT_EXE);
  fs::path standin_folder = fs::path(VELMORA_STANDIN_EXE).parent_path();
  EXPECT_TRUE(std::any_of(locations.core_folders.begin(), locations.core_folders.end(), [&](const fs::path& folder) {
    std::error_code ec;
    return fs::equivalent(folder, standin_folder, ec);
  })) << VELMORA_STANDIN_EXE;
  EXPECT_TRUE(core_executable(locations).has_value()) << missing_core_text(locations);
}
#endif

TEST(RemoveStaleXrayConfigs, RemovesTheCoresAndTheRacesFilesOnly) {
  test::TempDir dir;
  fs::path runtime = dir.path() / "runtime";
  fs::create_directories(race_config_folder(runtime));
  // The stale files are config.json and its temporary twin, both in the runtime folder and in the
  // race folder inside it; proxy_backup.json sits beside them and must survive.
  const fs::path stale[] = {runtime / "config.json", runtime / "config.json.tmp",
                            race_config_folder(runtime) / "config.json",
                            race_config_folder(runtime) / "config.json.tmp"};
  for (const auto& file : stale) std::ofstream(file) << "{}";
  std::ofstream(runtime / "proxy_backup.json") << "{}";

  remove_stale_xray_configs(runtime);
  for (const auto& file : stale) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::exists(runtime / "proxy_backup.json"));
  // A runtime folder that does not exist is accepted without failing the test.
  remove_stale_xray_configs(dir.path() / "absent");
}

}  // namespace
}  // namespace velmora
