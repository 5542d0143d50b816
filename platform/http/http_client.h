// A small HTTP(S) client: one GET or empty POST at a time, the head handed over as soon as it is
// complete, the body streamed to a callback. Two implementations behind one interface: libsoup on
// Linux (the engine's UI process maps it already, and with it GLib's TLS), libcurl with Schannel on
// Windows. Only "https" is followed unless plain HTTP is allowed, redirects included, and at most
// `MAX_REDIRECTS` of them. TLS is always verified against the system's roots (plus, in development
// builds, one extra CA; on Windows the extra CA then replaces the system's roots, as curl's
// Schannel backend does with a CA bundle); revocation is checked best-effort on Windows. The proxy
// comes from `choose_proxy` (proxy.h): the environment, then the user's Internet Settings on
// Windows; a user name and password it holds are kept apart from the address, which the
// transports quote in their errors. There is no time limit unless one is set.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace merrowin::platform::http {

inline constexpr int MAX_REDIRECTS = 10;

struct Header {
    std::string name;
    std::string value;
};

struct StallLimit {
    long bytes_per_second = 1;
    std::chrono::seconds window{30};
};

struct ClientOptions {
    std::string user_agent;
    // A PEM file of CA certificates trusted in addition to the system's roots; empty for none.
    std::filesystem::path extra_ca_file;
    // Only "https" URLs (and redirects to them) are followed unless this is set.
    bool allow_plain_http = false;
    // Bounds a whole exchange, from connecting until the body has been read.
    std::optional<std::chrono::milliseconds> time_limit;
    // Bounds connecting, TLS handshake included.
    std::optional<std::chrono::milliseconds> connect_time_limit;
    // Ends a transfer that stays below this rate for a whole window.
    std::optional<StallLimit> stall_limit;
};

// The final response's status line and header fields, after any redirects.
struct ResponseHead {
    long status = 0;
    std::vector<Header> headers;

    // The first field of that name (compared without regard to ASCII case), with surrounding
    // blanks removed.
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

struct ResponseHandlers {
    // Called once with the final response's head as soon as its header section is complete, before
    // any body byte is read; false stops the transfer there.
    std::function<bool(const ResponseHead&)> on_head;
    // Called for each piece of the body, in order; false stops the transfer.
    std::function<bool(std::span<const std::uint8_t>)> on_data;
};

// Where a transfer failed.
enum class FailureKind {
    // The request was refused before it was sent (a URL the client does not accept).
    Request,
    // Connecting, TLS, sending, or waiting for the final response's head (time limits included).
    Sending,
    // Too many redirects, or a redirect to a URL the client does not accept.
    Redirect,
    // Reading the body after the head had been delivered.
    Body,
};

struct Failure {
    FailureKind kind = FailureKind::Sending;
    std::string description;  // the transport's words for what went wrong
};

class Client {
public:
    // A fresh connection pool: nothing is shared with any other client.
    [[nodiscard]] static std::expected<Client, std::string> create(const ClientOptions& options);

    ~Client();
    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;

    // GET `url` with the extra request headers, following redirects. Gives the final response's
    // head, also when a handler stopped the transfer; a transport failure (connection, TLS, a
    // broken body stream, a limit, ...) gives its kind and the transport's description of it.
    [[nodiscard]] std::expected<ResponseHead, Failure> get(const std::string& url,
                                                           std::span<const Header> headers,
                                                           const ResponseHandlers& handlers);

    // The same with another method: "GET", or "POST" with an empty body (and no content type).
    [[nodiscard]] std::expected<ResponseHead, Failure> send(std::string_view method, const std::string& url,
                                                            std::span<const Header> headers,
                                                            const ResponseHandlers& handlers);

private:
    struct State;
    explicit Client(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The standard reason phrase of an HTTP status code ("Not Found"), if it has one.
[[nodiscard]] std::optional<std::string_view> reason_phrase(long status);

// "200 OK", or "599 <unknown status code>" for a code without a standard phrase.
[[nodiscard]] std::string status_text(long status);

}  // namespace merrowin::platform::http
