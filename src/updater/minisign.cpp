/*
 * Turns minisign public key and signature texts into fixed-size structs and checks data against
 * them. The decode functions remove an outer Base64 layer and hand the text to the matching parse
 * function, which splits it into lines, decodes the inner Base64 and copies the fields out. verify
 * takes the parsed key and signature together with the data, and check_signed_version then
 * compares the version in the signed comment with an announced one. Failures come back as error
 * texts, except that a libsodium that cannot start ends in fatal.
 */
#include "updater/minisign.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "foundation/base/fatal.h"
#include "updater/quote.h"
#include "updater/semver.h"

namespace merrowin::updater::minisign {
namespace {

constexpr std::string_view UNTRUSTED_COMMENT_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_COMMENT_PREFIX = "trusted comment: ";
constexpr std::string_view VERSION_FIELD = "version:";

// sodium_init returns 0 on first success, 1 when the library is already set up and -1 on failure,
// so 0 and 1 both count as ready. The static local runs it once, even with concurrent callers.
void ensure_sodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) fatal("libsodium could not be initialised");
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    // Four characters carry three bytes, and the extra 3 cover an incomplete last group that the
    // integer division drops. For 56 characters this reserves 45 bytes; the decoder then reports
    // the real length, such as 42.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, the decoder can succeed although it stopped at a character outside the
    // alphabet, so the end must also be the end of the text. Without that comparison trailing junk
    // would be accepted. No characters are ignored, so a space or line break fails as well.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

// Exactly `count` lines; a final line end is allowed, and so is CR LF.
std::optional<std::vector<std::string_view>> split_lines(std::string_view text, std::size_t count) {
    // The views point into `text`, so its buffer must outlive them.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        // A line end as the last character leaves nothing to read, so "a\nb\n" gives two lines,
        // but "a\nb\n\n" gives three and fails a count of 2.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    if (lines.size() != count) return std::nullopt;
    return lines;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool verify_detached(const std::array<std::uint8_t, 64>& signature, std::span<const std::uint8_t> message,
                     const PublicKey& key) {
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.key.data()) == 0;
}

bool verify_data(const PublicKey& key, const Signature& signature,
                 std::span<const std::span<const std::uint8_t>> data) {
    // The hash state takes the pieces one after another, so the data need not be joined here; the
    // signature is then checked against the 64-byte digest.
    if (signature.algorithm == Algorithm::Ed25519Blake2b) {
        crypto_generichash_state state;
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash_init(&state, nullptr, 0, hash.size());
        for (auto piece : data) crypto_generichash_update(&state, piece.data(), piece.size());
        crypto_generichash_final(&state, hash.data(), hash.size());
        return verify_detached(signature.signature, hash, key);
    }
    // Plain Ed25519 needs the message in one piece.
    if (data.size() <= 1)
        return verify_detached(signature.signature, data.empty() ? std::span<const std::uint8_t>{} : data[0],
                               key);
    // Summing the sizes first lets the joined copy be made with a single allocation.
    std::size_t total = 0;
    for (auto piece : data) total += piece.size();
    std::vector<std::uint8_t> message;
    message.reserve(total);
    for (auto piece : data) message.insert(message.end(), piece.begin(), piece.end());
    return verify_detached(signature.signature, message, key);
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text) {
    auto lines = split_lines(file_text, 2);
    if (!lines || !(*lines)[0].starts_with(UNTRUSTED_COMMENT_PREFIX))
        return std::unexpected(std::string(INVALID_ENCODING));
    auto bytes = decode_base64((*lines)[1]);
    // The key line holds 2 algorithm bytes, 8 key id bytes and 32 key bytes, 42 in all. The exact
    // size check is what keeps the fixed offsets 2 and 10 below in range.
    if (!bytes || bytes->size() != 2 + 8 + 32) return std::unexpected(std::string(INVALID_ENCODING));
    // This marks the kind of key, not the form of its signatures: a key marked "Ed" also verifies
    // hashed "ED" signatures, because verify_data goes by the signature's own algorithm.
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::unexpected(std::string(UNEXPECTED_ALGORITHM));
    PublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, key.key_id.size());
    std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
    return key;
}

std::expected<PublicKey, std::string> decode_public_key(std::string_view base64_file) {
    auto text = decode_base64(base64_file);
    if (!text) return std::unexpected(std::string(INVALID_ENCODING));
    // The parser's views refer to the bytes in `text`, which live until the return; the key it
    // builds holds copies.
    return parse_public_key(as_text(*text));
}

std::expected<Signature, std::string> parse_signature(std::string_view file_text) {
    auto lines = split_lines(file_text, 4);
    if (!lines || !(*lines)[0].starts_with(UNTRUSTED_COMMENT_PREFIX) ||
        !(*lines)[2].starts_with(TRUSTED_COMMENT_PREFIX)) {
        return std::unexpected(std::string(INVALID_ENCODING));
    }
    auto signature_bytes = decode_base64((*lines)[1]);
    auto global_bytes = decode_base64((*lines)[3]);
    // The signature line holds 2 algorithm bytes, 8 key id bytes and 64 signature bytes, 74 in
    // all; the global signature line is a bare 64 bytes.
    if (!signature_bytes || signature_bytes->size() != 2 + 8 + 64 || !global_bytes ||
        global_bytes->size() != 64) {
        return std::unexpected(std::string(INVALID_ENCODING));
    }
    Signature signature;
    // The two names differ only in the case of the second letter, so the comparison must stay
    // case-sensitive.
    std::string_view algorithm = as_text(*signature_bytes).substr(0, 2);
    if (algorithm == "Ed") {
        signature.algorithm = Algorithm::Ed25519;
    } else if (algorithm == "ED") {
        signature.algorithm = Algorithm::Ed25519Blake2b;
    } else {
        return std::unexpected(std::string(UNSUPPORTED_ALGORITHM));
    }
    std::memcpy(signature.key_id.data(), signature_bytes->data() + 2, signature.key_id.size());
    std::memcpy(signature.signature.data(), signature_bytes->data() + 10, signature.signature.size());
    // The comment must be kept byte for byte without its prefix, since verify feeds exactly this
    // text to the global signature check.
    signature.trusted_comment = std::string((*lines)[2].substr(TRUSTED_COMMENT_PREFIX.size()));
    std::memcpy(signature.global_signature.data(), global_bytes->data(), signature.global_signature.size());
    return signature;
}

std::expected<Signature, std::string> decode_signature(std::string_view base64_file) {
    auto text = decode_base64(base64_file);
    if (!text) {
        return std::unexpected(fmt::format(
            "the signature {} is not valid Base64: it must be the contents of the signature file as a string",
            quote(base64_file)));
    }
    return parse_signature(as_text(*text));
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::span<const std::uint8_t>> data) {
    ensure_sodium();
    // Comparing ids first gives a wrong key its own error text instead of a general verification
    // failure. The id only selects the message; the signature checks below still decide.
    if (key.key_id != signature.key_id) return std::unexpected(std::string(UNEXPECTED_KEY_ID));
    if (!verify_data(key, signature, data)) return std::unexpected(std::string(VERIFICATION_FAILED));
    // The global signature covers the 64 signature bytes followed by the comment, which ties the
    // comment to this one signature. It is checked as plain Ed25519 whatever algorithm the data
    // signature uses.
    std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
    global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                          signature.trusted_comment.end());
    if (!verify_detached(signature.global_signature, global_message, key)) {
        return std::unexpected(std::string(VERIFICATION_FAILED));
    }
    return {};
}

// Reads the comment without checking any signature, so the result means something only for a
// signature that verify has accepted.
std::expected<void, std::string> check_signed_version(const Signature& signature,
                                                      std::string_view announced_version) {
    std::string_view comment = signature.trusted_comment;
    std::optional<std::string_view> signed_version;
    while (true) {
        std::size_t tab = comment.find('\t');
        std::string_view field = comment.substr(0, tab);
        // The field is tested before the loop looks for a further tab, so a version in the last
        // field is found too. In "file:a\tversion:1.2.0" the second round yields "1.2.0". The
        // first such field wins if there are several.
        if (field.starts_with(VERSION_FIELD)) {
            signed_version = field.substr(VERSION_FIELD.size());
            break;
        }
        if (tab == std::string_view::npos) break;
        comment.remove_prefix(tab + 1);
    }
    if (!signed_version) return {};
    auto signed_semver = semver::parse(*signed_version);
    auto announced_semver = semver::parse(announced_version);
    // If either text fails to parse, both are compared as plain text, so an unparsable version
    // still has to match exactly.
    bool same = signed_semver && announced_semver ? *signed_semver == *announced_semver
                                                  : *signed_version == announced_version;
    if (same) return {};
    return std::unexpected(
        fmt::format("The update was signed for version {} but the update endpoint announced version {}. The "
                    "endpoint response "
                    "may have been tampered with to force installing a different release.",
                    *signed_version, announced_version));
}

}  // namespace merrowin::updater::minisign
