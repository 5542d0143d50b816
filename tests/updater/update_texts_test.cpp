#include "updater/update_texts.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "language/language.h"
#include "platform/core/languages.h"
#include "support/test_files.h"

namespace merrowin::updater {
namespace {

using namespace std::string_literals;

TEST(UpdateTexts, BothColumnsExactly) {
    EXPECT_EQ(
        update_texts(false),
        (UpdateTexts{.title = "Merrowin update available",
                     .install_label = "Update and restart",
                     .later_label = "Later",
                     .failure_message = "The update couldn't be installed. Merrowin will try again later.",
                     .norwegian = false}));
    // å is C3 A5 and ø is C3 B8 in UTF-8.
    EXPECT_EQ(update_texts(true),
              (UpdateTexts{.title = "Ny versjon av Merrowin",
                           .install_label = "Oppdater og start p\xC3\xA5 nytt",
                           .later_label = "Senere",
                           .failure_message =
                               "Oppdateringen kunne ikke installeres. Merrowin pr\xC3\xB8ver igjen senere.",
                           .norwegian = true}));
}

TEST(UpdateTexts, ProgressTitleHasAnEnDashAndABlankBeforePercentOnlyInNorwegian) {
    EXPECT_EQ(progress_title(false, 7), "Merrowin \xE2\x80\x93 downloading update (7%)");
    EXPECT_EQ(progress_title(true, 7), "Merrowin \xE2\x80\x93 laster ned oppdatering (7 %)");
    EXPECT_EQ(progress_title(false, 18446744073709551615u),
              "Merrowin \xE2\x80\x93 downloading update (18446744073709551615%)");
}

TEST(UpdateTexts, PromptBodyAppendsTrimmedNotesAfterABlankLine) {
    const std::string english = "Merrowin 1.4.0 is ready to install. You have version 1.3.2.";
    struct Case {
        std::optional<std::string> notes;
        std::string body;
    };
    const Case cases[] = {
        {std::nullopt, english},
        {"", english},
        {"\n  Faster start\n", english + "\n\nFaster start"},
        {" \t\r\n\v\f\n  \n", english},  // only white space
        // NO-BREAK SPACE, IDEOGRAPHIC SPACE, NEXT LINE and LINE SEPARATOR are white space too
        {"\xC2\xA0\xE3\x80\x80"
         "Raskere\n\n  start\xE3\x80\x80\xC2\xA0\xC2\x85\xE2\x80\xA8",
         english + "\n\nRaskere\n\n  start"},
        // ZERO WIDTH SPACE and a BOM are not White_Space and stay
        {"\xE2\x80\x8B"
         "a\xEF\xBB\xBF",
         english + "\n\n\xE2\x80\x8B"
                   "a\xEF\xBB\xBF"},
        // bytes that are not UTF-8 stop the trim
        {" \xFF x \xC3", english + "\n\n\xFF x \xC3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(prompt_body(update_texts(false), "1.4.0", "1.3.2", c.notes), c.body)
            << ::testing::PrintToString(c.notes);
    }
    EXPECT_EQ(prompt_body(update_texts(true), "1.4.0", "1.3.2", "  Nytt  "),
              "Merrowin 1.4.0 er klar til installering. Du har versjon 1.3.2.\n\nNytt");
}

TEST(Language, FirstPreferredLanguageDecides) {
    using Languages = std::expected<std::u16string, std::string>;
    struct Case {
        Languages languages;
        bool norwegian;
    };
    const Case cases[] = {
        {u"nb-NO\0\0"s, true},
        {u"nn-NO\0\0"s, true},
        {u"no\0\0"s, true},
        {u"NB-no\0\0"s, true},
        {u"nbx\0\0"s, true},        // only the beginning counts
        {u"\0\0nb-NO\0\0"s, true},  // empty pieces are dropped
        {u"en-GB\0nb-NO\0\0"s, false},
        {u"nl-NL\0\0"s, false},
        {u"sv-SE\0\0"s, false},
        {u"\0"s, false},
        {u""s, false},
        {std::unexpected("the query failed"s), false},
        {u"\xD800nb\0en-GB\0\0"s, false},  // an unpaired surrogate first: the next piece counts
        {u"\xDC00\0nb-NO\0\0"s, true},
        {u"N\x0130-NO\0\0"s, false},  // "n" + "i̇" after full lower-casing: not "no"
    };
    for (const auto& c : cases) {
        std::string shown = c.languages ? ::testing::PrintToString(*c.languages) : c.languages.error();
        EXPECT_EQ(language::prefers_norwegian(c.languages), c.norwegian) << shown;
    }
}

// (Windows gives its list through GetUserPreferredUILanguages, tested with the Win32 services.)
#ifndef _WIN32
TEST(Language, LinuxPreferencesComeFromTheLocaleEnvironment) {
    struct Case {
        const char* language;
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        std::u16string list;
    };
    const Case cases[] = {
        {"nn_NO:nb:en_GB", "", "", "en_US.UTF-8", u"nn-NO\0nb\0en-GB\0\0"s},
        {"", "nb_NO.UTF-8@euro", "en_GB.UTF-8", "en_US.UTF-8", u"nb-NO\0\0"s},
        {"", "", "sv_SE.UTF-8", "nb_NO.UTF-8", u"sv-SE\0\0"s},
        {"", "", "", "nb_NO.ISO-8859-1", u"nb-NO\0\0"s},
        {"::C:POSIX:no", "", "", "", u"no\0\0"s},
        {"", "C.UTF-8", "", "nb_NO.UTF-8", u"\0"s},  // "C" names no language
        {"", "", "", "", u"\0"s},
    };
    for (const auto& c : cases) {
        testing::ScopedEnv language("LANGUAGE", c.language);
        testing::ScopedEnv lc_all("LC_ALL", c.lc_all);
        testing::ScopedEnv lc_messages("LC_MESSAGES", c.lc_messages);
        testing::ScopedEnv lang("LANG", c.lang);
        auto list = platform::preferred_ui_languages();
        ASSERT_TRUE(list);
        EXPECT_EQ(*list, c.list) << c.language << " " << c.lc_all << " " << c.lc_messages << " " << c.lang;
    }
    testing::ScopedEnv language("LANGUAGE", "en_GB:nb_NO");
    EXPECT_FALSE(language::prefers_norwegian());
    testing::ScopedEnv norwegian("LANGUAGE", "nb_NO:en_GB");
    EXPECT_TRUE(language::prefers_norwegian());
}
#endif

}  // namespace
}  // namespace merrowin::updater
