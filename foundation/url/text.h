// Byte classes, percent-encoding and UTF-8 helpers shared by the parser and the host code.
// Input reaching these helpers is valid UTF-8, so code points above U+007F are handled as their
// bytes: every such byte is percent-encoded by every encode set.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace merrowin::url::detail {

[[nodiscard]] constexpr bool is_alpha(char c) noexcept {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
[[nodiscard]] constexpr bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}
[[nodiscard]] constexpr bool is_hex_digit(char c) noexcept {
    return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
[[nodiscard]] constexpr char to_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? char(c | 0x20) : c;
}
[[nodiscard]] constexpr int hex_value(char c) noexcept {
    return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}

// The percent-encode sets of the URL Standard, one bit each.
enum EncodeSet : std::uint8_t {
    C0_CONTROL_SET = 1,
    FRAGMENT_SET = 2,
    QUERY_SET = 4,
    SPECIAL_QUERY_SET = 8,
    PATH_SET = 16,
    USERINFO_SET = 32,
};

namespace table {
consteval std::array<std::uint8_t, 256> make_encode_table() {
    std::array<std::uint8_t, 256> t{};
    auto add = [&](std::string_view chars, std::uint8_t sets) {
        for (char c : chars) t[static_cast<unsigned char>(c)] |= sets;
    };
    constexpr std::uint8_t ALL = 0x3f;
    for (int c = 0; c < 0x20; ++c) t[c] = ALL;
    for (int c = 0x7f; c < 0x100; ++c) t[c] = ALL;
    // Each set contains the ones added before it, except that the fragment set is a branch of its own.
    add(" \"<>`", FRAGMENT_SET);
    add(" \"#<>", QUERY_SET | SPECIAL_QUERY_SET | PATH_SET | USERINFO_SET);
    add("'", SPECIAL_QUERY_SET);
    add("?^`{}", PATH_SET | USERINFO_SET);
    add("/:;=@[\\]|", USERINFO_SET);
    return t;
}

// Forbidden host code points (bit 1) and forbidden domain code points (bit 2), ASCII only.
consteval std::array<std::uint8_t, 128> make_forbidden_table() {
    std::array<std::uint8_t, 128> t{};
    for (char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) t[static_cast<unsigned char>(c)] = 3;
    for (int c = 0; c < 0x20; ++c) t[c] |= 2;
    t['%'] |= 2;
    t[0x7f] |= 2;
    return t;
}
}  // namespace table

inline constexpr auto ENCODE_TABLE = table::make_encode_table();
inline constexpr auto FORBIDDEN_TABLE = table::make_forbidden_table();

[[nodiscard]] constexpr bool in_set(char c, EncodeSet set) noexcept {
    return (ENCODE_TABLE[static_cast<unsigned char>(c)] & set) != 0;
}
[[nodiscard]] constexpr bool is_forbidden_host(char c) noexcept {
    auto u = static_cast<unsigned char>(c);
    return u < 128 && (FORBIDDEN_TABLE[u] & 1) != 0;
}
[[nodiscard]] constexpr bool is_forbidden_domain(char c) noexcept {
    auto u = static_cast<unsigned char>(c);
    return u < 128 && (FORBIDDEN_TABLE[u] & 2) != 0;
}

inline void append_percent_encoded_byte(std::string& out, char c) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    auto u = static_cast<unsigned char>(c);
    const char triple[3] = {'%', HEX[u >> 4], HEX[u & 15]};
    out.append(triple, 3);
}

// Appends `text` to `out`, percent-encoding the bytes in `set`; runs of plain bytes go in one append.
inline void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!in_set(text[i], set)) continue;
        out.append(text.data() + run, i - run);
        append_percent_encoded_byte(out, text[i]);
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

// Percent-decodes `text` into `out` ("%" not followed by two hex digits stays as it is).
inline void percent_decode(std::string_view text, std::string& out) {
    out.reserve(out.size() + text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2])) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
}

[[nodiscard]] inline bool is_ascii(std::string_view text) noexcept {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Length of the valid UTF-8 prefix of `text` (text.size() when all of it is valid).
[[nodiscard]] std::size_t valid_utf8_prefix(std::string_view text) noexcept;

// Appends `text` to `out` with every ill-formed UTF-8 sequence replaced by U+FFFD, as the
// Encoding Standard's UTF-8 decoder does (one U+FFFD per maximal ill-formed subpart).
void append_utf8_replacing_errors(std::string& out, std::string_view text);

void append_utf8(std::string& out, char32_t code_point);

// Decodes valid UTF-8 into code points.
[[nodiscard]] std::u32string decode_utf8(std::string_view text);

}  // namespace merrowin::url::detail
