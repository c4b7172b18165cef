#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/saved_file.hpp"
#include "platform/credential_store.hpp"
#include "platform/known_folders.hpp"
#include "util/result.hpp"

namespace velmora::account {

inline constexpr std::string_view token_entry_name = "subscription-token";
inline constexpr std::string_view links_entry_name = "connection-links";
inline constexpr std::string_view credentials_file_name = "credentials.json";
// The links are cut to this much JSON before they go to the credential store (whose secrets are
// small); the private file keeps every link.
inline constexpr std::size_t max_stored_links_json = 2400;

// One named entry of the credential store, addressed as "<entry>.<service>".
class CredentialEntry {
 public:
  // Fails with Credentials and the store's text when the store cannot address the entry.
  static Result<CredentialEntry> open(platform::CredentialStore& store, std::string_view entry);
  platform::CredentialResult<std::string> get() const;
  platform::CredentialResult<void> set(std::string_view secret) const;
  platform::CredentialResult<void> remove() const;

 private:
  CredentialEntry(platform::CredentialStore& store, std::string_view entry);
  platform::CredentialStore* store_;
  std::string user_;
  std::string target_;
};

// The signed-in user's token and links, kept in the credential store, or in the private file
// credentials.json once the store has refused a value. While that file exists it holds both values
// and the store is not consulted for either. One process-wide lock covers every operation, so the
// choice between store and file and the file's read-change-write never interleave.
class CredentialStorage {
 public:
  // One line for standard error (without its line break); never holds a secret.
  using Warn = std::function<void(std::string_view line)>;

  // `folder` is where credentials.json lives; none when the application-data folder cannot be found.
  // The store must outlive this object.
  CredentialStorage(platform::CredentialStore& store, std::optional<std::filesystem::path> folder, Warn warn = {});

  Result<std::optional<std::string>> load_credentials() const;
  Result<std::vector<std::string>> saved_links() const;
  // Both values, for hiding them in text handed out. Where load_credentials and saved_links read a
  // value that is there but cannot be read, or is damaged, as absent, this is an error: hiding less is
  // never safe.
  Result<Saved> stored_secrets() const;
  Status store_key(std::string_view token) const;
  Status save_links(const std::vector<std::string>& links) const;
  // Deletes the file and both entries. A token the store cannot delete is an error even when the
  // file was there: it would be read back as still signed in.
  Status clear_credentials() const;

  std::optional<std::filesystem::path> credentials_path() const;
  std::optional<std::filesystem::path> existing_credentials_file() const;
  Result<CredentialEntry> token_entry() const;
  Result<CredentialEntry> links_entry() const;

 private:
  using Lines = std::vector<std::string>;
  Result<std::optional<std::string>> load_locked(Lines& lines) const;
  Result<std::vector<std::string>> links_locked() const;
  Status store_key_locked(std::string_view token, Lines& lines) const;
  // `for_store` is the cut list's JSON, made before the lock is taken.
  Status save_links_locked(const std::vector<std::string>& links, std::string_view for_store) const;
  Status clear_locked(Lines& lines) const;
  void emit(const Lines& lines) const;

  platform::CredentialStore* store_;
  std::optional<std::filesystem::path> folder_;
  Warn warn_;
};

// The longest leading run of the links whose JSON is at most `max_stored_links_json` bytes; a single
// link is kept however long it is.
std::vector<std::string> links_for_store(std::vector<std::string> links);

}  // namespace velmora::account
