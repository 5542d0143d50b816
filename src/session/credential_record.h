// The parts of the login credential that need no store: names and limits, the token's encoding,
// and the error texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "platform/credentials/credential_store.h"
#include "session/credential.h"

namespace merrowin::session {

inline constexpr std::size_t MAX_USER_NAME_BYTES = 513;
inline constexpr std::size_t MAX_TARGET_NAME_BYTES = 32767;
inline constexpr std::size_t MAX_TOKEN_UNITS = 1280;  // UTF-16 code units, 2560 bytes of blob

struct LoginRecordNames {
    std::u16string target_name;  // account "." service
    std::u16string user_name;    // the account
};

// Names the record of `account` under `service`, after checking both limits (user name first).
[[nodiscard]] std::expected<LoginRecordNames, CredentialError> prepare_login_record(std::string_view account,
                                                                                    std::string_view service);

// The token as UTF-16LE bytes without terminator or byte-order mark. Fails with ValueTooLong over
// MAX_TOKEN_UNITS, and with Undecodable when `token` is not UTF-8.
[[nodiscard]] std::expected<platform::SecretBytes, CredentialError> encode_token(std::string_view token);

// The token from UTF-16LE bytes, decoded strictly: an odd length or an unpaired surrogate is
// Undecodable.
[[nodiscard]] std::expected<std::string, CredentialError> decode_token(std::span<const std::uint8_t> blob);

// The error for a failed store call.
[[nodiscard]] CredentialError credential_error(const platform::StoreFailure& failure);

}  // namespace merrowin::session
