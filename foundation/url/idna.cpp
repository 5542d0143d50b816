#include "foundation/url/idna.h"

#include <idn2.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>

#include "foundation/url/text.h"

// libidn2 implements UTS #46 mapping and normalisation well, but it also applies rules the URL
// Standard turns off or never had: CheckHyphens, the IDNA2008 code point table (which refuses
// symbols such as U+2603 that UTS #46 allows) and DNS length limits. Labels are therefore handed
// to it one at a time, hyphens are disguised and restored, a label it refuses only by the IDNA2008
// table is mapped again in transitional mode with the deviation characters disguised, and A-labels
// are decoded and checked by this file's own Punycode code.
namespace merrowin::url::detail {
namespace {

// ---- Punycode (RFC 3492) ----

constexpr std::uint32_t BASE = 36, TMIN = 1, TMAX = 26, SKEW = 38, DAMP = 700;
constexpr std::uint32_t INITIAL_BIAS = 72, INITIAL_N = 128;
constexpr std::uint32_t MAX_INT = UINT32_MAX;

[[nodiscard]] std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / DAMP : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((BASE - TMIN) * TMAX) / 2) {
        delta /= BASE - TMIN;
        k += BASE;
    }
    return k + (BASE - TMIN + 1) * delta / (delta + SKEW);
}

[[nodiscard]] std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
    return k <= bias ? TMIN : k >= bias + TMAX ? TMAX : k - bias;
}

[[nodiscard]] char encode_digit(std::uint32_t d) {
    return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26);
}

[[nodiscard]] std::optional<std::uint32_t> decode_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 26);
    if (is_alpha(c)) return static_cast<std::uint32_t>(to_lower(c) - 'a');
    return std::nullopt;
}

[[nodiscard]] bool punycode_encode(const std::u32string& input, std::string& out) {
    std::uint32_t n = INITIAL_N, delta = 0, bias = INITIAL_BIAS;
    std::uint32_t basic = 0;
    for (char32_t c : input)
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++basic;
        }
    if (basic > 0) out.push_back('-');
    std::uint32_t handled = basic;
    while (handled < input.size()) {
        std::uint32_t m = MAX_INT;
        for (char32_t c : input)
            if (c >= n && c < m) m = c;
        if (m - n > (MAX_INT - delta) / (handled + 1)) return false;
        delta += (m - n) * (handled + 1);
        n = m;
        for (char32_t c : input) {
            if (c < n && ++delta == 0) return false;
            if (c != n) continue;
            std::uint32_t q = delta;
            for (std::uint32_t k = BASE;; k += BASE) {
                std::uint32_t t = threshold(k, bias);
                if (q < t) break;
                out.push_back(encode_digit(t + (q - t) % (BASE - t)));
                q = (q - t) / (BASE - t);
            }
            out.push_back(encode_digit(q));
            bias = adapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return true;
}

[[nodiscard]] std::optional<std::u32string> punycode_decode(std::string_view input) {
    std::u32string out;
    auto delimiter = input.rfind('-');
    std::size_t in = 0;
    if (delimiter != std::string_view::npos) {
        for (char c : input.substr(0, delimiter)) {
            if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
            out.push_back(static_cast<unsigned char>(c));
        }
        in = delimiter + 1;
    }
    std::uint32_t n = INITIAL_N, i = 0, bias = INITIAL_BIAS;
    while (in < input.size()) {
        std::uint32_t old_i = i, w = 1;
        for (std::uint32_t k = BASE;; k += BASE) {
            if (in >= input.size()) return std::nullopt;
            auto digit = decode_digit(input[in++]);
            if (!digit || *digit > (MAX_INT - i) / w) return std::nullopt;
            i += *digit * w;
            std::uint32_t t = threshold(k, bias);
            if (*digit < t) break;
            if (w > MAX_INT / (BASE - t)) return std::nullopt;
            w *= BASE - t;
        }
        auto length = static_cast<std::uint32_t>(out.size() + 1);
        bias = adapt(i - old_i, length, old_i == 0);
        if (i / length > MAX_INT - n) return std::nullopt;
        n += i / length;
        i %= length;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
        out.insert(out.begin() + i, static_cast<char32_t>(n));
        ++i;
    }
    return out;
}

// ---- libidn2 ----

struct Idn2Free {
    void operator()(char* p) const noexcept { idn2_free(p); }
};

// UTS #46 mapping, validation and conversion of one label; the libidn2 error code on failure.
// libidn2's own round trip refuses ASCII other than letters, digits, '-' and '_' in an A-label,
// which UTS #46 allows without STD3 rules; A-labels are checked here instead (check_a_label).
[[nodiscard]] int lookup(const std::string& label, int flags, std::string& out) {
    char* raw = nullptr;
    int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(label.c_str()),
                            reinterpret_cast<std::uint8_t**>(&raw),
                            flags | IDN2_NFC_INPUT | IDN2_NO_ALABEL_ROUNDTRIP);
    std::unique_ptr<char, Idn2Free> result(raw);
    if (rc == IDN2_OK) out.assign(raw);
    return rc;
}

[[nodiscard]] bool starts_with_ace_prefix(std::string_view label) {
    return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
           label[3] == '-';
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    if (text.find(from) == std::string::npos) return;
    std::string replaced;
    replaced.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (std::string_view(text).substr(i).starts_with(from)) {
            replaced.append(to);
            i += from.size();
        } else {
            replaced.push_back(text[i++]);
        }
    }
    text.swap(replaced);
}

// A character absent from `text` among `candidates`, to stand in for another one.
[[nodiscard]] std::optional<std::string_view> unused(const std::string& text,
                                                     std::initializer_list<std::string_view> candidates) {
    for (auto candidate : candidates)
        if (text.find(candidate) == std::string::npos) return candidate;
    return std::nullopt;
}

// Characters refused only by libidn2's IDNA2008 checks, which UTS #46 does not make.
[[nodiscard]] bool idna2008_only_refusal(int rc) {
    return rc == IDN2_DISALLOWED || rc == IDN2_CONTEXTO || rc == IDN2_CONTEXTO_NO_RULE ||
           rc == IDN2_UNASSIGNED;
}

// Transitional processing maps without the IDNA2008 table, but it also maps the deviation
// characters ß and ς away; letters of a script with no mappings stand in for them meanwhile.
// Joiners cannot be disguised without losing the joiner rules, so such labels stay refused.
[[nodiscard]] int lookup_with_uts46_table(std::string label, std::string& out) {
    constexpr std::string_view ZWNJ = "\u200C", ZWJ = "\u200D", SHARP_S = "\u00DF", FINAL_SIGMA = "\u03C2";
    if (label.find(ZWNJ) != std::string::npos || label.find(ZWJ) != std::string::npos) return IDN2_CONTEXTJ;
    auto sharp_s = unused(label, {"\u1200", "\u1201", "\u1202"});
    auto final_sigma = unused(label, {"\u1203", "\u1204", "\u1205"});
    if (!sharp_s || !final_sigma) return IDN2_DISALLOWED;
    bool disguised = label.find(SHARP_S) != std::string::npos || label.find(FINAL_SIGMA) != std::string::npos;
    replace_all(label, SHARP_S, *sharp_s);
    replace_all(label, FINAL_SIGMA, *final_sigma);
    int rc = lookup(label, IDN2_TRANSITIONAL, out);
    if (rc != IDN2_OK || !disguised || !starts_with_ace_prefix(out)) return rc;
    auto decoded = punycode_decode(std::string_view(out).substr(4));
    if (!decoded) return IDN2_PUNYCODE_BAD_INPUT;
    std::string unicode;
    for (char32_t c : *decoded) append_utf8(unicode, c);
    replace_all(unicode, *sharp_s, SHARP_S);
    replace_all(unicode, *final_sigma, FINAL_SIGMA);
    out = "xn--";
    return punycode_encode(decode_utf8(unicode), out) ? IDN2_OK : IDN2_PUNYCODE_OVERFLOW;
}

[[nodiscard]] bool check_a_label(const std::string& label);

// Maps and converts a label (hyphens already disguised as `stand_in`), then puts the hyphens
// back. Nothing when the converted label holds a different number of stand-ins, because mapping
// made one out of another code point; the caller then tries another stand-in.
[[nodiscard]] std::optional<bool> convert_disguised(const std::string& label, char stand_in,
                                                    std::size_t hyphens, std::string& out) {
    int rc = lookup(label, IDN2_NONTRANSITIONAL, out);
    if (idna2008_only_refusal(rc)) rc = lookup_with_uts46_table(label, out);
    if (rc != IDN2_OK) return false;
    // The ASCII code points of an A-label come before its last hyphen, unchanged by the encoding.
    bool ace = starts_with_ace_prefix(out);
    std::size_t basic_begin = 0, basic_end = out.size();
    if (ace) {
        auto delimiter = out.rfind('-');
        basic_begin = 4;
        basic_end = delimiter > 3 ? delimiter : 4;
    }
    auto first = out.begin() + static_cast<std::ptrdiff_t>(basic_begin);
    auto last = out.begin() + static_cast<std::ptrdiff_t>(basic_end);
    if (static_cast<std::size_t>(std::count(first, last, stand_in)) != hyphens) return std::nullopt;
    std::replace(first, last, stand_in, '-');
    // A label that maps to "xn--..." is an A-label from here on.
    if (!ace && starts_with_ace_prefix(out)) return check_a_label(out);
    return true;
}

// Converts a label holding non-ASCII code points to its ASCII form.
[[nodiscard]] bool to_a_label(std::string label, std::string& out) {
    if (starts_with_ace_prefix(label)) return false;
    // Hyphens are disguised as another character that the Bidi rule treats alike (ON/ES classes),
    // so that libidn2's hyphen checks (CheckHyphens) have nothing to refuse.
    replace_all(label, "\uFE63", "-");
    replace_all(label, "\uFF0D", "-");
    auto hyphens = static_cast<std::size_t>(std::count(label.begin(), label.end(), '-'));
    for (char stand_in : std::string_view("_!$&*+,;=~")) {
        if (label.find(stand_in) != std::string::npos) continue;
        std::string disguised = label;
        std::replace(disguised.begin(), disguised.end(), '-', stand_in);
        if (auto converted = convert_disguised(disguised, stand_in, hyphens, out)) return *converted;
    }
    return false;
}

// An ASCII label with the "xn--" prefix inside a non-ASCII domain must decode to a valid,
// normalised label that encodes back to itself.
bool check_a_label(const std::string& label) {
    // libidn2 makes no label longer than this, so a longer one could never encode back to itself.
    if (label.size() > IDN2_LABEL_MAX_LENGTH) return false;
    auto decoded = punycode_decode(std::string_view(label).substr(4));
    if (!decoded || decoded->empty()) return false;
    std::string unicode;
    for (char32_t c : *decoded) append_utf8(unicode, c);
    if (is_ascii(unicode) || starts_with_ace_prefix(unicode)) return false;
    std::string again;
    return to_a_label(unicode, again) && again == label;
}

[[nodiscard]] bool append_label(std::string_view label, std::string& out) {
    if (!is_ascii(label)) {
        std::string ascii;
        if (!to_a_label(std::string(label), ascii)) return false;
        out += ascii;
        return true;
    }
    std::string lower(label);
    for (char& c : lower) c = to_lower(c);
    if (starts_with_ace_prefix(lower) && !check_a_label(lower)) return false;
    out += lower;
    return true;
}

// The label separators of UTS #46: U+002E and the three code points that map to it.
[[nodiscard]] std::size_t find_separator(std::string_view domain, std::size_t from, std::size_t& length) {
    for (std::size_t i = from; i < domain.size(); ++i) {
        if (domain[i] == '.') {
            length = 1;
            return i;
        }
        auto rest = domain.substr(i);
        if (rest.starts_with("\u3002") || rest.starts_with("\uFF0E") || rest.starts_with("\uFF61")) {
            length = 3;
            return i;
        }
    }
    return std::string_view::npos;
}

}  // namespace

bool domain_to_ascii(std::string_view domain, std::string& out) {
    std::size_t from = 0;
    while (true) {
        std::size_t length = 0;
        auto separator = find_separator(domain, from, length);
        auto label = domain.substr(from, separator == std::string_view::npos ? separator : separator - from);
        if (!label.empty() && !append_label(label, out)) return false;
        if (separator == std::string_view::npos) return true;
        out.push_back('.');
        from = separator + length;
    }
}

}  // namespace merrowin::url::detail
