/*
 * Stores bytes in 1 MiB blocks, with last_block_used_ as the write position in the newest one.
 * Blocks before it are full, which is what lets pieces() derive each length without storing it,
 * and prefix() copies from those pieces.
 */
#include "updater/byte_chain.h"

#include <algorithm>
#include <cstring>

namespace merrowin::updater {

void ByteChain::append(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // An empty chain starts with this count at BLOCK_SIZE, so the first append allocates and
        // back() has a block to return.
        if (last_block_used_ == BLOCK_SIZE) {
            // Left uninitialised: pages are touched only as data arrives.
            blocks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(BLOCK_SIZE));
            last_block_used_ = 0;
        }
        // With 6 bytes free and 10 arriving, 6 go here and the next round puts 4 in a new block.
        std::size_t count = std::min(bytes.size(), BLOCK_SIZE - last_block_used_);
        std::memcpy(blocks_.back().get() + last_block_used_, bytes.data(), count);
        last_block_used_ += count;
        size_ += count;
        bytes = bytes.subspan(count);
    }
}

std::vector<std::span<const std::uint8_t>> ByteChain::pieces() const {
    std::vector<std::span<const std::uint8_t>> result;
    result.reserve(blocks_.size());
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        // The spans borrow the blocks, so they must not outlive the chain.
        std::size_t used = i + 1 == blocks_.size() ? last_block_used_ : BLOCK_SIZE;
        result.emplace_back(blocks_[i].get(), used);
    }
    return result;
}

std::vector<std::uint8_t> ByteChain::prefix(std::size_t count) const {
    std::vector<std::uint8_t> result;
    for (auto piece : pieces()) {
        if (result.size() >= count) break;
        std::size_t take = std::min(count - result.size(), piece.size());
        result.insert(result.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(take));
    }
    return result;
}

}  // namespace merrowin::updater
