// The real merrowin-desktop.exe under Wine, where no WebView2 Runtime exists, asked to install it.
// The `windows` build fetches the bootstrapper from the network stage's HTTPS server on a fixed
// port and expects the test signer; the copies it is served (make_setup_standins.sh) are the
// stand-in bootstrapper signed, changed after signing, signed by another name, signed from an
// untrusted CA, and unsigned. The stand-in records the runtime as installed (its "pv" value), so
// the registry shows whether it ran; a program started again then finds the runtime and says it
// cannot start it (Wine has no real one).
#include <winsock2.h>

#include <windows.h>

#include <commctrl.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "network_stage.h"
#include "platform/win32/message_box.h"
#include "platform/winapi/win32_text.h"
#include "support/win32_child_process.h"

namespace merrowin {
namespace {

using platform::win32::narrow;
using platform::win32::widen;

constexpr wchar_t CLIENT_KEY[] =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

std::filesystem::path program() {
    return test::program_folder() / ".." / ".." / "bin" / "merrowin-desktop.exe";
}

std::filesystem::path standins() {
    return test::program_folder() / "runtime-setup";
}

std::optional<std::wstring> runtime_version() {
    wchar_t version[128];
    DWORD size = sizeof(version);
    if (RegGetValueW(HKEY_CURRENT_USER, CLIENT_KEY, L"pv", RRF_RT_REG_SZ, nullptr, version, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(version);
}

void forget_runtime() {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, CLIENT_KEY, L"pv");
}

BOOL CALLBACK collect_text(HWND child, LPARAM text) {
    wchar_t buffer[2048];
    int length = GetWindowTextW(child, buffer, 2048);
    *reinterpret_cast<std::wstring*>(text) += std::wstring(buffer, static_cast<std::size_t>(length)) + L"\n";
    return TRUE;
}

struct Box {
    HWND window = nullptr;
    DWORD process = 0;
    std::wstring text;
};

// A box of the program other than `not_this`, shown by a process other than `not_of` (0: any),
// once it is shown, so filled in; none when `running` (if given) ends first or the deadline passes.
std::optional<Box> next_box(HANDLE running, DWORD not_of = 0, HWND not_this = nullptr) {
    const ULONGLONG deadline = GetTickCount64() + test::WAIT_DEADLINE_MS;
    const std::wstring title = widen(config::PRODUCT_NAME);
    do {
        for (HWND box = FindWindowExW(nullptr, nullptr, L"#32770", title.c_str()); box != nullptr;
             box = FindWindowExW(nullptr, box, L"#32770", title.c_str())) {
            DWORD process = 0;
            GetWindowThreadProcessId(box, &process);
            if (box == not_this || process == not_of || !IsWindowVisible(box)) continue;
            Box found{box, process, {}};
            EnumChildWindows(box, &collect_text, reinterpret_cast<LPARAM>(&found.text));
            return found;
        }
    } while ((running != nullptr ? WaitForSingleObject(running, 50) == WAIT_TIMEOUT : (Sleep(50), true)) &&
             GetTickCount64() < deadline);
    return std::nullopt;
}

// Ends with the process's exit code; NOT_ENDED (and the process ended) when it does not end.
DWORD wait_for_end(HANDLE process) {
    if (WaitForSingleObject(process, test::WAIT_DEADLINE_MS) != WAIT_OBJECT_0) {
        TerminateProcess(process, test::NOT_ENDED);
        WaitForSingleObject(process, INFINITE);
        return test::NOT_ENDED;
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return code;
}

void end_process(DWORD id) {
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id); process != nullptr) {
        TerminateProcess(process, test::NOT_ENDED);
        WaitForSingleObject(process, test::WAIT_DEADLINE_MS);
        CloseHandle(process);
    }
}

// Ends every instance of the program still running, which a case that failed may leave behind
// (holding the next case's hand-over, and the test run's output): while the instance's mutex
// exists, the processes showing its boxes are ended.
void end_leftover_instances() {
    const std::wstring mutex_name = L"Local\\" + widen(config::APP_IDENTIFIER) + L"-sim";
    const std::wstring title = widen(config::PRODUCT_NAME);
    const ULONGLONG deadline = GetTickCount64() + test::WAIT_DEADLINE_MS;
    while (GetTickCount64() < deadline) {
        HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, mutex_name.c_str());
        if (mutex == nullptr) return;
        CloseHandle(mutex);
        for (HWND box = FindWindowExW(nullptr, nullptr, L"#32770", title.c_str()); box != nullptr;
             box = FindWindowExW(nullptr, box, L"#32770", title.c_str())) {
            DWORD id = 0;
            GetWindowThreadProcessId(box, &id);
            end_process(id);
        }
        Sleep(50);
    }
    ADD_FAILURE() << "an instance of the program is left running";
}

// The test CA in the user's root store for as long as the test runs (Wine's store asks nobody).
// Wine writes the store out when it is closed, so each change closes it.
class TrustedTestCa {
public:
    TrustedTestCa() {
        std::ifstream in(standins() / "ca.der", std::ios::binary);
        std::vector<char> der{std::istreambuf_iterator<char>(in), {}};
        ca_ = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                           static_cast<DWORD>(der.size()));
        HCERTSTORE root = open_root();
        trusted_ = ca_ != nullptr && root != nullptr &&
                   CertAddCertificateContextToStore(root, ca_, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
        if (root != nullptr) CertCloseStore(root, 0);
    }
    ~TrustedTestCa() {
        if (ca_ == nullptr) return;
        if (HCERTSTORE root = open_root(); root != nullptr) {
            PCCERT_CONTEXT found =
                CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, ca_, nullptr);
            if (found != nullptr) CertDeleteCertificateFromStore(found);
            CertCloseStore(root, 0);
        }
        CertFreeCertificateContext(ca_);
    }
    TrustedTestCa(const TrustedTestCa&) = delete;
    TrustedTestCa& operator=(const TrustedTestCa&) = delete;

    [[nodiscard]] bool trusted() const { return trusted_; }

private:
    static HCERTSTORE open_root() {
        return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    }

    PCCERT_CONTEXT ca_ = nullptr;
    bool trusted_ = false;
};

struct SetupCase {
    const char* name;
    // The copy served as the bootstrapper; none for a download that fails.
    const char* served;
    // MERROWIN_STANDIN_EXIT for the stand-in, when it is to fail.
    const char* standin_exit;
    // In the failure box; empty when the install succeeds.
    std::wstring failure;
};

void PrintTo(const SetupCase& c, std::ostream* out) {
    *out << c.name;
}

// The build's bootstrapper address, which must name the network stage's HTTPS server under
// "localhost" and a file it serves (the `windows` preset's
// "https://localhost:47802/files/MicrosoftEdgeWebview2Setup.exe"): its port and its path.
struct Address {
    int port = 0;
    std::string path;
};
Address bootstrapper_address() {
    constexpr std::string_view PREFIX = "https://localhost:";
    std::string_view url = config::build::WEBVIEW2_BOOTSTRAPPER_URL;
    if (!url.starts_with(PREFIX)) return {};
    url.remove_prefix(PREFIX.size());
    const auto slash = url.find('/');
    if (slash == std::string_view::npos || !url.substr(slash).starts_with("/files/")) return {};
    return {std::stoi(std::string(url.substr(0, slash))), std::string(url.substr(slash))};
}

// The network stage where the build looks for the bootstrapper, serving `file` of the stand-ins
// there, or nothing.
test::NetworkStage& serve(const char* file) {
    static const Address address = bootstrapper_address();
    static test::NetworkStage stage(address.port);
    const auto served =
        stage.files() / std::string_view(address.path).substr(std::string_view("/files/").size());
    std::filesystem::remove(served);
    if (file != nullptr) std::filesystem::copy_file(standins() / file, served);
    return stage;
}

class RuntimeSetupTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(bootstrapper_address().port, 0)
            << "the build fetches the bootstrapper from " << config::build::WEBVIEW2_BOOTSTRAPPER_URL
            << ", not from the network stage";
        ASSERT_TRUE(trust_.trusted());
        // Wine's desktop process is started by the test first, so it never holds the program's
        // handles (see program_test.cpp).
        ASSERT_NE(GetDesktopWindow(), nullptr);
        forget_runtime();
    }
    void TearDown() override {
        end_leftover_instances();
        forget_runtime();
        SetEnvironmentVariableW(L"MERROWIN_STANDIN_EXIT", nullptr);
    }

    TrustedTestCa trust_;
};

class RuntimeSetup : public RuntimeSetupTest, public testing::WithParamInterface<SetupCase> {};

TEST_P(RuntimeSetup, OnlyAVerifiedBootstrapperRunsAndTheProgramStartsAgainAfterIt) {
    const SetupCase& setup = GetParam();
    auto& stage = serve(setup.served);
    if (setup.standin_exit != nullptr)
        SetEnvironmentVariableW(L"MERROWIN_STANDIN_EXIT", widen(setup.standin_exit).c_str());

    test::Child first(program(), L"");
    ASSERT_TRUE(first.started());
    auto offer = next_box(first.handle());
    ASSERT_TRUE(offer) << "no box";
    EXPECT_NE(offer->text.find(L"WebView2 Runtime"), std::wstring::npos) << narrow(offer->text);
    EXPECT_NE(offer->text.find(L"developer.microsoft.com/microsoft-edge/webview2"), std::wstring::npos);
    ASSERT_NE(GetDlgItem(offer->window, platform::win32::FIRST_BUTTON_ID), nullptr) << "no install button";
    PostMessageW(offer->window, TDM_CLICK_BUTTON, platform::win32::FIRST_BUTTON_ID, 0);

    // The download went to the network stage.
    auto after_offer = next_box(first.handle(), 0, offer->window);
    bool fetched = false;
    for (const auto& request : stage.requests())
        fetched = fetched || request.value("path", "") == bootstrapper_address().path;
    EXPECT_TRUE(fetched);

    if (setup.failure.empty()) {
        // Installed, and started again: the first process ends with 0 and a second one, finding a
        // runtime it cannot start, says so.
        EXPECT_EQ(first.wait(), 0u);
        EXPECT_EQ(runtime_version(), L"stand-in runtime 1.0");
        ASSERT_FALSE(after_offer && after_offer->process == first.id()) << narrow(after_offer->text);
        auto again = after_offer ? after_offer : next_box(nullptr, first.id(), offer->window);
        ASSERT_TRUE(again) << "the program was not started again";
        EXPECT_NE(again->text.find(L"WebView2 Runtime"), std::wstring::npos) << narrow(again->text);
        EXPECT_EQ(GetDlgItem(again->window, platform::win32::FIRST_BUTTON_ID), nullptr) << "offered again";
        HANDLE second = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE,
                                    FALSE, again->process);
        ASSERT_NE(second, nullptr);
        PostMessageW(again->window, TDM_CLICK_BUTTON, IDOK, 0);
        EXPECT_NE(wait_for_end(second), 0u);
        CloseHandle(second);
        return;
    }
    if (!after_offer || after_offer->process != first.id()) {
        // It ran the bootstrapper and started again (or ended): no instance may outlive the test.
        ADD_FAILURE() << "no failure box; the runtime's version: "
                      << narrow(runtime_version().value_or(L"none"));
        auto again = after_offer ? after_offer : next_box(nullptr, first.id(), offer->window);
        if (again) end_process(again->process);
        return;
    }
    EXPECT_NE(after_offer->text.find(setup.failure), std::wstring::npos) << narrow(after_offer->text);
    EXPECT_NE(after_offer->text.find(L"developer.microsoft.com/microsoft-edge/webview2"), std::wstring::npos)
        << narrow(after_offer->text);
    EXPECT_EQ(runtime_version(), std::nullopt) << "the bootstrapper ran";
    PostMessageW(after_offer->window, TDM_CLICK_BUTTON, IDOK, 0);
    DWORD code = first.wait();
    EXPECT_NE(code, 0u);
    EXPECT_NE(code, test::NOT_ENDED);
}

INSTANTIATE_TEST_SUITE_P(
    Bootstrapper, RuntimeSetup,
    testing::Values(SetupCase{"signed", "signed.exe", nullptr, L""},
                    SetupCase{"tampered", "tampered.exe", nullptr,
                              L"the file was changed after it was signed"},
                    SetupCase{"other_signer", "other-signer.exe", nullptr,
                              L"it is signed by \"Someone Else Ltd\", not by \"" +
                                  widen(config::build::WEBVIEW2_BOOTSTRAPPER_SIGNER) + L"\""},
                    SetupCase{"untrusted_ca", "untrusted-ca.exe", nullptr,
                              L"its signature does not lead to a trusted certificate authority"},
                    SetupCase{"unsigned", "unsigned.exe", nullptr, L"the file is not signed"},
                    SetupCase{"not_served", nullptr, nullptr, L"404 Not Found"},
                    SetupCase{"failing", "signed.exe", "5", L"the installer ended with exit code 5 "}),
    [](const testing::TestParamInfo<SetupCase>& info) { return std::string(info.param.name); });

// Run by CTest once per language, as the program tests are (LC_ALL, MERROWIN_EXPECTED_LANGUAGE).
// Its own suite, so that discovery leaves it to the per-language entries.
using RuntimeSetupByLocale = RuntimeSetupTest;
TEST_F(RuntimeSetupByLocale, TheFailureBoxSpeaksTheUsersLanguage) {
    const char* expected = std::getenv("MERROWIN_EXPECTED_LANGUAGE");
    if (expected == nullptr) GTEST_SKIP() << "run by CTest with LC_ALL and MERROWIN_EXPECTED_LANGUAGE";
    serve(nullptr);
    test::Child first(program(), L"");
    ASSERT_TRUE(first.started());
    auto offer = next_box(first.handle());
    ASSERT_TRUE(offer) << "no box";
    PostMessageW(offer->window, TDM_CLICK_BUTTON, platform::win32::FIRST_BUTTON_ID, 0);
    auto failure = next_box(first.handle(), 0, offer->window);
    ASSERT_TRUE(failure) << "no failure box";
    const bool norwegian = std::string_view(expected).starts_with("nb");
    for (const wchar_t* part :
         norwegian ? std::vector<
                         const wchar_t*>{L"WebView2 Runtime kunne ikke lastes ned: the server answered 404 "
                                         L"Not Found",
                                         L"Installer WebView2 Runtime (Evergreen) selv fra "
                                         L"https://developer.microsoft.com/microsoft-edge/webview2/ og start "
                                         L"Merrowin p\u00E5 nytt."}
                   : std::vector<const wchar_t*>{
                         L"The WebView2 Runtime could not be downloaded: the server answered 404 "
                         L"Not Found",
                         L"Install the WebView2 Runtime (Evergreen) yourself from "
                         L"https://developer.microsoft.com/microsoft-edge/webview2/ and start "
                         L"Merrowin again."}) {
        EXPECT_NE(failure->text.find(part), std::wstring::npos) << narrow(part) << " in\n"
                                                                << narrow(failure->text);
    }
    PostMessageW(failure->window, TDM_CLICK_BUTTON, IDOK, 0);
    EXPECT_NE(first.wait(), 0u);
}

}  // namespace
}  // namespace merrowin
