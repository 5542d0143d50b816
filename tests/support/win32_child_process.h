// Starting and waiting for helper programs in the Win32 and installer tests.
#pragma once

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace merrowin::test {

// A Child's waits end: a helper that hangs fails its test instead of holding the run until CTest's
// own timeout. Far beyond what a start under Wine takes on a loaded machine.
inline constexpr DWORD WAIT_DEADLINE_MS = 30'000;

// What wait() gives for a child that did not end in time (it is ended then).
inline constexpr DWORD NOT_ENDED = 0xFFFFFFFF;

// `program` started with `arguments` (already quoted as its command line wants them). Its waits end
// after `deadline_ms`.
class Child {
public:
    Child(const std::filesystem::path& program, const std::wstring& arguments,
          DWORD deadline_ms = WAIT_DEADLINE_MS)
        : deadline_ms_(deadline_ms) {
        std::wstring command_line = L"\"" + program.wstring() + L"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &info)) {
            CloseHandle(info.hThread);
            process_ = info.hProcess;
            id_ = info.dwProcessId;
        }
    }
    ~Child() {
        if (process_ != nullptr) CloseHandle(process_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    [[nodiscard]] bool started() const { return process_ != nullptr; }
    [[nodiscard]] HANDLE handle() const { return process_; }
    [[nodiscard]] DWORD id() const { return id_; }
    [[nodiscard]] bool running() const {
        return started() && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
    }
    [[nodiscard]] DWORD deadline_ms() const { return deadline_ms_; }

    // Waits for the end and gives the exit code, or NOT_ENDED (also for a child that never started).
    DWORD wait() const {
        if (!started()) {
            ADD_FAILURE() << "the helper did not start";
            return NOT_ENDED;
        }
        if (WaitForSingleObject(process_, deadline_ms_) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "the helper did not end within " << deadline_ms_ << " ms";
            TerminateProcess(process_, NOT_ENDED);
            return NOT_ENDED;
        }
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return code;
    }

private:
    HANDLE process_ = nullptr;
    DWORD id_ = 0;
    DWORD deadline_ms_;
};

// Starts `program` and waits for its end: its exit code, or NOT_ENDED.
inline DWORD run_child(const std::filesystem::path& program, const std::wstring& arguments,
                       DWORD deadline_ms = WAIT_DEADLINE_MS) {
    return Child(program, arguments, deadline_ms).wait();
}

// Waits, serving this thread's windows, until `child` has ended; gives its exit code, or NOT_ENDED.
inline DWORD wait_serving_messages(const Child& child) {
    HANDLE process = child.handle();
    const ULONGLONG deadline = GetTickCount64() + child.deadline_ms();
    for (;;) {
        ULONGLONG now = GetTickCount64();
        DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        DWORD woke = MsgWaitForMultipleObjects(1, &process, FALSE, left, QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0) break;
        if (woke != WAIT_OBJECT_0 + 1) {
            ADD_FAILURE() << "the helper did not end within " << child.deadline_ms() << " ms";
            TerminateProcess(process, NOT_ENDED);
            return NOT_ENDED;
        }
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return code;
}

// The folder of the running test program, where CMake puts the helpers.
inline std::filesystem::path program_folder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path();
}

// Waits until `path` exists (the helper renames it into place complete) and gives its content;
// empty when it did not come in time.
inline std::string wait_for_file(const std::filesystem::path& path) {
    const ULONGLONG deadline = GetTickCount64() + WAIT_DEADLINE_MS;
    while (!std::filesystem::exists(path)) {
        if (GetTickCount64() >= deadline) {
            ADD_FAILURE() << "no " << path << " within " << WAIT_DEADLINE_MS << " ms";
            return {};
        }
        Sleep(20);
    }
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace merrowin::test
