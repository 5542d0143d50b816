// The installer around the real merrowin-desktop.exe under Wine, and a signed update of it end to
// end: the shell's Windows update client (update_helper.cpp) fetches a release the release tool
// made from a server on the Linux side, the test answers its prompt, and the real installer it
// starts replaces the program and starts the new one; the same with the Windows Installer package
// through msiexec. Under Wine the program has no WebView2
// Runtime, so every start of it shows the box that says so and holds the instance lock until the
// box is answered: the test sees each start by that box.
#include <winsock2.h>

#include <windows.h>

#include <commctrl.h>
#include <wincred.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "install_state.h"
#include "win32/network_stage.h"

namespace merrowin {
namespace {

using namespace test::install;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const fs::path OLD_INSTALLER = from_linux(MERROWIN_OLD_INSTALLER);
const std::string NEW_INSTALLER_LINUX = MERROWIN_NEW_INSTALLER;
const std::wstring OLD_VERSION = L"" MERROWIN_OLD_VERSION;
const std::wstring NEW_VERSION = L"" MERROWIN_NEW_VERSION;
// The English prompt's title and the failure box's text (the update texts).
const std::wstring PROMPT_TITLE = L"Merrowin update available";
const std::wstring FAILURE_TEXT = L"The update couldn't be installed. Merrowin will try again later.";
// The task dialog's buttons as the host numbers them: the prompt's first one is "install".
constexpr int INSTALL_BUTTON = 100;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The folder of this test program, where CMake puts the update helper.
fs::path this_folder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path();
}

std::wstring lower(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(towlower(c));
    return text;
}

fs::path image_of(DWORD process_id) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    if (process == nullptr) return {};
    wchar_t path[MAX_PATH];
    DWORD length = MAX_PATH;
    fs::path image;
    if (QueryFullProcessImageNameW(process, 0, path, &length)) image = std::wstring(path, length);
    CloseHandle(process);
    return image;
}

// The visible dialogs titled `title` (any title when empty) of processes that `accept` (by id).
std::vector<HWND> boxes(const std::wstring& title, const std::function<bool(DWORD)>& accept) {
    struct Search {
        const std::wstring& title;
        const std::function<bool(DWORD)>& accept;
        std::vector<HWND> found;
    } search{title, accept, {}};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* search = reinterpret_cast<Search*>(data);
            wchar_t name[256];
            wchar_t text[512];
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            if (IsWindowVisible(window) && GetClassNameW(window, name, 256) > 0 &&
                std::wstring(name) == L"#32770") {
                GetWindowTextW(window, text, 512);
                if ((search->title.empty() || search->title == text) && search->accept(process))
                    search->found.push_back(window);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// A box of the installed program: the one that says the WebView2 Runtime is missing.
std::vector<HWND> installed_program_boxes() {
    return boxes(L"Merrowin",
                 [](DWORD process) { return lower(image_of(process)) == lower(PROGRAM.wstring()); });
}

std::wstring box_text(HWND box) {
    std::wstring text;
    EnumChildWindows(
        box,
        [](HWND child, LPARAM data) -> BOOL {
            wchar_t buffer[2048];
            int length = GetWindowTextW(child, buffer, 2048);
            *reinterpret_cast<std::wstring*>(data) +=
                std::wstring(buffer, static_cast<std::size_t>(length)) + L"\n";
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&text));
    return text;
}

// Answers every box of the installed program and waits for the program to end.
void end_installed_program() {
    for (HWND box : installed_program_boxes()) PostMessageW(box, TDM_CLICK_BUTTON, IDOK, 0);
    EXPECT_TRUE(eventually([] {
        HANDLE mutex =
            OpenMutexW(SYNCHRONIZE, FALSE, (L"Local\\" + std::wstring(IDENTIFIER) + L"-sim").c_str());
        if (mutex == nullptr) return true;
        CloseHandle(mutex);
        return false;
    })) << "the program still runs";
}

// The program's installer-kind marker as packaging wrote it.
bool marked(const fs::path& program, const std::string& kind) {
    std::string marker = "MRW-INSTALLER-KIND:" + kind;
    marker.resize(27, '\0');
    return read(program).find(marker) != std::string::npos;
}
bool marked_nsis(const fs::path& program) {
    return marked(program, "nsis");
}

class ProgramInstaller : public ::testing::Test {
protected:
    void SetUp() override { remove_install(); }
    void TearDown() override {
        end_installed_program();
        remove_install();
        std::error_code ignored;
        fs::remove_all(known_folder(FOLDERID_LocalAppData) / IDENTIFIER, ignored);
        fs::remove_all(known_folder(FOLDERID_RoamingAppData) / IDENTIFIER, ignored);
    }
};

TEST_F(ProgramInstaller, InstallsTheMarkedProgramAndUninstallsAllButTheUsersData) {
    ASSERT_EQ(run(OLD_INSTALLER, L"/S"), 0u);
    EXPECT_EQ(product_version(PROGRAM), OLD_VERSION);
    EXPECT_TRUE(marked_nsis(PROGRAM)) << "the installed program fetches the nsis installer";
    for (const char* file : {"WebView2Loader.dll", "WebView2-LICENSE.txt", "notices.txt", "uninstall.exe"}) {
        EXPECT_TRUE(fs::exists(INSTALL_DIR / file)) << file;
    }
    EXPECT_TRUE(fs::exists(SHORTCUT));
    EXPECT_EQ(uninstall_text(L"DisplayVersion"), OLD_VERSION);

    // The program runs from its install (its box says what Wine lacks) and writes its log.
    Process program(PROGRAM, L"");
    ASSERT_TRUE(eventually([] { return !installed_program_boxes().empty(); }));
    end_installed_program();
    EXPECT_NE(program.wait(), 0u);
    const fs::path log = known_folder(FOLDERID_LocalAppData) / IDENTIFIER / "logs" / "Merrowin.log";
    ASSERT_TRUE(fs::exists(log));

    ASSERT_EQ(run(INSTALL_DIR / "uninstall.exe", L"/S"), 0u);
    EXPECT_TRUE(eventually([] { return !fs::exists(INSTALL_DIR) && !uninstall_text(L"DisplayName"); }));
    EXPECT_FALSE(fs::exists(SHORTCUT));
    EXPECT_TRUE(fs::exists(log)) << "a quiet uninstall keeps the user's data";
}

TEST_F(ProgramInstaller, AnUpdateWaitsForTheRunningProgramThenReplacesAndStartsIt) {
    ASSERT_EQ(run(OLD_INSTALLER, L"/S"), 0u);
    Process old_program(PROGRAM, L"");
    ASSERT_TRUE(eventually([] { return !installed_program_boxes().empty(); }));

    Process update(from_linux(NEW_INSTALLER_LINUX), L"/P /UPDATE");
    Sleep(2000);
    EXPECT_TRUE(update.running()) << "the installer waits while the program runs";
    EXPECT_EQ(product_version(PROGRAM), OLD_VERSION);

    end_installed_program();
    EXPECT_EQ(update.wait(), 0u);
    EXPECT_EQ(product_version(PROGRAM), NEW_VERSION);
    EXPECT_EQ(uninstall_text(L"DisplayVersion"), NEW_VERSION);
    EXPECT_TRUE(marked_nsis(PROGRAM));
    EXPECT_TRUE(eventually([] { return !installed_program_boxes().empty(); }))
        << "the update starts the new program";
    EXPECT_FALSE(fs::exists(INSTALL_DIR / ".staged"));
    EXPECT_FALSE(fs::exists(INSTALL_DIR / "merrowin-desktop.exe.old"));
}

// Answers the uninstaller's question about the user's data with `answer` and closes its window
// when it has finished; true when the question was asked. The uninstaller runs as a copy of
// itself, in a process of its own and in the user's language, so its windows are known by their
// buttons: Yes and No for the question, Close (IDOK) beside Back (3) for its progress window.
bool answer_uninstaller(int answer) {
    bool asked = false;
    for (int i = 0; i < 2400; ++i) {
        bool progress_window = false;
        for (HWND box : boxes(L"", [](DWORD) { return true; })) {
            if (GetDlgItem(box, IDYES) != nullptr && GetDlgItem(box, IDNO) != nullptr) {
                asked = true;
                SendMessageW(GetDlgItem(box, answer), BM_CLICK, 0, 0);
            } else if (HWND close = GetDlgItem(box, IDOK);
                       close != nullptr && GetDlgItem(box, 3) != nullptr) {
                progress_window = true;
                if (IsWindowEnabled(close) && !fs::exists(INSTALL_DIR)) SendMessageW(close, BM_CLICK, 0, 0);
            }
        }
        if (asked && !progress_window && !fs::exists(INSTALL_DIR)) return true;
        Sleep(50);
    }
    return false;
}

// The user's data as the shell keeps it: a login record, the log, the window state and settings.
struct UsersData {
    fs::path local = known_folder(FOLDERID_LocalAppData) / IDENTIFIER;
    fs::path roaming = known_folder(FOLDERID_RoamingAppData) / IDENTIFIER;
    std::wstring login = std::wstring(L"https://api.example.") + IDENTIFIER;
    std::wstring other_login = L"https://api.example.other.app";

    void make() {
        fs::create_directories(local / "logs");
        fs::create_directories(roaming);
        std::ofstream(local / "logs" / "Merrowin.log") << "log";
        std::ofstream(roaming / ".window-state.json") << "{}";
        std::ofstream(roaming / "settings.json") << "{}";
        for (const auto& target : {login, other_login}) {
            CREDENTIALW record{};
            record.Type = CRED_TYPE_GENERIC;
            record.TargetName = const_cast<wchar_t*>(target.c_str());
            record.Persist = CRED_PERSIST_LOCAL_MACHINE;
            EXPECT_TRUE(CredWriteW(&record, 0));
        }
    }
    static bool has_login(const std::wstring& target) {
        PCREDENTIALW record = nullptr;
        if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &record)) return false;
        CredFree(record);
        return true;
    }
    [[nodiscard]] bool kept() const {
        return fs::exists(local / "logs" / "Merrowin.log") && fs::exists(roaming / "settings.json") &&
               has_login(login);
    }
    [[nodiscard]] bool removed() const {
        return !fs::exists(local) && !fs::exists(roaming) && !has_login(login);
    }
    void clear() const {
        CredDeleteW(login.c_str(), CRED_TYPE_GENERIC, 0);
        CredDeleteW(other_login.c_str(), CRED_TYPE_GENERIC, 0);
    }
};

TEST_F(ProgramInstaller, AnInteractiveUninstallAsksWhetherToRemoveTheUsersData) {
    for (int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer == IDYES ? "remove" : "keep");
        ASSERT_EQ(run(OLD_INSTALLER, L"/S"), 0u);
        UsersData data;
        data.make();
        ASSERT_EQ(run(INSTALL_DIR / "uninstall.exe", L""), 0u);
        EXPECT_TRUE(answer_uninstaller(answer));
        EXPECT_TRUE(answer == IDYES ? data.removed() : data.kept());
        EXPECT_TRUE(UsersData::has_login(data.other_login)) << "another program's record stays";
        data.clear();
    }
}

// The program and the uninstaller inside an installer built with a certificate verify against the
// test CA, and a byte changed after signing fails.
TEST_F(ProgramInstaller, TheProgramAndUninstallerOfASignedInstallerVerify) {
    ASSERT_EQ(run(from_linux(MERROWIN_SIGNED_INSTALLER), L"/S"), 0u);
    test::NetworkStage& stage = test::NetworkStage::shared();
    fs::copy_file(PROGRAM, stage.files() / "signed.exe", fs::copy_options::overwrite_existing);
    std::string changed = read(PROGRAM);
    changed[changed.size() / 3] ^= 1;
    std::ofstream(stage.files() / "changed.exe", std::ios::binary) << changed;
    const std::string verify = "osslsigncode verify -CAfile " + test::SOURCE_DIR +
                               "/tools/devserver/tls/ca.crt -in " + stage.files_linux() + "/";
    fs::copy_file(INSTALL_DIR / "uninstall.exe", stage.files() / "uninstall.exe",
                  fs::copy_options::overwrite_existing);
    EXPECT_TRUE(stage.run(verify + "signed.exe"));
    EXPECT_TRUE(stage.run(verify + "uninstall.exe")) << "the uninstaller is signed as well";
    EXPECT_FALSE(stage.run(verify + "changed.exe"));
    EXPECT_TRUE(marked_nsis(PROGRAM)) << "signed after marking";
}

// Releases of the next version on the network stage: "good" as the release tool made it, and the
// ways a release can go wrong after that.
class SignedUpdate : public ProgramInstaller {
protected:
    static test::NetworkStage& stage() { return test::NetworkStage::shared(); }

    static void SetUpTestSuite() {
        // The helper speaks English (Wine takes the language from LC_ALL when a process starts).
        SetEnvironmentVariableW(L"LC_ALL", L"en_GB.UTF-8");
        ASSERT_TRUE(fs::exists(from_linux(MERROWIN_RELEASE_TOOL)))
            << "the Linux release tool " MERROWIN_RELEASE_TOOL " is missing: build the test preset first";
        const std::string files = stage().files_linux();
        const std::string key = test::SOURCE_DIR + "/tools/devserver/updater-key/minisign.key";
        ASSERT_TRUE(stage().run("mkdir -p " + files + "/good && '" MERROWIN_RELEASE_TOOL "' --version " +
                                std::string(MERROWIN_NEW_VERSION) + " --key " + key + " --folder " + files +
                                "/good --notes 'Faster start' --allow-unsigned --base-url " +
                                stage().url("https", "/files/good/") + " '" + NEW_INSTALLER_LINUX + "' 2>" +
                                files + "/release.err"))
            << read(from_linux(files + "/release.err"));
        good_ = nlohmann::json::parse(read(stage().files() / "good" / "latest.json"));
        installer_name_ = fs::path(NEW_INSTALLER_LINUX).filename().string();
    }

    // Publishes `manifest` as /files/<name>/latest.json and gives the endpoint's address.
    static std::string publish(const std::string& name, const nlohmann::json& manifest) {
        fs::create_directories(stage().files() / name);
        std::ofstream(stage().files() / name / "latest.json", std::ios::binary) << manifest.dump();
        return stage().url("https", "/files/" + name + "/latest.json");
    }

    // The good manifest with the Windows entries' download address and signature replaced.
    static nlohmann::json altered(const std::string& url,
                                  std::optional<std::string> signature = std::nullopt) {
        nlohmann::json manifest = good_;
        for (const char* target : {"windows-x86_64-nsis", "windows-x86_64"}) {
            manifest["platforms"][target]["url"] = url;
            if (signature) manifest["platforms"][target]["signature"] = *signature;
        }
        return manifest;
    }

    // The update helper, started against `endpoint`, with its prompt answered "install".
    struct Helper {
        fs::path result;
        std::unique_ptr<Process> process;
    };
    static Helper start_and_install(const std::string& endpoint, const std::wstring& kind = L"nsis") {
        Helper helper;
        helper.result =
            fs::temp_directory_path() / ("merrowin-update-" + std::to_string(GetTickCount64()) + ".txt");
        helper.process = std::make_unique<Process>(this_folder() / "installer_update_helper.exe",
                                                   std::wstring(endpoint.begin(), endpoint.end()) + L" \"" +
                                                       helper.result.wstring() + L"\" " + kind);
        const DWORD id = helper.process->id();
        std::vector<HWND> prompt;
        EXPECT_TRUE(eventually([&] {
            prompt = boxes(PROMPT_TITLE, [id](DWORD process) { return process == id; });
            return !prompt.empty() || !helper.process->running();
        }));
        if (prompt.empty()) {
            ADD_FAILURE() << "no prompt; the helper says " << read(helper.result);
            return helper;
        }
        const std::wstring text = box_text(prompt.front());
        EXPECT_NE(text.find(L"Merrowin " + NEW_VERSION + L" is ready to install. You have version " +
                            OLD_VERSION + L".\n\nFaster start"),
                  std::wstring::npos)
            << "the prompt names both versions and the release notes";
        PostMessageW(prompt.front(), TDM_CLICK_BUTTON, INSTALL_BUTTON, 0);
        return helper;
    }

    static inline nlohmann::json good_;
    static inline std::string installer_name_;
};

TEST_F(SignedUpdate, TheUpdateClientInstallsTheReleaseAndTheNewProgramStarts) {
    ASSERT_EQ(run(OLD_INSTALLER, L"/S"), 0u);
    // An update makes no shortcut: its absence afterwards shows the installer ran as one.
    fs::remove(SHORTCUT);
    const std::size_t before = stage().requests().size();

    Helper helper = start_and_install(stage().url("https", "/files/good/latest.json"));
    ASSERT_TRUE(helper.process);
    EXPECT_EQ(helper.process->wait(), 0u)
        << "the client ends the process once the installer runs; it says " << read(helper.result);

    ASSERT_TRUE(eventually([] { return product_version(PROGRAM) == NEW_VERSION; }))
        << "the installer replaced the program";
    EXPECT_TRUE(eventually([] { return !installed_program_boxes().empty(); })) << "and started the new one";
    EXPECT_EQ(uninstall_text(L"DisplayVersion"), NEW_VERSION);
    EXPECT_FALSE(fs::exists(SHORTCUT));
    EXPECT_TRUE(marked_nsis(PROGRAM));

    std::vector<std::string> paths;
    auto seen = stage().requests();
    for (std::size_t i = before; i < seen.size(); ++i) {
        if (seen[i].contains("path")) paths.push_back(seen[i]["path"].get<std::string>());
    }
    EXPECT_THAT(paths, ::testing::ElementsAre("/files/good/latest.json", "/files/good/" + installer_name_));
}

TEST_F(SignedUpdate, WhatDoesNotVerifyOrNeverArrivesEndsInTheFailureBox) {
    ASSERT_EQ(run(OLD_INSTALLER, L"/S"), 0u);
    const std::string files = stage().files_linux();
    const std::string good_installer = files + "/good/" + installer_name_;
    // The installer with one byte changed in the middle.
    std::string tampered = read(from_linux(good_installer));
    tampered[tampered.size() / 2] ^= 1;
    fs::create_directories(stage().files() / "tampered");
    std::ofstream(stage().files() / "tampered" / installer_name_, std::ios::binary) << tampered;
    // The right installer signed for another version.
    const std::string key = test::SOURCE_DIR + "/tools/devserver/updater-key/minisign.key";
    ASSERT_TRUE(stage().run("mkdir -p " + files + "/other && cp '" + good_installer + "' " + files +
                            "/other/ && " + "minisign -S -s " + key + " -m " + files + "/other/" +
                            installer_name_ + " -t 'timestamp:1\tfile:" + installer_name_ +
                            "\tversion:9.9.9'"));
    const std::string other_signature = [&] {
        std::string text = read(stage().files() / "other" / (installer_name_ + ".minisig"));
        std::string encoded(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(text.data()),
                          text.size(), sodium_base64_VARIANT_ORIGINAL);
        encoded.resize(encoded.size() - 1);
        return encoded;
    }();

    struct Case {
        const char* name;
        nlohmann::json manifest;
        std::string error;  // the cycle's error starts with it
    };
    const Case cases[] = {
        {"tampered installer", altered(stage().url("https", "/files/tampered/" + installer_name_)),
         "The signature verification failed"},
        {"signed for another version",
         altered(stage().url("https", "/files/other/" + installer_name_), other_signature),
         "The update was signed for version 9.9.9 but the update endpoint announced version " +
             std::string(MERROWIN_NEW_VERSION) + "."},
        {"stalled server", altered(stage().url("https", "/s/stall-after-head")),
         "Timeout was reached: Operation too slow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = c.name;
        std::replace(name.begin(), name.end(), ' ', '-');
        Helper helper = start_and_install(publish("case-" + name, c.manifest));
        ASSERT_TRUE(helper.process);
        const DWORD id = helper.process->id();
        std::vector<HWND> failure;
        ASSERT_TRUE(eventually([&] {
            failure = boxes(PROMPT_TITLE, [id](DWORD process) { return process == id; });
            return fs::exists(helper.result) && !failure.empty();
        })) << "the failure box, with the prompt's title";
        EXPECT_NE(box_text(failure.front()).find(FAILURE_TEXT), std::wstring::npos)
            << "the failure box's text";
        EXPECT_THAT(read(helper.result), StartsWith("error: " + c.error));
        PostMessageW(failure.front(), TDM_CLICK_BUTTON, IDOK, 0);
        std::ofstream(fs::path(helper.result.wstring() + L".release")) << "go";
        EXPECT_EQ(helper.process->wait(), 3u) << "the shell went on running";
        EXPECT_EQ(product_version(PROGRAM), OLD_VERSION) << "nothing was installed";
        fs::remove(helper.result);
        fs::remove(helper.result.wstring() + L".release");
    }
}

// The same update with the Windows Installer package: the program installed by msiexec (marked
// "msi"), and a release of the next version's package, raw and inside a ZIP.
class PackageUpdate : public SignedUpdate {
protected:
    static void SetUpTestSuite() {
        SetEnvironmentVariableW(L"LC_ALL", L"en_GB.UTF-8");
        const std::string files = stage().files_linux();
        const std::string key = test::SOURCE_DIR + "/tools/devserver/updater-key/minisign.key";
        ASSERT_TRUE(stage().run("mkdir -p " + files + "/msi && '" MERROWIN_RELEASE_TOOL "' --version " +
                                std::string(MERROWIN_NEW_VERSION) + " --key " + key + " --folder " + files +
                                "/msi --notes 'Faster start' --allow-unsigned --base-url " +
                                stage().url("https", "/files/msi/") + " '" MERROWIN_NEW_PACKAGE "' 2>" +
                                files + "/release-msi.err"))
            << read(from_linux(files + "/release-msi.err"));
        package_name_ = fs::path(MERROWIN_NEW_PACKAGE).filename().string();
        released_ = nlohmann::json::parse(read(stage().files() / "msi" / "latest.json"));
        // The package inside a ZIP, signed as the release tool signs.
        ASSERT_TRUE(stage().run(
            "mkdir -p " + files + "/zip && cd " + files + "/msi && python3 -m zipfile -c " + files +
            "/zip/package.zip " + package_name_ + " && minisign -S -s " + key + " -m " + files +
            "/zip/package.zip -t 'timestamp:1\tfile:package.zip\tversion:" + MERROWIN_NEW_VERSION + "'"));
    }
    void SetUp() override {
        remove_msi_products(UPGRADE_CODE);
        ProgramInstaller::SetUp();
    }
    void TearDown() override {
        ProgramInstaller::TearDown();
        remove_msi_products(UPGRADE_CODE);
    }

    // The released manifest with the package's download address and signature replaced.
    static nlohmann::json with_package(const std::string& url, const std::string& signature_file) {
        nlohmann::json manifest = released_;
        manifest["platforms"]["windows-x86_64-msi"]["url"] = url;
        std::string text = read(stage().files() / signature_file);
        std::string encoded(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(text.data()),
                          text.size(), sodium_base64_VARIANT_ORIGINAL);
        encoded.resize(encoded.size() - 1);
        manifest["platforms"]["windows-x86_64-msi"]["signature"] = encoded;
        return manifest;
    }

    static void install_old_package() {
        ASSERT_EQ(msiexec(L"/i \"" + from_linux(MERROWIN_OLD_PACKAGE).wstring() + L"\" /qn"), 0u);
        ASSERT_EQ(product_version(PROGRAM), OLD_VERSION);
    }

    static inline const std::wstring UPGRADE_CODE = L"{" MERROWIN_MSI_UPGRADE_CODE_W L"}";
    static inline nlohmann::json released_;
    static inline std::string package_name_;
};

TEST_F(PackageUpdate, TheUpdateClientRunsMsiexecAndTheNewProgramStarts) {
    EXPECT_TRUE(released_["platforms"].contains("windows-x86_64-msi"));
    EXPECT_FALSE(released_["platforms"].contains("windows-x86_64")) << "a build with no kind takes the .exe";
    struct Case {
        const char* name;
        nlohmann::json manifest;
    };
    const Case cases[] = {
        {"raw package", released_},
        {"package in a ZIP",
         with_package(stage().url("https", "/files/zip/package.zip"), "zip/package.zip.minisig")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        install_old_package();
        EXPECT_TRUE(marked(PROGRAM, "msi"));
        for (const char* file : {"WebView2Loader.dll", "WebView2-LICENSE.txt", "notices.txt"})
            EXPECT_TRUE(fs::exists(INSTALL_DIR / file)) << file;
        EXPECT_TRUE(fs::exists(SHORTCUT));

        std::string name = c.name;
        std::replace(name.begin(), name.end(), ' ', '-');
        Helper helper = start_and_install(publish("package-" + name, c.manifest), L"msi");
        ASSERT_TRUE(helper.process);
        EXPECT_EQ(helper.process->wait(), 0u)
            << "the client ends the process once msiexec runs; it says " << read(helper.result);
        ASSERT_TRUE(eventually([] { return product_version(PROGRAM) == NEW_VERSION; }))
            << "msiexec replaced the program";
        EXPECT_TRUE(eventually([] { return !installed_program_boxes().empty(); }))
            << "and started the new one";
        const auto products = msi_products(UPGRADE_CODE);
        ASSERT_EQ(products.size(), 1u) << "the new package replaced the old one";
        EXPECT_EQ(msi_product_info(products[0], INSTALLPROPERTY_VERSIONSTRING), NEW_VERSION);
        EXPECT_TRUE(marked(PROGRAM, "msi"));
        end_installed_program();
        remove_msi_products(UPGRADE_CODE);
    }
}

TEST_F(PackageUpdate, ATamperedPackageIsNeverRun) {
    install_old_package();
    std::string tampered = read(stage().files() / "msi" / package_name_);
    tampered[tampered.size() / 2] ^= 1;
    fs::create_directories(stage().files() / "tampered-msi");
    std::ofstream(stage().files() / "tampered-msi" / package_name_, std::ios::binary) << tampered;
    nlohmann::json manifest = released_;
    manifest["platforms"]["windows-x86_64-msi"]["url"] =
        stage().url("https", "/files/tampered-msi/" + package_name_);

    Helper helper = start_and_install(publish("tampered-msi", manifest), L"msi");
    ASSERT_TRUE(helper.process);
    const DWORD id = helper.process->id();
    std::vector<HWND> failure;
    ASSERT_TRUE(eventually([&] {
        failure = boxes(PROMPT_TITLE, [id](DWORD process) { return process == id; });
        return fs::exists(helper.result) && !failure.empty();
    })) << "the failure box";
    EXPECT_THAT(read(helper.result), StartsWith("error: The signature verification failed"));
    PostMessageW(failure.front(), TDM_CLICK_BUTTON, IDOK, 0);
    std::ofstream(fs::path(helper.result.wstring() + L".release")) << "go";
    EXPECT_EQ(helper.process->wait(), 3u);
    EXPECT_EQ(product_version(PROGRAM), OLD_VERSION) << "msiexec never ran";
    const auto products = msi_products(UPGRADE_CODE);
    ASSERT_EQ(products.size(), 1u);
    EXPECT_EQ(msi_product_info(products[0], INSTALLPROPERTY_VERSIONSTRING), OLD_VERSION);
    fs::remove(helper.result);
    fs::remove(helper.result.wstring() + L".release");
}

}  // namespace
}  // namespace merrowin
