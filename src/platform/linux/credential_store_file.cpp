#include <iostream>

#include "platform/credential_store.hpp"
#include "platform/private_folder.hpp"
#include "util/atomic_file.hpp"
#include "util/own_file.hpp"
#include "util/strict_json.hpp"
#include "util/unicode_text.hpp"

namespace velmora::platform {
namespace fs = std::filesystem;

namespace {

constexpr const char* store_file_name = "credential-store.json";

CredentialError failed(std::string text) { return {CredentialError::Kind::Failed, std::move(text)}; }

CredentialError refused_error() { return failed("the credential store refused the request"); }

// The folder holds secrets: created owner-only, tightened when it exists, refused when it is a link.
CredentialResult<void> make_store_folder(const fs::path& folder) {
  if (!folder.is_absolute()) return failed("the credential store's folder is not known");
  if (auto made = platform::make_private_folder(folder.parent_path(), folder.filename()); !made)
    return failed(made.error());
  return {};
}

// The whole store: target name -> {"user": ..., "secret": ...}. A missing file is an empty store.
// A damaged one, or anything but a plain file of sane size in its place (a link, a FIFO, a folder),
// would refuse every later sign-in and sign-out: it is moved aside for inspection (a link itself,
// never its target) and the store starts empty. A file that is there but cannot be read now (no
// access, an I/O error, no descriptor left) is no damage: it stays, and the store fails.
CredentialResult<json> read_store(const fs::path& file) {
  if (!file.is_absolute()) return failed("the credential store's folder is not known");
  auto bytes = read_own_file(file);
  if (!bytes && bytes.error().kind == OwnFileError::Kind::Missing) return json::object();
  if (!bytes && bytes.error().kind == OwnFileError::Kind::Unreadable)
    return failed("the credential store cannot be read");
  if (bytes) {
    auto parsed = parse_strict_json(*bytes);
    if (parsed && parsed->is_object()) return std::move(parsed).value();
  }
  auto kept = set_aside(file);
  if (!kept) return failed("the credential store is damaged and cannot be set aside (" + kept.error() + ")");
  std::cerr << "velmora: the credential store was damaged; kept it as " << kept->string()
            << " and started an empty one\n";
  return json::object();
}

CredentialResult<void> write_store(const fs::path& folder, const fs::path& file, const json& store) {
  if (auto made = make_store_folder(folder); !made) return made;
  auto written = write_file_atomic(file, dump_compact(store), {.mode = 0600});
  if (!written) return failed(written.error().text());
  return {};
}

}  // namespace

std::size_t utf16_secret_bytes(std::string_view utf8) {
  std::size_t units = 0;
  // A character beyond the first 65536 takes a surrogate pair.
  for (std::size_t at = 0; at < utf8.size();) units += next_code_point(utf8, at) > 0xFFFF ? 2 : 1;
  return units * 2;
}

FileCredentialStore::FileCredentialStore(fs::path folder)
    : folder_(std::move(folder)), file_(folder_ / store_file_name) {}

void FileCredentialStore::refuse(CredentialOp op, bool refused) {
  std::lock_guard lock(mutex_);
  unsigned bit = 1u << static_cast<unsigned>(op);
  refused_ = refused ? (refused_ | bit) : (refused_ & ~bit);
}

bool FileCredentialStore::refused(CredentialOp op) const { return (refused_ & (1u << static_cast<unsigned>(op))) != 0; }

CredentialResult<void> FileCredentialStore::open(std::string_view target) {
  std::lock_guard lock(mutex_);
  if (refused(CredentialOp::Open)) return refused_error();
  if (target.empty()) return failed("the target name is empty");
  return {};
}

CredentialResult<std::string> FileCredentialStore::get(std::string_view target) {
  std::lock_guard lock(mutex_);
  if (refused(CredentialOp::Get)) return refused_error();
  auto store = read_store(file_);
  if (!store) return std::move(store).error();
  auto entry = store->find(std::string(target));
  if (entry == store->end()) return CredentialError{CredentialError::Kind::NotFound, "no matching entry"};
  const json* secret = entry->is_object() && entry->contains("secret") ? &(*entry)["secret"] : nullptr;
  if (!secret || !secret->is_string()) return failed("the credential store is damaged");
  return secret->get<std::string>();
}

CredentialResult<void> FileCredentialStore::set(std::string_view target, std::string_view user_name,
                                                std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (refused(CredentialOp::Set)) return refused_error();
  if (utf16_secret_bytes(secret) > max_credential_secret_bytes)
    return failed("the secret is longer than the credential store allows");
  auto store = read_store(file_);
  if (!store) return std::move(store).error();
  (*store)[std::string(target)] = json{{"user", std::string(user_name)}, {"secret", std::string(secret)}};
  return write_store(folder_, file_, *store);
}

CredentialResult<void> FileCredentialStore::remove(std::string_view target) {
  std::lock_guard lock(mutex_);
  if (refused(CredentialOp::Remove)) return refused_error();
  auto store = read_store(file_);
  if (!store) return std::move(store).error();
  if (store->erase(std::string(target)) == 0)
    return CredentialError{CredentialError::Kind::NotFound, "no matching entry"};
  return write_store(folder_, file_, *store);
}

}  // namespace velmora::platform
