// The Debian package as a user meets it: installed with apt (so its computed dependencies must be
// enough), started from its menu entry, its window matched to that entry, closed, and removed
// without a trace. Installing needs root; the test leaves a machine alone where the program is
// installed already.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "config/config.h"
#include "harness.h"
#include "updater/target_platform.h"

namespace merrowin::e2e {
namespace {

namespace fs = std::filesystem;

const std::string PACKAGE_FILE = MERROWIN_DEBIAN_PACKAGE;
const fs::path INSTALLED_MARK = MERROWIN_PACKAGE_INSTALLED_MARK;
const std::string IDENTIFIER(config::APP_IDENTIFIER);
const std::string DESKTOP_ENTRY = "/usr/share/applications/" + IDENTIFIER + ".desktop";

bool installed() { return run("dpkg-query -W -f='${Status}' merrowin-desktop 2>/dev/null") == "install ok installed"; }

// The paths the package holds, from the package file itself.
std::vector<fs::path> package_paths() {
    std::vector<fs::path> paths;
    std::istringstream listing(run("dpkg-deb --fsys-tarfile '" + PACKAGE_FILE + "' | tar -t"));
    for (std::string line; std::getline(listing, line);) {
        if (line.starts_with("./")) line.erase(0, 1);
        while (line.size() > 1 && line.back() == '/') line.pop_back();
        if (line != "." && !line.empty()) paths.emplace_back(line);
    }
    return paths;
}

// Installs the package for the scope and removes it afterwards, whatever the test saw. The mark
// lets the test suite's clean-up step remove it should this process die before.
class InstalledPackage {
public:
    InstalledPackage() {
        std::ofstream(INSTALLED_MARK) << PACKAGE_FILE << "\n";
        output_ = run("apt-get install -y -q -o DPkg::Lock::Timeout=300 --no-install-recommends '" + PACKAGE_FILE +
                      "' 2>&1");
    }
    ~InstalledPackage() {
        auto removal = run("apt-get remove --purge -y -q -o DPkg::Lock::Timeout=300 merrowin-desktop 2>&1");
        if (installed()) {
            ADD_FAILURE() << "the package could not be removed:\n" << removal;
        } else {
            fs::remove(INSTALLED_MARK);
        }
    }
    InstalledPackage(const InstalledPackage&) = delete;
    InstalledPackage& operator=(const InstalledPackage&) = delete;
    [[nodiscard]] const std::string& output() const { return output_; }

private:
    std::string output_;
};

// The shell started through the desktop is no child of this test; as the nearest subreaper the
// test inherits it once the launcher has gone, so it can wait for its end, and kills it if a
// check failed before the window was closed.
class AdoptedProcess {
public:
    explicit AdoptedProcess(pid_t pid) : pid_(pid) {}
    ~AdoptedProcess() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            eventually([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; });
        }
    }
    AdoptedProcess(const AdoptedProcess&) = delete;
    AdoptedProcess& operator=(const AdoptedProcess&) = delete;
    [[nodiscard]] std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
        int status = 0;
        if (!eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout)) return std::nullopt;
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_;
    bool ended_ = false;
};

std::string regex_quoted(const std::string& text) {
    std::string quoted;
    for (char c : text) {
        if (c == '.') quoted += '\\';
        quoted += c;
    }
    return quoted;
}

TEST(PackageEndToEnd, InstallsWithAptStartsFromItsMenuEntryAndLeavesNoFileBehind) {
    if (geteuid() != 0) GTEST_SKIP() << "installing a package needs root";
    if (installed()) GTEST_SKIP() << "merrowin-desktop is installed on this machine; the test does not replace it";
    ASSERT_TRUE(fs::exists(PACKAGE_FILE)) << PACKAGE_FILE;
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

    auto paths = package_paths();
    ASSERT_FALSE(paths.empty());
    std::set<fs::path> existed;
    for (const auto& path : paths) {
        if (fs::exists(fs::symlink_status(path))) existed.insert(path);
    }
    ASSERT_FALSE(existed.contains("/usr/bin/merrowin-desktop"));

    {
        InstalledPackage package;
        ASSERT_TRUE(installed()) << package.output();
        auto depends = run("dpkg-query -W -f='${Depends}' merrowin-desktop");
        EXPECT_NE(depends.find("libwebkit2gtk-4.1-0"), std::string::npos) << depends;

        // The packaged program names its installer kind, so updates look for the Debian package.
        std::string marked(updater::INSTALLER_KIND_MARKER_PREFIX);
        marked += "deb";
        marked.resize(updater::INSTALLER_KIND_MARKER_SIZE, '\0');
        auto program = read_file("/usr/bin/merrowin-desktop");
        EXPECT_NE(program.find(marked), std::string::npos);
        EXPECT_EQ(program.find(updater::INSTALLER_KIND_MARKER_AS_BUILT), std::string::npos);
        EXPECT_NE(read_file(DESKTOP_ENTRY).find("\nStartupWMClass=" + IDENTIFIER + "\n"), std::string::npos);

        Sandbox sandbox;
        WebApp app;
        app.set_page("/", test_page("Books", "report('loaded', {href: location.href});"));
        ShellProcess launcher(sandbox, sandbox.environment(), {"gio", "launch", DESKTOP_ENTRY});
        auto launched = launcher.wait();
        ASSERT_TRUE(launched);
        ASSERT_EQ(launched->status, 0) << launched->err;

        auto loaded = app.wait_report("loaded", 30s);
        ASSERT_TRUE(loaded) << "the installed shell loads the test web app";
        EXPECT_EQ((*loaded)["href"], "http://127.0.0.1:47800/");

        std::string window;
        ASSERT_TRUE(eventually(
            [&] {
                std::istringstream ids(run("xdotool search --onlyvisible --classname '^" + regex_quoted(IDENTIFIER) +
                                           "$' 2>/dev/null"));
                return static_cast<bool>(std::getline(ids, window));
            },
            20s))
            << "a visible window whose class is the desktop entry's StartupWMClass";
        EXPECT_EQ(run("xprop -id " + window + " WM_CLASS"),
                  "WM_CLASS(STRING) = \"" + IDENTIFIER + "\", \"" + IDENTIFIER + "\"");
        pid_t pid = std::stoi(run("xdotool getwindowpid " + window));
        AdoptedProcess shell(pid);
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"), "/usr/bin/merrowin-desktop");

        run("wmctrl -i -c " + window);
        auto exit = shell.wait_exit(20s);
        ASSERT_TRUE(exit) << "closing the window ends the shell";
        EXPECT_EQ(*exit, 0);
    }

    EXPECT_FALSE(installed());
    for (const auto& path : paths) {
        EXPECT_EQ(fs::exists(fs::symlink_status(path)), existed.contains(path)) << path;
    }
}

}  // namespace
}  // namespace merrowin::e2e
