/*
 * Builds the failure page as one HTML string and keeps nothing between calls. The texts are picked
 * by reason and language, the host is taken from the parsed address, and both go into a fixed
 * template. The full address travels in an attribute of the button, where the page's script reads
 * it on a click.
 */
#include "lib/recovery/failure_page.h"

#include <fmt/format.h>

#include "foundation/url/url.h"

namespace merrowin::shell {

// The returned views point at string literals, so they stay valid for the whole run. Each message
// is used as a format string later, so a literal brace added to one would have to be doubled.
FailurePageTexts failure_page_texts(FailureReason reason, bool norwegian) {
    switch (reason) {
        case FailureReason::Unreachable:
            return norwegian ? FailurePageTexts{"Får ikke kontakt med Merrowin",
                                                "Merrowin fikk ikke kontakt med {}. Sjekk at du er koblet til "
                                                "Internett. Merrowin prøver igjen av seg selv.",
                                                "Prøv igjen"}
                             : FailurePageTexts{"Merrowin can't be reached",
                                                "Merrowin couldn't connect to {}. Check that you are online. "
                                                "Merrowin tries again by itself.",
                                                "Try again"};
        case FailureReason::Insecure:
            return norwegian ? FailurePageTexts{"Forbindelsen er ikke sikker",
                                                "Merrowin fikk ikke en sikker forbindelse til {}, så siden ble ikke "
                                                "åpnet. Nettverket du er koblet til, kan forstyrre forbindelsen.",
                                                "Prøv igjen"}
                             : FailurePageTexts{"The connection isn't secure",
                                                "Merrowin couldn't make a secure connection to {}, so the page was "
                                                "not opened. The network you are on may be interfering with it.",
                                                "Try again"};
        // This text promises no automatic retry, because show_failure sets no timer for Crashed.
        case FailureReason::Crashed:
            return norwegian ? FailurePageTexts{"Siden sluttet å virke",
                                                "Siden fra {} stoppet uventet to ganger på kort tid.",
                                                "Last inn på nytt"}
                             : FailurePageTexts{"This page stopped working",
                                                "The page from {} stopped unexpectedly twice in a short time.",
                                                "Reload"};
    }
    // The switch has no default, so compilers can warn when a new reason has no texts. Only a
    // value outside the enumerators gets here, and it gives empty texts.
    return {};
}

// Goes byte by byte, which leaves UTF-8 intact because the five replaced characters are ASCII.
// Added entities are not scanned again: "<a&b>" becomes "&lt;a&amp;b&gt;".
std::string escape_html(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            case '\'': escaped += "&#39;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

// The address is escaped for the data-url attribute only; the script reads it back through
// dataset, so it never has to be quoted as JavaScript. In the template, doubled braces are how fmt
// writes the single braces of the CSS and the script.
std::string failure_page_html(FailureReason reason, std::string_view url, bool norwegian) {
    auto texts = failure_page_texts(reason, norwegian);
    auto parsed = url::parse(url);
    // An address without a host is named by its scheme, and one that does not parse leaves the
    // name empty.
    std::string host = parsed ? std::string(parsed->host().value_or(parsed->scheme())) : std::string();
    // The message is chosen at run time, so fmt cannot check it while compiling. The host is
    // escaped here because the finished message goes into the page as it is.
    std::string message = fmt::format(fmt::runtime(texts.message), escape_html(host));
    // The page is self-contained and loads nothing; the button sits in the middle of the window.
    return fmt::format(
        R"(<!doctype html><html lang="{}"><head><meta charset="utf-8">)"
        R"(<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; )"
        R"(script-src 'unsafe-inline'"><title>{}</title><style>)"
        "html{{color-scheme:light dark}}body{{margin:0;font:16px/1.5 system-ui,sans-serif}}"
        ".texts{{position:fixed;left:0;right:0;bottom:calc(50% + 2.5rem);margin:0 auto;max-width:32rem;"
        "padding:0 1.5rem;text-align:center}}h1{{font-size:1.5rem;font-weight:600;margin:0 0 .5rem}}"
        "button{{position:fixed;top:50%;left:50%;transform:translate(-50%,-50%);font:inherit;"
        "padding:.6rem 1.6rem;border-radius:.4rem;border:1px solid #2a5db0;background:#2a5db0;color:#fff;"
        "cursor:pointer}}"
        R"(</style></head><body><div class="texts"><h1>{}</h1><p>{}</p></div>)"
        R"(<button id="again" type="button" data-url="{}" autofocus>{}</button>)"
        "<script>const again = document.getElementById('again');"
        "again.addEventListener('click', () => {{ location.href = again.dataset.url; }});</script>"
        "</body></html>",
        norwegian ? "nb" : "en", texts.title, texts.title, message, escape_html(url), texts.button);
}

}  // namespace merrowin::shell
