/*
 * Checks that rendering the elevated helper script turns each parameter into a PowerShell value
 * line ahead of the unchanged template body. It also checks that every single-quote variant in a
 * path is doubled, and that server lists other than dotted IPv4 quads are refused. params_with
 * builds fixed parameters, and header spells out the exact value block they must become.
 * decoded_command unwraps the base64 UTF-16 -EncodedCommand argument from elevation_arguments so
 * the two can be compared. Other tests read the raw template for the order of its integrity check
 * and teardown, and cover session ids and the uppercase SHA-256 helper.
 */
#include <gtest/gtest.h>

#include <regex>

#include "connection/full_device/digests.hpp"
#include "connection/full_device/elevation.hpp"
#include "connection/full_device/helper_script.hpp"
#include "encoded_command.hpp"

namespace velmora::full_device {
namespace {

// Each is 64 repeated letters, the length of a SHA-256 hex string, and each file gets a different
// letter, so a value put in the wrong slot of the $Expected line would show.
const std::string kXraySha(64, 'A');
const std::string kWintunSha(64, 'B');
const std::string kTemplateSha(64, 'C');

// Only the stop file, source folder, servers and kill switch vary between cases; the id, pid,
// start time and DNS values must match the literals that header writes.
HelperParams params_with(std::string stop, std::string src, std::vector<std::string> servers, bool kill = false) {
  HelperParams p;
  p.session_id = "0a1b2c3d4e5f";
  p.client_pid = 4242;
  p.client_start = 987654321;
  p.kill_switch = kill;
  p.servers = std::move(servers);
  p.stop_file = std::move(stop);
  p.source_folder = std::move(src);
  p.xray_sha = kXraySha;
  p.wintun_sha = kWintunSha;
  p.template_sha = kTemplateSha;
  p.dns4 = "9.9.9.9";
  p.dns6 = "2620:fe::fe";
  return p;
}

// The values part of the script as it must read; everything after it is the template unchanged.
std::string header(const std::string& kill, const std::string& servers, const std::string& stop,
                   const std::string& src) {
  // Numbers and the $true/$false kill switch go in unquoted; every other value sits in single
  // quotes, and the line order here is the order the test requires.
  return "$ErrorActionPreference = 'SilentlyContinue'\n"
         "$ProgressPreference = 'SilentlyContinue'\n"
         "$Id = '0a1b2c3d4e5f'\n"
         "$ClientPid = 4242\n"
         "$ClientStart = 987654321\n"
         "$KillSwitch = " +
         kill +
         "\n"
         "$Servers = @(" +
         servers +
         ")\n"
         "$StopFile = '" +
         stop +
         "'\n"
         "$Src = '" +
         src +
         "'\n"
         "$Expected = [ordered]@{ 'xray.exe' = '" +
         kXraySha + "'; 'wintun.dll' = '" + kWintunSha + "'; 'tun-template.json' = '" + kTemplateSha +
         "' }\n"
         "$Dns4 = '9.9.9.9'\n"
         "$Dns6 = '2620:fe::fe'\n";
}

// What the elevated PowerShell runs: the -EncodedCommand text of the outer command, decoded.
std::string decoded_command(const std::string& script) {
  // The last elevation argument is the outer command; the base64 payload is the text between the
  // lead and the next apostrophe after it.
  const std::string command = elevation_arguments(script).back();
  const std::string lead = "'-EncodedCommand','";
  const auto start = command.find(lead) + lead.size();
  const std::string base64 = command.substr(start, command.find('\'', start) - start);
  const auto decoded = standin::decode_encoded_command(base64);
  // A decode failure is reported, and the empty string returned then makes the caller's comparison
  // fail as well.
  EXPECT_TRUE(decoded) << "not strict base64 of UTF-16";
  return decoded.value_or("");
}

// The template from its $Adapter assignment onward, which rendering must pass through untouched
// after the value lines.
std::string body() {
  const std::string_view text = helper_script_template();
  return std::string(text.substr(text.find("$Adapter = ")));
}

TEST(HelperScriptTest, RendersEveryValueInPlaceAndNothingCanBreakOutOfItsQuotes) {
  struct Case {
    const char* name;
    HelperParams params;
    std::string expected_header;
  };
  // Left, right, low-9 and reversed-9 single quotation marks; the cases expect each one doubled,
  // just as the ASCII apostrophe is.
  const std::string lsquo = "\u2018", rsquo = "\u2019", low = "\u201a", rev = "\u201b";
  const std::vector<Case> cases{
      {"plain paths, one server",
       params_with("/home/u/run/tun-stop-0a1b2c3d4e5f", "/home/u/run/tun-src", {"203.0.113.7"}),
       header("$false", "'203.0.113.7'", "/home/u/run/tun-stop-0a1b2c3d4e5f", "/home/u/run/tun-src")},
      {"two servers, kill switch on", params_with("/r/tun-stop-x", "/r/tun-src", {"203.0.113.7", "198.51.100.1"}, true),
       header("$true", "'203.0.113.7','198.51.100.1'", "/r/tun-stop-x", "/r/tun-src")},
      {"an apostrophe in HOME is doubled",
       params_with("/home/o'brien/run/tun-stop-x", "/home/o'brien/run/tun-src", {"10.0.0.1"}),
       header("$false", "'10.0.0.1'", "/home/o''brien/run/tun-stop-x", "/home/o''brien/run/tun-src")},
      {"every typographic single quote is doubled too",
       params_with("/h/" + lsquo + rsquo + low + rev + "/s", "/h/'" + rsquo + "'); rm -rf /; ('", {"10.0.0.1"}),
       header("$false", "'10.0.0.1'", "/h/" + lsquo + lsquo + rsquo + rsquo + low + low + rev + rev + "/s",
              "/h/''" + rsquo + rsquo + "''); rm -rf /; (''")},
      {"characters beyond UTF-16's first plane survive the encoding",
       params_with("/h/\U0001F600/tun-stop-x", "/h/\u00e9t\u00e9/tun-src", {"10.0.0.1"}),
       header("$false", "'10.0.0.1'", "/h/\U0001F600/tun-stop-x", "/h/\u00e9t\u00e9/tun-src")},
      {"a path holding a placeholder's name stays as it is",
       params_with("/h/__SERVERS__/__ID__/tun-stop-x", "/h/__TEMPLATE_SHA__/tun-src", {"10.0.0.1"}),
       header("$false", "'10.0.0.1'", "/h/__SERVERS__/__ID__/tun-stop-x", "/h/__TEMPLATE_SHA__/tun-src")},
  };
  // The whole decoded script is compared, so a change to the template body fails as well as a
  // wrong value.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = render_helper_script(c.params);
    ASSERT_TRUE(script.ok()) << script.error().message();
    EXPECT_EQ(decoded_command(*script), c.expected_header + body());
  }
}

TEST(HelperScriptTest, LeavesTheRunTimeInterfacePlaceholderAndNoOtherPlaceholder) {
  auto script = render_helper_script(params_with("/r/s", "/r/t", {"10.0.0.1"}));
  ASSERT_TRUE(script.ok());
  // __IFACE__ is filled in by the script itself at run time with the adapter alias, so rendering
  // must leave it in place.
  EXPECT_NE(script->find(".Replace('__IFACE__', $alias)"), std::string::npos);
  std::string rest = *script;
  // Erasing the first __IFACE__ (9 characters) means any double underscore still found counts as
  // an unfilled placeholder.
  rest.erase(rest.find("__IFACE__"), 9);
  EXPECT_EQ(rest.find("__"), std::string::npos) << "a placeholder was left in the script";
}

TEST(HelperScriptTest, ACopyThatFailsItsCheckIsDeletedBeforeTheSessionFails) {
  const std::string script(helper_script_template());
  const auto fail = script.find("Fail ($name + ' failed its integrity check')");
  ASSERT_NE(fail, std::string::npos);
  // The search goes back from the failure call to the nearest hash test, so the deletion must lie
  // between that test and Fail.
  const auto check = script.rfind("if (-not $hash", fail);
  ASSERT_NE(check, std::string::npos);
  EXPECT_NE(script.substr(check, fail - check).find("Remove-Item -LiteralPath $copy -Force"), std::string::npos);
}

// A helper replaced while it still ran tears down after its successor wrote `session`: that file then
// names the successor and must stay, or no later client finds the successor.
TEST(HelperScriptTest, TheTeardownRemovesTheSessionFileOnlyWhileItNamesThisSession) {
  const std::string script(helper_script_template());
  const auto teardown = script.find("Trace ('stopping: stop requested='");
  ASSERT_NE(teardown, std::string::npos);
  const std::string tail = script.substr(teardown);
  const auto removal = tail.find("Remove-Item -LiteralPath (Join-Path $Dir 'session')");
  ASSERT_NE(removal, std::string::npos);
  // The text from the start of the removal's line up to the call must be exactly the guard, so the
  // removal runs only when the file's first word equals $Id case-sensitively.
  const auto line = tail.rfind('\n', removal) + 1;
  EXPECT_EQ(tail.substr(line, removal - line), "if ($named -and (-split $named)[0] -ceq $Id) { ");
  EXPECT_NE(tail.find("$named = Get-Content -LiteralPath (Join-Path $Dir 'session') -Raw\n"), std::string::npos);
  // No 'session' after the removal's line means no later step deletes the file unguarded.
  EXPECT_EQ(tail.find("'session'", tail.find('\n', removal)), std::string::npos) << "removed elsewhere as well";
}

TEST(HelperScriptTest, RefusesServersThatAreNotDottedQuads) {
  // Each list must be refused: empty, a hostname, IPv6, a port suffix, one bad entry after a good
  // one, a leading zero, and a value that tries to close its quotes.
  for (const std::vector<std::string>& servers : std::vector<std::vector<std::string>>{
           {},
           {"vpn.example.com"},
           {"2001:db8::1"},
           {"203.0.113.7:443"},
           {"203.0.113.7", "1.2.3"},
           {"010.0.0.1"},
           {"1.2.3.4'); Remove-Item C:\\ -Recurse; ('"},
       }) {
    // An empty list has no back() to name, so it is labelled "none".
    SCOPED_TRACE(servers.empty() ? "none" : servers.back());
    auto script = render_helper_script(params_with("/r/s", "/r/t", servers));
    ASSERT_FALSE(script.ok());
    EXPECT_EQ(script.error().message(), "system proxy: full device mode needs an IPv4 server");
  }
}

TEST(SessionIdTest, IsTwelveLowerHexCharactersAndNewEachTime) {
  const std::string first = new_session_id();
  // Twelve lowercase hex characters; the second call only shows that two ids differ, not how they
  // are drawn.
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{12}"))) << first;
  EXPECT_NE(first, new_session_id());
}

TEST(DigestTest, UpperHexOfTheBytes) {
  // The well-known SHA-256 digests of "abc" and of empty input, checked in uppercase hex.
  EXPECT_EQ(sha256_upper_hex("abc"), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  EXPECT_EQ(sha256_upper_hex(""), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
}

}  // namespace
}  // namespace velmora::full_device
