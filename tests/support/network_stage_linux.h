// The local servers of tests/support/network_stage.py, for the Linux tests of the HTTP client: the
// script runs as a child process and ends with the test program (it holds a connection to a socket
// of ours, which goes when we do).
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/network_stage_record.h"

extern char** environ;

namespace merrowin::test {

class LinuxNetworkStage : public NetworkStageRecord {
public:
    LinuxNetworkStage() : folder_("/tmp/merrowin-stage-" + std::to_string(::getpid())) {
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_ + "/files");
        lifeline_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (lifeline_ < 0 || ::bind(lifeline_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(lifeline_, 1) != 0 ||
            ::getsockname(lifeline_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot make the network stage's lifeline");
        }
        const std::string source = MERROWIN_SOURCE_DIR;
        std::vector<std::string> arguments = {"python3",
                                              source + "/tests/support/network_stage.py",
                                              "--tls-dir",
                                              source + "/tools/devserver/tls",
                                              "--files",
                                              folder_ + "/files",
                                              "--requests",
                                              folder_ + "/requests.jsonl",
                                              "--ports",
                                              folder_ + "/ports.json",
                                              "--lifeline",
                                              std::to_string(ntohs(address.sin_port))};
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&child_, "python3", nullptr, nullptr, argv.data(), environ) != 0) {
            throw std::runtime_error("could not start the network stage");
        }
        const std::filesystem::path ports_file = folder_ + "/ports.json";
        for (int waited = 0; !std::filesystem::exists(ports_file); ++waited) {
            if (waited > 1200) throw std::runtime_error("the network stage did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        read_ports(ports_file);
    }
    ~LinuxNetworkStage() {
        ::close(lifeline_);
        ::kill(child_, SIGTERM);
        ::waitpid(child_, nullptr, 0);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    LinuxNetworkStage(const LinuxNetworkStage&) = delete;
    LinuxNetworkStage& operator=(const LinuxNetworkStage&) = delete;

    // One stage for the whole test program.
    static LinuxNetworkStage& shared() {
        static LinuxNetworkStage stage;
        return stage;
    }

    // Every request and tunnel seen so far, in order.
    [[nodiscard]] std::vector<nlohmann::json> requests() const { return read_requests(folder_ + "/requests.jsonl"); }

private:
    std::string folder_;
    int lifeline_ = -1;
    pid_t child_ = -1;
};

}  // namespace merrowin::test
