// COM objects without WRL (MinGW has no `implements.h`): IUnknown for an interface, and completion
// and event handlers backed by a std::function, since MinGW has no WRL Callback. QueryInterface
// answers IUnknown, the interface and the bases named, and nothing else; the reference count is
// atomic, as the engine may release a handler on another thread.
#pragma once

#include <unknwn.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <utility>

namespace merrowin::platform::win32 {

template <typename Interface>
using ComPtr = Microsoft::WRL::ComPtr<Interface>;

// IUnknown for `Interface` and the interfaces it derives from (`Bases`, besides IUnknown). Made
// with `new`, one reference held by the maker; deleted with the last Release.
template <typename Interface, typename... Bases>
class ComObject : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (id == __uuidof(IUnknown) || id == __uuidof(Interface) || ((id == __uuidof(Bases)) || ...)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    [[nodiscard]] ULONG references() const { return references_; }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;

private:
    std::atomic<ULONG> references_{1};
};

template <typename Interface, typename Invoke = decltype(&Interface::Invoke)>
class Handler;

template <typename Interface, typename Class, typename... Args>
class Handler<Interface, HRESULT (Class::*)(Args...)> final : public ComObject<Interface> {
public:
    using Function = std::function<HRESULT(Args...)>;

    explicit Handler(Function function) : function_(std::move(function)) {}

    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

private:
    ~Handler() override = default;

    Function function_;
};

// Hands `object`'s one reference, the maker's, to the returned pointer. Not ComPtr::Attach:
// MinGW-w64's adds a reference (Microsoft's does not), so every object made that way would keep
// one reference that nobody releases.
template <typename Interface>
[[nodiscard]] ComPtr<Interface> adopt(Interface* object) {
    ComPtr<Interface> owner;
    *owner.GetAddressOf() = object;
    return owner;
}

// A new handler, owned by the returned pointer.
template <typename Interface>
[[nodiscard]] ComPtr<Interface> make_handler(typename Handler<Interface>::Function function) {
    return adopt<Interface>(new Handler<Interface>(std::move(function)));
}

}  // namespace merrowin::platform::win32
