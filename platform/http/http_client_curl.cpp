#include "platform/http/http_client.h"

#include <algorithm>
#include <array>
#include <utility>

#include <curl/curl.h>
#include <fmt/format.h>

#include "foundation/files/stdio_file.h"
#include "platform/http/client_rules.h"
#include "platform/http/proxy.h"

namespace merrowin::platform::http {
namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

// The scheme and host of `url` as curl reads it; nothing when curl cannot read it (the request
// then fails on its own).
std::optional<std::pair<std::string, std::string>> scheme_and_host(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return std::nullopt;
    std::unique_ptr<char, CurlTextDeleter> scheme_owner(scheme);
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
    std::unique_ptr<char, CurlTextDeleter> host_owner(host);
    return std::pair<std::string, std::string>(scheme, host);
}

std::expected<void, std::string> ensure_curl() {
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK) {
        return std::unexpected(fmt::format("failed to initialise libcurl: {}", curl_easy_strerror(result)));
    }
    return {};
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view BLANKS = " \t\r\n";
    std::size_t first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

}  // namespace

struct Client::State {
    std::unique_ptr<CURL, CurlDeleter> handle;
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    ProxyEnvironment proxy_environment;
    std::optional<InternetSettings> internet_settings;
    ProxyChoice proxy;
    // The transfer in progress.
    const ResponseHandlers* handlers = nullptr;
    ResponseHead head;
    bool head_delivered = false;
    bool redirect_seen = false;
    bool stopped = false;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    bool deliver_head() {
        head_delivered = true;
        curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &head.status);
        return !handlers->on_head || handlers->on_head(head);
    }

    // Whether the response whose header section just ended is the last one: not an interim 1xx
    // and not a redirect that curl goes on to follow.
    bool final_response() {
        long status = 0;
        curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status <= 199) return false;
        auto location = head.header("Location");
        if (status >= 300 && status <= 399 && location && !location->empty()) {
            redirect_seen = true;
            return false;
        }
        return true;
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        auto* state = static_cast<State*>(user);
        const std::size_t length = size * count;
        // Lines after the head are the trailers of a chunked body.
        if (state->head_delivered) return length;
        std::string_view line(data, length);
        if (line.starts_with("HTTP/")) {
            // A new response begins (after a redirect or an interim 1xx): only the last one counts.
            state->head.headers.clear();
        } else if (trim(line).empty()) {
            // The head is handed over here, so that a status is answered without waiting for a
            // body that may never come.
            if (state->final_response() && !state->deliver_head()) {
                state->stopped = true;
                return 0;
            }
        } else if (std::size_t colon = line.find(':');
                   colon != std::string_view::npos && line.front() != ' ' && line.front() != '\t') {
            state->head.headers.push_back(
                {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
        }
        return length;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto* state = static_cast<State*>(user);
        if (!state->head_delivered && !state->deliver_head()) {
            state->stopped = true;
            return 0;
        }
        if (state->handlers->on_data &&
            !state->handlers->on_data({reinterpret_cast<const std::uint8_t*>(data), size * count})) {
            state->stopped = true;
            return 0;
        }
        return size * count;
    }

    [[nodiscard]] FailureKind failure_kind(CURLcode result) const {
        if (head_delivered) return FailureKind::Body;
        const bool refused_url = result == CURLE_UNSUPPORTED_PROTOCOL || result == CURLE_URL_MALFORMAT;
        if (redirect_seen && (refused_url || result == CURLE_TOO_MANY_REDIRECTS))
            return FailureKind::Redirect;
        if (refused_url) return FailureKind::Request;
        return FailureKind::Sending;
    }
};

Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

std::expected<Client, std::string> Client::create(const ClientOptions& options) {
    if (auto ready = ensure_curl(); !ready) return std::unexpected(ready.error());
    auto state = std::make_unique<State>();
    state->handle.reset(curl_easy_init());
    if (!state->handle) return std::unexpected(std::string("failed to create an HTTP client"));
    CURL* handle = state->handle.get();

    const char* protocols = options.allow_plain_http ? "http,https" : "https";
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(MAX_REDIRECTS));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
    // Schannel fails a certificate whose revocation server cannot be reached unless told
    // otherwise; a revoked certificate is still refused.
    curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
#endif
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // A proxy's CONNECT answer is not the server's response.
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, state->error_buffer.data());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &State::on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, state.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &State::on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, state.get());
    if (options.time_limit) {
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.time_limit->count()));
    }
    if (options.connect_time_limit) {
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options.connect_time_limit->count()));
    }
    if (options.stall_limit) {
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, options.stall_limit->bytes_per_second);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(options.stall_limit->window.count()));
    }

    if (!options.extra_ca_file.empty()) {
        // A CA blob replaces curl's default CA file, so the system bundle goes in first.
        std::string bundle;
        char* system_bundle = nullptr;
        if (curl_easy_getinfo(handle, CURLINFO_CAINFO, &system_bundle) == CURLE_OK &&
            system_bundle != nullptr) {
            bundle = files::read_whole_file(system_bundle).value_or("");
            bundle += '\n';
        }
        auto extra = files::read_whole_file(options.extra_ca_file);
        if (!extra) {
            return std::unexpected(
                fmt::format("failed to read the CA file {}", options.extra_ca_file.string()));
        }
        bundle += *extra;
        curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_COPY};
        if (CURLcode result = curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob); result != CURLE_OK) {
            return std::unexpected(fmt::format("failed to add the CA file: {}", curl_easy_strerror(result)));
        }
    }
    state->proxy_environment = ProxyEnvironment::read();
    state->internet_settings = InternetSettings::read();
    return Client(std::move(state));
}

std::expected<ResponseHead, Failure> Client::send(std::string_view method, const std::string& url,
                                                  std::span<const Header> headers,
                                                  const ResponseHandlers& handlers) {
    State& state = *state_;
    CURL* handle = state.handle.get();
    if (auto refused = refused_method(method)) return std::unexpected(std::move(*refused));
    const bool post = method == "POST";
    std::vector<std::string> lines;
    for (const auto& header : headers) lines.push_back(fmt::format("{}: {}", header.name, header.value));
    // curl would label an empty POST body as a form.
    if (post) lines.emplace_back("Content-Type:");
    std::unique_ptr<curl_slist, SlistDeleter> header_list;
    for (const auto& line : lines) {
        curl_slist* extended = curl_slist_append(header_list.get(), line.c_str());
        if (extended == nullptr) return std::unexpected(Failure{FailureKind::Request, "out of memory"});
        (void)header_list.release();
        header_list.reset(extended);
    }
    if (post) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, 0L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
    } else {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Set explicitly, so that curl reads no proxy setting of its own; a redirect keeps the
    // first URL's proxy (curl still applies the NO_PROXY list to it).
    state.proxy = {};
    if (auto target = scheme_and_host(url)) {
        state.proxy =
            choose_proxy(target->first, target->second, state.proxy_environment, state.internet_settings);
    }
    curl_easy_setopt(handle, CURLOPT_PROXY, state.proxy.proxy.c_str());
    curl_easy_setopt(handle, CURLOPT_NOPROXY, state.proxy.no_proxy.c_str());
    // Apart from the address, so that curl's words about the address never hold them.
    const bool proxy_login = !state.proxy.user.empty() || !state.proxy.password.empty();
    curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, proxy_login ? state.proxy.user.c_str() : nullptr);
    curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, proxy_login ? state.proxy.password.c_str() : nullptr);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());

    state.handlers = &handlers;
    state.head = {};
    state.head_delivered = false;
    state.redirect_seen = false;
    state.stopped = false;
    state.error_buffer[0] = '\0';
    CURLcode result = curl_easy_perform(handle);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    state.handlers = nullptr;
    // The header lines and the proxy's login may hold credentials.
    for (auto& line : lines) std::fill(line.begin(), line.end(), '\0');
    std::fill(state.proxy.password.begin(), state.proxy.password.end(), '\0');

    if (state.stopped) return std::move(state.head);
    if (result != CURLE_OK) {
        std::string_view detail(state.error_buffer.data());
        return std::unexpected(Failure{state.failure_kind(result),
                                       detail.empty()
                                           ? std::string(curl_easy_strerror(result))
                                           : fmt::format("{}: {}", curl_easy_strerror(result), detail)});
    }
    // A response without a body reaches this point before its head was handed over.
    if (!state.head_delivered) {
        state.handlers = &handlers;
        (void)state.deliver_head();
        state.handlers = nullptr;
    }
    return std::move(state.head);
}

}  // namespace merrowin::platform::http
