/*
 * Checks, repairs, encodes and decodes UTF-8. The validator and the repairing copy pass ASCII
 * bytes straight through and hand other bytes to one shared sequence check, so they agree on what
 * is ill-formed. Decoding does no such check and relies on its input being valid already.
 */
#include "foundation/url/text.h"

namespace merrowin::url::detail {
namespace {

// Length of the well-formed sequence starting at text[i], or 0 with `bad` set to the length of the
// maximal ill-formed subpart to replace by one U+FFFD.
std::size_t sequence_length(std::string_view text, std::size_t i, std::size_t& bad) noexcept {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    std::size_t need;
    // Bounds for the next continuation byte. Some leads narrow them for the second byte, and the
    // loop then restores the full range.
    unsigned char lower = 0x80, upper = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        need = 1;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        need = 2;
        // E0 and F0 raise the lower bound to refuse overlong forms; ED lowers the upper one to
        // refuse surrogates, and F4 to refuse values above U+10FFFF.
        if (lead == 0xe0) lower = 0xa0;
        if (lead == 0xed) upper = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        need = 3;
        if (lead == 0xf0) lower = 0x90;
        if (lead == 0xf4) upper = 0x8f;
    } else {
        // Stray continuation bytes, C0, C1 and leads from F5 up cannot start a sequence and are
        // replaced singly.
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= text.size() || byte(i + k) < lower || byte(i + k) > upper) {
            // The offending byte is not counted, so it is examined again as a possible start: E2
            // 82 41 gives bad = 2, one U+FFFD and then "A".
            bad = k;
            return 0;
        }
        lower = 0x80;
        upper = 0xbf;
    }
    return need + 1;
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 0;
        std::size_t length = sequence_length(text, i, bad);
        if (length == 0) return i;
        i += length;
    }
    return i;
}

void append_utf8_replacing_errors(std::string& out, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            out.push_back(text[i++]);
            continue;
        }
        std::size_t bad = 0;
        std::size_t length = sequence_length(text, i, bad);
        if (length == 0) {
            out.append("\xEF\xBF\xBD");
            // `bad` is at least 1, so the loop moves on.
            i += bad;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
}

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        // The shift leaves the lead's payload bits: for E2 82 AC the mask is 0x7f >> 3 = 0x0f,
        // which leaves 2, and the two continuation bytes make it U+20AC.
        char32_t cp = length == 1 ? lead : lead & (0x7f >> length);
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        out.push_back(cp);
        i += length;
    }
    return out;
}

}  // namespace merrowin::url::detail
