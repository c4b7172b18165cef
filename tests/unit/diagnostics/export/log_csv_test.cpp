/*
 * Tests the CSV export of the app log: ISO 8601 UTC times with milliseconds, RFC 4180 quoting,
 * neutralising of cells a spreadsheet would read as formulas, and redaction done before quoting.
 * It also covers the choice of the file's stamp and the write into a downloads folder. Output is
 * checked either as exact text or by parsing it back with read_csv, which shares no code with the
 * writer.
 */
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "diagnostics/export/log_csv.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// An RFC 4180 reader, written apart from the writer: rows of cells.
std::vector<std::vector<std::string>> read_csv(std::string_view text) {
  // Parsing starts with one open row; every line feed outside quotes closes the current row and
  // opens a new one.
  std::vector<std::vector<std::string>> rows(1);
  std::string cell;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes, a doubled quote is one literal quote, and a single quote ends the quoted
      // part.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(std::move(cell));
      cell.clear();
    } else if (c == '\n') {
      rows.back().push_back(std::move(cell));
      cell.clear();
      rows.emplace_back();
    } else {
      cell += c;
    }
  }
  EXPECT_FALSE(quoted);
  // Text that ends in a line feed leaves one empty row open here, which is dropped; any text after
  // the last line feed fails this check.
  EXPECT_TRUE(rows.back().empty() && cell.empty()) << "the last line has no line feed";
  rows.pop_back();
  return rows;
}

// Builds a redactor with a site host and a Windows home path, plus the given secrets.
Redactor redactor_with(std::vector<std::string> secrets) {
  Endpoints e;
  e.site_host = "velmora.app";
  Redactor r = redaction_allowlist(e, {}, {}, std::move(secrets));
  r.home = "C:\\Users\\Bob";
  return r;
}

// Entries default to time 0, source app and level info.
LogEntry entry(std::string msg, std::uint64_t at = 0) { return LogEntry{at, "app", "info", std::move(msg)}; }

TEST(LogCsv, Times) {
  // Times are milliseconds since the epoch: 1738367999123 is 2025-01-31 23:59:59 plus 123 ms. The
  // table also covers the 2000 leap day and the last millisecond of year 9999.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1738367999123, "2025-01-31T23:59:59.123Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},
      {4102444800000, "2100-01-01T00:00:00.000Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
  };
  for (const auto& [at, text] : cases) EXPECT_EQ(csv_time(at), text) << at;
}

TEST(LogCsv, EmptyLogIsTheHeaderAlone) { EXPECT_EQ(log_csv({}, redactor_with({})), "time_utc,source,level,message\n"); }

TEST(LogCsv, CellsAreQuotedOnlyWhenNeeded) {
  const std::vector<LogEntry> log = {
      entry("  plain with spaces  "),           entry("a, b"), entry("say \"hi\""), entry("two\nlines"), entry("cr\r"),
      LogEntry{1500, "xray", "warn", "core: x"}};
  // Only cells with a comma, a quote, a line feed or a carriage return are quoted, with inner
  // quotes doubled; leading and trailing spaces go out as they are. 1500 ms prints as
  // 00:00:01.500.
  EXPECT_EQ(log_csv(log, redactor_with({})),
            "time_utc,source,level,message\n"
            "1970-01-01T00:00:00.000Z,app,info,  plain with spaces  \n"
            "1970-01-01T00:00:00.000Z,app,info,\"a, b\"\n"
            "1970-01-01T00:00:00.000Z,app,info,\"say \"\"hi\"\"\"\n"
            "1970-01-01T00:00:00.000Z,app,info,\"two\nlines\"\n"
            "1970-01-01T00:00:00.000Z,app,info,\"cr\r\"\n"
            "1970-01-01T00:00:01.500Z,xray,warn,core: x\n");
}

TEST(LogCsv, FormulasAreNeutralised) {
  const std::vector<LogEntry> log = {
      entry("=HYPERLINK(\"http://x\")"), entry("+1"), entry("-2"), entry("@SUM(A1)"), entry("\tTAB"), entry("a=b")};
  const auto rows = read_csv(log_csv(log, redactor_with({})));
  std::vector<std::string> messages;
  for (std::size_t i = 1; i < rows.size(); ++i) messages.push_back(rows[i][3]);
  // A leading =, +, -, @ or tab gets a single quote put in front of it; an = later in the text is
  // left as it is.
  EXPECT_EQ(messages,
            (std::vector<std::string>{"'=HYPERLINK(\"http://x\")", "'+1", "'-2", "'@SUM(A1)", "'\tTAB", "a=b"}));
}

// Each message is redacted before it is quoted: a secret with a quote or a comma in it, and the home
// path as a JSON text spells it, are still found.
TEST(LogCsv, RoundTripsWithNoSecretInIt) {
  const std::string secret = "pa\"ss,w0rd";
  const std::vector<LogEntry> log = {entry("token " + secret + " sent"), entry("{\"dir\":\"C:\\\\Users\\\\Bob\\\\x\"}"),
                                     entry("to 203.0.113.9:443, via s1.example.com"), entry("")};
  const std::string csv = log_csv(log, redactor_with({secret}));
  EXPECT_EQ(csv.find("pa\"ss"), std::string::npos);
  EXPECT_EQ(csv.find("pa\"\"ss"), std::string::npos);
  EXPECT_EQ(csv.find("Bob"), std::string::npos);
  const auto rows = read_csv(csv);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"time_utc", "source", "level", "message"}));
  // The secret, the home path inside a JSON string, the IP address and the host all become
  // placeholders, and the empty message stays an empty fourth cell.
  EXPECT_EQ(rows[1][3], "token [key] sent");
  EXPECT_EQ(rows[2][3], "{\"dir\":\"~\\\\x\"}");
  EXPECT_EQ(rows[3][3], "to [ip]:443, via [site]");
  EXPECT_EQ(rows[4], (std::vector<std::string>{"1970-01-01T00:00:00.000Z", "app", "info", ""}));
}

TEST(LogCsv, Stamps) {
  const std::uint64_t now = 1738367999123;  // 2025-01-31T23:59:59.123Z
  // A given stamp is kept only when it is exactly 15 characters of digits and dashes. A missing
  // stamp, a wrong length, a letter, a slash or a backslash falls back to the stamp of now.
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {"20250131-235959", "20250131-235959"},  {"---------------", "---------------"},
      {std::nullopt, "20250131-235959"},       {"20250131-23595", "20250131-235959"},
      {"20250131-2359590", "20250131-235959"}, {"20250131-23595a", "20250131-235959"},
      {"2025/131-235959", "20250131-235959"},  {"2025\\131-235959", "20250131-235959"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(export_stamp(given, now), expected) << given.value_or("none");
  // A path-like stamp never reaches the file name.
  EXPECT_EQ(export_stamp("../../x-1234567", now), "20250131-235959");
}

TEST(LogCsv, ASecondExportWithTheSameStampReplacesTheFirst) {
  test::TempDir dir;
  const fs::path downloads = dir.path() / "Downloads";
  auto first = write_log_export(downloads, "20250131-235959", "first, and longer\n");
  auto second = write_log_export(downloads, "20250131-235959", "second\n");
  auto other = write_log_export(downloads, "20250131-235960", "other\n");
  ASSERT_TRUE(first && second && other);
  // The file is named velmora-log-<stamp>.csv, so the same stamp names the same file, and the
  // shorter second content replaces the first entirely.
  EXPECT_EQ(*first, downloads / "velmora-log-20250131-235959.csv");
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(test::file_text(*second), "second\n");
  EXPECT_EQ(test::file_text(*other), "other\n");
  // Only the two export files remain in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(downloads), fs::directory_iterator()), 2) << "no temporary file left";
}

TEST(LogCsv, FolderThatCannotHoldTheFileIsAnIoError) {
  test::TempDir dir;
  const fs::path not_a_folder = dir.path() / "Downloads";
  std::ofstream(not_a_folder) << "a file";
  // A plain file where the folder should be gives an Io error whose message starts with io:.
  auto written = write_log_export(not_a_folder, "20250131-235959", "x\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), ErrorKind::Io);
  EXPECT_TRUE(written.error().message().starts_with("io: ")) << written.error().message();

  // A folder in the file's place is not replaced, and no temporary file stays behind.
  const fs::path downloads = dir.path() / "Real";
  fs::create_directories(downloads / "velmora-log-20250131-235959.csv");
  written = write_log_export(downloads, "20250131-235959", "x\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), ErrorKind::Io);
  // The folder standing in the file's place stays the only entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(downloads), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace velmora
