// The preferred UI languages on Linux come from the locale environment, read in the order gettext
// and GLib read it for messages.
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/core/languages.h"

namespace merrowin::platform {
namespace {

// "nb_NO.UTF-8@euro" -> "nb-NO"; nothing for "C", "POSIX" and what is not a plain ASCII name.
std::u16string language_tag(std::string_view locale) {
    locale = locale.substr(0, locale.find('@'));
    locale = locale.substr(0, locale.find('.'));
    if (locale.empty() || locale == "C" || locale == "POSIX") return {};
    if (!std::ranges::all_of(locale, [](char c) { return c > ' ' && c < 0x7F; })) return {};
    std::u16string tag;
    for (char c : locale) tag += c == '_' ? u'-' : static_cast<char16_t>(c);
    return tag;
}

std::string_view variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

std::expected<std::u16string, std::string> preferred_ui_languages() {
    std::u16string list;
    auto add = [&list](std::string_view locale) {
        auto tag = language_tag(locale);
        if (tag.empty()) return;
        list += tag;
        list += u'\0';
    };
    if (auto languages = variable("LANGUAGE"); !languages.empty()) {
        while (true) {
            auto colon = languages.find(':');
            add(languages.substr(0, colon));
            if (colon == std::string_view::npos) break;
            languages.remove_prefix(colon + 1);
        }
    } else {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            if (auto locale = variable(name); !locale.empty()) {
                add(locale);
                break;
            }
        }
    }
    list += u'\0';
    return list;
}

}  // namespace merrowin::platform
