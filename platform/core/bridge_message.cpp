#include "platform/core/bridge_message.h"

#include <nlohmann/json.hpp>

#include "foundation/url/url.h"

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

bool same_caller_origin(std::string_view sender, std::string_view showing) {
    auto from = url::parse(sender);
    auto now = url::parse(showing);
    if (!from || !now) return false;
    auto origin = from->origin();
    // Opaque origins are never the same as each other.
    if (origin == "null") return from->href() == now->href();
    return origin == now->origin();
}

}  // namespace merrowin::platform
