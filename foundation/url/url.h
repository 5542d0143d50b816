// URL parsing and serialisation as the WHATWG URL Standard defines them: the basic URL parser
// (with an optional base), hosts (IDNA via libidn2, IPv4, IPv6, opaque), the serialiser and
// origin serialisation. This is what every policy decision about a page's address goes through.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace merrowin::url {

enum class ParseError { Failure };

class Url {
public:
    // The whole serialised URL ("href").
    [[nodiscard]] const std::string& href() const noexcept { return href_; }
    // The scheme without its ":" ("https").
    [[nodiscard]] std::string_view scheme() const noexcept;
    [[nodiscard]] std::string_view username() const noexcept;
    [[nodiscard]] std::string_view password() const noexcept;
    // The serialised host ("example.org", "[::1]", "127.0.0.1"), or nothing for a null host.
    // An empty host (as in "file:///x") is a host and gives "".
    [[nodiscard]] std::optional<std::string_view> host() const noexcept;
    // The port when it is not the scheme's default.
    [[nodiscard]] std::optional<std::uint16_t> port() const noexcept { return port_; }
    // The path as serialised ("/a/b", or the opaque path of "mailto:x").
    [[nodiscard]] std::string_view path() const noexcept;
    [[nodiscard]] bool has_opaque_path() const noexcept { return opaque_path_; }
    // Query and fragment without their leading "?" / "#"; nothing when absent.
    [[nodiscard]] std::optional<std::string_view> query() const noexcept;
    [[nodiscard]] std::optional<std::string_view> fragment() const noexcept;

    [[nodiscard]] bool is_special() const noexcept;

    // The ASCII serialisation of the URL's origin: "scheme://host[:port]" for a tuple origin,
    // "null" for an opaque one. A "blob" URL has the origin of the URL it wraps when that is
    // http(s).
    [[nodiscard]] std::string origin() const;

    friend bool operator==(const Url& a, const Url& b) noexcept { return a.href_ == b.href_; }

private:
    friend class Parser;

    // href_ holds the serialisation; the offsets delimit its components so that accessors are
    // views into it and a parsed URL is one allocation. Without a host, every authority offset
    // is scheme_end_ + 1.
    std::string href_;
    std::uint32_t scheme_end_ = 0;      // index of ':'
    std::uint32_t username_begin_ = 0;  // after "//"
    std::uint32_t username_end_ = 0;
    std::uint32_t password_end_ = 0;  // == username_end_ when no password, else after ":password"
    std::uint32_t host_begin_ = 0;
    std::uint32_t host_end_ = 0;
    std::uint32_t authority_end_ = 0;   // after ":port" when there is one
    std::uint32_t path_begin_ = 0;      // after a "/." that keeps "//" paths from reading as a host
    std::uint32_t query_begin_ = 0;     // index of '?', or the path's end when no query
    std::uint32_t fragment_begin_ = 0;  // index of '#', or href_.size() when no fragment
    std::optional<std::uint16_t> port_;
    bool has_host_ = false;
    bool has_query_ = false;
    bool has_fragment_ = false;
    bool opaque_path_ = false;
};

// Runs the basic URL parser on `input`, relative to `base` when given.
[[nodiscard]] std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

// True for the special schemes: ftp, file, http, https, ws, wss.
[[nodiscard]] bool is_special_scheme(std::string_view scheme) noexcept;

// The special scheme's default port, if it has one.
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept;

// `text` with its "%XX" sequences as the bytes they stand for; a "%" not followed by two hex
// digits stays as it is.
[[nodiscard]] std::string percent_decoded(std::string_view text);

}  // namespace merrowin::url
