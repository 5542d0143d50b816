// Files, processes and minisign keys for the update client's tests.
#pragma once

#ifdef _WIN32
#include <process.h>
#include <stdlib.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

extern char** environ;
#endif

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <sodium.h>

#include "support/test_environment.h"

namespace merrowin::updater::testing {

using test::ScopedEnv;
using test::TempDir;

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return std::move(contents).str();
}

inline void write_file(const std::filesystem::path& path, std::string_view contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

#ifdef _WIN32
// Runs a program with this process's environment and output; gives the exit status, or -1.
// Arguments are quoted for the C runtime's command-line parser.
inline int run(const std::vector<std::string>& arguments) {
    std::vector<std::string> quoted;
    for (const auto& argument : arguments) quoted.push_back("\"" + argument + "\"");
    std::vector<const char*> argv;
    for (const auto& argument : quoted) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    auto status = _spawnv(_P_WAIT, arguments.at(0).c_str(), argv.data());
    return status < 0 ? -1 : static_cast<int>(status);
}
#else
// Runs a program (looked up in PATH) with its output discarded; gives the exit status, or -1.
inline int run(const std::vector<std::string>& arguments, char** environment = environ) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}
#endif

inline std::string base64(std::string_view bytes) {
    std::string encoded(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(encoded.size() - 1);  // the terminating NUL
    return encoded;
}

inline std::string unbase64(std::string_view text) {
    std::string bytes(text.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        throw std::runtime_error("not Base64");
    }
    bytes.resize(length);
    return bytes;
}

struct SignOptions {
    bool legacy = false;                         // minisign -l: Ed25519 over the data itself
    std::optional<std::string> trusted_comment;  // minisign -t
};

// A key pair made by the real minisign tool, without a password.
class MinisignKey {
public:
    MinisignKey(const std::filesystem::path& directory, const std::string& name)
        : public_key_(directory / (name + ".pub")), secret_key_(directory / (name + ".key")) {
        if (run({"minisign", "-G", "-W", "-p", public_key_.string(), "-s", secret_key_.string()}) != 0) {
            throw std::runtime_error("minisign -G failed");
        }
    }

    // The updater's `pubkey` setting: the public key file's text in Base64.
    [[nodiscard]] std::string pubkey_setting() const { return base64(read_file(public_key_)); }

    // The signature file's text for `file`.
    [[nodiscard]] std::string sign(const std::filesystem::path& file, const SignOptions& options = {}) const {
        std::filesystem::path signature = file.string() + ".minisig";
        std::vector<std::string> command{"minisign", "-S",          "-s", secret_key_.string(),
                                         "-m",       file.string(), "-x", signature.string()};
        if (options.legacy) command.emplace_back("-l");
        if (options.trusted_comment) {
            command.emplace_back("-t");
            command.push_back(*options.trusted_comment);
        }
        if (run(command) != 0) throw std::runtime_error("minisign -S failed");
        return read_file(signature);
    }

    // The release's `signature` value: the signature file's text in Base64.
    [[nodiscard]] std::string release_signature(const std::filesystem::path& file,
                                                const SignOptions& options = {}) const {
        return base64(sign(file, options));
    }

private:
    std::filesystem::path public_key_;
    std::filesystem::path secret_key_;
};

}  // namespace merrowin::updater::testing
