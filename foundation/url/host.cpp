/*
 * Turns the text of a URL host into its normalised form, appended to what the output string
 * already holds. Bracketed text is read as IPv6 whatever the URL's kind, other hosts of
 * non-special URLs stay opaque, and the rest take the domain path. There the name is first written
 * to the output as lower-case ASCII; if its last label looks numeric, that text is read back as
 * IPv4 and replaced by dotted decimal.
 */
#include "foundation/url/host.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "foundation/url/idna.h"
#include "foundation/url/text.h"

namespace merrowin::url::detail {
namespace {

using Ipv6 = std::array<std::uint16_t, 8>;

// Larger than any valid IPv4 part; parsing saturates here instead of overflowing.
constexpr std::uint64_t IPV4_NUMBER_CAP = std::uint64_t{1} << 33;

// The IPv4 number parser: decimal, octal ("0" prefix) or hex ("0x" prefix).
[[nodiscard]] bool parse_ipv4_number(std::string_view text, std::uint64_t& value) {
    if (text.empty()) return false;
    unsigned radix = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] | 0x20) == 'x') {
        radix = 16;
        // A bare "0x" leaves no digits and counts as 0.
        text.remove_prefix(2);
    } else if (text.size() >= 2 && text[0] == '0') {
        radix = 8;
        text.remove_prefix(1);
    }
    value = 0;
    for (char c : text) {
        bool ok = radix == 16 ? is_hex_digit(c) : radix == 10 ? is_digit(c) : c >= '0' && c <= '7';
        if (!ok) return false;
        // Past the cap, digits are still checked but no longer added. The last step starts below
        // 2^33, so the value stays below 2^37 yet remains too large for parse_ipv4's range checks.
        if (value < IPV4_NUMBER_CAP) value = value * radix + static_cast<unsigned>(hex_value(c));
    }
    return true;
}

// The last label, ignoring one trailing empty label ("1.2.3." ends in "3").
[[nodiscard]] std::string_view last_label(std::string_view domain) {
    if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
    auto dot = domain.rfind('.');
    return dot == std::string_view::npos ? domain : domain.substr(dot + 1);
}

// The "ends in a number" checker: such a domain must parse as IPv4 or the host is invalid.
[[nodiscard]] bool ends_in_number(std::string_view domain) {
    auto last = last_label(domain);
    if (last.empty()) return false;
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_digit(c);
    std::uint64_t ignored = 0;
    // Digits alone are enough, so "1.09" ends in a number although 09 is not valid octal;
    // parse_ipv4 then refuses it and the host fails.
    return all_digits || parse_ipv4_number(last, ignored);
}

// Accepts one to four parts, where the last fills the bytes the others leave. "1.2.3" gives 3 + (1
// << 24) + (2 << 16), which is 1.2.0.3.
[[nodiscard]] bool parse_ipv4(std::string_view text, std::uint32_t& address) {
    if (!text.empty() && text.back() == '.' && text.size() > 1) text.remove_suffix(1);
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    while (true) {
        auto dot = text.find('.');
        if (count == numbers.size()) return false;
        if (!parse_ipv4_number(text.substr(0, dot), numbers[count++])) return false;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    for (std::size_t i = 0; i + 1 < count; ++i)
        if (numbers[i] > 255) return false;
    std::uint64_t last = numbers[count - 1];
    // The last part has 5 - count bytes: below 2^32 when alone, below 256 when it is the fourth.
    if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return false;
    std::uint64_t value = last;
    for (std::size_t i = 0; i + 1 < count; ++i) value += numbers[i] << (8 * (3 - i));
    address = static_cast<std::uint32_t>(value);
    return true;
}

void serialize_ipv4(std::uint32_t address, std::string& out) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        unsigned part = (address >> shift) & 0xff;
        if (part >= 100) out.push_back(static_cast<char>('0' + part / 100));
        if (part >= 10) out.push_back(static_cast<char>('0' + part / 10 % 10));
        out.push_back(static_cast<char>('0' + part % 10));
        if (shift != 0) out.push_back('.');
    }
}

// The dotted IPv4 tail of an IPv6 address ("::ffff:1.2.3.4"), filling two pieces.
[[nodiscard]] bool parse_ipv6_tail(std::string_view text, std::size_t& i, Ipv6& address, std::size_t& piece) {
    if (piece > 6) return false;
    int numbers_seen = 0;
    while (i < text.size()) {
        if (numbers_seen > 0) {
            if (text[i] != '.' || numbers_seen >= 4) return false;
            ++i;
        }
        if (i >= text.size() || !is_digit(text[i])) return false;
        int value = -1;
        while (i < text.size() && is_digit(text[i])) {
            // A second digit after a leading 0 is refused, so "01" fails and octal never arises.
            if (value == 0) return false;
            value = (value < 0 ? 0 : value * 10) + (text[i] - '0');
            if (value > 255) return false;
            ++i;
        }
        // Two numbers share a piece: 1 then 2 gives 0x0102.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + value);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
    }
    return numbers_seen == 4;
}

// Reads pieces from left to right and notes in compress where those after "::" begin; the gap is
// opened at the end, when their count is known. Without "::" exactly eight pieces are needed, so
// empty text fails.
[[nodiscard]] bool parse_ipv6(std::string_view text, Ipv6& address) {
    address = {};
    std::size_t piece = 0, i = 0;
    std::size_t compress = SIZE_MAX;
    auto at = [&](std::size_t k) { return k < text.size() ? text[k] : '\0'; };
    if (at(0) == ':') {
        if (at(1) != ':') return false;
        i = 2;
        // "::" stands for at least one zero piece, so one is counted at once.
        compress = ++piece;
    }
    while (i < text.size()) {
        if (piece == 8) return false;
        if (text[i] == ':') {
            if (compress != SIZE_MAX) return false;
            ++i;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && i < text.size() && is_hex_digit(text[i])) {
            value = value * 16 + static_cast<unsigned>(hex_value(text[i]));
            ++i;
            ++length;
        }
        if (at(i) == '.') {
            if (length == 0) return false;
            // The digits were read as hex but belong to a decimal number, so step back and let the
            // tail parser read them again.
            i -= length;
            if (!parse_ipv6_tail(text, i, address, piece)) return false;
            break;
        }
        if (at(i) == ':') {
            ++i;
            // A single colon must be followed by more text, so "1:" fails while "1::" passes.
            if (i >= text.size()) return false;
        } else if (i < text.size()) {
            return false;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress != SIZE_MAX) {
        // Moves the pieces after "::" to the end, last one first, leaving zeros behind. "1::2"
        // stores 1 at index 0 and 2 at index 2 with compress 2, so one swap brings the 2 to index
        // 7.
        std::size_t swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return false;
    }
    return true;
}

void serialize_ipv6(const Ipv6& address, std::string& out) {
    // Compress the first longest run of two or more zero pieces.
    std::size_t best = SIZE_MAX, best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        // Starting from length 1 with a strict comparison skips lone zeros and lets the first of
        // equal runs win.
        if (j - i > best_length) {
            best = i;
            best_length = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    static constexpr char HEX[] = "0123456789abcdef";
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == best) {
            // The piece before the run has already written one colon, so only a run at the start
            // needs both.
            out.append(i == 0 ? "::" : ":");
            i += best_length - 1;
            continue;
        }
        unsigned piece = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned digit = (piece >> shift) & 15;
            // Leading zeros are dropped, but the last digit is kept so that a zero piece prints
            // "0".
            if (digit == 0 && !started && shift != 0) continue;
            started = true;
            out.push_back(HEX[digit]);
        }
        if (i != 7) out.push_back(':');
    }
}

[[nodiscard]] bool parse_opaque_host(std::string_view input, std::string& out) {
    for (char c : input)
        if (is_forbidden_host(c)) return false;
    append_encoded(out, input, C0_CONTROL_SET);
    return true;
}

// Lower-cases an ASCII domain into `out`, refusing forbidden domain code points.
[[nodiscard]] bool append_ascii_domain(std::string_view domain, std::string& out) {
    std::size_t at = out.size();
    out.resize(at + domain.size());
    for (char c : domain) {
        if (is_forbidden_domain(c)) return false;
        out[at++] = to_lower(c);
    }
    return true;
}

// Percent-decodes the domain, repairs its UTF-8 and runs domain to ASCII.
[[nodiscard]] bool append_decoded_domain(std::string_view input, std::string& out) {
    std::string decoded;
    percent_decode(input, decoded);
    if (valid_utf8_prefix(decoded) != decoded.size()) {
        std::string repaired;
        append_utf8_replacing_errors(repaired, decoded);
        decoded.swap(repaired);
    }
    // Escapes are gone by now, so "%41.com" becomes "a.com" without going through IDNA.
    if (is_ascii(decoded)) return append_ascii_domain(decoded, out);
    // UTS #46 keeps every ASCII code point, so a forbidden one fails now; this also keeps a NUL
    // from cutting the domain short on its way through libidn2.
    if (std::any_of(decoded.begin(), decoded.end(), is_forbidden_domain)) return false;
    std::size_t start = out.size();
    if (!domain_to_ascii(decoded, out) || out.size() == start) return false;
    // Mapping can produce forbidden ASCII from other code points, as U+FF0F becomes '/', so the
    // result is checked again.
    for (std::size_t i = start; i < out.size(); ++i)
        if (is_forbidden_domain(out[i])) return false;
    return true;
}

// Per byte of a domain: the byte lower-cased, 0 for a forbidden domain code point, or 1 for '%'
// and non-ASCII bytes, which need the full processing.
consteval std::array<char, 256> make_domain_table() {
    std::array<char, 256> table{};
    for (int c = 0; c < 256; ++c) {
        auto ch = static_cast<char>(c);
        // '%' and high bytes are tested first, so they reach the full processing rather than being
        // refused as forbidden.
        table[static_cast<std::size_t>(c)] = c >= 0x80 || ch == '%'    ? 1
                                             : is_forbidden_domain(ch) ? 0
                                                                       : to_lower(ch);
    }
    return table;
}
constexpr auto DOMAIN_TABLE = make_domain_table();

// Plain ASCII domains, nearly all of them, are lower-cased in one pass.
[[nodiscard]] bool append_domain(std::string_view input, std::string& out) {
    std::size_t start = out.size();
    out.resize(start + input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
        char mapped = DOMAIN_TABLE[static_cast<unsigned char>(input[i])];
        if (mapped == 0) return false;
        if (mapped == 1) {
            // The fallback starts again from the whole input, so what was written so far is
            // dropped.
            out.resize(start);
            return append_decoded_domain(input, out);
        }
        out[start + i] = mapped;
    }
    return true;
}

[[nodiscard]] bool parse_domain_host(std::string_view input, std::string& out) {
    std::size_t start = out.size();
    if (!append_domain(input, out)) return false;
    std::string_view domain(out.data() + start, out.size() - start);
    if (!ends_in_number(domain)) return true;
    std::uint32_t address = 0;
    if (!parse_ipv4(domain, address)) return false;
    out.resize(start);
    serialize_ipv4(address, out);
    return true;
}

}  // namespace

bool parse_host(std::string_view input, bool special, std::string& out) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return false;
        Ipv6 address;
        if (!parse_ipv6(input.substr(1, input.size() - 2), address)) return false;
        out.push_back('[');
        serialize_ipv6(address, out);
        out.push_back(']');
        return true;
    }
    if (!special) return parse_opaque_host(input, out);
    return parse_domain_host(input, out);
}

}  // namespace merrowin::url::detail
