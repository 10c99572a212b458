#include "ClientFixture.h"

#include <gtest/gtest.h>
#include <mapiutil.h>
#include <mspst.h>

#include "PstProfile.h"

namespace KvxClientTest {

const GUID kStoreOwnSet = {0x5EED0001, 0x95A1, 0x4C2E, {0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};

namespace {

const GUID kAppointmentSet = {0x00062002, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID kCommonSet = {0x00062008, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr char kProfile[] = "KvxClientHost";

ULONG Named(IMAPIProp *object, const GUID &set, LONG id, ULONG type)
{
    MAPINAMEID name{const_cast<GUID *>(&set), MNID_ID, {}};
    name.Kind.lID = id;
    LPMAPINAMEID names[] = {&name};
    LPSPropTagArray tags = nullptr;
    ULONG tag = PR_NULL;
    if (SUCCEEDED(object->GetIDsFromNames(1, names, MAPI_CREATE, &tags)) && tags->cValues == 1) {
        tag = CHANGE_PROP_TYPE(tags->aulPropTag[0], type);
    }
    MAPIFreeBuffer(tags);
    return tag;
}

Bytes EntryIdOf(IMAPIProp *object)
{
    LPSPropValue value = nullptr;
    Bytes id;
    if (SUCCEEDED(HrGetOneProp(object, PR_ENTRYID, &value))) {
        id.assign(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
    }
    MAPIFreeBuffer(value);
    return id;
}

SPropValue Binary(ULONG tag, const Bytes &bytes)
{
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.bin.cb = static_cast<ULONG>(bytes.size());
    v.Value.bin.lpb = const_cast<BYTE *>(bytes.data());
    return v;
}

}  // namespace

std::wstring Hex(const Bytes &bytes)
{
    static const wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring text;
    for (BYTE b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

Bytes FromHex(const std::wstring &text)
{
    Bytes bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<BYTE>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

ClientFixture::ClientFixture(int major, bool start)
{
    m_com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    m_host = std::make_unique<Korvex::Test::OutlookHost>(major);  // MAPI initialised from here
    KvxPstTest::PstProfile profile(kProfile);
    EXPECT_EQ(S_OK, profile.Create());
    const std::string path = (m_dir.Path() / "client.pst").string();
    SPropValue props[2]{};
    props[0].ulPropTag = PR_PST_PATH;
    props[0].Value.lpszA = const_cast<char *>(path.c_str());
    props[1].ulPropTag = PR_DISPLAY_NAME_W;
    props[1].Value.lpszW = const_cast<wchar_t *>(kStoreName);
    EXPECT_EQ(S_OK, profile.Configure(2, props));

    m_host->UseProfile(kProfile);
    EXPECT_EQ(S_OK, m_host->Logon());
    {
        ComPtr<IProfSect> section = profile.ProviderSection();
        LPSPropValue id = nullptr;
        EXPECT_EQ(S_OK, HrGetOneProp(section.Get(), PR_ENTRYID, &id));
        EXPECT_EQ(S_OK, Session()->SetDefaultStore(MAPI_DEFAULT_STORE, id->Value.bin.cb,
                                                   reinterpret_cast<LPENTRYID>(id->Value.bin.lpb)));
        MAPIFreeBuffer(id);
    }
    EXPECT_EQ(S_OK, m_host->OpenDefaultStore());

    // The folders, with the special ones named where the client looks for them.
    LPSPropValue subtree = nullptr;
    EXPECT_EQ(S_OK, HrGetOneProp(Store(), PR_IPM_SUBTREE_ENTRYID, &subtree));
    ComPtr<IMAPIFolder> top = Folder(Bytes(subtree->Value.bin.lpb, subtree->Value.bin.lpb + subtree->Value.bin.cb));
    MAPIFreeBuffer(subtree);
    inbox = MakeFolder(top.Get(), L"Inbox", L"IPF.Note");
    sub = MakeFolder(Folder(inbox).Get(), L"Sub", L"IPF.Note");
    drafts = MakeFolder(top.Get(), L"Drafts", L"IPF.Note");
    calendar = MakeFolder(top.Get(), L"Calendar", L"IPF.Appointment");
    contacts = MakeFolder(top.Get(), L"Contacts", L"IPF.Contact");
    EXPECT_EQ(S_OK, Store()->SetReceiveFolder(reinterpret_cast<LPTSTR>(const_cast<char *>("IPM.Note")), 0,
                                              static_cast<ULONG>(inbox.size()),
                                              reinterpret_cast<LPENTRYID>(inbox.data())));
    std::vector<SPropValue> special = {Binary(PROP_TAG(PT_BINARY, 0x36D0), calendar),
                                       Binary(PROP_TAG(PT_BINARY, 0x36D1), contacts),
                                       Binary(PROP_TAG(PT_BINARY, 0x36D7), drafts)};
    ComPtr<IMAPIFolder> inboxFolder = Folder(inbox);
    EXPECT_EQ(S_OK, inboxFolder->SetProps(static_cast<ULONG>(special.size()), special.data(), nullptr));
    EXPECT_EQ(S_OK, inboxFolder->SaveChanges(KEEP_OPEN_READWRITE));

    // The items.
    SPropValue read{};
    read.ulPropTag = PR_MESSAGE_FLAGS;
    read.Value.l = MSGFLAG_READ;
    mail1 = MakeMessage(inbox, L"IPM.Note", L"First mail", {read});
    mail2 = MakeMessage(inbox, L"IPM.Note", L"Second mail", {read});
    SPropValue headers{};
    headers.ulPropTag = Named(Store(), kCommonSet, 0x8578, PT_LONG);
    headers.Value.l = 1;
    headerOnly = MakeMessage(inbox, L"IPM.Note", L"Headers only", {headers});
    SPropValue submit{};
    submit.ulPropTag = PR_MESSAGE_FLAGS;
    submit.Value.l = MSGFLAG_SUBMIT | MSGFLAG_UNSENT;
    submitted = MakeMessage(inbox, L"IPM.Note", L"Submitted mail", {submit});
    SPropValue sensitivity{};
    sensitivity.ulPropTag = PR_SENSITIVITY;
    sensitivity.Value.l = 2;
    privateAppointment = MakeMessage(calendar, L"IPM.Appointment", L"Private lunch", {sensitivity});
    // A weekly series: recurring, with its times and the store's own id.
    SYSTEMTIME first{2026, 3, 0, 2, 9, 0, 0, 0};
    SystemTimeToFileTime(&first, &seriesStart);
    FILETIME seriesEnd = seriesStart;
    reinterpret_cast<ULARGE_INTEGER &>(seriesEnd).QuadPart += 3600ULL * 10000000ULL;
    SPropValue recurring[4]{};
    recurring[0].ulPropTag = Named(Store(), kAppointmentSet, 0x8223, PT_BOOLEAN);
    recurring[0].Value.b = TRUE;
    recurring[1].ulPropTag = Named(Store(), kAppointmentSet, 0x820D, PT_SYSTIME);
    recurring[1].Value.ft = seriesStart;
    recurring[2].ulPropTag = Named(Store(), kAppointmentSet, 0x820E, PT_SYSTIME);
    recurring[2].Value.ft = seriesEnd;
    recurring[3].ulPropTag = Named(Store(), kStoreOwnSet, kStoreOwnId, PT_LONG);
    recurring[3].Value.l = 4711;
    series = MakeMessage(calendar, L"IPM.Appointment", L"Weekly review",
                         {recurring[0], recurring[1], recurring[2], recurring[3]});
    contact = MakeMessage(contacts, L"IPM.Contact", L"Ann Example");

    // The client's language as a fresh machine has it.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, (L"Software\\Microsoft\\Office\\" + std::to_wstring(major) + L".0\\Outlook").c_str(),
                       L"LastUILanguage");
    if (start) {
        EXPECT_EQ(S_OK, m_host->StartClient());
    }
}

ClientFixture::~ClientFixture()
{
    m_host.reset();
    if (m_com) {
        CoUninitialize();
    }
}

LateBound ClientFixture::Space() const
{
    return App().Object(L"GetNamespace", {Korvex::Test::Arg(L"MAPI")});
}

ComPtr<IMAPIFolder> ClientFixture::Folder(const Bytes &id) const
{
    ULONG type = 0;
    ComPtr<IMAPIFolder> folder;
    EXPECT_EQ(S_OK, Store()->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(id.data())),
                                       &IID_IMAPIFolder, MAPI_BEST_ACCESS, &type,
                                       reinterpret_cast<LPUNKNOWN *>(folder.Put())));
    return folder;
}

ULONG ClientFixture::ContentCount(const Bytes &folder) const
{
    ComPtr<IMAPITable> table;
    ULONG count = 0;
    EXPECT_EQ(S_OK, Folder(folder)->GetContentsTable(0, table.Put()));
    EXPECT_EQ(S_OK, table->GetRowCount(0, &count));
    return count;
}

ULONG ClientFixture::StoreOwnTag(IMAPIProp *object) const
{
    MAPINAMEID name{const_cast<GUID *>(&kStoreOwnSet), MNID_ID, {}};
    name.Kind.lID = kStoreOwnId;
    LPMAPINAMEID names[] = {&name};
    LPSPropTagArray tags = nullptr;
    ULONG tag = PR_NULL;
    if (SUCCEEDED(object->GetIDsFromNames(1, names, 0, &tags)) && tags->cValues == 1 &&
        PROP_TYPE(tags->aulPropTag[0]) != PT_ERROR) {
        tag = CHANGE_PROP_TYPE(tags->aulPropTag[0], PT_LONG);
    }
    MAPIFreeBuffer(tags);
    return tag;
}

Bytes ClientFixture::MakeFolder(IMAPIFolder *parent, const wchar_t *name, const wchar_t *container)
{
    ComPtr<IMAPIFolder> folder;
    EXPECT_EQ(S_OK, parent->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(name)),
                                         nullptr, nullptr, MAPI_UNICODE, folder.Put()));
    SPropValue value{};
    value.ulPropTag = PR_CONTAINER_CLASS_W;
    value.Value.lpszW = const_cast<wchar_t *>(container);
    EXPECT_EQ(S_OK, folder->SetProps(1, &value, nullptr));
    EXPECT_EQ(S_OK, folder->SaveChanges(KEEP_OPEN_READWRITE));
    return EntryIdOf(folder.Get());
}

Bytes ClientFixture::MakeMessage(const Bytes &folder, const wchar_t *messageClass, const wchar_t *subject,
                                 std::vector<SPropValue> extra)
{
    ComPtr<IMessage> message;
    EXPECT_EQ(S_OK, Folder(folder)->CreateMessage(nullptr, 0, message.Put()));
    SPropValue values[2]{};
    values[0].ulPropTag = PR_MESSAGE_CLASS_W;
    values[0].Value.lpszW = const_cast<wchar_t *>(messageClass);
    values[1].ulPropTag = PR_SUBJECT_W;
    values[1].Value.lpszW = const_cast<wchar_t *>(subject);
    extra.insert(extra.begin(), values, values + 2);
    EXPECT_EQ(S_OK, message->SetProps(static_cast<ULONG>(extra.size()), extra.data(), nullptr));
    EXPECT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
    return EntryIdOf(message.Get());
}

}  // namespace KvxClientTest
