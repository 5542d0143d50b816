// A small Windows installer made by the real makensis, with the version resource an installer of
// this program carries, and a small Windows Installer package made by the real wixl, with the
// version properties the program's package carries, for the release tool's tests.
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

// "<folder>/<name>", whose SemanticVersion is `semantic_version` and ProductVersion
// `product_version`.
inline std::filesystem::path make_windows_installer_package(const std::filesystem::path& folder,
                                                            const std::string& semantic_version,
                                                            const std::string& product_version,
                                                            const std::string& name) {
    auto source = folder / (name + ".wxs");
    auto package = folder / name;
    std::ofstream(folder / "readme.txt") << "Merrowin\n";
    std::ofstream(source) << R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Merrowin" Language="1033" Version=")"
                          << product_version << R"(" Manufacturer="Merrowin AS"
           UpgradeCode="9C3E0F1A-2B7D-4E65-8A14-6D0B5C2F9E73">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perUser"/>
    <Media Id="1" Cabinet="files.cab" EmbedCab="yes"/>
    <Property Id="SemanticVersion" Value=")"
                          << semantic_version << R"("/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="LocalAppDataFolder">
        <Directory Id="INSTALLDIR" Name="Merrowin">
          <Component Id="Readme" Guid="*">
            <File Id="Readme" Name="readme.txt" Source="readme.txt" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Complete" Level="1"><ComponentRef Id="Readme"/></Feature>
  </Product>
</Wix>
)";
    // wixl finds sources relative to the folder it runs in.
    int status = run({"sh", "-c", "cd \"$1\" && wixl -a x64 -o \"$2\" \"$3\"", "sh", folder.string(),
                      package.string(), source.string()});
    if (status != 0) throw std::runtime_error("wixl failed");
    return package;
}

}  // namespace merrowin::updater::testing
