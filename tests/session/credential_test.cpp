// The login credential against the in-memory store, which behaves like the Windows Credential
// Manager: the record's fields, the token's encoding, the limits and every error text.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.h"
#include "platform/credentials/in_memory_credential_store.h"
#include "session/credential.h"
#include "session/credential_record.h"
#include "support/credential_store_contract.h"

namespace merrowin::session {
namespace {

using namespace std::string_literals;
using platform::InMemoryCredentialStore;
using platform::StoredCredential;
using platform::StoreOperation;
using testing::ElementsAreArray;

const std::string ACCOUNT = "https://api.example.test/merrowin";
const std::string TOKEN = "eyJhbGciOiJFZERTQSJ9.eyJzdWIiOiJ1MSJ9.c2lnbmF0dXJl";
const std::string USER_TOO_LONG = "Value of 'user' is longer than the platform limit of 513 chars";
const std::string TOKEN_TOO_LONG =
    "Value of 'password encoded as UTF-16' is longer than the platform limit of 2560 chars";
const std::string UNDECODABLE = "Password data is not valid UTF-8";

std::u16string ascii16(std::string_view text) {
    return {text.begin(), text.end()};
}

std::u16string target_of(std::string_view account) {
    return ascii16(std::string(account) + "." + std::string(config::APP_IDENTIFIER));
}

std::vector<std::uint8_t> bytes_of(const StoredCredential& record) {
    return {record.blob.bytes().begin(), record.blob.bytes().end()};
}

// A record for ACCOUNT as another tool might have left it.
StoredCredential existing_record(std::u16string user_name, std::u16string comment,
                                 std::vector<std::uint8_t> blob) {
    StoredCredential record;
    record.target_name = target_of(ACCOUNT);
    record.user_name = std::move(user_name);
    record.comment = std::move(comment);
    record.blob = platform::SecretBytes(blob);
    return record;
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

std::optional<std::string> token_in(InMemoryCredentialStore& store, const std::string& account = ACCOUNT) {
    auto token = load_login(store, account);
    EXPECT_TRUE(token.has_value()) << token.error().text;
    return token ? *token : std::nullopt;
}

class CredentialTest : public testing::Test {
protected:
    std::optional<std::string> stored_token() { return token_in(store); }

    InMemoryCredentialStore store;
};

TEST_F(CredentialTest, FirstStoreWritesTheWholeRecord) {
    ASSERT_TRUE(store_login(store, ACCOUNT, TOKEN));

    ASSERT_EQ(store.record_count(), 1u);
    auto record = store.find(target_of(ACCOUNT));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->type, platform::CREDENTIAL_TYPE_GENERIC);
    EXPECT_EQ(record->flags, 0u);
    EXPECT_EQ(record->target_name, u"https://api.example.test/merrowin." + ascii16(config::APP_IDENTIFIER));
    EXPECT_EQ(record->user_name, ascii16(ACCOUNT));
    EXPECT_EQ(record->target_alias, u"");
    EXPECT_EQ(record->comment, u"");
    EXPECT_EQ(record->persist, platform::CREDENTIAL_PERSIST_ENTERPRISE);
    ASSERT_EQ(record->blob.size(), 2 * TOKEN.size());
    EXPECT_EQ(record->blob.data()[0], 'e');
    EXPECT_EQ(record->blob.data()[1], 0);
}

TEST_F(CredentialTest, BlobIsLittleEndianUtf16WithSurrogatePairsAndNoTerminator) {
    ASSERT_TRUE(store_login(store, ACCOUNT, "a\u20AC\U0001F600"));

    EXPECT_THAT(bytes_of(*store.find(target_of(ACCOUNT))),
                ElementsAreArray<std::uint8_t>({0x61, 0x00, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE}));
}

TEST_F(CredentialTest, TokensComeBackAsStored) {
    const std::string tokens[] = {
        "", TOKEN, "\u00E6\u00F8\u00E5", "\U0001F600\U0010FFFF", "a\0b"s, repeated("x", 1280)};
    for (const auto& token : tokens) {
        ASSERT_TRUE(store_login(store, ACCOUNT, token)) << token;
        EXPECT_EQ(stored_token(), token);
    }
}

TEST_F(CredentialTest, RecordMadeByAnotherToolKeepsItsNames) {
    auto existing = existing_record(u"someone@example.test", u"made by another tool", {1, 2, 3});
    existing.target_alias = u"alias from elsewhere";
    existing.persist = platform::CREDENTIAL_PERSIST_LOCAL_MACHINE;
    store.seed(std::move(existing));

    ASSERT_TRUE(store_login(store, ACCOUNT, TOKEN));

    ASSERT_EQ(store.record_count(), 1u);
    auto record = store.find(target_of(ACCOUNT));
    EXPECT_EQ(record->user_name, u"someone@example.test");
    EXPECT_EQ(record->target_alias, u"alias from elsewhere");
    EXPECT_EQ(record->comment, u"made by another tool");
    EXPECT_EQ(record->persist, platform::CREDENTIAL_PERSIST_ENTERPRISE);
    EXPECT_EQ(stored_token(), TOKEN);
}

TEST_F(CredentialTest, UnreadableExistingRecordIsWrittenAsAFirstOne) {
    store.seed(existing_record(u"someone@example.test", u"made by another tool", {0x61, 0x00}));
    store.fail_next(StoreOperation::Read, 5);

    ASSERT_TRUE(store_login(store, ACCOUNT, TOKEN));

    auto record = store.find(target_of(ACCOUNT));
    EXPECT_EQ(record->user_name, ascii16(ACCOUNT));
    EXPECT_EQ(record->comment, u"");
}

// Limits are checked before the store is called, and leave the existing record alone.
TEST(CredentialLimitsTest, StoreRefusesOversizedOrMalformedValues) {
    struct Case {
        const char* name;
        std::string account;
        std::string token;
        std::optional<std::string> error;  // none: stored
    };
    const Case cases[] = {
        {"token of 1280 units", ACCOUNT, repeated("x", 1280), std::nullopt},
        {"token of 1281 units", ACCOUNT, repeated("x", 1281), TOKEN_TOO_LONG},
        {"1280 two-byte characters", ACCOUNT, repeated("\u00E9", 1280), std::nullopt},
        {"1280 three-byte characters", ACCOUNT, repeated("\u20AC", 1280), std::nullopt},
        {"640 characters outside the BMP", ACCOUNT, repeated("\U0001F600", 640), std::nullopt},
        {"640 outside the BMP and one more", ACCOUNT, repeated("\U0001F600", 640) + "x", TOKEN_TOO_LONG},
        {"1279 characters and a pair", ACCOUNT, repeated("\u00E9", 1279) + "\U0001F600", TOKEN_TOO_LONG},
        {"account of 513 bytes", repeated("a", 513), TOKEN, std::nullopt},
        {"account of 514 bytes", repeated("a", 514), TOKEN, USER_TOO_LONG},
        {"account of 257 two-byte characters", repeated("\u00E9", 257), TOKEN, USER_TOO_LONG},
        {"token that is not UTF-8", ACCOUNT, "abc\xFF", UNDECODABLE},
        {"surrogate written in UTF-8", ACCOUNT, "\xED\xA0\x80", UNDECODABLE},
        {"overlong UTF-8", ACCOUNT, "\xC0\xAE", UNDECODABLE},
        {"overlong three-byte UTF-8", ACCOUNT, "\xE0\x80\xAE", UNDECODABLE},
        {"beyond U+10FFFF", ACCOUNT, "\xF4\x90\x80\x80", UNDECODABLE},
        {"truncated UTF-8", ACCOUNT, "\xE2\x82", UNDECODABLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryCredentialStore store;
        ASSERT_TRUE(store_login(store, ACCOUNT, "previous"));
        std::size_t calls = store.call_count();

        auto stored = store_login(store, c.account, c.token);

        if (!c.error) {
            ASSERT_TRUE(stored) << stored.error().text;
            EXPECT_EQ(token_in(store, c.account), c.token);
            continue;
        }
        ASSERT_FALSE(stored);
        EXPECT_EQ(stored.error().text, *c.error);
        EXPECT_EQ(stored.error().kind, *c.error == UNDECODABLE ? CredentialErrorKind::Undecodable
                                                               : CredentialErrorKind::ValueTooLong);
        EXPECT_EQ(store.call_count(), calls);
        EXPECT_EQ(token_in(store), "previous");
    }
}

TEST_F(CredentialTest, EveryOperationChecksTheAccountFirst) {
    const std::string account = repeated("a", 514);
    using Operation = std::function<std::optional<CredentialError>()>;
    auto error_of = [](const auto& result) -> std::optional<CredentialError> {
        if (result) return std::nullopt;
        return result.error();
    };
    const std::pair<const char*, Operation> operations[] = {
        {"store", [&] { return error_of(store_login(store, account, TOKEN)); }},
        {"load", [&] { return error_of(load_login(store, account)); }},
        {"forget", [&] { return error_of(forget_login(store, account)); }},
        {"forget if unchanged", [&] { return error_of(forget_login_if_unchanged(store, account, TOKEN)); }},
    };
    for (const auto& [name, operation] : operations) {
        auto error = operation();
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(error->kind, CredentialErrorKind::ValueTooLong) << name;
        EXPECT_EQ(error->text, USER_TOO_LONG) << name;
    }
    EXPECT_EQ(store.call_count(), 0u);
}

TEST(CredentialRecordTest, TargetNameLimitCountsBytesAfterTheUserNameLimit) {
    struct Case {
        std::size_t account_bytes;
        std::size_t service_bytes;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {1, 32765, std::nullopt},  // "a." and the service: 32767 bytes
        {1, 32766, "Value of 'target' is longer than the platform limit of 32767 chars"},
        {514, 40000, USER_TOO_LONG},
    };
    for (const auto& c : cases) {
        auto names =
            prepare_login_record(std::string(c.account_bytes, 'a'), std::string(c.service_bytes, 's'));
        if (!c.error) {
            ASSERT_TRUE(names) << names.error().text;
            EXPECT_EQ(names->target_name.size(), 32767u);
            continue;
        }
        ASSERT_FALSE(names);
        EXPECT_EQ(names.error().kind, CredentialErrorKind::ValueTooLong);
        EXPECT_EQ(names.error().text, *c.error);
    }
}

TEST(CredentialDecodingTest, UndecodableBlobIsAnErrorAndStaysInPlace) {
    const std::vector<std::uint8_t> blobs[] = {
        {0x61},                                // odd length
        {0x61, 0x00, 0x62},                    // odd length after a whole unit
        {0x3D, 0xD8},                          // high surrogate at the end
        {0x3D, 0xD8, 0x61, 0x00},              // high surrogate before a plain unit
        {0x00, 0xDE, 0x61, 0x00},              // low surrogate alone
        {0x00, 0xDE, 0x3D, 0xD8},              // low surrogate before its high one
        {0x3D, 0xD8, 0x3D, 0xD8, 0x00, 0xDE},  // two high surrogates
    };
    for (const auto& blob : blobs) {
        SCOPED_TRACE(testing::PrintToString(blob));
        InMemoryCredentialStore store;
        store.seed(existing_record(ascii16(ACCOUNT), u"", blob));

        auto loaded = load_login(store, ACCOUNT);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().kind, CredentialErrorKind::Undecodable);
        EXPECT_EQ(loaded.error().text, UNDECODABLE);

        auto forgotten = forget_login_if_unchanged(store, ACCOUNT, TOKEN);
        ASSERT_FALSE(forgotten);
        EXPECT_EQ(forgotten.error().kind, CredentialErrorKind::Undecodable);
        EXPECT_EQ(store.record_count(), 1u);
    }
}

TEST_F(CredentialTest, MissingRecordIsNoneAndForgettingItSucceeds) {
    EXPECT_EQ(stored_token(), std::nullopt);
    EXPECT_TRUE(forget_login(store, ACCOUNT));
    EXPECT_TRUE(forget_login_if_unchanged(store, ACCOUNT, TOKEN));

    ASSERT_TRUE(store_login(store, ACCOUNT, TOKEN));
    EXPECT_TRUE(forget_login(store, ACCOUNT));
    EXPECT_TRUE(forget_login(store, ACCOUNT));
    EXPECT_EQ(stored_token(), std::nullopt);
    EXPECT_EQ(store.record_count(), 0u);
}

TEST(CredentialForgetTest, ForgetIfUnchangedDeletesOnlyTheSameToken) {
    struct Case {
        std::string given;
        bool deletes;
    };
    const Case cases[] = {
        {TOKEN, true},
        {"another.refresh.token", false},
        {TOKEN.substr(0, TOKEN.size() - 1), false},  // a prefix of the stored one
        {TOKEN + "x", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        InMemoryCredentialStore store;
        ASSERT_TRUE(store_login(store, ACCOUNT, TOKEN));

        ASSERT_TRUE(forget_login_if_unchanged(store, ACCOUNT, c.given));

        EXPECT_EQ(store.record_count(), c.deletes ? 0u : 1u);
    }
}

TEST_F(CredentialTest, RecordVanishingBeforeTheDeleteCountsAsForgotten) {
    ASSERT_TRUE(store_login(store, ACCOUNT, TOKEN));
    store.fail_next(StoreOperation::Remove, platform::WINDOWS_ERROR_NOT_FOUND);

    EXPECT_TRUE(forget_login_if_unchanged(store, ACCOUNT, TOKEN));
    EXPECT_TRUE(forget_login(store, ACCOUNT));
}

// The store failing every call, as it does for a process without a logon session.
TEST(CredentialFailureTest, StoreFailuresBecomeErrorsOfEveryOperation) {
    struct Case {
        std::uint32_t code;
        CredentialErrorKind kind;
        const char* text;
    };
    const Case cases[] = {
        {1312, CredentialErrorKind::StorageUnavailable,
         "Couldn't access platform storage: Windows ERROR_NO_SUCH_LOGON_SESSION"},
        {5, CredentialErrorKind::SystemFailure, "Platform failure: Windows error code 5"},
        {87, CredentialErrorKind::SystemFailure, "Platform failure: Windows ERROR_INVALID_PARAMETER"},
        {1004, CredentialErrorKind::SystemFailure, "Platform failure: Windows ERROR_INVALID_FLAGS"},
        {2202, CredentialErrorKind::SystemFailure, "Platform failure: Windows ERROR_BAD_USERNAME"},
        {1359, CredentialErrorKind::SystemFailure, "Platform failure: Windows error code 1359"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        InMemoryCredentialStore store;
        ASSERT_TRUE(store_login(store, ACCOUNT, TOKEN));
        store.fail_every_call(c.code);

        std::vector<std::optional<CredentialError>> errors;
        auto error_of = [&](const auto& result) {
            errors.push_back(result ? std::nullopt : std::optional(result.error()));
        };
        error_of(store_login(store, ACCOUNT, "new.refresh.token"));
        error_of(load_login(store, ACCOUNT));
        error_of(forget_login(store, ACCOUNT));
        error_of(forget_login_if_unchanged(store, ACCOUNT, TOKEN));

        for (const auto& error : errors) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind, c.kind);
            EXPECT_EQ(error->text, c.text);
        }
        store.fail_every_call(std::nullopt);
        EXPECT_EQ(token_in(store), TOKEN);
    }
}

TEST_F(CredentialTest, OneShotFailureHitsOnlyTheNextCall) {
    ASSERT_TRUE(store_login(store, ACCOUNT, TOKEN));
    store.fail_next(platform::WINDOWS_ERROR_NO_SUCH_LOGON_SESSION);

    auto forgotten = forget_login(store, ACCOUNT);
    ASSERT_FALSE(forgotten);
    EXPECT_EQ(forgotten.error().text,
              "Couldn't access platform storage: Windows ERROR_NO_SUCH_LOGON_SESSION");
    EXPECT_EQ(stored_token(), TOKEN);
}

TEST_F(CredentialTest, FailureOfTheLastStepIsReported) {
    ASSERT_TRUE(store_login(store, ACCOUNT, TOKEN));

    store.fail_next(StoreOperation::Write, platform::WINDOWS_ERROR_NOT_FOUND);
    auto stored = store_login(store, ACCOUNT, "new.refresh.token");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().kind, CredentialErrorKind::NotFound);
    EXPECT_EQ(stored.error().text, "No matching credential found");
    EXPECT_EQ(stored_token(), TOKEN);

    store.fail_next(StoreOperation::Remove, platform::WINDOWS_ERROR_NO_SUCH_LOGON_SESSION);
    auto forgotten = forget_login_if_unchanged(store, ACCOUNT, TOKEN);
    ASSERT_FALSE(forgotten);
    EXPECT_EQ(forgotten.error().kind, CredentialErrorKind::StorageUnavailable);
    EXPECT_EQ(stored_token(), TOKEN);
}

TEST(InMemoryCredentialStoreTest, BehavesAsEveryStore) {
    InMemoryCredentialStore store;
    test::expect_every_field_round_trips(store, target_of(ACCOUNT));
    test::expect_missing_records_and_flags_fail(store, target_of(ACCOUNT));
    EXPECT_EQ(store.record_count(), 0u);
}

}  // namespace
}  // namespace merrowin::session
