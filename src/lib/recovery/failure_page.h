// The shell's own page for a window whose page could not be shown: a short message in the user's
// language (Norwegian or English, by the update prompts' rule), the host that failed and one
// button that loads the address again. Nothing else from the failed page appears on it.
#pragma once

#include <string>
#include <string_view>

namespace merrowin::shell {

enum class FailureReason {
    Unreachable,  // the server could not be reached
    Insecure,     // no trusted TLS connection could be made; never bypassed
    Crashed,      // the page's web process ended twice in a short time
};

struct FailurePageTexts {
    std::string_view title;
    std::string_view message;  // "{}" stands for the host
    std::string_view button;
};

[[nodiscard]] FailurePageTexts failure_page_texts(FailureReason reason, bool norwegian);

// Text made safe to stand in HTML content and in quoted attribute values.
[[nodiscard]] std::string escape_html(std::string_view text);

// The whole page. `url` is the address the button loads; its host is named in the message.
[[nodiscard]] std::string failure_page_html(FailureReason reason, std::string_view url, bool norwegian);

}  // namespace merrowin::shell
