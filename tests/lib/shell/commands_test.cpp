/*
 * Checks how a named call from a web page reaches a shell command and how its answer comes back.
 * The fixture gives a fake host two callbacks, a permission check that comes first and a
 * dispatcher that looks the name up in a command table, and `call` sends a request through both
 * and waits for the result. The last two tests do without the fixture: one compares the shell's
 * real command table with the permission table, the other drives an `Invocation` by hand.
 */
#include "lib/shell/commands.h"

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/permissions.h"
#include "lib/shell/app.h"
#include "support/fake_host.h"

namespace merrowin::shell {
namespace {

using namespace std::chrono_literals;
using testing::FakeHost;

// Commands a test registers in place of the shell's own: each echoes its name and arguments.
asio::awaitable<void> echo(platform::Invocation invocation) {
    invocation.resolve({{"command", invocation.command()}, {"args", invocation.args()}});
    co_return;
}

// `string_argument` yields either the string or a finished error text. That text is passed on
// unchanged as the rejection, which lets ArgumentErrors compare it word for word.
asio::awaitable<void> needs_token(platform::Invocation invocation) {
    auto token = string_argument(invocation, "refreshToken");
    if (!token) {
        invocation.reject(token.error());
    } else {
        invocation.resolve(*token);
    }
    co_return;
}

// The names have to be ones the permission table grants, because the fixture's gate uses that
// table and would refuse an invented name before the dispatcher saw it.
const Command TEST_COMMANDS[] = {{"session_store", needs_token}, {"session_refresh", echo}, {"session_clear", echo}};

class Dispatch : public ::testing::Test {
protected:
    Dispatch() {
        app.commands = TEST_COMMANDS;
        // The first callback owns the permission table, built once. The second captures `this`, so
        // it uses whatever `app.commands` holds when a call arrives.
        host.set_commands(
            [table = config::PermissionTable::for_origin("https://app.merrowin.no")](
                std::string_view command, const platform::Caller& caller) {
                return table.allows(command, caller.window_label, caller.webview_label, caller.url);
            },
            [this](platform::Invocation& invocation) { return dispatch_command(app.commands, invocation); });
    }

    // One label serves as both window and webview label. The defaults describe a caller the gate
    // accepts, so a test overrides only the part it wants refused.
    FakeHost::Answer call(std::string command, nlohmann::json args, std::string window = "main",
                          std::string url = "https://app.merrowin.no/invoices") {
        auto answer = host.invoke({window, window, std::move(url)}, std::move(command), std::move(args));
        // The command runs as a task and answers through a future; no answer within five seconds
        // counts as a failure.
        EXPECT_EQ(answer.wait_for(5s), std::future_status::ready);
        return answer.get();
    }

    // Declared before `app`, which is initialised from it: members are built in this order and
    // destroyed in reverse.
    FakeHost host;
    App app{.host = host, .downloads = {}};
};

TEST_F(Dispatch, AGrantedNameRunsItsCommandAsATask) {
    auto answer = call("session_refresh", {{"ignored", 1}});
    ASSERT_TRUE(answer.ok) << answer.payload;
    // The payload is JSON text, so it is parsed before comparing and the order of its members does
    // not matter.
    EXPECT_EQ(nlohmann::json::parse(answer.payload),
              nlohmann::json({{"command", "session_refresh"}, {"args", {{"ignored", 1}}}}));
}

TEST_F(Dispatch, RefusalsNameTheCommandAsWritten) {
    struct Case {
        std::string command, window, url;
    };
    // The rows are a popup calling, a foreign page, a name in the wrong case, a plugin command and
    // an unknown name. All get the same wording, so the page cannot tell an unknown name from a
    // forbidden one.
    const Case cases[] = {
        {"session_store", "popup-0", "https://app.merrowin.no/"},
        {"session_refresh", "main", "https://idporten.no/"},
        {"SESSION_CLEAR", "main", "https://app.merrowin.no/"},
        {"plugin:window|close", "main", "https://app.merrowin.no/"},
        {"no_such_command", "main", "https://app.merrowin.no/"},
    };
    for (const auto& c : cases) {
        auto answer = call(c.command, nlohmann::json::object(), c.window, c.url);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.payload, "Command " + c.command + " not allowed by ACL");
    }
}

TEST_F(Dispatch, UnknownNamesAreLeftToTheHost) {
    // With an empty table even a granted name is unknown. The dispatcher is called directly, past
    // the gate, and its false result says that no command took the call.
    app.commands = {};
    platform::Invocation invocation("session_store", nlohmann::json::object(), {"main", "main", "https://x/"},
                                    [](bool, std::string) {});
    EXPECT_FALSE(dispatch_command(app.commands, invocation));
}

TEST_F(Dispatch, ArgumentErrors) {
    struct Case {
        nlohmann::json args;
        std::string expected;
    };
    // Keys match by exact spelling, so `refresh_token` counts as missing, and null arguments
    // behave like an empty object. A key that is present with the wrong type gets the other
    // message, which quotes a number's value but gives only the kind for null and a map.
    const Case cases[] = {
        {nlohmann::json::object(), "command session_store missing required key refreshToken"},
        {{{"refresh_token", "a.b.c"}}, "command session_store missing required key refreshToken"},
        {nullptr, "command session_store missing required key refreshToken"},
        {{{"refreshToken", 5}},
         "invalid args `refreshToken` for command `session_store`: invalid type: integer `5`, expected a string"},
        {{{"refreshToken", nullptr}},
         "invalid args `refreshToken` for command `session_store`: invalid type: null, expected a string"},
        {{{"refreshToken", {{"a", 1}}}},
         "invalid args `refreshToken` for command `session_store`: invalid type: map, expected a string"},
    };
    for (const auto& c : cases) {
        auto answer = call("session_store", c.args);
        EXPECT_FALSE(answer.ok) << c.args.dump();
        EXPECT_EQ(answer.payload, c.expected) << c.args.dump();
    }
    auto answer = call("session_store", {{"refreshToken", "a.b.c"}});
    EXPECT_TRUE(answer.ok);
    // A string result is sent as JSON, so the quotation marks are part of the payload.
    EXPECT_EQ(answer.payload, "\"a.b.c\"");
}

// A command only the dispatcher knows is refused by the gate; one only the table names passes the
// gate and is then not found.
TEST(ShellCommands, AreTheOnesThePermissionTableNames) {
    const auto table = config::PermissionTable::built_in();
    const auto web_app = config::web_app_url().href();
    for (const auto& command : shell_commands()) {
        // Asked as the main window at the web app's own address, so a command granted only to some
        // other caller would fail here.
        EXPECT_TRUE(table.allows(command.name, config::MAIN_WINDOW_LABEL, config::MAIN_WINDOW_LABEL, web_app))
            << command.name;
    }
    for (const auto& permission : config::SHELL_PERMISSIONS) {
        EXPECT_NE(std::ranges::find(shell_commands(), permission.command, &Command::name), shell_commands().end())
            << permission.identifier;
    }
}

TEST(Invocation, IsAnsweredExactlyOnceEvenWhenDropped) {
    std::vector<std::pair<bool, std::string>> answers;
    {
        // The inner scopes end each invocation's life before `answers` is examined, so an answer
        // given on destruction is included.
        platform::Invocation invocation("session_clear", {}, {}, [&](bool ok, std::string payload) {
            answers.emplace_back(ok, std::move(payload));
        });
        invocation.resolve(nullptr);
        // The first answer stands: this rejection must not reach the callback, or three answers
        // would be counted.
        invocation.reject("too late");
    }
    {
        // Neither resolved nor rejected, so its destruction has to report the failure; otherwise
        // the page would wait forever.
        platform::Invocation dropped("session_clear", {}, {}, [&](bool ok, std::string payload) {
            answers.emplace_back(ok, std::move(payload));
        });
    }
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], (std::pair<bool, std::string>{true, "null"}));
    EXPECT_FALSE(answers[1].first);
}

}  // namespace
}  // namespace merrowin::shell
