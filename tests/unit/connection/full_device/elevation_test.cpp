/*
 * Checks the Windows elevation helpers: how a PowerShell script is encoded, the exact arguments
 * that ask powershell to relaunch itself elevated with that encoded script, and the error reported
 * when no program can be started.
 */
#include <gtest/gtest.h>

#include "connection/full_device/elevation.hpp"

namespace velmora::full_device {
namespace {

TEST(ElevationTest, EncodesTheScriptAsUtf16LittleEndianBase64) {
  struct Case {
    const char* script;
    const char* encoded;
  };
  // The cases are a non-ASCII character, one outside the basic plane (a surrogate pair in UTF-16),
  // an ill-formed byte and an empty script, which encodes to an empty string.
  for (const Case& c : {Case{"ok\u2019", "bwBrABkg"}, Case{"\U0001F600", "PdgA3g=="},
                        Case{"a\xff"
                             "b",
                             "YQD9/2IA"},
                        Case{"", ""}}) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(encode_script(c.script), c.encoded);
  }
}

TEST(ElevationTest, TheOuterCommandLineByteForByte) {
  const std::vector<std::string> expected{
      "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
      "try { Start-Process -FilePath powershell -ArgumentList "
      "'-NoProfile','-ExecutionPolicy','Bypass','-WindowStyle','Hidden','-EncodedCommand','bwBrABkg' "
      "-Verb RunAs -WindowStyle Hidden -ErrorAction Stop } catch { exit 1 }"};
  // The inner argument list carries the same encoding that encode_script gives for this script,
  // and the outer call exits 1 when Start-Process throws.
  EXPECT_EQ(elevation_arguments("ok\u2019"), expected);
}

TEST(ElevationTest, AMissingProgramIsAFailureToAskNotADecline) {
  // With no program given, the failure comes from the operating system's not-found error and not
  // from the user's refusal.
  Status asked = run_elevated(std::nullopt, "exit 0");
  ASSERT_FALSE(asked.ok());
  EXPECT_EQ(asked.error().message(),
            "system proxy: couldn't ask for administrator rights: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velmora::full_device
