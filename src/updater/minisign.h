// Verification of minisign signatures: public key files, signature files (plain Ed25519 "Ed" and
// Ed25519 over a BLAKE2b-512 hash "ED"), key ids, the global signature over the trusted comment,
// and the binding of a release's version to its signature.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace merrowin::updater::minisign {

inline constexpr std::string_view INVALID_ENCODING = "Invalid encoding in minisign data";
inline constexpr std::string_view VERIFICATION_FAILED = "The signature verification failed";
inline constexpr std::string_view UNEXPECTED_ALGORITHM = "Unexpected signature algorithm";
inline constexpr std::string_view UNEXPECTED_KEY_ID =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view UNSUPPORTED_ALGORITHM =
    "This signature algorithm is not supported by this implementation";

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

enum class Algorithm {
    Ed25519,        // "Ed": over the data itself (minisign's legacy format)
    Ed25519Blake2b  // "ED": over the data's BLAKE2b-512 hash (minisign's default)
};

struct Signature {
    Algorithm algorithm = Algorithm::Ed25519Blake2b;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // without its "trusted comment: " prefix
    std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public key file: an untrusted comment line, then the Base64 key line.
[[nodiscard]] std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text);
// The same, Base64-encoded as a whole (the form the updater's `pubkey` setting has).
[[nodiscard]] std::expected<PublicKey, std::string> decode_public_key(std::string_view base64_file);

// The text of a signature file: untrusted comment, signature line, trusted comment, global
// signature line; CR LF line ends are accepted.
[[nodiscard]] std::expected<Signature, std::string> parse_signature(std::string_view file_text);
// The same, Base64-encoded as a whole (the form a release announces). A value that is not Base64
// fails with a text that quotes it.
[[nodiscard]] std::expected<Signature, std::string> decode_signature(std::string_view base64_file);

// Checks the key id, the signature over `data` (the concatenation of the pieces) and the global
// signature over the signature and the trusted comment.
[[nodiscard]] std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                                      std::span<const std::span<const std::uint8_t>> data);

// The "version:" field of the trusted comment (fields are separated by tabs) must name the
// announced version: semantic-version equality when both parse, else the same text. A comment
// without the field passes.
[[nodiscard]] std::expected<void, std::string> check_signed_version(const Signature& signature,
                                                                    std::string_view announced_version);

}  // namespace merrowin::updater::minisign
