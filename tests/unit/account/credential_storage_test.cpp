#include "account/credential_storage.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <thread>

#include "account/saved_file.hpp"
#include "support/file_writes.hpp"
#include "support/files.hpp"
#include "support/set_aside_copies.hpp"
#include "support/temp_dir.hpp"
#include "util/atomic_file.hpp"

namespace velmora::account {
namespace {
namespace fs = std::filesystem;
using platform::CredentialOp;

const std::string refused_text = "the credential store refused the request";
const std::string token_target = "subscription-token.com.velmora.app";
const std::string links_target = "connection-links.com.velmora.app";

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class Credentials : public testing::Test {
 protected:
  CredentialStorage storage(std::optional<fs::path> folder) {
    return CredentialStorage(store, std::move(folder), [this](std::string_view line) { lines.emplace_back(line); });
  }
  std::optional<std::string> in_store(const std::string& target) {
    auto got = store.get(target);
    if (!got) return std::nullopt;
    return *got;
  }
  Saved file_contents() { return read_saved(file); }

  test::TempDir dir;
  platform::FileCredentialStore store{dir.path() / "store"};
  fs::path folder = dir.path() / "roaming" / "com.velmora.app";
  fs::path file = folder / "credentials.json";
  std::vector<std::string> lines;
  CredentialStorage creds = storage(folder);
};

TEST_F(Credentials, NothingStoredReadsAsNoneSilently) {
  EXPECT_EQ(*creds.load_credentials(), std::nullopt);
  EXPECT_TRUE(creds.saved_links()->empty());
  EXPECT_TRUE(lines.empty());
}

TEST_F(Credentials, StoreKeepsBothValuesWithoutAFile) {
  ASSERT_TRUE(creds.store_key("tok").ok());
  ASSERT_TRUE(creds.save_links({"vless://a", "hy2://b\"c"}).ok());
  EXPECT_EQ(*creds.load_credentials(), "tok");
  EXPECT_EQ(*creds.saved_links(), (std::vector<std::string>{"vless://a", "hy2://b\"c"}));
  EXPECT_EQ(in_store(token_target), "tok");
  EXPECT_EQ(in_store(links_target), R"(["vless://a","hy2://b\"c"])");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(lines.empty());
}

TEST_F(Credentials, UnreadableTokenEntryWarnsOnceAndReadsAsNone) {
  ASSERT_TRUE(creds.store_key("tok").ok());
  store.refuse(CredentialOp::Get);
  EXPECT_EQ(*creds.load_credentials(), std::nullopt);
  EXPECT_EQ(lines, std::vector<std::string>{"velmora: couldn't read the saved key (" + refused_text + ")"});
  EXPECT_TRUE(creds.saved_links()->empty());
  EXPECT_EQ(lines.size(), 1u);
}

// What hiding secrets needs: where the readers above see nothing, a value that is there but cannot
// be read is an error.
TEST_F(Credentials, SecretsThatCannotBeReadAreAnErrorForHidingThem) {
  EXPECT_EQ(*creds.stored_secrets(), Saved{});
  ASSERT_TRUE(creds.store_key("tok").ok());
  ASSERT_TRUE(creds.save_links({"vless://a"}).ok());
  EXPECT_EQ(*creds.stored_secrets(), (Saved{"tok", {"vless://a"}}));
  store.refuse(CredentialOp::Get);
  EXPECT_EQ(creds.stored_secrets().error(), AppError::credentials(refused_text));
  store.refuse(CredentialOp::Get, false);

  // The private file, once it exists, is the only place read.
  store.refuse(CredentialOp::Set);
  ASSERT_TRUE(creds.store_key("tok2").ok());
  EXPECT_EQ(*creds.stored_secrets(), (Saved{"tok2", {"vless://a"}}));
  write_text(file, R"({"token":"tok2","links":["vless://a",2]})");
  EXPECT_EQ(*creds.load_credentials(), std::nullopt);
  EXPECT_EQ(creds.stored_secrets().error(), AppError::credentials("the private credentials file is damaged"));
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_EQ(*creds.load_credentials(), std::nullopt);
  EXPECT_EQ(creds.stored_secrets().error().kind(), ErrorKind::Credentials);
}

// A links entry that is not a list of links is not the same as no links: the report's redactor would
// hide none of them, and a key the store refuses would carry an empty list into the private file,
// which shadows the entry from then on. Connect still reads it as none and fetches the links.
TEST_F(Credentials, ADamagedLinksEntryIsNeverHiddenLessNorOverwrittenByTheKey) {
  const std::string damaged = R"(["vless://a",)";
  ASSERT_TRUE(creds.store_key("tok").ok());
  ASSERT_TRUE(store.set(links_target, "connection-links", damaged).ok());
  const AppError unreadable = AppError::credentials("the saved links cannot be read");
  EXPECT_EQ(creds.stored_secrets().error(), unreadable);
  store.refuse(CredentialOp::Set);
  EXPECT_EQ(creds.store_key("tok2").error(), unreadable);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(in_store(links_target), damaged);
  EXPECT_EQ(*creds.load_credentials(), "tok");
  EXPECT_TRUE(creds.saved_links()->empty());
}

TEST_F(Credentials, EntryThatCannotBeOpenedIsACredentialsError) {
  store.refuse(CredentialOp::Open);
  const AppError expected = AppError::credentials(refused_text);
  EXPECT_EQ(creds.load_credentials().error(), expected);
  EXPECT_EQ(creds.saved_links().error(), expected);
  EXPECT_EQ(creds.store_key("tok").error(), expected);
  EXPECT_EQ(creds.save_links({"vless://a"}).error(), expected);
  EXPECT_EQ(creds.clear_credentials().error(), expected);
  EXPECT_EQ(expected.message(), "credential store: " + refused_text);
}

TEST_F(Credentials, RefusedKeyGoesToAPrivateFileWithTheLinksTheStoreHeld) {
  ASSERT_TRUE(creds.save_links({"vless://a"}).ok());
  store.refuse(CredentialOp::Set);
  ASSERT_TRUE(creds.store_key("tok").ok());
  EXPECT_EQ(lines, std::vector<std::string>{"velmora: credential store refused (" + refused_text +
                                            "); keeping the key in a private file"});
  EXPECT_EQ(file_contents(), (Saved{"tok", {"vless://a"}}));
  EXPECT_EQ(*read_file(file), R"({"token":"tok","links":["vless://a"]})");
  EXPECT_EQ(test::mode_of(file), 0600u);
  EXPECT_EQ(test::mode_of(folder), 0700u);
  EXPECT_FALSE(fs::exists(folder / "credentials.tmp"));
  EXPECT_EQ(*creds.load_credentials(), "tok");
  EXPECT_EQ(*creds.saved_links(), std::vector<std::string>{"vless://a"});
}

// Sign-in saves the token, then the links. A store that took the token and refused the links used to
// leave a file without a token, which then shadowed the store: the user was signed out at once.
TEST_F(Credentials, RefusedLinksCarryTheStoredTokenIntoTheFile) {
  struct Case {
    const char* name;
    std::vector<std::string> links;
    bool refuse_set;
  };
  const Case cases[] = {
      {"store_refuses", {"vless://a", "hy2://b"}, true},
      {"value_over_store_limit", {"vless://" + std::string(1300, 'x')}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir other;
    platform::FileCredentialStore fresh(other.path() / "store");
    CredentialStorage signing_in(fresh, other.path() / "app", [this](std::string_view l) { lines.emplace_back(l); });
    ASSERT_TRUE(signing_in.store_key("tok").ok());
    fresh.refuse(CredentialOp::Set, c.refuse_set);
    ASSERT_TRUE(signing_in.save_links(c.links).ok());
    EXPECT_EQ(*signing_in.load_credentials(), "tok");
    EXPECT_EQ(*signing_in.saved_links(), c.links);
    EXPECT_EQ(read_saved(other.path() / "app" / "credentials.json"), (Saved{"tok", c.links}));
  }
  EXPECT_TRUE(lines.empty()) << "the links fallback is silent";
}

TEST_F(Credentials, NoFileIsCreatedWhenTheHeldValueCannotBeRead) {
  ASSERT_TRUE(creds.store_key("tok").ok());
  store.refuse(CredentialOp::Set);
  store.refuse(CredentialOp::Get);
  EXPECT_EQ(creds.save_links({"vless://a"}).error(), AppError::credentials(refused_text));
  EXPECT_FALSE(fs::exists(file));
  store.refuse(CredentialOp::Get, false);
  EXPECT_EQ(*creds.load_credentials(), "tok");
}

TEST_F(Credentials, RefusedWriteWithoutAFolderIsACredentialsError) {
  CredentialStorage no_folder = storage(std::nullopt);
  store.refuse(CredentialOp::Set);
  EXPECT_EQ(no_folder.store_key("tok").error(), AppError::credentials(refused_text));
  EXPECT_EQ(no_folder.save_links({"vless://a"}).error(), AppError::credentials(refused_text));
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(no_folder.credentials_path(), std::nullopt);
}

TEST_F(Credentials, LinksAreCutForTheStoreOnly) {
  // Ten links whose JSON array is exactly 2401 bytes: 2 brackets, 10 * (237 + 2 quotes), 9 commas.
  std::vector<std::string> ascii;
  for (int i = 0; i < 10; ++i) ascii.push_back("vless://" + std::string(229, static_cast<char>('a' + i)));
  ASSERT_EQ(links_json(ascii).size(), 2401u);
  EXPECT_EQ(links_for_store(ascii), std::vector<std::string>(ascii.begin(), ascii.end() - 1));

  // Wide characters: 2441 bytes of JSON, and the nine links that fit in 2400 bytes also fit the store.
  std::vector<std::string> wide;
  for (int i = 0; i < 10; ++i) {
    wide.push_back("vless://" + std::string(1, static_cast<char>('a' + i)) + "#");
    for (int j = 0; j < 77; ++j) wide.back() += "\xE7\x95\x8C";
  }
  ASSERT_EQ(links_json(wide).size(), 2441u);
  ASSERT_TRUE(creds.save_links(wide).ok());
  EXPECT_EQ(*creds.saved_links(), std::vector<std::string>(wide.begin(), wide.end() - 1));
  EXPECT_FALSE(fs::exists(file));

  // The nine ASCII links are still too long for the store's 1280 UTF-16 code units: they go to the
  // private file, silently, and the file keeps all ten.
  ASSERT_TRUE(creds.save_links(ascii).ok());
  EXPECT_EQ(*creds.saved_links(), ascii);
  EXPECT_EQ(file_contents().links, ascii);
  ASSERT_TRUE(creds.save_links(wide).ok());
  EXPECT_EQ(*creds.saved_links(), wide) << "once the file exists it takes every link";
  EXPECT_TRUE(lines.empty());
}

// The cut as first written: drop the last link and serialise again until the JSON fits. Slow, but
// plainly right; the one-pass cut must give the same links.
std::vector<std::string> cut_by_reserialising(std::vector<std::string> links) {
  while (links.size() > 1 && links_json(links).size() > max_stored_links_json) links.pop_back();
  return links;
}

TEST_F(Credentials, OnePassCutMatchesDroppingLinksOneByOne) {
  auto repeat = [](std::size_t count, const std::string& link) { return std::vector<std::string>(count, link); };
  // 2 brackets, 10 links of 237 + 2 quotes, 9 commas: 2401 bytes; one byte less fits exactly.
  std::vector<std::string> edge(10, "vless://" + std::string(229, 'e'));
  std::vector<std::string> fits = edge;
  fits.back().pop_back();
  std::vector<std::string> many;
  for (int i = 0; i < 300; ++i) {
    many.push_back("vless://id@s" + std::to_string(i) + ".example.com:443#P" + std::to_string(i));
  }
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"no links", {}},
      {"one link over the limit", {"vless://" + std::string(5000, 'z')}},
      {"a long first link, then short ones", {"vless://" + std::string(2500, 'z'), "a", "b"}},
      {"2401 bytes", edge},
      {"2400 bytes", fits},
      {"escapes count as written", repeat(200, "q\"\\\n\x01/")},
      {"wide characters", repeat(300, "#\xE7\x95\x8C\xF0\x9F\x98\x80")},
      {"ill-formed UTF-8 written as replacement characters", repeat(300, "#\xFF\xC3")},
      {"many short links", many},
  };
  for (const auto& [name, links] : cases) {
    SCOPED_TRACE(name);
    const auto cut = links_for_store(links);
    EXPECT_EQ(cut, cut_by_reserialising(links));
    if (cut.size() > 1) {
      EXPECT_LE(links_json(cut).size(), max_stored_links_json);
    }
  }
  EXPECT_EQ(links_for_store(fits).size(), 10u);
  EXPECT_EQ(links_json(fits).size(), 2400u);
  EXPECT_EQ(links_for_store(edge).size(), 9u);
}

TEST_F(Credentials, OneLongLinkIsKeptWholeAndFallsBackSilently) {
  std::vector<std::string> one = {"vless://" + std::string(4992, 'z')};
  EXPECT_EQ(links_for_store(one), one);
  ASSERT_TRUE(creds.save_links(one).ok());
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(file_contents(), (Saved{std::nullopt, one}));
  EXPECT_EQ(in_store(links_target), std::nullopt);
}

TEST_F(Credentials, PresentFileTakesEveryWriteAndKeepsTheOtherValue) {
  write_saved(file, Saved{"old", {"vless://a"}}).ok();
  ASSERT_TRUE(creds.store_key("new").ok());
  EXPECT_EQ(file_contents(), (Saved{"new", {"vless://a"}}));
  ASSERT_TRUE(creds.save_links({"hy2://b"}).ok());
  EXPECT_EQ(file_contents(), (Saved{"new", {"hy2://b"}}));
  EXPECT_EQ(in_store(token_target), std::nullopt);
  EXPECT_EQ(in_store(links_target), std::nullopt);
}

// Each core start saves the links it fetched; the same links again, in the store or in the private
// file, are not written again, and changed ones are.
TEST_F(Credentials, UnchangedLinksAreNotRewritten) {
  const std::vector<std::string> links{"vless://a", "hy2://b"};
  ASSERT_TRUE(creds.save_links(links).ok());
  test::FileWrites store_writes(store.file());
  ASSERT_TRUE(creds.save_links(links).ok());
  EXPECT_EQ(store_writes.take(), 0) << "same links, in the store";
  ASSERT_TRUE(creds.save_links({"vless://a"}).ok());
  EXPECT_EQ(store_writes.take(), 1) << "changed links, in the store";
  EXPECT_EQ(*creds.saved_links(), std::vector<std::string>{"vless://a"});

  ASSERT_TRUE(write_saved(file, Saved{"tok", links}).ok());
  test::FileWrites file_writes(file);
  ASSERT_TRUE(creds.save_links(links).ok());
  EXPECT_EQ(file_writes.take(), 0) << "same links, in the file";
  ASSERT_TRUE(creds.save_links({"hy2://b"}).ok());
  EXPECT_EQ(file_writes.take(), 1) << "changed links, in the file";
  EXPECT_EQ(file_contents(), (Saved{"tok", {"hy2://b"}}));
  EXPECT_EQ(store_writes.take(), 0);
}

TEST_F(Credentials, PresentFileShadowsTheStoreEvenWhenItReadsAsEmpty) {
  ASSERT_TRUE(creds.store_key("tok").ok());
  ASSERT_TRUE(creds.save_links({"vless://a"}).ok());
  const std::pair<const char*, std::string> files[] = {
      {"links_only", R"({"links":["hy2://b"]})"},
      {"garbage", "not json"},
      {"token_twice", R"({"token":"a","token":"b","links":[]})"},
      {"token_wrong_type", R"({"token":1,"links":["hy2://b"]})"},
      {"trailing_text", R"({"token":"a","links":[]}x)"},
  };
  for (const auto& [name, text] : files) {
    SCOPED_TRACE(name);
    write_text(file, text);
    EXPECT_EQ(*creds.load_credentials(), std::nullopt);
  }
  write_text(file, R"({"links":["hy2://b"]})");
  EXPECT_EQ(*creds.saved_links(), std::vector<std::string>{"hy2://b"});

  fs::remove(file);
  fs::create_directories(file);
  EXPECT_EQ(creds.existing_credentials_file(), file);
  EXPECT_EQ(*creds.load_credentials(), std::nullopt);
  EXPECT_TRUE(creds.saved_links()->empty());
  EXPECT_EQ(creds.store_key("tok").error().kind(), ErrorKind::Credentials);
}

TEST_F(Credentials, SavedFileReading) {
  EXPECT_EQ(parse_saved(R"({"token":null,"links":[],"other":{"x":1}})"), (Saved{}));
  EXPECT_EQ(parse_saved(R"({"links":["a"],"token":"t"})"), (Saved{"t", {"a"}}));
  EXPECT_EQ(parse_saved("{}"), (Saved{}));
  EXPECT_EQ(parse_saved(R"({"token":"t","links":null})"), (Saved{}));
  EXPECT_EQ(parse_saved(R"({"token":"t","links":["a",2]})"), (Saved{}));
  EXPECT_EQ(parse_saved(R"(["t"])"), (Saved{}));
  EXPECT_EQ(serialize_saved(Saved{}), R"({"token":null,"links":[]})");
}

TEST_F(Credentials, LinksEntryThatIsNotAnArrayOfStringsReadsAsEmpty) {
  for (const char* text : {"garbage", R"({"a":1})", R"(["a",1])", "[\"a\"] x"}) {
    ASSERT_TRUE(store.set(links_target, "connection-links", text).ok());
    EXPECT_TRUE(creds.saved_links()->empty()) << text;
  }
  ASSERT_TRUE(store.set(links_target, "connection-links", " [\"a\"]\n").ok());
  EXPECT_EQ(*creds.saved_links(), std::vector<std::string>{"a"});
}

TEST_F(Credentials, ClearRemovesFileAndEntries) {
  ASSERT_TRUE(creds.store_key("tok").ok());
  ASSERT_TRUE(creds.save_links({"vless://a"}).ok());
  write_saved(file, Saved{"tok", {}}).ok();
  ASSERT_TRUE(creds.clear_credentials().ok());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(in_store(token_target), std::nullopt);
  EXPECT_EQ(in_store(links_target), std::nullopt);
  EXPECT_EQ(*creds.load_credentials(), std::nullopt);
  ASSERT_TRUE(creds.clear_credentials().ok()) << "nothing to delete is success";
  EXPECT_TRUE(lines.empty());
}

// A sign-out whose token stayed in the store used to report success while the next read found the
// token again: the user was still signed in.
TEST_F(Credentials, ClearThatCannotDeleteTheTokenFails) {
  ASSERT_TRUE(creds.store_key("tok").ok());
  write_saved(file, Saved{"tok", {}}).ok();
  store.refuse(CredentialOp::Remove);
  EXPECT_EQ(creds.clear_credentials().error(), AppError::credentials(refused_text));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(lines, (std::vector<std::string>{"velmora: credential store: " + refused_text,
                                             "velmora: credential store: " + refused_text}));
  lines.clear();
  EXPECT_EQ(creds.clear_credentials().error(), AppError::credentials(refused_text)) << "without the file";
  EXPECT_TRUE(lines.empty());
  store.refuse(CredentialOp::Remove, false);
  ASSERT_TRUE(creds.clear_credentials().ok());
  EXPECT_EQ(*creds.load_credentials(), std::nullopt);
}

TEST_F(Credentials, FileThatCannotBeDeletedStopsTheClear) {
  ASSERT_TRUE(creds.store_key("tok").ok());
  fs::create_directories(file / "inside");
  EXPECT_EQ(creds.clear_credentials().error().kind(), ErrorKind::Credentials);
  EXPECT_EQ(in_store(token_target), "tok");
}

TEST_F(Credentials, ExistingFolderIsMadePrivate) {
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms(0755));
  store.refuse(CredentialOp::Set);
  ASSERT_TRUE(creds.store_key("tok").ok());
  EXPECT_EQ(test::mode_of(folder), 0700u);
  EXPECT_EQ(test::mode_of(file), 0600u);
}

// Sign-in and route choice write at the same time; each rewrite of the file must keep the other's value.
TEST_F(Credentials, ConcurrentWritersLoseNothing) {
  write_saved(file, Saved{"t0", {}}).ok();
  constexpr int rounds = 150;
  std::thread keys([&] {
    for (int i = 1; i <= rounds; ++i) ASSERT_TRUE(creds.store_key("t" + std::to_string(i)).ok());
  });
  std::thread links([&] {
    for (int i = 1; i <= rounds; ++i) ASSERT_TRUE(creds.save_links({"vless://" + std::to_string(i)}).ok());
  });
  keys.join();
  links.join();
  EXPECT_EQ(file_contents(), (Saved{"t" + std::to_string(rounds), {"vless://" + std::to_string(rounds)}}));
}

// A damaged store file used to refuse every operation: sign-in and sign-out failed for good.
TEST(CredentialStoreStandIn, DamagedFileIsKeptAsideAndTheStoreStartsEmpty) {
  const std::pair<const char*, std::string> cases[] = {
      {"garbage", "not json"},
      {"cut short", R"({"subscription-token.com.velmora.app":{"user":"subscription-token","sec)"},
      {"not an object", R"(["a"])"},
      {"empty", ""},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    test::TempDir dir;
    platform::FileCredentialStore store(dir.path() / "store");
    CredentialStorage creds(store, dir.path() / "app", [](std::string_view) {});
    write_text(store.file(), text);
    testing::internal::CaptureStderr();
    EXPECT_EQ(*creds.load_credentials(), std::nullopt);
    const std::string said = testing::internal::GetCapturedStderr();
    const fs::path aside = store.file().string() + ".bad";
    EXPECT_EQ(said, "velmora: the credential store was damaged; kept it as " + aside.string() +
                        " and started an empty one\n");
    EXPECT_EQ(*read_file(aside), text);

    ASSERT_TRUE(creds.store_key("tok").ok());
    ASSERT_TRUE(creds.save_links({"vless://a"}).ok());
    EXPECT_EQ(*creds.load_credentials(), "tok");
    EXPECT_EQ(*creds.saved_links(), std::vector<std::string>{"vless://a"});
    ASSERT_TRUE(creds.clear_credentials().ok());
    EXPECT_EQ(*creds.load_credentials(), std::nullopt);
    EXPECT_EQ(*read_file(aside), text);
  }
}

// Each later damage is set aside too. The second used to meet the first one's copy, a folder, at the
// one name it tried: sign-in and sign-out failed for good with "the credential store is damaged".
TEST(CredentialStoreStandIn, EveryLaterDamageIsSetAsideToo) {
  test::TempDir dir;
  platform::FileCredentialStore store(dir.path() / "store");
  CredentialStorage creds(store, dir.path() / "app", [](std::string_view) {});
  const std::pair<const char*, std::function<void(const fs::path&)>> damages[] = {
      {"a folder", [](const fs::path& f) { fs::create_directories(f / "inside"); }},
      {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
      {"a cut file", [](const fs::path& f) { write_text(f, R"({"broken)"); }},
      {"a folder again", [](const fs::path& f) { fs::create_directories(f / "inside"); }},
  };
  for (const auto& [name, damage] : damages) {
    SCOPED_TRACE(name);
    fs::remove(store.file());
    damage(store.file());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(creds.store_key("tok").ok());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(*creds.load_credentials(), "tok");
    ASSERT_TRUE(creds.clear_credentials().ok());
    EXPECT_EQ(*creds.load_credentials(), std::nullopt);
  }
}

// A store file that is there but cannot be read at the moment (no access, an I/O error, here no
// descriptor left) is no damage: set aside, it would sign the user out.
TEST(CredentialStoreStandIn, AStoreThatCannotBeReadNowStaysInPlace) {
  test::TempDir dir;
  platform::FileCredentialStore store(dir.path() / "store");
  ASSERT_TRUE(store.set(token_target, "subscription-token", "tok").ok());
  const std::string before = *read_file(store.file());
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string said;
    CredentialStorage creds(store, dir.path() / "app", [&said](std::string_view line) {
      said += line;
      said += '\n';
    });
    rlimit low{};
    if (::getrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(2);
    low.rlim_cur = 64;
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(2);
    while (::dup(out[1]) >= 0) {
    }
    if (errno != EMFILE) ::_exit(2);
    auto token = creds.load_credentials();
    if (!token || token->has_value()) ::_exit(3);
    (void)!::write(out[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string said;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(said, "velmora: couldn't read the saved key (the credential store cannot be read)\n");
  EXPECT_EQ(*read_file(store.file()), before);
  EXPECT_TRUE(test::set_aside_copies(store.file()).empty());
  EXPECT_EQ(*CredentialStorage(store, dir.path() / "app").load_credentials(), "tok");
}

TEST(CredentialStoreStandIn, PrivateFileSizeLimitAndRefusals) {
  test::TempDir dir;
  platform::FileCredentialStore store(dir.path() / "store");
  ASSERT_TRUE(store.set("a.svc", "a", "secret").ok());
  EXPECT_EQ(test::mode_of(store.file()), 0600u);
  EXPECT_EQ(test::mode_of(dir.path() / "store"), 0700u);
  EXPECT_EQ(*platform::FileCredentialStore(dir.path() / "store").get("a.svc"), "secret");
  EXPECT_TRUE(store.get("b.svc").error().not_found());
  EXPECT_TRUE(store.remove("b.svc").error().not_found());

  EXPECT_EQ(platform::utf16_secret_bytes("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 10u);
  EXPECT_TRUE(store.set("a.svc", "a", std::string(1280, 'x')).ok());
  EXPECT_FALSE(store.set("a.svc", "a", std::string(1281, 'x')).ok());
  std::string emoji;
  for (int i = 0; i < 640; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_TRUE(store.set("a.svc", "a", emoji).ok()) << "1280 code units as surrogate pairs";
  EXPECT_FALSE(store.set("a.svc", "a", emoji + "x").ok());

  for (auto op : {CredentialOp::Open, CredentialOp::Get, CredentialOp::Set, CredentialOp::Remove}) {
    store.refuse(op);
    bool failed = op == CredentialOp::Open  ? !store.open("a.svc").ok()
                  : op == CredentialOp::Get ? !store.get("a.svc").ok() && !store.get("a.svc").error().not_found()
                  : op == CredentialOp::Set ? !store.set("a.svc", "a", "x").ok()
                                            : !store.remove("a.svc").ok() && !store.remove("a.svc").error().not_found();
    EXPECT_TRUE(failed);
    store.refuse(op, false);
  }
  EXPECT_TRUE(store.remove("a.svc").ok());
}

}  // namespace
}  // namespace velmora::account
