// Run: mkdir -p /tmp/url && build/fuzz/fuzz/url/url_fuzz -max_total_time=600 /tmp/url fuzz/url/corpus
// (after `cmake --preset fuzz && cmake --build --preset fuzz --target url_fuzz`; new inputs go to
// the first folder, the seeds in fuzz/url/corpus stay as they are)
//
// Feeds the parser arbitrary bytes, with and without a base URL, and checks that what it
// produces is stable: a parsed URL's href parses again to the same href, the components put
// back together give the href, and a tuple origin is itself a URL with that origin.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/url/url.h"

namespace {

using merrowin::url::Url;

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

// Rebuilds the serialisation from the accessors, the way the URL Standard's serialiser does.
std::string reassemble(const Url& url) {
    std::string href(url.scheme());
    href += ':';
    if (auto host = url.host()) {
        href += "//";
        if (!url.username().empty() || !url.password().empty()) {
            href += url.username();
            if (!url.password().empty()) href += ":" + std::string(url.password());
            href += '@';
        }
        href += *host;
        if (url.port()) href += ":" + std::to_string(*url.port());
    } else if (!url.has_opaque_path() && url.path().starts_with("//")) {
        href += "/.";
    }
    href += url.path();
    if (auto query = url.query()) href += "?" + std::string(*query);
    if (auto fragment = url.fragment()) href += "#" + std::string(*fragment);
    return href;
}

void check(const Url& url) {
    if (reassemble(url) != url.href()) fail("components do not make the href", url.href());
    auto again = merrowin::url::parse(url.href());
    if (!again) fail("href does not parse again", url.href());
    if (again->href() != url.href())
        fail("href changes when parsed again", url.href() + " -> " + again->href());
    auto origin = url.origin();
    if (origin == "null") return;
    auto origin_url = merrowin::url::parse(origin);
    if (!origin_url || origin_url->origin() != origin)
        fail("origin is not stable", url.href() + " -> " + origin);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    bool with_base = provider.ConsumeBool();
    std::string base_text = with_base ? provider.ConsumeRandomLengthString(256) : std::string();
    std::string input = provider.ConsumeRemainingBytesAsString();

    auto url = merrowin::url::parse(input);
    if (url) check(*url);
    if (!with_base) return 0;
    auto base = merrowin::url::parse(base_text);
    if (!base) return 0;
    auto relative = merrowin::url::parse(input, &*base);
    if (relative) check(*relative);
    return 0;
}
