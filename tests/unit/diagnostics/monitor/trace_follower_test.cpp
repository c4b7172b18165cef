/*
 * Tests reading a trace log in passes, where each pass returns only the complete lines added since
 * the place reached by the last one. The TraceFollowerTest fixture gives every test a fresh
 * temporary folder and a fresh follower. Its helpers write raw bytes and run one pass at time 42.
 * The tests cover how trace_line_entry splits a line, the first look that reads only the last 4096
 * bytes, lines cut by that window, a file that is truncated or missing, bytes that are not UTF-8,
 * and lines longer than one pass can hold.
 */
#include "diagnostics/monitor/trace_follower.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace velmora {
namespace {

class TraceFollowerTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::filesystem::path file = dir.path() / "trace.log";
  TraceFollower follower;

  // Binary mode keeps "\r\n" and other bytes as written. The temporary stream is flushed and
  // closed at the end of the statement, so the next pass sees every byte.
  void write(const std::string& bytes, std::ios::openmode mode = std::ios::trunc) {
    std::ofstream(file, std::ios::binary | std::ios::out | mode) << bytes;
  }
  void append(const std::string& bytes) { write(bytes, std::ios::app); }

  // Keeps only each entry's message, which is all most tests compare.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& entry : follower.pass(file, 42)) out.push_back(entry.msg);
    return out;
  }
};

// The message is the text after the third space, even when it is empty. A line with fewer than
// three spaces gives no entry. "Failed" and "ERROR" both make a warn entry, so the match is not
// bound to one letter case. src is always "session", and at is the value passed in.
TEST(TraceLine, MessageAfterTheThirdSpaceAndItsLevel) {
  struct Case {
    const char* line;
    const char* level;  // nullptr: no entry
    const char* msg;
  };
  const Case cases[] = {
      {"2025-01-31 10:20:30 s1 network route installed", "info", "network route installed"},
      {"2025-01-31 10:20:30 s1 Route Failed to apply", "warn", "Route Failed to apply"},
      {"2025-01-31 10:20:30 s1 DNS ERROR", "warn", "DNS ERROR"},
      {"2025-01-31 10:20:30 s1 ", "info", ""},
      {"2025-01-31 10:20:30 s1", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto entry = trace_line_entry(c.line, 7);
    // ASSERT stops this case before the optional is dereferenced when no entry was expected.
    ASSERT_EQ(entry.has_value(), c.level != nullptr) << c.line;
    if (!entry) continue;
    EXPECT_EQ(entry->level, c.level) << c.line;
    EXPECT_EQ(entry->msg, c.msg) << c.line;
    EXPECT_EQ(entry->src, "session");
    EXPECT_EQ(entry->at, 7u);
  }
}

TEST_F(TraceFollowerTest, FirstPassLooksAtTheLastBytesOnly) {
  // 10000 bytes: the pass starts at byte 5904, inside a line it drops.
  std::string text;
  int n = 0;
  while (text.size() < 10000) text += "d t s line " + std::to_string(n++) + "\n";
  // Cutting to exactly 10000 bytes and forcing the last byte to be a line feed makes the last line
  // complete, whatever the loop appended.
  text.resize(10000);
  text.back() = '\n';
  write(text);
  auto got = messages();
  ASSERT_FALSE(got.empty());
  // 10000 − 4096 = 5904, so the pass starts inside the line that holds byte 5904 and drops it. The
  // first entry is the next line, with its 6-byte "d t s " prefix removed.
  const std::size_t cut = text.find('\n', 5904);
  EXPECT_EQ(got.front(), text.substr(cut + 1 + 6, text.find('\n', cut + 1) - cut - 1 - 6));
  // After a pass the place is the file's size, even though the first look skipped the bytes before
  // the window.
  EXPECT_EQ(follower.offset(), 10000u);

  // Exactly 4096 bytes are read from the start, first line included.
  TraceFollower fresh;
  // "d t s first\n" is 12 bytes, then 4083 x's and a line feed: 4096 in all. The window therefore
  // starts at byte 0, and the first line counts as whole.
  std::string small = "d t s first\n" + std::string(4096 - 12 - 1, 'x') + "\n";
  ASSERT_EQ(small.size(), 4096u);
  write(small);
  auto entries = fresh.pass(file, 1);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front().msg, "first");
}

// A line the first look's window cuts is never an entry, whether its end is there already or arrives
// over later passes; a line that starts exactly at the window is whole.
TEST_F(TraceFollowerTest, ALineCutByTheFirstLookIsNeverAnEntry) {
  struct Pass {
    std::string appended;
    std::vector<std::string> expected;
  };
  struct Case {
    const char* name;
    std::vector<Pass> passes;
  };
  const std::string exactly = "d t s first\n" + std::string(4096 - 12 - 1, 'x') + "\n";
  // 10 + 4081 + 6 = 4097 bytes with no line feed. The window starts at byte 1, inside this line,
  // so the line stays dropped after " end\n" completes it.
  const std::string cut_4097 = "d t s cut " + std::string(4097 - 10 - 6, 'y') + " t a i";
  ASSERT_EQ(cut_4097.size(), 4097u);
  // In "the window starts a line", 101 + 12 + 4084 = 4197 bytes, so the window starts at byte 101,
  // exactly on "d t s whole". In "growth in several passes", the first 5006 bytes already overrun
  // the window, and every later append extends that same cut line until its line feed arrives.
  const Case cases[] = {
      {"exactly 4096 bytes", {{exactly, {"first"}}, {"d t s next\n", {"next"}}}},
      {"4097 bytes without a line feed", {{cut_4097, {}}, {" end\nd t s next\n", {"next"}}}},
      {"a long line, a line feed, a short line",
       {{std::string(5000, 'z') + " q q q\nd t s short\n", {"short"}}, {"d t s more\n", {"more"}}}},
      {"the window starts a line",
       {{std::string(100, 'h') + "\nd t s whole\n" + std::string(4096 - 12 - 1, 'w') + "\n", {"whole"}}}},
      {"growth in several passes",
       {{"d t s " + std::string(5000, 'g'), {}},
        {std::string(3000, 'g') + " a b c", {}},
        {" d e f", {}},
        {"\nd t s after\n", {"after"}}}},
      {"a line longer than a pass",
       {{"d t s one\n", {"one"}}, {std::string(300 * 1024, 'l') + " a b c", {}}, {" d\nd t s after\n", {"after"}}}},
  };
  for (const Case& c : cases) {
    // Removing the file and forgetting the place makes each case begin as a first look at a new
    // file.
    std::filesystem::remove(file);
    follower.forget();
    for (std::size_t pass = 0; pass < c.passes.size(); ++pass) {
      append(c.passes[pass].appended);
      EXPECT_EQ(messages(), c.passes[pass].expected) << c.name << ", pass " << pass + 1;
    }
  }
}

TEST_F(TraceFollowerTest, TakesEachCompleteLineOnce) {
  // The "\r" before the line feed and the spaces around "d t s two" are trimmed, and the empty
  // line gives nothing. "d t s thr" has no line feed yet, so it waits for a later pass.
  write("d t s one\r\n  d t s two  \n\nd t s thr");
  EXPECT_EQ(messages(), (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(messages().empty());
  // The held bytes and "ee" join into "three". "d t" has too few spaces and gives no entry.
  append("ee\nd t\n");
  EXPECT_EQ(messages(), (std::vector<std::string>{"three"}));
  EXPECT_TRUE(messages().empty());

  // The helper started the file afresh: it is shorter than the place reached, so it is read again.
  write("d t s again\n");
  EXPECT_EQ(messages(), (std::vector<std::string>{"again"}));

  // Turning troubleshooting off and on forgets the place.
  follower.forget();
  // The file is within the window, so the first look after forget reads all of it again.
  EXPECT_EQ(messages(), (std::vector<std::string>{"again"}));
}

TEST_F(TraceFollowerTest, BytesThatAreNotUtf8NeverHoldItUp) {
  write("d t s bad \xff\xfe here\nd t s next\n");
  // Each of the two bad bytes becomes the same three-byte sequence, and the rest of the line and
  // the next line are still read.
  EXPECT_EQ(messages(), (std::vector<std::string>{"bad \xEF\xBF\xBD\xEF\xBF\xBD here", "next"}));
  append("d t s after\n");
  EXPECT_EQ(messages(), (std::vector<std::string>{"after"}));
}

TEST_F(TraceFollowerTest, MissingFileKeepsThePlace) {
  write("d t s one\n");
  EXPECT_EQ(messages().size(), 1u);
  std::filesystem::remove(file);
  EXPECT_TRUE(messages().empty());
  // 10 is the length of "d t s one\n"; a pass on a missing file leaves it unchanged.
  EXPECT_EQ(follower.offset(), 10u);
}

TEST_F(TraceFollowerTest, ALineLongerThanAPassIsSkippedNotReadForEver) {
  write("d t s one\n");
  EXPECT_EQ(messages().size(), 1u);
  // 300 KiB without a line feed gives no entry. Once the line feed arrives, the rest of that line
  // is still not an entry, and the line after it is read normally.
  append(std::string(300 * 1024, 'x'));
  EXPECT_TRUE(messages().empty());
  append("\nd t s after\n");
  EXPECT_EQ(messages(), (std::vector<std::string>{"after"}));
}

}  // namespace
}  // namespace velmora
