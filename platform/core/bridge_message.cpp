#include "platform/core/bridge_message.h"

#include <nlohmann/json.hpp>

#include "foundation/url/url.h"

namespace merrowin::platform {
namespace {

// Every call crosses this reader, and a JSON document per message cost more than the rest of the
// host's work on a call together. What the bridges send is one flat object of ASCII strings and a
// boolean, which `read_flat` reads in one pass; for anything else (numbers, nesting, non-ASCII,
// surrogate escapes, broken text) it gives up and the full reader decides, so both give the same
// message for every text.

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class FlatReader {
public:
    explicit FlatReader(std::string_view text) : text_(text) {}

    bool read(BridgeMessage& message) {
        if (!next_is('{')) return false;
        if (!next_is('}')) {
            do {
                skip_space();
                if (!string(key_) || !next_is(':')) return false;
                skip_space();
                if (!member(message)) return false;
            } while (next_is(','));
            if (!next_is('}')) return false;
        }
        skip_space();
        return at_ == text_.size();
    }

private:
    // A later member of the same name replaces an earlier one, as in the full reader.
    bool member(BridgeMessage& message) {
        std::string_view key = key_;
        std::string* field = key == "id"         ? &message.id
                             : key == "secret"   ? &message.secret
                             : key == "location" ? &message.location
                             : key == "command"  ? &message.command
                             : key == "args"     ? &message.args
                                                 : nullptr;
        bool top = key == "top";
        if (at_ < text_.size() && text_[at_] == '"') {
            if (!string(field ? *field : other_)) return false;
            if (top) message.top = false;
            return true;
        }
        bool truth = word("true");
        if (!truth && !word("false") && !word("null")) return false;
        if (field) field->clear();
        if (top) message.top = truth;
        return true;
    }

    bool string(std::string& out) {
        if (at_ == text_.size() || text_[at_] != '"') return false;
        out.clear();
        std::size_t run = ++at_;
        while (at_ < text_.size()) {
            auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                out.append(text_.data() + run, at_ - run);
                ++at_;
                return true;
            }
            if (c < 0x20 || c >= 0x80) return false;
            if (c != '\\') {
                ++at_;
                continue;
            }
            out.append(text_.data() + run, at_ - run);
            if (++at_ == text_.size() || !escape(out)) return false;
            run = at_;
        }
        return false;
    }

    bool escape(std::string& out) {
        switch (text_[at_++]) {
            case '"': out += '"'; return true;
            case '\\': out += '\\'; return true;
            case '/': out += '/'; return true;
            case 'b': out += '\b'; return true;
            case 'f': out += '\f'; return true;
            case 'n': out += '\n'; return true;
            case 'r': out += '\r'; return true;
            case 't': out += '\t'; return true;
            case 'u': break;
            default: return false;
        }
        if (text_.size() - at_ < 4) return false;
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
            int digit = hex_digit(text_[at_++]);
            if (digit < 0) return false;
            code = code * 16 + static_cast<unsigned>(digit);
        }
        if (code >= 0xD800 && code <= 0xDFFF) return false;
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
        return true;
    }

    bool word(std::string_view expected) {
        if (text_.substr(at_, expected.size()) != expected) return false;
        at_ += expected.size();
        return true;
    }

    void skip_space() {
        while (at_ < text_.size() && is_space(text_[at_])) ++at_;
    }

    bool next_is(char c) {
        skip_space();
        if (at_ == text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::string key_;
    std::string other_;
};

BridgeMessage read_fully(std::string_view text) {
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

}  // namespace

BridgeMessage parse_bridge_message(std::string_view text) {
    BridgeMessage message;
    if (FlatReader(text).read(message)) return message;
    return read_fully(text);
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
