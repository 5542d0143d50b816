// The preferred UI languages: the two-call query against made-up lists, and the system's own list
// under Wine, which takes it from LC_ALL (CTest runs these with nb_NO and with en_GB).
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "language/language.h"
#include "platform/core/languages.h"
#include "platform/win32/ui_languages.h"
#include "updater/update_texts.h"

namespace merrowin::platform {
namespace {

// What the made-up query gives: the list, and how often the second call still finds it too long.
struct FakeSystem {
    // Raw text of the multi-string: each tag ends with a NUL and a further NUL closes the list.
    // Tests may leave NULs out.
    std::wstring list;
    int grow_between_calls = 0;
    DWORD fail_with = 0;
    int calls = 0;
};
// Global because a plain WINAPI function pointer carries no state. Each test assigns the whole
// struct, which also sets calls back to zero.
FakeSystem fake;

// Sizes are counted in wchar_t, NULs included. A null buffer asks for the size alone, and count is
// written only when a list is filled in.
BOOL WINAPI fake_query(DWORD flags, PULONG count, PZZWSTR buffer, PULONG buffer_size) {
    ++fake.calls;
    if (flags != MUI_LANGUAGE_NAME || count == nullptr || buffer_size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (fake.fail_with != 0) {
        SetLastError(fake.fail_with);
        return FALSE;
    }
    auto size = static_cast<ULONG>(fake.list.size());
    if (buffer == nullptr) {
        *buffer_size = size;
        return TRUE;
    }
    // Puts "de-DE" and its NUL in front, six characters in all, so the size given by the preceding
    // call is out of date by the time it is used.
    if (fake.grow_between_calls > 0) {
        --fake.grow_between_calls;
        fake.list.insert(0, L"de-DE");
        fake.list.insert(5, 1, L'\0');
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (*buffer_size < size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // size counts characters while memcpy takes bytes, hence the factor.
    std::memcpy(buffer, fake.list.data(), size * sizeof(wchar_t));
    *buffer_size = size;
    *count = 1;
    return TRUE;
}

// wchar_t is 16 bits wide on Windows, so the units carry over one for one, embedded NULs included.
std::u16string u16(std::wstring_view text) {
    return {text.begin(), text.end()};
}

// An empty list comes back as a single NUL, and "no" with one NUL gains the second. Only the first
// tag decides: en-GB ahead of nb-NO is not Norwegian.
TEST(UiLanguages, TwoCallQueryGivesTheWholeList) {
    struct Case {
        std::wstring list;
        std::wstring expected;
        bool norwegian;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {L"nb-NO\0en-US\0\0"s, L"nb-NO\0en-US\0\0"s, true},
        {L"en-GB\0nb-NO\0\0"s, L"en-GB\0nb-NO\0\0"s, false},
        {L"nn-NO\0\0"s, L"nn-NO\0\0"s, true},
        {L"\0\0"s, L"\0"s, false},
        {L"\0"s, L"\0"s, false},
        {L"no\0"s, L"no\0\0"s, true},  // a system that leaves out the list's last NUL
    };
    for (const auto& c : cases) {
        fake = {.list = c.list};
        auto list = win32::preferred_ui_languages_from(&fake_query);
        ASSERT_TRUE(list) << list.error();
        EXPECT_EQ(*list, u16(c.expected));
        EXPECT_EQ(fake.calls, 2);
        EXPECT_EQ(language::prefers_norwegian(list), c.norwegian);
    }
}

TEST(UiLanguages, AListGrownBetweenTheCallsIsAskedForAgain) {
    // The literal converts through a pointer and so ends at its first NUL, leaving the five
    // characters "nb-NO". Growth makes that 11, and the closing NULs bring the result to 13.
    fake = {.list = L"nb-NO\0\0", .grow_between_calls = 1};
    auto list = win32::preferred_ui_languages_from(&fake_query);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(*list, u16(std::wstring(L"de-DE\0nb-NO\0\0", 13)));
    // Size, failed fill, size again, successful fill.
    EXPECT_EQ(fake.calls, 4);
    EXPECT_FALSE(language::prefers_norwegian(list));
}

TEST(UiLanguages, AFailedQueryIsAnErrorAndMeansEnglish) {
    fake = {.list = L"nb-NO\0\0", .fail_with = ERROR_ACCESS_DENIED};
    auto list = win32::preferred_ui_languages_from(&fake_query);
    ASSERT_FALSE(list);
    // ERROR_ACCESS_DENIED is error 5.
    EXPECT_TRUE(list.error().ends_with("(os error 5)")) << list.error();
    EXPECT_FALSE(language::prefers_norwegian(list));

    // A sixth fill would succeed, so an error here shows that the retries are bounded.
    fake = {.list = L"nb-NO\0\0", .grow_between_calls = 5};
    EXPECT_FALSE(win32::preferred_ui_languages_from(&fake_query));
}

// MERROWIN_EXPECTED_LANGUAGE names the tag the test's LC_ALL gives under Wine.
TEST(SystemUiLanguagesByLocale, FirstLanguageChoosesTheUpdateTexts) {
    const char* expected = std::getenv("MERROWIN_EXPECTED_LANGUAGE");
    if (expected == nullptr) GTEST_SKIP() << "run by CTest with LC_ALL and MERROWIN_EXPECTED_LANGUAGE";
    auto list = preferred_ui_languages();
    ASSERT_TRUE(list) << list.error();
    std::string tag(expected);
    EXPECT_EQ(list->substr(0, tag.size() + 1), std::u16string(tag.begin(), tag.end()) + u'\0');

    bool norwegian = tag.starts_with("nb");
    EXPECT_EQ(language::prefers_norwegian(), norwegian);
    // What the update prompt then shows the user.
    auto texts = updater::update_texts(language::prefers_norwegian());
    EXPECT_EQ(texts.later_label, norwegian ? "Senere" : "Later");
    EXPECT_EQ(texts.title, norwegian ? "Ny versjon av Merrowin" : "Merrowin update available");
}

}  // namespace
}  // namespace merrowin::platform
