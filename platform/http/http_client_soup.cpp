// The client over libsoup, which the engine's UI process already maps: no second HTTP stack and no
// second TLS library in the shell's process. Each exchange runs on the calling thread, on a main
// context of the client's own that is pushed as the thread's default while it runs, so the time
// limits are plain timeouts on that context and nothing is left running when `send` returns.
// Redirects are followed here, not by libsoup, so that each one is checked like the first URL.
#include <gio/gio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <utility>

#include <fmt/format.h>

#include "foundation/base/ascii.h"
#include "platform/glib/glib_ptr.h"
#include "platform/http/client_rules.h"
#include "platform/http/http_client.h"
#include "platform/http/proxy.h"

namespace merrowin::platform::http {
namespace {

// Makes `context` the calling thread's default for as long as it lives, so that libsoup runs the
// exchange's work there.
class ThreadDefaultContext {
public:
    explicit ThreadDefaultContext(GMainContext* context) : context_(context) {
        g_main_context_push_thread_default(context_);
    }
    ~ThreadDefaultContext() { g_main_context_pop_thread_default(context_); }
    ThreadDefaultContext(const ThreadDefaultContext&) = delete;
    ThreadDefaultContext& operator=(const ThreadDefaultContext&) = delete;

private:
    GMainContext* context_;
};

// The proxy URL as GIO reads it: curl's reading of an address without a scheme is HTTP, and its
// "socks5h" (names resolved by the proxy) is what GIO's SOCKS5 always does. An HTTP proxy gets its
// login when it asks for one (`authenticate`); GIO's SOCKS client only reads it from the URL.
std::string gio_proxy_url(const ProxyChoice& proxy) {
    std::string_view address = proxy.proxy;
    std::size_t separator = address.find("://");
    std::string scheme = separator == std::string_view::npos ? "http" : std::string(address.substr(0, separator));
    std::string_view rest = separator == std::string_view::npos ? address : address.substr(separator + 3);
    if (scheme == "socks5h") scheme = "socks5";
    std::string login;
    if (scheme.starts_with("socks") && (!proxy.user.empty() || !proxy.password.empty())) {
        GCharPtr user(g_uri_escape_string(proxy.user.c_str(), nullptr, FALSE));
        GCharPtr password(g_uri_escape_string(proxy.password.c_str(), nullptr, FALSE));
        login = fmt::format("{}:{}@", user.get(), password.get());
    }
    return fmt::format("{}://{}{}", scheme, login, rest);
}

// The entries of NO_PROXY (curl's list form: commas, blanks around the names).
std::vector<std::string_view> no_proxy_entries(std::string_view no_proxy) {
    std::vector<std::string_view> entries;
    while (!no_proxy.empty()) {
        std::size_t comma = no_proxy.find(',');
        std::string_view entry = no_proxy.substr(0, comma);
        no_proxy = comma == std::string_view::npos ? std::string_view() : no_proxy.substr(comma + 1);
        while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
        while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
        if (!entry.empty()) entries.push_back(entry);
    }
    return entries;
}

// NO_PROXY in the form GIO's resolver matches: curl reads "example.com" and ".example.com" as
// that name and every name under it, GIO reads a plain name as only itself. (A "*", every host,
// means no proxy at all: `use_proxy`.)
std::vector<std::string> gio_ignore_hosts(std::string_view no_proxy) {
    std::vector<std::string> hosts;
    for (std::string_view entry : no_proxy_entries(no_proxy)) {
        if (entry.starts_with('.')) entry.remove_prefix(1);
        if (entry.empty()) continue;
        hosts.emplace_back(entry);
        const bool name = entry.find_first_of("/:[") == std::string_view::npos &&
                          !g_hostname_is_ip_address(std::string(entry).c_str());
        if (name) hosts.push_back("*." + std::string(entry));
    }
    return hosts;
}

std::string certificate_problems(GTlsCertificateFlags errors) {
    constexpr std::pair<GTlsCertificateFlags, std::string_view> PROBLEMS[] = {
        {G_TLS_CERTIFICATE_UNKNOWN_CA, "its issuer is not trusted"},
        {G_TLS_CERTIFICATE_BAD_IDENTITY, "it does not match the host name"},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED, "it is not valid yet"},
        {G_TLS_CERTIFICATE_EXPIRED, "it has expired"},
        {G_TLS_CERTIFICATE_REVOKED, "it has been revoked"},
        {G_TLS_CERTIFICATE_INSECURE, "its algorithm is insecure"},
    };
    std::string text;
    for (const auto& [flag, words] : PROBLEMS) {
        if ((errors & flag) == 0) continue;
        text += text.empty() ? "the certificate: " : ", ";
        text += words;
    }
    return text.empty() ? "the certificate is not valid" : text;
}

bool same_origin(GUri* a, GUri* b) {
    return g_strcmp0(g_uri_get_scheme(a), g_uri_get_scheme(b)) == 0 &&
           g_ascii_strcasecmp(g_uri_get_host(a), g_uri_get_host(b)) == 0 &&
           g_uri_get_port(a) == g_uri_get_port(b);
}

bool is_redirect(unsigned status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

enum class Timeout { None, Whole, Connect, Stall };

constexpr auto URI_FLAGS = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

// What one client keeps from one exchange to the next.
struct Connections {
    GMainContextPtr context{g_main_context_new()};
    GObjectPtr<SoupSession> session;
    // The development builds' extra CA, asked only about a chain the system's roots refused.
    GObjectPtr<GTlsDatabase> extra_roots;
    ClientOptions options;
    ProxyEnvironment proxy_environment;

    Connections() = default;
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    // The connections go with the client, closed here rather than on a context nobody runs again.
    ~Connections() {
        if (!session) return;
        ThreadDefaultContext running(context.get());
        soup_session_abort(session.get());
        session.reset();
        while (g_main_context_iteration(context.get(), FALSE)) {
        }
    }
};

// One call of `send`: the request, its redirects, and the final response's body.
class Exchange {
public:
    // `proxy`: the one chosen for the first URL, whose login it holds.
    Exchange(Connections& client, ProxyChoice proxy, std::string_view method, std::span<const Header> headers,
             const ResponseHandlers& handlers)
        : proxy_(std::move(proxy)), client_(client), method_(method), headers_(headers), handlers_(handlers) {}

    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    ~Exchange() {
        if (message_) g_signal_handlers_disconnect_by_data(message_.get(), this);
        std::fill(proxy_.password.begin(), proxy_.password.end(), '\0');
    }

    std::expected<ResponseHead, Failure> run(GUriPtr url) {
        first_url_.reset(g_uri_ref(url.get()));
        const auto& options = client_.options;
        if (options.time_limit) whole_timer_ = timer(*options.time_limit, &Exchange::on_whole_timeout);
        if (options.stall_limit) {
            // A stall is judged on whole seconds, as the limit is given.
            stall_timer_ = timer(std::chrono::milliseconds(250), &Exchange::on_stall_tick);
            samples_.push_back({std::chrono::steady_clock::now(), 0});
        }
        start(std::move(url));
        // Also until the operations a failure or a stop cancelled have called back: they hold this.
        while (!finished_ || under_way_ > 0) g_main_context_iteration(client_.context.get(), TRUE);
        if (failure_) return std::unexpected(std::move(*failure_));
        return std::move(head_);
    }

private:
    struct Sample {
        std::chrono::steady_clock::time_point when;
        std::uint64_t received;
    };

    void start(GUriPtr url) {
        if (message_) g_signal_handlers_disconnect_by_data(message_.get(), this);
        message_.reset(soup_message_new_from_uri(method_.c_str(), url.get()));
        url_ = std::move(url);
        SoupMessage* message = message_.get();
        soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
        // With its authentication at work, libsoup reads the whole body of a 401 or 407 before it
        // hands over the head (a stalled body would hold the status back). It is needed only for
        // a proxy's login.
        if (proxy_.user.empty() && proxy_.password.empty()) {
            soup_message_disable_feature(message, SOUP_TYPE_AUTH_MANAGER);
        }
        SoupMessageHeaders* request = soup_message_get_request_headers(message);
        for (const auto& header : headers_) {
            if (!same_origin_as_first_ && sensitive(header.name)) continue;
            soup_message_headers_append(request, header.name.c_str(), header.value.c_str());
        }
        g_signal_connect(message, "accept-certificate", G_CALLBACK(&Exchange::on_accept_certificate), this);
        g_signal_connect(message, "authenticate", G_CALLBACK(&Exchange::on_authenticate), this);
        g_signal_connect(message, "network-event", G_CALLBACK(&Exchange::on_network_event), this);
        g_signal_connect(message, "wrote-headers", G_CALLBACK(&Exchange::on_wrote_headers), this);
        if (client_.options.connect_time_limit) {
            connect_timer_ = timer(*client_.options.connect_time_limit, &Exchange::on_connect_timeout);
        }
        ++under_way_;
        soup_session_send_async(client_.session.get(), message, G_PRIORITY_DEFAULT, cancellable_.get(),
                                &Exchange::on_sent, this);
    }

    // Credentials that stay with the first URL's origin, as browsers and curl keep them.
    static bool sensitive(std::string_view name) {
        return equal_ignoring_ascii_case(name, "Authorization") || equal_ignoring_ascii_case(name, "Cookie");
    }

    static void on_sent(GObject* session, GAsyncResult* result, gpointer user) {
        auto* self = static_cast<Exchange*>(user);
        GError* error = nullptr;
        GObjectPtr<GInputStream> body(soup_session_send_finish(SOUP_SESSION(session), result, &error));
        GErrorPtr owned_error(error);
        --self->under_way_;
        if (self->finished_) return;
        self->connect_timer_.reset();
        if (!body) return self->fail_sending(std::move(owned_error));
        self->received_head(std::move(body));
    }

    void received_head(GObjectPtr<GInputStream> body) {
        SoupMessage* message = message_.get();
        const unsigned status = soup_message_get_status(message);
        // An HTTPS answer comes over TLS; one without a peer certificate is a proxy's answer to
        // the tunnel it refused, not the server's.
        if (g_strcmp0(g_uri_get_scheme(url_.get()), "https") == 0 &&
            soup_message_get_tls_peer_certificate(message) == nullptr) {
            return fail(FailureKind::Sending, fmt::format("the proxy refused the tunnel: {}", status_text(status)));
        }
        SoupMessageHeaders* response = soup_message_get_response_headers(message);
        const char* location = soup_message_headers_get_one(response, "Location");
        if (is_redirect(status) && location != nullptr && *location != '\0') {
            return follow(location, status);
        }
        head_.status = status;
        head_.headers.clear();
        SoupMessageHeadersIter fields;
        soup_message_headers_iter_init(&fields, response);
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&fields, &name, &value)) head_.headers.push_back({name, value});
        if (handlers_.on_head && !handlers_.on_head(head_)) return finish();
        body_ = std::move(body);
        read_more();
    }

    void follow(const char* location, unsigned status) {
        if (++redirects_ > MAX_REDIRECTS) {
            return fail(FailureKind::Redirect, fmt::format("more than {} redirects", MAX_REDIRECTS));
        }
        GError* error = nullptr;
        GUriPtr next(g_uri_parse_relative(url_.get(), location, URI_FLAGS, &error));
        if (!next) {
            GErrorPtr owned(error);
            return fail(FailureKind::Redirect, fmt::format("a redirect to an unreadable URL: {}", error->message));
        }
        if (!accepted_scheme(g_uri_get_scheme(next.get()), client_.options.allow_plain_http) ||
            g_uri_get_host(next.get()) == nullptr || *g_uri_get_host(next.get()) == '\0') {
            return fail(FailureKind::Redirect, fmt::format("a redirect to a URL that is not followed: {}",
                                                           GCharPtr(g_uri_to_string(next.get())).get()));
        }
        // As browsers do: a POST answered by 301, 302 or 303 goes on as a GET.
        if (method_ == "POST" && status <= 303) method_ = "GET";
        if (!same_origin(next.get(), first_url_.get())) same_origin_as_first_ = false;
        start(std::move(next));
    }

    void read_more() {
        ++under_way_;
        g_input_stream_read_async(body_.get(), buffer_.data(), buffer_.size(), G_PRIORITY_DEFAULT,
                                  cancellable_.get(), &Exchange::on_read, this);
    }

    static void on_read(GObject* stream, GAsyncResult* result, gpointer user) {
        auto* self = static_cast<Exchange*>(user);
        GError* error = nullptr;
        gssize read = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, &error);
        GErrorPtr owned_error(error);
        --self->under_way_;
        if (self->finished_) return;
        if (read < 0) return self->fail_reading(std::move(owned_error));
        if (read == 0) return self->finish();
        self->received_ += static_cast<std::uint64_t>(read);
        if (self->handlers_.on_data &&
            !self->handlers_.on_data({self->buffer_.data(), static_cast<std::size_t>(read)})) {
            return self->finish();
        }
        self->read_more();
    }

    void fail_sending(GErrorPtr error) {
        if (timed_out_ != Timeout::None) return fail(FailureKind::Sending, timeout_text());
        if (g_error_matches(error.get(), G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE) && refused_certificate_ != 0) {
            return fail(FailureKind::Sending,
                        fmt::format("{}: {}", error->message, certificate_problems(refused_certificate_)));
        }
        fail(FailureKind::Sending, error->message);
    }

    void fail_reading(GErrorPtr error) {
        fail(FailureKind::Body, timed_out_ != Timeout::None ? timeout_text() : std::string(error->message));
    }

    std::string timeout_text() const {
        const auto& options = client_.options;
        switch (timed_out_) {
            case Timeout::Whole:
                return fmt::format("Timeout was reached: no complete answer within {} ms",
                                   options.time_limit->count());
            case Timeout::Connect:
                return fmt::format("Timeout was reached: no connection within {} ms",
                                   options.connect_time_limit->count());
            case Timeout::Stall:
                return fmt::format("Timeout was reached: Operation too slow: less than {} bytes/s for {} s",
                                   options.stall_limit->bytes_per_second, options.stall_limit->window.count());
            case Timeout::None: break;
        }
        return "Timeout was reached";
    }

    void fail(FailureKind kind, std::string description) {
        failure_ = Failure{kind, std::move(description)};
        finish();
    }

    void finish() {
        whole_timer_.reset();
        connect_timer_.reset();
        stall_timer_.reset();
        // Whatever is still under way (a body left unread) ends now; a stream dropped unread closes
        // its connection.
        g_cancellable_cancel(cancellable_.get());
        body_.reset();
        finished_ = true;
    }

    void time_out(Timeout reason) {
        if (timed_out_ != Timeout::None) return;
        timed_out_ = reason;
        g_cancellable_cancel(cancellable_.get());
    }

    // Calls `callback` with this exchange after `after`, again and again for as long as it says
    // G_SOURCE_CONTINUE.
    GSourcePtr timer(std::chrono::milliseconds after, GSourceFunc callback) {
        GSourcePtr source(g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(after.count(), 0))));
        g_source_set_callback(source.get(), callback, this, nullptr);
        g_source_attach(source.get(), client_.context.get());
        return source;
    }

    static gboolean on_whole_timeout(gpointer user) {
        static_cast<Exchange*>(user)->time_out(Timeout::Whole);
        return G_SOURCE_REMOVE;
    }

    static gboolean on_connect_timeout(gpointer user) {
        static_cast<Exchange*>(user)->time_out(Timeout::Connect);
        return G_SOURCE_REMOVE;
    }

    // Ends a transfer that received less than the limit's rate over its whole window, counted from
    // the request on (a server that sends nothing at all stalls too).
    static gboolean on_stall_tick(gpointer user) {
        auto* self = static_cast<Exchange*>(user);
        const StallLimit& limit = *self->client_.options.stall_limit;
        const auto now = std::chrono::steady_clock::now();
        self->samples_.push_back({now, self->received_});
        while (self->samples_.size() > 1 && now - self->samples_[1].when >= limit.window) {
            self->samples_.pop_front();
        }
        const Sample& oldest = self->samples_.front();
        if (now - oldest.when >= limit.window &&
            self->received_ - oldest.received <
                static_cast<std::uint64_t>(limit.bytes_per_second) * static_cast<std::uint64_t>(limit.window.count())) {
            self->time_out(Timeout::Stall);
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }

    // Accepts a chain the system's roots do not know when the extra CA vouches for it, and only
    // then: every other fault of the certificate still refuses it.
    static gboolean on_accept_certificate(SoupMessage* message, GTlsCertificate* certificate,
                                          GTlsCertificateFlags errors, gpointer user) {
        auto* self = static_cast<Exchange*>(user);
        self->refused_certificate_ = errors;
        GTlsDatabase* extra = self->client_.extra_roots.get();
        if (extra == nullptr || (errors & G_TLS_CERTIFICATE_UNKNOWN_CA) == 0) return FALSE;
        GUri* url = soup_message_get_uri(message);
        GObjectPtr<GSocketConnectable> identity(
            g_network_address_new(g_uri_get_host(url), static_cast<guint16>(std::max(g_uri_get_port(url), 0))));
        GTlsCertificateFlags verified =
            g_tls_database_verify_chain(extra, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
                                        identity.get(), nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
        if ((verified & G_TLS_CERTIFICATE_UNKNOWN_CA) == 0) {
            self->refused_certificate_ = static_cast<GTlsCertificateFlags>(errors & ~G_TLS_CERTIFICATE_UNKNOWN_CA);
        }
        return self->refused_certificate_ == 0 ? TRUE : FALSE;
    }

    // The proxy's user name and password go to it only when it asks, and only once.
    static gboolean on_authenticate(SoupMessage*, SoupAuth* auth, gboolean retrying, gpointer user) {
        auto* self = static_cast<Exchange*>(user);
        const ProxyChoice& proxy = self->proxy_;
        if (!soup_auth_is_for_proxy(auth) || retrying || (proxy.user.empty() && proxy.password.empty())) {
            return FALSE;
        }
        soup_auth_authenticate(auth, proxy.user.c_str(), proxy.password.c_str());
        return TRUE;
    }

    static void on_network_event(SoupMessage*, GSocketClientEvent event, GIOStream*, gpointer user) {
        if (event == G_SOCKET_CLIENT_COMPLETE) static_cast<Exchange*>(user)->connect_timer_.reset();
    }

    // Also ends the connect limit when an open connection was reused.
    static void on_wrote_headers(SoupMessage*, gpointer user) { static_cast<Exchange*>(user)->connect_timer_.reset(); }

    ProxyChoice proxy_;
    Connections& client_;
    std::string method_;
    std::span<const Header> headers_;
    const ResponseHandlers& handlers_;
    GObjectPtr<GCancellable> cancellable_{g_cancellable_new()};
    GObjectPtr<SoupMessage> message_;
    GUriPtr first_url_;  // whose origin the credentials stay with
    GUriPtr url_;
    GObjectPtr<GInputStream> body_;
    std::array<std::uint8_t, 64 * 1024> buffer_{};
    ResponseHead head_;
    bool same_origin_as_first_ = true;
    int redirects_ = 0;
    std::uint64_t received_ = 0;
    std::deque<Sample> samples_;
    Timeout timed_out_ = Timeout::None;
    GSourcePtr whole_timer_;
    GSourcePtr connect_timer_;
    GSourcePtr stall_timer_;
    // What was wrong with the last certificate refused, for the failure's words.
    GTlsCertificateFlags refused_certificate_{};
    std::optional<Failure> failure_;
    bool finished_ = false;
    int under_way_ = 0;  // asynchronous operations started and not yet called back
};

// No resolver at all for a direct connection: GIO would otherwise load the desktop's proxy modules
// and settings to make its default one, only to have it replaced.
void use_proxy(SoupSession& session, const ProxyChoice& proxy) {
    GObjectPtr<GProxyResolver> resolver;
    auto entries = no_proxy_entries(proxy.no_proxy);
    const bool every_host_direct = std::ranges::find(entries, std::string_view("*")) != entries.end();
    if (!proxy.proxy.empty() && !every_host_direct) {
        std::vector<std::string> ignored = gio_ignore_hosts(proxy.no_proxy);
        std::vector<char*> ignore_list;
        for (auto& entry : ignored) ignore_list.push_back(entry.data());
        ignore_list.push_back(nullptr);
        std::string proxy_url = gio_proxy_url(proxy);
        resolver.reset(g_simple_proxy_resolver_new(proxy_url.c_str(), ignore_list.data()));
        std::fill(proxy_url.begin(), proxy_url.end(), '\0');
    }
    soup_session_set_proxy_resolver(&session, resolver.get());
}

}  // namespace

struct Client::State : Connections {};

Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

std::expected<Client, std::string> Client::create(const ClientOptions& options) {
    auto state = std::make_unique<State>();
    ThreadDefaultContext context(state->context.get());
    // No I/O timeout of libsoup's own (its default is a minute): only the options bound an exchange.
    state->session.reset(soup_session_new_with_options("user-agent", options.user_agent.c_str(), "timeout", 0U,
                                                       "idle-timeout", 0U, nullptr));
    // Bodies arrive as the server sends them, and no Accept-Encoding is sent for them.
    soup_session_remove_feature_by_type(state->session.get(), SOUP_TYPE_CONTENT_DECODER);
    if (!options.extra_ca_file.empty()) {
        GError* error = nullptr;
        state->extra_roots.reset(g_tls_file_database_new(options.extra_ca_file.c_str(), &error));
        if (!state->extra_roots) {
            GErrorPtr owned(error);
            return std::unexpected(
                fmt::format("failed to read the CA file {}: {}", options.extra_ca_file.string(), error->message));
        }
    }
    state->options = options;
    state->proxy_environment = ProxyEnvironment::read();
    return Client(std::move(state));
}

std::expected<ResponseHead, Failure> Client::send(std::string_view method, const std::string& url,
                                                  std::span<const Header> headers,
                                                  const ResponseHandlers& handlers) {
    State& state = *state_;
    if (auto refused = refused_method(method)) return std::unexpected(std::move(*refused));
    GError* error = nullptr;
    GUriPtr parsed(g_uri_parse(url.c_str(), URI_FLAGS, &error));
    if (!parsed) {
        GErrorPtr owned(error);
        return std::unexpected(Failure{FailureKind::Request, fmt::format("URL rejected: {}", error->message)});
    }
    const char* host = g_uri_get_host(parsed.get());
    if (host == nullptr || *host == '\0') {
        return std::unexpected(Failure{FailureKind::Request, "URL rejected: no host"});
    }
    const std::string scheme = g_uri_get_scheme(parsed.get());
    if (!accepted_scheme(scheme, state.options.allow_plain_http)) {
        return std::unexpected(
            Failure{FailureKind::Request, fmt::format("Unsupported protocol: {} is not followed", scheme)});
    }

    ThreadDefaultContext context(state.context.get());
    // Chosen for the first URL; redirects keep it, except where NO_PROXY names their host.
    ProxyChoice proxy = choose_proxy(scheme, host, state.proxy_environment, std::nullopt);
    use_proxy(*state.session, proxy);
    Exchange exchange(state, std::move(proxy), method, headers, handlers);
    return exchange.run(std::move(parsed));
}

}  // namespace merrowin::platform::http
