// The COM plumbing of the context-menu library: module counts, the class factory, the
// four exports and the registry entries they write and remove.
#include "module.h"
#include "shell_extension_ids.h"
#include "uploader_shell_ext.h"

#include <windows.h>
#include <olectl.h>
#include <unknwn.h>

#include <atomic>
#include <new>
#include <string>

namespace shell_extension {
namespace {

// Set by DllMain before anything else runs. modulePath depends on it: with a null handle
// GetModuleFileNameW would name the host program, and that path would be registered as the server.
HINSTANCE module = nullptr;
// Atomic because objects may be created and released on different threads while COM asks
// DllCanUnloadNow.
std::atomic<long> liveObjects{0};
std::atomic<long> serverLocks{0};

// One factory for the one class; it lives as long as the library, so it counts nothing.
class ClassFactory final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        // No AddRef goes with the pointer handed out, since the factory's count is a constant.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed answers that are never zero: the factory is a static object and must not be deleted. A
    // client holding just a factory pointer therefore doesn't keep the library loaded; it needs
    // LockServer for that.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        auto* extension = new (std::nothrow) UploaderFTPShellExt;
        if (extension == nullptr)
            return E_OUTOFMEMORY;
        // The new object starts with one reference held here. On success the count goes 1, 2, then
        // 1 after the Release; on failure it goes from 1 to 0 and the object is gone.
        const HRESULT result = extension->QueryInterface(riid, object);
        extension->Release(); // the caller holds the only reference now, or none
        return result;
    }
    STDMETHODIMP LockServer(BOOL lock) override
    {
        if (lock)
            ++serverLocks;
        else
            --serverLocks;
        return S_OK;
    }
};

ClassFactory factory;

// Sets the default value (name null) or a named text value; a failed write is reported,
// since a half registration must not be taken for a whole one.
bool setText(HKEY root, const std::wstring& keyPath, const wchar_t* name,
             const std::wstring& value)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    // The size is in bytes and includes the terminator: "Apartment" has 9 characters, so (9 + 1) *
    // 2 = 20 bytes are written.
    const LSTATUS status =
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

// Removes a key with everything below it; a key that is already gone counts as removed.
bool removeTree(HKEY root, const std::wstring& keyPath)
{
    const LSTATUS status = RegDeleteTreeW(root, keyPath.c_str());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

std::wstring classKeyPath()
{
    return std::wstring(L"CLSID\\") + classIdText;
}

std::wstring modulePath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        // A truncated path comes back with a length equal to the buffer size, so only a smaller
        // length proves the path is whole. Otherwise the buffer doubles, 260 to 520 and so on, and
        // the call is repeated.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

bool registerServer()
{
    // Found out before the first write, so a failure here leaves the registry untouched.
    const std::wstring path = modulePath();
    if (path.empty())
        return false;
    const std::wstring classKey = classKeyPath();
    const std::wstring versionIndependent = versionIndependentProgId;
    const std::wstring versioned = progId;
    bool ok = true;
    // The &= doesn't short-circuit: the remaining entries are still written after a failed one,
    // and the result is true only if all succeeded.
    ok &= setText(HKEY_CLASSES_ROOT, versioned, nullptr, classDescription);
    ok &= setText(HKEY_CLASSES_ROOT, versioned + L"\\CLSID", nullptr, classIdText);
    ok &= setText(HKEY_CLASSES_ROOT, versionIndependent, nullptr, classDescription);
    ok &= setText(HKEY_CLASSES_ROOT, versionIndependent + L"\\CLSID", nullptr, classIdText);
    ok &= setText(HKEY_CLASSES_ROOT, versionIndependent + L"\\CurVer", nullptr, versioned);
    ok &= setText(HKEY_CLASSES_ROOT, classKey, nullptr, classDescription);
    ok &= setText(HKEY_CLASSES_ROOT, classKey + L"\\ProgID", nullptr, versioned);
    ok &= setText(HKEY_CLASSES_ROOT, classKey + L"\\VersionIndependentProgID", nullptr,
                  versionIndependent);
    ok &= setText(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32", nullptr, path);
    ok &= setText(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32", L"ThreadingModel",
                  threadingModel);
    ok &= setText(HKEY_CLASSES_ROOT, classKey + L"\\TypeLib", nullptr, typeLibraryIdText);
    // The shell's handler lists point at the class last, once the class's own keys have been dealt
    // with; unregisterServer goes the other way and takes the handlers out first.
    for (const wchar_t* parent : handlerParents)
        ok &= setText(HKEY_CLASSES_ROOT, std::wstring(parent) + L"\\" + handlerName, nullptr,
                      classIdText);
    return ok;
}

bool unregisterServer()
{
    bool ok = true;
    // Only our own entries: the handler lists and the class root belong to everyone.
    for (const wchar_t* parent : handlerParents)
        ok &= removeTree(HKEY_CLASSES_ROOT, std::wstring(parent) + L"\\" + handlerName);
    ok &= removeTree(HKEY_CLASSES_ROOT, classKeyPath());
    ok &= removeTree(HKEY_CLASSES_ROOT, progId);
    ok &= removeTree(HKEY_CLASSES_ROOT, versionIndependentProgId);
    return ok;
}

} // namespace

HINSTANCE moduleInstance()
{
    return module;
}

void objectCreated()
{
    ++liveObjects;
}

void objectDestroyed()
{
    --liveObjects;
}

} // namespace shell_extension

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        shell_extension::module = instance;
        // DllMain does nothing for threads, so the notifications about them are switched off.
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID classId, REFIID riid, LPVOID* object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (!IsEqualCLSID(classId, shell_extension::classId))
        return CLASS_E_CLASSNOTAVAILABLE;
    return shell_extension::factory.QueryInterface(riid, object);
}

STDAPI DllCanUnloadNow()
{
    // Both counts must be zero. Unloading earlier would pull the code from under a live object or
    // a client that locked the server.
    return shell_extension::liveObjects == 0 && shell_extension::serverLocks == 0 ? S_OK
                                                                                 : S_FALSE;
}

STDAPI DllRegisterServer()
{
    // One failed entry is enough for an error code, which is how regsvr32 learns of it.
    return shell_extension::registerServer() ? S_OK : SELFREG_E_CLASS;
}

STDAPI DllUnregisterServer()
{
    return shell_extension::unregisterServer() ? S_OK : SELFREG_E_CLASS;
}

} // extern "C"
