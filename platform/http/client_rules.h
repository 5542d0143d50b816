// What both HTTP clients accept, in one place (http_client_shared.cpp).
#pragma once

#include <optional>
#include <string_view>

#include "platform/http/http_client.h"

namespace merrowin::platform::http {

// Only "GET", and "POST" with an empty body, are sent; anything else fails before it is.
[[nodiscard]] std::optional<Failure> refused_method(std::string_view method);

// "https", or also "http" where plain HTTP is allowed: for the first URL and every redirect.
[[nodiscard]] bool accepted_scheme(std::string_view scheme, bool allow_plain_http);

}  // namespace merrowin::platform::http
