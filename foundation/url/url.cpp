#include "foundation/url/url.h"

#include <array>
#include <utility>

#include "foundation/url/text.h"

namespace merrowin::url {
namespace {

struct SpecialScheme {
    std::string_view name;
    std::optional<std::uint16_t> port;
};

constexpr std::array<SpecialScheme, 6> SPECIAL_SCHEMES{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

// The match is exact, so "HTTP" is not found; the scheme must come in lower case.
const SpecialScheme* find_special(std::string_view scheme) noexcept {
    for (const auto& special : SPECIAL_SCHEMES)
        if (special.name == scheme) return &special;
    return nullptr;
}

// Schemes whose URLs have a tuple origin.
bool has_tuple_origin(std::string_view scheme) noexcept {
    return scheme != "file" && find_special(scheme) != nullptr;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) noexcept {
    return find_special(scheme) != nullptr;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
    const auto* special = find_special(scheme);
    // "file" and an unknown scheme both give no port here, so this result can't tell them apart.
    return special ? special->port : std::nullopt;
}

std::string_view Url::scheme() const noexcept {
    return std::string_view(href_).substr(0, scheme_end_);
}

std::string_view Url::username() const noexcept {
    return std::string_view(href_).substr(username_begin_, username_end_ - username_begin_);
}

std::string_view Url::password() const noexcept {
    // Without this check the unsigned length would wrap below zero and the view would run on to
    // the href's end.
    if (password_end_ == username_end_) return {};
    return std::string_view(href_).substr(username_end_ + 1, password_end_ - username_end_ - 1);
}

std::optional<std::string_view> Url::host() const noexcept {
    if (!has_host_) return std::nullopt;
    return std::string_view(href_).substr(host_begin_, host_end_ - host_begin_);
}

std::string_view Url::path() const noexcept {
    return std::string_view(href_).substr(path_begin_, query_begin_ - path_begin_);
}

std::optional<std::string_view> Url::query() const noexcept {
    if (!has_query_) return std::nullopt;
    return std::string_view(href_).substr(query_begin_ + 1, fragment_begin_ - query_begin_ - 1);
}

std::optional<std::string_view> Url::fragment() const noexcept {
    if (!has_fragment_) return std::nullopt;
    return std::string_view(href_).substr(fragment_begin_ + 1);
}

bool Url::is_special() const noexcept {
    return is_special_scheme(scheme());
}

std::string Url::origin() const {
    if (scheme() == "blob") {
        // The recursion goes one level at most, since the inner URL must be http(s).
        auto inner = parse(path());
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
        return "null";
    }
    if (!has_tuple_origin(scheme())) return "null";
    // scheme "://" host [":" port] is the href up to the authority's end without the credentials.
    std::string origin(href_, 0, username_begin_);
    origin.append(href_, host_begin_, authority_end_ - host_begin_);
    return origin;
}

std::string percent_decoded(std::string_view text) {
    std::string decoded;
    detail::percent_decode(text, decoded);
    return decoded;
}

}  // namespace merrowin::url
