// What tests/support/network_stage.py tells a test, whichever side started it (a Linux test, or a
// Windows test under Wine): the ports its servers listen on, and the requests they have seen.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace merrowin::test {

class NetworkStageRecord {
public:
    // "https", "https_wrong_name", "https_self_signed", "http", "proxy", "refusing_proxy",
    // "login_proxy", "silent".
    [[nodiscard]] int port(const char* server) const { return ports_.at(server).get<int>(); }
    // A URL on `server` under the name "localhost" (which Schannel can check a certificate
    // against, as the others can).
    [[nodiscard]] std::string url(const char* server, const std::string& path) const {
        std::string scheme = std::string(server) == "http" ? "http" : "https";
        return scheme + "://localhost:" + std::to_string(port(server)) + path;
    }

protected:
    // `ports`: the script's --ports file, once it exists.
    void read_ports(const std::filesystem::path& ports) {
        std::ifstream in(ports);
        ports_ = nlohmann::json::parse(in);
    }

    // Every request and tunnel in the script's --requests file so far, in order.
    [[nodiscard]] static std::vector<nlohmann::json> read_requests(const std::filesystem::path& requests) {
        std::vector<nlohmann::json> seen;
        std::ifstream in(requests);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) seen.push_back(nlohmann::json::parse(line));
        }
        return seen;
    }

private:
    nlohmann::json ports_;
};

}  // namespace merrowin::test
