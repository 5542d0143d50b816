#pragma once

#include <string>

#include "session/credential.h"

namespace merrowin::session {

// Logs a credential-store failure as a warning and gives the text the page receives.
[[nodiscard]] std::string report_credential_error(const CredentialError& error);

}  // namespace merrowin::session
