// The user's preferred languages for the user interface, as the operating system keeps them.
#pragma once

#include <expected>
#include <string>

namespace merrowin::platform {

// Language tags ("nb-NO"), most preferred first, in UTF-16, each ended by a NUL (so the list ends
// with two NULs), or the query's error. An empty list (just a NUL) means no preference.
//   Windows: GetUserPreferredUILanguages with MUI_LANGUAGE_NAME.
//   Linux:   the locale environment as desktop software reads it: LANGUAGE (a colon-separated
//            list), else LC_ALL, else LC_MESSAGES, else LANG; each entry as a tag ("nb_NO.UTF-8"
//            gives "nb-NO"); "C" and "POSIX" name no language.
[[nodiscard]] std::expected<std::u16string, std::string> preferred_ui_languages();

}  // namespace merrowin::platform
