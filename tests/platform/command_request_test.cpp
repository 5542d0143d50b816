// A page's call as the host receives it: the gate decides on the command and the caller before the
// arguments are parsed, so a refused call with arguments nested without end costs nothing.
#include <gtest/gtest.h>

#include "platform/core/bridge_message.h"
#include "platform/core/bridge_script.h"
#include "platform/core/command.h"
#include "platform/core/command_args.h"

namespace merrowin::platform {
namespace {

std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(BridgeMessage, ReadsTheCallWithItsArgumentsAsText) {
    const std::string deep = nested(100000);
    nlohmann::json message = {{"id", "k1.7"},   {"secret", "s3"},
                              {"top", true},    {"location", "http://127.0.0.1:47800/"},
                              {"command", "x"}, {"args", deep}};
    auto read = parse_bridge_message(message.dump());
    EXPECT_EQ(read.id, "k1.7");
    EXPECT_EQ(read.secret, "s3");
    EXPECT_TRUE(read.top);
    EXPECT_EQ(read.location, "http://127.0.0.1:47800/");
    EXPECT_EQ(read.command, "x");
    EXPECT_EQ(read.args, deep);

    for (std::string_view text : {"", "[]", "not json", R"({"top": "yes", "command": 5, "args": {}})"}) {
        auto broken = parse_bridge_message(text);
        EXPECT_FALSE(broken.top) << text;
        EXPECT_TRUE(broken.command.empty() && broken.args.empty() && broken.secret.empty()) << text;
    }
}

// A call is the window's page's when it comes from the origin the window shows: the page's own
// route changes keep it; another scheme, host or port, or a document without an origin of its own
// at any other address, does not.
TEST(SameCallerOrigin, ComparesOriginsAndOpaqueDocumentsByAddress) {
    struct Case {
        std::string_view sender;
        std::string_view showing;
        bool same;
    };
    const Case cases[] = {
        {"https://app.example/start", "https://app.example/ledger?year=2026#summary", true},
        {"https://app.example:443/", "https://APP.example/", true},
        {"blob:https://app.example/0b5e-11", "https://app.example/", true},
        {"http://app.example/", "https://app.example/", false},
        {"https://app.example:8443/", "https://app.example/", false},
        {"https://app.example.evil.test/", "https://app.example/", false},
        {"https://app.example/", "https://login.example/authorize", false},
        {"about:blank", "about:blank", true},
        {"about:blank", "about:blank#x", false},
        {"data:text/html,x", "about:blank", false},
        {"merrowin-shell://localhost/a", "merrowin-shell://localhost/b", false},
        {"not a url", "not a url", false},
        {"", "https://app.example/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_caller_origin(c.sender, c.showing), c.same) << c.sender << " / " << c.showing;
    }
}

TEST(BridgeAnswer, CarriesTheValueAsItIsAndTheErrorAsAString) {
    EXPECT_EQ(bridge_answer("k1.7", true, R"({"token":"a.b"})"),
              R"({"id":"k1.7","ok":true,"value":{"token":"a.b"}})");
    EXPECT_EQ(bridge_answer("k1.8", true, "null"), R"({"id":"k1.8","ok":true,"value":null})");
    // A refusal names the command as the page gave it: a NUL and a quote arrive whole.
    EXPECT_EQ(bridge_answer("k\"1", false, refusal(std::string("a\0\"b", 4))),
              R"({"id":"k\"1","ok":false,"error":"Command a\u0000\"b not allowed by ACL"})");
    auto broken = nlohmann::json::parse(bridge_answer("k", false, "bad \xff byte"));
    EXPECT_EQ(broken["error"], "bad \xef\xbf\xbd byte") << "invalid UTF-8 is replaced, never thrown on";
}

TEST(CommandArgs, AreOneJsonValueOfBoundedDepth) {
    EXPECT_EQ(parse_command_args(R"({"refreshToken": "a.b[{c"})"),
              nlohmann::json({{"refreshToken", "a.b[{c"}}));
    EXPECT_EQ(parse_command_args(""), nlohmann::json::object()) << "a call without arguments";
    EXPECT_EQ(parse_command_args(nested(MAX_COMMAND_ARGS_DEPTH)),
              nlohmann::json::parse(nested(MAX_COMMAND_ARGS_DEPTH)));
    EXPECT_TRUE(parse_command_args(nested(MAX_COMMAND_ARGS_DEPTH + 1)).is_null());
    EXPECT_TRUE(parse_command_args(nested(100000)).is_null());
    EXPECT_TRUE(parse_command_args(R"({"a": 1} trailing)").is_null());
    EXPECT_EQ(parse_command_args(R"(["\"[[[[", "\\"])"), nlohmann::json({"\"[[[[", "\\"}))
        << "brackets in strings";
}

TEST(RouteCommand, AsksForTheArgumentsOnlyOnceTheGateHasLetTheCallThrough) {
    int parsed = 0;
    auto args = [&] {
        ++parsed;
        return nlohmann::json::object();
    };
    std::vector<std::string> answers;
    auto respond = [&](bool, std::string payload) { answers.push_back(std::move(payload)); };
    CommandHandler handler = [](Invocation& invocation) {
        invocation.resolve(nullptr);
        return true;
    };
    CommandGate refuse_all = [](std::string_view, const Caller&) { return false; };
    CommandGate allow_all = [](std::string_view, const Caller&) { return true; };

    route_command(refuse_all, handler, "session_store", args, Caller{}, respond);
    route_command(nullptr, handler, "session_store", args, Caller{}, respond);
    EXPECT_EQ(parsed, 0);
    EXPECT_EQ(answers, (std::vector<std::string>{"Command session_store not allowed by ACL",
                                                 "Command session_store not allowed by ACL"}));
    route_command(allow_all, handler, "session_store", args, Caller{}, respond);
    EXPECT_EQ(parsed, 1);
    EXPECT_EQ(answers.back(), "null");
}

}  // namespace
}  // namespace merrowin::platform
