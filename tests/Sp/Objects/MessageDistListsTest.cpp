// The message object's distribution lists and contact-group members: lists among an appointment's
// recipients become their members when it is saved (nested lists, lists containing each other,
// exceptions in attachments), and a contact group's member nodes become Outlook's member
// properties when they are read. The lists are opened through a scripted support object that the
// profile's sessions hand out while a case runs.
#include <gtest/gtest.h>

#include <mapicode.h>
#include <mapiutil.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Base/Guid.h"
#include "DistListKit.h"
#include "IdMap/IdMapper.h"
#include "LogCapture.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/MapiUtil.h"
#include "Mapi/WrappedEntryId.h"
#include "ObjectStoreFixture.h"
#include "Rpc/UserSession.h"

namespace Korvex::Test::StoreObjects {
namespace {

constexpr ULONG kSmtpAddress = PROP_TAG(PT_UNICODE, 0x39FE);

// A recipient row as it was saved.
struct Recipient {
    std::wstring name;
    long type = 0;
    long objectType = 0;
    bool hasAddressType = false;
    bool operator==(const Recipient &) const = default;
};

// The texts of a one-off entry id: name, address type, address.
std::vector<std::wstring> OneOffTexts(const Bytes &bytes)
{
    const SBinary id = ChangeTracking::Bin(bytes);
    std::vector<std::wstring> texts;
    const size_t header = 24;
    if (id.cb <= header) {
        return texts;
    }
    const auto *text = reinterpret_cast<const wchar_t *>(id.lpb + header);
    const auto *end = reinterpret_cast<const wchar_t *>(id.lpb + id.cb);
    while (text < end) {
        texts.emplace_back(text);
        text += texts.back().size() + 1;
    }
    return texts;
}

class MessageDistListsTest : public ObjectStoreTest {
protected:
    // Adds a recipient row to the message: a member, or a list when list is set.
    static void AddRecipient(IMessage *message, const std::wstring &name, const Bytes &entryId, long type, bool list)
    {
        std::wstring text = name;
        Bytes id = entryId;
        SPropValue values[4] = {};
        values[0].ulPropTag = PR_DISPLAY_NAME_W;
        values[0].Value.lpszW = text.data();
        values[1].ulPropTag = PR_ENTRYID;
        values[1].Value.bin = ChangeTracking::Bin(id);
        values[2].ulPropTag = PR_RECIPIENT_TYPE;
        values[2].Value.l = type;
        values[3].ulPropTag = PR_OBJECT_TYPE;
        values[3].Value.l = list ? MAPI_DISTLIST : MAPI_MAILUSER;
        ADRLIST adr{1, {{0, 4, values}}};
        ASSERT_EQ(S_OK, message->ModifyRecipients(MODRECIP_ADD, &adr));
    }
    // The saved recipients of the message (the stored copy's, read back by entry id).
    std::vector<Recipient> Recipients(IMessage *message)
    {
        std::vector<Recipient> out;
        ComPtr<IMAPITable> table;
        EXPECT_EQ(S_OK, message->GetRecipientTable(MAPI_UNICODE, table.Put()));
        if (!table) {
            return out;
        }
        SizedSPropTagArray(4, columns) = {4, {PR_DISPLAY_NAME_W, PR_RECIPIENT_TYPE, PR_OBJECT_TYPE, PR_ADDRTYPE_W}};
        SRowSet *rows = nullptr;
        EXPECT_EQ(S_OK, HrQueryAllRows(table.Get(), reinterpret_cast<SPropTagArray *>(&columns), nullptr, nullptr, 0,
                                       &rows));
        for (ULONG i = 0; rows && i < rows->cRows; ++i) {
            const SPropValue *v = rows->aRow[i].lpProps;
            out.push_back({v[0].ulPropTag == PR_DISPLAY_NAME_W ? v[0].Value.lpszW : L"",
                           v[1].ulPropTag == PR_RECIPIENT_TYPE ? v[1].Value.l : -1,
                           v[2].ulPropTag == PR_OBJECT_TYPE ? v[2].Value.l : -1, v[3].ulPropTag == PR_ADDRTYPE_W});
        }
        if (rows) {
            FreeProws(rows);
        }
        return out;
    }
    // A saved contact group with the member nodes, opened again through the store.
    ComPtr<IMessage> Group(const std::vector<std::wstring> &nodes, Bytes *eid)
    {
        ComPtr<IMessage> group = Create(L"IPM.DistList");
        P::SetText(group.Get(), PR_SUBJECT_W, L"Team");
        P::SetText(group.Get(), PR_DISPLAY_NAME_W, L"Team");
        std::vector<std::wstring> copies = nodes;
        std::vector<LPWSTR> texts;
        for (std::wstring &n : copies) {
            texts.push_back(n.data());
        }
        SPropValue v{};
        v.ulPropTag = Named(NamedProps::PR_KORVEX_M_NODES, PT_MV_UNICODE);
        v.Value.MVszW = {static_cast<ULONG>(texts.size()), texts.data()};
        EXPECT_EQ(S_OK, Own(group.Get())->InnerMessage()->SetProps(1, &v, nullptr));
        EXPECT_EQ(S_OK, group->SaveChanges(KEEP_OPEN_READWRITE));
        *eid = P::EntryIdOf(group.Get());
        return OpenWrappedMessage(*eid);
    }
    struct MemberProps {
        std::vector<Bytes> oneOffs;
        std::vector<Bytes> members;
        long checksum = 0;
        bool hasChecksum = false;
    };
    // Asks the group for its one-off members, as Outlook does, and reads what it holds then.
    MemberProps ReadMembers(IMessage *group)
    {
        MemberProps out;
        SizedSPropTagArray(3, tags) = {3,
                                       {Named(NamedProps::PidLidDistributionListOneOffMembers, PT_MV_BINARY),
                                        Named(NamedProps::PidLidDistributionListMembers, PT_MV_BINARY),
                                        Named(NamedProps::PidLidDistributionListChecksum, PT_LONG)}};
        ULONG count = 0;
        SPropValue *values = nullptr;
        EXPECT_TRUE(SUCCEEDED(group->GetProps(reinterpret_cast<SPropTagArray *>(&tags), 0, &count, &values)));
        if (!values || count != 3) {
            return out;
        }
        for (int k = 0; k < 2; ++k) {
            if (values[k].ulPropTag == tags.aulPropTag[k]) {
                for (ULONG i = 0; i < values[k].Value.MVbin.cValues; ++i) {
                    const SBinary &b = values[k].Value.MVbin.lpbin[i];
                    (k == 0 ? out.oneOffs : out.members).emplace_back(b.lpb, b.lpb + b.cb);
                }
            }
        }
        out.hasChecksum = values[2].ulPropTag == tags.aulPropTag[2];
        out.checksum = out.hasChecksum ? values[2].Value.l : 0;
        MAPIFreeBuffer(values);
        return out;
    }
    bool HasNodes(const Bytes &eid)
    {
        ComPtr<IMessage> stored = P::OpenMessage(StoreP(), eid);
        return P::PropError(stored.Get(), Named(NamedProps::PR_KORVEX_M_NODES, PT_MV_UNICODE)) == S_OK;
    }
    static long Checksum(std::vector<Bytes> ids)
    {
        long crc = 0;
        for (Bytes &id : ids) {
            crc = Mapi::CRC32(crc, id.data(), static_cast<ULONG>(id.size()));
        }
        return crc;
    }
    static Bytes Wrapped(const Bytes &id)
    {
        ULONG cb = 0;
        Mapi::WrappedEntryId *wrapped = nullptr;
        EXPECT_TRUE(Mapi::WrapEntryID(static_cast<ULONG>(id.size()),
                                      reinterpret_cast<const ENTRYID *>(id.data()), Mapi::kWrappedMailboxContact, &cb,
                                      &wrapped));
        Bytes out(reinterpret_cast<BYTE *>(wrapped), reinterpret_cast<BYTE *>(wrapped) + cb);
        Mapi::Memory::FreeBuffer(wrapped);
        return out;
    }
    static std::wstring OwnerText(Store::IStoreContext *context)
    {
        GUID owner{};
        context->GetStoreOwnerGuid(owner);
        wchar_t text[Util::Guid::cchText] = {};
        return Util::Guid(owner).toString(text, Util::Guid::cchText);
    }
    // A contact in the store's GAL folder with the GAL server id; its entry id.
    Bytes GalContact(const std::wstring &galId, const std::wstring &name, const std::wstring &address)
    {
        ComPtr<IMAPIFolder> gal;
        *gal.Put() = Mapi::GetKorvexFolder(StoreP(), const_cast<wchar_t *>(L"Global Address List"));
        EXPECT_TRUE(gal);
        ComPtr<IMessage> contact = P::NewMessage(gal.Get());
        P::SetText(contact.Get(), PR_MESSAGE_CLASS_W, L"IPM.Contact");
        P::SetText(contact.Get(), PR_DISPLAY_NAME_W, name);
        P::SetText(contact.Get(), Named(NamedProps::PR_KORVEX_GAL_REF, PT_UNICODE), galId);
        // No SMTP address of its own: the second e-mail address of type SMTP is taken.
        P::SetText(contact.Get(), Named(NamedProps::PidLidEmail1AddressType, PT_UNICODE), L"EX");
        P::SetText(contact.Get(), Named(NamedProps::PidLidEmail1EmailAddress, PT_UNICODE), L"/o=x/cn=gil");
        P::SetText(contact.Get(), Named(NamedProps::PidLidEmail2AddressType, PT_UNICODE), L"smtp");
        P::SetText(contact.Get(), Named(NamedProps::PidLidEmail2EmailAddress, PT_UNICODE), address);
        EXPECT_EQ(S_OK, contact->SaveChanges(KEEP_OPEN_READWRITE));
        return P::EntryIdOf(contact.Get());
    }
};

// Lists A and B contain each other: each member becomes one recipient with A's recipient type, a
// member without address type too, and neither list stays; the plain recipient is kept.
TEST_F(MessageDistListsTest, ListsContainingEachOtherAreSavedAsTheirMembersOnceAndNeitherListStays)
{
    ListSupport support(m_context);
    support.Add("list:A", {Member(L"ann"), Nested("list:B")});
    Entry noType = Member(L"cid");
    noType.addressType.clear();
    support.Add("list:B", {Member(L"bob"), Nested("list:A"), noType});
    ComPtr<IMessage> appt = Create(L"IPM.Appointment");
    P::SetText(appt.Get(), PR_SUBJECT_W, L"Planning");
    AddRecipient(appt.Get(), L"zoe", IdOf("user:zoe"), MAPI_TO, false);
    AddRecipient(appt.Get(), L"list A", IdOf("list:A"), MAPI_CC, true);
    LogCapture log;
    ASSERT_EQ(S_OK, appt->SaveChanges(KEEP_OPEN_READWRITE));
    ComPtr<IMessage> stored = P::OpenMessage(StoreP(), P::EntryIdOf(appt.Get()));
    const std::vector<Recipient> expected = {{L"zoe", MAPI_TO, MAPI_MAILUSER, false},
                                             {L"ann", MAPI_CC, MAPI_MAILUSER, true},
                                             {L"bob", MAPI_CC, MAPI_MAILUSER, true},
                                             {L"cid", MAPI_CC, MAPI_MAILUSER, false}};
    EXPECT_EQ(expected, Recipients(stored.Get()));
    if (!m_host) {
        EXPECT_EQ(1u, log.Count(Util::LogBits::Warning, L"a dist list contains itself"));
    }
}

// Lists that cannot be expanded stop the save; an empty list goes without adding anyone; lists nested
// 50 deep give all their members; an exception's list in an attachment is expanded in place.
TEST_F(MessageDistListsTest, BadAndDeepListsAndExceptionsInAttachments)
{
    ListSupport support(m_context);
    support.Add("list:empty", {});
    for (int i = 0; i < 50; ++i) {
        std::vector<Entry> entries = {Member(L"m" + std::to_wstring(i))};
        if (i + 1 < 50) {
            entries.push_back(Nested("list:deep" + std::to_string(i + 1)));
        }
        support.Add("list:deep" + std::to_string(i), entries);
    }
    support.Add("list:bad", {Member(L"eve"), Nested("list:missing")});
    const struct {
        const char *list;
        HRESULT saved;
        size_t members;
    } cases[] = {{"list:empty", S_OK, 0}, {"list:deep0", S_OK, 50}, {"list:missing", E_FAIL, 0},
                 {"mailuser", E_FAIL, 0}, {"list:bad", E_FAIL, 0}};
    for (const auto &c : cases) {
        ComPtr<IMessage> appt = Create(L"IPM.Appointment");
        AddRecipient(appt.Get(), L"the list", IdOf(c.list), MAPI_TO, true);
        EXPECT_EQ(c.saved, appt->SaveChanges(KEEP_OPEN_READWRITE)) << c.list;
        if (c.saved != S_OK) {
            continue;
        }
        std::vector<Recipient> saved = Recipients(P::OpenMessage(StoreP(), P::EntryIdOf(appt.Get())).Get());
        ASSERT_EQ(c.members, saved.size()) << c.list;
        for (size_t i = 0; i < saved.size(); ++i) {
            EXPECT_EQ((Recipient{L"m" + std::to_wstring(i), MAPI_TO, MAPI_MAILUSER, true}), saved[i]);
        }
    }

    // The exception: an embedded message in an attachment of the series.
    support.Add("list:pair", {Member(L"pat"), Member(L"quin")});
    ComPtr<IMessage> series = Create(L"IPM.Appointment");
    ComPtr<IAttach> attach;
    ULONG number = 0;
    ASSERT_EQ(S_OK, series->CreateAttach(nullptr, 0, &number, attach.Put()));
    SPropValue method{};
    method.ulPropTag = PR_ATTACH_METHOD;
    method.Value.l = ATTACH_EMBEDDED_MSG;
    ASSERT_EQ(S_OK, attach->SetProps(1, &method, nullptr));
    ComPtr<IMessage> exception;
    ASSERT_EQ(S_OK, attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                         reinterpret_cast<IUnknown **>(exception.Put())));
    P::SetText(exception.Get(), PR_MESSAGE_CLASS_W, L"IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}");
    AddRecipient(exception.Get(), L"pair", IdOf("list:pair"), MAPI_BCC, true);
    ASSERT_EQ(S_OK, exception->SaveChanges(KEEP_OPEN_READWRITE));
    exception = ComPtr<IMessage>();
    ASSERT_EQ(S_OK, attach->SaveChanges(KEEP_OPEN_READWRITE));
    attach = ComPtr<IAttach>();
    ASSERT_EQ(S_OK, series->SaveChanges(KEEP_OPEN_READWRITE));

    ComPtr<IMessage> stored = P::OpenMessage(StoreP(), P::EntryIdOf(series.Get()));
    ComPtr<IAttach> storedAttach;
    ASSERT_EQ(S_OK, stored->OpenAttach(number, nullptr, 0, storedAttach.Put()));
    ComPtr<IMessage> storedException;
    ASSERT_EQ(S_OK, storedAttach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0,
                                               reinterpret_cast<IUnknown **>(storedException.Put())));
    const std::vector<Recipient> expected = {{L"pat", MAPI_BCC, MAPI_MAILUSER, true},
                                             {L"quin", MAPI_BCC, MAPI_MAILUSER, true}};
    EXPECT_EQ(expected, Recipients(storedException.Get()));
}

// Inline and GAL members resolve; a contact member whose contact is not local yet (or that no id
// mapper of a loaded store provider knows) keeps the nodes for the next read, with what resolved written.
TEST_F(MessageDistListsTest, AContactMemberNotYetLocalKeepsTheNodesAndTheResolvedMembersAreWritten)
{
    ListSupport support(m_context);
    const Bytes gil = GalContact(L"gal-42", L"Gil", L"gil@x.test");
    Bytes eid;
    ComPtr<IMessage> group =
        Group({L"I:\"Ann Doe\" <ann@x.test>", L"C:" + OwnerText(m_context) + L":9999", L"G:gal-42"}, &eid);
    MemberProps read = ReadMembers(group.Get());
    ASSERT_EQ(2u, read.oneOffs.size());
    ASSERT_EQ(2u, read.members.size());
    EXPECT_EQ((std::vector<std::wstring>{L"Ann Doe", L"SMTP", L"ann@x.test"}), OneOffTexts(read.oneOffs[0]));
    EXPECT_EQ(read.oneOffs[0], read.members[0]);
    EXPECT_EQ((std::vector<std::wstring>{L"Gil", L"SMTP", L"gil@x.test"}), OneOffTexts(read.oneOffs[1]));
    EXPECT_EQ(Wrapped(gil), read.members[1]);
    EXPECT_EQ(Checksum(read.members), read.checksum);
    EXPECT_TRUE(HasNodes(eid));
}

// The bad nodes are each refused or taken as written, and the nodes stay; many nodes convert at
// once, too many to read stay with an error.
TEST_F(MessageDistListsTest, BadNodesAreRefusedOneByOneAndManyNodesConvertAtOnce)
{
    ListSupport support(m_context);
    Bytes eid;
    ComPtr<IMessage> group = Group({L"", L"I", L"I:", L"I:<a", L"I:a>b<", L"C:", L"C:acc:", L"C:x:abc", L"G:",
                                    L"Z:x", L"I:bob@x.test"},
                                   &eid);
    MemberProps read = ReadMembers(group.Get());
    std::vector<std::vector<std::wstring>> texts;
    for (const Bytes &id : read.oneOffs) {
        texts.push_back(OneOffTexts(id));
    }
    const std::vector<std::vector<std::wstring>> expected = {{L"", L"SMTP", L""},
                                                             {L"<a", L"SMTP", L"<a"},
                                                             {L"a>b<", L"SMTP", L"a>b<"},
                                                             {L"bob@x.test", L"SMTP", L"bob@x.test"}};
    EXPECT_EQ(expected, texts);
    EXPECT_EQ(read.oneOffs, read.members);
    EXPECT_EQ(Checksum(read.members), read.checksum);
    EXPECT_TRUE(HasNodes(eid));

    // Three hundred nodes all become members and the nodes go; a later read finds the members.
    std::vector<std::wstring> many;
    for (int i = 0; i < 300; ++i) {
        many.push_back(L"I:u" + std::to_wstring(i) + L"@x.test");
    }
    ComPtr<IMessage> big = Group(many, &eid);
    read = ReadMembers(big.Get());
    ASSERT_EQ(300u, read.members.size());
    EXPECT_EQ((std::vector<std::wstring>{L"u299@x.test", L"SMTP", L"u299@x.test"}),
              OneOffTexts(read.oneOffs.back()));
    EXPECT_EQ(Checksum(read.members), read.checksum);
    EXPECT_FALSE(HasNodes(eid));
    EXPECT_EQ(300u, ReadMembers(big.Get()).members.size());

    // Ten thousand nodes are too large for one read: an error, and the nodes stay.
    many.clear();
    for (int i = 0; i < 10000; ++i) {
        many.push_back(L"I:u" + std::to_wstring(i) + L"@x.test");
    }
    ComPtr<IMessage> huge = Group(many, &eid);
    LogCapture log;
    read = ReadMembers(huge.Get());
    EXPECT_TRUE(read.members.empty());
    EXPECT_EQ(MAPI_E_NOT_ENOUGH_MEMORY,
              P::PropError(P::OpenMessage(StoreP(), eid).Get(), Named(NamedProps::PR_KORVEX_M_NODES, PT_MV_UNICODE)));
    if (!m_host) {
        EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"PR_KORVEX_M_NODES too large to read"));
    }
}

// Through the client: inline, contact and GAL members all resolve, the checksum covers the member
// entry ids and the nodes go. The contact member needs the loaded store provider's id mapper.
TEST_F(MessageDistListsTest, AGroupOfResolvableMembersGetsThreeOneOffsThreeMembersAndTheirChecksum)
{
    if (!m_host) {
        GTEST_SKIP() << "the contact member is found through the loaded store provider";
    }
    ListSupport support(m_context);
    const Bytes gil = GalContact(L"gal-42", L"Gil", L"gil@x.test");
    ComPtr<IMAPIFolder> items = P::OpenFolder(StoreP(), m_itemsEid);
    const Bytes cy = Message(items.Get(), L"Cy", 7001, L"IPM.Contact");
    {
        ComPtr<IMessage> contact = P::OpenMessage(StoreP(), cy);
        P::SetText(contact.Get(), PR_DISPLAY_NAME_W, L"Cy");
        P::SetText(contact.Get(), kSmtpAddress, L"cy@x.test");
        ASSERT_EQ(S_OK, contact->SaveChanges(0));
    }
    Bytes cyId = cy;
    m_context->GetIdMapper()->Put(7001, static_cast<ULONG>(cyId.size()), cyId.data(), 0);
    Bytes eid;
    ComPtr<IMessage> group =
        Group({L"I:Ann <ann@x.test>", L"C:" + OwnerText(m_context) + L":7001", L"G:gal-42"}, &eid);
    MemberProps read = ReadMembers(group.Get());
    ASSERT_EQ(3u, read.oneOffs.size());
    ASSERT_EQ(3u, read.members.size());
    EXPECT_EQ((std::vector<std::wstring>{L"Cy", L"SMTP", L"cy@x.test"}), OneOffTexts(read.oneOffs[1]));
    EXPECT_EQ(read.oneOffs[0], read.members[0]);
    EXPECT_EQ(Wrapped(cy), read.members[1]);
    EXPECT_EQ(Wrapped(gil), read.members[2]);
    EXPECT_TRUE(read.hasChecksum);
    EXPECT_EQ(Checksum(read.members), read.checksum);
    EXPECT_FALSE(HasNodes(eid));
}

}  // namespace
}  // namespace Korvex::Test::StoreObjects
