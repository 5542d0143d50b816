// The credential store on the Windows Credential Manager: each operation is one CredReadW,
// CredWriteW or CredDeleteW call. Every text goes in as a UTF-16 string with its terminator (an
// empty one as just the terminator, never a missing pointer), and the system's copy of a secret is
// overwritten before CredFree releases it.
// Before windows.h: the header names error codes that windows.h defines as macros.
#include "platform/credentials/credential_store.h"

#include <windows.h>

#include <wincred.h>

#include <memory>
#include <string>

namespace merrowin::platform {
namespace {

// Windows documents 5 × 512 bytes for a generic credential's blob; MinGW's header says 512, and
// Wine enforces nothing, so the limit is kept here.
constexpr std::size_t CREDENTIAL_BLOB_LIMIT = 5 * 512;

struct CredFreeDeleter {
    void operator()(CREDENTIALW* credential) const { CredFree(credential); }
};

// The Credential Manager reads texts up to their first NUL: a text with one inside would name
// another record, or be stored cut.
bool has_nul(std::u16string_view text) {
    return text.find(u'\0') != std::u16string_view::npos;
}

// A terminated copy: the Credential Manager reads texts up to their NUL.
std::wstring terminated(std::u16string_view text) {
    return {text.begin(), text.end()};
}

std::u16string text_of(const wchar_t* text) {
    if (text == nullptr) return {};
    std::wstring_view view(text);
    return {view.begin(), view.end()};
}

StoreFailure last_failure() {
    return windows_failure(GetLastError());
}

class CredentialManagerStore final : public CredentialStore {
public:
    std::expected<StoredCredential, StoreFailure> read(std::u16string_view target_name, std::uint32_t type,
                                                       std::uint32_t flags) override {
        if (flags != 0) return std::unexpected(windows_failure(WINDOWS_ERROR_INVALID_FLAGS));
        if (has_nul(target_name)) return std::unexpected(windows_failure(WINDOWS_ERROR_INVALID_PARAMETER));
        std::wstring target = terminated(target_name);
        CREDENTIALW* raw = nullptr;
        if (!CredReadW(target.c_str(), type, 0, &raw)) return std::unexpected(last_failure());
        std::unique_ptr<CREDENTIALW, CredFreeDeleter> credential(raw);

        StoredCredential stored;
        stored.type = credential->Type;
        stored.flags = credential->Flags;
        stored.target_name = text_of(credential->TargetName);
        stored.user_name = text_of(credential->UserName);
        stored.target_alias = text_of(credential->TargetAlias);
        stored.comment = text_of(credential->Comment);
        stored.persist = credential->Persist;
        if (credential->CredentialBlobSize > 0 && credential->CredentialBlob != nullptr) {
            stored.blob = SecretBytes({credential->CredentialBlob, credential->CredentialBlobSize});
            SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
        }
        return stored;
    }

    std::expected<void, StoreFailure> write(const StoredCredential& stored, std::uint32_t flags) override {
        if (flags != 0) return std::unexpected(windows_failure(WINDOWS_ERROR_INVALID_FLAGS));
        if (stored.blob.size() > CREDENTIAL_BLOB_LIMIT || has_nul(stored.target_name) ||
            has_nul(stored.user_name) || has_nul(stored.target_alias) || has_nul(stored.comment))
            return std::unexpected(windows_failure(WINDOWS_ERROR_INVALID_PARAMETER));
        std::wstring target = terminated(stored.target_name);
        std::wstring user_name = terminated(stored.user_name);
        std::wstring alias = terminated(stored.target_alias);
        std::wstring comment = terminated(stored.comment);
        // CredWriteW takes a non-const blob pointer but only reads it.
        SecretBytes blob = stored.blob;

        CREDENTIALW credential{};
        credential.Flags = stored.flags;
        credential.Type = stored.type;
        credential.TargetName = target.data();
        credential.Comment = comment.data();
        credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
        credential.CredentialBlob = blob.data();
        credential.Persist = stored.persist;
        credential.AttributeCount = 0;
        credential.Attributes = nullptr;
        credential.TargetAlias = alias.data();
        credential.UserName = user_name.data();
        if (!CredWriteW(&credential, 0)) return std::unexpected(last_failure());
        return {};
    }

    std::expected<void, StoreFailure> remove(std::u16string_view target_name, std::uint32_t type,
                                             std::uint32_t flags) override {
        if (flags != 0) return std::unexpected(windows_failure(WINDOWS_ERROR_INVALID_FLAGS));
        if (has_nul(target_name)) return std::unexpected(windows_failure(WINDOWS_ERROR_INVALID_PARAMETER));
        std::wstring target = terminated(target_name);
        if (!CredDeleteW(target.c_str(), type, 0)) return std::unexpected(last_failure());
        return {};
    }
};

}  // namespace

CredentialStore& system_credential_store() {
    static CredentialManagerStore store;
    return store;
}

}  // namespace merrowin::platform
