// Host parsing and serialisation: domains (through IDNA), IPv4 in all its number forms, IPv6 and
// opaque hosts of non-special URLs.
#pragma once

#include <string>
#include <string_view>

namespace merrowin::url::detail {

// Parses `input` (valid UTF-8, not yet percent-decoded) as a host and appends its serialisation to
// `out`. `special` selects the domain rules; otherwise the host is opaque. False on failure, with
// `out` possibly holding a partial host the caller discards.
[[nodiscard]] bool parse_host(std::string_view input, bool special, std::string& out);

}  // namespace merrowin::url::detail
