/*
 * Keeps the token and links either in the platform credential store or, once the store refuses a
 * write, in a private credentials.json that then holds both values. Each public method takes one
 * process-wide mutex, then calls a *_locked helper that first checks for the file and otherwise
 * uses the two store entries. Warning lines are gathered under the lock and passed to warn_ only
 * after it is released. Writes to the store carry the other value across when they fall back to
 * the file.
 */
#include "account/credential_storage.hpp"

#include <iostream>
#include <mutex>

#include "account/saved_file.hpp"
#include "util/own_file.hpp"
#include "util/strict_json.hpp"

namespace velmora::account {
namespace fs = std::filesystem;

namespace {

std::mutex& storage_mutex() {
  // A single static shared by every CredentialStorage in the process, so two instances still
  // serialise.
  static std::mutex mutex;
  return mutex;
}

void write_to_stderr(std::string_view line) { std::cerr << line << '\n' << std::flush; }

AppError store_error(const platform::CredentialError& error) { return AppError::credentials(error.text); }

AppError unreadable_links() { return AppError::credentials("the saved links cannot be read"); }

}  // namespace

CredentialEntry::CredentialEntry(platform::CredentialStore& store, std::string_view entry)
    : store_(&store), user_(entry), target_(std::string(entry) + "." + platform::kAppIdentifier) {}

Result<CredentialEntry> CredentialEntry::open(platform::CredentialStore& store, std::string_view entry) {
  CredentialEntry handle(store, entry);
  // The store is probed before a handle is returned, so a handle exists only for an entry the
  // store could open.
  if (auto opened = store.open(handle.target_); !opened) return store_error(opened.error());
  return handle;
}

platform::CredentialResult<std::string> CredentialEntry::get() const { return store_->get(target_); }
platform::CredentialResult<void> CredentialEntry::set(std::string_view secret) const {
  return store_->set(target_, user_, secret);
}
platform::CredentialResult<void> CredentialEntry::remove() const { return store_->remove(target_); }

std::vector<std::string> links_for_store(std::vector<std::string> links) {
  // The array's length grows by each link's own JSON and a comma, so the cut is found in one pass over
  // the links it keeps, without serialising the list again for every link dropped.
  std::size_t length = 1;  // "[", and in the end "]" in place of the last comma
  std::size_t kept = 0;
  while (kept < links.size()) {
    length += dump_compact(json(links[kept])).size() + 1;
    if (kept > 0 && length > max_stored_links_json) break;
    ++kept;
  }
  links.resize(kept);
  return links;
}

CredentialStorage::CredentialStorage(platform::CredentialStore& store, std::optional<fs::path> folder, Warn warn)
    : store_(&store), folder_(std::move(folder)), warn_(warn ? std::move(warn) : Warn(write_to_stderr)) {}

std::optional<fs::path> CredentialStorage::credentials_path() const {
  if (!folder_) return std::nullopt;
  return *folder_ / credentials_file_name;
}

std::optional<fs::path> CredentialStorage::existing_credentials_file() const {
  auto path = credentials_path();
  if (!path) return std::nullopt;
  std::error_code ec;
  // An error reading the status leaves exists false, so a path that cannot be examined counts as
  // no file and the store is used.
  if (!fs::exists(fs::status(*path, ec))) return std::nullopt;
  return path;
}

Result<CredentialEntry> CredentialStorage::token_entry() const {
  return CredentialEntry::open(*store_, token_entry_name);
}
Result<CredentialEntry> CredentialStorage::links_entry() const {
  return CredentialEntry::open(*store_, links_entry_name);
}

void CredentialStorage::emit(const Lines& lines) const {
  for (const auto& line : lines) warn_(line);
}

Result<std::optional<std::string>> CredentialStorage::load_credentials() const {
  Lines lines;
  // The lock is released when the lambda returns, so warn_ runs unlocked and cannot deadlock by
  // calling back into this class.
  auto result = [&] {
    std::lock_guard lock(storage_mutex());
    return load_locked(lines);
  }();
  emit(lines);
  return result;
}

Result<std::vector<std::string>> CredentialStorage::saved_links() const {
  std::lock_guard lock(storage_mutex());
  return links_locked();
}

Result<Saved> CredentialStorage::stored_secrets() const {
  std::lock_guard lock(storage_mutex());
  if (auto file = existing_credentials_file()) {
    auto bytes = read_own_file(*file);
    // A file that vanishes between the existence check and the read counts as nothing stored.
    if (!bytes && bytes.error().kind == OwnFileError::Kind::Missing) return Saved{};
    if (!bytes) return AppError::credentials(bytes.error().text);
    if (auto saved = parse_saved_record(*bytes)) return std::move(*saved);
    return AppError::credentials("the private credentials file is damaged");
  }
  Saved saved;
  auto token = token_entry();
  if (!token) return std::move(token).error();
  // Not found counts as absent, but any other store error fails the call.
  if (auto held = token->get()) {
    saved.token = std::move(held).value();
  } else if (!held.error().not_found()) {
    return store_error(held.error());
  }
  auto links = links_entry();
  if (!links) return std::move(links).error();
  if (auto held = links->get()) {
    auto parsed = parse_links_json(*held);
    if (!parsed) return unreadable_links();
    saved.links = std::move(*parsed);
  } else if (!held.error().not_found()) {
    return store_error(held.error());
  }
  return saved;
}

Status CredentialStorage::store_key(std::string_view token) const {
  Lines lines;
  auto result = [&] {
    std::lock_guard lock(storage_mutex());
    return store_key_locked(token, lines);
  }();
  emit(lines);
  return result;
}

Status CredentialStorage::save_links(const std::vector<std::string>& links) const {
  // The cut list's JSON is built outside the lock. The uncut links are still passed for the file
  // path.
  const std::string for_store = links_json(links_for_store(links));
  std::lock_guard lock(storage_mutex());
  return save_links_locked(links, for_store);
}

Status CredentialStorage::clear_credentials() const {
  Lines lines;
  auto result = [&] {
    std::lock_guard lock(storage_mutex());
    return clear_locked(lines);
  }();
  emit(lines);
  return result;
}

Result<std::optional<std::string>> CredentialStorage::load_locked(Lines& lines) const {
  if (auto file = existing_credentials_file()) return read_saved(*file).token;
  auto entry = token_entry();
  if (!entry) return std::move(entry).error();
  auto token = entry->get();
  if (token) return std::optional<std::string>(std::move(token).value());
  // A store read error other than not found becomes a warning, and the result reads as signed out.
  if (!token.error().not_found()) lines.push_back("velmora: couldn't read the saved key (" + token.error().text + ")");
  return std::optional<std::string>();
}

Result<std::vector<std::string>> CredentialStorage::links_locked() const {
  if (auto file = existing_credentials_file()) return read_saved(*file).links;
  auto entry = links_entry();
  if (!entry) return std::move(entry).error();
  auto text = entry->get();
  // A read error or damaged JSON yields an empty list here, unlike stored_secrets.
  if (!text) return std::vector<std::string>();
  return parse_links_json(*text).value_or(std::vector<std::string>());
}

// A refused write creates the private file, which from then on shadows the store for both values; the
// value the store still holds is carried into it, so a sign-in never loses its token or links. When
// that value cannot be read, or is not a list of links, the file is not created: it would hide the
// value for good.
Status CredentialStorage::store_key_locked(std::string_view token, Lines& lines) const {
  // Once the file exists, the key is always written to it and never to the store.
  if (auto file = existing_credentials_file()) return save_key_to_file(*file, token);
  auto entry = token_entry();
  if (!entry) return std::move(entry).error();
  auto stored = entry->set(token);
  if (stored) return {};
  lines.push_back("velmora: credential store refused (" + stored.error().text + "); keeping the key in a private file");
  auto path = credentials_path();
  // Without an application-data folder there is nowhere to fall back to, so the store's own error
  // is returned.
  if (!path) return store_error(stored.error());
  auto links = links_entry();
  if (!links) return std::move(links).error();
  Saved saved{std::string(token), {}};
  if (auto held = links->get()) {
    auto parsed = parse_links_json(*held);
    // Links that cannot be parsed stop the fallback here, so the file is never created with them
    // lost.
    if (!parsed) return unreadable_links();
    saved.links = std::move(*parsed);
  } else if (!held.error().not_found()) {
    return store_error(held.error());
  }
  return write_saved(*path, saved);
}

// Every core start saves the links it fetched, nearly always the ones already kept: an entry that holds
// them already is not rewritten, since each rewrite is a flush to disk that the connect waits for.
Status CredentialStorage::save_links_locked(const std::vector<std::string>& links, std::string_view for_store) const {
  if (auto file = existing_credentials_file()) return save_links_to_file(*file, links);
  auto entry = links_entry();
  if (!entry) return std::move(entry).error();
  // An identical stored value skips the write; a read error just leads to the write being
  // attempted.
  if (auto held = entry->get(); held && *held == for_store) return {};
  auto stored = entry->set(for_store);
  if (stored) return {};
  auto path = credentials_path();
  if (!path) return store_error(stored.error());
  auto token = token_entry();
  if (!token) return std::move(token).error();
  // The file gets every link, not the cut list the store was refused.
  Saved saved{std::nullopt, links};
  if (auto held = token->get()) {
    saved.token = std::move(held).value();
  } else if (!held.error().not_found()) {
    return store_error(held.error());
  }
  return write_saved(*path, saved);
}

Status CredentialStorage::clear_locked(Lines& lines) const {
  auto file = existing_credentials_file();
  if (file) {
    std::error_code ec;
    fs::remove(*file, ec);
    // The file goes first; a file already gone is not an error.
    if (ec && ec != std::errc::no_such_file_or_directory) return AppError::credentials(os_error_text(ec.value()));
  }
  auto token = token_entry();
  if (!token) return std::move(token).error();
  auto links = links_entry();
  if (!links) return std::move(links).error();

  std::optional<platform::CredentialError> token_kept;
  // With no file, the first store failure is returned at once, so a failed token removal leaves
  // the links entry untried. With a file, failures become warnings.
  if (auto removed = token->remove(); !removed && !removed.error().not_found()) {
    if (!file) return store_error(removed.error());
    lines.push_back("velmora: credential store: " + removed.error().text);
    token_kept = removed.error();
  }
  if (auto removed = links->remove(); !removed && !removed.error().not_found()) {
    if (!file) return store_error(removed.error());
    lines.push_back("velmora: credential store: " + removed.error().text);
  }
  // Only a token the store kept fails the call, since that would read back as signed in; a links
  // entry the store kept is only warned about.
  if (token_kept) return store_error(*token_kept);
  return {};
}

}  // namespace velmora::account
