// A local stand-in for the web app: serves the demo pages on loopback so the shell can be tried
// and tested without the internet, and, on the next port over HTTPS, the update endpoint with a
// signed demo release.
//   merrowin-devserver [--port 4000] [--root tools/devserver/www]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

namespace {

struct Options {
    int port = 4000;
    std::string root = MERROWIN_DEVSERVER_ROOT;
};

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view name = argv[i];
        if (name == "--port") {
            options.port = std::atoi(argv[i + 1]);
        } else if (name == "--root") {
            options.root = argv[i + 1];
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            std::exit(2);
        }
    }
    return options;
}

// A stand-in for the API's login: hands out refresh tokens, exchanges them for access tokens
// and can revoke them, so the demo shows a login that survives restarts.
class DemoLogin {
public:
    std::string log_in() {
        std::lock_guard lock(mutex_);
        auto token = segment() + "." + segment() + "." + segment();
        valid_.insert(token);
        return token;
    }
    bool is_valid(const std::string& token) {
        std::lock_guard lock(mutex_);
        return valid_.contains(token);
    }
    void revoke_all() {
        std::lock_guard lock(mutex_);
        valid_.clear();
    }
    std::string access_token() {
        std::lock_guard lock(mutex_);
        return "access-" + segment();
    }

private:
    std::string segment() {
        static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
        std::string text;
        for (int i = 0; i < 16; ++i) text += ALPHABET[random_() % 64];
        return text;
    }
    std::mutex mutex_;
    std::set<std::string> valid_;
    std::mt19937 random_{std::random_device{}()};
};

void serve_demo_api(httplib::Server& server, DemoLogin& login) {
    server.Post("/merrowin/api/v1/auth/demo-login", [&login](const httplib::Request&, httplib::Response& response) {
        response.set_content("{\"refreshToken\":\"" + login.log_in() + "\"}", "application/json");
    });
    server.Post("/merrowin/api/v1/auth/demo-revoke", [&login](const httplib::Request&, httplib::Response& response) {
        login.revoke_all();
        response.set_content("{}", "application/json");
    });
    server.Post("/merrowin/api/v1/auth/refresh-token", [&login](const httplib::Request& request,
                                                               httplib::Response& response) {
        const std::string prefix = "Bearer ";
        auto authorization = request.get_header_value("Authorization");
        if (!authorization.starts_with(prefix) || !login.is_valid(authorization.substr(prefix.size()))) {
            response.status = 401;
            return;
        }
        response.set_content("{\"token\":\"" + login.access_token() + "\"}", "application/json");
    });
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

// The update endpoint of the dev build: offers version 0.3.0 for linux-x86_64, newer than any
// build of this tree. Its package, made and signed with the development key at build time, is a
// harmless stand-in: an ar archive (so the shell treats it as a Debian package) holding only a
// note. Installing it, the system hands it to whatever opens Debian packages, which refuses it.
std::unique_ptr<httplib::SSLServer> serve_updates(int port) {
    auto server = std::make_unique<httplib::SSLServer>(MERROWIN_DEVSERVER_TLS_DIR "/server.crt",
                                                       MERROWIN_DEVSERVER_TLS_DIR "/server.key");
    if (!server->is_valid()) return nullptr;
    const std::string package_path = MERROWIN_DEVSERVER_UPDATE_PACKAGE;
    std::string package = read_file(package_path);
    std::string signature = read_file(package_path + ".minisig.b64");
    if (package.empty() || signature.empty()) {
        std::fprintf(stderr, "the demo update is missing: %s\n", package_path.c_str());
        return nullptr;
    }
    std::string manifest = "{\"version\":\"0.3.0\",\"notes\":\"A demo release from the development server.\","
                           "\"pub_date\":\"2025-02-03T09:05:07Z\",\"platforms\":{\"linux-x86_64\":{\"url\":"
                           "\"https://localhost:" + std::to_string(port) + "/packages/merrowin-demo-0.3.0.deb\","
                           "\"signature\":\"" + signature + "\"}}}";
    server->Get("/stable/latest.json", [manifest](const httplib::Request&, httplib::Response& response) {
        response.set_content(manifest, "application/json");
    });
    server->Get("/packages/merrowin-demo-0.3.0.deb", [package](const httplib::Request&, httplib::Response& response) {
        response.set_content(package, "application/octet-stream");
    });
    server->set_logger([](const httplib::Request& request, const httplib::Response& response) {
        std::printf("update endpoint: %s %s -> %d\n", request.method.c_str(), request.path.c_str(), response.status);
        std::fflush(stdout);
    });
    if (!server->bind_to_port("127.0.0.1", port)) {
        std::fprintf(stderr, "could not listen on 127.0.0.1:%d\n", port);
        return nullptr;
    }
    return server;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse_options(argc, argv);
    httplib::Server server;
    DemoLogin login;
    serve_demo_api(server, login);

    if (!server.set_mount_point("/web", MERROWIN_WEB_MODULE_ROOT)) return 1;
    if (!server.set_mount_point("/", options.root)) {
        std::fprintf(stderr, "no such folder: %s\n", options.root.c_str());
        return 1;
    }
    server.Get("/files/demo-report.txt", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Disposition", "attachment; filename=\"demo-report.txt\"");
        response.set_content("Merrowin demo report\n", "text/plain; charset=utf-8");
    });
    server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
        std::printf("%s %s -> %d\n", request.method.c_str(), request.path.c_str(), response.status);
        std::fflush(stdout);
    });
    auto updates = serve_updates(options.port + 1);
    if (!updates) return 1;
    std::thread update_thread([&updates] { updates->listen_after_bind(); });
    update_thread.detach();

    std::printf("devserver on http://localhost:%d/ serving %s, updates on https://localhost:%d/\n", options.port,
                options.root.c_str(), options.port + 1);
    std::fflush(stdout);
    if (!server.listen("127.0.0.1", options.port)) {
        std::fprintf(stderr, "could not listen on 127.0.0.1:%d\n", options.port);
        return 1;
    }
    return 0;
}
