// Runs the URL Standard's parsing cases (urltestdata.json from the shared test vectors) and
// prints "url conformance: PASSED/TOTAL". Mismatches are listed on stderr.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/url/url.h"

namespace merrowin::url {
namespace {

// Every case passes; raise this if cases are added to the vectors, never lower it.
constexpr int PASSED_FLOOR = 891;

struct Observed {
    std::string href, protocol, username, password, host, hostname, port, pathname, search, hash, origin;
};

Observed observe(const Url& url) {
    Observed o;
    o.href = url.href();
    o.protocol = std::string(url.scheme()) + ":";
    o.username = url.username();
    o.password = url.password();
    o.hostname = url.host().value_or("");
    o.port = url.port() ? std::to_string(*url.port()) : "";
    o.host = o.port.empty() ? o.hostname : o.hostname + ":" + o.port;
    o.pathname = url.path();
    auto query = url.query().value_or("");
    o.search = query.empty() ? "" : "?" + std::string(query);
    auto fragment = url.fragment().value_or("");
    o.hash = fragment.empty() ? "" : "#" + std::string(fragment);
    o.origin = url.origin();
    return o;
}

// An empty string when the case passes, else what went wrong.
std::string run_case(const nlohmann::json& test) {
    std::string input = test["input"].get<std::string>();
    std::optional<Url> base;
    if (test.contains("base") && test["base"].is_string()) {
        auto parsed = parse(test["base"].get<std::string>());
        if (!parsed) return "base does not parse";
        base = std::move(*parsed);
    }
    auto parsed = parse(input, base ? &*base : nullptr);
    if (test.value("failure", false))
        return parsed ? "parsed as " + parsed->href() + ", expected failure" : "";
    if (!parsed) return "failed to parse";
    Observed o = observe(*parsed);
    const std::pair<const char*, const std::string*> fields[] = {
        {"href", &o.href},         {"protocol", &o.protocol}, {"username", &o.username},
        {"password", &o.password}, {"host", &o.host},         {"hostname", &o.hostname},
        {"port", &o.port},         {"pathname", &o.pathname}, {"search", &o.search},
        {"hash", &o.hash},         {"origin", &o.origin},
    };
    std::string problems;
    for (const auto& [name, value] : fields) {
        if (!test.contains(name)) continue;
        auto expected = test[name].get<std::string>();
        if (*value != expected)
            problems += std::string(name) + " \"" + *value + "\" != \"" + expected + "\"; ";
    }
    return problems;
}

TEST(UrlConformance, StandardParsingCases) {
    const char* dir = std::getenv("MERROWIN_TESTDATA");
    ASSERT_NE(dir, nullptr) << "MERROWIN_TESTDATA is not set";
    std::ifstream file(std::string(dir) + "/urltestdata.json");
    ASSERT_TRUE(file) << "cannot read urltestdata.json in " << dir;
    std::stringstream text;
    text << file.rdbuf();
    auto cases = nlohmann::json::parse(text.str(), nullptr, false);
    ASSERT_TRUE(cases.is_array()) << "urltestdata.json is not a JSON array";

    int passed = 0, total = 0;
    for (const auto& test : cases) {
        if (!test.is_object()) continue;  // strings are comments
        ++total;
        auto problems = run_case(test);
        if (problems.empty()) {
            ++passed;
        } else {
            std::cerr << test["input"].dump() << " base " << test.value("base", nlohmann::json()).dump()
                      << ": " << problems << "\n";
        }
    }
    std::cout << "url conformance: " << passed << "/" << total << std::endl;
    EXPECT_GE(passed, PASSED_FLOOR);
}

}  // namespace
}  // namespace merrowin::url
