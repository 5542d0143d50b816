#include "platform/core/bridge_message.h"

#include <nlohmann/json.hpp>

namespace merrowin::platform {

BridgeMessage parse_bridge_message(std::string_view text) {
    // The bridge writes the arguments as a string member, so the message itself is one level deep.
    auto message = nlohmann::json::parse(text, nullptr, false);
    BridgeMessage result;
    if (!message.is_object()) return result;
    auto string_member = [&](const char* key) {
        auto found = message.find(key);
        return found != message.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    result.id = string_member("id");
    result.secret = string_member("secret");
    result.location = string_member("location");
    result.command = string_member("command");
    result.args = string_member("args");
    auto top = message.find("top");
    result.top = top != message.end() && top->is_boolean() && top->get<bool>();
    return result;
}

}  // namespace merrowin::platform
