/*
 * Read, write and remove each lock the one mutex, ask take_failure whether to fail, and touch the
 * record map only when it returns nothing. The fail_ methods just set state that take_failure
 * consults on later calls, so a failure has to be armed before the call it should hit. Seeding,
 * lookups and the counters take the same mutex but go straight to the data.
 */
#include "platform/credentials/in_memory_credential_store.h"

namespace merrowin::platform {

// The caller must already hold mutex_, which isn't recursive. Causes are tried in order: the
// standing failure, the one-shot for any call, the one-shot for this operation, then nonzero
// flags. With fail_next(5) and fail_next(StoreOperation::Read, 1168) both armed, a first read
// fails with 5, a second with 1168, and a third with flags 0 reaches the records.
std::optional<StoreFailure> InMemoryCredentialStore::take_failure(StoreOperation operation,
                                                                  std::uint32_t flags) {
    ++calls_;
    // Returning here leaves armed one-shot failures unconsumed; they fire once the standing
    // failure is cleared.
    if (every_call_failure_) return windows_failure(*every_call_failure_);
    if (next_failure_) return windows_failure(*std::exchange(next_failure_, std::nullopt));
    if (auto next = next_failures_.find(operation); next != next_failures_.end()) {
        auto code = next->second;
        next_failures_.erase(next);
        return windows_failure(code);
    }
    if (flags != 0) return windows_failure(WINDOWS_ERROR_INVALID_FLAGS);
    return std::nullopt;
}

std::expected<StoredCredential, StoreFailure> InMemoryCredentialStore::read(std::u16string_view target_name,
                                                                            std::uint32_t type,
                                                                            std::uint32_t flags) {
    std::lock_guard lock(mutex_);
    if (auto failure = take_failure(StoreOperation::Read, flags)) return std::unexpected(std::move(*failure));
    auto record = records_.find(Key{target_name, type});
    if (record == records_.end()) return std::unexpected(windows_failure(WINDOWS_ERROR_NOT_FOUND));
    return record->second;
}

std::expected<void, StoreFailure> InMemoryCredentialStore::write(const StoredCredential& credential,
                                                                 std::uint32_t flags) {
    std::lock_guard lock(mutex_);
    if (auto failure = take_failure(StoreOperation::Write, flags))
        return std::unexpected(std::move(*failure));
    // Checked after take_failure, so a write with an empty name still counts as a call, and an
    // armed failure is reported ahead of it.
    if (credential.target_name.empty())
        return std::unexpected(windows_failure(WINDOWS_ERROR_INVALID_PARAMETER));
    records_.insert_or_assign(Key{credential.target_name, credential.type}, credential);
    return {};
}

std::expected<void, StoreFailure> InMemoryCredentialStore::remove(std::u16string_view target_name,
                                                                  std::uint32_t type, std::uint32_t flags) {
    std::lock_guard lock(mutex_);
    if (auto failure = take_failure(StoreOperation::Remove, flags))
        return std::unexpected(std::move(*failure));
    if (records_.erase(Key{target_name, type}) == 0)
        return std::unexpected(windows_failure(WINDOWS_ERROR_NOT_FOUND));
    return {};
}

void InMemoryCredentialStore::seed(StoredCredential credential) {
    std::lock_guard lock(mutex_);
    // The key copies the name first, because moving the record leaves its target_name unspecified.
    Key key{credential.target_name, credential.type};
    records_.insert_or_assign(std::move(key), std::move(credential));
}

std::optional<StoredCredential> InMemoryCredentialStore::find(std::u16string_view target_name,
                                                              std::uint32_t type) const {
    std::lock_guard lock(mutex_);
    auto record = records_.find(Key{target_name, type});
    if (record == records_.end()) return std::nullopt;
    return record->second;
}

std::size_t InMemoryCredentialStore::record_count() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

std::size_t InMemoryCredentialStore::call_count() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void InMemoryCredentialStore::fail_next(std::uint32_t code) {
    std::lock_guard lock(mutex_);
    next_failure_ = code;
}

void InMemoryCredentialStore::fail_next(StoreOperation operation, std::uint32_t code) {
    std::lock_guard lock(mutex_);
    // Arming the same operation twice doesn't queue: the later code replaces the earlier one.
    next_failures_[operation] = code;
}

void InMemoryCredentialStore::fail_every_call(std::optional<std::uint32_t> code) {
    std::lock_guard lock(mutex_);
    every_call_failure_ = code;
}

}  // namespace merrowin::platform
