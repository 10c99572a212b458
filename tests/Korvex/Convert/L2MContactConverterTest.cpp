// Server contacts written into messages of a store of the personal-folders stand-in.
#include <gtest/gtest.h>

#include <mapiutil.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Base/StringUtil.h"
#include "Convert/CUserProperties.h"
#include "Convert/L2MContactConverter.h"
#include "Mapi/MapiUtil.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/WrappedEntryId.h"
#include "OneOffSupport.h"
#include "StoreTest.h"
#include "mimepp/Base64Encoder.h"
#include "mimepp/MailboxList.h"
#include "TestSeed.h"

namespace Korvex::Test {
namespace l2m_contact_test {

using Mail::Contact;
using Mail::L2MContactConverter;
using Mapi::NamedProps;

// Converts server contacts into MAPI messages and checks the properties each message then holds,
// from e-mail slots and postal addresses to group members, user-defined fields and certificates.
// In the store tests, except the one for certificates, the fixture's Convert does the work: it
// makes or takes a message, runs a fresh converter over it, saves it and hands it back for
// reading. Several tests pass the same message in again, because a later download must also remove
// what the contact no longer has. The last two tests need no store and work on plain bytes and
// strings.
GUID kPublicStringsSet = {0x00020329, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Exposes the steps that run outside Convert's main write.
class StepConverter : public L2MContactConverter {
public:
    using L2MContactConverter::AddContactCertificates;
    using L2MContactConverter::L2MContactConverter;
    using L2MContactConverter::NormaliseDList;
};

// Copies the bytes out, so the result stays valid after the buffer that owns the SBinary is freed.
std::vector<BYTE> Bytes(const SBinary &bin) { return std::vector<BYTE>(bin.lpb, bin.lpb + bin.cb); }

// Fixture that gives each test a support object and an id map beside the store and folder of the
// base class. Converters are built inside Convert and live for one call, so the message is what
// carries the result of one conversion into the next.
class L2MContactTest : public ContactStoreTest {
protected:
    // Converts the contact into the message (a new one when null) and saves it.
    ComPtr<IMessage> Convert(Contact &contact, ComPtr<IMessage> message = {}, int native = 0, int gal = 0)
    {
        // A null message means a first download into a new message. A test that wants to see an
        // update passes in the message an earlier call returned.
        if (!message) {
            message = NewMessage(m_folder.Get());
        }
        StepConverter converter(&contact, &m_support, m_idMap, m_store, L"no-such-profile");
        converter.Convert(message.Get(), native, gal);
        // KEEP_OPEN_READWRITE leaves the message usable after the save, both for the checks and
        // for a second conversion. EXPECT is needed here because a gtest ASSERT cannot be used in
        // a function that returns a value.
        EXPECT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
        return message;
    }

    // Gives an empty list when the property is missing, so a caller cannot tell a missing property
    // from one without values. Tests for which the difference matters ask PropError for
    // MAPI_E_NOT_FOUND instead.
    std::vector<std::vector<BYTE>> MultiBinary(IMAPIProp *object, ULONG tag)
    {
        std::vector<std::vector<BYTE>> values;
        Buffer<SPropValue> value;
        if (SUCCEEDED(HrGetOneProp(object, tag, &value)) && value) {
            for (ULONG i = 0; i < value->Value.MVbin.cValues; ++i) {
                // Each value is copied because the array and its bytes belong to the buffer, which
                // goes away on return.
                values.push_back(Bytes(value->Value.MVbin.lpbin[i]));
            }
        }
        return values;
    }

    // Reads a PT_MV_LONG property in its stored order, with an empty list standing for a missing
    // one.
    std::vector<LONG> MultiLong(IMAPIProp *object, ULONG tag)
    {
        Buffer<SPropValue> value;
        if (FAILED(HrGetOneProp(object, tag, &value)) || !value) {
            return {};
        }
        return std::vector<LONG>(value->Value.MVl.lpl, value->Value.MVl.lpl + value->Value.MVl.cValues);
    }

    // Converters get the address of this object, so it has to outlive each of them; as a fixture
    // member it does.
    OneOffSupport m_support;
    std::map<long, std::wstring> m_idMap;
};

// Fills two e-mail slots, then converts a contact with one address into the same message. The
// second pass shows that properties of a slot no longer used are deleted, since MAPI keeps a
// property that a later write does not mention.
TEST_F(L2MContactTest, EquipmentWithTwoAddressesAndADroppedSlot)
{
    Contact contact;
    contact.SetContId(77);
    contact.SetAttribute(L"email", L"proj@x.test");
    contact.SetAttribute(L"email2", L"beamer@x.test");
    contact.SetAttribute(L"fullName", L"Beamer");
    contact.SetAttribute(L"korvexCalResType", L"Equipment");
    ComPtr<IMessage> message = Convert(contact);

    EXPECT_EQ(L"IPM.Contact", Text(message.Get(), PR_MESSAGE_CLASS_W));
    EXPECT_EQ(77, Long(message.Get(), Named(NamedProps::PR_KORVEX_ID, PT_LONG)));
    // The resource type is added in brackets to the subject alone; the display name below stays
    // the plain full name.
    EXPECT_EQ(L"Beamer (Equipment)", Text(message.Get(), PR_SUBJECT_W));
    EXPECT_EQ(L"Beamer", Text(message.Get(), PR_DISPLAY_NAME_W));
    // The five named properties that make up one e-mail slot. The value is expected twice, as the
    // address and as the original display name.
    struct Slot {
        NamedProps::PropIdx address, type, entryId, display, original;
        const wchar_t *value;
    };
    // The second slot is given by index, 95 to 99. The entry id sits between the address and the
    // type, so the row reads 95, 97, 96 to match the order of the struct's fields.
    const Slot slots[] = {
        {NamedProps::PidLidEmail1EmailAddress, NamedProps::PidLidEmail1AddressType, NamedProps::PidLidEmail1OriginalEntryId,
         NamedProps::PidLidEmail1DisplayName, NamedProps::PidLidEmail1OriginalDisplayName, L"proj@x.test"},
        {static_cast<NamedProps::PropIdx>(95), static_cast<NamedProps::PropIdx>(97), static_cast<NamedProps::PropIdx>(96),
         static_cast<NamedProps::PropIdx>(98), static_cast<NamedProps::PropIdx>(99), L"beamer@x.test"},
    };
    for (const Slot &slot : slots) {
        EXPECT_EQ(slot.value, Text(message.Get(), Named(slot.address, PT_UNICODE)));
        EXPECT_EQ(L"SMTP", Text(message.Get(), Named(slot.type, PT_UNICODE)));
        // Both slots show the full name, because a contact has one name however many addresses it
        // carries.
        EXPECT_EQ(L"Beamer", Text(message.Get(), Named(slot.display, PT_UNICODE)));
        EXPECT_EQ(slot.value, Text(message.Get(), Named(slot.original, PT_UNICODE)));
        std::vector<BYTE> oneOff = Binary(message.Get(), Named(slot.entryId, PT_BINARY));
        // The next check reads bytes 4 to 19, so the size must be known to exceed 20 before it
        // runs. ASSERT ends the test here if it does not.
        ASSERT_GT(oneOff.size(), 20u);
        // A one-off entry id starts with 4 flag bytes, followed by the 16-byte UID that marks it
        // as one.
        EXPECT_EQ(0, std::memcmp(oneOff.data() + 4, kOneOffUid, 16));
        EXPECT_TRUE(Mapi::IsOneOffEntryID(static_cast<ULONG>(oneOff.size()),
                                          reinterpret_cast<const ENTRYID *>(oneOff.data())));
    }
    // The list holds the zero-based numbers of the filled slots, and the array type holds the same
    // facts as bits. Slots 1 and 2 give {0, 1} and 1 + 2 = 3; with slot 1 alone, as after the
    // second conversion, they give {0} and 1.
    EXPECT_EQ((std::vector<LONG>{0, 1}),
              MultiLong(message.Get(), Named(NamedProps::PidLidAddressBookProviderEmailList, PT_MV_LONG)));
    EXPECT_EQ(3, Long(message.Get(), Named(NamedProps::PidLidAddressBookProviderArrayType, PT_LONG)));
    // MSGFLAG_READ is the lowest bit, so the masked value is 1 for a message marked as read.
    EXPECT_EQ(1, Long(message.Get(), PR_MESSAGE_FLAGS) & MSGFLAG_READ);

    // The server drops "email2": slot 2 goes.
    Contact later;
    // This contact has neither a second address nor a resource type, so the subject must also lose
    // its "(Equipment)".
    later.SetAttribute(L"email", L"proj@x.test");
    later.SetAttribute(L"fullName", L"Beamer");
    Convert(later, message);
    // Asking for the error code rather than the text proves that the property is gone and not
    // merely emptied.
    EXPECT_EQ(MAPI_E_NOT_FOUND, PropError(message.Get(), Named(static_cast<NamedProps::PropIdx>(95), PT_UNICODE)));
    EXPECT_EQ(MAPI_E_NOT_FOUND, PropError(message.Get(), Named(static_cast<NamedProps::PropIdx>(96), PT_BINARY)));
    EXPECT_EQ(MAPI_E_NOT_FOUND, PropError(message.Get(), Named(static_cast<NamedProps::PropIdx>(98), PT_UNICODE)));
    EXPECT_EQ((std::vector<LONG>{0}),
              MultiLong(message.Get(), Named(NamedProps::PidLidAddressBookProviderEmailList, PT_MV_LONG)));
    EXPECT_EQ(1, Long(message.Get(), Named(NamedProps::PidLidAddressBookProviderArrayType, PT_LONG)));
    EXPECT_EQ(L"Beamer", Text(message.Get(), PR_SUBJECT_W));
}

// Converts one contact three times into one message, with the display name edited by hand after
// the first pass. The edit survives a conversion with gal 0 and is replaced by the full name with
// gal 1.
TEST_F(L2MContactTest, UserEditedDisplayNameStaysForMailboxContactsOnly)
{
    Contact contact;
    contact.SetAttribute(L"email", L"ann@x.test");
    contact.SetAttribute(L"fullName", L"Ann Doe");
    ComPtr<IMessage> message = Convert(contact);
    ULONG display = Named(NamedProps::PidLidEmail1DisplayName, PT_UNICODE);
    // Stands for an edit made in the client: it writes the property the converter filled a moment
    // before, and the next Convert saves it.
    SetText(message.Get(), display, L"Annie (work)");
    Convert(contact, message);
    EXPECT_EQ(L"Annie (work)", Text(message.Get(), display));
    Convert(contact, message, 0, 1);
    EXPECT_EQ(L"Ann Doe", Text(message.Get(), display));
    // Without a full name the address stands in.
    Contact bare;
    bare.SetAttribute(L"email", L"bob@x.test");
    ComPtr<IMessage> other = Convert(bare);
    EXPECT_EQ(L"bob@x.test", Text(other.Get(), display));
}

// Checks how the separate address parts are joined into one text. Each case uses a new contact and
// message, so no part of an earlier case can leak into the next.
TEST_F(L2MContactTest, CompositeAddressesAndFields)
{
    struct Case {
        std::vector<std::pair<const wchar_t *, const wchar_t *>> parts;
        NamedProps::PropIdx result;
        const wchar_t *expected;
    };
    // Street, city and country go on lines of their own. On the city line a state is set off by a
    // comma and a space, and the postal code follows it after one space, as in "Oslo, OS 0150".
    // With no state there is no separator at all, so Bern and 3000 become "Bern3000".
    const Case cases[] = {
        {{{L"homeStreet", L"1 Main St"}, {L"homeCity", L"Springfield"}, {L"homeCountry", L"USA"}},
         NamedProps::PidLidHomeAddress, L"1 Main St\r\nSpringfield\r\nUSA"},
        {{{L"workCity", L"Bern"}, {L"workPostalCode", L"3000"}}, NamedProps::PidLidWorkAddress, L"Bern3000"},
        {{{L"otherCity", L"Oslo"}, {L"otherState", L"OS"}, {L"otherPostalCode", L"0150"}},
         NamedProps::PidLidOtherAddress, L"Oslo, OS 0150"},
        {{}, NamedProps::PidLidHomeAddress, L""},
    };
    for (const Case &c : cases) {
        Contact contact;
        for (const auto &part : c.parts) {
            contact.SetAttribute(part.first, part.second);
        }
        ComPtr<IMessage> message = Convert(contact);
        EXPECT_EQ(c.expected, Text(message.Get(), Named(c.result, PT_UNICODE)));
    }
    // Parts over 2990 characters give a blank address, not a cut one.
    Contact huge;
    // The street of 2000 and the city of 1000 characters make 3000, just past the limit of 2990
    // for the joined text.
    huge.SetAttribute(L"homeStreet", std::wstring(2000, L's').c_str());
    huge.SetAttribute(L"homeCity", std::wstring(1000, L'c').c_str());
    ComPtr<IMessage> message = Convert(huge);
    EXPECT_EQ(L"", Text(message.Get(), Named(NamedProps::PidLidHomeAddress, PT_UNICODE)));
    // The limit concerns the joined address alone; the street's own property still holds all 2000
    // characters.
    EXPECT_EQ(std::wstring(2000, L's'), Text(message.Get(), PR_HOME_ADDRESS_STREET_W));
}

// Runs each date text against a message that already has a birthday. A text that gives no date
// must therefore delete the old value; leaving the message alone would fail the test.
TEST_F(L2MContactTest, BirthdaysInThreeFormsAndBadDates)
{
    ULONG local = Named(NamedProps::PidLidBirthdayLocal, PT_SYSTIME);
    struct Case {
        const wchar_t *text;
        WORD year, month, day;  // 0: both properties deleted
    };
    // A date without a year, such as "--06-14", is stored with the year 1900. The rejected texts
    // include one of the right form that names no real day, 1999-02-30, so checking the pattern or
    // the range of each number alone would not be enough.
    const Case cases[] = {
        {L"06/14/1975", 1975, 6, 14}, {L"1975-06-14", 1975, 6, 14}, {L"--06-14", 1900, 6, 14},
        {L"13/45/1999", 0, 0, 0},     {L"1999-02-30", 0, 0, 0},     {L"--13-01", 0, 0, 0},
        {L"", 0, 0, 0},               {L"soon", 0, 0, 0},
    };
    for (const Case &c : cases) {
        ComPtr<IMessage> message = NewMessage(m_folder.Get());
        SPropValue old{};
        old.ulPropTag = PR_BIRTHDAY;
        // The third field of SYSTEMTIME is the day of the week, so these values mean 1 January
        // 2001.
        SYSTEMTIME st{2001, 1, 0, 1, 0, 0, 0, 0};
        SystemTimeToFileTime(&st, &old.Value.ft);
        Set(message.Get(), old);
        Contact contact;
        contact.SetAttribute(L"birthday", c.text);
        Convert(contact, message);
        // A year of 0 marks the cases in which no date may remain.
        if (!c.year) {
            EXPECT_EQ(MAPI_E_NOT_FOUND, PropError(message.Get(), PR_BIRTHDAY)) << c.text;
            EXPECT_EQ(MAPI_E_NOT_FOUND, PropError(message.Get(), local)) << c.text;
            continue;
        }
        Buffer<SPropValue> value;
        ASSERT_EQ(S_OK, HrGetOneProp(message.Get(), local, &value)) << c.text;
        SYSTEMTIME got{};
        FileTimeToSystemTime(&value->Value.ft, &got);
        EXPECT_EQ(c.year, got.wYear) << c.text;
        EXPECT_EQ(c.month, got.wMonth) << c.text;
        EXPECT_EQ(c.day, got.wDay) << c.text;
        // The local property holds the date at midnight, without a time of day.
        EXPECT_EQ(0, got.wHour);
        Buffer<SPropValue> utc;
        ASSERT_EQ(S_OK, HrGetOneProp(message.Get(), PR_BIRTHDAY, &utc));
        FILETIME expected{};
        // The expected UTC value is computed from the stored local one, so the test holds in
        // whatever time zone the machine has. LocalFileTimeToFileTime applies the bias in force
        // now rather than on the date itself, so another conversion function could differ by an
        // hour.
        LocalFileTimeToFileTime(&value->Value.ft, &expected);
        EXPECT_EQ(0, CompareFileTime(&expected, &utc->Value.ft)) << c.text;
    }
}

// Follows list members along two paths: a personal group whose members come from the dlist text,
// and a GAL list built from separate attributes. They differ in how the members property relates
// to the one-off property.
TEST_F(L2MContactTest, PersonalGroupFromDListAndGalListWithoutDuplicates)
{
    Contact group;
    group.SetAttribute(L"type", L"group");
    group.SetAttribute(L"fileAs", L"8:Team");
    group.SetAttribute(L"dlist", L"Ann Doe <ann@x.test>, bob@y.test");
    ComPtr<IMessage> message = Convert(group);
    EXPECT_EQ(L"IPM.DistList", Text(message.Get(), PR_MESSAGE_CLASS_W));
    std::vector<std::vector<BYTE>> oneOffs =
        MultiBinary(message.Get(), Named(NamedProps::PidLidDistributionListOneOffMembers, PT_MV_BINARY));
    std::vector<std::vector<BYTE>> members =
        MultiBinary(message.Get(), Named(NamedProps::PidLidDistributionListMembers, PT_MV_BINARY));
    ASSERT_EQ(2u, oneOffs.size());
    ASSERT_EQ(2u, members.size());
    long crc = 0;
    for (size_t i = 0; i < 2; ++i) {
        // In a personal group each member is the one-off at the same index behind a 21-byte
        // header: 4 flag bytes, a 16-byte UID and a type byte, here 0x0F at offset 20.
        ASSERT_EQ(oneOffs[i].size() + 21, members[i].size());
        EXPECT_EQ(0x0F, members[i][20]);
        EXPECT_TRUE(std::equal(oneOffs[i].begin(), oneOffs[i].end(), members[i].begin() + 21));
        // The checksum runs over the wrapped members in order, each CRC seeding the next and the
        // first starting from 0. A change of order therefore changes the result.
        crc = Mapi::CRC32(crc, members[i].data(), static_cast<ULONG>(members[i].size()));
    }
    // The one-offs name Ann with her display name, then Bob by his address, in order.
    auto hasText = [](const std::vector<BYTE> &id, const std::wstring &text) {
        // Entry ids hold their strings as UTF-16, so the search compares raw bytes, two for each
        // character and without the terminator. It finds the text anywhere in the id.
        const BYTE *raw = reinterpret_cast<const BYTE *>(text.c_str());
        return std::search(id.begin(), id.end(), raw, raw + text.size() * 2) != id.end();
    };
    EXPECT_TRUE(hasText(oneOffs[0], L"Ann Doe"));
    EXPECT_TRUE(hasText(oneOffs[0], L"ann@x.test"));
    EXPECT_TRUE(hasText(oneOffs[1], L"bob@y.test"));
    EXPECT_EQ(crc, Long(message.Get(), Named(NamedProps::PidLidDistributionListChecksum, PT_LONG)));
    EXPECT_EQ(L"8:Team", Text(message.Get(), Named(NamedProps::PidLidDistributionListName, PT_UNICODE)));

    Contact gal;
    gal.SetAttribute(L"type", L"group");
    gal.SetAttribute(L"uid", L"team");
    gal.SetAttribute(L"email", L"team@x.test");
    gal.SetAttribute(L"korvexMailForwardingAddress", L"eve@x.test");
    gal.SetAttribute(L"member", L"eve@x.test");
    gal.SetAttribute(L"member", L"fail@x.test");
    gal.SetAttribute(L"member", L"zed@x.test");
    ComPtr<IMessage> list = Convert(gal, {}, 0, 1);
    std::vector<std::vector<BYTE>> galMembers =
        MultiBinary(list.Get(), Named(NamedProps::PidLidDistributionListMembers, PT_MV_BINARY));
    ASSERT_EQ(2u, galMembers.size());
    EXPECT_TRUE(hasText(galMembers[0], L"eve@x.test"));
    EXPECT_TRUE(hasText(galMembers[1], L"zed@x.test"));
    // A GAL list stores identical bytes in both properties, without the 21-byte header that the
    // members of a personal group have.
    EXPECT_EQ(galMembers, MultiBinary(list.Get(), Named(NamedProps::PidLidDistributionListOneOffMembers, PT_MV_BINARY)));
    EXPECT_EQ(L"team", Text(list.Get(), Named(NamedProps::PidLidDistributionListName, PT_UNICODE)));
    EXPECT_EQ(L"team", Text(list.Get(), PR_DISPLAY_NAME_W));  // from the address

    // A GAL list without addresses: checksum 0 and neither member property.
    Contact empty;
    empty.SetAttribute(L"type", L"group");
    ComPtr<IMessage> none = Convert(empty, {}, 0, 1);
    EXPECT_EQ(0, Long(none.Get(), Named(NamedProps::PidLidDistributionListChecksum, PT_LONG)));
    EXPECT_EQ(MAPI_E_NOT_FOUND, PropError(none.Get(), Named(NamedProps::PidLidDistributionListMembers, PT_MV_BINARY)));
}

// Members that arrive with a type letter are stored as text nodes to be resolved later. They take
// precedence over the dlist attribute, whose address must not turn into a member.
TEST_F(L2MContactTest, TypedMembersArePendingNodes)
{
    Contact group;
    group.SetAttribute(L"type", L"group");
    group.GroupMembers().put(L'C', L"{guid}:12");
    group.GroupMembers().put(L'I', L"Ann <ann@x.test>");
    group.SetAttribute(L"dlist", L"ignored@x.test");
    ComPtr<IMessage> message = Convert(group);
    Buffer<SPropValue> nodes;
    ASSERT_EQ(S_OK, HrGetOneProp(message.Get(), Named(NamedProps::PR_KORVEX_M_NODES, PT_MV_UNICODE), &nodes));
    ASSERT_EQ(2u, nodes->Value.MVszW.cValues);
    // A node is the type letter, a colon and the value as it came, so C with "{guid}:12" becomes
    // "C:{guid}:12". The value may contain colons of its own, and the first one is the separator.
    EXPECT_STREQ(L"C:{guid}:12", nodes->Value.MVszW.lppszW[0]);
    EXPECT_STREQ(L"I:Ann <ann@x.test>", nodes->Value.MVszW.lppszW[1]);
    EXPECT_EQ(MAPI_E_NOT_FOUND,
              PropError(message.Get(), Named(NamedProps::PidLidDistributionListMembers, PT_MV_BINARY)));
}

// Converts a group and then a smaller version of it into the same message, starting from either
// way of storing members. Nodes, members, one-offs and checksum must all describe the new version.
TEST_F(L2MContactTest, GroupRewrittenWithFewerMembersKeepsNoneOfTheOldOnes)
{
    const ULONG nodesTag = Named(NamedProps::PR_KORVEX_M_NODES, PT_MV_UNICODE);
    const ULONG membersTag = Named(NamedProps::PidLidDistributionListMembers, PT_MV_BINARY);
    const ULONG oneOffsTag = Named(NamedProps::PidLidDistributionListOneOffMembers, PT_MV_BINARY);
    const ULONG checksumTag = Named(NamedProps::PidLidDistributionListChecksum, PT_LONG);
    struct Case {
        const char *what;
        bool typedBefore;      // the old version's members still pending as nodes, else resolved
        const wchar_t *dlist;  // the new version's members (null: none)
        size_t oneOffs;
    };
    // Two earlier states, resolved and pending, are crossed with two later ones, no member and one
    // member.
    const Case cases[] = {
        {"resolved members, emptied", false, nullptr, 0},
        {"pending nodes, emptied", true, nullptr, 0},
        {"resolved members, one left", false, L"bob@y.test", 1},
        {"pending nodes, one left", true, L"bob@y.test", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Contact before;
        before.SetAttribute(L"type", L"group");
        before.SetAttribute(L"fileAs", L"Team");
        // A typed member leaves a pending node in the message, while the dlist text gives two
        // resolved members at once.
        if (c.typedBefore) {
            before.GroupMembers().put(L'I', L"Ann <ann@x.test>");
        } else {
            before.SetAttribute(L"dlist", L"Ann <ann@x.test>, cy@x.test");
        }
        ComPtr<IMessage> message = Convert(before);
        Contact after;
        after.SetAttribute(L"type", L"group");
        after.SetAttribute(L"fileAs", L"Team");
        if (c.dlist) {
            after.SetAttribute(L"dlist", c.dlist);
        }
        Convert(after, message);
        EXPECT_EQ(MAPI_E_NOT_FOUND, PropError(message.Get(), nodesTag));
        EXPECT_EQ(c.oneOffs, MultiBinary(message.Get(), oneOffsTag).size());
        const std::vector<std::vector<BYTE>> members = MultiBinary(message.Get(), membersTag);
        EXPECT_EQ(c.oneOffs, members.size());
        // With no members the loop does not run and the expected checksum stays 0, so an emptied
        // group must have its checksum reset as well.
        long crc = 0;
        for (const std::vector<BYTE> &member : members) {
            crc = Mapi::CRC32(crc, const_cast<BYTE *>(member.data()), static_cast<ULONG>(member.size()));
        }
        EXPECT_EQ(crc, Long(message.Get(), checksumTag));
    }
}

// Attributes that match no known contact field become named string properties, and a definition
// stream in the message describes them. The test follows the values and the stream through a
// second download and through an excess of names.
TEST_F(L2MContactTest, UserDefinedFieldsAndTheirDefinitions)
{
    Contact contact;
    contact.SetAttribute(L"fullName", L"Ann");
    contact.SetAttribute(L"shoeSize", L"38");
    // The capital letter does not turn the standard birthday attribute into a user-defined field;
    // the store must not know this name afterwards.
    contact.SetAttribute(L"Birthday", L"never a field");
    contact.SetAttribute(std::wstring(300, L'n').c_str(), L"long name");
    ComPtr<IMessage> message = Convert(contact);

    // One MAPINAMEID serves all the lookups below, with just the string pointer changed. MAPI
    // declares that pointer non-const, hence the casts on the literals.
    MAPINAMEID name{&kPublicStringsSet, MNID_STRING, {}};
    name.Kind.lpwstrName = const_cast<wchar_t *>(L"shoeSize");
    ULONG id = StoreId(message.Get(), name);
    ASSERT_NE(0u, id);
    EXPECT_EQ(L"38", Text(message.Get(), PROP_TAG(PT_UNICODE, id)));
    name.Kind.lpwstrName = const_cast<wchar_t *>(L"Birthday");
    EXPECT_EQ(0u, StoreId(message.Get(), name));
    std::wstring longName(300, L'n');
    name.Kind.lpwstrName = longName.data();
    ULONG longId = StoreId(message.Get(), name);
    ASSERT_NE(0u, longId);
    EXPECT_EQ(L"long name", Text(message.Get(), PROP_TAG(PT_UNICODE, longId)));

    // One definition: the 300-character name has a value but no definition.
    ULONG streamTag = Named(NamedProps::PidLidPropertyDefinitionStream, PT_BINARY);
    std::vector<BYTE> stream = Binary(message.Get(), streamTag);
    // The stream has a 6-byte header, then 30 bytes plus 5 for each character of the name per
    // definition. "shoeSize" has 8 characters, so one definition gives 6 + 30 + 40 = 76 bytes.
    ASSERT_EQ(6u + 30 + 5 * 8, stream.size());
    EXPECT_EQ(0x03, stream[0]);
    EXPECT_EQ(0x01, stream[1]);
    // The third byte is the low byte of the number of definitions.
    EXPECT_EQ(1, stream[2]);
    EXPECT_EQ(8, stream[6 + 10]);  // the wide length
    // The name is stored as 8 wide characters, which is 16 bytes, right behind its length.
    EXPECT_EQ(0, std::memcmp(stream.data() + 6 + 12, L"shoeSize", 16));

    // A second download changes the value and adds no definition; a new field is appended.
    Contact again;
    again.SetAttribute(L"shoeSize", L"39");
    again.SetAttribute(L"hobby", L"chess");
    Convert(again, message);
    EXPECT_EQ(L"39", Text(message.Get(), PROP_TAG(PT_UNICODE, id)));
    stream = Binary(message.Get(), streamTag);
    // "hobby" adds 30 + 5 * 5 = 55 bytes to the 76, giving 131. A repeated definition of
    // "shoeSize" would make the stream longer.
    ASSERT_EQ(6u + 30 + 5 * 8 + 30 + 5 * 5, stream.size());
    EXPECT_EQ(2, stream[2]);

    // A flood of names: the first hundred become fields.
    Contact flood;
    // The names run from extra000 to extra149. The first hundred end at extra099, which is why
    // that name and extra100 are the two looked up below.
    for (int i = 0; i < 150; ++i) {
        wchar_t nameText[16];
        swprintf(nameText, 16, L"extra%03d", i);
        flood.SetAttribute(nameText, L"v");
    }
    ComPtr<IMessage> flooded = Convert(flood);
    std::vector<BYTE> floodStream = Binary(flooded.Get(), streamTag);
    ASSERT_GE(floodStream.size(), 6u);
    EXPECT_EQ(100, floodStream[2]);
    name.Kind.lpwstrName = const_cast<wchar_t *>(L"extra099");
    EXPECT_NE(0u, StoreId(flooded.Get(), name));
    name.Kind.lpwstrName = const_cast<wchar_t *>(L"extra100");
    EXPECT_EQ(0u, StoreId(flooded.Get(), name));
}

// Calls the certificate step directly, with certificates of chosen sizes and one value that is not
// Base64. Values that cannot be stored are skipped and the others keep their order.
TEST_F(L2MContactTest, CertificatesBecomeRecordAndSignedDataSlots)
{
    // Builds a value of the given size that starts with 0x30 and repeats the fill byte, so each
    // certificate can be told apart in its slot.
    auto encode = [](size_t size, BYTE fill) {
        std::string bytes(size, static_cast<char>(fill));
        bytes[0] = 0x30;
        mimepp::String encoded = mimepp::Base64Encoder().encode(mimepp::String(bytes.data(), bytes.size()));
        return std::wstring(encoded.c_str(), encoded.c_str() + encoded.length());
    };
    Contact contact;
    contact.SetAttribute(L"userSMIMECertificate", encode(300, 0x55).c_str());
    contact.SetAttribute(L"userCertificate", encode(900, 0x11).c_str());
    contact.SetAttribute(L"userCertificate", L"!!!!");
    contact.SetAttribute(L"userCertificate", encode(1100, 0x22).c_str());
    // 70000 bytes do not fit the record's 16-bit length, which ends at 65535, so this certificate
    // gets no slot.
    contact.SetAttribute(L"userCertificate", encode(70000, 0x33).c_str());
    ComPtr<IMessage> message = NewMessage(m_folder.Get());
    StepConverter converter(&contact, &m_support, m_idMap, m_store, L"no-such-profile");
    converter.AddContactCertificates(message.Get(), contact.Attributes());
    std::vector<std::vector<BYTE>> slots = MultiBinary(message.Get(), 0x3A701102);
    // The two accepted userCertificate values come first as records, and the signed data follows
    // them although it was set first.
    ASSERT_EQ(3u, slots.size());
    ASSERT_EQ(928u, slots[0].size());
    ASSERT_EQ(1128u, slots[1].size());
    for (size_t i = 0; i < 2; ++i) {
        const std::vector<BYTE> &slot = slots[i];
        // A record slot adds 28 bytes around the certificate, so 900 becomes 928 and 1100 becomes
        // 1128.
        size_t n = slot.size() - 28;
        EXPECT_EQ(0x03, slot[8]);
        // The length is little-endian and counts its own 4-byte header: 900 + 4 = 904, stored as
        // 0x88 0x03.
        EXPECT_EQ(n + 4, static_cast<size_t>(slot[10] | slot[11] << 8));
        EXPECT_EQ(0x30, slot[12]);
        // The certificate ends at offset n + 12. The record checked here starts 8 bytes later, and
        // its value at n + 24 is 3 for the first certificate and 0 for the next.
        EXPECT_EQ(0x20, slot[n + 20]);
        EXPECT_EQ(i == 0 ? 3 : 0, slot[n + 24]);
    }
    // Signed data is stored as it is, without records around it, so its size stays 300.
    EXPECT_EQ(300u, slots[2].size());
    EXPECT_EQ(0x55, slots[2][1]);
}

// Writes the setting with several registry types and checks what the converter makes of it. It
// changes the machine's real registry, so the process needs write access below HKEY_LOCAL_MACHINE.
TEST_F(L2MContactTest, GalAliasSettingOfTheWrongTypeCountsAsAbsent)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Korvex", 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &key, nullptr));
    struct Case {
        DWORD type;
        std::vector<BYTE> data;
        BOOL expected;
    };
    // The setting disables the search, so a REG_DWORD of 1 gives FALSE. A value of another type is
    // treated like a missing one and leaves the search enabled, even if its data reads as 1.
    const Case cases[] = {
        {REG_SZ, {'1', 0, 0, 0}, TRUE},
        {REG_DWORD, {1, 0, 0, 0}, FALSE},
        {REG_DWORD, {0, 0, 0, 0}, TRUE},
        {REG_BINARY, {1, 0}, TRUE},
    };
    for (const Case &c : cases) {
        RegSetValueExW(key, L"GalSyncDisableAliases", 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
        EXPECT_EQ(c.expected, L2MContactConverter::ReadGalAliasSearchEnabled()) << c.type;
    }
    // The 4 bytes are the character and its terminator, two bytes each.
    RegSetValueExW(key, L"GalSyncDisableAliases", 0, REG_SZ, reinterpret_cast<const BYTE *>(L"1"), 4);
    Contact contact;
    contact.SetAttribute(L"email", L"gal@x.test");
    contact.SetAttribute(L"email2", L"gal2@x.test");
    ComPtr<IMessage> message = Convert(contact, {}, 0, 1);
    EXPECT_EQ(L"gal@x.test", Text(message.Get(), Named(NamedProps::PidLidEmail1EmailAddress, PT_UNICODE)));
    // The value is deleted so that it does not outlast the test, and the last check then sees the
    // setting truly absent.
    RegDeleteValueW(key, L"GalSyncDisableAliases");
    RegCloseKey(key);
    EXPECT_TRUE(L2MContactConverter::ReadGalAliasSearchEnabled());
}

// Wraps a 10-byte id and unwraps it again, then damages one header field at a time to show that
// each is checked.
TEST(WrappedEntryId, WrapAndUnwrapCheckTheHeader)
{
    // This test has no fixture to set up the allocators. If none are set, the comma expression
    // installs the MAPI ones and yields true, so the assertion holds either way.
    ASSERT_TRUE(Mapi::Memory::AreMemAllocRoutinesSet() ||
                (Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE),
                 true));
    BYTE id[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ULONG cb = 0;
    Mapi::WrappedEntryId *wrapped = nullptr;
    ASSERT_TRUE(Mapi::WrapEntryID(10, reinterpret_cast<ENTRYID *>(id), 0x0F, &cb, &wrapped));
    // The header takes 21 bytes: 21 + 10 = 31.
    ASSERT_EQ(31u, cb);
    const BYTE *bytes = reinterpret_cast<const BYTE *>(wrapped);
    const BYTE uid[16] = {0xC0, 0x91, 0xAD, 0xD3, 0x51, 0x9D, 0xCF, 0x11, 0xA4, 0xA9, 0x00, 0xAA, 0x00, 0x47, 0xFA, 0xA4};
    EXPECT_EQ(0, std::memcmp(bytes + 4, uid, 16));
    EXPECT_EQ(0x0F, bytes[20]);
    ULONG cbInner = 0;
    ENTRYID *inner = nullptr;
    ASSERT_TRUE(Mapi::UnwrapEntryID(cb, reinterpret_cast<ENTRYID *>(wrapped), &cbInner, &inner));
    EXPECT_EQ(10u, cbInner);
    EXPECT_EQ(0, std::memcmp(inner, id, 10));

    std::vector<BYTE> other(bytes, bytes + cb);
    // Byte 7 lies inside the UID, at offsets 4 to 19. The bit is flipped back afterwards, so the
    // flags are the one thing wrong in the next check.
    other[7] ^= 1;  // another provider
    EXPECT_FALSE(Mapi::UnwrapEntryID(cb, reinterpret_cast<ENTRYID *>(other.data()), &cbInner, &inner));
    other[7] ^= 1;
    other[0] = 1;  // flags
    EXPECT_FALSE(Mapi::UnwrapEntryID(cb, reinterpret_cast<ENTRYID *>(other.data()), &cbInner, &inner));
    // 21 bytes are a complete header with no entry id behind it, which is refused just as wrapping
    // an empty id is.
    EXPECT_FALSE(Mapi::UnwrapEntryID(21, reinterpret_cast<ENTRYID *>(wrapped), &cbInner, &inner));
    EXPECT_FALSE(Mapi::WrapEntryID(0, reinterpret_cast<ENTRYID *>(id), 0x0F, &cb, &wrapped));
    Mapi::Memory::FreeBuffer(wrapped);
}

// Checks the text normaliser on fixed cases, then on random text whose result is handed to the
// mailbox parser.
TEST(ContactDList, NormaliserQuotesNamesAndNeverReadsOutside)
{
    struct Case {
        const wchar_t *in, *out;
    };
    // A bare name gets quotes around it, and the space before the bracket ends up inside them.
    // Names already quoted and lists of plain addresses pass through unchanged.
    const Case cases[] = {
        {L"Ann Doe <ann@x.test>, bob@y.test", L"\"Ann Doe \"<ann@x.test>, bob@y.test"},
        {L"a@x.test, b@y.test", L"a@x.test, b@y.test"},
        {L"\"Ann\" <ann@x.test>", L"\"Ann\" <ann@x.test>"},
        {L"", L"\""},
        {L"<", L"\"\"<"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.out, StepConverter::NormaliseDList(c.in)) << c.in;
    }
    std::mt19937 random(TestSeed(4747));
    // The alphabet favours characters that mean something in an address list, so short random
    // texts often contain unbalanced quotes and brackets.
    const std::wstring alphabet = L"\"<>,@ a.";
    for (int round = 0; round < 3000; ++round) {
        std::wstring text;
        size_t length = random() % 40;
        for (size_t i = 0; i < length; ++i) {
            text += alphabet[random() % alphabet.size()];
        }
        std::wstring out = StepConverter::NormaliseDList(text);
        // The output may at most double the input and add two characters: "<" grows from 1
        // character to 3, within the limit of 4.
        EXPECT_LE(out.size(), 2 * text.size() + 2);
        mimepp::MailboxList list;
        std::string narrow(out.begin(), out.end());
        list.setString(mimepp::String(narrow.c_str()));
        list.parse();
        // Nothing is asserted about the mailboxes; reading each one makes the parser's result be
        // used, so a bad reference would show as a crash.
        for (size_t i = 0; i < list.numMailboxes(); ++i) {
            (void)list.mailboxAt(i).localPart().length();
        }
    }
}

}  // namespace l2m_contact_test
}  // namespace Korvex::Test
