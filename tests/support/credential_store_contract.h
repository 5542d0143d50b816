// What every credential store does, whatever keeps its records: the in-memory store, the Secret
// Service and the Windows Credential Manager run the same checks. `target` names no record yet;
// each check leaves none behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/credentials/credential_store.h"

namespace merrowin::test {

// Every field and a blob with NULs, unpaired surrogate halves and high bytes come back as written;
// another type is another record.
inline void expect_every_field_round_trips(platform::CredentialStore& store, const std::u16string& target) {
    const std::vector<std::uint8_t> blob = {0x00, 0xFF, 0x3D, 0xD8, 0x00, 0x00, 0x0A, 0x80, 0xFE};
    platform::StoredCredential written;
    written.target_name = target;
    written.user_name = u"us\u00E9r \U0001F600";
    written.target_alias = u"an alias";
    written.comment = u"a comment";
    written.blob = platform::SecretBytes(blob);
    written.persist = platform::CREDENTIAL_PERSIST_LOCAL_MACHINE;

    ASSERT_TRUE(store.write(written, 0));
    auto read = store.read(target, platform::CREDENTIAL_TYPE_GENERIC, 0);

    ASSERT_TRUE(read) << read.error().description;
    EXPECT_THAT(std::vector(read->blob.bytes().begin(), read->blob.bytes().end()),
                testing::ElementsAreArray(blob));
    EXPECT_EQ(read->type, written.type);
    EXPECT_EQ(read->flags, written.flags);
    EXPECT_EQ(read->target_name, written.target_name);
    EXPECT_EQ(read->user_name, written.user_name);
    EXPECT_EQ(read->target_alias, written.target_alias);
    EXPECT_EQ(read->comment, written.comment);
    EXPECT_EQ(read->persist, written.persist);
    EXPECT_FALSE(store.read(target, 2, 0)) << "another type is another record";
    ASSERT_TRUE(store.remove(target, platform::CREDENTIAL_TYPE_GENERIC, 0));
}

// A missing record is WINDOWS_ERROR_NOT_FOUND to read and to remove; flags other than 0 are
// refused before anything is written.
inline void expect_missing_records_and_flags_fail(platform::CredentialStore& store,
                                                  const std::u16string& target) {
    platform::StoredCredential credential;
    credential.target_name = target;

    auto read = store.read(target, platform::CREDENTIAL_TYPE_GENERIC, 0);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, platform::WINDOWS_ERROR_NOT_FOUND);
    auto removed = store.remove(target, platform::CREDENTIAL_TYPE_GENERIC, 0);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().code, platform::WINDOWS_ERROR_NOT_FOUND);

    EXPECT_EQ(store.read(target, platform::CREDENTIAL_TYPE_GENERIC, 1).error().code,
              platform::WINDOWS_ERROR_INVALID_FLAGS);
    EXPECT_EQ(store.write(credential, 1).error().code, platform::WINDOWS_ERROR_INVALID_FLAGS);
    EXPECT_EQ(store.remove(target, platform::CREDENTIAL_TYPE_GENERIC, 1).error().code,
              platform::WINDOWS_ERROR_INVALID_FLAGS);
    EXPECT_FALSE(store.read(target, platform::CREDENTIAL_TYPE_GENERIC, 0)) << "nothing was written";
}

}  // namespace merrowin::test
