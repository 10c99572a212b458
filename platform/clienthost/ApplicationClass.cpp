#include "ApplicationClass.h"

#include "ClientHost.h"
#include "KvxClientIds.h"
#include "common/ComObject.h"
#include "common/HResultError.h"

namespace KvxClient {

using KvxPlatform::HResultError;

namespace {

constexpr wchar_t kProgId[] = L"Outlook.Application";

// Creates the running host's Application, on the host's thread (other apartments reach it
// through a proxy).
class ApplicationFactory final : public KvxPlatform::ComObject<ApplicationFactory, IClassFactory> {
public:
    static constexpr HRESULT kNullOutPointer = E_POINTER;
    static bool Answers(REFIID riid) { return riid == IID_IClassFactory; }

    STDMETHODIMP CreateInstance(IUnknown *outer, REFIID riid, void **object) override
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (outer) {
            return CLASS_E_NOAGGREGATION;
        }
        std::shared_ptr<ClientHost> host = ClientHost::Current();
        if (!host || !host->Running()) {
            return CO_E_SERVER_STOPPING;
        }
        if (!host->OnThread()) {
            return RPC_E_WRONG_THREAD;
        }
        ComPtr<IDispatch> application(host->ApplicationObject());
        return application ? application->QueryInterface(riid, object) : CO_E_SERVER_STOPPING;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

bool KeyExists(const std::wstring &path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

}  // namespace

ApplicationClass::ApplicationClass(int major)
{
    wchar_t clsid[40] = {};
    StringFromGUID2(CLSID_OlkApplication, clsid, 40);
    const std::wstring versioned = std::wstring(kProgId) + L"." + std::to_wstring(major);
    try {
        Set(std::wstring(kProgId) + L"\\CLSID", clsid);
        Set(std::wstring(kProgId) + L"\\CurVer", versioned);
        Set(versioned + L"\\CLSID", clsid);
        ComPtr<ApplicationFactory> factory(new ApplicationFactory());
        HResultError::Check(CoRegisterClassObject(CLSID_OlkApplication, factory.Get(), CLSCTX_LOCAL_SERVER,
                                                  REGCLS_MULTIPLEUSE, &m_cookie));
    } catch (...) {
        PutBack();
        throw;
    }
}

ApplicationClass::~ApplicationClass()
{
    CoRevokeClassObject(m_cookie);
    PutBack();
}

void ApplicationClass::Set(const std::wstring &path, const std::wstring &text)
{
    Saved saved{path};
    for (std::wstring key = path; !key.empty() && !KeyExists(key);) {
        saved.createdKeys.push_back(key);
        const size_t cut = key.rfind(L'\\');
        key = cut == std::wstring::npos ? std::wstring() : key.substr(0, cut);
    }
    DWORD size = 0;
    if (RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), nullptr, RRF_RT_ANY | RRF_NOEXPAND, &saved.type, nullptr,
                     &size) == ERROR_SUCCESS) {
        std::vector<BYTE> data(size);
        if (RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), nullptr, RRF_RT_ANY | RRF_NOEXPAND, &saved.type,
                         data.data(), &size) == ERROR_SUCCESS) {
            data.resize(size);
            saved.data = std::move(data);
        }
    }
    m_saved.push_back(std::move(saved));  // before the change, so that a failed one is put back too
    HResultError::CheckWin32(RegSetKeyValueW(HKEY_CLASSES_ROOT, path.c_str(), nullptr, REG_SZ, text.c_str(),
                                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))));
}

void ApplicationClass::PutBack()
{
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->data) {
            RegSetKeyValueW(HKEY_CLASSES_ROOT, it->path.c_str(), nullptr, it->type, it->data->data(),
                            static_cast<DWORD>(it->data->size()));
            continue;
        }
        RegDeleteKeyValueW(HKEY_CLASSES_ROOT, it->path.c_str(), nullptr);
        for (const std::wstring &created : it->createdKeys) {
            RegDeleteKeyW(HKEY_CLASSES_ROOT, created.c_str());  // fails, as it should, for a key that got more
        }
    }
    m_saved.clear();
}

}  // namespace KvxClient
