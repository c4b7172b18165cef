/*
 * Tests the queue of diagnostic reports. post_report turns one upload's reply into a
 * ReportOutcome. queue_report writes a report as a stamped file under kPendingReportsFolder.
 * pending_report_files lists the files that qualify, and flush_pending_reports sends them oldest
 * first and removes or keeps each by its outcome. Every test shares a FakePanel behind the shared
 * test CA, a Runtime whose block_on drives the coroutines to the end, and a fixed clock kNow.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "diagnostics/report/report_queue.hpp"
#include "runtime/runtime.hpp"
#include "support/fake_panel.hpp"
#include "support/ports.hpp"
#include "support/set_aside_copies.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "util/own_file.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::PanelReply;

constexpr std::uint64_t kNow = 1'765'000'000'000;  // December 2025
// One day in milliseconds, 24 × 60 × 60 × 1000, in the same unit as kNow and the stamps in file
// names.
constexpr std::uint64_t kDay = 86'400'000;

// Binary mode writes bytes such as "\xff\xfe" unchanged. The stream closes at the end of the
// function, so the file is complete before any test reads the folder.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// directory_iterator gives no fixed order, so the names are sorted. Lexical order puts 13-digit
// zero-padded stamps in time order. Folders and links are listed too.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// app_data is the folder the functions under test are given; queue is where they keep reports
// inside it.
class ReportQueue : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path app_data = dir.path();
  fs::path queue = dir.path() / kPendingReportsFolder;
  test::FakePanel service;
  runtime::Runtime rt{2, 1};

  // Every test starts with an empty queue folder. Tests that need it missing or replaced remove it
  // first.
  void SetUp() override { fs::create_directories(queue); }

  // The fake panel's loopback URL together with the test CA file, so an upload verifies the fake
  // panel's certificate.
  ReportTarget target() const {
    return {"https://127.0.0.1:" + std::to_string(service.port()), test::TestCa::shared().ca_file()};
  }

  // With later false, no x-velmora-sent-later header is sent; the flush test shows that flushed
  // uploads carry "1".
  ReportOutcome post(std::string text, bool later = false) {
    return rt.block_on(post_report(target(), std::move(text), later));
  }
  // Staleness is judged against now, which defaults to the fixed kNow, so age limits do not depend
  // on the real clock.
  void flush(std::uint64_t now = kNow) { rt.block_on(flush_pending_reports(app_data, target(), now)); }

  // The bodies the fake panel received, in the order it received them.
  std::vector<std::string> bodies() const {
    std::vector<std::string> out;
    for (const auto& r : service.requests()) out.push_back(r.body);
    return out;
  }
};

// Only 202 counts as Accepted; a plain 200 is kept for another try. 400 and 413 are Refused, while
// 429 and 500 are kept. A reply that is not HTTP at all means Stop.
TEST_F(ReportQueue, UploadOutcomeByStatus) {
  const std::pair<PanelReply, ReportOutcome> cases[] = {
      {PanelReply::status_only(202), ReportOutcome::Accepted},
      {PanelReply::status_only(200), ReportOutcome::Keep},
      {PanelReply::status_only(400), ReportOutcome::Refused},
      {PanelReply::status_only(413), ReportOutcome::Refused},
      {PanelReply::status_only(429), ReportOutcome::Keep},
      {PanelReply::status_only(500), ReportOutcome::Keep},
      // A redirect is not followed: the report stays for later.
      {PanelReply::redirect(307, "https://127.0.0.1:1/api/report"), ReportOutcome::Keep},
      // An answer too long to read still counts by its status.
      {PanelReply::huge(1 << 20, true), ReportOutcome::Keep},
      {PanelReply::garbage(), ReportOutcome::Stop},
  };
  // Each on() replaces the reply for the path, so each post meets the reply of its own case.
  for (const auto& [reply, expected] : cases) {
    service.on("/api/report", reply);
    EXPECT_EQ(post("report"), expected);
  }
  // One request per case: post_report sends once and never retries or follows the redirect.
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  const auto& r = requests.front();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.body, "report");
  EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.header("x-velmora-report"), "1");
  EXPECT_FALSE(r.header("x-velmora-sent-later"));
  EXPECT_FALSE(r.header("user-agent"));
}

// Stop also covers uploads that never reach an HTTP answer. The first target is a refused port.
// The second has an empty CA file, so the fake panel's certificate fails verification.
TEST_F(ReportQueue, UploadWithoutAnAnswerStops) {
  test::RefusingPort refusing;
  EXPECT_EQ(rt.block_on(post_report({"https://127.0.0.1:" + std::to_string(refusing.port()), ""}, "r", false)),
            ReportOutcome::Stop);
  // A certificate nobody vouches for is no answer either.
  EXPECT_EQ(rt.block_on(post_report({"https://127.0.0.1:" + std::to_string(service.port()), ""}, "r", false)),
            ReportOutcome::Stop);
}

// Only regular files are listed: the "77.txt" folder and the "88.txt" link are both skipped. A
// name must start with a number that fits in 64 bits, followed by "-" or by ".txt" in lower case.
// A leading "+" is accepted, and anything after the "-" is ignored. "18446744073709551616" is one
// more than the largest 64-bit value, so that name is rejected.
TEST_F(ReportQueue, ListingTakesOnlyStampedPlainFiles) {
  for (const char* name : {"1765000000000-000000.txt", "+42.txt", "7.txt", "12-x-y.txt", "abc.txt", "-5.txt", "9.TXT",
                           "9.txt.bak", ".txt", "18446744073709551616.txt", "1 2.txt"})
    write_file(queue / name, "x");
  fs::create_directory(queue / "77.txt");
  write_file(dir.path() / "outside", "secret");
  fs::create_symlink(dir.path() / "outside", queue / "88.txt");

  auto found = pending_report_files(queue);
  // The listing's order is not part of its contract, so it is sorted before comparing.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  std::vector<std::pair<std::string, std::uint64_t>> got;
  for (const auto& p : found) {
    got.emplace_back(p.name, p.stamp);
    EXPECT_EQ(p.path, queue / p.name);
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint64_t>>{
                     {"+42.txt", 42}, {"12-x-y.txt", 12}, {"1765000000000-000000.txt", 1765000000000}, {"7.txt", 7}}));
}

// Names follow "%013llu-%06u.txt": the stamp padded to 13 digits, then a 6-digit number from the
// shared report_counter. The file planted under first + 1 pushes "two" one number further, and
// queue_report does not overwrite the planted file.
TEST_F(ReportQueue, QueuedFilesAreNamedAndNeverOverwritten) {
  const std::uint32_t first = report_counter.load();
  ASSERT_TRUE(queue_report(app_data, "one", kNow));
  // A file already holding the next name is left alone; the report takes the number after it.
  char taken[64];
  std::snprintf(taken, sizeof taken, "%013llu-%06u.txt", static_cast<unsigned long long>(kNow), first + 1);
  write_file(queue / taken, "earlier");
  ASSERT_TRUE(queue_report(app_data, "two", kNow));
  ASSERT_TRUE(queue_report(app_data, "three", 5));

  const auto names = names_in(queue);
  ASSERT_EQ(names.size(), 4u);
  // Stamp 5 is padded to "0000000000005", so the file queued with that stamp sorts before those
  // stamped kNow.
  EXPECT_TRUE(std::regex_match(names[0], std::regex("0000000000005-\\d{6}\\.txt"))) << names[0];
  std::vector<std::string> texts;
  for (const auto& n : names) texts.push_back(*read_own_file(queue / n));
  // Sorted by name: stamp 5 first, then the kNow files in counter order. The planted file sits
  // between "one" and "two" with its text intact.
  EXPECT_EQ(texts, (std::vector<std::string>{"three", "one", "earlier", "two"}));
  // Queued reports are readable and writable by their owner only.
  EXPECT_EQ(fs::status(queue / names[1]).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// Two limits apply. One counts files, up to kMaxQueuedReports. The other counts bytes:
// kMaxQueueBytes / kMaxReportBytes reports of the largest size fit, after which even one more byte
// is refused.
TEST_F(ReportQueue, QueueHasACap) {
  for (std::size_t i = 0; i < kMaxQueuedReports; ++i) ASSERT_TRUE(queue_report(app_data, "r", kNow));
  EXPECT_FALSE(queue_report(app_data, "one too many", kNow));
  EXPECT_EQ(names_in(queue).size(), kMaxQueuedReports);

  // The folder is removed, so queue_report must create it again before the byte limit can be
  // tested.
  fs::remove_all(queue);
  const std::string largest(kMaxReportBytes, 'x');
  for (std::uint64_t i = 0; i < kMaxQueueBytes / kMaxReportBytes; ++i)
    ASSERT_TRUE(queue_report(app_data, largest, kNow));
  EXPECT_FALSE(queue_report(app_data, "x", kNow));
}

// The file size limit is set to 1024 bytes, so a 4096-byte write fails. SIGXFSZ is ignored so that
// the write returns an error instead of ending the process. Both settings are restored before any
// assertion can stop the test.
TEST_F(ReportQueue, FullDiskLeavesNothingBehind) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ::sigaction(SIGXFSZ, &ignore, &before);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 1024;
  ::setrlimit(RLIMIT_FSIZE, &small);
  const bool kept = queue_report(app_data, std::string(4096, 'x'), kNow);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::sigaction(SIGXFSZ, &before, nullptr);
  EXPECT_FALSE(kept);
  // A write that failed leaves no partial or empty file in the queue.
  EXPECT_TRUE(names_in(queue).empty());
}

// A plain file at the queue path means the folder cannot be created, and queue_report reports
// failure rather than writing somewhere else.
TEST_F(ReportQueue, QueueFolderThatCannotBeMade) {
  fs::remove_all(queue);
  write_file(queue, "a file where the folder should be");
  EXPECT_FALSE(queue_report(app_data, "r", kNow));
}

TEST_F(ReportQueue, FlushSendsOldestFirstAndDropsOnlyTrulyStaleReports) {
  service.on("/api/report", PanelReply::status_only(202));
  // limit = 1,765,000,000,000 − 604,800,000 = 1,764,395,200,000. A stamp equal to limit is still
  // sent; limit − 1 is deleted unsent.
  const std::uint64_t limit = kNow - 7 * kDay;
  write_file(queue / (std::to_string(limit) + "-000001.txt"), "exactly seven days");
  write_file(queue / (std::to_string(limit - 1) + "-000000.txt"), "a millisecond older");
  write_file(queue / (std::to_string(kNow + kDay) + ".txt"), "from the future");
  // A zero stamp is not treated as stale even though it is far older than the limit: it is sent,
  // and sent first.
  write_file(queue / "0000000000000-000000.txt", "queued while the clock read 1970");
  write_file(queue / (std::to_string(kNow - kDay) + "-000003.txt"), "");
  write_file(queue / (std::to_string(kNow - kDay) + "-000002.txt"), "yesterday");
  // A report that is not valid text is removed without being sent. An empty report is still sent.
  write_file(queue / (std::to_string(kNow - kDay) + "-000009.txt"), "\xff\xfe not text");
  write_file(queue / "notes.txt", "left alone");
  flush();
  // Order is by stamp, and for equal stamps by counter: 000002 goes before 000003, and the future
  // stamp goes last. notes.txt has no stamp, so it is neither sent nor removed.
  EXPECT_EQ(bodies(), (std::vector<std::string>{"queued while the clock read 1970", "exactly seven days", "yesterday",
                                                "", "from the future"}));
  for (const auto& r : service.requests()) EXPECT_EQ(r.header("x-velmora-sent-later"), "1");
  EXPECT_EQ(names_in(queue), std::vector<std::string>{"notes.txt"});
}

// The first upload gets 500 (Keep), the second 413 (Refused) and the third 202. A kept report does
// not stop the flush, and only the kept file remains.
TEST_F(ReportQueue, FlushKeepsWhatTheServiceAsksToKeep) {
  int n = 0;
  service.on("/api/report", [&n](const test::RecordedRequest&) {
    return PanelReply::status_only(++n == 1 ? 500 : n == 2 ? 413 : 202);
  });
  for (int i = 0; i < 3; ++i)
    write_file(queue / (std::to_string(kNow - 3 + i) + ".txt"), "report " + std::to_string(i));
  flush();
  EXPECT_EQ(bodies(), (std::vector<std::string>{"report 0", "report 1", "report 2"}));
  EXPECT_EQ(names_in(queue), std::vector<std::string>{std::to_string(kNow - 3) + ".txt"});
}

// Stop ends the flush after the first upload, and no file is removed, not even the one whose
// upload failed.
TEST_F(ReportQueue, FlushStopsAtTheFirstUploadWithoutAnAnswer) {
  service.on("/api/report", PanelReply::garbage());
  for (int i = 0; i < 3; ++i) write_file(queue / (std::to_string(kNow - 3 + i) + ".txt"), "report");
  flush();
  EXPECT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(names_in(queue).size(), 3u);
}

// A link under a stamped name is neither sent nor removed, and the file it points at is left in
// place.
TEST_F(ReportQueue, FlushNeverReadsThroughALink) {
  service.on("/api/report", PanelReply::status_only(202));
  write_file(dir.path() / "elsewhere.txt", "not a report");
  fs::create_symlink(dir.path() / "elsewhere.txt", queue / (std::to_string(kNow) + ".txt"));
  flush();
  EXPECT_TRUE(service.requests().empty());
  EXPECT_TRUE(fs::is_symlink(queue / (std::to_string(kNow) + ".txt")));
  EXPECT_TRUE(fs::exists(dir.path() / "elsewhere.txt"));
}

// Reports too large to send, planted or left by an older client, neither count toward the queue's
// size nor stay in it: they are set aside, unsent, whatever an earlier set-aside left beside them.
TEST_F(ReportQueue, AFileTooLargeToSendIsSetAsideAndNeverFillsTheQueue) {
  // Each of the eight files first gets a leftover of the kind kOlderCopies holds at index i % its
  // size, and is then overwritten one byte over kMaxReportBytes.
  service.on("/api/report", PanelReply::status_only(202));
  const std::string huge(kMaxReportBytes + 1, 'x');
  std::vector<fs::path> huge_files;
  for (int i = 0; i < 8; ++i) {
    huge_files.push_back(queue / (std::to_string(kNow - 10 + i) + ".txt"));
    test::plant_older_copy(huge_files.back(), test::kOlderCopies[i % std::size(test::kOlderCopies)].kind);
    write_file(huge_files.back(), huge);
  }
  // Succeeds despite the eight oversized files already in the folder.
  ASSERT_TRUE(queue_report(app_data, "small", kNow));
  flush();
  EXPECT_EQ(bodies(), std::vector<std::string>{"small"});
  EXPECT_TRUE(pending_report_files(queue).empty());
  for (std::size_t i = 0; i < huge_files.size(); ++i) {
    SCOPED_TRACE(huge_files[i].filename().string());
    EXPECT_FALSE(fs::exists(huge_files[i]));
    bool kept = false;
    // Among the set-aside copies there must be a regular file of the oversized size, so the report
    // was moved aside rather than truncated.
    for (const auto& copy : test::set_aside_copies(huge_files[i]))
      kept = kept || (fs::is_regular_file(copy) && fs::file_size(copy) == huge.size());
    EXPECT_TRUE(kept);
    if (test::kOlderCopies[i % std::size(test::kOlderCopies)].kind == test::OlderCopy::Folder) {
      EXPECT_TRUE(test::older_folder_kept(huge_files[i]));
    }
  }
}

// The queue folder is a link to another folder: queue_report refuses it, flush sends nothing, and
// the other folder's file stays as it was.
TEST_F(ReportQueue, LinkedQueueFolderIsNeitherWrittenNorRead) {
  service.on("/api/report", PanelReply::status_only(202));
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directory(elsewhere);
  write_file(elsewhere / (std::to_string(kNow) + ".txt"), "not ours");
  fs::remove_all(queue);
  fs::create_directory_symlink(elsewhere, queue);
  EXPECT_FALSE(queue_report(app_data, "r", kNow));
  flush();
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{std::to_string(kNow) + ".txt"});
}

// With no queue folder the flush does not even open a connection.
TEST_F(ReportQueue, FlushWithoutAQueueFolderDoesNothing) {
  fs::remove_all(queue);
  flush();
  EXPECT_EQ(service.connections(), 0u);
}

}  // namespace
}  // namespace velmora
