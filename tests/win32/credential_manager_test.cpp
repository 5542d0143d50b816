// The login credential through the real Credential Manager calls (under Wine): the record field by
// field as CredReadW returns it, what other tools left, the limits, missing records, undecodable
// blobs, and a record read back by a second process. The record is checked against wincred.h's
// own constants.
#include "platform/credentials/credential_store.h"

#include <windows.h>

#include <wincred.h>

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/win32_child_process.h"
#include "config/config.h"
#include "session/credential.h"
#include "session/credential_record.h"
#include "support/credential_store_contract.h"

namespace merrowin::session {
namespace {

using testing::ElementsAreArray;

const std::string TOKEN = "eyJhbGciOiJFZERTQSJ9.eyJzdWIiOiJ1MSJ9.c2lnbmF0dXJl";

struct CredFreeDeleter {
    void operator()(CREDENTIALW* credential) const { CredFree(credential); }
};
using Credential = std::unique_ptr<CREDENTIALW, CredFreeDeleter>;

// Each test has an account of its own, with no record left from an earlier run.
std::string fresh_account() {
    auto* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string account = std::string("https://api.example.test/") + test->name();
    EXPECT_TRUE(forget_login(account));
    return account;
}

std::wstring target_of(const std::string& account) {
    std::string target = account + "." + std::string(config::APP_IDENTIFIER);
    return {target.begin(), target.end()};
}

std::wstring wide(const std::string& ascii) {
    return {ascii.begin(), ascii.end()};
}

Credential read_raw(const std::wstring& target) {
    CREDENTIALW* raw = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw)) return nullptr;
    return Credential(raw);
}

std::wstring text(const wchar_t* value) {
    return value != nullptr ? value : L"(none)";
}

std::vector<std::uint8_t> blob_of(const CREDENTIALW& credential) {
    return {credential.CredentialBlob, credential.CredentialBlob + credential.CredentialBlobSize};
}

// Writes a record as another program would.
void write_raw(const std::wstring& target, const wchar_t* user, const wchar_t* alias, const wchar_t* comment,
               std::vector<std::uint8_t> blob, DWORD persist) {
    std::wstring target_copy = target;
    std::wstring user_copy = user, alias_copy = alias, comment_copy = comment;
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target_copy.data();
    credential.UserName = user_copy.data();
    credential.TargetAlias = alias_copy.data();
    credential.Comment = comment_copy.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = blob.data();
    credential.Persist = persist;
    ASSERT_TRUE(CredWriteW(&credential, 0)) << GetLastError();
}

// The number of records named `target`; -1 (and a failure) when the enumeration fails for another
// reason than finding none.
int records_with_target(const std::wstring& target) {
    DWORD count = 0;
    CREDENTIALW** found = nullptr;
    if (!CredEnumerateW(target.c_str(), 0, &count, &found)) {
        DWORD code = GetLastError();
        if (code == ERROR_NOT_FOUND) return 0;
        ADD_FAILURE() << "CredEnumerateW failed with " << code;
        return -1;
    }
    CredFree(found);
    return static_cast<int>(count);
}

TEST(CredentialManager, FirstStoreWritesEveryFieldOfTheRecord) {
    auto account = fresh_account();
    ASSERT_TRUE(store_login(account, TOKEN));

    auto credential = read_raw(target_of(account));
    ASSERT_TRUE(credential) << GetLastError();
    EXPECT_EQ(credential->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    EXPECT_EQ(credential->Flags, 0u);
    EXPECT_EQ(text(credential->TargetName), target_of(account));
    EXPECT_EQ(text(credential->UserName), wide(account));
    EXPECT_EQ(text(credential->TargetAlias), L"");
    EXPECT_EQ(text(credential->Comment), L"");
    EXPECT_EQ(credential->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
    ASSERT_EQ(credential->CredentialBlobSize, 2 * TOKEN.size());
    std::vector<std::uint8_t> expected;
    for (char c : TOKEN) expected.insert(expected.end(), {static_cast<std::uint8_t>(c), 0});
    EXPECT_THAT(blob_of(*credential), ElementsAreArray(expected));
    EXPECT_EQ(load_login(account).value(), TOKEN);
    EXPECT_TRUE(forget_login(account));
}

TEST(CredentialManager, StoringAgainReplacesTheOneRecord) {
    auto account = fresh_account();
    const std::string tokens[] = {"first", "\u00E6\u00F8\u00E5 \U0001F600", "",
                                  std::string(MAX_TOKEN_UNITS, 'x')};
    for (const auto& token : tokens) {
        ASSERT_TRUE(store_login(account, token));
        EXPECT_EQ(records_with_target(target_of(account)), 1);
        EXPECT_EQ(load_login(account).value(), token);
    }
    EXPECT_TRUE(forget_login(account));
}

TEST(CredentialManager, RecordOfAnotherToolKeepsItsNames) {
    auto account = fresh_account();
    write_raw(target_of(account), L"someone@example.test", L"alias from elsewhere", L"made by another tool",
              {1, 2}, CRED_PERSIST_LOCAL_MACHINE);

    ASSERT_TRUE(store_login(account, TOKEN));

    auto credential = read_raw(target_of(account));
    ASSERT_TRUE(credential);
    EXPECT_EQ(text(credential->UserName), L"someone@example.test");
    EXPECT_EQ(text(credential->TargetAlias), L"alias from elsewhere");
    EXPECT_EQ(text(credential->Comment), L"made by another tool");
    EXPECT_EQ(credential->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
    EXPECT_EQ(load_login(account).value(), TOKEN);
    EXPECT_TRUE(forget_login(account));
}

// The limits are ours (Wine enforces none, MinGW's header has a smaller blob limit than Windows):
// checked before any call, and an existing record stays as it was.
TEST(CredentialManager, LimitsAreCheckedBeforeAnyCall) {
    auto account = fresh_account();
    ASSERT_TRUE(store_login(account, "kept"));

    auto too_long = store_login(account, std::string(MAX_TOKEN_UNITS + 1, 'x'));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().kind, CredentialErrorKind::ValueTooLong);
    EXPECT_EQ(too_long.error().text,
              "Value of 'password encoded as UTF-16' is longer than the platform limit of 2560 chars");
    EXPECT_EQ(load_login(account).value(), "kept");

    std::string long_account = "https://api.example.test/" + std::string(MAX_USER_NAME_BYTES, 'a');
    auto refused = store_login(long_account, TOKEN);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "Value of 'user' is longer than the platform limit of 513 chars");
    EXPECT_EQ(records_with_target(target_of(long_account)), 0);
    EXPECT_TRUE(forget_login(account));
}

TEST(CredentialManager, MissingRecordsAndUndecodableBlobs) {
    auto account = fresh_account();
    EXPECT_EQ(load_login(account).value(), std::nullopt);
    EXPECT_TRUE(forget_login(account));
    EXPECT_TRUE(forget_login(account)) << "forgetting twice succeeds";
    EXPECT_TRUE(forget_login_if_unchanged(account, TOKEN));

    auto& store = platform::system_credential_store();
    auto target = target_of(account);
    auto read = store.read(std::u16string(target.begin(), target.end()), CRED_TYPE_GENERIC, 0);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, 1168u);
    EXPECT_EQ(read.error().description, "Windows error code 1168");

    const std::vector<std::uint8_t> undecodable[] = {
        {0x61, 0x00, 0x62}, {0x3D, 0xD8}, {0x00, 0xDC, 0x61, 0x00}};
    for (const auto& blob : undecodable) {
        write_raw(target, wide(account).c_str(), L"", L"", blob, CRED_PERSIST_ENTERPRISE);
        auto loaded = load_login(account);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().kind, CredentialErrorKind::Undecodable);
        EXPECT_EQ(loaded.error().text, "Password data is not valid UTF-8");
        EXPECT_EQ(records_with_target(target), 1) << "the record stays in place";
    }
    EXPECT_TRUE(forget_login(account));
}

TEST(CredentialManager, ForgetIfUnchangedDeletesOnlyTheSameToken) {
    auto account = fresh_account();
    ASSERT_TRUE(store_login(account, TOKEN));
    EXPECT_TRUE(forget_login_if_unchanged(account, TOKEN + "x"));
    EXPECT_EQ(load_login(account).value(), TOKEN);
    EXPECT_TRUE(forget_login_if_unchanged(account, TOKEN));
    EXPECT_EQ(load_login(account).value(), std::nullopt);
}

TEST(CredentialManager, RecordOutlivesTheProcessThatWroteIt) {
    auto account = fresh_account();
    test::Child writer(test::program_folder() / "win32_credential_helper.exe",
                       L"store " + wide(account) + L" written.by.another.process");
    ASSERT_TRUE(writer.started());
    ASSERT_EQ(writer.wait(), 0u);

    EXPECT_EQ(load_login(account).value(), "written.by.another.process");
    EXPECT_TRUE(forget_login(account));
}

// The Credential Manager reads names up to their first NUL: "name\0tail" would be the record
// "name". Such names are refused before any call, and texts with a NUL are not stored cut.
TEST(CredentialManagerStore, TextsWithAnEmbeddedNulAreRefused) {
    auto wide_target = target_of(fresh_account());
    std::u16string target(wide_target.begin(), wide_target.end());
    std::u16string with_nul = target + u'\0' + u"tail";
    auto& store = platform::system_credential_store();
    platform::StoredCredential record;
    record.target_name = target;
    record.blob = platform::SecretBytes(std::vector<std::uint8_t>{1, 2, 3});
    ASSERT_TRUE(store.write(record, 0));

    auto refused = [](const auto& result) {
        return !result && result.error().code == platform::WINDOWS_ERROR_INVALID_PARAMETER;
    };
    EXPECT_TRUE(refused(store.read(with_nul, CRED_TYPE_GENERIC, 0))) << "read";
    EXPECT_TRUE(refused(store.remove(with_nul, CRED_TYPE_GENERIC, 0))) << "remove";
    std::u16string platform::StoredCredential::*texts[] = {
        &platform::StoredCredential::target_name, &platform::StoredCredential::user_name,
        &platform::StoredCredential::target_alias, &platform::StoredCredential::comment};
    for (auto text : texts) {
        platform::StoredCredential written = record;
        written.blob = platform::SecretBytes(std::vector<std::uint8_t>{9});
        written.*text = (written.*text).empty() ? std::u16string{u'a', u'\0', u'b'} : with_nul;
        EXPECT_TRUE(refused(store.write(written, 0)));
    }
    auto kept = store.read(target, CRED_TYPE_GENERIC, 0);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->blob.size(), 3u) << "the record named by the text before the NUL is untouched";
    EXPECT_EQ(records_with_target(wide_target), 1);
    ASSERT_TRUE(store.remove(target, CRED_TYPE_GENERIC, 0));
}

// The store itself, as every store behaves; and the blob limit, which is ours here.
TEST(CredentialManagerStore, EveryFieldRoundTripsAndMissingRecordsAndFlagsFail) {
    auto wide_target = target_of(fresh_account());
    std::u16string target(wide_target.begin(), wide_target.end());
    auto& store = platform::system_credential_store();
    test::expect_every_field_round_trips(store, target);
    test::expect_missing_records_and_flags_fail(store, target);

    platform::StoredCredential written;
    written.target_name = target;
    written.blob = platform::SecretBytes(std::vector<std::uint8_t>{1, 2, 3});
    ASSERT_TRUE(store.write(written, 0));
    written.blob = platform::SecretBytes(2561);
    auto oversized = store.write(written, 0);
    ASSERT_FALSE(oversized);
    EXPECT_EQ(oversized.error().description, "Windows ERROR_INVALID_PARAMETER");
    EXPECT_EQ(store.read(target, CRED_TYPE_GENERIC, 0)->blob.size(), 3u) << "the record stays as it was";
    ASSERT_TRUE(store.remove(target, CRED_TYPE_GENERIC, 0));
}

}  // namespace
}  // namespace merrowin::session
