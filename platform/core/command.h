// A page's call of a native command. The host identifies the calling window itself; nothing about
// the caller is taken from the page.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace merrowin::platform {

struct Caller {
    std::string window_label;
    std::string webview_label;
    std::string url;  // the page's current URL, read on the main thread when the call arrived
    // The window showed the shell's own failure page in place of a page, whatever its URL.
    bool failure_page = false;
};

// Delivers the answer to the page; called once, from any thread.
using Responder = std::function<void(bool ok, std::string payload)>;

// One call, answered exactly once: with a JSON value, with an error text, or, if it is dropped
// unanswered, with an error saying so.
class Invocation {
public:
    Invocation(std::string command, nlohmann::json args, Caller caller, Responder responder)
        : command_(std::move(command)), args_(std::move(args)), caller_(std::move(caller)),
          responder_(std::make_unique<Responder>(std::move(responder))) {}
    Invocation(Invocation&&) noexcept = default;
    Invocation& operator=(Invocation&&) noexcept = default;
    Invocation(const Invocation&) = delete;
    Invocation& operator=(const Invocation&) = delete;
    ~Invocation() {
        if (responder_) reject("command " + command_ + " was dropped without an answer");
    }

    [[nodiscard]] const std::string& command() const { return command_; }
    [[nodiscard]] const nlohmann::json& args() const { return args_; }
    [[nodiscard]] const Caller& caller() const { return caller_; }

    void resolve(const nlohmann::json& value) { answer(true, value.dump()); }
    void reject(std::string error) { answer(false, std::move(error)); }

private:
    void answer(bool ok, std::string payload) {
        if (!responder_) return;
        auto responder = std::move(responder_);
        (*responder)(ok, std::move(payload));
    }

    std::string command_;
    nlohmann::json args_;
    Caller caller_;
    std::unique_ptr<Responder> responder_;
};

// Asked first, for every call: may this caller invoke this command?
using CommandGate = std::function<bool(std::string_view command, const Caller& caller)>;
// Asked for calls the gate let through; false when it does not know the command (the invocation
// is then answered by the host).
using CommandHandler = std::function<bool(Invocation& invocation)>;

// The text a page receives for every refused call.
[[nodiscard]] inline std::string refusal(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

// What every host does with a call once it has identified the caller itself: the gate first (a
// refusal, also when no gate is installed), then the handler; a call no handler takes is answered
// "command {name} not found".
// `args` gives the call's arguments; it is asked only once the gate has let the call through, so a
// refused call's arguments are never parsed or copied.
inline void route_command(const CommandGate& gate, const CommandHandler& handler, std::string command,
                          const std::function<nlohmann::json()>& args, Caller caller, Responder respond) {
    if (!gate || !gate(command, caller)) {
        respond(false, refusal(command));
        return;
    }
    Invocation invocation(command, args(), std::move(caller), std::move(respond));
    if (!handler || !handler(invocation)) invocation.reject("command " + command + " not found");
}

inline void route_command(const CommandGate& gate, const CommandHandler& handler, std::string command,
                          nlohmann::json args, Caller caller, Responder respond) {
    route_command(
        gate, handler, std::move(command), [&args] { return std::move(args); }, std::move(caller),
        std::move(respond));
}

}  // namespace merrowin::platform
