#include "updater/update_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/captured_log.h"
#include "support/test_files.h"
#include "support/test_server.h"
#include "updater/minisign.h"
#include "updater/package.h"

namespace merrowin::updater {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using testing::MinisignKey;
using testing::SignOptions;
using ::testing::StartsWith;
using testing::TempDir;
using testing::TestServer;

// Module and level as the log prints them; error_line() puts this before a message to form the
// complete expected line.
constexpr std::string_view ERROR_LINE = "[merrowin_desktop::updater::client][ERROR] ";

std::string error_line(std::string_view message) {
    return std::string(ERROR_LINE) + std::string(message);
}

// The lines the client wrote; debug lines never pass the log's filter.
std::vector<std::string> client_lines(const merrowin::testing::CapturedLog& log) {
    std::vector<std::string> lines;
    for (auto& line : log.lines()) {
        // Other modules may log during a test too, so lines are selected by the client's prefix
        // before a test counts or compares them.
        if (line.starts_with("[merrowin_desktop::updater::client]")) lines.push_back(line);
    }
    return lines;
}

// One call of the download's progress callback: the bytes that just arrived and the announced size
// of the whole body, empty if no usable length was sent.
struct Chunk {
    std::size_t length;
    std::optional<std::uint64_t> total;
};

// Shared setup for the client tests. Each test gets its own directory, key pair, server and log,
// so routes and recorded requests never leak from one test to another. The helpers build clients
// that trust the test CA and the fixture's key.
class UpdateClientTest : public ::testing::Test {
protected:
    // The installed version is 0.2.0, so a manifest must announce something higher to be offered.
    // The platform is fixed as a Debian install on Linux, which makes "linux-x86_64-deb" the first
    // manifest key tried and "linux-x86_64" the second.
    [[nodiscard]] ClientSettings settings(std::vector<std::string> endpoints) const {
        return {.endpoints = std::move(endpoints),
                .pubkey = key_.pubkey_setting(),
                .install_mode = InstallMode::Passive,
                .current_version = "0.2.0",
                .product_name = "Merrowin",
                .extra_ca_file = testing::TEST_CA_FILE,
                .platform = {.os = "linux", .arch = "x86_64", .installer_kind = "deb"}};
    }

    [[nodiscard]] UpdateClient client(std::vector<std::string> endpoints) const {
        return client_with(settings(std::move(endpoints)));
    }

    [[nodiscard]] static UpdateClient client_with(ClientSettings settings) {
        auto client = UpdateClient::create(std::move(settings));
        // A refused configuration here is a mistake in the test's setup, so it throws with the
        // client's message and ends the test. Tests about refusal call UpdateClient::create()
        // themselves.
        if (!client) throw std::runtime_error(client.error());
        return std::move(*client);
    }

    // A release manifest offering `url` for linux-x86_64.
    [[nodiscard]] static std::string manifest(std::string_view version, std::string_view url,
                                              std::string_view signature) {
        return nlohmann::json{{"version", version},
                              {"notes", "Faster start"},
                              {"pub_date", "2025-02-03T09:05:07Z"},
                              {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}}
            .dump();
    }

    // Serves a signed package at /package and a manifest announcing it at /latest.json.
    void publish(std::string_view version, std::string_view package, const SignOptions& options = {}) {
        // minisign signs files, so the package is written to disk first and the same bytes are
        // then served. The file stays in place, which lets a test sign it again with another key.
        // Publishing again replaces the file and both routes.
        auto file = dir_.path() / "package";
        testing::write_file(file, package);
        server_.serve("/package", 200, std::string(package), "application/octet-stream");
        server_.serve("/latest.json", 200,
                      manifest(version, server_.url("/package"), key_.release_signature(file, options)));
    }

    [[nodiscard]] UpdateRelease checked_release() {
        auto release = client({server_.url("/latest.json")}).check();
        // Two failures are folded together here: the check returned an error, or it succeeded but
        // offered nothing.
        if (!release || !*release) throw std::runtime_error("no release");
        return std::move(**release);
    }

    [[nodiscard]] std::expected<ByteChain, std::string> download(const UpdateRelease& release,
                                                                 std::vector<Chunk>* chunks = nullptr) {
        // Builds a fresh client for each download; the address and signature come from the
        // release, not from the endpoint given here. The callback copies the chunks pointer, which
        // may be null when a test has no interest in progress.
        return client({server_.url("/latest.json")})
            .download_and_verify(release, [chunks](std::size_t length, auto total) {
                if (chunks) chunks->push_back({length, total});
            });
    }

    // A package recognised as a Debian package, larger than a few network reads.
    static std::string debian_package(std::size_t size = 200'000) {
        // The archive header at the front is what gets the bytes recognised. The filler depends on
        // the position, starting with 'i' at offset 8, so bytes lost or swapped in transfer would
        // show up in a comparison.
        std::string bytes = "!<arch>\n";
        while (bytes.size() < size) bytes += static_cast<char>('a' + bytes.size() % 26);
        return bytes;
    }

    // Limits small enough for a test: a stall is noticed after a second.
    static constexpr TransferLimits QUICK_LIMITS{.connect_time = std::chrono::seconds(1),
                                                 .stall_bytes_per_second = 1024,
                                                 .stall_window = std::chrono::seconds(1),
                                                 .manifest_bytes = 1024 * 1024,
                                                 .package_bytes = 300'000};

    // Answers `path` with `status` and a head announcing `length` bytes (none: a chunked body),
    // then sends `before_stall` bytes and stalls.
    void stall(const std::string& path, int status, std::optional<std::size_t> length,
               std::size_t before_stall = 0) {
        server_.on(
            path, [this, status, length, before_stall](const httplib::Request&, httplib::Response& response) {
                response.status = status;
                // Holds its own copy of the shared future, so several stalled requests can wait
                // for the same release.
                auto provide = [released = hold_.released, before_stall](std::size_t offset,
                                                                         httplib::DataSink& sink) {
                    // The first call sends the opening bytes; the next one arrives with a nonzero
                    // offset and falls through to the wait. With before_stall at 0 the first call
                    // already waits, and the client sees nothing after the head.
                    if (offset == 0 && before_stall > 0)
                        return sink.write(std::string(before_stall, ' ').data(), before_stall);
                    // Ends as soon as the fixture lets go, or after ten seconds. That is well
                    // beyond the one-second window of QUICK_LIMITS, so the client gives up first.
                    released.wait_for(std::chrono::seconds(10));
                    // Returning false drops the response unfinished, so the stalled body never
                    // looks complete.
                    return false;
                };
                // With a length, the head carries a Content-Length and the provider gets an extra
                // argument, which the small adapter drops. Without one, the body goes out chunked.
                if (length) {
                    response.set_content_provider(
                        *length, "application/octet-stream",
                        [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                            return provide(offset, sink);
                        });
                } else {
                    response.set_chunked_content_provider("application/octet-stream", provide);
                }
            });
    }

    // A byte every 50 ms, at most 200 of them.
    void drip(const std::string& path) {
        server_.on(path, [released = hold_.released](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider(
                "application/octet-stream", [released](std::size_t offset, httplib::DataSink& sink) {
                    // One byte per 50 ms is about 20 bytes per second, far below the 1024 that
                    // QUICK_LIMITS demands, although the connection is never idle for long. The
                    // 200-byte ceiling ends the drip after roughly ten seconds, and the fixture's
                    // release ends it sooner.
                    if (offset >= 200 ||
                        released.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) {
                        sink.done();
                        return true;
                    }
                    return sink.write(" ", 1);
                });
        });
    }

    // Blanks as fast as the client takes them, at most 4 MiB; `announced` goes in the head if set.
    void flood(const std::string& path, std::optional<std::string> announced = std::nullopt) {
        server_.on(path, [announced](const httplib::Request&, httplib::Response& response) {
            // The body is chunked in either case, so this header is a mere claim that need not
            // match what follows.
            if (announced) response.set_header("Content-Length", *announced);
            response.set_chunked_content_provider("application/octet-stream",
                                                  [](std::size_t offset, httplib::DataSink& sink) {
                                                      // 4 MiB is 64 blocks of 64 KiB, more than both the 1
                                                      // MiB manifest limit and the 300,000-byte package
                                                      // limit. A client that ignored its limits would
                                                      // still see the body end.
                                                      if (offset >= 4 * 1024 * 1024) {
                                                          sink.done();
                                                          return true;
                                                      }
                                                      const std::string block(64 * 1024, ' ');
                                                      return sink.write(block.data(), block.size());
                                                  });
        });
    }

    // The order of these members matters. key_ is made inside dir_, so dir_ comes first; members
    // are destroyed in reverse, so hold_ must stay last to wake the waiting handlers before
    // server_ joins its thread.
    TempDir dir_;
    MinisignKey key_{dir_.path(), "release"};
    TestServer server_;
    merrowin::testing::CapturedLog log_;
    // Lets stalled handlers go before the server stops.
    struct Hold {
        std::promise<void> release;
        // Initialised from the promise above it, so the two must keep this order. Handlers take
        // copies of the shared future, which many threads can wait on, unlike a plain one.
        std::shared_future<void> released = release.get_future().share();
        ~Hold() { release.set_value(); }
    } hold_;
};

// The third case matters most: one insecure address refuses the whole list, even behind a secure
// one. An address without a scheme gets the same error as plain HTTP.
TEST_F(UpdateClientTest, CreationRefusesMissingAndInsecureEndpoints) {
    struct Case {
        std::vector<std::string> endpoints;
        std::string_view error;
    };
    const Case cases[] = {
        {{}, NO_ENDPOINTS},
        {{"http://releases.example/stable/latest.json"}, INSECURE_ENDPOINT},
        {{"https://releases.example/latest.json", "http://mirror.example/latest.json"}, INSECURE_ENDPOINT},
        {{"ftp://releases.example/latest.json"}, INSECURE_ENDPOINT},
        {{"releases.example/latest.json"}, INSECURE_ENDPOINT},
    };
    for (const auto& c : cases) {
        auto created = UpdateClient::create(settings(c.endpoints));
        ASSERT_FALSE(created) << ::testing::PrintToString(c.endpoints);
        EXPECT_EQ(created.error(), c.error);
    }
    // Placeholders are still unexpanded at creation, and their braces must not make the address
    // count as invalid.
    EXPECT_TRUE(UpdateClient::create(settings({"https://releases.example/{{target}}/latest.json"})));
}

TEST_F(UpdateClientTest, BuiltInSettingsAreThoseOfTheBuild) {
    // These values come from the build configuration of the test program, so changing that
    // configuration means changing the expectations here.
    auto built_in = ClientSettings::from_build();
    EXPECT_EQ(built_in.endpoints, std::vector<std::string>{"https://127.0.0.1:47801/stable/latest.json"});
    EXPECT_EQ(built_in.current_version, "0.2.0");
    EXPECT_EQ(built_in.install_mode, InstallMode::Passive);
    EXPECT_EQ(built_in.extra_ca_file, testing::TEST_CA_FILE);  // the test preset trusts the test CA
    // Checks that the built-in key decodes and, on the next line, that the built-in settings as a
    // whole are accepted by create().
    EXPECT_TRUE(minisign::decode_public_key(built_in.pubkey));
    EXPECT_TRUE(UpdateClient::create(built_in));
}

TEST_F(UpdateClientTest, ExpandsEndpointTemplates) {
    // A Windows platform on a Linux test run shows that the expansion uses the platform it is
    // given, not the host's.
    const TargetPlatform platform{.os = "windows", .arch = "x86_64", .installer_kind = "nsis"};
    struct Case {
        std::string_view endpoint;
        std::string_view version;
        std::string_view expanded;
    };
    // The second case repeats {{target}} to show that each occurrence is replaced, and its version
    // has a plus sign, which must come out as %2B: 1.0.0-rc.1+b.5 becomes 1.0.0-rc.1%2Bb.5. The
    // third has its braces percent-encoded beforehand.
    const Case cases[] = {
        {"https://r.example/stable/latest.json", "0.2.0", "https://r.example/stable/latest.json"},
        {"https://r.example/{{target}}/{{arch}}/{{current_version}}?kind={{bundle_type}}&t={{target}}",
         "1.0.0-rc.1+b.5", "https://r.example/windows/x86_64/1.0.0-rc.1%2Bb.5?kind=nsis&t=windows"},
        {"https://r.example/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bbundle_type%7D%7D/"
         "%7B%7Bcurrent_version%7D%7D",
         "2.0.0", "https://r.example/windows-x86_64/nsis/2.0.0"},
    };
    for (const auto& c : cases) {
        auto url = expand_endpoint(c.endpoint, platform, *semver::parse(c.version));
        ASSERT_TRUE(url) << url.error();
        EXPECT_EQ(url->href(), c.expanded);
    }
    // A template whose braces the URL parser has already encoded expands the same way.
    auto parsed = url::parse("https://r.example/{{target}}/latest.json");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(expand_endpoint(parsed->href(), platform, *semver::parse("1.0.0"))->href(),
              "https://r.example/windows/latest.json");
}

TEST_F(UpdateClientTest, CheckYieldsTheNewerReleaseWithEveryField) {
    // The signature here signs nothing. check() passes it on as text, and verification waits until
    // download_and_verify(). The download host is likewise just recorded in the release.
    server_.serve("/latest.json", 200, manifest("0.3.0", "https://downloads.example/m.deb", "c2ln"));
    auto result = client({server_.url("/latest.json")}).check();
    // The result has two layers: the outer one holds an error if the check failed, the inner one
    // is empty if there is no update. Both are tested before the release is read.
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(*result);
    const UpdateRelease& release = **result;
    EXPECT_EQ(release.version, "0.3.0");
    EXPECT_EQ(release.current_version, "0.2.0");
    EXPECT_EQ(release.notes, "Faster start");
    ASSERT_TRUE(release.pub_date);
    EXPECT_EQ(release.pub_date->text, "2025-02-03T09:05:07Z");
    EXPECT_EQ(release.download_url.href(), "https://downloads.example/m.deb");
    EXPECT_EQ(release.signature, "c2ln");
    // The manifest is kept whole beside the parsed fields, so the comparison is between JSON
    // values and does not depend on key order or spacing.
    EXPECT_EQ(release.raw_json,
              nlohmann::json::parse(manifest("0.3.0", "https://downloads.example/m.deb", "c2ln")));

    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[0].header("User-Agent"), "Merrowin-Updater/0.2.0");
    EXPECT_EQ(user_agent(), "Merrowin-Updater/0.2.0");
    // A successful check writes no line that passes the log's filter.
    EXPECT_TRUE(client_lines(log_).empty());
}

TEST_F(UpdateClientTest, CheckOffersOnlyStrictlyNewerVersions) {
    struct Case {
        std::string_view version;
        bool offered;
    };
    // The installed version is 0.2.0. Its own release candidate ranks below it, and build metadata
    // does not raise it, so neither is offered. 0.2.1-alpha is offered although it is a
    // pre-release, because its patch number is already higher.
    const Case cases[] = {{"0.2.0", false},         {"0.1.9", false},      {"0.2.0-rc.1", false},
                          {"0.2.0+build.9", false}, {"0.2.1-alpha", true}, {"1.0.0", true}};
    for (const auto& c : cases) {
        server_.serve("/latest.json", 200, manifest(c.version, "https://downloads.example/m.deb", "c2ln"));
        auto result = client({server_.url("/latest.json")}).check();
        ASSERT_TRUE(result) << c.version << ": " << result.error();
        // A version that is not newer gives a successful check with an empty release, not an
        // error.
        EXPECT_EQ(result->has_value(), c.offered) << c.version;
    }
}

TEST_F(UpdateClientTest, NoContentEndsTheCheckWithoutTryingLaterEndpoints) {
    // The second endpoint offers 9.0.0, so going on to it after the 204 would show up both as an
    // offered release and as a second request.
    server_.serve("/none", 204);
    server_.serve("/latest.json", 200, manifest("9.0.0", "https://downloads.example/m.deb", "c2ln"));
    auto result = client({server_.url("/none"), server_.url("/latest.json")}).check();
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(*result);
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_TRUE(client_lines(log_).empty());
}

TEST_F(UpdateClientTest, AnUnsuccessfulStatusIsLoggedAndNotRemembered) {
    // Nothing is registered under this path, so the server's catch-all answers 404. The status
    // reaches the log, while the caller gets the general NO_VALID_RELEASE, unlike a bad manifest
    // or a transport failure, whose own message is returned.
    auto result = client({server_.url("/missing")}).check();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), NO_VALID_RELEASE);
    EXPECT_EQ(client_lines(log_), std::vector<std::string>{error_line(
                                      "update endpoint did not respond with a successful status code")});
}

TEST_F(UpdateClientTest, ABadManifestIsRememberedUntilALaterEndpointAnswers) {
    // Valid JSON with neither a top-level url nor a platforms object, so parsing fails on the
    // missing field. The next route fails earlier, at the JSON itself.
    server_.serve("/bad.json", 200, R"({"version": "1.0.0", "signature": "c2ln"})");
    server_.serve("/not-json", 200, "<html>maintenance</html>", "text/html");
    server_.serve("/latest.json", 200, manifest("1.0.0", "https://downloads.example/m.deb", "c2ln"));

    // The later success wins: the caller sees a release, and the first endpoint's failure survives
    // as a log line.
    auto recovered = client({server_.url("/bad.json"), server_.url("/latest.json")}).check();
    ASSERT_TRUE(recovered) << recovered.error();
    ASSERT_TRUE(*recovered);
    EXPECT_EQ((*recovered)->version, "1.0.0");
    EXPECT_EQ(client_lines(log_),
              std::vector<std::string>{
                  error_line("failed to deserialize update response: the `url` field was not set on the "
                             "updater response")});

    // With no later success, the last remembered error is the check's error, even after a 404.
    auto failed =
        client({server_.url("/bad.json"), server_.url("/not-json"), server_.url("/missing")}).check();
    ASSERT_FALSE(failed);
    // Of the three failures, the second replaced the first as the remembered error, and the 404
    // that came last left it untouched.
    EXPECT_EQ(failed.error(), "the response is not valid JSON");
}

TEST_F(UpdateClientTest, ATransportFailureIsLoggedAndTheNextEndpointTried) {
    // A port that was just free: nothing listens there.
    std::string closed_port;
    {
        TestServer gone;
        closed_port = gone.url("/latest.json");
    }
    server_.serve("/latest.json", 200, manifest("1.0.0", "https://downloads.example/m.deb", "c2ln"));

    auto recovered = client({closed_port, server_.url("/latest.json")}).check();
    ASSERT_TRUE(recovered) << recovered.error();
    EXPECT_TRUE(*recovered);
    auto lines = client_lines(log_);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], StartsWith(error_line("failed to check for updates: Could not connect to 127.0.0.1")));

    auto failed = client({closed_port}).check();
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error(), StartsWith("Could not connect to 127.0.0.1"));
}

TEST_F(UpdateClientTest, ServerCertificatesAreVerified) {
    server_.serve("/latest.json", 200, manifest("1.0.0", "https://downloads.example/m.deb", "c2ln"));
    auto without_test_ca = settings({server_.url("/latest.json")});
    // Without the test CA, the server's certificate leads to no authority the client trusts. The
    // route would offer a valid release, so success here would mean that the certificate went
    // unchecked.
    without_test_ca.extra_ca_file.clear();
    auto result = client_with(without_test_ca).check();
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), HasSubstr("certificate"));
    EXPECT_THAT(client_lines(log_), Contains(StartsWith(error_line("failed to check for updates: "))));
}

TEST_F(UpdateClientTest, PicksThePlatformEntry) {
    struct Case {
        nlohmann::json platforms;
        std::string expected;  // URL, or the error
    };
    const nlohmann::json generic = {{"url", "https://downloads.example/generic"}, {"signature", "c2ln"}};
    const nlohmann::json deb = {{"url", "https://downloads.example/deb"}, {"signature", "c2ln"}};
    // The key with the installer kind is preferred over the general one if both exist, and the
    // general one serves as fallback. An entry for another system is not used, and the error lists
    // the keys in the order they were tried.
    const Case cases[] = {
        {{{"linux-x86_64", generic}}, "https://downloads.example/generic"},
        {{{"linux-x86_64", generic}, {"linux-x86_64-deb", deb}}, "https://downloads.example/deb"},
        {{{"windows-x86_64", generic}},
         "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the "
         "response "
         "`platforms` object"},
    };
    for (const auto& c : cases) {
        // These manifests leave out the notes and the publication date, and the first two cases
        // still yield a release, so both fields are optional.
        server_.serve("/latest.json", 200,
                      nlohmann::json{{"version", "1.0.0"}, {"platforms", c.platforms}}.dump());
        auto result = client({server_.url("/latest.json")}).check();
        std::string outcome = result ? (*result)->download_url.href() : result.error();
        EXPECT_EQ(outcome, c.expected);
    }
}

TEST_F(UpdateClientTest, AnInvalidPublicationDateRejectsTheManifest) {
    // The date has the right shape but names 30 February, so it must be checked against the
    // calendar and not just against the format. One bad field rejects the manifest although the
    // version is newer.
    server_.serve(
        "/latest.json", 200,
        R"({"version": "1.0.0", "pub_date": "2025-02-30T09:05:07Z", "url": "https://d.example/x", "signature": "c2ln"})");
    auto result = client({server_.url("/latest.json")}).check();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "invalid value for `pub_date`: \"2025-02-30T09:05:07Z\"");
    EXPECT_EQ(client_lines(log_), std::vector<std::string>{error_line(
                                      "failed to deserialize update response: invalid value for `pub_date`: "
                                      "\"2025-02-30T09:05:07Z\"")});
}

TEST_F(UpdateClientTest, DownloadsAndVerifiesAPackage) {
    std::string package = debian_package();
    publish("1.0.0", package);
    std::vector<Chunk> chunks;
    auto downloaded = download(checked_release(), &chunks);
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(downloaded->size(), package.size());
    // The downloaded package is a chain of pieces; asking for a prefix of the full length gives it
    // as one block that can be compared.
    std::vector<std::uint8_t> bytes = downloaded->prefix(package.size());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), package);

    // More than one chunk is required, otherwise the sum below would say nothing about adding up
    // progress.
    ASSERT_GT(chunks.size(), 1u);
    std::size_t sum = 0;
    for (const auto& chunk : chunks) {
        sum += chunk.length;
        // The total is repeated with each chunk and stays the size of the whole body, not of what
        // remains.
        EXPECT_EQ(chunk.total, package.size());
    }
    EXPECT_EQ(sum, package.size());
    // The last recorded request is the one for the package; it asks for binary data, while the
    // check before it asked for JSON.
    EXPECT_EQ(server_.requests().back().header("Accept"), "application/octet-stream");
    EXPECT_EQ(server_.requests().back().header("User-Agent"), "Merrowin-Updater/0.2.0");
}

TEST_F(UpdateClientTest, TheChunkTotalFollowsTheContentLengthHeader) {
    struct Case {
        std::optional<std::string> content_length;  // sent beside a chunked body
        std::optional<std::uint64_t> total;
    };
    // A total is reported for plain digits alone: a sign or trailing letters leave it empty. With
    // "1000" the total is 1000 although 1500 bytes follow, so the header informs progress and does
    // not cut off the chunked body.
    const Case cases[] = {
        {std::nullopt, std::nullopt}, {"+1000", std::nullopt}, {"1000", 1000}, {"1000x", std::nullopt}};
    std::string package = debian_package(1500);  // more bytes than 1000: still taken whole
    publish("1.0.0", package);
    for (const auto& c : cases) {
        // Replaces the package route but not the manifest, so the signature still covers the same
        // bytes. The handler refers to the loop variable, which works because the download
        // finishes within the same round and the next round installs a new handler.
        server_.on("/package", [&](const httplib::Request&, httplib::Response& response) {
            if (c.content_length) response.set_header("Content-Length", *c.content_length);
            response.set_chunked_content_provider("application/octet-stream",
                                                  [&](std::size_t, httplib::DataSink& sink) {
                                                      // Sends 700 bytes and then the other 800, so the
                                                      // body is spread over two HTTP chunks.
                                                      sink.write(package.data(), 700);
                                                      sink.write(package.data() + 700, package.size() - 700);
                                                      sink.done();
                                                      return true;
                                                  });
        });
        std::vector<Chunk> chunks;
        auto downloaded = download(checked_release(), &chunks);
        ASSERT_TRUE(downloaded) << downloaded.error();
        std::size_t sum = 0;
        for (const auto& chunk : chunks) {
            sum += chunk.length;
            EXPECT_EQ(chunk.total, c.total) << c.content_length.value_or("(none)");
        }
        EXPECT_EQ(sum, package.size());
    }
}

TEST_F(UpdateClientTest, AnUnsuccessfulDownloadNamesItsStatus) {
    publish("1.0.0", debian_package());
    // Taken once while the package is still served; the loop then changes the answer behind the
    // same release.
    UpdateRelease release = checked_release();
    struct Case {
        int status;
        std::string_view error;
    };
    // The reason phrase is looked up from the code, and 599 has none, hence the placeholder text.
    const Case cases[] = {{500, "Download request failed with status: 500 Internal Server Error"},
                          {404, "Download request failed with status: 404 Not Found"},
                          {599, "Download request failed with status: 599 <unknown status code>"}};
    for (const auto& c : cases) {
        server_.serve("/package", c.status, "error page", "text/plain");
        std::vector<Chunk> chunks;
        auto downloaded = download(release, &chunks);
        ASSERT_FALSE(downloaded);
        EXPECT_EQ(downloaded.error(), c.error);
        // The error page has a body, but it must never be counted as package data.
        EXPECT_TRUE(chunks.empty());
    }
}

TEST_F(UpdateClientTest, ABrokenStreamEndsTheDownloadWithItsError) {
    std::string package = debian_package();
    publish("1.0.0", package);
    server_.on("/package", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(package.size(), "application/octet-stream",
                                      [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          if (offset > 0) return false;  // the connection drops
                                          return sink.write(package.data(), 1000);
                                      });
    });
    std::vector<Chunk> chunks;
    auto downloaded = download(checked_release(), &chunks);
    ASSERT_FALSE(downloaded);
    EXPECT_THAT(downloaded.error(), StartsWith("Connection terminated unexpectedly")) << downloaded.error();
    EXPECT_FALSE(chunks.empty());
}

TEST_F(UpdateClientTest, AServerThatStallsDripsOrFloodsEndsTheCheck) {
    struct Case {
        const char* name;
        std::function<void()> serve;
        // Compared as prefixes, because timeout messages go on with measured values that differ
        // from run to run.
        std::string error;  // the check's error starts with it
        std::string line;   // the error line starts with it
    };
    const std::string too_slow = "Timeout was reached: Operation too slow";
    const std::string too_large = "the update response is larger than 1048576 bytes";
    const std::string unsuccessful = "update endpoint did not respond with a successful status code";
    // 1048577 is one byte over the manifest limit of 1024 * 1024. In the last two cases the status
    // alone settles the matter: the result is the ordinary error for an unsuccessful status, not a
    // timeout, so the client does not wait for the body of an error page.
    const Case cases[] = {
        {"stalls after the head", [&] { stall("/latest.json", 200, 1000); }, too_slow,
         "failed to check for updates: " + too_slow},
        {"stalls in a chunked body", [&] { stall("/latest.json", 200, std::nullopt, 10); }, too_slow,
         "failed to check for updates: " + too_slow},
        {"drips", [&] { drip("/latest.json"); }, too_slow, "failed to check for updates: " + too_slow},
        {"floods", [&] { flood("/latest.json"); }, too_large, "failed to check for updates: " + too_large},
        {"announces too much", [&] { flood("/latest.json", "1048577"); }, too_large,
         "failed to check for updates: " + too_large},
        {"404 whose body stalls", [&] { stall("/latest.json", 404, 1000); }, std::string(NO_VALID_RELEASE),
         unsuccessful},
        {"500 whose body stalls", [&] { stall("/latest.json", 500, 1000); }, std::string(NO_VALID_RELEASE),
         unsuccessful},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.serve();
        // A log for each round, so that the single expected line is counted per case and not over
        // the whole loop.
        merrowin::testing::CapturedLog log;
        auto quick = settings({server_.url("/latest.json")});
        // Replaces the client's regular limits, so that a stall is noticed in about a second.
        quick.limits = QUICK_LIMITS;
        auto checked = client_with(quick).check();
        ASSERT_FALSE(checked);
        EXPECT_THAT(checked.error(), StartsWith(c.error));
        auto lines = client_lines(log);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_THAT(lines[0], StartsWith(error_line(c.line)));
    }
}

TEST_F(UpdateClientTest, AServerThatNeverCompletesTheConnectionRunsOutOfTime) {
    // Connections wait in the backlog of a socket nobody accepts on: the TLS handshake gets no
    // answer.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t size = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);

    auto silent = settings({"https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/latest.json"});
    silent.limits = QUICK_LIMITS;
    silent.limits.stall_window = std::chrono::seconds(60);  // only the connect limit can end it
    auto checked = client_with(silent).check();
    ::close(listener);
    ASSERT_FALSE(checked);
    EXPECT_THAT(checked.error(), StartsWith("Timeout was reached: no connection within 1000 ms"));
}

TEST_F(UpdateClientTest, ADownloadThatStallsOrGrowsBeyondItsBoundsFails) {
    struct Case {
        const char* name;
        std::function<void()> serve;
        std::string error;  // the download's error starts with it
    };
    const std::string too_slow = "Timeout was reached: Operation too slow";
    // The cap holds whatever the head says. Announcing 1000 bytes does not stop an endless body
    // early, so the error is still the 300,000-byte limit. In the 300,001 case no body byte is
    // sent, so the refusal has to come from the announced length by itself.
    const Case cases[] = {
        {"stalls after some bytes", [&] { stall("/package", 200, 200'000, 1000); }, too_slow},
        {"drips", [&] { drip("/package"); }, too_slow},
        {"sends more than it announced, without end", [&] { flood("/package", "1000"); },
         "the update package is larger than 300000 bytes"},
        {"floods without a length", [&] { flood("/package"); },
         "the update package is larger than 300000 bytes"},
        {"announces more than the cap", [&] { stall("/package", 200, 300'001); },
         "the update package is larger than 300000 bytes"},
        {"500 whose body stalls", [&] { stall("/package", 500, 1000); },
         "Download request failed with status: 500 Internal Server Error"},
    };
    publish("1.0.0", debian_package());
    // Fetched with the regular limits before the loop, since the rounds below replace the package
    // route and leave the manifest alone.
    UpdateRelease release = checked_release();
    auto quick = settings({server_.url("/latest.json")});
    quick.limits = QUICK_LIMITS;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.serve();
        std::uint64_t received = 0;
        auto downloaded = client_with(quick).download_and_verify(
            release, [&](std::size_t length, std::optional<std::uint64_t>) { received += length; });
        ASSERT_FALSE(downloaded);
        EXPECT_THAT(downloaded.error(), StartsWith(c.error));
        // The callback must not be told of bytes beyond the cap, even in the cases that fail by
        // exceeding it. A round that fails on the head leaves the count at 0.
        EXPECT_LE(received, QUICK_LIMITS.package_bytes);
    }
}

TEST_F(UpdateClientTest, FollowsRedirectsOnlyToHttps) {
    std::string package = debian_package();
    publish("1.0.0", package);
    UpdateRelease release = checked_release();
    server_.on("/redirect", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(server_.url("/package"), 302);
        // Gives the redirect a body of its own. It must not end up in the package, or the size and
        // the signature would no longer match.
        response.set_content("moved", "text/plain");
    });
    // Only the address is swapped; the release keeps the signature made for the package, so the
    // redirected download can still verify.
    release.download_url = *url::parse(server_.url("/redirect"));
    auto downloaded = download(release);
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(downloaded->size(), package.size());

    // Serves the genuine package without TLS. Its signature would verify, so the failures below
    // can come from nothing but the scheme.
    TestServer plain(TestServer::Scheme::Http);
    plain.serve("/package", 200, package, "application/octet-stream");
    server_.on("/downgrade", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(plain.url("/package"), 302);
    });
    release.download_url = *url::parse(server_.url("/downgrade"));
    EXPECT_FALSE(download(release));
    // Tries the plain address directly, without a redirect: the rule holds for the first address
    // as well as for later ones.
    release.download_url = *url::parse(plain.url("/package"));
    EXPECT_FALSE(download(release));
    // Refusing after a request was sent would not be enough; the plain server must not have been
    // contacted at all.
    EXPECT_TRUE(plain.requests().empty());
}

TEST_F(UpdateClientTest, RefusesPackagesThatDoNotVerify) {
    TempDir temp;
    // Points temporary files at an empty directory, so that the last line of the test can tell
    // whether a refused package left something behind.
    testing::ScopedEnv tmpdir("TMPDIR", temp.path().string());
    std::string package = debian_package();

    publish("1.0.0", package);
    // Serves one byte more than was signed, while the manifest keeps the signature of the
    // original.
    server_.serve("/package", 200, package + "!", "application/octet-stream");
    auto altered = download(checked_release());
    ASSERT_FALSE(altered);
    EXPECT_EQ(altered.error(), minisign::VERIFICATION_FAILED);

    // The signature is valid for these bytes, but its signed comment names 1.1.0 while the
    // manifest says 1.0.0. This stops a genuine older or newer package from being passed off under
    // another version.
    publish("1.0.0", package, SignOptions{.legacy = false, .trusted_comment = "version:1.1.0"});
    auto other_version = download(checked_release());
    ASSERT_FALSE(other_version);
    EXPECT_THAT(
        other_version.error(),
        StartsWith(
            "The update was signed for version 1.1.0 but the update endpoint announced version 1.0.0."));

    // The client still trusts key_, so a correct signature by this second key is refused by its
    // key id, with an error different from that of altered data.
    MinisignKey other_key(dir_.path(), "other");
    UpdateRelease release = checked_release();
    release.signature = other_key.release_signature(dir_.path() / "package");
    auto other_signer = download(release);
    ASSERT_FALSE(other_signer);
    EXPECT_EQ(other_signer.error(), minisign::UNEXPECTED_KEY_ID);

    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

TEST_F(UpdateClientTest, ASignatureThatIsNotBase64FailsBeforeTheDownload) {
    publish("1.0.0", debian_package());
    UpdateRelease release = checked_release();
    // A path to the signature file in place of its contents, which the error message explains to
    // whoever wrote the manifest.
    release.signature = "/releases/1.0.0/package.minisig";
    auto downloaded = download(release);
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error(),
              "the signature \"/releases/1.0.0/package.minisig\" is not valid Base64: it must be the "
              "contents of the "
              "signature file as a string");
    // The last request is still the one for the manifest, so the signature was rejected before the
    // package was asked for.
    EXPECT_EQ(server_.requests().back().path, "/latest.json");
}

TEST_F(UpdateClientTest, PreparesTheInstallerCommandOfEachPlatform) {
    TempDir temp;
    testing::ScopedEnv tmpdir("TMPDIR", temp.path().string());
    // The path of msiexec is built from this variable, which a Linux test machine does not have.
    testing::ScopedEnv system_root("SYSTEMROOT", R"(C:\Windows)");
    std::string package = debian_package();
    publish("1.0.0", package);
    UpdateRelease release = checked_release();

    auto linux_package = download(release);
    ASSERT_TRUE(linux_package) << linux_package.error();
    auto on_linux = client({server_.url("/latest.json")}).prepare_installer(release, *linux_package);
    ASSERT_TRUE(on_linux) << on_linux.error();
    EXPECT_EQ(on_linux->file.filename(), "Merrowin-1.0.0-installer.deb");
    // On Linux the command is the package file itself, without parameters.
    EXPECT_EQ(on_linux->command.program, on_linux->file.string());
    EXPECT_TRUE(on_linux->command.parameters.empty());
    EXPECT_EQ(testing::read_file(on_linux->file), package);

    auto windows = settings({server_.url("/latest.json")});
    windows.platform = {.os = "windows", .arch = "x86_64", .installer_kind = "nsis"};
    ByteChain executable;
    // The leading letters MZ suffice for this to be taken as an executable installer, which is run
    // directly. prepare_installer() looks at the format and not at the signature, so the Linux
    // release can be reused here.
    executable.append(std::vector<std::uint8_t>{'M', 'Z', 1, 2, 3});
    auto exe = client_with(windows).prepare_installer(release, executable);
    ASSERT_TRUE(exe) << exe.error();
    EXPECT_EQ(exe->command.program, exe->file.string());
    // /P follows from the passive install mode that settings() chooses.
    EXPECT_EQ(exe->command.joined_parameters(), "/P /UPDATE");

    windows.install_mode = InstallMode::Quiet;
    ByteChain windows_installer;
    // These bytes are recognised as an MSI package although the platform's installer kind is still
    // "nsis": the content decides how to install, not the kind.
    windows_installer.append(std::vector<std::uint8_t>{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});
    auto msi = client_with(windows).prepare_installer(release, windows_installer);
    ASSERT_TRUE(msi) << msi.error();
    EXPECT_EQ(msi->command.program, R"(C:\Windows\System32\msiexec.exe)");
    // An MSI is not run itself but passed to msiexec with /i, and the quiet mode set above turns
    // into /quiet.
    EXPECT_EQ(msi->command.joined_parameters(), "/i " + msi->file.string() + " /quiet /promptrestart");

    // A Debian package is nothing a Windows build installs.
    auto refused = client_with(windows).prepare_installer(release, *linux_package);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), INVALID_PACKAGE_FORMAT);
}

}  // namespace
}  // namespace merrowin::updater
