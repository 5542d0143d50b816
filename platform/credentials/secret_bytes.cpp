/*
 * Owns a heap buffer whose release goes through wipe(), called by the destructor and by move
 * assignment; copy assignment gets there through a temporary.
 */
#include "platform/credentials/secret_bytes.h"

#include <algorithm>
#include <utility>

#include <sodium.h>

namespace merrowin::platform {

SecretBytes::SecretBytes(std::size_t size) : data_(std::make_unique<std::uint8_t[]>(size)), size_(size) {}

SecretBytes::SecretBytes(std::span<const std::uint8_t> bytes) : SecretBytes(bytes.size()) {
    std::ranges::copy(bytes, data_.get());
}

SecretBytes::SecretBytes(const SecretBytes& other) : SecretBytes(other.bytes()) {}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
    // The copy is complete before the old bytes are wiped, so a failed allocation leaves this
    // buffer unchanged.
    if (this != &other) *this = SecretBytes(other);
    return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        wipe();
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SecretBytes::~SecretBytes() {
    wipe();
}

void SecretBytes::wipe() {
    // Must come before reset(); unlike a plain memset, sodium_memzero isn't optimised away ahead
    // of a free.
    if (data_) sodium_memzero(data_.get(), size_);
    data_.reset();
    size_ = 0;
}

}  // namespace merrowin::platform
