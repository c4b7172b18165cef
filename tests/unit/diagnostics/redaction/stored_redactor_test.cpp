#include <gtest/gtest.h>

#include <string>

#include "account/credential_storage.hpp"
#include "diagnostics/redaction/redactor.hpp"
#include "support/fixed_endpoints.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using platform::CredentialOp;

// The redactor of what the credential store holds: the stored token and the links' passwords.
class StoredRedactor : public ::testing::Test {
 protected:
  test::TempDir dir;
  platform::FileCredentialStore store{dir.path() / "store"};
  account::CredentialStorage storage{store, dir.path() / "data", [](std::string_view) {}};

  Result<Redactor> build() { return stored_redactor(storage, test::fixed_endpoints(), "https://Panel.Example.org/x/"); }
};

TEST_F(StoredRedactor, SignedOutThereIsNothingToHide) {
  auto built = build();
  ASSERT_TRUE(built) << built.error().message();
  EXPECT_TRUE(built->secrets.empty());
  EXPECT_EQ(built->allowed_sites.front(), "panel.example.org");
}

TEST_F(StoredRedactor, HidesTheStoredTokenAndPasswords) {
  const std::string pin = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  ASSERT_TRUE(storage.store_key("stored-token-123").ok());
  ASSERT_TRUE(
      storage.save_links({"hy2://hy-password-1@127.0.0.1:8443?obfs=salamander&obfs-password=x&pcs=" + pin}).ok());
  auto built = build();
  ASSERT_TRUE(built) << built.error().message();
  EXPECT_EQ(built->redact("stored-token-123 hy-password-1 x"), "[key] [key] x");
}

// A token the store holds but will not give would be left in the text: no redactor is made.
TEST_F(StoredRedactor, StoredValuesThatCannotBeReadAreAnError) {
  ASSERT_TRUE(storage.store_key("stored-token-123").ok());
  for (const CredentialOp op : {CredentialOp::Get, CredentialOp::Open}) {
    store.refuse(op);
    auto built = build();
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message(),
              "credential store: the saved key and links cannot be read, so they could not be hidden "
              "(the credential store refused the request)");
    store.refuse(op, false);
  }
}

}  // namespace
}  // namespace velmora
