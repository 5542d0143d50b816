// A real HTTP(S) server on 127.0.0.1 with an ephemeral port, run on its own thread. Routes can
// be added at any time; every request is recorded.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

namespace merrowin::updater::testing {

inline const std::string TLS_DIR = MERROWIN_TEST_TLS_DIR;
inline const std::string TEST_CA_FILE = TLS_DIR + "/ca.crt";

// Copied out of the request while it is handled, because the request object itself does not
// outlive its handler.
struct RecordedRequest {
    std::string path;
    httplib::Headers headers;

    [[nodiscard]] std::string header(const std::string& name) const {
        // Gives the first value found under the name, or an empty string, so a missing header and
        // an empty one look the same to a test.
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

class TestServer {
public:
    enum class Scheme { Https, Http };
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    explicit TestServer(Scheme scheme = Scheme::Https) : scheme_(scheme) {
        if (scheme == Scheme::Https) {
            server_ = std::make_unique<httplib::SSLServer>((TLS_DIR + "/server.crt").c_str(),
                                                           (TLS_DIR + "/server.key").c_str());
        } else {
            server_ = std::make_unique<httplib::Server>();
        }
        if (!server_->is_valid()) throw std::runtime_error("test server could not be set up");
        // One catch-all GET route is registered before listening starts. It looks up the path in
        // routes_ for each request, which is what lets routes change while the server runs.
        server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            Handler handler;
            {
                // The lock covers recording and lookup alone. The handler is copied and called
                // after the lock is released, so one that stalls does not block on() or
                // requests().
                std::lock_guard lock(mutex_);
                requests_.push_back({request.path, request.headers});
                auto it = routes_.find(request.path);
                if (it != routes_.end()) handler = it->second;
            }
            if (handler) {
                handler(request, response);
            } else {
                response.status = 404;
            }
        });
        // Binding comes before the thread starts, so the port is known and url() works once the
        // constructor returns.
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("test server could not bind");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) std::this_thread::yield();
    }
    ~TestServer() {
        // stop() makes listen_after_bind() return, and the join keeps the members alive until the
        // thread has finished with them.
        server_->stop();
        thread_.join();
    }
    // The thread and the catch-all route hold this object's address, so it must not be copied or
    // moved.
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    void on(const std::string& path, Handler handler) {
        std::lock_guard lock(mutex_);
        // A second call for the same path replaces the earlier handler; tests use this to change
        // an answer midway.
        routes_[path] = std::move(handler);
    }

    // Answers `path` with a fixed status and body (and a Content-Length).
    void serve(const std::string& path, int status, std::string body = {},
               std::string content_type = "application/json") {
        on(path, [status, body = std::move(body), content_type = std::move(content_type)](
                     const httplib::Request&, httplib::Response& response) {
            response.status = status;
            if (!body.empty()) response.set_content(body, content_type);
        });
    }

    [[nodiscard]] std::vector<RecordedRequest> requests() const {
        // Returns a copy, since server threads may append to the list while the caller reads it.
        std::lock_guard lock(mutex_);
        return requests_;
    }

    [[nodiscard]] std::string url(std::string_view path) const {
        return std::string(scheme_ == Scheme::Https ? "https" : "http") +
               "://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

private:
    Scheme scheme_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    // Guards routes_ and requests_, which the test thread and the server's threads share.
    mutable std::mutex mutex_;
    std::map<std::string, Handler> routes_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace merrowin::updater::testing
