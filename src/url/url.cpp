// Placeholder until the parser lands.
#include "url/url.h"

namespace merrowin::url {
std::expected<Url, ParseError> parse(std::string_view, const Url*) { return std::unexpected(ParseError::Failure); }
}  // namespace merrowin::url
