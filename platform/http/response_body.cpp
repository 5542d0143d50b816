/*
 * Parses an announced body length strictly and grows an in-memory body piece by piece up to a
 * limit.
 */
#include "platform/http/response_body.h"

#include <charconv>

namespace merrowin::platform::http {

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    // For an unsigned type from_chars takes digits alone: no sign, no blank, nothing after them.
    std::uint64_t length = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error != std::errc{} || end != value.data() + value.size()) return std::nullopt;
    return length;
}

std::optional<std::uint64_t> content_length(const ResponseHead& head) {
    auto value = head.header("Content-Length");
    return value ? parse_content_length(*value) : std::nullopt;
}

bool append_capped(std::string& body, std::span<const std::uint8_t> piece, std::size_t cap) {
    // Subtracting avoids the wraparound that adding the two sizes could cause, but needs
    // body.size() <= cap on entry. With cap 10 and 8 bytes held, 2 more fit and 3 are refused.
    if (piece.size() > cap - body.size()) return false;
    body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return true;
}

}  // namespace merrowin::platform::http
