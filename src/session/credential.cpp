/*
 * Stores, loads and deletes an account's login token as a generic record in a credential store.
 * Each operation first derives the record's names from the account, then makes its store calls and
 * turns store errors into `CredentialError`. A record that is not found is an ordinary outcome
 * here, not an error. The overloads without a store argument run the same code on the system's
 * store.
 */
#include "session/credential.h"

#include <sodium.h>

#include "config/config.h"
#include "session/credential_record.h"

namespace merrowin::session {
namespace {

using platform::CREDENTIAL_PERSIST_ENTERPRISE;
using platform::CREDENTIAL_TYPE_GENERIC;
using platform::WINDOWS_ERROR_NOT_FOUND;

// The one place where names are derived, so that storing, loading and forgetting the same account
// address the same record.
std::expected<LoginRecordNames, CredentialError> prepare(std::string_view account) {
    return prepare_login_record(account, config::APP_IDENTIFIER);
}

void zero(std::string& text) {
    // `sodium_memzero` is used because the compiler may drop an ordinary fill of memory that is
    // not read again. The string keeps its length; just its bytes become zero.
    sodium_memzero(text.data(), text.size());
}

// The stored token, none when there is no record.
std::expected<std::optional<std::string>, CredentialError> read_token(platform::CredentialStore& store,
                                                                      const LoginRecordNames& names) {
    auto record = store.read(names.target_name, CREDENTIAL_TYPE_GENERIC, 0);
    if (!record) {
        // "Not found" has to be told apart before the general error conversion, so that callers
        // see an empty optional and not a failure.
        if (record.error().code == WINDOWS_ERROR_NOT_FOUND) return std::nullopt;
        return std::unexpected(credential_error(record.error()));
    }
    auto token = decode_token(record->blob.bytes());
    if (!token) return std::unexpected(std::move(token.error()));
    return std::optional<std::string>(std::move(*token));
}

std::expected<void, CredentialError> delete_record(platform::CredentialStore& store,
                                                   const LoginRecordNames& names) {
    auto removed = store.remove(names.target_name, CREDENTIAL_TYPE_GENERIC, 0);
    // A record that is already gone counts as removed, so forgetting twice succeeds both times.
    if (!removed && removed.error().code != WINDOWS_ERROR_NOT_FOUND) {
        return std::unexpected(credential_error(removed.error()));
    }
    return {};
}

// A record made earlier, by this shell or another tool, keeps its names; if it cannot be read,
// the record is written as a first one.
void keep_existing_names(platform::CredentialStore& store, platform::StoredCredential& record) {
    // `target_name` is the lookup key and stays as it is; the blob, the flags and the persistence
    // also remain those of the new record.
    auto existing = store.read(record.target_name, CREDENTIAL_TYPE_GENERIC, 0);
    if (!existing) return;
    record.user_name = std::move(existing->user_name);
    record.target_alias = std::move(existing->target_alias);
    record.comment = std::move(existing->comment);
}

}  // namespace

std::expected<void, CredentialError> store_login(platform::CredentialStore& store, std::string_view account,
                                                 std::string_view token) {
    // The names and the blob are made before the store is used, so an account or token refused at
    // this stage leaves an existing record untouched.
    auto names = prepare(account);
    if (!names) return std::unexpected(std::move(names.error()));
    auto blob = encode_token(token);
    if (!blob) return std::unexpected(std::move(blob.error()));
    platform::StoredCredential record{.type = CREDENTIAL_TYPE_GENERIC,
                                      .flags = 0,
                                      .target_name = std::move(names->target_name),
                                      .user_name = std::move(names->user_name),
                                      .target_alias = {},
                                      .comment = {},
                                      .blob = std::move(*blob),
                                      .persist = CREDENTIAL_PERSIST_ENTERPRISE};
    // This has to come before the write, which would otherwise replace the existing user name,
    // alias and comment with the derived name and two empty texts.
    keep_existing_names(store, record);
    auto written = store.write(record, 0);
    if (!written) return std::unexpected(credential_error(written.error()));
    return {};
}

std::expected<std::optional<std::string>, CredentialError> load_login(platform::CredentialStore& store,
                                                                      std::string_view account) {
    auto names = prepare(account);
    if (!names) return std::unexpected(std::move(names.error()));
    return read_token(store, *names);
}

std::expected<void, CredentialError> forget_login(platform::CredentialStore& store,
                                                  std::string_view account) {
    auto names = prepare(account);
    if (!names) return std::unexpected(std::move(names.error()));
    return delete_record(store, *names);
}

std::expected<void, CredentialError> forget_login_if_unchanged(platform::CredentialStore& store,
                                                               std::string_view account,
                                                               std::string_view token) {
    auto names = prepare(account);
    if (!names) return std::unexpected(std::move(names.error()));
    // An undecodable record ends here with an error and is not deleted, as it cannot be compared
    // with `token`.
    auto stored = read_token(store, *names);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored) return {};
    // A reference, not a copy, so that zeroing below clears the string that was read.
    std::string& stored_token = **stored;
    // The sizes are compared first because `sodium_memcmp` reads the same number of bytes from
    // both sides: a stored token of 40 bytes against one of 50 is settled without touching the
    // bytes. For equal sizes its running time does not depend on where they differ.
    bool unchanged = stored_token.size() == token.size() &&
                     sodium_memcmp(stored_token.data(), token.data(), token.size()) == 0;
    // The comparison result is already held in `unchanged`, so the token can be cleared before
    // either return and before the delete call, which may block.
    zero(stored_token);
    if (!unchanged) return {};
    return delete_record(store, *names);
}

std::expected<void, CredentialError> store_login(std::string_view account, std::string_view token) {
    // The store argument selects the overload above that does the work, so this does not call
    // itself.
    return store_login(platform::system_credential_store(), account, token);
}

std::expected<std::optional<std::string>, CredentialError> load_login(std::string_view account) {
    return load_login(platform::system_credential_store(), account);
}

std::expected<void, CredentialError> forget_login(std::string_view account) {
    return forget_login(platform::system_credential_store(), account);
}

std::expected<void, CredentialError> forget_login_if_unchanged(std::string_view account,
                                                               std::string_view token) {
    return forget_login_if_unchanged(platform::system_credential_store(), account, token);
}

}  // namespace merrowin::session
