// A program from the network is run only once Windows trusts its Authenticode signature and the
// signature names the signer the build expects.
#pragma once

#include <windows.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace merrowin::platform::win32 {

// Checks `file` (open for reading, at `path`) with WinVerifyTrust's generic policy for programs
// (WINTRUST_ACTION_GENERIC_VERIFY_V2: a signature over the whole file, a chain to a trusted root,
// a certificate made for code signing), then that the signing certificate's subject name is
// `signer`, letter for letter. Revocation is not asked about: the file came over TLS from the
// build's own address, and a revocation server out of reach would refuse it. Fails with what was
// wrong.
[[nodiscard]] std::expected<void, std::string> check_signature(HANDLE file, const std::filesystem::path& path,
                                                               std::wstring_view signer);

}  // namespace merrowin::platform::win32
