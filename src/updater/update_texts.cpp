/*
 * Builds the wording of the update flow from a language flag and the release's details. The flag
 * picks one complete set of texts and is kept in that set, so prompt_body can follow the same
 * language later. Release notes pass through the Unicode-aware trim before they are added to the
 * prompt.
 */
#include "updater/update_texts.h"

#include <unictype.h>
#include <unistr.h>

#include <fmt/format.h>

namespace merrowin::updater {
namespace {

const std::uint8_t* bytes(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

}  // namespace

UpdateTexts update_texts(bool norwegian) {
    if (norwegian) {
        return {.title = "Ny versjon av Merrowin",
                .install_label = "Oppdater og start p\u00e5 nytt",
                .later_label = "Senere",
                .failure_message = "Oppdateringen kunne ikke installeres. Merrowin pr\u00f8ver igjen senere.",
                .norwegian = true};
    }
    return {.title = "Merrowin update available",
            .install_label = "Update and restart",
            .later_label = "Later",
            .failure_message = "The update couldn't be installed. Merrowin will try again later.",
            .norwegian = false};
}

// Norwegian puts a space before the percent sign: 42 ends in "(42 %)", in English "(42%)".
std::string progress_title(bool norwegian, std::uint64_t percent) {
    return norwegian ? fmt::format("Merrowin \u2013 laster ned oppdatering ({} %)", percent)
                     : fmt::format("Merrowin \u2013 downloading update ({}%)", percent);
}

std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        ucs4_t character = 0;
        // Bytes that are not UTF-8 decode as U+FFFD, which is not white space, so the loop stops
        // there. A no-break space, C2 A0, gives length 2 and goes as a whole.
        int length = u8_mbtouc(&character, bytes(text), text.size());
        if (!uc_is_property_white_space(character)) break;
        text.remove_prefix(static_cast<std::size_t>(length));
    }
    while (!text.empty()) {
        ucs4_t character = 0;
        const std::uint8_t* end = bytes(text) + text.size();
        // Steps back one whole character; the start of the text is passed so that it does not read
        // before it.
        const std::uint8_t* previous = u8_prev(&character, end, bytes(text));
        // Not UTF-8 at the end: nothing more to trim.
        if (previous == nullptr || !uc_is_property_white_space(character)) break;
        text.remove_suffix(static_cast<std::size_t>(end - previous));
    }
    return text;
}

std::string prompt_body(const UpdateTexts& texts, std::string_view version, std::string_view current_version,
                        const std::optional<std::string>& notes) {
    std::string body =
        texts.norwegian
            ? fmt::format("Merrowin {} er klar til installering. Du har versjon {}.", version,
                          current_version)
            : fmt::format("Merrowin {} is ready to install. You have version {}.", version, current_version);
    if (notes) {
        // A view into the notes, which outlive it here. Notes of "\n Fixes \n" add a blank line
        // and "Fixes".
        std::string_view trimmed = trim_white_space(*notes);
        if (!trimmed.empty()) {
            body += "\n\n";
            body += trimmed;
        }
    }
    return body;
}

}  // namespace merrowin::updater
