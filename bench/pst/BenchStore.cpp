#include "BenchStore.h"

#include "SupportDouble.h"

#include "KvxMapiStoreProvider.h"

#include <mapiutil.h>
#include <mapix.h>

namespace KvxPstBench {

Logon Open(const std::filesystem::path &path)
{
    Logon l;
    HMODULE module = LoadLibraryW(L"mspst32.dll");
    auto *init = module ? reinterpret_cast<MSPROVIDERINIT *>(reinterpret_cast<void *>(GetProcAddress(module, "MSProviderInit")))
                        : nullptr;
    ULONG version = 0;
    IMSProvider *provider = nullptr;
    if (!init || FAILED(init(module, nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, 0, CURRENT_SPI_VERSION,
                             &version, &provider))) {
        return l;
    }
    l.provider = ComPtr<IMSProvider>(provider);
    auto *support = new KvxPstTest::SupportDouble();
    support->SetPath(path.wstring());
    IMSLogon *logon = nullptr;
    IMsgStore *store = nullptr;
    if (SUCCEEDED(l.provider->Logon(support, 0, nullptr, 0, nullptr, MDB_WRITE | MDB_NO_DIALOG | MDB_OST_LOGON_UNICODE,
                                    nullptr, nullptr, nullptr, nullptr, &logon, &store))) {
        l.logon = ComPtr<IMSLogon>(logon);
        l.store = ComPtr<IMsgStore>(store);
    }
    support->Release();  // the logon keeps its own reference
    return l;
}

ComPtr<IMAPIFolder> OpenFolder(IMsgStore *store, ULONG tag)
{
    LPSPropValue id = nullptr;
    ComPtr<IMAPIFolder> folder;
    if (SUCCEEDED(HrGetOneProp(store, tag, &id))) {
        ULONG type = 0;
        store->OpenEntry(id->Value.bin.cb, reinterpret_cast<LPENTRYID>(id->Value.bin.lpb), nullptr, MAPI_MODIFY, &type,
                         reinterpret_cast<LPUNKNOWN *>(folder.Put()));
    }
    MAPIFreeBuffer(id);
    return folder;
}

Scratch::Scratch(const std::wstring &name)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    m_dir = std::filesystem::path(temp) / (name + L"-" + std::to_wstring(GetCurrentProcessId()));
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);  // process ids repeat under Wine
    std::filesystem::create_directories(m_dir);
}

Scratch::~Scratch()
{
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
}

}  // namespace KvxPstBench
