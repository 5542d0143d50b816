// A small Windows installer made by the real makensis, with the version resource an installer of
// this program carries, for the release tool's tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "support/test_files.h"

namespace merrowin::updater::testing {

// "<folder>/<name>", saying it is `product_version`.
inline std::filesystem::path make_windows_installer(const std::filesystem::path& folder,
                                                    const std::string& product_version,
                                                    const std::string& name) {
    auto script = folder / (name + ".nsi");
    auto installer = folder / name;
    std::ofstream(script) << "Unicode true\n"
                          << "OutFile \"" << installer.string() << "\"\n"
                          << "RequestExecutionLevel user\n"
                          << "VIProductVersion \"0.0.0.0\"\n"
                          << "VIAddVersionKey /LANG=1033 \"ProductName\" \"Merrowin\"\n"
                          << "VIAddVersionKey /LANG=1033 \"ProductVersion\" \"" << product_version << "\"\n"
                          << "VIAddVersionKey /LANG=1033 \"FileVersion\" \"0.0.0.0\"\n"
                          << "VIAddVersionKey /LANG=1033 \"FileDescription\" \"Merrowin installer\"\n"
                          << "VIAddVersionKey /LANG=1033 \"LegalCopyright\" \"Merrowin AS\"\n"
                          << "Section\nSectionEnd\n";
    if (run({"makensis", "-V1", script.string()}) != 0) throw std::runtime_error("makensis failed");
    return installer;
}

}  // namespace merrowin::updater::testing
