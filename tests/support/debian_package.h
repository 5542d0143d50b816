// A small Debian package named like this program's, for tests of releases and updates: real enough
// for dpkg-deb and the release tool, with a payload that does not compress, so the package is
// about `payload_size` bytes.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace merrowin::testing {

inline std::filesystem::path make_debian_package(const std::filesystem::path& folder, const std::string& version,
                                                 std::size_t payload_size = 4096) {
    namespace fs = std::filesystem;
    auto root = folder / ("package-" + version);
    fs::create_directories(root / "DEBIAN");
    fs::create_directories(root / "usr/share/merrowin-desktop");
    std::ofstream(root / "DEBIAN/control") << "Package: merrowin-desktop\nVersion: " << version
                                           << "\nArchitecture: amd64\nMaintainer: Merrowin AS <dev@merrowin.no>\n"
                                              "Description: Merrowin desktop app (test package)\n";
    std::string payload(payload_size, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i * 7919 % 26);
    std::ofstream(root / "usr/share/merrowin-desktop/payload", std::ios::binary) << payload;

    auto package = folder / ("merrowin-desktop_" + version + "_amd64.deb");
    std::vector<std::string> arguments{"dpkg-deb", "--root-owner-group", "-Znone", "--build", root.string(),
                                       package.string()};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = -1;
    bool spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!spawned || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("dpkg-deb could not build the test package");
    }
    fs::remove_all(root);
    return package;
}

}  // namespace merrowin::testing
