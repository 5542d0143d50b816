// A credential store in memory that behaves like the Windows Credential Manager, for tests: records
// keyed by target name and type, WINDOWS_ERROR_NOT_FOUND for a missing one, WINDOWS_ERROR_INVALID_FLAGS for
// flags other than 0, and failures on demand.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/credentials/credential_store.h"

namespace merrowin::platform {

enum class StoreOperation { Read, Write, Remove };

class InMemoryCredentialStore final : public CredentialStore {
public:
    [[nodiscard]] std::expected<StoredCredential, StoreFailure> read(std::u16string_view target_name,
                                                                     std::uint32_t type,
                                                                     std::uint32_t flags) override;
    [[nodiscard]] std::expected<void, StoreFailure> write(const StoredCredential& credential,
                                                          std::uint32_t flags) override;
    [[nodiscard]] std::expected<void, StoreFailure> remove(std::u16string_view target_name,
                                                           std::uint32_t type, std::uint32_t flags) override;

    // Puts a record in place as another tool would have made it, bypassing failures and counters.
    void seed(StoredCredential credential);
    // The record as stored, or none; bypasses failures and counters.
    [[nodiscard]] std::optional<StoredCredential> find(std::u16string_view target_name,
                                                       std::uint32_t type = CREDENTIAL_TYPE_GENERIC) const;
    [[nodiscard]] std::size_t record_count() const;
    // How many read, write and remove calls reached the store.
    [[nodiscard]] std::size_t call_count() const;

    // The next call, or the next call of `operation`, fails with `code` (described by
    // windows_error_text).
    void fail_next(std::uint32_t code);
    void fail_next(StoreOperation operation, std::uint32_t code);
    // Every call fails with `code` until cleared with std::nullopt, as with no logon session.
    void fail_every_call(std::optional<std::uint32_t> code);

private:
    using Key = std::pair<std::u16string, std::uint32_t>;

    std::optional<StoreFailure> take_failure(StoreOperation operation, std::uint32_t flags);

    mutable std::mutex mutex_;
    std::map<Key, StoredCredential> records_;
    std::optional<std::uint32_t> next_failure_;
    std::map<StoreOperation, std::uint32_t> next_failures_;
    std::optional<std::uint32_t> every_call_failure_;
    std::size_t calls_ = 0;
};

}  // namespace merrowin::platform
