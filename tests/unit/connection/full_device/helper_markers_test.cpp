/*
 * Tests the readers of the marker files a full-device helper leaves in its runtime folder: the
 * session file with the current helper's id and kill-switch flag, per-id heartbeat, done and error
 * files, and the shared trace.log. Each case builds a fresh temporary folder, dates its markers
 * against one `now`, and calls a reader with that `now` and, where it takes one, a staleness
 * limit. Together they fix when a helper counts as live, silent or finished, which reason its
 * markers give, how signs of life are found between two snapshots, and that a marker that is not a
 * plain file counts as absent.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "connection/full_device/helper_markers.hpp"
#include "support/temp_dir.hpp"

namespace velmora::full_device {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A helper is live only if the session file names an id, that id has a heartbeat younger than the
// limit, and it has no done marker; with the 10 s limit, an age of 9900 ms is live but exactly 10
// s is not, and 5 s ahead of now is live while 30 s ahead is not.
TEST(HelperMarkersTest, OnlyAFreshUnfinishedSessionIsALiveHelper) {
  struct Case {
    const char* name;
    std::optional<std::string> session;                         // the session file's text
    std::optional<fs::file_time_type::duration> heartbeat_age;  // negative: written in the future
    // A done marker ends the helper even though its heartbeat is fresh.
    bool done = false;
    std::optional<bool> kill_switch;  // none: no live helper
  };
  const std::vector<Case> cases{
      {"no session file", std::nullopt, 1s, false, std::nullopt},
      {"an empty session file", std::string("\n"), 1s, false, std::nullopt},
      {"kill switch on", std::string("abc123 1\n"), 1s, false, true},
      {"kill switch off", std::string("abc123 0\n"), 1s, false, false},
      {"no flag", std::string("abc123\n"), 1s, false, false},
      {"no heartbeat", std::string("abc123 1\n"), std::nullopt, false, std::nullopt},
      {"heartbeat just under the limit", std::string("abc123 1\n"), 9900ms, false, true},
      {"heartbeat at the limit", std::string("abc123 1\n"), 10s, false, std::nullopt},
      {"heartbeat a little in the future", std::string("abc123 1\n"), -5s, false, true},
      {"heartbeat far in the future", std::string("abc123 1\n"), -30s, false, std::nullopt},
      {"finished", std::string("abc123 1\n"), 1s, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir folder;
    // One `now` both dates the heartbeat and is passed to the reader, so each age is exactly the
    // one in the case, whatever the test's own run time.
    const auto now = fs::file_time_type::clock::now();
    if (c.session) std::ofstream(folder.path() / "session") << *c.session;
    if (c.heartbeat_age) {
      std::ofstream(folder.path() / "heartbeat-abc123") << "4\n";
      fs::last_write_time(folder.path() / "heartbeat-abc123", now - *c.heartbeat_age);
    }
    if (c.done) std::ofstream(folder.path() / "done-abc123") << "ok\n";
    auto live = read_helper_session(folder.path(), "/run/client", now, 10s);
    // Presence is checked first, so a wrong answer fails here instead of dereferencing an empty
    // optional below.
    ASSERT_EQ(live.has_value(), c.kill_switch.has_value());
    if (!live) continue;
    EXPECT_EQ(live->session_id, "abc123");
    // The runtime folder is echoed from the argument, not read from the marker folder.
    EXPECT_EQ(live->runtime_dir, "/run/client");
    EXPECT_EQ(live->kill_switch, *c.kill_switch);
  }
}

// A helper replaced while its predecessor still ran may no longer be named by `session`, and one
// whose heartbeat is dated far ahead looks stale: each is still found, so a start can switch it off.
// Only a plain file is a heartbeat: anything else of that name is no helper at all.
TEST(HelperMarkersTest, EveryUnfinishedHelperIsFoundNamedOrNotFreshOrNot) {
  // What stands at a heartbeat's path: a regular file, a FIFO, a directory, or a link to a fresh
  // regular file.
  enum class Kind { File, Fifo, Folder, Link };
  struct Helper {
    std::string id;
    fs::file_time_type::duration heartbeat_age;  // negative: ahead of now
    bool done = false;
    Kind kind = Kind::File;
  };
  struct Case {
    const char* name;
    std::string session;  // the session file's text
    std::vector<Helper> helpers;
    // `named` is the live helper the session file names, `unnamed` the other live helpers, and
    // `silent` the unfinished ones whose heartbeat is stale or dated too far ahead.
    std::optional<std::string> named;
    std::vector<std::string> unnamed;
    std::vector<std::string> silent;
  };
  // Twelve-character ids; the case with "xyz" and an upper-case id shows that names of another
  // shape are not taken for helpers.
  const std::string a = "aaaaaaaaaaaa", b = "bbbbbbbbbbbb", c = "cccccccccccc", d = "dddddddddddd";
  // In the second case, with the 10 s limit: a is named and 1 s old, b is live but unnamed, c at
  // 11 s is silent, and d is dropped because of its done marker.
  const std::vector<Case> cases{
      {"only the named one", a + " 1\n", {{a, 1s}}, a, {}, {}},
      {"one named, one not, one stale, one done", a + " 1\n", {{a, 1s}, {b, 2s}, {c, 11s}, {d, 1s, true}}, a, {b}, {c}},
      {"the named one is stale, another lives", a + " 1\n", {{a, 11s}, {b, 1s}}, std::nullopt, {b}, {a}},
      {"no session file at all", "", {{b, 1s}, {c, -3s}, {d, -1h}}, std::nullopt, {b, c}, {d}},
      {"heartbeat files that name no session id", "", {{"xyz", 1s}, {"AAAAAAAAAAAA", 1s}}, std::nullopt, {}, {}},
      {"a FIFO, a folder and a link named as heartbeats",
       a + " 1\n",
       {{a, 1s}, {b, 1s, false, Kind::Fifo}, {c, 1s, false, Kind::Folder}, {d, 1s, false, Kind::Link}},
       a,
       {},
       {}},
      {"the same without a session file",
       "",
       {{b, 1s, false, Kind::Fifo}, {c, 1s, false, Kind::Folder}},
       std::nullopt,
       {},
       {}},
  };
  // Sorting makes the comparison independent of directory order; every session must also carry the
  // runtime folder passed in.
  const auto ids = [](const std::vector<FullDeviceSession>& sessions) {
    std::vector<std::string> out;
    for (const auto& session : sessions) {
      out.push_back(session.session_id);
      EXPECT_EQ(session.runtime_dir, "/run/client");
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    test::TempDir folder;
    const auto now = fs::file_time_type::clock::now();
    if (!k.session.empty()) std::ofstream(folder.path() / "session") << k.session;
    // A fresh regular file that the Link kind points to, so a reader that followed the link would
    // see a live heartbeat.
    std::ofstream(folder.path() / "fresh") << "8\n";
    for (const auto& helper : k.helpers) {
      const fs::path heartbeat = folder.path() / ("heartbeat-" + helper.id);
      switch (helper.kind) {
        case Kind::File:
          std::ofstream(heartbeat) << "8\n";
          // A negative age puts the modification time ahead of `now`.
          fs::last_write_time(heartbeat, now - helper.heartbeat_age);
          break;
        case Kind::Fifo:
          // mkfifo returns 0 on success; the FIFO has no writer.
          ASSERT_EQ(::mkfifo(heartbeat.c_str(), 0600), 0);
          break;
        case Kind::Folder:
          fs::create_directory(heartbeat);
          break;
        case Kind::Link:
          fs::create_symlink(folder.path() / "fresh", heartbeat);
          break;
      }
      if (helper.done) std::ofstream(folder.path() / ("done-" + helper.id)) << "ok\n";
    }
    // The limit is 10 s, so c at 11 s and d at an hour ahead both land in `silent`.
    const LiveHelpers live = read_live_helpers(folder.path(), "/run/client", now, 10s);
    ASSERT_EQ(live.named.has_value(), k.named.has_value());
    if (live.named) {
      EXPECT_EQ(live.named->session_id, *k.named);
      // The session text's " 1" flag turns the kill switch on.
      EXPECT_TRUE(live.named->kill_switch);
    }
    EXPECT_EQ(ids(live.unnamed), k.unnamed);
    EXPECT_EQ(ids(live.silent), k.silent);
  }
}

// read_life_signs takes a snapshot, and lived_since reports whether the heartbeat, the helper's
// own trace lines or its done marker changed after it; another session's trace line does not
// count.
TEST(HelperMarkersTest, ALiveHelperIsToldByItsHeartbeatItsTraceLinesOrItsEnd) {
  const std::string id = "0a1b2c3d4e5f";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> then;
    bool lived;
  };
  // Appends, so an earlier trace line stays in place.
  const auto trace = [](const fs::path& folder, const std::string& text) {
    std::ofstream(folder / "trace.log", std::ios::app) << text;
  };
  const std::vector<Case> cases{
      {"nothing happened", [](const fs::path&) {}, false},
      {"its heartbeat counted on", [&](const fs::path& f) { std::ofstream(f / ("heartbeat-" + id)) << "12\n"; }, true},
      {"its heartbeat was written again, the same",
       [&](const fs::path& f) { fs::last_write_time(f / ("heartbeat-" + id), fs::file_time_type::clock::now()); },
       true},
      // A coarse clock, or two writes within one tick, leave the time stamp as it was.
      {"its heartbeat counted on within the same time stamp",
       [&](const fs::path& f) {
         // The contents are rewritten and then the old stamp is restored, so only the contents
         // differ from the snapshot.
         const fs::path heartbeat = f / ("heartbeat-" + id);
         const auto stamp = fs::last_write_time(heartbeat);
         std::ofstream(heartbeat) << "9\n";
         fs::last_write_time(heartbeat, stamp);
       },
       true},
      {"it traced its stopping",
       [&](const fs::path& f) { trace(f, "2025-01-02 03:04:05.678 " + id + " stopping: stop requested=True\n"); },
       true},
      {"another session traced", [&](const fs::path& f) { trace(f, "2025-01-02 03:04:05.678 ffffffffffff x\n"); },
       false},
      {"trace.log started afresh with its line",
       [&](const fs::path& f) { std::ofstream(f / "trace.log") << "d t " << id << " y\n"; }, true},
      {"it finished", [&](const fs::path& f) { std::ofstream(f / ("done-" + id)) << "ok\n"; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir folder;
    // The heartbeat is dated an hour back, so a rewrite that stamps it with the current time moves
    // its time.
    std::ofstream(folder.path() / ("heartbeat-" + id)) << "8\n";
    fs::last_write_time(folder.path() / ("heartbeat-" + id), fs::file_time_type::clock::now() - 1h);
    // The earlier text makes trace.log longer than the one-line file that the "started afresh"
    // case writes in its place.
    trace(folder.path(), std::string(300, '-') + "\n2025-01-02 03:04:01.000 " + id + " routes set, ready\n");
    const LifeSigns before = read_life_signs(folder.path(), id);
    c.then(folder.path());
    // Each case starts from a new folder, so the snapshot and the comparison see only that case's
    // changes.
    EXPECT_EQ(lived_since(folder.path(), id, before), c.lived);
  }
}

// Each euro sign is three bytes in UTF-8.
std::string euros(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "€";
  return text;
}

// The order is error text, then done, then heartbeat: a readable error file outranks a done
// marker, and a done marker outranks a fresh heartbeat.
TEST(HelperMarkersTest, TheHelpersMarkersGiveTheReasonFirstMatchWins) {
  struct Case {
    const char* name;
    std::optional<std::string> error_file;  // contents of error-<id>
    bool done = false;
    std::optional<fs::file_time_type::duration> heartbeat_age;  // negative: written in the future
    std::optional<std::string> reason;
  };
  const std::string stopped = "the full device session stopped responding";
  // The last case is 4001 bytes plus 100 euro signs: 31 signs bring it to 4094 bytes, and a 32nd
  // would reach 4097, past the 4096 the previous case keeps, so the cut falls between characters.
  const std::vector<Case> cases{
      {"no markers at all", std::nullopt, false, std::nullopt, std::nullopt},
      {"fresh heartbeat", std::nullopt, false, 3s, std::nullopt},
      {"heartbeat just under the limit", std::nullopt, false, 14900ms, std::nullopt},
      {"stale heartbeat", std::nullopt, false, 16s, stopped},
      {"heartbeat a little in the future counts as just written", std::nullopt, false, -10s, std::nullopt},
      {"heartbeat far in the future is stale", std::nullopt, false, -60s, stopped},
      {"done beats a fresh heartbeat", std::nullopt, true, 1s, "the full device session ended"},
      {"error text, trimmed", std::string(" \twintun failed to start\r\n"), true, 1s, "wintun failed to start"},
      {"empty error file", std::string(""), false, std::nullopt, ""},
      {"an error file that is not UTF-8 is ignored", std::string("f\xff\xfe"), false, 1s, std::nullopt},
      {"a long error text is cut", std::string(5000, 'x'), false, std::nullopt, std::string(4096, 'x') + "…"},
      {"a long error text is cut between characters", std::string(4001, 'x') + euros(100), false, std::nullopt,
       std::string(4001, 'x') + euros(31) + "…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir folder;
    const std::string id = "s7";
    const auto now = fs::file_time_type::clock::now();
    if (c.error_file) std::ofstream(folder.path() / ("error-" + id)) << *c.error_file;
    // An empty done file is enough; its contents are not read.
    if (c.done) std::ofstream(folder.path() / ("done-" + id)) << "";
    if (c.heartbeat_age) {
      std::ofstream(folder.path() / ("heartbeat-" + id)) << "";
      fs::last_write_time(folder.path() / ("heartbeat-" + id), now - *c.heartbeat_age);
    }
    // Another session's error file lies beside the helper's and must not give the reason for "s7".
    std::ofstream(folder.path() / "error-other") << "another session's error";
    // With a 15 s limit, 14.9 s is fresh, 16 s is stale, 10 s ahead counts as just written, and 60
    // s ahead is stale.
    EXPECT_EQ(read_session_state(folder.path(), id, now, 15s), c.reason);
  }
}

// A planted marker never hangs the reader, fills its memory or is followed to another file.
TEST(HelperMarkersTest, MarkersThatAreNotPlainFilesCountAsAbsent) {
  // Links planted in `folder` point at a valid session text in `elsewhere`.
  test::TempDir folder, elsewhere;
  const auto now = fs::file_time_type::clock::now();
  std::ofstream(elsewhere.path() / "text") << "abc123 1\n";
  // Replaces whatever stands at the name with a FIFO, a link to /dev/zero, or a link to the valid
  // text elsewhere.
  const auto plant = [&](const std::string& name, const std::string& how) {
    const fs::path at = folder.path() / name;
    fs::remove(at);
    if (how == "fifo") {
      ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
    }
    // A read through this link would never reach an end of file.
    if (how == "zero") fs::create_symlink("/dev/zero", at);
    if (how == "link") fs::create_symlink(elsewhere.path() / "text", at);
  };
  std::ofstream(folder.path() / "heartbeat-abc123") << "4\n";
  for (const char* how : {"fifo", "zero", "link"}) {
    SCOPED_TRACE(how);
    plant("session", how);
    // A FIFO without a writer would block an open for reading, yet each kind gives no session
    // here.
    EXPECT_EQ(read_helper_session(folder.path(), "/run/client", now, 10s), std::nullopt);
    plant("error-abc123", how);
    EXPECT_EQ(read_helper_error(folder.path(), "abc123"), std::nullopt);
    // The planted error is ignored and the regular heartbeat written above is fresh, so no reason
    // is given.
    EXPECT_EQ(read_session_state(folder.path(), "abc123", now, 15s), std::nullopt);
  }
  // Nor is a heartbeat that is a link to a fresh file taken for a live helper.
  fs::remove(folder.path() / "heartbeat-abc123");
  // The link's target is a fresh regular file, and the session file below is a valid one naming
  // the id.
  fs::create_symlink(elsewhere.path() / "text", folder.path() / "heartbeat-abc123");
  fs::remove(folder.path() / "session");
  std::ofstream(folder.path() / "session") << "abc123 1\n";
  EXPECT_EQ(read_helper_session(folder.path(), "/run/client", now, 10s), std::nullopt);
  // An error file far above any message is not read at all.
  std::ofstream(folder.path() / "error-big") << std::string((std::size_t{8} << 20) + 1, 'x');
  EXPECT_EQ(read_helper_error(folder.path(), "big"), std::nullopt);
}

// The troubleshooting snapshot reads the age by the health monitor's rule: a heartbeat a little ahead
// of the clock is a live helper's, one far ahead proves nothing.
TEST(HelperMarkersTest, HeartbeatAgeFollowsTheRuleOfStaleness) {
  // `age` is what the reader reports: none when there is no usable heartbeat.
  struct Case {
    const char* name;
    std::optional<fs::file_time_type::duration> written_ago;  // negative: ahead of now
    std::optional<std::chrono::milliseconds> age;
  };
  // A heartbeat up to 15 s ahead of now reads as age 0; at 16 s ahead there is no age at all.
  const std::vector<Case> cases{
      {"no heartbeat", std::nullopt, std::nullopt},        {"written 3 s ago", 3s, 3000ms},
      {"a little ahead counts as just written", -3s, 0ms}, {"as far ahead as allowed", -15s, 0ms},
      {"further ahead than allowed", -16s, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir folder;
    const auto now = fs::file_time_type::clock::now();
    if (c.written_ago) {
      std::ofstream(folder.path() / "heartbeat-abc123") << "0\n";
      fs::last_write_time(folder.path() / "heartbeat-abc123", now - *c.written_ago);
    }
    // Unlike the other readers, this one takes no limit, so the 15 s bound lies within it.
    EXPECT_EQ(helper_heartbeat_age(folder.path(), "abc123", now), c.age);
  }
}

}  // namespace
}  // namespace velmora::full_device
