// CopyMessages, CopyFolder and CopyTo: moves keep entry ids, copies keep every property (named
// ones by name, in another store under that store's ids), recipients, attachments and embedded
// messages; destinations handed in as the caller's wrappers; folders of another provider written
// through their interfaces; cycles, collisions and fixed folders refused; progress objects.
#include "AddressList.h"
#include "FolderWrapper.h"
#include "PropCases.h"
#include "ProgressDouble.h"
#include "PstFixture.h"

#include "store/EntryId.h"
#include "store/MessageIO.h"
#include "store/PropCodec.h"
#include "store/Store.h"

#include "db/SqlTransaction.h"

#include <mapiguid.h>

#include <cstring>
#include <iomanip>
#include <map>
#include <sstream>

namespace KvxPstTest {
namespace {

using Korvex::Test::ProgressDouble;

// The property set of the tests' named properties. NamedTag() and RichInBulk() both name by it, so
// a property written straight into the file is found again through MAPI.
const GUID kOwnSet = {0x20022104, 0x6842, 0x430D, {0x8B, 0x9C, 0x87, 0x39, 0xBF, 0xDB, 0x91, 0x88}};
// It looks like a property id, but it is used as the numeric name within kOwnSet; the store picks
// the id it is kept under.
constexpr ULONG kCopyMark = 0x8117;  // a copy mark the system writes on the sources of a copy

// Two lower-case digits for each byte, in memory order: the bytes 0A FF give "0aff". A length of 0
// gives an empty string.
std::string Hex(const void *p, size_t cb)
{
    std::ostringstream out;
    const auto *b = static_cast<const BYTE *>(p);
    for (size_t i = 0; i < cb; ++i) {
        // The width holds for one output, so it is set again for each byte; without the cast to
        // int a byte would be written as a character.
        out << std::hex << std::setw(2) << std::setfill('0') << int(b[i]);
    }
    return out.str();
}

// Keeps ASCII as it is and writes any other character as '?' and the hex of its two bytes, so
// different characters stay different: U+00E9 becomes "?e900". A null pointer gives an empty
// string.
std::string Narrow(const wchar_t *w)
{
    std::string out;
    for (; w && *w; ++w) {
        out += *w < 128 ? char(*w) : '?';
        out += *w >= 128 ? Hex(w, sizeof(wchar_t)) : "";
    }
    return out;
}

// Turns a value into text, so that objects can be compared as maps of strings and a difference can
// be printed.
std::string ValueText(const SPropValue &v)
{
    const ULONG type = PROP_TYPE(v.ulPropTag);
    // Puts the count in front and a comma after each element: the longs 1 and 2 give "2:1,2,". An
    // empty list gives "0:".
    auto each = [&](ULONG n, auto element) {
        std::string out = std::to_string(n) + ":";
        for (ULONG i = 0; i < n; ++i) {
            out += element(i) + ",";
        }
        return out;
    };
    switch (type) {
    case PT_I2: return std::to_string(v.Value.i);
    case PT_LONG: return std::to_string(v.Value.l);
    // Any nonzero value is true, so 1 and 0xFFFF come out the same.
    case PT_BOOLEAN: return std::to_string(v.Value.b != 0);
    // Floating-point values are compared by their bytes, so no rounding in a text form can hide a
    // change.
    case PT_R4: return Hex(&v.Value.flt, sizeof(float));
    case PT_DOUBLE:
    case PT_APPTIME:
    case PT_CURRENCY:
    case PT_I8:
    // These types all fill eight bytes at the start of the value union, so one member can read any
    // of them.
    case PT_SYSTIME: return Hex(&v.Value.li, 8);
    case PT_UNICODE: return Narrow(v.Value.lpszW);
    case PT_STRING8: return v.Value.lpszA;
    case PT_BINARY: return Hex(v.Value.bin.lpb, v.Value.bin.cb);
    case PT_CLSID: return Hex(v.Value.lpguid, sizeof(GUID));
    case PT_MV_I2: return each(v.Value.MVi.cValues, [&](ULONG i) { return std::to_string(v.Value.MVi.lpi[i]); });
    case PT_MV_LONG: return each(v.Value.MVl.cValues, [&](ULONG i) { return std::to_string(v.Value.MVl.lpl[i]); });
    case PT_MV_R4: return each(v.Value.MVflt.cValues, [&](ULONG i) { return Hex(&v.Value.MVflt.lpflt[i], 4); });
    case PT_MV_DOUBLE:
    case PT_MV_APPTIME:
    case PT_MV_CURRENCY:
    case PT_MV_I8:
    // The multi-valued forms share a layout too, a count and a pointer to eight-byte elements, and
    // are read through the same member.
    case PT_MV_SYSTIME: return each(v.Value.MVli.cValues, [&](ULONG i) { return Hex(&v.Value.MVli.lpli[i], 8); });
    case PT_MV_BINARY:
        return each(v.Value.MVbin.cValues, [&](ULONG i) { return Hex(v.Value.MVbin.lpbin[i].lpb, v.Value.MVbin.lpbin[i].cb); });
    case PT_MV_UNICODE: return each(v.Value.MVszW.cValues, [&](ULONG i) { return Narrow(v.Value.MVszW.lppszW[i]); });
    case PT_MV_CLSID: return each(v.Value.MVguid.cValues, [&](ULONG i) { return Hex(&v.Value.MVguid.lpguid[i], 16); });
    // For other types the text says just the type, so their contents are not compared: PT_OBJECT
    // gives "type 13".
    default: return "type " + std::to_string(type);
    }
}

// What differs between an object and its copy: where it is, and the time its store's save sets.
bool Skipped(ULONG tag)
{
    // The modification time is left out here, so a test that cares about it, like the move of a
    // thousand messages, has to read it itself.
    static const ULONG ids[] = {PROP_ID(PR_ENTRYID),         PROP_ID(PR_RECORD_KEY),       PROP_ID(PR_PARENT_ENTRYID),
                                PROP_ID(PR_INSTANCE_KEY),    PROP_ID(PR_STORE_ENTRYID),    PROP_ID(PR_STORE_RECORD_KEY),
                                PROP_ID(PR_MAPPING_SIGNATURE), PROP_ID(PR_STORE_SUPPORT_MASK), PROP_ID(PR_MDB_PROVIDER),
                                PROP_ID(PR_LAST_MODIFICATION_TIME)};
    // Compares ids without the type, so a property is skipped in whatever type it is reported.
    return std::find(std::begin(ids), std::end(ids), PROP_ID(tag)) != std::end(ids);
}

// Everything a copy keeps of an object, by property (named ones by their names), with its
// recipients, attachments and embedded messages.
void Describe(IMAPIProp *object, const std::string &prefix, std::map<std::string, std::string> &out)
{
    ULONG count = 0;
    Buffer<SPropValue> values;
    // SUCCEEDED rather than S_OK: GetProps() returns a warning when some single property could not
    // be read.
    ASSERT_TRUE(SUCCEEDED(object->GetProps(nullptr, MAPI_UNICODE, &count, &values)));
    for (ULONG i = 0; i < count; ++i) {
        const SPropValue &v = values[i];
        if (Skipped(v.ulPropTag) || PROP_TYPE(v.ulPropTag) == PT_ERROR) {
            continue;
        }
        // The tag's bytes in memory order, so PR_SUBJECT_W (0x0037001F) has the key "1f003700".
        std::string key = prefix + Hex(&v.ulPropTag, 4);
        // Ids from 0x8000 up are handed out by each store for its names and may differ between two
        // stores. The key is therefore made of set, name and type: kCopyMark as a long ends in
        // "/33047/3".
        if (PROP_ID(v.ulPropTag) >= 0x8000) {
            SizedSPropTagArray(1, one) = {1, {v.ulPropTag}};
            // GetNamesFromIDs() wants the address of a pointer to the tag list, hence the extra
            // variable.
            LPSPropTagArray tags = reinterpret_cast<LPSPropTagArray>(&one);
            ULONG n = 0;
            Buffer<LPMAPINAMEID> names;
            ASSERT_EQ(S_OK, object->GetNamesFromIDs(&tags, nullptr, 0, &n, &names));
            key = prefix + Hex(names[0]->lpguid, 16) + "/" +
                  (names[0]->ulKind == MNID_ID ? std::to_string(names[0]->Kind.lID) : Narrow(names[0]->Kind.lpwstrName)) +
                  "/" + std::to_string(PROP_TYPE(v.ulPropTag));
        }
        out[key] = ValueText(v);
    }
    ComPtr<IMessage> message;
    // Attachments and messages both come through here; an attachment does not answer for
    // IID_IMessage and is done after its properties.
    if (SUCCEEDED(object->QueryInterface(IID_IMessage, reinterpret_cast<void **>(message.Put())))) {
        ComPtr<IMAPITable> recipients;
        ASSERT_EQ(S_OK, message->GetRecipientTable(MAPI_UNICODE, recipients.Put()));
        LPSRowSet rows = nullptr;
        ASSERT_EQ(S_OK, HrQueryAllRows(recipients.Get(), nullptr, nullptr, nullptr, 0, &rows));
        for (ULONG r = 0; r < rows->cRows; ++r) {
            for (ULONG c = 0; c < rows->aRow[r].cValues; ++c) {
                const SPropValue &v = rows->aRow[r].lpProps[c];
                if (PROP_TYPE(v.ulPropTag) != PT_ERROR && !Skipped(v.ulPropTag)) {
                    // Keyed by the row's position in the table, so the first recipients of both
                    // objects are compared with each other.
                    out[prefix + "rcpt" + std::to_string(r) + "." + Hex(&v.ulPropTag, 4)] = ValueText(v);
                }
            }
        }
        // Freed before the variable takes the attachment rows.
        FreeProws(rows);
        ComPtr<IMAPITable> attachments;
        ASSERT_EQ(S_OK, message->GetAttachmentTable(0, attachments.Put()));
        SizedSPropTagArray(1, cols) = {1, {PR_ATTACH_NUM}};
        ASSERT_EQ(S_OK, HrQueryAllRows(attachments.Get(), reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows));
        for (ULONG r = 0; r < rows->cRows; ++r) {
            ComPtr<IAttach> attach;
            ASSERT_EQ(S_OK, message->OpenAttach(rows->aRow[r].lpProps[0].Value.ul, nullptr, 0, attach.Put()));
            // The prefix grows with the depth: a property of the message inside the first
            // attachment is filed under "att0.msg.", so the same tag on different levels does not
            // overwrite itself.
            const std::string at = prefix + "att" + std::to_string(r) + ".";
            Describe(attach.Get(), at, out);
            ComPtr<IMessage> embedded;
            // An attachment without an embedded message fails here and adds no keys. If a copy has
            // lost its embedded message, the missing "msg." keys show it.
            if (SUCCEEDED(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0,
                                               reinterpret_cast<LPUNKNOWN *>(embedded.Put())))) {
                Describe(embedded.Get(), at + "msg.", out);
            }
        }
        FreeProws(rows);
    }
}

// Starts the recursion with an empty prefix and returns the finished map.
std::map<std::string, std::string> Describe(IMAPIProp *object)
{
    std::map<std::string, std::string> out;
    Describe(object, "", out);
    return out;
}

// The properties two descriptions do not share, for a failure message.
std::string Differences(const std::map<std::string, std::string> &a, const std::map<std::string, std::string> &b)
{
    // Stays empty when the descriptions are equal, so tests compare the result with "".
    std::string out;
    // The first loop finds what is missing or changed in b, the second what b has in addition. For
    // a = {k: 1} and b = {j: 3, k: 2} the result is "k=1 vs 2; j only in the second; ".
    for (const auto &[key, value] : a) {
        auto it = b.find(key);
        if (it == b.end() || it->second != value) {
            out += key + "=" + value + " vs " + (it == b.end() ? "<none>" : it->second) + "; ";
        }
    }
    for (const auto &[key, value] : b) {
        if (!a.count(key)) {
            out += key + " only in the second; ";
        }
    }
    return out;
}

// The tests copy or move between the folders m_a and m_b below m_ipm, or into a second store from
// Other(). Most sources come from Rich() or RichInBulk(), which fill in as many kinds of content
// as they can. A source is described before a move, since its place is empty afterwards, and the
// description is then compared with that of the message found at the destination.
class CopyMoveTest : public TwoFoldersTest {
protected:
    void TearDown() override
    {
        // Closes the second store, whose file lies in the fixture's directory, before the fixture
        // tears down.
        m_other = Logon();
        TwoFoldersTest::TearDown();
    }
    static ULONG NamedTag(IMAPIProp *object, LONG lid, ULONG type)
    {
        MAPINAMEID name{const_cast<GUID *>(&kOwnSet), MNID_ID, {lid}};
        LPMAPINAMEID names[] = {&name};
        Buffer<SPropTagArray> tags;
        // MAPI_CREATE gives an unknown name an id and returns the existing one for a known name,
        // so the call can be repeated.
        EXPECT_EQ(S_OK, object->GetIDsFromNames(1, names, MAPI_CREATE, &tags));
        // The returned tag has no usable type, since a name says nothing about it; the caller's
        // type is put in.
        return CHANGE_PROP_TYPE(tags->aulPropTag[0], type);
    }
    // A message with every property type, a named property, a recipient and an attachment
    // (every other one holding an embedded message).
    std::vector<BYTE> Rich(IMAPIFolder *folder, int i, bool embedded)
    {
        ComPtr<IMessage> m = NewMessage(folder);
        PropCases cases;
        EXPECT_EQ(S_OK, m->SetProps(static_cast<ULONG>(cases.Values().size()),
                                    const_cast<SPropValue *>(cases.Values().data()), nullptr));
        SetText(m.Get(), PR_SUBJECT_W, L"message " + std::to_wstring(i));
        SPropValue mark{};
        // The tag is asked of the message itself, because the id belongs to the store the message
        // lies in.
        mark.ulPropTag = NamedTag(m.Get(), kCopyMark, PT_LONG);
        mark.Value.l = i;
        Set(m.Get(), mark);
        Korvex::Test::AddressList list({{L"Ann", MAPI_TO}});
        EXPECT_EQ(S_OK, m->ModifyRecipients(MODRECIP_ADD, list.Get()));
        ULONG num = 0;
        ComPtr<IAttach> a;
        EXPECT_EQ(S_OK, m->CreateAttach(nullptr, 0, &num, a.Put()));
        BYTE data[64];
        for (int k = 0; k < 64; ++k) {
            // Bytes that depend on the message, cut to eight bits: message 1 starts at 7, message
            // 40 at 280, which is stored as 24. An attachment that ended up on the wrong message
            // shows in its data.
            data[k] = static_cast<BYTE>(i * 7 + k);
        }
        SPropValue bin{};
        bin.ulPropTag = PR_ATTACH_DATA_BIN;
        bin.Value.bin = {sizeof(data), data};
        Set(a.Get(), bin);
        if (embedded) {
            ComPtr<IMessage> inner;
            EXPECT_EQ(S_OK, a->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                            reinterpret_cast<LPUNKNOWN *>(inner.Put())));
            SetText(inner.Get(), PR_SUBJECT_W, L"inside " + std::to_wstring(i));
            // The inner message is saved before the attachment and the attachment before the
            // message; a level saved too late would not be part of the one above it.
            EXPECT_EQ(S_OK, inner->SaveChanges(0));
        }
        EXPECT_EQ(S_OK, a->SaveChanges(0));
        EXPECT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
        return EntryIdOf(m.Get());
    }
    // Messages like Rich() written straight into the file in one transaction, through a second
    // connection as another process would: a thousand saves one by one cost a commit each.
    std::vector<std::vector<BYTE>> RichInBulk(IMAPIFolder *folder, int count)
    {
        using namespace KvxPst;
        // The entry ids returned at the end are built with this key. It is taken from the open
        // logon's record key, so that the logon accepts them as its own.
        MAPIUID key;
        const auto record = Binary(m_logon.store.Get(), PR_STORE_RECORD_KEY);
        std::memcpy(&key, record.data(), sizeof(key));
        const auto folderId = EntryIdOf(folder);
        ULONG nid = 0;
        // Takes the folder's node id out of its entry id; OidOf() below turns it into the oid the
        // new messages get as their parent.
        EXPECT_EQ(S_OK, EntryId::ParseObject(Cb(folderId), folderId.data(), key, nid));
        auto store = Store::Open(StorePath(), false, key, L"");
        NamedPropMap::Name name;
        name.guid = kOwnSet;
        name.lid = kCopyMark;
        // Asked once for the whole batch and created if new. The marks have to lie under the id
        // that NamedTag() later gets from the logon, or the search by property would find nothing.
        const ULONG mark = store->Names().IdOf(name, true);
        PropCases cases;
        std::vector<std::shared_ptr<MessageState>> messages;
        // The messages are built in memory first, so the transaction below spans just the inserts.
        for (int i = 0; i < count; ++i) {
            MessageIO io(*store);
            auto m = io.New(EntryId::OidOf(nid), kNodeMessage);
            for (const auto &v : cases.Values()) {
                Cell c;
                EXPECT_EQ(S_OK, PropCodec::Encode(v, c));
                m->props.Set(PROP_ID(v.ulPropTag), std::move(c));
            }
            m->props.Set(PROP_ID(PR_SUBJECT_W), PropCodec::Text(L"message " + std::to_wstring(i)));
            m->props.Set(mark, PropCodec::Long(i));
            // A fixed time, the same for the whole batch; the test that moves the messages reads
            // it back to see that the move left it alone.
            m->props.Set(PROP_ID(PR_LAST_MODIFICATION_TIME), PropCodec::Time({0x12345678, 0x01D90000}));
            RecipientRow r;
            r.props[PROP_ID(PR_DISPLAY_NAME_W)] = PropCodec::Text(L"Ann");
            r.props[PROP_ID(PR_RECIPIENT_TYPE)] = PropCodec::Long(MAPI_TO);
            m->recipients.push_back(r);
            // One recipient is in the list, so the next row gets id 1; the attachment counter
            // below is set past attachment 0 in the same way.
            m->nextRowId = 1;
            m->recipientsDirty = true;
            auto a = std::make_shared<AttachState>();
            a->oid = store->ReserveOid();
            // The state was made here and not read from the file, so it is marked as loaded and
            // there is nothing left to fetch for it.
            a->loaded = a->embeddedLoaded = true;
            BYTE data[64];
            for (int k = 0; k < 64; ++k) {
                data[k] = static_cast<BYTE>(i * 7 + k);
            }
            // The same bytes as in Rich(), so both ways of writing give comparable messages.
            a->props.Set(PROP_ID(PR_ATTACH_DATA_BIN), PropCodec::Binary(data, sizeof(data)));
            // Messages 0, 2, 4 and so on hold an embedded message, 500 of a thousand; the others
            // have the plain attachment.
            if (i % 2 == 0) {
                // The embedded message hangs below the attachment's oid, not below the message or
                // the folder.
                a->embedded = io.New(a->oid, kNodeEmbedded);
                a->embedded->props.Set(PROP_ID(PR_SUBJECT_W), PropCodec::Text(L"inside " + std::to_wstring(i)));
            }
            m->attachments[0] = a;
            m->nextAttachNum = 1;
            messages.push_back(m);
        }
        SqlTransaction txn(store->Db());
        std::vector<std::vector<BYTE>> ids;
        for (auto &m : messages) {
            MessageIO(*store).Insert(*m);
            // The id is put together from the store's key, the oid and the node type, without
            // opening the message; its place in the list is the message's i.
            ids.push_back(EntryId::Object(key, EntryId::NodeId(m->oid, kNodeMessage)));
        }
        // Nothing is visible to the logon's connection before this.
        txn.Commit();
        return ids;
    }
    // A message that cannot be opened gives an empty map, which does not equal the description of
    // a real message.
    std::map<std::string, std::string> DescribeId(IMsgStore *store, const std::vector<BYTE> &id)
    {
        ComPtr<IMessage> m = OpenMessage(store, id, 0);
        return m ? Describe(m.Get()) : std::map<std::string, std::string>();
    }
    Logon &Other()
    {
        // Kept in the member and returned by reference, so the store stays open for the whole test
        // and is closed in TearDown().
        m_other = Provider::Open(m_dir / L"other.kdb");
        EXPECT_EQ(S_OK, m_other.hr);
        // Another name first, so that the shared names land on other ids there.
        NamedTag(m_other.store.Get(), 0x1234, PT_LONG);
        return m_other;
    }
    static size_t Count(IMAPIFolder *folder) { return EntryIds(Contents(folder).Get()).size(); }
    std::wstring Name(IMAPIFolder *folder) { return Text(folder, PR_DISPLAY_NAME_W); }

    Logon m_other;
};

TEST_F(CopyMoveTest, MovingAThousandMessagesKeepsTheirPropertiesAndAttachments)
{
    constexpr int kMessages = 1000;
    const std::vector<std::vector<BYTE>> ids = RichInBulk(m_a.Get(), kMessages);
    std::vector<std::map<std::string, std::string>> before;
    for (const auto &id : ids) {
        before.push_back(DescribeId(m_logon.store.Get(), id));
    }
    EntryList list(ids);
    // Joins the two halves of the time into one number: the bulk messages have 0x01D90000 and
    // 0x12345678, which makes 0x01D9000012345678. Without the property the result is 0.
    auto modified = [this](const std::vector<BYTE> &id) {
        Buffer<SPropValue> v;
        EXPECT_EQ(S_OK, HrGetOneProp(OpenMessage(m_logon.store.Get(), id, 0).Get(), PR_LAST_MODIFICATION_TIME, &v));
        return v ? (ULONGLONG(v->Value.ft.dwHighDateTime) << 32) | v->Value.ft.dwLowDateTime : 0;
    };
    // Read before the move and compared after it, because Describe() leaves this property out.
    const ULONGLONG time = modified(ids[0]);
    ASSERT_EQ(S_OK, m_a->CopyMessages(list.Get(), nullptr, m_b.Get(), 0, nullptr, MESSAGE_MOVE));
    for (int i = 0; i < kMessages; ++i) {
        ComPtr<IMessage> m = OpenMessage(m_logon.store.Get(), ids[i], 0);  // the entry id is kept
        ASSERT_TRUE(m) << i;
        // The parent is the one thing that has to change; Describe() skips it, so it is checked on
        // its own.
        EXPECT_EQ(EntryIdOf(m_b.Get()), Binary(m.Get(), PR_PARENT_ENTRYID));
        EXPECT_EQ("", Differences(before[i], Describe(m.Get()))) << i;
    }
    EXPECT_EQ(time, modified(ids[0]));  // a move is not an edit
    EXPECT_EQ(0u, Count(m_a.Get()));
    EXPECT_EQ(size_t(kMessages), Count(m_b.Get()));
    // The index follows: a lookup by the named property finds the moved message in its new folder.
    SPropValue value{};
    value.ulPropTag = NamedTag(m_a.Get(), kCopyMark, PT_LONG);
    // The mark equals the message's index, so exactly ids[777] may be found.
    value.Value.l = 777;
    SRestriction res{};
    res.rt = RES_PROPERTY;
    res.res.resProperty = {RELOP_EQ, value.ulPropTag, &value};
    EXPECT_EQ((std::vector<std::vector<BYTE>>{ids[777]}), EntryIds(Contents(m_b.Get()).Get(), &res));
}

TEST_F(CopyMoveTest, CopiesGetNewIdsAndKeepEverythingTheSourcesHave)
{
    // The third message lies in the destination already and not in m_a, the folder that is asked
    // to copy.
    const auto first = Rich(m_a.Get(), 1, true), second = Rich(m_a.Get(), 2, false);
    const auto elsewhere = Rich(m_b.Get(), 3, false);
    EntryList list({first, second, elsewhere});
    // A message not in the source folder is left out.
    ASSERT_EQ(MAPI_W_PARTIAL_COMPLETION, m_a->CopyMessages(list.Get(), nullptr, m_b.Get(), 0, nullptr, 0));
    EXPECT_EQ(2u, Count(m_a.Get()));
    auto copies = EntryIds(Contents(m_b.Get()).Get());
    // The message that was in B before, plus the two copies.
    ASSERT_EQ(3u, copies.size());
    // Takes out B's own message, which leaves the copies to be compared.
    copies.erase(std::find(copies.begin(), copies.end(), elsewhere));
    std::vector<std::map<std::string, std::string>> got, want{DescribeId(m_logon.store.Get(), first),
                                                              DescribeId(m_logon.store.Get(), second)};
    for (const auto &c : copies) {
        EXPECT_NE(first, c);
        EXPECT_NE(second, c);
        got.push_back(DescribeId(m_logon.store.Get(), c));
    }
    // The table's order says nothing about which copy belongs to which source, so both lists are
    // sorted before they are compared.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, got);
}

TEST_F(CopyMoveTest, MoveIntoAnotherStoreThroughTheCallersWrapper)
{
    Logon &other = Other();
    ComPtr<IMAPIFolder> target = NewFolder(Ipm(other.store.Get()).Get(), L"Target");
    const auto id = Rich(m_a.Get(), 5, true);
    const auto before = DescribeId(m_logon.store.Get(), id);
    // With false the store finds its own kind of folder behind the wrapper and writes to it
    // directly, so the wrapper counts no created messages. The next test passes true and sees the
    // other path.
    ComPtr<FolderWrapper> wrapper(new FolderWrapper(target.Get(), false));
    EntryList list({id});
    ASSERT_EQ(S_OK, m_a->CopyMessages(list.Get(), nullptr, wrapper.Get(), 0, nullptr, MESSAGE_MOVE));
    EXPECT_EQ(0u, wrapper->MessagesCreated());  // the store copied into its own folder
    EXPECT_EQ(0u, Count(m_a.Get()));
    const auto moved = EntryIds(Contents(target.Get()).Get());
    ASSERT_EQ(1u, moved.size());
    // Equal although the two stores use different ids for the named property, because the
    // description has it under its name.
    EXPECT_EQ(before, DescribeId(other.store.Get(), moved[0]));
    // The named property lives under the other store's id for the same name.
    EXPECT_NE(NamedTag(m_a.Get(), kCopyMark, PT_LONG), NamedTag(target.Get(), kCopyMark, PT_LONG));
    ComPtr<IMessage> m = OpenMessage(other.store.Get(), moved[0], 0);
    EXPECT_EQ(5, Long(m.Get(), NamedTag(target.Get(), kCopyMark, PT_LONG)));
}

TEST_F(CopyMoveTest, AFolderOfAnotherProviderIsWrittenThroughItsInterfaces)
{
    const auto id = Rich(m_a.Get(), 6, true);
    const auto before = DescribeId(m_logon.store.Get(), id);
    // With true the wrapper passes for a folder of another provider, although B is behind it: the
    // copy has to go through CreateMessage(), and the count below is 1.
    ComPtr<FolderWrapper> foreign(new FolderWrapper(m_b.Get(), true));
    EntryList list({id});
    ASSERT_EQ(S_OK, m_a->CopyMessages(list.Get(), nullptr, foreign.Get(), 0, nullptr, MESSAGE_MOVE));
    EXPECT_EQ(1u, foreign->MessagesCreated());
    // A move across providers still empties the source folder.
    EXPECT_EQ(0u, Count(m_a.Get()));
    const auto arrived = EntryIds(Contents(m_b.Get()).Get());
    ASSERT_EQ(1u, arrived.size());
    EXPECT_EQ("", Differences(before, DescribeId(m_logon.store.Get(), arrived[0])));

    const auto folder = EntryIdOf(NewFolder(m_a.Get(), L"Sub").Get());
    // Without FOLDER_MOVE this is a copy; the wrapper counts the one folder created through its
    // interface.
    ASSERT_EQ(S_OK, m_a->CopyFolder(Cb(folder), Eid(folder), nullptr, foreign.Get(), nullptr, 0, nullptr, 0));
    EXPECT_EQ(1u, foreign->FoldersCreated());
}

TEST_F(CopyMoveTest, AFolderCannotMoveIntoItselfOrBelowIt)
{
    ComPtr<IMAPIFolder> child = NewFolder(m_a.Get(), L"Child");
    ComPtr<IMAPIFolder> grandchild = NewFolder(child.Get(), L"Grandchild");
    const auto a = EntryIdOf(m_a.Get());
    // A folder directly below, one further down, and the folder itself. Moved below Grandchild, A
    // would hang from its own descendant and be cut off from the root.
    for (IMAPIFolder *dest : {child.Get(), grandchild.Get(), m_a.Get()}) {
        EXPECT_EQ(MAPI_E_FOLDER_CYCLE, m_ipm->CopyFolder(Cb(a), Eid(a), nullptr, dest, nullptr, 0, nullptr, FOLDER_MOVE));
        EXPECT_EQ(MAPI_E_FOLDER_CYCLE,
                  m_ipm->CopyFolder(Cb(a), Eid(a), nullptr, dest, nullptr, 0, nullptr, COPY_SUBFOLDERS));
    }
    // The refused calls must have left A where it was.
    EXPECT_EQ(EntryIdOf(m_ipm.Get()), Binary(m_a.Get(), PR_PARENT_ENTRYID));
}

TEST_F(CopyMoveTest, CopyFolderShallowDeepAndMoveWithANewName)
{
    // One message in A and one in Sub, so the counts below tell which level was copied.
    Rich(m_a.Get(), 1, false);
    ComPtr<IMAPIFolder> sub = NewFolder(m_a.Get(), L"Sub");
    Rich(sub.Get(), 2, false);
    const auto a = EntryIdOf(m_a.Get());
    // The name is handed over as LPTSTR, but MAPI_UNICODE says that it is wide text.
    ASSERT_EQ(S_OK, m_ipm->CopyFolder(Cb(a), Eid(a), nullptr, m_b.Get(),
                                      reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"Shallow")), 0, nullptr,
                                      MAPI_UNICODE));
    ASSERT_EQ(S_OK, m_ipm->CopyFolder(Cb(a), Eid(a), nullptr, m_b.Get(),
                                      reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"Deep")), 0, nullptr,
                                      MAPI_UNICODE | COPY_SUBFOLDERS));
    ComPtr<IMAPITable> hierarchy;
    // CONVENIENT_DEPTH lists the folders of all levels below B in one table; PR_DEPTH is 1 for its
    // direct children.
    ASSERT_EQ(S_OK, m_b->GetHierarchyTable(MAPI_UNICODE | CONVENIENT_DEPTH, hierarchy.Put()));
    SizedSPropTagArray(3, cols) = {3, {PR_DISPLAY_NAME_W, PR_DEPTH, PR_CONTENT_COUNT}};
    LPSRowSet rows = nullptr;
    ASSERT_EQ(S_OK, HrQueryAllRows(hierarchy.Get(), reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows));
    std::vector<std::wstring> tree;
    for (ULONG i = 0; i < rows->cRows; ++i) {
        tree.push_back(std::wstring(rows->aRow[i].lpProps[0].Value.lpszW) + L"/" +
                       std::to_wstring(rows->aRow[i].lpProps[1].Value.l) + L"/" +
                       std::to_wstring(rows->aRow[i].lpProps[2].Value.l));
    }
    FreeProws(rows);
    std::sort(tree.begin(), tree.end());
    // Name, depth and message count. There is one Sub, at depth 2: it came with the deep copy,
    // while the shallow one took A's own message and no subfolder.
    EXPECT_EQ((std::vector<std::wstring>{L"Deep/1/1", L"Shallow/1/1", L"Sub/2/1"}), tree);
    // Copying left the originals in place, one message in each folder.
    EXPECT_EQ(2u, EntryIds(Contents(m_a.Get()).Get()).size() + EntryIds(Contents(sub.Get()).Get()).size());

    // A move keeps the folder (and its entry id) and may rename it.
    ASSERT_EQ(S_OK, m_ipm->CopyFolder(Cb(a), Eid(a), nullptr, m_b.Get(),
                                      reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"Moved")), 0, nullptr,
                                      MAPI_UNICODE | FOLDER_MOVE));
    // Opened by the id A had before the move.
    ComPtr<IMAPIFolder> moved = OpenFolder(m_logon.store.Get(), a);
    EXPECT_EQ(L"Moved", Name(moved.Get()));
    EXPECT_EQ(EntryIdOf(m_b.Get()), Binary(moved.Get(), PR_PARENT_ENTRYID));
    EXPECT_EQ(1u, Count(moved.Get()));
}

TEST_F(CopyMoveTest, CopyFolderRefusals)
{
    ComPtr<IMAPIFolder> taken = NewFolder(m_b.Get(), L"A");
    const auto a = EntryIdOf(m_a.Get());
    // No new name is given, so A would keep its name and meet the folder just created in B.
    EXPECT_EQ(MAPI_E_COLLISION, m_ipm->CopyFolder(Cb(a), Eid(a), nullptr, m_b.Get(), nullptr, 0, nullptr, FOLDER_MOVE));
    // A lies below m_ipm, so B cannot hand it out as one of its own subfolders.
    EXPECT_EQ(MAPI_E_NOT_FOUND, m_b->CopyFolder(Cb(a), Eid(a), nullptr, m_b.Get(), nullptr, 0, nullptr, FOLDER_MOVE));
    const auto trash = Binary(m_logon.store.Get(), PR_IPM_WASTEBASKET_ENTRYID);
    // The wastebasket is one of the store's fixed folders and may not be moved.
    EXPECT_EQ(MAPI_E_NO_ACCESS, m_ipm->CopyFolder(Cb(trash), Eid(trash), nullptr, m_b.Get(), nullptr, 0, nullptr,
                                                  FOLDER_MOVE));
    EXPECT_EQ(MAPI_E_UNKNOWN_FLAGS, m_ipm->CopyFolder(Cb(a), Eid(a), nullptr, m_b.Get(), nullptr, 0, nullptr, 0x100));
    EntryList none({});
    // Here the destination is missing as well as the messages.
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, m_a->CopyMessages(none.Get(), nullptr, nullptr, 0, nullptr, 0));
}

TEST_F(CopyMoveTest, FolderMoveIntoAnotherStoreTakesTheWholeTree)
{
    Logon &other = Other();
    ComPtr<IMAPIFolder> otherIpm = Ipm(other.store.Get());
    const auto top = Rich(m_a.Get(), 1, true);
    ComPtr<IMAPIFolder> sub = NewFolder(m_a.Get(), L"Sub");
    const auto below = Rich(sub.Get(), 2, false);
    // Described before the move: afterwards the old ids no longer lead to the messages.
    const auto wantTop = DescribeId(m_logon.store.Get(), top), wantBelow = DescribeId(m_logon.store.Get(), below);
    const auto a = EntryIdOf(m_a.Get());
    ASSERT_EQ(S_OK, m_ipm->CopyFolder(Cb(a), Eid(a), nullptr, otherIpm.Get(), nullptr, 0, nullptr, FOLDER_MOVE));
    ComPtr<IMAPIFolder> gone;
    ULONG type = 0;
    // Unlike a move within the store, the folder does not keep its entry id; the old one finds
    // nothing.
    EXPECT_EQ(MAPI_E_NOT_FOUND, m_logon.store->OpenEntry(Cb(a), Eid(a), nullptr, 0, &type,
                                                        reinterpret_cast<LPUNKNOWN *>(gone.Put())));
    ComPtr<IMAPITable> hierarchy;
    ASSERT_EQ(S_OK, otherIpm->GetHierarchyTable(MAPI_UNICODE | CONVENIENT_DEPTH, hierarchy.Put()));
    SizedSPropTagArray(2, cols) = {2, {PR_ENTRYID, PR_DISPLAY_NAME_W}};
    LPSRowSet rows = nullptr;
    ASSERT_EQ(S_OK, HrQueryAllRows(hierarchy.Get(), reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows));
    std::map<std::wstring, std::vector<BYTE>> folders;
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SBinary &b = rows->aRow[i].lpProps[0].Value.bin;
        // The bytes are copied out of the row, which FreeProws() is about to release.
        folders[rows->aRow[i].lpProps[1].Value.lpszW] = std::vector<BYTE>(b.lpb, b.lpb + b.cb);
    }
    FreeProws(rows);
    // Stops the test if a folder is missing; the lookups with [] below would otherwise quietly add
    // an empty id.
    ASSERT_TRUE(folders.count(L"A") && folders.count(L"Sub"));
    const auto there = EntryIds(Contents(OpenFolder(other.store.Get(), folders[L"A"]).Get()).Get());
    const auto deeper = EntryIds(Contents(OpenFolder(other.store.Get(), folders[L"Sub"]).Get()).Get());
    ASSERT_EQ(1u, there.size());
    ASSERT_EQ(1u, deeper.size());
    EXPECT_EQ(wantTop, DescribeId(other.store.Get(), there[0]));
    EXPECT_EQ(wantBelow, DescribeId(other.store.Get(), deeper[0]));
}

TEST_F(CopyMoveTest, CopyToOfAFolderTakesItsContentsAsTheExclusionsLeaveThem)
{
    const auto id = Rich(m_a.Get(), 1, false);
    ComPtr<IMAPIFolder> sub = NewFolder(m_a.Get(), L"Sub");
    // An associated message lives in a contents table of its own, so it shows whether CopyTo takes
    // both tables.
    ComPtr<IMessage> fai = NewMessage(m_a.Get(), MAPI_ASSOCIATED);
    ASSERT_EQ(S_OK, fai->SaveChanges(0));
    SetText(m_a.Get(), PR_COMMENT_W, L"folder comment");
    // With the name excluded B goes on being called B, while the comment, which is not in the
    // list, comes across.
    SizedSPropTagArray(1, noName) = {1, {PR_DISPLAY_NAME_W}};
    ASSERT_EQ(S_OK, m_a->CopyTo(0, nullptr, reinterpret_cast<LPSPropTagArray>(&noName), 0, nullptr, &IID_IMAPIFolder,
                                m_b.Get(), 0, nullptr));
    EXPECT_EQ(L"folder comment", Text(m_b.Get(), PR_COMMENT_W));
    EXPECT_EQ(L"B", Name(m_b.Get()));
    EXPECT_EQ(1u, Count(m_b.Get()));
    EXPECT_EQ(1u, EntryIds(Contents(m_b.Get(), MAPI_ASSOCIATED).Get()).size());
    EXPECT_EQ(1, Long(m_b.Get(), PR_SUBFOLDERS));
    EXPECT_EQ(DescribeId(m_logon.store.Get(), id), DescribeId(m_logon.store.Get(), EntryIds(Contents(m_b.Get()).Get())[0]));

    ComPtr<IMAPIFolder> c = NewFolder(m_ipm.Get(), L"C");
    // Excluding the hierarchy leaves out the subfolders but not the messages, so C has one message
    // and no folder.
    SizedSPropTagArray(2, onlyProps) = {2, {PR_DISPLAY_NAME_W, PR_CONTAINER_HIERARCHY}};
    ASSERT_EQ(S_OK, m_a->CopyTo(0, nullptr, reinterpret_cast<LPSPropTagArray>(&onlyProps), 0, nullptr,
                                &IID_IMAPIFolder, c.Get(), 0, nullptr));
    EXPECT_EQ(1u, Count(c.Get()));
    EXPECT_EQ(0, Long(c.Get(), PR_SUBFOLDERS));

    // A whole message onto another message.
    ComPtr<IMessage> source = OpenMessage(m_logon.store.Get(), id, 0);
    ComPtr<IMessage> target = NewMessage(c.Get());
    ASSERT_EQ(S_OK, source->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, target.Get(), 0, nullptr));
    ASSERT_EQ(S_OK, target->SaveChanges(KEEP_OPEN_READWRITE));
    // The source was written with its full set of contents, so this also covers recipients,
    // attachment and named property.
    EXPECT_EQ("", Differences(Describe(source.Get()), Describe(target.Get())));
}

TEST_F(CopyMoveTest, ProgressHearsEachStepWhenAskedAndMayCancel)
{
    std::vector<std::vector<BYTE>> ids;
    for (int i = 0; i < 5; ++i) {
        ids.push_back(EntryIdOf(SavedMessage(m_a.Get(), L"m" + std::to_wstring(i)).Get()));
    }
    EntryList list(ids);
    ProgressDouble quiet;
    // The progress object is handed in here too, so it is the missing flag that keeps it quiet.
    ASSERT_EQ(S_OK, m_a->CopyMessages(list.Get(), nullptr, m_b.Get(), 0, &quiet, 0));
    EXPECT_EQ(0u, quiet.Steps());  // without MESSAGE_DIALOG nothing is shown
    ProgressDouble shown;
    ASSERT_EQ(S_OK, m_a->CopyMessages(list.Get(), nullptr, m_b.Get(), 0, &shown, MESSAGE_DIALOG));
    // One step for each of the five messages, and the last one reports 1000.
    EXPECT_EQ(5u, shown.Steps());
    EXPECT_EQ(1000u, shown.LastValue());
    // Cancels after two steps, so the third run copies two messages and then stops.
    ProgressDouble cancelling(2);
    EXPECT_EQ(MAPI_W_PARTIAL_COMPLETION,
              m_a->CopyMessages(list.Get(), nullptr, m_b.Get(), 0, &cancelling, MESSAGE_DIALOG));
    // The first two runs copied five messages each and the cancelled one two: 5 + 5 + 2 = 12. What
    // was copied before the cancel stays.
    EXPECT_EQ(12u, Count(m_b.Get()));
}

TEST_F(CopyMoveTest, AnOpenMessageMovedMeanwhileSavesIntoItsNewFolder)
{
    // The object stays open across the move and does not learn of it through a call of its own.
    ComPtr<IMessage> open = SavedMessage(m_a.Get(), L"open");
    const auto id = EntryIdOf(open.Get());
    EntryList list({id});
    ASSERT_EQ(S_OK, m_a->CopyMessages(list.Get(), nullptr, m_b.Get(), 0, nullptr, MESSAGE_MOVE));
    SetText(open.Get(), PR_SUBJECT_W, L"edited after the move");
    // The save must write to the message where it is now and not put it back into A.
    ASSERT_EQ(S_OK, open->SaveChanges(KEEP_OPEN_READWRITE));
    SPropValue subject{};
    subject.ulPropTag = PR_SUBJECT_W;
    subject.Value.lpszW = const_cast<wchar_t *>(L"edited after the move");
    SRestriction res{};
    res.rt = RES_PROPERTY;
    res.res.resProperty = {RELOP_EQ, PR_SUBJECT_W, &subject};
    // The search goes by the new subject, so it proves both that the edit was stored and that the
    // message is found under B with its old id; the same search in A comes back empty.
    EXPECT_EQ((std::vector<std::vector<BYTE>>{id}), EntryIds(Contents(m_b.Get()).Get(), &res));
    EXPECT_TRUE(EntryIds(Contents(m_a.Get()).Get(), &res).empty());
}

}  // namespace
}  // namespace KvxPstTest
