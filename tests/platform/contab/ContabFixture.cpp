#include "ContabFixture.h"

#include <mapiguid.h>
#include <mapiutil.h>
#include <mspst.h>

#include <cstring>

namespace ContabTest {

namespace {

const GUID kAddressSet = {0x00062004, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const BYTE kOneOffUid[16] = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                             0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};
const BYTE kWrappedUid[16] = {0xC0, 0x91, 0xAD, 0xD3, 0x51, 0x9D, 0xCF, 0x11,
                              0xA4, 0xA9, 0x00, 0xAA, 0x00, 0x47, 0xFA, 0xA4};
const BYTE kContabUid[16] = {0xFD, 0x42, 0xAA, 0x0A, 0x18, 0xC7, 0x1A, 0x10,
                             0xE8, 0x85, 0x0B, 0x65, 0x1C, 0x24, 0x00, 0x00};
constexpr ULONG kSessionFlags = MAPI_EXTENDED | MAPI_UNICODE | MAPI_NO_MAIL | MAPI_NEW_SESSION;

LPTSTR A(const char *s) { return reinterpret_cast<LPTSTR>(const_cast<char *>(s)); }

// The value points at text: it must outlive the value (a temporary string may not be given).
SPropValue TextValue(ULONG tag, const wchar_t *text)
{
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.lpszW = const_cast<wchar_t *>(text);
    return v;
}
SPropValue TextValue(ULONG tag, const std::wstring &text) { return TextValue(tag, text.c_str()); }
SPropValue TextValue(ULONG tag, std::wstring &&text) = delete;

void AppendText(std::vector<BYTE> &out, const std::wstring &text)
{
    const auto *b = reinterpret_cast<const BYTE *>(text.c_str());
    out.insert(out.end(), b, b + (text.size() + 1) * sizeof(wchar_t));
}

}  // namespace

const SPropValue *Rows::Find(ULONG row, ULONG tag) const
{
    if (!p || row >= p->cRows) {
        return nullptr;
    }
    return PpropFindProp(p->aRow[row].lpProps, p->aRow[row].cValues, tag);
}

std::wstring Rows::Text(ULONG row, ULONG tag) const
{
    const SPropValue *v = Find(row, tag);
    return v && PROP_TYPE(v->ulPropTag) == PT_UNICODE ? std::wstring(v->Value.lpszW) : std::wstring();
}

LONG Rows::Long(ULONG row, ULONG tag) const
{
    const SPropValue *v = Find(row, tag);
    return v && PROP_TYPE(v->ulPropTag) == PT_LONG ? v->Value.l : -1;
}

std::vector<BYTE> Rows::Bytes(ULONG row, ULONG tag) const
{
    const SPropValue *v = Find(row, tag);
    return v ? BytesOf(*v) : std::vector<BYTE>();
}

std::vector<BYTE> BytesOf(const SPropValue &v)
{
    if (PROP_TYPE(v.ulPropTag) != PT_BINARY) {
        return {};
    }
    return std::vector<BYTE>(v.Value.bin.lpb, v.Value.bin.lpb + v.Value.bin.cb);
}

std::wstring TextOf(IMAPIProp *object, ULONG tag)
{
    Buffer<SPropValue> v;
    return SUCCEEDED(HrGetOneProp(object, tag, &v)) && PROP_TYPE(v->ulPropTag) == PT_UNICODE
               ? std::wstring(v->Value.lpszW)
               : std::wstring();
}

std::vector<BYTE> BytesOf(IMAPIProp *object, ULONG tag)
{
    Buffer<SPropValue> v;
    return SUCCEEDED(HrGetOneProp(object, tag, &v)) ? BytesOf(*v.p) : std::vector<BYTE>();
}

HRESULT ErrorOf(IMAPIProp *object, ULONG tag)
{
    SizedSPropTagArray(1, tags) = {1, {tag}};
    ULONG count = 0;
    Buffer<SPropValue> v;
    HRESULT hr = object->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &v);
    if (FAILED(hr)) {
        return hr;
    }
    return PROP_TYPE(v->ulPropTag) == PT_ERROR ? v->Value.err : S_OK;
}

LPENTRYID Eid(const std::vector<BYTE> &id) { return reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(id.data())); }

ULONG Cb(const std::vector<BYTE> &id) { return static_cast<ULONG>(id.size()); }

PropertyRestriction::PropertyRestriction(ULONG relop, ULONG tag, const std::wstring &text) : m_text(text)
{
    m_value.ulPropTag = tag;
    m_value.Value.lpszW = m_text.data();
    m_res.rt = RES_PROPERTY;
    m_res.res.resProperty = {relop, tag, &m_value};
}

HRESULT ContabFixture::Logon(ComPtr<IMAPISession> &session)
{
    return MAPILogonEx(0, A(kProfileName), nullptr, kSessionFlags & ~MAPI_UNICODE, session.Put());
}

ComPtr<IAddrBook> ContabFixture::Book(IMAPISession *session)
{
    ComPtr<IAddrBook> book;
    EXPECT_EQ(S_OK, session->OpenAddressBook(0, nullptr, AB_NO_DIALOG, book.Put()));
    return book;
}

ComPtr<IABContainer> ContabFixture::OpenContab(IAddrBook *book)
{
    ULONG type = 0;
    ComPtr<IABContainer> root;
    if (FAILED(book->OpenEntry(0, nullptr, &IID_IABContainer, 0, &type, reinterpret_cast<LPUNKNOWN *>(root.Put())))) {
        return {};
    }
    ComPtr<IMAPITable> table;
    if (FAILED(root->GetHierarchyTable(MAPI_UNICODE, table.Put()))) {
        return {};
    }
    SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_AB_PROVIDER_ID}};
    SPropValue provider{};
    provider.ulPropTag = PR_AB_PROVIDER_ID;
    provider.Value.bin = {sizeof kContabUid, const_cast<BYTE *>(kContabUid)};
    SRestriction res{};
    res.rt = RES_PROPERTY;
    res.res.resProperty = {RELOP_EQ, PR_AB_PROVIDER_ID, &provider};
    Rows rows;
    if (FAILED(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0)) ||
        FAILED(table->FindRow(&res, BOOKMARK_BEGINNING, 0)) || FAILED(table->QueryRows(1, 0, &rows)) ||
        rows->cRows != 1) {
        return {};
    }
    const std::vector<BYTE> id = rows.Bytes(0, PR_ENTRYID);
    ComPtr<IABContainer> contab;
    if (FAILED(root->OpenEntry(Cb(id), Eid(id), &IID_IABContainer, 0, &type,
                               reinterpret_cast<LPUNKNOWN *>(contab.Put())))) {
        return {};
    }
    return contab;
}

ComPtr<IABContainer> ContabFixture::OpenContainer(IABContainer *contab, const std::wstring &name)
{
    ComPtr<IMAPITable> table;
    if (!contab || FAILED(contab->GetHierarchyTable(MAPI_UNICODE, table.Put()))) {
        return {};
    }
    SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_DISPLAY_NAME_W}};
    PropertyRestriction named(RELOP_EQ, PR_DISPLAY_NAME_W, name);
    Rows rows;
    if (FAILED(HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), named.Get(), nullptr, 0,
                              &rows)) ||
        rows->cRows != 1) {
        return {};
    }
    const std::vector<BYTE> id = rows.Bytes(0, PR_ENTRYID);
    ULONG type = 0;
    ComPtr<IABContainer> container;
    if (FAILED(contab->OpenEntry(Cb(id), Eid(id), &IID_IABContainer, 0, &type,
                                 reinterpret_cast<LPUNKNOWN *>(container.Put())))) {
        return {};
    }
    return container;
}

HRESULT ContabFixture::Contents(IABContainer *container, const std::vector<ULONG> &columns, LPSRestriction res,
                                Rows &rows)
{
    ComPtr<IMAPITable> table;
    HRESULT hr = container->GetContentsTable(MAPI_UNICODE, table.Put());
    if (FAILED(hr)) {
        return hr;
    }
    std::vector<BYTE> buffer(CbNewSPropTagArray(columns.size()));
    auto *tags = reinterpret_cast<LPSPropTagArray>(buffer.data());
    tags->cValues = static_cast<ULONG>(columns.size());
    std::copy(columns.begin(), columns.end(), tags->aulPropTag);
    return HrQueryAllRows(table.Get(), tags, res, nullptr, 0, &rows);
}

HRESULT ContabFixture::Register(IABContainer *contab, const std::vector<BYTE> &folderId,
                                const std::wstring &folderName, bool shown)
{
    ComPtr<IMAPIProp> entry;
    HRESULT hr = contab->CreateEntry(0, nullptr, 0, entry.Put());
    if (FAILED(hr)) {
        return hr;
    }
    SPropValue values[7]{};
    values[0].ulPropTag = kFolderIdTag;
    values[0].Value.bin = {Cb(folderId), const_cast<BYTE *>(folderId.data())};
    values[1].ulPropTag = kSupportMaskTag;
    values[1].Value.l = 0x40000;
    values[2] = TextValue(kStoreNameTag, m_storeName);
    values[3] = TextValue(kFolderNameTag, folderName);
    values[4] = TextValue(PR_DISPLAY_NAME_W, folderName);
    values[5].ulPropTag = kShownTag;
    values[5].Value.b = shown;
    values[6].ulPropTag = PR_STORE_ENTRYID;
    values[6].Value.bin = {Cb(m_storeId), m_storeId.data()};
    hr = entry->SetProps(7, values, nullptr);
    return FAILED(hr) ? hr : entry->SaveChanges(KEEP_OPEN_READWRITE);
}

ComPtr<IMAPIFolder> ContabFixture::NewContactFolder(IMsgStore *store, const std::wstring &name)
{
    const std::vector<BYTE> ipmId = BytesOf(store, PR_IPM_SUBTREE_ENTRYID);
    ULONG type = 0;
    ComPtr<IMAPIFolder> ipm;
    EXPECT_EQ(S_OK, store->OpenEntry(Cb(ipmId), Eid(ipmId), &IID_IMAPIFolder, MAPI_MODIFY, &type,
                                     reinterpret_cast<LPUNKNOWN *>(ipm.Put())));
    ComPtr<IMAPIFolder> folder;
    if (!ipm || FAILED(ipm->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(name.c_str())),
                                         nullptr, nullptr, MAPI_UNICODE, folder.Put()))) {
        ADD_FAILURE() << "cannot make the folder";
        return {};
    }
    SPropValue cls = TextValue(PR_CONTAINER_CLASS_W, L"IPF.Contact");
    EXPECT_EQ(S_OK, HrSetOneProp(folder.Get(), &cls));
    return folder;
}

std::vector<ULONG> ContabFixture::AddressTags(IMAPIProp *object, const std::vector<LONG> &ids, ULONG type)
{
    std::vector<MAPINAMEID> names(ids.size());
    std::vector<LPMAPINAMEID> list;
    for (size_t i = 0; i < ids.size(); ++i) {
        names[i].lpguid = const_cast<GUID *>(&kAddressSet);
        names[i].ulKind = MNID_ID;
        names[i].Kind.lID = ids[i];
        list.push_back(&names[i]);
    }
    LPSPropTagArray tags = nullptr;
    EXPECT_EQ(S_OK, object->GetIDsFromNames(static_cast<ULONG>(list.size()), list.data(), MAPI_CREATE, &tags));
    std::vector<ULONG> out;
    for (ULONG i = 0; tags && i < tags->cValues; ++i) {
        out.push_back(PROP_TAG(type, PROP_ID(tags->aulPropTag[i])));
    }
    MAPIFreeBuffer(tags);
    return out;
}

std::vector<BYTE> ContabFixture::AddContact(IMAPIFolder *folder, const std::wstring &name,
                                            const std::vector<std::wstring> &addresses,
                                            const std::vector<SPropValue> &more, bool slotNames)
{
    ComPtr<IMessage> message;
    EXPECT_EQ(S_OK, folder->CreateMessage(nullptr, 0, message.Put()));
    if (!message) {
        return {};
    }
    const std::vector<ULONG> slots =
        AddressTags(message.Get(), {0x8080, 0x8082, 0x8083, 0x8090, 0x8092, 0x8093, 0x80A0, 0x80A2, 0x80A3},
                    PT_UNICODE);
    std::vector<std::wstring> displays;
    for (const auto &a : addresses) {
        displays.push_back(name + L" (" + a + L")");
    }
    std::vector<SPropValue> values = {TextValue(PR_MESSAGE_CLASS_W, L"IPM.Contact"), TextValue(PR_DISPLAY_NAME_W, name),
                                      TextValue(PR_SUBJECT_W, name)};
    for (size_t s = 0; s < addresses.size() && s < 3 && slots.size() == 9; ++s) {
        if (addresses[s].empty()) {
            continue;
        }
        if (slotNames) {
            values.push_back(TextValue(slots[s * 3], displays[s]));
        }
        values.push_back(TextValue(slots[s * 3 + 1], L"SMTP"));
        values.push_back(TextValue(slots[s * 3 + 2], addresses[s]));
    }
    values.insert(values.end(), more.begin(), more.end());
    EXPECT_EQ(S_OK, message->SetProps(static_cast<ULONG>(values.size()), values.data(), nullptr));
    EXPECT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
    return BytesOf(message.Get(), PR_ENTRYID);
}

std::vector<BYTE> ContabFixture::AddList(IMAPIFolder *folder, const std::wstring &name,
                                         const std::vector<std::vector<BYTE>> &members)
{
    ComPtr<IMessage> message;
    EXPECT_EQ(S_OK, folder->CreateMessage(nullptr, 0, message.Put()));
    if (!message) {
        return {};
    }
    const ULONG membersTag = AddressTags(message.Get(), {0x8055}, PT_MV_BINARY).at(0);
    std::vector<SBinary> bins;
    for (const auto &m : members) {
        bins.push_back({Cb(m), const_cast<BYTE *>(m.data())});
    }
    SPropValue values[4] = {TextValue(PR_MESSAGE_CLASS_W, L"IPM.DistList"), TextValue(PR_DISPLAY_NAME_W, name),
                            TextValue(PR_SUBJECT_W, name), {}};
    values[3].ulPropTag = membersTag;
    values[3].Value.MVbin = {static_cast<ULONG>(bins.size()), bins.data()};
    EXPECT_EQ(S_OK, message->SetProps(4, values, nullptr));
    EXPECT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
    return BytesOf(message.Get(), PR_ENTRYID);
}

std::vector<BYTE> ContabFixture::OneOff(const std::wstring &name, const std::wstring &address)
{
    std::vector<BYTE> id(4, 0);
    id.insert(id.end(), kOneOffUid, kOneOffUid + sizeof kOneOffUid);
    const BYTE version[2] = {0, 0};
    const BYTE flags[2] = {0x01, 0x80};  // no rich information, Unicode
    id.insert(id.end(), version, version + 2);
    id.insert(id.end(), flags, flags + 2);
    AppendText(id, name);
    AppendText(id, L"SMTP");
    AppendText(id, address);
    return id;
}

std::vector<BYTE> ContabFixture::Wrapped(BYTE type, const std::vector<BYTE> &inner)
{
    std::vector<BYTE> id(4, 0);
    id.insert(id.end(), kWrappedUid, kWrappedUid + sizeof kWrappedUid);
    id.push_back(type);
    id.insert(id.end(), inner.begin(), inner.end());
    return id;
}

void ContabFixture::OpenStore(ComPtr<IMAPISession> &session, ComPtr<IMsgStore> &store)
{
    ASSERT_EQ(S_OK, Logon(session));
    ASSERT_EQ(S_OK, session->OpenMsgStore(0, Cb(m_storeId), Eid(m_storeId), nullptr, MDB_WRITE | MDB_NO_DIALOG,
                                          store.Put()));
}

void ContabFixture::SetUp()
{
    ASSERT_EQ(S_OK, m_mapi.hr);
    KvxPstTest::PstProfile profile(kProfileName);
    ASSERT_EQ(S_OK, profile.Create());
    const std::string path = (m_dir / L"contacts.kdb").string();
    SPropValue pstPath{};
    pstPath.ulPropTag = PR_PST_PATH;
    pstPath.Value.lpszA = const_cast<char *>(path.c_str());
    ASSERT_EQ(S_OK, profile.Configure(1, &pstPath));
    {
        ComPtr<IProfAdmin> admin;
        ComPtr<IMsgServiceAdmin> services;
        ASSERT_EQ(S_OK, MAPIAdminProfiles(0, admin.Put()));
        ASSERT_EQ(S_OK, admin->AdminServices(A(kProfileName), nullptr, 0, 0, services.Put()));
        ASSERT_EQ(S_OK, services->CreateMsgService(A("CONTAB"), nullptr, 0, 0));
    }
    ComPtr<IMAPISession> session;
    ComPtr<IMsgStore> store;
    ASSERT_EQ(S_OK, profile.OpenStore(session, store));
    m_storeId = BytesOf(store.Get(), PR_ENTRYID);
    m_storeName = TextOf(store.Get(), PR_DISPLAY_NAME_W);
    ComPtr<IMAPIFolder> gal = NewContactFolder(store.Get(), kGalName);
    ASSERT_TRUE(gal);
    m_galId = BytesOf(gal.Get(), PR_ENTRYID);
    const std::wstring department = L"Sales", title = L"Manager", phone = L"+1 555 0100";
    m_annId = AddContact(gal.Get(), L"Ann Lee", {L"ann.lee@example.com", L"ann.lee@work.example", L"al@home.example"},
                         {TextValue(PR_DEPARTMENT_NAME_W, department), TextValue(PR_TITLE_W, title),
                          TextValue(PR_BUSINESS_TELEPHONE_NUMBER_W, phone)});
    m_roomId = AddContact(gal.Get(), L"Board Room (Location)", {L"boardroom@example.com"}, {}, false);
    m_goneId = AddContact(gal.Get(), L"Former Colleague", {L"former@example.com"});
    m_guest = OneOff(L"Guest Speaker", L"guest@partner.example");
    m_listId = AddList(gal.Get(), L"Project Team",
                       {Wrapped(0xC3, m_annId), Wrapped(KvxContab::ContabIds::kWrappedOneOff, m_guest), Wrapped(0xC3, m_goneId)});
    KvxPstTest::EntryList gone({m_goneId});
    ASSERT_EQ(S_OK, gal->DeleteMessages(gone.Get(), 0, nullptr, 0));
    ComPtr<IABContainer> contab = OpenContab(Book(session.Get()).Get());
    ASSERT_TRUE(contab);
    ASSERT_EQ(S_OK, Register(contab.Get(), m_galId, kGalName));
    session->Logoff(0, 0, 0);
}

void ContabFixture::TearDown() {}

void ContabSessionFixture::SetUp()
{
    ContabFixture::SetUp();
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_EQ(S_OK, Logon(m_session));
    m_book = Book(m_session.Get());
    m_contab = OpenContab(m_book.Get());
    ASSERT_TRUE(m_contab);
    m_gal = OpenContainer(m_contab.Get(), kGalName);
    ASSERT_TRUE(m_gal);
}

}  // namespace ContabTest
