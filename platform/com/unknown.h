#pragma once
// Reference-counted objects with aggregation (a non-delegating inner unknown) and class factories.
//
// Every live object and every server lock counts towards CanUnloadServer, which a server's
// DllCanUnloadNow answers from.
#include "platform/com/com.h"

#include <atomic>

struct INonDelegatingUnknown {
    virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG NonDelegatingAddRef() = 0;
    virtual ULONG NonDelegatingRelease() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};

// Base of every object of a server. Without an outer unknown the object is its own owner; with one,
// the IUnknown methods of its interfaces go to the owner (COM_DECLARE_IUNKNOWN).
class CUnknown : public INonDelegatingUnknown {
public:
    CUnknown(const char* name, IUnknown* outer);
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;
    virtual ~CUnknown();

    IUnknown* GetOwner() const { return owner_; }
    // The IUnknown of the object itself (the one the outer object of an aggregate holds).
    IUnknown* NonDelegatingUnknown() { return &inner_; }

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

    // Live objects of this server.
    static long ObjectCount();

private:
    struct Inner : IUnknown {
        explicit Inner(CUnknown* object) : object(object) {}
        HRESULT QueryInterface(REFIID iid, void** out) override {
            return object->NonDelegatingQueryInterface(iid, out);
        }
        ULONG AddRef() override { return object->NonDelegatingAddRef(); }
        ULONG Release() override { return object->NonDelegatingRelease(); }
        CUnknown* object;
    };
    Inner inner_;
    IUnknown* owner_;
    std::atomic<ULONG> refs_{0};
};

// Hands out `object` as an interface: adds a reference and stores it. E_POINTER for a null out.
HRESULT GetInterface(IUnknown* object, void** out);

// The IUnknown methods of an interface implemented by a CUnknown, forwarded to its owner.
#define COM_DECLARE_IUNKNOWN                                                                              \
    HRESULT QueryInterface(REFIID iid, void** out) override { return GetOwner()->QueryInterface(iid, out); } \
    ULONG AddRef() override { return GetOwner()->AddRef(); }                                               \
    ULONG Release() override { return GetOwner()->Release(); }

using CreateInstanceFunction = CUnknown* (*)(IUnknown* outer, HRESULT* result);

// A class factory for one creation function. Aggregation is allowed when the caller asks for the
// inner IUnknown, as the aggregation rules require.
class CClassFactory : public IClassFactory {
public:
    explicit CClassFactory(CreateInstanceFunction create);
    virtual ~CClassFactory();
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    HRESULT LockServer(BOOL lock) override;

    static long LockCount();

private:
    CreateInstanceFunction create_;
    std::atomic<ULONG> refs_{1};
};

// True when no object, factory or server lock lives.
bool CanUnloadServer();
