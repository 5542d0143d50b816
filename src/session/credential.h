// The login credential: the one credential-store record per login account that holds the refresh
// token between runs. Every operation is synchronous and may block inside the operating system;
// callers run it on the blocking pool.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credentials/credential_store.h"

namespace merrowin::session {

enum class CredentialErrorKind { NotFound, StorageUnavailable, SystemFailure, Undecodable, ValueTooLong };

struct CredentialError {
    CredentialErrorKind kind;
    std::string text;  // passed on to pages after "credential store failed: "
};

// Creates the record or replaces its token. A record that exists keeps its user name, alias and
// comment. On failure an existing record is left as it was.
[[nodiscard]] std::expected<void, CredentialError> store_login(platform::CredentialStore& store,
                                                               std::string_view account,
                                                               std::string_view token);

// The stored token, or none when there is no record. The caller zeroes the returned text.
[[nodiscard]] std::expected<std::optional<std::string>, CredentialError> load_login(
    platform::CredentialStore& store, std::string_view account);

// Deletes the record; a missing record counts as deleted.
[[nodiscard]] std::expected<void, CredentialError> forget_login(platform::CredentialStore& store,
                                                                std::string_view account);

// Deletes the record only while it holds exactly `token`; another token, or no record, is success.
// Not atomic: a token stored between the read and the delete is deleted with the record.
[[nodiscard]] std::expected<void, CredentialError> forget_login_if_unchanged(platform::CredentialStore& store,
                                                                             std::string_view account,
                                                                             std::string_view token);

// The same on the process's store, platform::system_credential_store().
[[nodiscard]] std::expected<void, CredentialError> store_login(std::string_view account,
                                                               std::string_view token);
[[nodiscard]] std::expected<std::optional<std::string>, CredentialError> load_login(std::string_view account);
[[nodiscard]] std::expected<void, CredentialError> forget_login(std::string_view account);
[[nodiscard]] std::expected<void, CredentialError> forget_login_if_unchanged(std::string_view account,
                                                                             std::string_view token);

}  // namespace merrowin::session
