// The release command, run as a release manager runs it: a test package, the test build's signing
// key, the real minisign. What it writes must read back with the update client's own parser and
// verify with the build's key; what it refuses must leave the release folder as it was.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <httplib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "pe_version.h"
#include "release.h"
#include "support/debian_package.h"
#include "support/test_files.h"
#include "updater/manifest.h"
#include "updater/minisign.h"
#include "windows_installer.h"

namespace merrowin::updater {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// The secret half of the pair whose public half, minisign.pub in the same folder, the tests below
// verify with.
const fs::path TEST_KEY = MERROWIN_UPDATER_KEY_DIR "/minisign.key";

// The status stays -1 when the tool could not be started or was ended by a signal, so such a run
// matches neither success nor an expected refusal.
struct Outcome {
    int status = -1;
    std::string error;  // standard error
};

// Runs the release tool as a child process, waits for it, and returns its exit status with what it
// wrote to standard error. That text passes through release.err in the scratch folder, so scratch
// must not be the release folder itself: the file would then show up among the published ones.
Outcome release(const std::vector<std::string>& arguments, const fs::path& scratch) {
    // The first element serves as both argv[0] and the program to start. posix_spawn does not
    // search PATH, so it has to be a usable path.
    std::vector<std::string> command{MERROWIN_RELEASE_TOOL};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of command, which must therefore not change or go away
    // before the spawn. The null pointer at the end marks the end of the list.
    std::vector<char*> argv;
    for (auto& argument : command) argv.push_back(argument.data());
    argv.push_back(nullptr);
    auto error_file = scratch / "release.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Truncating matters because a test runs the tool several times with the same scratch folder,
    // and text from an earlier run must not satisfy a later check.
    posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    Outcome outcome;
    int status = 0;
    // The order counts: waitpid needs the pid from a successful spawn, and the status can be
    // decoded only once waitpid has filled it in.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
        waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        outcome.status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    // Read after the child has ended, so the text is complete.
    outcome.error = read_file(error_file);
    return outcome;
}

// Every file in the folder with its content.
std::map<std::string, std::string> contents_of(const fs::path& folder) {
    std::map<std::string, std::string> files;
    // Keys are bare file names, so two snapshots of a folder compare with ==, and an added,
    // missing or changed file makes them differ. The iterator does not descend into subfolders.
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename()] = read_file(entry.path());
    return files;
}

// A signature that cannot be parsed comes back as text holding the reason. The caller's search for
// the version field then fails and prints that reason.
std::string trusted_comment(const std::string& signature_file) {
    auto signature = minisign::parse_signature(signature_file);
    return signature ? signature->trusted_comment : "(unreadable: " + signature.error() + ")";
}

TEST(ReleaseTool, WritesAReleaseTheUpdateClientAccepts) {
    testing::TempDir scratch;
    auto folder = scratch.path() / "stable";
    fs::create_directory(folder);
    auto package = merrowin::testing::make_debian_package(scratch.path(), "0.3.0");

    auto made = release(
        {"--version", "0.3.0", "--key", TEST_KEY, "--folder", folder, "--notes", "Faster start", package},
        scratch.path());
    ASSERT_EQ(made.status, 0) << made.error;

    auto files = contents_of(folder);
    const std::string name = "merrowin-desktop_0.3.0_amd64.deb";
    // Collected before files is indexed by name, since operator[] would add a missing file as an
    // empty entry.
    std::set<std::string> names;
    for (const auto& [file, bytes] : files) names.insert(file);
    EXPECT_EQ(names, (std::set<std::string>{name, name + ".minisig", "latest.json"}));
    EXPECT_EQ(files[name], read_file(package));

    // With exceptions turned off, broken JSON becomes a discarded value and the failure shows in
    // the checks that follow, not as a thrown exception.
    auto json = nlohmann::json::parse(files["latest.json"], nullptr, false);
    auto manifest = parse_manifest(json);
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version_text, "0.3.0");
    EXPECT_EQ(manifest->notes, "Faster start");
    ASSERT_TRUE(manifest->pub_date);
    // The date must come from the clock at the time of the run; an hour of tolerance leaves room
    // for a slow test.
    EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - manifest->pub_date->time),
              std::chrono::hours(1));

    // Both a packaged build and one with no installer kind find the package at the endpoint's folder.
    for (auto kind : {std::string("deb"), std::string(INSTALLER_KIND_UNKNOWN)}) {
        // target_candidates turns the platform description into the manifest keys to look for, and
        // select_download picks the entry. This is the client's own lookup, so a key spelled
        // differently by the tool fails here.
        auto download = select_download(
            *manifest, target_candidates({.os = "linux", .arch = "x86_64", .installer_kind = kind}));
        ASSERT_TRUE(download) << download.error();
        // No --base-url was passed, so this address comes from the tool's default.
        EXPECT_EQ(download->url.href(), "https://127.0.0.1:47801/stable/" + name);
        // The manifest carries the whole .minisig file in base64, not just the signature line
        // inside it.
        EXPECT_EQ(testing::unbase64(download->signature), files[name + ".minisig"]);
    }
    // One package is listed under two keys, one with the installer kind and one without.
    EXPECT_TRUE(json["platforms"].contains("linux-x86_64-deb"));
    EXPECT_TRUE(json["platforms"].contains("linux-x86_64"));

    // The version is bound into the signature, and the minisign tool itself accepts it with the
    // public key the test build trusts.
    auto comment = trusted_comment(files[name + ".minisig"]);
    // The trusted comment is a list of fields separated by tabs. Adding a tab at both ends lets
    // the first and last fields match too, and the tab after the number keeps "version:0.3.0" from
    // matching "version:0.3.0-beta.2".
    EXPECT_NE(("\t" + comment + "\t").find("\tversion:0.3.0\t"), std::string::npos) << comment;
    EXPECT_EQ(testing::run({"minisign", "-V", "-p", MERROWIN_UPDATER_KEY_DIR "/minisign.pub", "-m",
                            folder / name, "-x", folder / (name + ".minisig")}),
              0);

    // The next release replaces it.
    auto next =
        merrowin::testing::make_debian_package(scratch.path(), "0.3.1~rc.1");  // Debian's form of 0.3.1-rc.1
    // The tool has to accept "0.3.1~rc.1" in the package as the "0.3.1-rc.1" given here. The
    // release counts as newer than 0.3.0 because the patch number is compared before the
    // pre-release part.
    auto replaced =
        release({"--version", "0.3.1-rc.1", "--key", TEST_KEY, "--folder", folder, next}, scratch.path());
    ASSERT_EQ(replaced.status, 0) << replaced.error;
    auto latest = parse_manifest(nlohmann::json::parse(read_file(folder / "latest.json"), nullptr, false));
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->version_text, "0.3.1-rc.1");
    // Without --notes the field is absent; the "Faster start" of the release before is not carried
    // over.
    EXPECT_FALSE(latest->notes);
}

TEST(ReleaseTool, WritesWindowsEntriesForBothInstallersBesideTheDebianPackage) {
    testing::TempDir scratch;
    auto folder = scratch.path() / "stable";
    fs::create_directory(folder);
    auto package = merrowin::testing::make_debian_package(scratch.path(), "0.3.0~beta.2");  // Debian's form
    const std::string name = "Merrowin_0.3.0-beta.2_x64-setup.exe";
    auto installer = testing::make_windows_installer(scratch.path(), "0.3.0-beta.2", name);
    const std::string msi_name = "Merrowin_0.3.0-beta.2_x64.msi";
    auto msi = testing::make_windows_installer_package(scratch.path(), "0.3.0-beta.2", "0.3.0", msi_name);

    auto made = release({"--version", "0.3.0-beta.2", "--key", TEST_KEY, "--folder", folder,
                         "--allow-unsigned", package, installer, msi},
                        scratch.path());
    ASSERT_EQ(made.status, 0) << made.error;
    auto files = contents_of(folder);
    EXPECT_EQ(files[name], read_file(installer));
    EXPECT_EQ(files[msi_name], read_file(msi));
    auto json = nlohmann::json::parse(files["latest.json"], nullptr, false);
    auto manifest = parse_manifest(json);
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(json["platforms"].size(), 5u);

    // The Windows client finds the executable installer whether its build is marked "nsis" or not,
    // the package when marked "msi"; the Linux client still finds the Debian package.
    const std::pair<std::string, std::string> windows[] = {
        {"nsis", name}, {std::string(INSTALLER_KIND_UNKNOWN), name}, {"msi", msi_name}};
    for (const auto& [kind, file] : windows) {
        SCOPED_TRACE(kind);
        auto download = select_download(
            *manifest, target_candidates({.os = "windows", .arch = "x86_64", .installer_kind = kind}));
        ASSERT_TRUE(download) << download.error();
        EXPECT_EQ(download->url.href(), "https://127.0.0.1:47801/stable/" + file);
        EXPECT_EQ(testing::unbase64(download->signature), files[file + ".minisig"]);
        auto comment = trusted_comment(files[file + ".minisig"]);
        EXPECT_NE(("\t" + comment + "\t").find("\tversion:0.3.0-beta.2\t"), std::string::npos) << comment;
        EXPECT_EQ(testing::run({"minisign", "-V", "-p", MERROWIN_UPDATER_KEY_DIR "/minisign.pub", "-m",
                                folder / file, "-x", folder / (file + ".minisig")}),
                  0);
    }
    auto linux_download = select_download(
        *manifest, target_candidates({.os = "linux", .arch = "x86_64", .installer_kind = "deb"}));
    ASSERT_TRUE(linux_download);
    EXPECT_TRUE(linux_download->url.href().ends_with(".deb"));
}

// A test CA with a code-signing certificate and a time-stamping certificate of it.
struct TestCertificates {
    fs::path dir;

    explicit TestCertificates(fs::path folder) : dir(std::move(folder)) {
        testing::write_file(dir / "leaf.ext",
                            "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                            "extendedKeyUsage=codeSigning\n");
        testing::write_file(dir / "tsa.ext",
                            "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                            "extendedKeyUsage=critical,timeStamping\n");
        EXPECT_EQ(
            testing::run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                          "/CN=Merrowin Test CA", "-keyout", dir / "ca.key", "-out", dir / "ca.pem"}),
            0);
        for (auto [name, subject] :
             {std::pair{"leaf", "/CN=Merrowin AS"}, std::pair{"tsa", "/CN=Test TSA"}}) {
            const std::string n = name;
            EXPECT_EQ(testing::run({"openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj",
                                    subject, "-keyout", dir / (n + ".key"), "-out", dir / (n + ".csr")}),
                      0);
            EXPECT_EQ(
                testing::run({"openssl", "x509", "-req", "-in", dir / (n + ".csr"), "-CA", dir / "ca.pem",
                              "-CAkey", dir / "ca.key", "-set_serial", n == "leaf" ? "7" : "8", "-days", "2",
                              "-extfile", dir / (n + ".ext"), "-out", dir / (n + ".pem")}),
                0);
        }
    }
};

// An RFC 3161 time-stamping server on 127.0.0.1: `openssl ts -reply` answers each query with a
// time stamp signed by the test CA's time-stamping certificate.
class TimestampServer {
public:
    explicit TimestampServer(const TestCertificates& certificates) : dir_(certificates.dir) {
        testing::write_file(dir_ / "tsa.serial", "01\n");
        testing::write_file(dir_ / "tsa.cnf",
                            "[tsa]\ndefault_tsa = test_tsa\n[test_tsa]\n"
                            "serial = " +
                                (dir_ / "tsa.serial").string() +
                                "\n"
                                "signer_cert = " +
                                (dir_ / "tsa.pem").string() +
                                "\n"
                                "signer_key = " +
                                (dir_ / "tsa.key").string() +
                                "\n"
                                "certs = " +
                                (dir_ / "ca.pem").string() +
                                "\n"
                                "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
                                "digests = sha1, sha256, sha384, sha512\naccuracy = secs:1\n"
                                "ess_cert_id_chain = no\n");
        server_.Post("/", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            ++stamps_;
            testing::write_file(dir_ / "query.tsq", request.body);
            fs::remove(dir_ / "reply.tsr");
            if (testing::run({"openssl", "ts", "-reply", "-config", dir_ / "tsa.cnf", "-queryfile",
                              dir_ / "query.tsq", "-out", dir_ / "reply.tsr"}) != 0) {
                response.status = 500;
                return;
            }
            response.set_content(read_file(dir_ / "reply.tsr"), "application/timestamp-reply");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~TimestampServer() {
        server_.stop();
        thread_.join();
    }
    TimestampServer(const TimestampServer&) = delete;
    TimestampServer& operator=(const TimestampServer&) = delete;

    [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    [[nodiscard]] int stamps() {
        std::lock_guard lock(mutex_);
        return stamps_;
    }

private:
    fs::path dir_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    int stamps_ = 0;
};

TEST(ReleaseTool, SignsAndTimeStampsBothWindowsPackagesWithAuthenticode) {
    testing::TempDir scratch;
    const auto dir = scratch.path();
    auto folder = dir / "stable";
    fs::create_directory(folder);
    TestCertificates certificates(dir);
    TimestampServer timestamps(certificates);
    const std::string name = "Merrowin_0.3.0_x64-setup.exe";
    auto installer = testing::make_windows_installer(dir, "0.3.0", name);
    const std::string msi_name = "Merrowin_0.3.0_x64.msi";
    auto msi = testing::make_windows_installer_package(dir, "0.3.0", "0.3.0", msi_name);

    auto made = release(
        {"--version", "0.3.0", "--key", TEST_KEY, "--folder", folder, "--authenticode-cert", dir / "leaf.pem",
         "--authenticode-key", dir / "leaf.key", "--timestamp-url", timestamps.url(), installer, msi},
        dir);
    ASSERT_EQ(made.status, 0) << made.error;
    EXPECT_EQ(made.error.find("not Authenticode-signed"), std::string::npos) << made.error;
    EXPECT_EQ(timestamps.stamps(), 2);
    for (const auto& [given, file] : {std::pair{installer, name}, std::pair{msi, msi_name}}) {
        SCOPED_TRACE(file);
        const fs::path published = folder / file;
        EXPECT_NE(read_file(published), read_file(given));
        // The signature and its time stamp both verify against the test CA.
        EXPECT_EQ(testing::run({"osslsigncode", "verify", "-CAfile", dir / "ca.pem", "-TSA-CAfile",
                                dir / "ca.pem", "-in", published}),
                  0);
        // The minisign signature covers the Authenticode-signed file the client downloads.
        EXPECT_EQ(testing::run({"minisign", "-V", "-p", MERROWIN_UPDATER_KEY_DIR "/minisign.pub", "-m",
                                published, "-x", folder / (file + ".minisig")}),
                  0);
    }
    const fs::path published = folder / name;

    // One byte changed after signing: the signature no longer holds.
    std::string bytes = read_file(published);
    bytes[bytes.size() / 3] = static_cast<char>(bytes[bytes.size() / 3] ^ 0x01);
    testing::write_file(dir / "changed.exe", bytes);
    EXPECT_NE(testing::run({"osslsigncode", "verify", "-CAfile", dir / "ca.pem", "-in", dir / "changed.exe"}),
              0);
}

TEST(ReleaseTool, AnUnsignedWindowsPackageGoesOutOnlyWhenAllowed) {
    testing::TempDir scratch;
    const auto dir = scratch.path();
    auto folder = dir / "stable";
    fs::create_directory(folder);
    TestCertificates certificates(dir);
    const std::string name = "Merrowin_0.3.0_x64-setup.exe";
    auto installer = testing::make_windows_installer(dir, "0.3.0", name);
    const std::vector<std::string> base = {"--version", "0.3.0", "--key", TEST_KEY, "--folder", folder};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments = base;
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back(installer);
        return release(arguments, dir);
    };

    auto refused = with({});
    EXPECT_EQ(refused.status, 1) << refused.error;
    EXPECT_NE(refused.error.find("would go out without an Authenticode signature"), std::string::npos)
        << refused.error;
    auto msi = testing::make_windows_installer_package(dir, "0.3.0", "0.3.0", "Merrowin_0.3.0_x64.msi");
    auto refused_msi = release({"--version", "0.3.0", "--key", TEST_KEY, "--folder", folder, msi}, dir);
    EXPECT_EQ(refused_msi.status, 1) << refused_msi.error;
    EXPECT_NE(refused_msi.error.find(msi.string() + " would go out without an Authenticode signature"),
              std::string::npos)
        << refused_msi.error;
    // A signature is always time-stamped: a certificate without a server is a usage error.
    auto no_timestamp =
        with({"--authenticode-cert", dir / "leaf.pem", "--authenticode-key", dir / "leaf.key"});
    EXPECT_EQ(no_timestamp.status, 2) << no_timestamp.error;
    EXPECT_NE(no_timestamp.error.find("--authenticode-cert needs --timestamp-url"), std::string::npos);
    // A server that does not answer: nothing goes out unstamped.
    auto unreachable = with({"--authenticode-cert", dir / "leaf.pem", "--authenticode-key", dir / "leaf.key",
                             "--timestamp-url", "http://127.0.0.1:9/"});
    EXPECT_EQ(unreachable.status, 1) << unreachable.error;
    EXPECT_NE(unreachable.error.find("osslsigncode could not sign"), std::string::npos) << unreachable.error;
    EXPECT_TRUE(fs::is_empty(folder)) << "a refusal writes nothing";

    auto allowed = with({"--allow-unsigned"});
    ASSERT_EQ(allowed.status, 0) << allowed.error;
    EXPECT_NE(allowed.error.find(release::UNSIGNED_INSTALLER_NOTE), std::string::npos) << allowed.error;
    EXPECT_EQ(read_file(folder / name), read_file(installer));
}

TEST(ProductVersion, ReadFromTheVersionResourceOrRefused) {
    testing::TempDir scratch;
    auto installer = testing::make_windows_installer(scratch.path(), "1.2.3-rc.4+build.5", "setup.exe");
    const std::string bytes = read_file(installer);
    // The span does not own its bytes, so the text passed in has to outlive the call that reads
    // it.
    auto view = [](std::string_view text) {
        return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    };
    EXPECT_EQ(release::read_product_version(view(bytes)), "1.2.3-rc.4+build.5");
    // Cut short anywhere: refused, or (once the resource is whole: NSIS appends its data after it)
    // the same text; never another, never a read past the end.
    for (std::size_t length = 0; length < bytes.size(); length += length < 0x400 ? 4 : 509) {
        // Lengths run 0, 4, 8 and so on to 1024, then 1533, 2042 and onward. The fine steps cover
        // the headers at the start, and the odd step after them moves the cut across all
        // alignments without trying every length.
        SCOPED_TRACE(length);
        // A copy of its own, not a shorter view of bytes: behind such a view the real data would
        // still follow, and a read past the end could find it and go unnoticed.
        std::string cut = bytes.substr(0, length);
        auto version = release::read_product_version(view(cut));
        if (version) {
            EXPECT_EQ(*version, "1.2.3-rc.4+build.5");
        }
        // In the first 512 bytes no version may be found at all. From there on both outcomes are
        // allowed, provided that a version found is the right one.
        if (length < 0x200) {
            EXPECT_FALSE(version.has_value());
        }
    }
    // Starts with the "MZ" of a Windows program, so it gets past a check of the first two bytes
    // but has no headers to follow.
    EXPECT_FALSE(release::read_product_version(view("MZ but nothing else")).has_value());
}

TEST(ReleaseTool, RefusesWhatTheClientWouldNotAcceptAndWritesNothing) {
    testing::TempDir scratch;
    auto folder = scratch.path() / "stable";
    fs::create_directory(folder);
    auto published = merrowin::testing::make_debian_package(scratch.path(), "0.3.0");
    ASSERT_EQ(
        release({"--version", "0.3.0", "--key", TEST_KEY, "--folder", folder, published}, scratch.path())
            .status,
        0);

    auto keys = scratch.path() / "keys";
    fs::create_directory(keys);
    testing::MinisignKey other_key(keys, "other");
    testing::write_file(keys / "garbage.key", "untrusted comment: not a key\nAAAA\n");
    auto package = merrowin::testing::make_debian_package(scratch.path(), "0.4.0");
    auto other_version = merrowin::testing::make_debian_package(scratch.path(), "0.4.1");
    auto not_a_package = scratch.path() / "merrowin-desktop_0.4.0_amd64.zip";
    testing::write_file(not_a_package, "PK\x03\x04 not a Debian package");
    auto not_a_debian_package = scratch.path() / "other_0.4.0_amd64.deb";
    testing::write_file(not_a_debian_package, "PK\x03\x04 not a Debian package");
    auto installer_041 =
        testing::make_windows_installer(scratch.path(), "0.4.1", "Merrowin_0.4.1_x64-setup.exe");
    auto installer_rc =
        testing::make_windows_installer(scratch.path(), "0.4.0-rc.1", "Merrowin_rc_x64-setup.exe");
    auto not_an_installer = scratch.path() / "Merrowin_0.4.0_x64-setup.exe";
    testing::write_file(not_an_installer, "MZ but nothing else");
    auto msi_041 =
        testing::make_windows_installer_package(scratch.path(), "0.4.1", "0.4.1", "Merrowin_0.4.1_x64.msi");
    auto msi_stale =
        testing::make_windows_installer_package(scratch.path(), "0.4.0", "0.3.9", "Merrowin_stale_x64.msi");
    auto not_an_msi = scratch.path() / "Merrowin_0.4.0_x64.msi";
    testing::write_file(not_an_msi, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 but nothing else");
    const std::string key = TEST_KEY, out = folder;

    struct Case {
        std::string what;
        std::vector<std::string> arguments;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"same version",
         {"--version", "0.3.0", "--key", key, "--folder", out, package},
         "version 0.3.0 is not newer than 0.3.0, the release it replaces"},
        {"older version",
         {"--version", "0.2.9", "--key", key, "--folder", out, package},
         "version 0.2.9 is not newer than 0.3.0"},
        {"lower pre-release",
         {"--version", "0.3.0-rc.1", "--key", key, "--folder", out, package},
         "is not newer than 0.3.0"},
        {"not a version",
         {"--version", "v0.4", "--key", key, "--folder", out, package},
         "\"v0.4\" is not a semantic version"},
        {"package of another version",
         {"--version", "0.4.0", "--key", key, "--folder", out, other_version},
         "has Version \"0.4.1\", expected \"0.4.0\""},
        {"not a Debian package",
         {"--version", "0.4.0", "--key", key, "--folder", out, not_a_debian_package},
         "is not a Debian package"},
        {"key the build does not trust",
         {"--version", "0.4.0", "--key", keys / "other.key", "--folder", out, package},
         "does not verify with the build's update key: The signature was created with a different key than "
         "the "
         "one provided"},
        {"not a key",
         {"--version", "0.4.0", "--key", keys / "garbage.key", "--folder", out, package},
         "minisign could not sign"},
        {"missing key",
         {"--version", "0.4.0", "--key", keys / "missing.key", "--folder", out, package},
         "minisign could not sign"},
        {"download over http",
         {"--version", "0.4.0", "--key", key, "--folder", out, "--base-url", "http://127.0.0.1:47801/stable/",
          package},
         "is not an https URL of a folder"},
        {"two packages",
         {"--version", "0.4.0", "--key", key, "--folder", out, package, package},
         "a release holds one Debian package, one Windows installer and one Windows Installer package"},
        {"installer of another version",
         {"--version", "0.4.0", "--key", key, "--folder", out, package, installer_041},
         "has ProductVersion \"0.4.1\", expected \"0.4.0\""},
        {"installer of a pre-release",
         {"--version", "0.4.0", "--key", key, "--folder", out, installer_rc},
         "has ProductVersion \"0.4.0-rc.1\", expected \"0.4.0\""},
        {"not an installer",
         {"--version", "0.4.0", "--key", key, "--folder", out, not_an_installer},
         "is no Windows installer: it is not a Windows program with a version resource"},
        {"package of another version",
         {"--version", "0.4.0", "--key", key, "--folder", out, "--allow-unsigned", msi_041},
         "has SemanticVersion \"0.4.1\", expected \"0.4.0\""},
        {"package whose ProductVersion is stale",
         {"--version", "0.4.0", "--key", key, "--folder", out, "--allow-unsigned", msi_stale},
         "has ProductVersion \"0.3.9\", expected \"0.4.0\""},
        {"not a Windows Installer package",
         {"--version", "0.4.0", "--key", key, "--folder", out, "--allow-unsigned", not_an_msi},
         "is no Windows Installer package"},
        {"two Windows Installer packages",
         {"--version", "0.4.1", "--key", key, "--folder", out, "--allow-unsigned", msi_041, msi_041},
         "a release holds one Debian package, one Windows installer and one Windows Installer package"},
        {"two installers",
         {"--version", "0.4.1", "--key", key, "--folder", out, installer_041, installer_041},
         "a release holds one Debian package, one Windows installer and one Windows Installer package"},
        {"unknown kind",
         {"--version", "0.4.0", "--key", key, "--folder", out, not_a_package},
         "is neither a Debian package (.deb), a Windows installer (.exe) nor a Windows Installer package "
         "(.msi)"},
        {"no package", {"--version", "0.4.0", "--key", key, "--folder", out}, "no package given"},
    };
    auto before = contents_of(folder);
    for (const auto& c : cases) {
        auto outcome = release(c.arguments, scratch.path());
        EXPECT_EQ(outcome.status, 1) << c.what << ": " << outcome.error;
        EXPECT_NE(outcome.error.find(c.says), std::string::npos) << c.what << ": " << outcome.error;
        EXPECT_EQ(contents_of(folder), before) << c.what << ": the release folder changed";
    }

    // A release needs a version, a key and a folder: the signature always carries the version.
    auto no_version = release({"--key", key, "--folder", out, package}, scratch.path());
    EXPECT_EQ(no_version.status, 2) << no_version.error;
    EXPECT_EQ(contents_of(folder), before);
}

}  // namespace
}  // namespace merrowin::updater
