// The credential store on Linux: the desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC),
// reached through libsecret's synchronous calls; callers run them on a blocking pool.
//
// One item per target name and type, made in the default collection. The item's label is the
// target name, its secret the blob's bytes exactly, and its string attributes carry the other
// fields: "target", "type", "user", "alias", "comment", "flags" and "persist" (numbers in
// decimal). Items are written under the schema MERROWIN_CREDENTIAL_SCHEMA, but found by "target"
// and "type" alone, so an item another tool made with those attributes is the same record, as a
// generic credential of that target name would be on Windows.
//
// Failures: no reachable Secret Service, or a keyring that stays locked, is
// WINDOWS_ERROR_NO_SUCH_LOGON_SESSION; a missing item is WINDOWS_ERROR_NOT_FOUND; anything else is
// WINDOWS_ERROR_INTERNAL_ERROR with the service's message. Nothing is ever kept anywhere else.
#include <charconv>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <libsecret/secret.h>

#include "platform/credentials/credential_store.h"
#include "platform/glib/glib_ptr.h"

namespace merrowin::platform {
namespace {

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

constexpr const char* TARGET = "target";
constexpr const char* TYPE = "type";
constexpr const char* USER = "user";
constexpr const char* ALIAS = "alias";
constexpr const char* COMMENT = "comment";
constexpr const char* FLAGS = "flags";
constexpr const char* PERSIST = "persist";

constexpr std::string_view NOT_FOUND_TEXT = "No matching credential found";

SecretSchema make_schema(const char* name, SecretSchemaFlags flags) {
    SecretSchema schema{};
    schema.name = name;
    schema.flags = flags;
    const char* attributes[] = {TARGET, TYPE, USER, ALIAS, COMMENT, FLAGS, PERSIST};
    for (std::size_t i = 0; i < std::size(attributes); ++i) {
        schema.attributes[i] = {attributes[i], SECRET_SCHEMA_ATTRIBUTE_STRING};
    }
    return schema;
}

bool service_unreachable(const GError& error) {
    if (error.domain == G_DBUS_ERROR) {
        switch (error.code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_REPLY:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_TIMEOUT:
            case G_DBUS_ERROR_TIMED_OUT:
            case G_DBUS_ERROR_DISCONNECTED: return true;
            default:
                return error.code >= G_DBUS_ERROR_SPAWN_EXEC_FAILED &&
                       error.code <= G_DBUS_ERROR_SPAWN_NO_MEMORY;
        }
    }
    return g_error_matches(&error, G_IO_ERROR, G_IO_ERROR_CLOSED) ||
           g_error_matches(&error, G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED) ||
           g_error_matches(&error, G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE);
}

bool item_missing(const GError& error) {
    return g_error_matches(&error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT) ||
           g_error_matches(&error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
}

// The service's message without the "GDBus.Error:name:" prefix of a remote error.
std::string cause_of(GError& error) {
    g_dbus_error_strip_remote_error(&error);
    return error.message ? error.message : "unknown failure";
}

StoreFailure unreachable_failure(GError& error) {
    return {WINDOWS_ERROR_NO_SUCH_LOGON_SESSION,
            fmt::format("no Secret Service reachable: {}", cause_of(error))};
}

StoreFailure failure_from(GErrorPtr error) {
    if (service_unreachable(*error)) return unreachable_failure(*error);
    if (g_error_matches(error.get(), SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) {
        return {WINDOWS_ERROR_NO_SUCH_LOGON_SESSION,
                fmt::format("the keyring is locked: {}", cause_of(*error))};
    }
    if (item_missing(*error)) return {WINDOWS_ERROR_NOT_FOUND, std::string(NOT_FOUND_TEXT)};
    return {WINDOWS_ERROR_INTERNAL_ERROR, cause_of(*error)};
}

// Secret Service texts are D-Bus strings: valid UTF-8 without NUL.
std::optional<std::string> to_utf8(std::u16string_view text) {
    if (text.find(u'\0') != std::u16string_view::npos) return std::nullopt;
    static_assert(sizeof(char16_t) == sizeof(gunichar2));
    GMallocPtr<gchar> converted(g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text.data()),
                                                static_cast<glong>(text.size()), nullptr, nullptr, nullptr));
    if (!converted) return std::nullopt;
    return std::string(converted.get());
}

std::u16string to_utf16(const char* text) {
    glong length = 0;
    GMallocPtr<gunichar2> converted(g_utf8_to_utf16(text, -1, nullptr, &length, nullptr));
    if (!converted) return {};
    return {reinterpret_cast<const char16_t*>(converted.get()), static_cast<std::size_t>(length)};
}

std::uint32_t to_number(const char* text, std::uint32_t fallback) {
    if (!text) return fallback;
    std::string_view digits(text);
    std::uint32_t number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    return error == std::errc{} && end == digits.data() + digits.size() ? number : fallback;
}

const char* attribute(GHashTable* attributes, const char* name) {
    return static_cast<const char*>(g_hash_table_lookup(attributes, name));
}

// What a record is found by.
struct RecordKey {
    std::string target, type;
};

// The item's fields as texts for the service.
struct ItemAttributes {
    RecordKey key;
    std::string user, alias, comment, flags, persist;
};

// Attribute tables borrow their texts from the values they are made from.
void insert(GHashTable* table, const char* name, const std::string& value) {
    g_hash_table_insert(table, const_cast<char*>(name), const_cast<char*>(value.c_str()));
}

GHashTablePtr table_of(const RecordKey& key) {
    GHashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
    insert(table.get(), TARGET, key.target);
    insert(table.get(), TYPE, key.type);
    return table;
}

GHashTablePtr table_of(const ItemAttributes& attributes) {
    GHashTablePtr table = table_of(attributes.key);
    insert(table.get(), USER, attributes.user);
    insert(table.get(), ALIAS, attributes.alias);
    insert(table.get(), COMMENT, attributes.comment);
    insert(table.get(), FLAGS, attributes.flags);
    insert(table.get(), PERSIST, attributes.persist);
    return table;
}

std::optional<RecordKey> key_of(std::u16string_view target_name, std::uint32_t type) {
    auto target = to_utf8(target_name);
    if (!target || target->empty()) return std::nullopt;
    return RecordKey{std::move(*target), std::to_string(type)};
}

std::optional<ItemAttributes> attributes_of(const StoredCredential& credential) {
    auto key = key_of(credential.target_name, credential.type);
    auto user = to_utf8(credential.user_name);
    auto alias = to_utf8(credential.target_alias);
    auto comment = to_utf8(credential.comment);
    if (!key || !user || !alias || !comment) return std::nullopt;
    return ItemAttributes{std::move(*key),
                          std::move(*user),
                          std::move(*alias),
                          std::move(*comment),
                          std::to_string(credential.flags),
                          std::to_string(credential.persist)};
}

StoreFailure locked_failure() {
    return {WINDOWS_ERROR_NO_SUCH_LOGON_SESSION,
            "the keyring holding the credential is locked and wasn't unlocked"};
}

// A record found by target name and type is normally one item; should another tool have made
// more, the newest is the record.
SecretItem* newest(GList* items) {
    auto* newest = static_cast<SecretItem*>(items->data);
    for (GList* node = items->next; node; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        if (secret_item_get_modified(item) > secret_item_get_modified(newest)) newest = item;
    }
    return newest;
}

std::expected<StoredCredential, StoreFailure> to_credential(SecretItem* item) {
    ValuePtr value(secret_item_get_secret(item));
    if (!value)
        return std::unexpected(StoreFailure{WINDOWS_ERROR_INTERNAL_ERROR, "the item's secret wasn't loaded"});
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    GHashTablePtr attributes(secret_item_get_attributes(item));
    StoredCredential credential;
    credential.blob = SecretBytes({reinterpret_cast<const std::uint8_t*>(bytes), length});
    if (auto* target = attribute(attributes.get(), TARGET)) credential.target_name = to_utf16(target);
    if (auto* user = attribute(attributes.get(), USER)) credential.user_name = to_utf16(user);
    if (auto* alias = attribute(attributes.get(), ALIAS)) credential.target_alias = to_utf16(alias);
    if (auto* comment = attribute(attributes.get(), COMMENT)) credential.comment = to_utf16(comment);
    credential.type = to_number(attribute(attributes.get(), TYPE), credential.type);
    credential.flags = to_number(attribute(attributes.get(), FLAGS), credential.flags);
    credential.persist = to_number(attribute(attributes.get(), PERSIST), credential.persist);
    return credential;
}

class SecretServiceStore final : public CredentialStore {
public:
    explicit SecretServiceStore(const char* schema_name)
        : named_(make_schema(schema_name, SECRET_SCHEMA_NONE)),
          matching_(make_schema(schema_name, SECRET_SCHEMA_DONT_MATCH_NAME)) {}

    std::expected<StoredCredential, StoreFailure> read(std::u16string_view target_name, std::uint32_t type,
                                                       std::uint32_t flags) override {
        auto items = existing_items(target_name, type, flags, SECRET_SEARCH_LOAD_SECRETS);
        if (!items) return std::unexpected(std::move(items.error()));
        return to_credential(newest(items->get()));
    }

    std::expected<void, StoreFailure> write(const StoredCredential& credential,
                                            std::uint32_t flags) override {
        if (flags != 0) return std::unexpected(windows_failure(WINDOWS_ERROR_INVALID_FLAGS));
        auto attributes = attributes_of(credential);
        if (!attributes) return std::unexpected(windows_failure(WINDOWS_ERROR_INVALID_PARAMETER));
        auto service = connect();
        if (!service) return std::unexpected(std::move(service.error()));
        auto items = find(service->get(), attributes->key, SECRET_SEARCH_NONE);
        if (!items) return std::unexpected(std::move(items.error()));
        ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(credential.blob.data()),
                                        static_cast<gssize>(credential.blob.size()),
                                        "application/octet-stream"));
        if (!*items) return create(service->get(), *attributes, value.get());
        SecretItem* record = newest(items->get());
        if (auto updated = update(record, *attributes, value.get()); !updated) return updated;
        return remove_items(items->get(), record);
    }

    std::expected<void, StoreFailure> remove(std::u16string_view target_name, std::uint32_t type,
                                             std::uint32_t flags) override {
        auto items = existing_items(target_name, type, flags, SECRET_SEARCH_NONE);
        if (!items) return std::unexpected(std::move(items.error()));
        return remove_items(items->get(), nullptr);
    }

private:
    // libsecret keeps the connection once made, so only the first call of a process pays for it;
    // a failed attempt is retried by the next call.
    static std::expected<GObjectPtr<SecretService>, StoreFailure> connect() {
        GError* raw = nullptr;
        GObjectPtr<SecretService> service(
            secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
        GErrorPtr error(raw);
        // Whatever stops the connection (no session bus, no service on it, D-Bus that cannot be
        // started), there is no storage for this session.
        if (!service) return std::unexpected(unreachable_failure(*error));
        return service;
    }

    // The items of the record named by `target_name` and `type`, after the checks every call makes;
    // a record without items is "not found".
    std::expected<GObjectListPtr, StoreFailure> existing_items(std::u16string_view target_name,
                                                               std::uint32_t type, std::uint32_t flags,
                                                               SecretSearchFlags load) const {
        if (flags != 0) return std::unexpected(windows_failure(WINDOWS_ERROR_INVALID_FLAGS));
        auto key = key_of(target_name, type);
        if (!key) return std::unexpected(windows_failure(WINDOWS_ERROR_INVALID_PARAMETER));
        auto service = connect();
        if (!service) return std::unexpected(std::move(service.error()));
        auto items = find(service->get(), *key, load);
        if (!items) return std::unexpected(std::move(items.error()));
        if (!*items)
            return std::unexpected(StoreFailure{WINDOWS_ERROR_NOT_FOUND, std::string(NOT_FOUND_TEXT)});
        return items;
    }

    // The items of one record, unlocked where the service can unlock them.
    std::expected<GObjectListPtr, StoreFailure> find(SecretService* service, const RecordKey& key,
                                                     SecretSearchFlags load) const {
        GHashTablePtr attributes = table_of(key);
        auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | load);
        GError* raw = nullptr;
        GObjectListPtr items(
            secret_service_search_sync(service, &matching_, attributes.get(), flags, nullptr, &raw));
        if (raw) return std::unexpected(failure_from(GErrorPtr(raw)));
        for (GList* node = items.get(); node; node = node->next) {
            if (secret_item_get_locked(static_cast<SecretItem*>(node->data))) {
                return std::unexpected(locked_failure());
            }
        }
        return items;
    }

    std::expected<void, StoreFailure> create(SecretService* service, const ItemAttributes& attributes,
                                             SecretValue* value) const {
        GHashTablePtr table = table_of(attributes);
        GError* raw = nullptr;
        if (!secret_service_store_sync(service, &named_, table.get(), SECRET_COLLECTION_DEFAULT,
                                       attributes.key.target.c_str(), value, nullptr, &raw)) {
            return std::unexpected(failure_from(GErrorPtr(raw)));
        }
        return {};
    }

    // The token is set last: should an earlier step fail, the record still holds the old one.
    std::expected<void, StoreFailure> update(SecretItem* item, const ItemAttributes& attributes,
                                             SecretValue* value) const {
        GHashTablePtr table = table_of(attributes);
        GError* raw = nullptr;
        if (secret_item_set_attributes_sync(item, &named_, table.get(), nullptr, &raw) &&
            secret_item_set_label_sync(item, attributes.key.target.c_str(), nullptr, &raw) &&
            secret_item_set_secret_sync(item, value, nullptr, &raw)) {
            return {};
        }
        return std::unexpected(failure_from(GErrorPtr(raw)));
    }

    // An item that vanished meanwhile counts as removed.
    static std::expected<void, StoreFailure> remove_items(GList* items, SecretItem* keep) {
        for (GList* node = items; node; node = node->next) {
            auto* item = static_cast<SecretItem*>(node->data);
            if (item == keep) continue;
            GError* raw = nullptr;
            if (secret_item_delete_sync(item, nullptr, &raw)) continue;
            GErrorPtr error(raw);
            if (!item_missing(*error)) return std::unexpected(failure_from(std::move(error)));
        }
        return {};
    }

    SecretSchema named_;     // what new items are written under
    SecretSchema matching_;  // what a record is found by: "target" and "type" only
};

}  // namespace

CredentialStore& system_credential_store() {
    static SecretServiceStore store(MERROWIN_CREDENTIAL_SCHEMA);
    return store;
}

}  // namespace merrowin::platform
