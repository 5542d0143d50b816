// What both clients share: the requests they accept, the response head's lookup and the status
// texts.
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "foundation/base/ascii.h"
#include "platform/http/client_rules.h"
#include "platform/http/http_client.h"

namespace merrowin::platform::http {
namespace {

constexpr std::pair<long, std::string_view> REASON_PHRASES[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
    for (const auto& field : headers) {
        if (equal_ignoring_ascii_case(field.name, name)) return field.value;
    }
    return std::nullopt;
}

std::optional<std::string_view> reason_phrase(long status) {
    auto it = std::ranges::find(REASON_PHRASES, status, &std::pair<long, std::string_view>::first);
    if (it == std::ranges::end(REASON_PHRASES)) return std::nullopt;
    return it->second;
}

std::string status_text(long status) {
    return fmt::format("{} {}", status, reason_phrase(status).value_or("<unknown status code>"));
}

std::optional<Failure> refused_method(std::string_view method) {
    if (method == "GET" || method == "POST") return std::nullopt;
    return Failure{FailureKind::Request, fmt::format("unsupported method {}", method)};
}

bool accepted_scheme(std::string_view scheme, bool allow_plain_http) {
    return scheme == "https" || (allow_plain_http && scheme == "http");
}

std::expected<ResponseHead, Failure> Client::get(const std::string& url, std::span<const Header> headers,
                                                 const ResponseHandlers& handlers) {
    return send("GET", url, headers, handlers);
}

}  // namespace merrowin::platform::http
