#include "session/credential_record.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

namespace merrowin::session {
namespace {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;
constexpr std::string_view TOKEN_VALUE_NAME = "password encoded as UTF-16";

CredentialError value_too_long(std::string_view name, std::size_t limit) {
    return {CredentialErrorKind::ValueTooLong,
            fmt::format("Value of '{}' is longer than the platform limit of {} chars", name, limit)};
}

CredentialError undecodable() {
    return {CredentialErrorKind::Undecodable, "Password data is not valid UTF-8"};
}

bool is_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// The length of the UTF-8 sequence a byte starts, 0 for a byte that cannot start one.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xC2) return 0;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return lead < 0xF5 ? 4 : 0;
}

// The code point that starts at `pos`, strictly: no overlong forms, no surrogates, nothing past
// U+10FFFF. Advances `pos` past it; leaves `pos` alone on a malformed sequence.
std::optional<char32_t> next_utf8(std::string_view text, std::size_t& pos) {
    auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = sequence_length(lead);
    if (length == 0 || text.size() - pos < length) return std::nullopt;
    if (length == 1) {
        ++pos;
        return lead;
    }
    char32_t c = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (next & 0x3F);
    }
    constexpr char32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < SMALLEST[length] || c > 0x10FFFF || is_surrogate(c)) return std::nullopt;
    pos += length;
    return c;
}

std::size_t utf16_units(char32_t c) {
    return c >= 0x10000 ? 2 : 1;
}

std::size_t utf8_bytes(char32_t c) {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// Calls `fn` with every code unit of `c` in UTF-16.
template <typename Fn>
void each_utf16_unit(char32_t c, Fn&& fn) {
    if (c < 0x10000) {
        fn(static_cast<char16_t>(c));
        return;
    }
    c -= 0x10000;
    fn(static_cast<char16_t>(0xD800 + (c >> 10)));
    fn(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
}

// Calls `fn` with every code point of little-endian UTF-16 `blob`; false on an unpaired surrogate.
template <typename Fn>
bool each_utf16le_code_point(std::span<const std::uint8_t> blob, Fn&& fn) {
    auto unit = [&](std::size_t i) { return static_cast<char16_t>(blob[2 * i] | blob[2 * i + 1] << 8); };
    std::size_t units = blob.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        char32_t c = unit(i);
        if (c >= 0xDC00 && c <= 0xDFFF) return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 == units) return false;
            char32_t low = unit(i + 1);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        }
        fn(c);
    }
    return true;
}

void append_utf8(char32_t c, char* out, std::size_t& pos) {
    std::size_t length = utf8_bytes(c);
    if (length == 1) {
        out[pos++] = static_cast<char>(c);
        return;
    }
    constexpr unsigned char LEAD[] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (std::size_t i = length - 1; i > 0; --i) {
        out[pos + i] = static_cast<char>(0x80 | (c & 0x3F));
        c >>= 6;
    }
    out[pos] = static_cast<char>(LEAD[length] | c);
    pos += length;
}

// Names are never secret and always come from the configuration; should one not be UTF-8 after
// all, each bad byte becomes U+FFFD, as the system's own conversion would make it.
std::u16string utf16_name(std::string_view text) {
    std::u16string name;
    for (std::size_t pos = 0; pos < text.size();) {
        auto c = next_utf8(text, pos);
        if (!c) ++pos;
        each_utf16_unit(c.value_or(REPLACEMENT_CHARACTER), [&](char16_t unit) { name += unit; });
    }
    return name;
}

}  // namespace

std::expected<LoginRecordNames, CredentialError> prepare_login_record(std::string_view account,
                                                                      std::string_view service) {
    if (account.size() > MAX_USER_NAME_BYTES)
        return std::unexpected(value_too_long("user", MAX_USER_NAME_BYTES));
    std::string target = fmt::format("{}.{}", account, service);
    if (target.size() > MAX_TARGET_NAME_BYTES) {
        return std::unexpected(value_too_long("target", MAX_TARGET_NAME_BYTES));
    }
    return LoginRecordNames{utf16_name(target), utf16_name(account)};
}

std::expected<platform::SecretBytes, CredentialError> encode_token(std::string_view token) {
    // Count first, so the bytes are written once into a buffer of their final size.
    std::size_t units = 0;
    for (std::size_t pos = 0; pos < token.size();) {
        auto c = next_utf8(token, pos);
        if (!c) return std::unexpected(undecodable());
        units += utf16_units(*c);
    }
    if (units > MAX_TOKEN_UNITS)
        return std::unexpected(value_too_long(TOKEN_VALUE_NAME, 2 * MAX_TOKEN_UNITS));
    platform::SecretBytes blob(2 * units);
    std::size_t out = 0;
    for (std::size_t pos = 0; pos < token.size();) {
        each_utf16_unit(*next_utf8(token, pos), [&](char16_t unit) {
            blob.data()[out++] = static_cast<std::uint8_t>(unit & 0xFF);
            blob.data()[out++] = static_cast<std::uint8_t>(unit >> 8);
        });
    }
    return blob;
}

std::expected<std::string, CredentialError> decode_token(std::span<const std::uint8_t> blob) {
    if (blob.size() % 2 != 0) return std::unexpected(undecodable());
    std::size_t length = 0;
    if (!each_utf16le_code_point(blob, [&](char32_t c) { length += utf8_bytes(c); })) {
        return std::unexpected(undecodable());
    }
    // A capacity beyond any short-string buffer keeps the text on the heap, so moving the result
    // hands the buffer over instead of copying the token's bytes.
    std::string token;
    token.reserve(std::max<std::size_t>(length, 64));
    token.resize(length);
    std::size_t pos = 0;
    each_utf16le_code_point(blob, [&](char32_t c) { append_utf8(c, token.data(), pos); });
    return token;
}

CredentialError credential_error(const platform::StoreFailure& failure) {
    switch (failure.code) {
        case platform::WINDOWS_ERROR_NOT_FOUND:
            return {CredentialErrorKind::NotFound, "No matching credential found"};
        case platform::WINDOWS_ERROR_NO_SUCH_LOGON_SESSION:
            return {CredentialErrorKind::StorageUnavailable,
                    fmt::format("Couldn't access platform storage: {}", failure.description)};
        default:
            return {CredentialErrorKind::SystemFailure,
                    fmt::format("Platform failure: {}", failure.description)};
    }
}

}  // namespace merrowin::session
