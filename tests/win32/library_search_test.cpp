// Where the program's libraries may come from: once the process entry has restricted the search, a
// library planted in the current folder is no longer loaded by name, while System32's still are.
// Its own process: the restriction cannot be undone.
#include <windows.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/core/process_arguments.h"
#include "support/win32_child_process.h"

namespace merrowin::platform {
namespace {

namespace fs = std::filesystem;

TEST(LibrarySearch, APlantedLibraryInTheCurrentFolderIsNoLongerLoaded) {
    const fs::path planted = fs::temp_directory_path() / "merrowin-planted-libraries";
    fs::remove_all(planted);
    fs::create_directories(planted);
    for (const char* name : {"merrowin-planted-before.dll", "merrowin-planted-after.dll"})
        fs::copy_file(test::program_folder() / "win32_planted_library.dll", planted / name);
    ASSERT_TRUE(SetCurrentDirectoryW(planted.c_str()));

    // The witness: without the restriction the current folder is searched.
    HMODULE before = LoadLibraryW(L"merrowin-planted-before.dll");
    ASSERT_NE(before, nullptr) << "the planted library is not found even by the default search";
    FreeLibrary(before);

    restrict_library_search();
    EXPECT_EQ(LoadLibraryW(L"merrowin-planted-after.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    HMODULE system = LoadLibraryW(L"version.dll");
    EXPECT_NE(system, nullptr) << "System32 is still searched";
    if (system != nullptr) FreeLibrary(system);

    SetCurrentDirectoryW(fs::temp_directory_path().c_str());
    fs::remove_all(planted);
}

}  // namespace
}  // namespace merrowin::platform
