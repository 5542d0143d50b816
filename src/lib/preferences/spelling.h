// Which dictionaries spell checking uses: the user's preferred languages, in order, as dictionary
// names ("nb-NO" gives "nb_NO"; "no" is Bokmål; a language without a region gets its main one).
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace merrowin::shell {

// `languages` as the platform gives them (UTF-16 tags, each ended by a NUL). A failed query, or a
// list with no usable tag, gives English.
[[nodiscard]] std::vector<std::string> spelling_languages(
    const std::expected<std::u16string, std::string>& languages);

}  // namespace merrowin::shell
