// COM on the calling thread for as long as a ComScope lives: ShellExecute and the shell's folder
// calls may use COM, and a thread of the task runtime has not set it up.
#pragma once

#include <windows.h>

#include <objbase.h>

namespace merrowin::platform::win32 {

class ComScope {
public:
    ComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComScope() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

    // A thread that already runs COM in another mode still can use it.
    [[nodiscard]] bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }
    [[nodiscard]] HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

}  // namespace merrowin::platform::win32
