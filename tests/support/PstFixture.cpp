#include "PstFixture.h"

#include <mapiguid.h>

namespace KvxPstTest {

MSPROVIDERINIT *Provider::Entry()
{
    static HMODULE module = LoadLibraryW(L"mspst32.dll");
    static auto *entry = module ? reinterpret_cast<MSPROVIDERINIT *>(reinterpret_cast<void *>(GetProcAddress(module, "MSProviderInit"))) : nullptr;
    return entry;
}

ComPtr<IMSProvider> Provider::Create()
{
    MSPROVIDERINIT *init = Entry();
    if (!init) {
        return {};
    }
    ULONG version = 0;
    IMSProvider *provider = nullptr;
    if (FAILED(init(GetModuleHandleW(L"mspst32.dll"), nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, 0,
                    CURRENT_SPI_VERSION, &version, &provider))) {
        return {};
    }
    return ComPtr<IMSProvider>(provider);
}

Logon Provider::Open(const std::filesystem::path &path, ULONG flags, bool spooler)
{
    Logon out;
    out.provider = Create();
    if (!out.provider) {
        return out;
    }
    auto *support = new SupportDouble();
    support->SetPath(path.wstring());
    out.support = support;
    IMSLogon *logon = nullptr;
    IMsgStore *store = nullptr;
    if (spooler) {
        out.hr = out.provider->SpoolerLogon(support, 0, nullptr, 0, nullptr, flags, nullptr, 0, nullptr, nullptr, &logon,
                                            &store);
    } else {
        ULONG cbSecurity = 0;
        LPBYTE security = nullptr;
        out.hr = out.provider->Logon(support, 0, nullptr, 0, nullptr, flags, nullptr, &cbSecurity, &security, nullptr,
                                     &logon, &store);
    }
    out.logon = ComPtr<IMSLogon>(logon);
    out.store = ComPtr<IMsgStore>(store);
    support->Release();  // the logon keeps its own reference
    return out;
}

void PstTest::SetUp() { ASSERT_EQ(S_OK, MAPIInitialize(nullptr)); }

void PstTest::TearDown()
{
    m_logon = Logon();
    MAPIUninitialize();
}

Logon &PstTest::Open()
{
    m_logon = Provider::Open(StorePath());
    EXPECT_EQ(S_OK, m_logon.hr);
    return m_logon;
}

std::vector<BYTE> PstTest::Binary(IMAPIProp *object, ULONG tag)
{
    Buffer<SPropValue> v;
    if (FAILED(HrGetOneProp(object, tag, &v))) {
        return {};
    }
    return std::vector<BYTE>(v->Value.bin.lpb, v->Value.bin.lpb + v->Value.bin.cb);
}

std::wstring PstTest::Text(IMAPIProp *object, ULONG tag)
{
    Buffer<SPropValue> v;
    if (FAILED(HrGetOneProp(object, tag, &v))) {
        return L"<missing>";
    }
    return v->Value.lpszW;
}

LONG PstTest::Long(IMAPIProp *object, ULONG tag)
{
    Buffer<SPropValue> v;
    if (FAILED(HrGetOneProp(object, tag, &v))) {
        return -12345;
    }
    return v->Value.l;
}

HRESULT PstTest::PropError(IMAPIProp *object, ULONG tag)
{
    SizedSPropTagArray(1, tags) = {1, {tag}};
    ULONG n = 0;
    Buffer<SPropValue> v;
    const HRESULT hr = object->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &n, &v);
    if (FAILED(hr)) {
        return hr;
    }
    return PROP_TYPE(v[0].ulPropTag) == PT_ERROR ? v[0].Value.err : S_OK;
}

void PstTest::Set(IMAPIProp *object, const SPropValue &value)
{
    ASSERT_EQ(S_OK, object->SetProps(1, const_cast<SPropValue *>(&value), nullptr));
}

ComPtr<IMAPIFolder> PstTest::OpenFolder(IMsgStore *store, const std::vector<BYTE> &entryId)
{
    ULONG type = 0;
    ComPtr<IMAPIFolder> folder;
    EXPECT_EQ(S_OK, store->OpenEntry(static_cast<ULONG>(entryId.size()),
                                     reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(entryId.data())), &IID_IMAPIFolder,
                                     MAPI_MODIFY, &type, reinterpret_cast<LPUNKNOWN *>(folder.Put())));
    return folder;
}

ComPtr<IMAPIFolder> PstTest::Ipm(IMsgStore *store) { return OpenFolder(store, Binary(store, PR_IPM_SUBTREE_ENTRYID)); }

ComPtr<IMAPIFolder> PstTest::NewFolder(IMAPIFolder *parent, const std::wstring &name)
{
    ComPtr<IMAPIFolder> folder;
    EXPECT_EQ(S_OK, parent->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(name.c_str())),
                                         nullptr, nullptr, MAPI_UNICODE, folder.Put()));
    return folder;
}

ComPtr<IMessage> PstTest::NewMessage(IMAPIFolder *folder, ULONG flags)
{
    ComPtr<IMessage> message;
    EXPECT_EQ(S_OK, folder->CreateMessage(nullptr, flags, message.Put()));
    return message;
}

ComPtr<IMessage> PstTest::OpenMessage(IMsgStore *store, const std::vector<BYTE> &entryId, ULONG flags)
{
    ULONG type = 0;
    ComPtr<IMessage> message;
    EXPECT_EQ(S_OK, store->OpenEntry(static_cast<ULONG>(entryId.size()),
                                     reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(entryId.data())), &IID_IMessage,
                                     flags, &type, reinterpret_cast<LPUNKNOWN *>(message.Put())));
    return message;
}

std::vector<std::vector<BYTE>> PstTest::EntryIds(IMAPITable *table, LPSRestriction res)
{
    SizedSPropTagArray(1, cols) = {1, {PR_ENTRYID}};
    LPSRowSet rows = nullptr;
    std::vector<std::vector<BYTE>> out;
    if (FAILED(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&cols), res, nullptr, 0, &rows))) {
        return out;
    }
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SBinary &b = rows->aRow[i].lpProps[0].Value.bin;
        out.emplace_back(b.lpb, b.lpb + b.cb);
    }
    FreeProws(rows);
    return out;
}

void TwoFoldersTest::SetUp()
{
    PstTest::SetUp();
    Open();
    m_ipm = Ipm(m_logon.store.Get());
    m_a = NewFolder(m_ipm.Get(), L"A");
    m_b = NewFolder(m_ipm.Get(), L"B");
}

void TwoFoldersTest::TearDown()
{
    m_a = m_b = m_ipm = ComPtr<IMAPIFolder>();
    PstTest::TearDown();
}

EntryList::EntryList(std::vector<std::vector<BYTE>> ids) : m_ids(std::move(ids))
{
    for (auto &id : m_ids) {
        m_bins.push_back({static_cast<ULONG>(id.size()), id.data()});
    }
    m_list.cValues = static_cast<ULONG>(m_bins.size());
    m_list.lpbin = m_bins.data();
}

ComPtr<IMAPITable> PstTest::Contents(IMAPIFolder *folder, ULONG flags)
{
    ComPtr<IMAPITable> table;
    EXPECT_EQ(S_OK, folder->GetContentsTable(flags, table.Put()));
    return table;
}

void PstTest::SetText(IMAPIProp *object, ULONG tag, const std::wstring &text)
{
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.lpszW = const_cast<wchar_t *>(text.c_str());
    Set(object, v);
}

ComPtr<IMessage> PstTest::SavedMessage(IMAPIFolder *folder, const std::wstring &subject)
{
    ComPtr<IMessage> m = NewMessage(folder);
    SetText(m.Get(), PR_SUBJECT_W, subject);
    EXPECT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
    return m;
}

}  // namespace KvxPstTest
