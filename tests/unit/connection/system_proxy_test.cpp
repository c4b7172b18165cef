#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "connection/system_proxy.hpp"
#include "support/temp_dir.hpp"
#include "util/atomic_file.hpp"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using platform::RegType;
using platform::RegValue;

constexpr const char* kKey = platform::kInternetSettingsKey;

class SystemProxyTest : public ::testing::Test {
 protected:
  TempDir dir;
  platform::Registry reg{dir.path() / "registry.json"};
  SystemProxy proxy{reg};
  fs::path runtime = dir.path() / "runtime";
  fs::path backup = runtime / "proxy_backup.json";

  void SetUp() override { ASSERT_TRUE(proxy.init(runtime).ok()); }

  void user_settings() {
    ASSERT_TRUE(reg.set(kKey, "ProxyEnable", RegValue::dword(1)).ok());
    ASSERT_TRUE(reg.set(kKey, "ProxyServer", RegValue::text("corp:8080")).ok());
    ASSERT_TRUE(reg.set(kKey, "ProxyOverride", RegValue::text("*.corp")).ok());
    ASSERT_TRUE(reg.set(kKey, "AutoConfigURL", RegValue::text("http://pac/")).ok());
  }
  std::optional<std::string> text(const char* name) { return *platform::read_text(reg, kKey, name); }
  std::optional<std::uint32_t> dword(const char* name) { return *platform::read_dword(reg, kKey, name); }
};

TEST_F(SystemProxyTest, SetThenRestoreGivesTheUserSettingsBack) {
  user_settings();
  ASSERT_TRUE(proxy.set(kClientProxyAddress).ok());
  EXPECT_EQ(text("ProxyServer"), "127.0.0.1:1081");
  EXPECT_EQ(text("ProxyOverride"), std::string(kProxyBypassList));
  EXPECT_EQ(kProxyBypassList.size(), 182u);
  EXPECT_FALSE(text("AutoConfigURL"));
  EXPECT_EQ(dword("ProxyEnable"), 1u);
  EXPECT_EQ(*read_file(backup),
            R"({"proxy_enable":1,"proxy_server":"corp:8080","proxy_override":"*.corp","auto_config_url":"http://pac/"})");
  EXPECT_EQ(reg.wininet_options(), (std::vector<std::uint32_t>{39, 37}));

  ASSERT_TRUE(proxy.restore().ok());
  EXPECT_EQ(text("ProxyServer"), "corp:8080");
  EXPECT_EQ(text("ProxyOverride"), "*.corp");
  EXPECT_EQ(text("AutoConfigURL"), "http://pac/");
  EXPECT_EQ(dword("ProxyEnable"), 1u);
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_EQ(reg.wininet_options().size(), 4u);
}

TEST_F(SystemProxyTest, RestoreWithoutBackupChangesNothing) {
  user_settings();
  ASSERT_TRUE(proxy.restore().ok());
  EXPECT_EQ(text("ProxyServer"), "corp:8080");
  EXPECT_TRUE(reg.wininet_options().empty());
}

TEST_F(SystemProxyTest, ExistingBackupIsNeverOverwritten) {
  user_settings();
  ASSERT_TRUE(proxy.set(kClientProxyAddress).ok());
  std::string first = *read_file(backup);
  ASSERT_TRUE(reg.set(kKey, "ProxyServer", RegValue::text("other:1")).ok());
  ASSERT_TRUE(proxy.set(kClientProxyAddress).ok());
  EXPECT_EQ(*read_file(backup), first);
  EXPECT_EQ(text("ProxyServer"), "127.0.0.1:1081");
}

TEST_F(SystemProxyTest, SettingsAlreadyPointingAtTheClientAreSanitised) {
  ASSERT_TRUE(reg.set(kKey, "ProxyEnable", RegValue::dword(1)).ok());
  ASSERT_TRUE(reg.set(kKey, "ProxyServer", RegValue::text("127.0.0.1:1081")).ok());
  ASSERT_TRUE(reg.set(kKey, "ProxyOverride", RegValue::text("x")).ok());
  ASSERT_TRUE(proxy.set(kClientProxyAddress).ok());
  EXPECT_EQ(*read_file(backup),
            R"({"proxy_enable":0,"proxy_server":null,"proxy_override":null,"auto_config_url":null})");
  ASSERT_TRUE(proxy.restore().ok());
  EXPECT_EQ(dword("ProxyEnable"), 0u);
  EXPECT_FALSE(text("ProxyServer"));
  EXPECT_FALSE(text("ProxyOverride"));
}

TEST_F(SystemProxyTest, MissingProxyEnableIsRestoredAsMissing) {
  ASSERT_TRUE(proxy.set(kClientProxyAddress).ok());
  EXPECT_EQ(*read_file(backup),
            R"({"proxy_enable":null,"proxy_server":null,"proxy_override":null,"auto_config_url":null})");
  ASSERT_TRUE(proxy.restore().ok());
  EXPECT_FALSE(dword("ProxyEnable"));
  EXPECT_FALSE(text("ProxyServer"));
}

TEST_F(SystemProxyTest, TypedValueReads) {
  struct Case {
    RegValue value;
    bool ok;
    std::optional<std::uint32_t> number;
  };
  const Case cases[] = {
      {RegValue{RegType::DwordBigEndian, {0, 0, 0, 1}}, true, 1},
      {RegValue{RegType::Dword, {2, 0, 0, 0}}, true, 2},
      {RegValue{RegType::Dword, {1, 0, 0}}, false, {}},
      {RegValue::text("1"), false, {}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(reg.set(kKey, "ProxyEnable", c.value).ok());
    auto r = platform::read_dword(reg, kKey, "ProxyEnable");
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, c.number);
    }
  }
  ASSERT_TRUE(reg.set(kKey, "ProxyEnable", RegValue::text("1")).ok());
  EXPECT_FALSE(proxy.set(kClientProxyAddress).ok());
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_FALSE(text("ProxyServer"));
  ASSERT_TRUE(reg.set(kKey, "M", RegValue::text(std::string("a\0b\0\0", 5), RegType::MultiSz)).ok());
  EXPECT_EQ(text("M"), "a\nb");
}

TEST_F(SystemProxyTest, ClearIfOurs) {
  struct Case {
    std::uint32_t enable;
    std::string server;
    bool cleared;
  };
  const Case cases[] = {
      {1, "127.0.0.1:1081", true},
      {1, "  http://http://127.0.0.1:1081 ", true},
      {1, "HTTP://127.0.0.1:1081", false},
      {1, "127.0.0.1:1081/", false},
      {2, "127.0.0.1:1081", false},
      {1, "corp:8080", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    ASSERT_TRUE(reg.set(kKey, "ProxyEnable", RegValue::dword(c.enable)).ok());
    ASSERT_TRUE(reg.set(kKey, "ProxyServer", RegValue::text(c.server)).ok());
    auto r = proxy.clear_if_ours(kClientProxyAddress);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, c.cleared);
    EXPECT_EQ(text("ProxyServer").has_value(), !c.cleared);
  }
  ASSERT_TRUE(reg.set(kKey, "ProxyEnable", RegValue::dword(1)).ok());
  ASSERT_TRUE(reg.set(kKey, "ProxyServer", RegValue::text("127.0.0.1:1081")).ok());
  ASSERT_TRUE(write_file_atomic(backup, "{}").ok());
  EXPECT_FALSE(*proxy.clear_if_ours(kClientProxyAddress));
}

TEST_F(SystemProxyTest, CorruptBackupIsMovedAsideAndOurProxySwitchedOff) {
  ASSERT_TRUE(reg.set(kKey, "ProxyEnable", RegValue::dword(1)).ok());
  ASSERT_TRUE(reg.set(kKey, "ProxyServer", RegValue::text("127.0.0.1:1081")).ok());
  ASSERT_TRUE(write_file_atomic(backup, "{not json").ok());
  EXPECT_FALSE(proxy.restore().ok());
  EXPECT_EQ(dword("ProxyEnable"), 0u);
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_TRUE(fs::exists(backup.string() + ".bad"));
  EXPECT_TRUE(proxy.restore().ok());
}

TEST_F(SystemProxyTest, UnreadableBackupIsAnError) {
  fs::create_directories(backup);
  EXPECT_FALSE(proxy.restore().ok());
}

TEST(SystemProxyInit, UninitialisedAndFirstFolderWins) {
  TempDir dir;
  platform::Registry reg(dir.path() / "r.json");
  SystemProxy proxy(reg);
  EXPECT_EQ(proxy.restore().error(), "sysproxy not initialised");
  EXPECT_EQ(proxy.set(kClientProxyAddress).error(), "sysproxy not initialised");
  EXPECT_EQ(proxy.clear_if_ours(kClientProxyAddress).error(), "sysproxy not initialised");
  ASSERT_TRUE(proxy.init(dir.path() / "a").ok());
  ASSERT_TRUE(proxy.init(dir.path() / "b").ok());
  EXPECT_TRUE(fs::is_directory(dir.path() / "b"));
  EXPECT_EQ(proxy.backup_path(), dir.path() / "a" / "proxy_backup.json");
}

}  // namespace
}  // namespace velmora
