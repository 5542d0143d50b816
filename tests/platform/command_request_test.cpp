// A page's call as the host receives it: the gate decides on the command and the caller before the
// arguments are parsed, so a refused call with arguments nested without end costs nothing.
#include <gtest/gtest.h>

#include "platform/core/bridge_message.h"
#include "platform/core/bridge_script.h"
#include "platform/core/command.h"
#include "platform/core/command_args.h"

namespace merrowin::platform {
namespace {

// For example, a depth of 2 gives "[[]]".
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(BridgeMessage, ReadsTheCallWithItsArgumentsAsText) {
    // The deep value travels as a string, so the message around it stays flat and reading it never
    // descends into the 100000 levels.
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

    // Input that is no object, or has fields of the wrong type, yields empty fields instead of an
    // exception. The text "yes" is not the boolean true, so it does not make the caller a
    // top-level page.
    for (std::string_view text : {"", "[]", "not json", R"({"top": "yes", "command": 5, "args": {}})"}) {
        auto broken = parse_bridge_message(text);
        EXPECT_FALSE(broken.top) << text;
        EXPECT_TRUE(broken.command.empty() && broken.args.empty() && broken.secret.empty()) << text;
    }
}

// The reader takes a quick path for the flat objects the bridges send and must read every text,
// quick path or not, as a full JSON reading does.
TEST(BridgeMessage, ReadsEveryTextAsAFullJsonReadingDoes) {
    auto fully = [](std::string_view text) {
        auto json = nlohmann::json::parse(text, nullptr, false);
        BridgeMessage read;
        if (!json.is_object()) return read;
        auto member = [&](const char* key) {
            return json.contains(key) && json[key].is_string() ? json[key].get<std::string>() : std::string();
        };
        read.id = member("id");
        read.secret = member("secret");
        read.location = member("location");
        read.command = member("command");
        read.args = member("args");
        read.top = json.contains("top") && json["top"].is_boolean() && json["top"].get<bool>();
        return read;
    };
    const std::string_view texts[] = {
        R"({"id":"k.1","secret":"s","top":true,"location":"http://a/","command":"c","args":"{\"x\":[1]}"})",
        " \t\r\n{ \"top\" : true , \"command\" : \"c\" } \n",
        R"({"command":"q\"b\\s\/f\b\f\n\r\t\u0041\u00e9\u20ac\u0000z"})",
        R"({"comm\u0061nd":"escaped key","":"","other":"x"})",
        R"({"command":"first","command":"second","id":"a","id":null,"top":true,"top":"yes"})",
        R"({"top":false,"top":true,"secret":true,"args":false})",
        R"({"nested":{"command":"inner","top":true},"list":[1,"x"],"n":-1.5e3,"command":"outer"})",
        "{\"command\":\"\xc3\xa6\xc3\xb8\",\"top\":true}",
        R"({"command":"\ud83d\ude00","top":true})",
        R"({"command":"\ud83d","top":true})",
        R"({"command":"big","n":1e400,"top":true})",
        "\xef\xbb\xbf{\"command\":\"after a BOM\"}",
        "{\"command\":\"bad \xff byte\"}",
        "{\"command\":\"raw\ttab\"}",
        std::string_view("{\"command\":\"nul\"}\0", 18),
        R"({"command":"unended)",
        R"({"command":"c"} trailing)",
        R"({"command":"c",})",
        R"({"command" "c"})",
        R"({"command":tru})",
        R"({"command":"\x"})",
        R"({"command":"\u12"})",
        R"({})",
        R"([{"command":"c"}])",
        R"("text")",
        "",
    };
    for (auto text : texts) {
        auto quick = parse_bridge_message(text);
        auto full = fully(text);
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(quick.id, full.id);
        EXPECT_EQ(quick.secret, full.secret);
        EXPECT_EQ(quick.top, full.top);
        EXPECT_EQ(quick.location, full.location);
        EXPECT_EQ(quick.command, full.command);
        EXPECT_EQ(quick.args, full.args);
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
    // The byte ff is no valid UTF-8 and comes back as U+FFFD, the bytes ef bf bd.
    auto broken = nlohmann::json::parse(bridge_answer("k", false, "bad \xff byte"));
    EXPECT_EQ(broken["error"], "bad \xef\xbf\xbd byte") << "invalid UTF-8 is replaced, never thrown on";
}

TEST(CommandArgs, AreOneJsonValueOfBoundedDepth) {
    EXPECT_EQ(parse_command_args(R"({"refreshToken": "a.b[{c"})"),
              nlohmann::json({{"refreshToken", "a.b[{c"}}));
    EXPECT_EQ(parse_command_args(""), nlohmann::json::object()) << "a call without arguments";
    // The limit itself is still accepted and one level more gives null, as do text far beyond it
    // and anything trailing the value.
    EXPECT_EQ(parse_command_args(nested(MAX_COMMAND_ARGS_DEPTH)),
              nlohmann::json::parse(nested(MAX_COMMAND_ARGS_DEPTH)));
    EXPECT_TRUE(parse_command_args(nested(MAX_COMMAND_ARGS_DEPTH + 1)).is_null());
    EXPECT_TRUE(parse_command_args(nested(100000)).is_null());
    EXPECT_TRUE(parse_command_args(R"({"a": 1} trailing)").is_null());
    // An escaped quote does not end a string, and an escaped backslash does not escape the quote
    // after it. Misreading either would count the brackets inside the string as depth.
    EXPECT_EQ(parse_command_args(R"(["\"[[[[", "\\"])"), nlohmann::json({"\"[[[[", "\\"}))
        << "brackets in strings";
}

TEST(RouteCommand, AsksForTheArgumentsOnlyOnceTheGateHasLetTheCallThrough) {
    int parsed = 0;
    // The arguments are handed over as a function, so the counter shows whether they were ever
    // parsed.
    auto args = [&] {
        ++parsed;
        return nlohmann::json::object();
    };
    std::vector<std::string> answers;
    // Only the text is recorded; the success flag is ignored.
    auto respond = [&](bool, std::string payload) { answers.push_back(std::move(payload)); };
    CommandHandler handler = [](Invocation& invocation) {
        invocation.resolve(nullptr);
        return true;
    };
    CommandGate refuse_all = [](std::string_view, const Caller&) { return false; };
    CommandGate allow_all = [](std::string_view, const Caller&) { return true; };

    route_command(refuse_all, handler, "session_store", args, Caller{}, respond);
    // Without a gate the call is refused, just as by a gate that says no.
    route_command(nullptr, handler, "session_store", args, Caller{}, respond);
    EXPECT_EQ(parsed, 0);
    EXPECT_EQ(answers, (std::vector<std::string>{"Command session_store not allowed by ACL",
                                                 "Command session_store not allowed by ACL"}));
    route_command(allow_all, handler, "session_store", args, Caller{}, respond);
    EXPECT_EQ(parsed, 1);
    // The handler's nullptr reaches the page as the JSON text "null".
    EXPECT_EQ(answers.back(), "null");
}

}  // namespace
}  // namespace merrowin::platform
