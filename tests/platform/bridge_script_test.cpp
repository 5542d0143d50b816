// The command channel's page script with the web-message transport (WebView2's), run by Node in
// documents of their own (vm contexts) with a stand-in for `chrome.webview`, answered with the
// host's own `bridge_answer`. The DOM-event transport runs in WebKitGTK in the end-to-end tests.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/core/bridge_script.h"

namespace merrowin::platform {
namespace {

// Loads the script into two top-level pages and one frame, each with its own global and its own
// list of posted messages. The first page makes two calls, then receives an answer carrying the
// second page's id and a value that is no answer; neither may settle a call. After that the calls
// are answered in reverse, the second with an error and the first with a value, so the order in
// `settled` shows that answers are matched by id. One JSON line on the console carries the
// findings back to the test.
constexpr const char* HARNESS = R"JS(
const vm = require('vm');
const SCRIPT = @SCRIPT@;
const OK = @OK@;
const ERROR = @ERROR@;
// A document: its own global, `top` either itself or another window.
function load(topLevel) {
  const posted = [];
  const page = {crypto: require('crypto').webcrypto, posted, listeners: []};
  page.window = page;
  page.top = topLevel ? page : {};
  page.chrome = {webview: {
    postMessage: (text) => posted.push(text),
    addEventListener: (type, listener) => { if (type === 'message') page.listeners.push(listener); },
  }};
  vm.createContext(page);
  vm.runInContext(SCRIPT, page);
  return page;
}
const reply = (page, template, id) => {
  const data = JSON.parse(template.replace('"@ID@"', JSON.stringify(id)));
  for (const listener of page.listeners) listener({data});
};
(async () => {
  const first = load(true);
  const second = load(true);
  const frame = load(false);
  const ipc = first.window.__MERROWIN_IPC__;
  const settled = [];
  const a = ipc.invoke('session_refresh').then((v) => settled.push({a: v}), (e) => settled.push({a_error: e}));
  const b = ipc.invoke('session_store', {refreshToken: 'x'}).then((v) => settled.push({b: v}), (e) => settled.push({b_error: e}));
  second.window.__MERROWIN_IPC__.invoke('session_refresh');
  const requests = first.posted.map((text) => JSON.parse(text));
  const other = JSON.parse(second.posted[0]);
  // An answer meant for another document, and a stray value, settle nothing.
  reply(first, OK, other.id);
  for (const listener of first.listeners) listener({data: 'not an answer'});
  reply(first, ERROR, requests[1].id);
  reply(first, OK, requests[0].id);
  await Promise.all([a, b]);
  const descriptor = Object.getOwnPropertyDescriptor(first.window, '__MERROWIN_IPC__');
  console.log(JSON.stringify({
    requests, settled,
    distinct_documents: requests[0].id.split('.')[0] !== other.id.split('.')[0],
    frame_has_it: '__MERROWIN_IPC__' in frame,
    frozen: Object.isFrozen(ipc), writable: descriptor.writable, configurable: descriptor.configurable,
  }));
})();
)JS";

// Returns everything Node prints, or an empty string if the pipe cannot be opened. The process id
// in the file name keeps test processes running side by side apart.
std::string run_node(const std::string& program) {
    auto file =
        std::filesystem::temp_directory_path() / ("merrowin-bridge-" + std::to_string(::getpid()) + ".js");
    std::ofstream(file) << program;
    std::string output;
    // Standard error is joined to the output, so a script error or a missing `node` shows up in
    // the text the test prints on failure.
    if (FILE* pipe = ::popen(("node " + file.string() + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, got);
        ::pclose(pipe);
    }
    std::filesystem::remove(file);
    return output;
}

TEST(BridgeScript, WebMessagesCarryTheRequestAndSettleItsAnswerOnly) {
    // A JSON string is also a valid JavaScript literal, so quotes and newlines in the value cannot
    // break the program.
    auto js = [](const std::string& text) { return nlohmann::json(text).dump(); };
    std::string program = HARNESS;
    // Replaces the first occurrence only, which is enough as each mark stands once in the harness.
    // A mark that is not found makes replace throw.
    auto put = [&](std::string_view mark, const std::string& value) {
        program.replace(program.find(mark), mark.size(), value);
    };
    put("@SCRIPT@", js(page_bridge_script(BridgeTransport::WebMessages)));
    // The ids are only known once the page has made its calls, so the answers are built around a
    // placeholder that `reply` swaps for the real id.
    put("@OK@", js(bridge_answer("@ID@", true, R"({"token":"t"})")));
    put("@ERROR@", js(bridge_answer("@ID@", false, "Command session_store not allowed by ACL")));

    std::string output = run_node(program);
    // With exceptions off, output that is not JSON becomes a discarded value, and the next
    // assertion shows Node's own text.
    auto result = nlohmann::json::parse(output, nullptr, false);
    ASSERT_TRUE(result.is_object()) << output;
    ASSERT_EQ(result["requests"].size(), 2u);
    EXPECT_EQ(result["requests"][0]["command"], "session_refresh");
    EXPECT_EQ(result["requests"][0]["args"], "{}") << "arguments travel as JSON text";
    EXPECT_EQ(result["requests"][1]["args"], R"({"refreshToken":"x"})");
    EXPECT_NE(result["requests"][0]["id"], result["requests"][1]["id"]);
    // The error comes first because the harness answers the second call first.
    EXPECT_EQ(result["settled"],
              nlohmann::json::parse(
                  R"([{"b_error":"Command session_store not allowed by ACL"},{"a":{"token":"t"}}])"));
    // Compares the part of the id before the dot, which must differ between pages.
    EXPECT_EQ(result["distinct_documents"], true);
    EXPECT_EQ(result["frame_has_it"], false) << "a frame's document gets no channel";
    EXPECT_EQ(result["frozen"], true);
    EXPECT_EQ(result["writable"], false);
    EXPECT_EQ(result["configurable"], false);
}

}  // namespace
}  // namespace merrowin::platform
