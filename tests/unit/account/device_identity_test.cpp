#include "account/device_identity.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "account/panel_client.hpp"
#include "support/temp_dir.hpp"

namespace velmora::account {
namespace {

constexpr std::string_view salt = "mq7-fingerprint-zr4:";
// SHA-256 of the salt and the lower-cased GUID, first 16 bytes (computed with sha256sum).
constexpr std::string_view guid_id = "c8d3bc6fc916e29513a98d860afb17b2";

TEST(DeviceIdentity, SameGuidInAnyCaseOrSpacingGivesOneId) {
  for (const char* guid : {"6f1c2e9a-3b4d-4e5f-8a7b-9c0d1e2f3a4b", "6F1C2E9A-3B4D-4E5F-8A7B-9C0D1E2F3A4B",
                           "  6F1c2e9a-3b4d-4e5f-8a7b-9c0d1e2f3a4b\r\n",
                           "\xE3\x80\x80"
                           "6f1c2e9a-3b4d-4e5f-8a7b-9c0d1e2f3a4b"}) {
    EXPECT_EQ(device_id_from_guid(guid, salt), guid_id) << guid;
  }
  EXPECT_EQ(device_id_salt(), salt);
}

TEST(DeviceIdentity, NoGuidGivesNoId) {
  for (const char* guid : {"", " \t\n", "\xC2\xA0"}) EXPECT_EQ(device_id_from_guid(guid, salt), std::nullopt);
  EXPECT_EQ(compute_device_info({}, salt).device_id, std::nullopt);
}

TEST(DeviceIdentity, IdIsAlways32LowerCaseHexDigits) {
  for (const char* guid : {"X", "\xC3\x89T\xC3\x89", "abc", "\xFF\xFE"}) {
    auto id = device_id_from_guid(guid, salt);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 32u);
    EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  // Full Unicode lower-casing: the capital and small forms of a non-ASCII letter are one device.
  EXPECT_EQ(device_id_from_guid("\xC3\x89t\xC3\xA9", salt), device_id_from_guid("\xC3\xA9T\xC3\x89", salt));
}

TEST(DeviceIdentity, VersionText) {
  const std::pair<std::string, std::string> cases[] = {
      {"19045", "10 (build 19045)"},
      {"21999", "10 (build 21999)"},
      {"22000", "11 (build 22000)"},
      {"22631", "11 (build 22631)"},
      {"+22631", "11 (build +22631)"},
      {"", "10 (build )"},
      {"22631 ", "10 (build 22631 )"},
      {" 22631", "10 (build  22631)"},
      {"-22631", "10 (build -22631)"},
      {"4294967296", "10 (build 4294967296)"},
      {"abc", "10 (build abc)"},
      {"22\xC3\xA9"
       "631\t",
       "10 (build 22631)"},
      {std::string(100, '7'), ("10 (build " + std::string(100, '7')).substr(0, 64)},
      {std::string(60, ' '), "10 (build"},
  };
  for (const auto& [build, text] : cases) EXPECT_EQ(os_version_from_build(build), text) << '"' << build << '"';
  EXPECT_EQ(compute_device_info({.machine_guid = {}, .current_build = {}, .display_version = {}}, salt).os_version,
            "10 (build )");
}

TEST(DeviceIdentity, FactsFromAnInjectedMachineIdFile) {
  test::TempDir dir;
  auto file = dir.path() / "machine-id";
  std::ofstream(file) << "6F1C2E9A-3B4D-4E5F-8A7B-9C0D1E2F3A4B\n" << std::string(2, '\0');
  auto facts =
      platform::read_device_facts({.machine_id_file = file, .current_build = "22631", .display_version = "23H2"});
  DeviceInfo info = compute_device_info(facts, salt);
  EXPECT_EQ(info, (DeviceInfo{std::string(guid_id), "11 (build 22631)", "Windows", "PC"}));
  EXPECT_EQ(facts.display_version, "23H2");

  auto missing = platform::read_device_facts({.machine_id_file = dir.path() / "none"});
  EXPECT_EQ(missing.machine_guid, std::nullopt);
  EXPECT_TRUE(missing.current_build.has_value()) << "derived from the kernel's release";
}

TEST(DeviceIdentity, ComputedOncePerProcess) { EXPECT_EQ(&device_info(), &device_info()); }

TEST(DeviceIdentity, HeadersCarryOnlyValidValuesInOrder) {
  DeviceInfo device{std::string(guid_id), "11 (build 22631)", "Windows", "PC"};
  EXPECT_EQ(device_headers(device), (net::Headers{{"x-hwid", std::string(guid_id)},
                                                  {"x-device-os", "Windows"},
                                                  {"x-ver-os", "11 (build 22631)"},
                                                  {"x-device-model", "PC"}}));
  device.device_id.reset();
  device.os = "Win\ndows";
  device.model = "P\x7F";
  device.os_version = "10\t(build )";
  EXPECT_EQ(device_headers(device), (net::Headers{{"x-ver-os", "10\t(build )"}}));
}

}  // namespace
}  // namespace velmora::account
