// The local servers of tests/support/network_stage.py, started from a test under Wine as a Linux
// process: the test program speaks to them over loopback as it would to servers on the network.
#pragma once

#include <winsock2.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/network_stage_record.h"

namespace merrowin::test {

// The project's folder as the Linux side names it.
inline const std::string SOURCE_DIR = MERROWIN_SOURCE_DIR;

// A Linux path as Wine shows it (drive Z: is the Linux root).
inline std::filesystem::path from_linux(const std::string& path) {
    std::string windows = "Z:" + path;
    for (char& c : windows) {
        if (c == '/') c = '\\';
    }
    return windows;
}

class NetworkStage : public NetworkStageRecord {
public:
    // `https_port`: where the HTTPS server listens, for a program built to reach it there; 0 for
    // any free port.
    explicit NetworkStage(int https_port = 0)
        : folder_("/tmp/merrowin-stage-" + std::to_string(GetCurrentProcessId())) {
        std::filesystem::remove_all(from_linux(folder_));
        std::filesystem::create_directories(from_linux(folder_ + "/files"));
        // The script ends with this process: it holds a connection to a socket of ours, which
        // goes when we do. (Wine hands a Unix program no pipe of ours, and no Linux process id.)
        WSADATA winsock{};
        WSAStartup(MAKEWORD(2, 2), &winsock);
        lifeline_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof(address);
        if (lifeline_ == INVALID_SOCKET ||
            bind(lifeline_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(lifeline_, 1) != 0 ||
            getsockname(lifeline_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot make the network stage's lifeline");
        }
        std::string command = "Z:\\usr\\bin\\python3 " + SOURCE_DIR +
                              "/tests/support/network_stage.py --tls-dir " + SOURCE_DIR +
                              "/tools/devserver/tls --files " + folder_ + "/files --requests " + folder_ +
                              "/requests.jsonl --ports " + folder_ + "/ports.json --lifeline " +
                              std::to_string(ntohs(address.sin_port)) + " --https-port " +
                              std::to_string(https_port);
        std::wstring line(command.begin(), command.end());
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &info)) {
            throw std::runtime_error("could not start the network stage");
        }
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        const auto ports_file = from_linux(folder_ + "/ports.json");
        if (!wait_for(ports_file)) throw std::runtime_error("the network stage did not start");
        read_ports(ports_file);
    }
    ~NetworkStage() {
        closesocket(lifeline_);
        std::error_code ignored;
        std::filesystem::remove_all(from_linux(folder_), ignored);
    }
    NetworkStage(const NetworkStage&) = delete;
    NetworkStage& operator=(const NetworkStage&) = delete;

    // One stage for the whole test program.
    static NetworkStage& shared() {
        static NetworkStage stage;
        return stage;
    }

    // Files served as /files/<name>, as Linux and as Wine name them.
    [[nodiscard]] std::string files_linux() const { return folder_ + "/files"; }
    [[nodiscard]] std::filesystem::path files() const { return from_linux(files_linux()); }

    // Runs a shell script on the Linux side and waits for it to end; false when it failed. (For a
    // Unix program, Wine's process handle ends once the program has been started, so the script
    // reports its end in a file.)
    [[nodiscard]] bool run(const std::string& script) {
        const std::string done = folder_ + "/script-" + std::to_string(++scripts_);
        const std::string wrapped = "(" + script + ") >/dev/null 2>&1 && echo ok >" + done + ".part; touch " +
                                    done + ".part; mv " + done + ".part " + done;
        std::string command = "Z:\\bin\\sh -c \"" + wrapped + "\"";
        std::wstring line(command.begin(), command.end());
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &info)) {
            return false;
        }
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        if (!wait_for(from_linux(done))) return false;
        std::ifstream in(from_linux(done));
        std::string outcome;
        in >> outcome;
        return outcome == "ok";
    }

    // Every request and tunnel seen so far, in order.
    [[nodiscard]] std::vector<nlohmann::json> requests() const {
        return read_requests(from_linux(folder_ + "/requests.jsonl"));
    }

private:
    // Files on the Linux side appear whole, renamed into place; a minute bounds a broken script.
    static bool wait_for(const std::filesystem::path& file) {
        for (int waited = 0; !std::filesystem::exists(file); ++waited) {
            if (waited > 1200) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    std::string folder_;
    int scripts_ = 0;
    SOCKET lifeline_ = INVALID_SOCKET;
};

}  // namespace merrowin::test
