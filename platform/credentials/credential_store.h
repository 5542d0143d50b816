// The per-user credential store. Its records have the shape of the Windows Credential Manager's
// generic credential (CREDENTIALW) and its operations the shape of CredReadW, CredWriteW and
// CredDeleteW, so the Windows backend is a thin layer and every backend behaves alike.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/credentials/secret_bytes.h"

namespace merrowin::platform {

inline constexpr std::uint32_t CREDENTIAL_TYPE_GENERIC = 1;
inline constexpr std::uint32_t CREDENTIAL_PERSIST_SESSION = 1;
inline constexpr std::uint32_t CREDENTIAL_PERSIST_LOCAL_MACHINE = 2;
inline constexpr std::uint32_t CREDENTIAL_PERSIST_ENTERPRISE = 3;

// Windows error codes a store reports.
inline constexpr std::uint32_t WINDOWS_ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t WINDOWS_ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t WINDOWS_ERROR_INVALID_FLAGS = 1004;
inline constexpr std::uint32_t WINDOWS_ERROR_NOT_FOUND = 1168;
inline constexpr std::uint32_t WINDOWS_ERROR_NO_SUCH_LOGON_SESSION = 1312;
inline constexpr std::uint32_t WINDOWS_ERROR_INTERNAL_ERROR = 1359;
inline constexpr std::uint32_t WINDOWS_ERROR_BAD_USERNAME = 2202;

// A failed store call: the Windows error code and a description of it. On Windows the description
// is windows_error_text(code); other backends describe their own cause.
struct StoreFailure {
    std::uint32_t code;
    std::string description;
};

// The fields of CREDENTIALW that the shell uses; texts as UTF-16 without terminator.
struct StoredCredential {
    std::uint32_t type = CREDENTIAL_TYPE_GENERIC;
    std::uint32_t flags = 0;
    std::u16string target_name;
    std::u16string user_name;
    std::u16string target_alias;
    std::u16string comment;
    SecretBytes blob;
    std::uint32_t persist = CREDENTIAL_PERSIST_ENTERPRISE;
};

// A record is found by its target name and type. `flags` are the calls' flags; only 0 is supported
// (anything else fails with WINDOWS_ERROR_INVALID_FLAGS). Reading or removing a missing record fails with
// WINDOWS_ERROR_NOT_FOUND; writing replaces a record with the same target name and type.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    [[nodiscard]] virtual std::expected<StoredCredential, StoreFailure> read(std::u16string_view target_name,
                                                                             std::uint32_t type,
                                                                             std::uint32_t flags) = 0;
    [[nodiscard]] virtual std::expected<void, StoreFailure> write(const StoredCredential& credential,
                                                                  std::uint32_t flags) = 0;
    [[nodiscard]] virtual std::expected<void, StoreFailure> remove(std::u16string_view target_name,
                                                                   std::uint32_t type,
                                                                   std::uint32_t flags) = 0;
};

// The process's store, selected once on first use (the Credential Manager on Windows, the Secret
// Service on Linux); reachable from any thread. Selecting never fails: a store that cannot be
// reached fails each call instead.
[[nodiscard]] CredentialStore& system_credential_store();

// How the shell names a Windows error code: "Windows ERROR_INVALID_PARAMETER" and the like for the
// codes it knows by name, "Windows error code {code}" for the rest.
[[nodiscard]] std::string windows_error_text(std::uint32_t code);

// The failure a store reports for `code` when it has no cause of its own to describe.
[[nodiscard]] StoreFailure windows_failure(std::uint32_t code);

}  // namespace merrowin::platform
