// What the update flow says to the user, in English or Norwegian: the prompt, its buttons, the
// progress shown in the main window's title and the failure box.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace merrowin::updater {

// The main window's own title, put back after a failed installation.
inline constexpr std::string_view NORMAL_MAIN_TITLE = "Merrowin";

// The texts of one update cycle, all in one language.
struct UpdateTexts {
    std::string title;  // of the prompt and of the failure box
    std::string install_label;
    std::string later_label;
    std::string failure_message;
    bool norwegian = false;

    friend bool operator==(const UpdateTexts&, const UpdateTexts&) = default;
};

[[nodiscard]] UpdateTexts update_texts(bool norwegian);

// The ready message with both versions, then, when the notes hold more than white space, two line
// feeds and the notes trimmed of white space (the Unicode White_Space property) at both ends.
[[nodiscard]] std::string prompt_body(const UpdateTexts& texts, std::string_view version,
                                      std::string_view current_version,
                                      const std::optional<std::string>& notes);

// The main window's title while an update downloads.
[[nodiscard]] std::string progress_title(bool norwegian, std::uint64_t percent);

// Removes every White_Space character from both ends of UTF-8 text; bytes that are not UTF-8 stop
// the trim like any other character.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

}  // namespace merrowin::updater
