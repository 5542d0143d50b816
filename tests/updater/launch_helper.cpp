// Runs one whole update, as the shell would, in a process of its own:
//   updater_launch_helper <endpoint> <pubkey setting> <CA file> <hook marker file>
// Ends with status 0 once the update client has started the installer, as the update task ends
// the shell; an error is printed and gives status 3.
#include <cstdio>
#include <fstream>

#include "updater/update_client.h"

int main(int argc, char** argv) {
    using namespace merrowin::updater;
    if (argc != 5) return 2;
    ClientSettings settings{.endpoints = {argv[1]},
                            .pubkey = argv[2],
                            .install_mode = InstallMode::Passive,
                            .current_version = "0.2.0",
                            .product_name = "Merrowin",
                            .extra_ca_file = argv[3],
                            .platform = {.os = "linux", .arch = "x86_64", .installer_kind = "deb"}};
    auto client = UpdateClient::create(settings);
    if (!client) {
        std::fprintf(stderr, "%s\n", client.error().c_str());
        return 3;
    }
    auto release = client->check();
    if (!release || !*release) {
        std::fprintf(stderr, "%s\n", release ? "no update" : release.error().c_str());
        return 3;
    }
    std::string marker = argv[4];
    client->set_before_exit_hook([marker] { std::ofstream(marker) << "hook ran"; });
    auto installed =
        client->download_and_install(**release, [](std::size_t, std::optional<std::uint64_t>) {});
    if (!installed) {
        std::fprintf(stderr, "%s\n", installed.error().c_str());
        return 3;
    }
    return 0;
}
