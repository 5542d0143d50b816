// A growing byte buffer made of fixed-size blocks. Appending never moves what is already stored,
// so a download held in memory costs its own size plus at most one block, with no copy when it
// grows (a contiguous buffer that doubles would briefly hold up to three times the data).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace merrowin::updater {

class ByteChain {
public:
    static constexpr std::size_t BLOCK_SIZE = std::size_t{1} << 20;

    void append(std::span<const std::uint8_t> bytes);

    [[nodiscard]] std::uint64_t size() const noexcept { return size_; }

    // The stored bytes as consecutive pieces, in order; no piece is empty.
    [[nodiscard]] std::vector<std::span<const std::uint8_t>> pieces() const;

    // A copy of the first min(count, size()) bytes.
    [[nodiscard]] std::vector<std::uint8_t> prefix(std::size_t count) const;

private:
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
    std::size_t last_block_used_ = BLOCK_SIZE;  // bytes used in the last block
    std::uint64_t size_ = 0;
};

}  // namespace merrowin::updater
