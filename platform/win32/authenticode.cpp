// WinVerifyTrust keeps what it found (the signer and its chain) in state data that must be asked
// for explicitly and closed again: the signer's name is read from the chain the policy accepted,
// not from the file a second time.
#include "platform/win32/authenticode.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <string>

#include "platform/winapi/win32_text.h"

namespace merrowin::platform::win32 {
namespace {

std::string refusal(LONG status) {
    switch (static_cast<HRESULT>(status)) {
        case TRUST_E_NOSIGNATURE: return "the file is not signed";
        case TRUST_E_BAD_DIGEST: return "the file was changed after it was signed";
        case CERT_E_UNTRUSTEDROOT:
        case CERT_E_CHAINING: return "its signature does not lead to a trusted certificate authority";
        case CERT_E_EXPIRED: return "its signing certificate has expired";
        case CERT_E_WRONG_USAGE: return "its certificate is not for signing programs";
        case TRUST_E_EXPLICIT_DISTRUST: return "its certificate is marked as not trusted";
        default: break;
    }
    return "its signature does not verify (" + hresult_hex(static_cast<HRESULT>(status)) + ")";
}

// Verification with its state kept open, closed when this goes.
class Verification {
public:
    Verification(HANDLE file, const std::filesystem::path& path) : path_(path.wstring()) {
        file_.cbStruct = sizeof(file_);
        file_.pcwszFilePath = path_.c_str();
        file_.hFile = file;
        data_.cbStruct = sizeof(data_);
        data_.dwUIChoice = WTD_UI_NONE;
        data_.fdwRevocationChecks = WTD_REVOKE_NONE;
        data_.dwUnionChoice = WTD_CHOICE_FILE;
        data_.pFile = &file_;
        data_.dwStateAction = WTD_STATEACTION_VERIFY;
        status_ = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
    }
    ~Verification() {
        data_.dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
    }
    Verification(const Verification&) = delete;
    Verification& operator=(const Verification&) = delete;

    [[nodiscard]] LONG status() const { return status_; }

    // The (first) signature's signer, as the policy saw it; null when there is none.
    [[nodiscard]] CRYPT_PROVIDER_SGNR* signer() const {
        CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data_.hWVTStateData);
        return provider != nullptr ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    }

    // What the chain of the signer's certificate is missing (CERT_TRUST_* error flags).
    [[nodiscard]] DWORD chain_errors() const {
        CRYPT_PROVIDER_SGNR* found = signer();
        if (found == nullptr || found->pChainContext == nullptr) return CERT_TRUST_IS_PARTIAL_CHAIN;
        return found->pChainContext->TrustStatus.dwErrorStatus;
    }

    // The subject name of the certificate that made the signature; empty when there is none.
    [[nodiscard]] std::wstring signer_name() const {
        CRYPT_PROVIDER_SGNR* found = signer();
        CRYPT_PROVIDER_CERT* certificate =
            found != nullptr ? WTHelperGetProvCertFromChain(found, 0) : nullptr;
        if (certificate == nullptr || certificate->pCert == nullptr) return {};
        DWORD length =
            CertGetNameStringW(certificate->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
        std::wstring name(length, L'\0');
        CertGetNameStringW(certificate->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(),
                           length);
        // The count includes the terminating NUL.
        if (!name.empty()) name.pop_back();
        return name;
    }

private:
    std::wstring path_;
    GUID action_ = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_FILE_INFO file_{};
    WINTRUST_DATA data_{};
    LONG status_ = 0;
};

}  // namespace

std::expected<void, std::string> check_signature(HANDLE file, const std::filesystem::path& path,
                                                 std::wstring_view signer) {
    Verification verification(file, path);
    if (verification.status() != ERROR_SUCCESS) return std::unexpected(refusal(verification.status()));
    // Windows refuses these in WinVerifyTrust already; asked again so that no verifier that checks
    // less (Wine's does not look at the root) lets them through.
    constexpr DWORD UNTRUSTED = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN |
                                CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_EXPLICIT_DISTRUST;
    if ((verification.chain_errors() & UNTRUSTED) != 0) return std::unexpected(refusal(CERT_E_UNTRUSTEDROOT));
    std::wstring name = verification.signer_name();
    if (name != signer) {
        return std::unexpected("it is signed by \"" + narrow(name) + "\", not by \"" + narrow(signer) + "\"");
    }
    return {};
}

}  // namespace merrowin::platform::win32
