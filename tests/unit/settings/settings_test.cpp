/*
 * Tests for the settings store. Settings::load reads settings.json from a folder into a Prefs
 * record and falls back to defaults when the file is missing, malformed or not a plain file;
 * contents it cannot read are set aside as a copy. update changes the record in memory and then
 * writes the whole record over the file; flush_with replaces the flush to disk with a test hook.
 * kDefaultFile pins the exact bytes saved for a default record, and several tests compare files
 * against it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <vector>

#include "settings/prefs_json.hpp"
#include "settings/settings.hpp"
#include "support/set_aside_copies.hpp"
#include "support/temp_dir.hpp"
#include "util/atomic_file.hpp"

namespace velmora {
namespace {
namespace fs = std::filesystem;

// This is the exact text saved for a default Prefs: two-space indent, keys in member order and no
// trailing newline.
constexpr const char* kDefaultFile = R"({
  "closeToTray": true,
  "language": "en",
  "tunMode": false,
  "split": {
    "mode": "off",
    "sites": [],
    "apps": []
  },
  "routeMode": "stealth",
  "routeVia": "auto",
  "killSwitch": false,
  "panelUrl": null,
  "panelIssued": 0,
  "panelIp": null,
  "probeKey": null,
  "lastRoute": null,
  "connectOnStart": false,
  "blockAds": false,
  "notice": null,
  "noticeDismissed": null,
  "debug": false,
  "place": null
})";

// Binary mode writes the bytes exactly as given, and the stream closes at the end of the
// statement, so the file is complete before load reads it.
void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

TEST(Settings, DefaultFileByteForByte) {
  test::TempDir dir;
  // An empty folder loads as defaults without creating the file; only the first update writes it,
  // even one that changes nothing.
  Settings s = Settings::load(dir.path());
  EXPECT_EQ(s.get(), Prefs{});
  EXPECT_FALSE(fs::exists(dir.path() / "settings.json"));
  ASSERT_TRUE(s.update([](Prefs&) {}).ok());
  EXPECT_EQ(*read_file(dir.path() / "settings.json"), kDefaultFile);
}

TEST(Settings, LoadTable) {
  struct Case {
    const char* name;
    std::string text;
    std::function<void(const Prefs&)> check;
  };
  const Prefs defaults;
  // is_default marks a file that was rejected as a whole. Most of those texts also hold a valid
  // member away from its default, such as "debug":true, and that member would show if any part of
  // the file were kept.
  auto is_default = [&](const Prefs& p) { EXPECT_EQ(p, defaults); };
  // Every member in order, each valid and away from its default.
  const std::string all_members =
      R"(false,"ru",true,["include",["a.com"],["app.exe"]],"speed","cdn",true,"https://p.example:8443/",5,)"
      R"("127.0.0.1","probe","lastroute",true,true,["n",{"en":"e"},7],"n",true,"Oslo")";
  const Case cases[] = {
      {"only debug", R"({"debug":true})",
       [](const Prefs& p) {
         Prefs want;
         want.debug = true;
         EXPECT_EQ(p, want);
       }},
      {"unknown key kept out", R"({"zzz":{"a":[1]},"tunMode":true})", [](const Prefs& p) { EXPECT_TRUE(p.tunMode); }},
      // Both values differ from the default, so keeping either one shows.
      {"duplicate key", R"({"language":"ru","language":"de"})", is_default},
      {"trailing comma", R"({"debug":true,})", is_default},
      {"text after the object", R"({"debug":true} x)", is_default},
      {"byte-order mark", "\xEF\xBB\xBF{\"debug\":true}", is_default},
      {"empty file", "", is_default},
      {"not an object", "true", is_default},
      {"routeMode capitalised", R"({"routeMode":"Stealth","debug":true})", is_default},
      {"routeMode object form", R"({"routeMode":{"speed":null}})",
       [](const Prefs& p) { EXPECT_EQ(p.routeMode, RouteMode::Speed); }},
      {"routeVia capitalised falls back alone", R"({"routeVia":"Auto","debug":true})",
       [](const Prefs& p) {
         // Unlike a bad routeMode, a bad routeVia falls back by itself while the rest of the file
         // is still read.
         EXPECT_EQ(p.routeVia, RouteVia::Auto);
         EXPECT_TRUE(p.debug);
       }},
      {"routeVia null and number", R"({"routeVia":3,"blockAds":true})",
       [](const Prefs& p) {
         EXPECT_EQ(p.routeVia, RouteVia::Auto);
         EXPECT_TRUE(p.blockAds);
       }},
      {"routeVia valid", R"({"routeVia":"stealthHy"})",
       [](const Prefs& p) { EXPECT_EQ(p.routeVia, RouteVia::StealthHy); }},
      {"tunMode null", R"({"tunMode":null,"debug":true})", is_default},
      {"language kept as is", R"({"language":"de"})", [](const Prefs& p) { EXPECT_EQ(p.language, "de"); }},
      {"panelIssued fraction", R"({"panelIssued":1.0})", is_default},
      {"panelIssued exponent", R"({"panelIssued":1e3})", is_default},
      {"panelIssued negative", R"({"panelIssued":-1})", is_default},
      {"panelIssued max", R"({"panelIssued":18446744073709551615})",
       [](const Prefs& p) { EXPECT_EQ(p.panelIssued, 18446744073709551615ULL); }},
      {"positional form", R"([false,"ru"])",
       [](const Prefs& p) {
         // A shorter positional array fills only the leading members and leaves the rest, such as
         // tunMode, at their defaults.
         EXPECT_FALSE(p.closeToTray);
         EXPECT_EQ(p.language, "ru");
         EXPECT_FALSE(p.tunMode);
       }},
      {"positional, every member", "[" + all_members + "]",
       [](const Prefs& p) {
         // The 18 elements map to members in kDefaultFile's key order: the 4th is split, the 9th
         // is panelIssued, the 15th is notice and the 18th is place. The next case shows that a
         // 19th element makes the whole array rejected.
         EXPECT_FALSE(p.closeToTray);
         EXPECT_EQ(p.split.apps, std::vector<std::string>{"app.exe"});
         EXPECT_EQ(p.routeVia, RouteVia::Cdn);
         EXPECT_EQ(p.panelIssued, 5u);
         ASSERT_TRUE(p.notice);
         EXPECT_EQ(p.notice->until, 7u);
         EXPECT_TRUE(p.debug);
         EXPECT_EQ(p.place, "Oslo");
       }},
      {"positional, one element too many", "[" + all_members + ",null]", is_default},
      {"split positional", R"({"split":["include",["a.com"]]})",
       [](const Prefs& p) {
         // A two-element positional split sets mode and sites, and apps keeps its default.
         EXPECT_EQ(p.split.mode, SplitMode::Include);
         EXPECT_EQ(p.split.sites, std::vector<std::string>{"a.com"});
       }},
      {"split sites not strings", R"({"split":{"sites":[1]}})", is_default},
      {"notice", R"({"notice":{"id":"n1","text":{"ru":"р","en":"e"},"until":5,"x":1}})",
       [](const Prefs& p) {
         // The unknown key "x" inside the notice is ignored without rejecting the notice.
         ASSERT_TRUE(p.notice);
         EXPECT_EQ(p.notice->id, "n1");
         EXPECT_EQ(p.notice->until, 5u);
       }},
      {"notice as array", R"({"notice":["n2",{"en":"e"},null]})",
       [](const Prefs& p) {
         ASSERT_TRUE(p.notice);
         EXPECT_EQ(p.notice->id, "n2");
         // A null third element reads as a notice with no until value.
         EXPECT_FALSE(p.notice->until);
       }},
      {"notice without text", R"({"notice":{"id":"n"}})", is_default},
  };
  // Each case gets a fresh folder, so no file left by an earlier case reaches a later one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    write(dir.path() / "settings.json", c.text);
    c.check(Settings::load(dir.path()).get());
  }
}

TEST(Settings, NoticeTextsWrittenInByteOrderAndUnknownKeysDropped) {
  test::TempDir dir;
  // The input has "ru" before "en" and an unknown top-level key.
  write(dir.path() / "settings.json", R"({"zzz":1,"notice":{"id":"n","text":{"ru":"б","en":"a"}}})");
  Settings s = Settings::load(dir.path());
  ASSERT_TRUE(s.update([](Prefs&) {}).ok());
  std::string saved = *read_file(dir.path() / "settings.json");
  EXPECT_EQ(saved.find("zzz"), std::string::npos);
  // Notice texts are written sorted by key bytes, so "en" comes before "ru" whatever order the
  // file held them in.
  EXPECT_LT(saved.find("\"en\""), saved.find("\"ru\""));
  // A notice without until is still saved with an explicit null.
  EXPECT_NE(saved.find("\"until\": null"), std::string::npos);
  EXPECT_NE(saved.back(), '\n');
}

TEST(Settings, FailedSaveKeepsTheChangeInMemory) {
  test::TempDir dir;
  Settings s = Settings::load(dir.path());
  // A folder put where the file should be once the store is loaded makes the save fail even for root.
  fs::create_directories(dir.path() / "settings.json" / "inside");
  // The change lands in memory before the save is tried, so a failed save still leaves killSwitch
  // set and returns an error with a non-empty message.
  auto r = s.update([](Prefs& p) { p.killSwitch = true; });
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
  EXPECT_TRUE(s.get().killSwitch);
}

// A file the client cannot read must not be lost at the first save: the page sets the language at
// every start, which used to replace every preference by the defaults at once.
TEST(Settings, UnreadableFileIsKeptAsBad) {
  const std::pair<const char*, std::string> cases[] = {
      {"malformed", R"({"debug":true,)"},
      {"empty", ""},
      {"not an object", "true"},
      {"a member of the wrong type", R"({"language":"ru","tunMode":null})"},
      {"invalid UTF-8", "{\"language\":\"\xFF\"}"},
  };
  // copy_holds searches every copy set aside next to the file. It counts only plain files, not
  // links, whose text matches exactly.
  const auto copy_holds = [](const fs::path& file, const std::string& text) {
    for (const auto& copy : test::set_aside_copies(file))
      if (fs::is_regular_file(fs::symlink_status(copy)) && test::file_text(copy) == text) return true;
    return false;
  };
  for (const auto& [name, text] : cases) {
    // Each case is repeated with every kind of older copy already in place, so setting aside must
    // neither be blocked by an older copy nor overwrite it.
    for (const auto& older : test::kOlderCopies) {
      SCOPED_TRACE(std::string(name) + ", " + older.name);
      test::TempDir dir;
      const fs::path file = dir.path() / "settings.json";
      test::plant_older_copy(file, older.kind);
      write(file, text);
      Settings s = Settings::load(dir.path());
      EXPECT_EQ(s.get(), Prefs{});
      EXPECT_TRUE(copy_holds(file, text));
      // Setting language to "en" leaves the record at its defaults, so the save must write
      // kDefaultFile while the set-aside copy still holds the unreadable text.
      ASSERT_TRUE(s.update([](Prefs& p) { p.language = "en"; }).ok());
      EXPECT_EQ(*read_file(file), kDefaultFile);
      EXPECT_TRUE(copy_holds(file, text)) << "the copy outlives the first save";
      if (older.kind == test::OlderCopy::Folder) {
        EXPECT_TRUE(test::older_folder_kept(file));
      }
    }
  }
  // A readable file, including one already in the default form, leaves no .bad copy behind.
  for (const char* readable : {R"({"debug":true})", kDefaultFile}) {
    test::TempDir dir;
    write(dir.path() / "settings.json", readable);
    Settings::load(dir.path());
    EXPECT_FALSE(fs::exists(dir.path() / "settings.json.bad")) << readable;
  }
}

// The file is the record's: a save replaces whatever it holds, an edit made by hand while the client
// runs included, even when the change leaves the record as it was.
TEST(Settings, EverySaveWritesTheRecordOverTheFile) {
  test::TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  Settings s = Settings::load(dir.path());
  ASSERT_TRUE(s.update([](Prefs& p) { p.language = "ru"; }).ok());
  const std::string saved = *read_file(file);
  // This is a hand edit made between two saves, written atomically so the store sees a complete
  // file.
  ASSERT_TRUE(write_file_atomic(file, R"({"language":"en","debug":true})").ok());
  // The value set here equals the one already in the record, yet the save still replaces the hand
  // edit with the record's bytes.
  ASSERT_TRUE(s.update([](Prefs& p) { p.language = "ru"; }).ok());
  EXPECT_EQ(*read_file(file), saved);
}

// Setters run on the main thread: a save is in the file when it returns but waits for no flush to
// disk, and a burst of saves costs at most one flush more than the one under way.
TEST(Settings, SavesWaitForNoFlushToDisk) {
  test::TempDir dir;
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  std::vector<fs::path> flushed;
  {
    Settings s = Settings::load(dir.path());
    // The hook blocks until it is released, so any flush stays stuck. If an update waited for a
    // flush, the loop below would hang.
    s.flush_with([&](const fs::path& file) {
      std::unique_lock lock(mutex);
      flushed.push_back(file);
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    });
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(s.update([&](Prefs& p) { p.place = std::to_string(i); }).ok());
    EXPECT_EQ(s.get().place, "99");
    // A fresh load sees "99" while the flush is still blocked, so each save reaches the file
    // without waiting for the flush.
    EXPECT_EQ(Settings::load(dir.path()).get().place, "99");
    std::unique_lock lock(mutex);
    // Release happens only after the hook has been entered at least once. When the block ends, the
    // destroyed store waits for its last flush to finish.
    changed.wait(lock, [&] { return !flushed.empty(); });
    released = true;
    changed.notify_all();
  }
  // The store waited for its last flush when it went.
  ASSERT_FALSE(flushed.empty());
  // At most two flushes run for the 100 saves: the one under way and one more for the whole burst.
  EXPECT_LE(flushed.size(), 2u);
  EXPECT_EQ(flushed.back(), dir.path() / "settings.json");
}

TEST(Settings, RoundTripThroughTheFile) {
  test::TempDir dir;
  Settings s = Settings::load(dir.path());
  ASSERT_TRUE(s.update([](Prefs& p) {
                 p.language = "zh";
                 // The site containing a quote and a newline checks that escaping survives a write
                 // followed by a read.
                 p.split = {SplitMode::Exclude, {"a.com", "\"q\"\n"}, {"x.exe"}};
                 p.routeVia = RouteVia::Chain;
                 p.panelUrl = "https://p.example:8443/";
                 p.notice = Notice{"id", {{"en", "hi"}}, 99};
                 // An empty place must come back as empty, not as the default null.
                 p.place = "";
               }).ok());
  EXPECT_EQ(Settings::load(dir.path()).get(), s.get());
}

// Anything but a plain file at the path is set aside at load, with a line on standard error, so that
// saving is not refused at every change and each change lasts past the next start; nothing is read or
// written through a link, and nothing waits on a FIFO.
TEST(Settings, ALinkOrSpecialFileOrFolderIsSetAsideAndLaterSavesLast) {
  test::TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  const fs::path elsewhere = dir.path() / "elsewhere.json";
  const fs::path dangling = dir.path() / "never-made.json";
  ASSERT_TRUE(write_file_atomic(elsewhere, R"({"language":"zh"})").ok());
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"link to valid settings", [&] { fs::create_symlink(elsewhere, file); }},
      {"dangling link", [&] { fs::create_symlink(dangling, file); }},
      {"link to a folder", [&] { fs::create_directory_symlink(dir.path(), file); }},
      {"empty folder", [&] { fs::create_directory(file); }},
      {"folder with a file",
       [&] {
         fs::create_directory(file);
         test::write_text(file / "kept.json", R"({"debug":true})");
       }},
  };
  // The path is cleared so that each planted entry starts with nothing already there.
  for (const auto& [name, plant] : cases) {
    for (const auto& older : test::kOlderCopies) {
      SCOPED_TRACE(std::string(name) + ", " + older.name);
      fs::remove_all(file);
      test::plant_older_copy(file, older.kind);
      plant();
      // The planted type is read without following links, so set_aside_as can check that a link
      // was moved aside as a link and not as its target.
      const auto planted = fs::symlink_status(file).type();
      // stderr is captured around load alone, so the set-aside message can be checked.
      testing::internal::CaptureStderr();
      Settings s = Settings::load(dir.path());
      const std::string said = testing::internal::GetCapturedStderr();
      EXPECT_EQ(s.get(), Prefs{});
      EXPECT_TRUE(test::set_aside_as(file, planted));
      EXPECT_NE(said.find("velmora: settings.json could not be read; kept it as " + file.string() + ".bad"),
                std::string::npos)
          << said;
      if (older.kind == test::OlderCopy::Folder) {
        EXPECT_TRUE(test::older_folder_kept(file));
      }
      ASSERT_TRUE(s.update([](Prefs& p) { p.killSwitch = true; }).ok());
      struct stat st {};
      // lstat does not follow links, so this sees what the save actually left at the path: a plain
      // file with mode 0600.
      ASSERT_EQ(::lstat(file.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_TRUE(Settings::load(dir.path()).get().killSwitch) << "the change outlives the start";
    }
  }
  // The link target is unchanged and the dangling target was never created, so nothing was read or
  // written through a link.
  EXPECT_EQ(*read_file(elsewhere), R"({"language":"zh"})");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dangling)));
}

}  // namespace
}  // namespace velmora
