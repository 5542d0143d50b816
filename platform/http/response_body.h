// What callers that keep a whole response body in memory share: the length a head announces, and
// a body that never grows past a cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/http/http_client.h"

namespace merrowin::platform::http {

// A Content-Length value: ASCII digits only, within 64 bits. Anything else (a sign, a blank inside,
// a list of values) is no length.
[[nodiscard]] std::optional<std::uint64_t> parse_content_length(std::string_view value);

// The length the head's Content-Length field announces, if it is one.
[[nodiscard]] std::optional<std::uint64_t> content_length(const ResponseHead& head);

// Appends a piece of the body unless the body would then be longer than `cap`; then nothing is
// appended and the answer is false, which stops the transfer.
[[nodiscard]] bool append_capped(std::string& body, std::span<const std::uint8_t> piece, std::size_t cap);

}  // namespace merrowin::platform::http
