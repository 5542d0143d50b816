/*
 * Puts a fixed prefix before the error's text once, so the log line and the returned text match.
 */
#include "session/report.h"

#include "foundation/log/log.h"

namespace merrowin::session {

std::string report_credential_error(const CredentialError& error) {
    std::string text = "credential store failed: " + error.text;
    log::warn(log::TARGET_SESSION, "{}", text);
    return text;
}

}  // namespace merrowin::session
