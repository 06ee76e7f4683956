/*
 * Counts references for objects and class factories, and keeps the process-wide tallies that
 * CanUnloadServer tests. A factory's CreateInstance runs the stored creation function, holds a
 * temporary reference while it queries for the wanted interface, then drops it. Objects begin with
 * no references and factories with one, so whoever constructs an object directly must add the
 * first.
 */
#include "platform/com/unknown.h"

#include <new>

namespace {
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};
std::atomic<long> g_factories{0};
} // namespace

CUnknown::CUnknown(const char*, IUnknown* outer) : inner_(this), owner_(outer ? outer : &inner_) {
    ++g_objects;
}

CUnknown::~CUnknown() { --g_objects; }

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    if (iid == IID_IUnknown)
        return GetInterface(&inner_, out);
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() { return ++refs_; }

ULONG CUnknown::NonDelegatingRelease() {
    const ULONG left = --refs_;
    if (left == 0) {
        // A destructor that hands out and drops references to itself must not free it twice.
        refs_ = 1;
        delete this;
    }
    return left;
}

long CUnknown::ObjectCount() { return g_objects; }

HRESULT GetInterface(IUnknown* object, void** out) {
    if (!out)
        return E_POINTER;
    *out = object;
    object->AddRef();
    return S_OK;
}

CClassFactory::CClassFactory(CreateInstanceFunction create) : create_(create) { ++g_factories; }
CClassFactory::~CClassFactory() { --g_factories; }

HRESULT CClassFactory::QueryInterface(REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory)
        return GetInterface(this, out);
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG CClassFactory::AddRef() { return ++refs_; }

ULONG CClassFactory::Release() {
    const ULONG left = --refs_;
    if (left == 0)
        delete this;
    return left;
}

HRESULT CClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (outer && iid != IID_IUnknown)
        return CLASS_E_NOAGGREGATION;
    HRESULT hr = S_OK;
    CUnknown* object = create_(outer, &hr);
    if (!object)
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    // The object has no references yet, so it is deleted directly; a release would take its
    // unsigned count below zero.
    if (FAILED(hr)) {
        delete object;
        return hr;
    }
    // This reference makes the count 1, a successful query makes it 2 and the release leaves 1 for
    // the caller. When the query fails, the same release reaches 0 and deletes the object.
    object->NonDelegatingAddRef();
    hr = object->NonDelegatingQueryInterface(iid, out);
    object->NonDelegatingRelease();
    return hr;
}

HRESULT CClassFactory::LockServer(BOOL lock) {
    if (lock)
        ++g_locks;
    else
        --g_locks;
    return S_OK;
}

long CClassFactory::LockCount() { return g_locks; }

bool CanUnloadServer() { return g_objects == 0 && g_locks == 0 && g_factories == 0; }
