// The login credential through the real Secret Service: run inside tools/desktop-session.sh, which
// provides a private session bus and an unlocked gnome-keyring. The items are read back with
// libsecret directly, to see what other tools see.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "config/config.h"
#include "platform/glib/glib_ptr.h"
#include "session/credential.h"
#include "support/credential_store_contract.h"

namespace merrowin::session {
namespace {

using platform::GCharPtr;
using platform::GHashTablePtr;
using platform::GObjectListPtr;
using platform::GObjectPtr;
using platform::StoredCredential;
using testing::ElementsAreArray;
using testing::StartsWith;

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

const std::string SCHEMA_NAME = std::string(config::APP_IDENTIFIER) + ".Credential";

// An item as another program sees it.
struct Item {
    std::string path;
    std::string label;
    std::map<std::string, std::string> attributes;
    std::vector<std::uint8_t> secret;
};

std::string account_for_this_test() {
    auto* test = testing::UnitTest::GetInstance()->current_test_info();
    return fmt::format("https://api.example.test/{}/{}", test->test_suite_name(), test->name());
}

std::string target_of(const std::string& account) {
    return account + "." + std::string(config::APP_IDENTIFIER);
}

std::u16string utf16(std::string_view ascii) {
    return {ascii.begin(), ascii.end()};
}

std::vector<std::uint8_t> utf16le(std::string_view ascii) {
    std::vector<std::uint8_t> bytes;
    for (char c : ascii) bytes.insert(bytes.end(), {static_cast<std::uint8_t>(c), 0});
    return bytes;
}

SecretSchema schema(const char* name, SecretSchemaFlags flags) {
    SecretSchema schema{};
    schema.name = name;
    schema.flags = flags;
    const char* attributes[] = {"target", "type", "user", "alias", "comment", "flags", "persist"};
    for (std::size_t i = 0; i < std::size(attributes); ++i) {
        schema.attributes[i] = {attributes[i], SECRET_SCHEMA_ATTRIBUTE_STRING};
    }
    return schema;
}

GObjectPtr<SecretService> service() {
    GError* error = nullptr;
    GObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (error) ADD_FAILURE() << error->message;
    g_clear_error(&error);
    return service;
}

// The table borrows the texts of `attributes`.
GHashTablePtr attribute_table(const std::map<std::string, std::string>& attributes) {
    GHashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
    for (const auto& [name, value] : attributes) {
        g_hash_table_insert(table.get(), const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str()));
    }
    return table;
}

Item to_item(SecretItem* secret_item) {
    Item item;
    item.path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(secret_item));
    GCharPtr label(secret_item_get_label(secret_item));
    item.label = label.get();
    GHashTablePtr attributes(secret_item_get_attributes(secret_item));
    GHashTableIter iter;
    gpointer name, value;
    g_hash_table_iter_init(&iter, attributes.get());
    while (g_hash_table_iter_next(&iter, &name, &value)) {
        item.attributes[static_cast<const char*>(name)] = static_cast<const char*>(value);
    }
    ValuePtr secret(secret_item_get_secret(secret_item));
    if (secret) {
        gsize length = 0;
        auto* bytes = reinterpret_cast<const std::uint8_t*>(secret_value_get(secret.get(), &length));
        item.secret.assign(bytes, bytes + length);
    }
    return item;
}

// Every item with this target, whoever made it.
std::vector<Item> items_with_target(const std::string& target) {
    auto any_schema = schema("any", SECRET_SCHEMA_DONT_MATCH_NAME);
    const std::map<std::string, std::string> wanted{{"target", target}};
    auto attributes = attribute_table(wanted);
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
    GError* error = nullptr;
    GObjectListPtr found(
        secret_service_search_sync(service().get(), &any_schema, attributes.get(), flags, nullptr, &error));
    if (error) ADD_FAILURE() << error->message;
    g_clear_error(&error);
    std::vector<Item> items;
    for (GList* node = found.get(); node; node = node->next)
        items.push_back(to_item(SECRET_ITEM(node->data)));
    return items;
}

std::string default_collection_path() {
    GError* error = nullptr;
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service().get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    if (error) ADD_FAILURE() << error->message;
    g_clear_error(&error);
    return collection ? g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get())) : "";
}

// Another program's item for the same target, made with the same attribute names.
void store_as_another_tool(const std::string& target, const std::map<std::string, std::string>& attributes,
                           std::string_view secret) {
    auto other_schema = schema("org.example.OtherTool", SECRET_SCHEMA_DONT_MATCH_NAME);
    auto all = attributes;
    all["target"] = target;
    auto table = attribute_table(all);
    ValuePtr value(secret_value_new(secret.data(), std::ssize(secret), "text/plain"));
    GError* error = nullptr;
    EXPECT_TRUE(secret_service_store_sync(service().get(), &other_schema, table.get(), nullptr,
                                          "made elsewhere", value.get(), nullptr, &error));
    if (error) ADD_FAILURE() << error->message;
    g_clear_error(&error);
}

TEST(SecretServiceTest, LoginRoundTripsThroughTheKeyring) {
    const auto account = account_for_this_test();
    const std::string token = "eyJhbGciOiJFZERTQSJ9.eyJzdWIiOiJ1MSJ9.c2lnbmF0dXJl";

    ASSERT_TRUE(store_login(account, token));
    auto loaded = load_login(account);
    ASSERT_TRUE(loaded) << loaded.error().text;
    EXPECT_EQ(*loaded, token);

    ASSERT_TRUE(forget_login_if_unchanged(account, "another.refresh.token"));
    EXPECT_EQ(load_login(account).value(), token);
    ASSERT_TRUE(forget_login_if_unchanged(account, token));
    EXPECT_EQ(load_login(account).value(), std::nullopt);

    ASSERT_TRUE(store_login(account, token));
    ASSERT_TRUE(forget_login(account));
    ASSERT_TRUE(forget_login(account));
    EXPECT_EQ(load_login(account).value(), std::nullopt);
    EXPECT_TRUE(items_with_target(target_of(account)).empty());
}

TEST(SecretServiceTest, ItemCarriesTheRecordInItsAttributes) {
    const auto account = account_for_this_test();
    const std::string token = "header.payload.signature";

    ASSERT_TRUE(store_login(account, token));

    auto items = items_with_target(target_of(account));
    ASSERT_EQ(items.size(), 1u);
    const auto& item = items[0];
    EXPECT_EQ(item.label, target_of(account));
    EXPECT_THAT(item.secret, ElementsAreArray(utf16le(token)));
    EXPECT_EQ(item.attributes, (std::map<std::string, std::string>{{"target", target_of(account)},
                                                                   {"type", "1"},
                                                                   {"user", account},
                                                                   {"alias", ""},
                                                                   {"comment", ""},
                                                                   {"flags", "0"},
                                                                   {"persist", "3"},
                                                                   {"xdg:schema", SCHEMA_NAME}}));
    EXPECT_THAT(item.path, StartsWith(default_collection_path() + "/"));
    ASSERT_TRUE(forget_login(account));
}

TEST(SecretServiceTest, StoringAgainReplacesTheOneItem) {
    const auto account = account_for_this_test();

    ASSERT_TRUE(store_login(account, "first.refresh.token"));
    auto first = items_with_target(target_of(account));
    ASSERT_TRUE(store_login(account, "second.refresh.token"));

    auto items = items_with_target(target_of(account));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].path, first.at(0).path);
    EXPECT_THAT(items[0].secret, ElementsAreArray(utf16le("second.refresh.token")));
    EXPECT_EQ(load_login(account).value(), "second.refresh.token");
    ASSERT_TRUE(forget_login(account));
}

TEST(SecretServiceTest, ItemMadeByAnotherToolKeepsItsNames) {
    const auto account = account_for_this_test();
    store_as_another_tool(
        target_of(account),
        {{"type", "1"}, {"user", "someone@example.test"}, {"comment", "kept by the other tool"}},
        "old secret");

    ASSERT_TRUE(store_login(account, "new.refresh.token"));

    auto items = items_with_target(target_of(account));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].label, target_of(account));
    EXPECT_EQ(items[0].attributes["user"], "someone@example.test");
    EXPECT_EQ(items[0].attributes["comment"], "kept by the other tool");
    EXPECT_EQ(items[0].attributes["alias"], "");
    EXPECT_EQ(items[0].attributes["persist"], "3");
    EXPECT_EQ(items[0].attributes["xdg:schema"], SCHEMA_NAME);
    EXPECT_THAT(items[0].secret, ElementsAreArray(utf16le("new.refresh.token")));
    ASSERT_TRUE(forget_login(account));
}

TEST(SecretServiceTest, DuplicateItemsOfOtherToolsGoOnTheNextWrite) {
    const auto account = account_for_this_test();
    store_as_another_tool(target_of(account), {{"type", "1"}, {"user", "one"}}, "one");
    store_as_another_tool(target_of(account), {{"type", "1"}, {"user", "two"}}, "two");
    ASSERT_EQ(items_with_target(target_of(account)).size(), 2u);

    ASSERT_TRUE(store_login(account, "new.refresh.token"));

    ASSERT_EQ(items_with_target(target_of(account)).size(), 1u);
    EXPECT_EQ(load_login(account).value(), "new.refresh.token");
    ASSERT_TRUE(forget_login(account));
}

TEST(SecretServiceStoreTest, EveryFieldRoundTripsAndMissingRecordsAndFlagsFail) {
    auto& store = platform::system_credential_store();
    const auto target = utf16(target_of(account_for_this_test()));
    test::expect_every_field_round_trips(store, target);
    test::expect_missing_records_and_flags_fail(store, target);
    EXPECT_TRUE(items_with_target(target_of(account_for_this_test())).empty());
}

// In a process that has not used libsecret yet, every operation fails the same way when there
// is no Secret Service to reach; exits 0 when it does, and writes what it got to stderr.
[[noreturn]] void run_every_operation_without_a_secret_service() {
    const std::string account = "https://api.example.test/unreachable";
    std::vector<std::pair<const char*, std::optional<CredentialError>>> results;
    auto record = [&](const char* name, const auto& result) {
        results.emplace_back(name, result ? std::nullopt : std::optional(result.error()));
    };
    record("store", store_login(account, "a.b.c"));
    record("load", load_login(account));
    record("forget", forget_login(account));
    record("forget if unchanged", forget_login_if_unchanged(account, "a.b.c"));
    bool all_unavailable = true;
    for (const auto& [name, error] : results) {
        fmt::print(stderr, "{}: {}\n", name, error ? error->text : "succeeded");
        all_unavailable =
            all_unavailable && error && error->kind == CredentialErrorKind::StorageUnavailable &&
            error->text.starts_with("Couldn't access platform storage: no Secret Service reachable: ");
    }
    std::fflush(stderr);
    std::_Exit(all_unavailable ? 0 : 1);
}

class UnreachableSecretServiceTest : public testing::Test {
protected:
    // The child re-runs this test binary from the start, so libsecret has no connection cached.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(UnreachableSecretServiceTest, NoSessionBus) {
    EXPECT_EXIT(
        {
            g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/merrowin-test-bus", TRUE);
            run_every_operation_without_a_secret_service();
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(UnreachableSecretServiceTest, NoBusAddressAndNothingToAutolaunchWith) {
    EXPECT_EXIT(
        {
            g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
            g_unsetenv("DISPLAY");
            g_setenv("XDG_RUNTIME_DIR", "/nonexistent", TRUE);
            run_every_operation_without_a_secret_service();
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(UnreachableSecretServiceTest, SessionBusWithoutASecretService) {
    EXPECT_EXIT(
        {
            // A private bus that can start no services at all.
            GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
            g_test_dbus_up(bus);
            run_every_operation_without_a_secret_service();
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace merrowin::session
