// Outlook contacts of a store of the personal-folders stand-in written as vCards: the line order,
// e-mail types, preferred addresses, the name given back, notes read from the body stream,
// certificates and the contact photo.
#include <gtest/gtest.h>

#include <mapiutil.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ClaimingStream.h"
#include "Convert/M2VCardConverter.h"
#include "GuardedBytes.h"
#include "LogCapture.h"
#include "Mapi/NamedPropsManager.h"
#include "StoreTest.h"
#include "TestTime.h"
#include "mimepp/Base64Decoder.h"
#include "TestSeed.h"

namespace Korvex::Test {
namespace m2v_card_test {

using Mapi::M2VCardConverter;
using Mapi::NamedProps;

// A multi-valued binary tag: one property holds a list of certificate values, and each value is
// handed over as its own SBinary.
constexpr ULONG kPrUserX509Certificate = PROP_TAG(PT_MV_BINARY, 0x3A70);

// Makes two conversion steps callable on their own, so a test can hand them a property value it
// built instead of depending on what a store returns.
class StepConverter : public M2VCardConverter {
public:
    using M2VCardConverter::AddNote;
    using M2VCardConverter::AddX509Certificates;
    using M2VCardConverter::M2VCardConverter;
};

// The vCard's logical lines, without BEGIN, VERSION and END.
std::vector<std::string> Lines(std::string text)
{
    // Unfolds before splitting: a line break followed by a space continues the line, so
    // "NOTE:ab\r\n cd" becomes "NOTE:abcd". The next search starts at the same position because
    // the erased text has moved the rest there.
    for (size_t at = text.find("\r\n "); at != std::string::npos; at = text.find("\r\n ", at)) {
        text.erase(at, 3);
    }
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end - start));
        // Without a final line break, end is npos and end + 2 would wrap to 1, restarting the loop
        // near the beginning. Setting start to the text's size ends it after the last piece.
        start = end == std::string::npos ? text.size() : end + 2;
    }
    // The size check comes first because lines[1] and back() need elements. A card with nothing
    // between its frame lines passes and gives an empty list.
    if (lines.size() >= 3 && lines[0] == "BEGIN:VCARD" && lines[1] == "VERSION:3.0" && lines.back() == "END:VCARD") {
        return std::vector<std::string>(lines.begin() + 2, lines.end() - 1);
    }
    // Records a failure without stopping the test, and the unstripped lines go back to the caller.
    ADD_FAILURE() << "not a vCard: " << text;
    return lines;
}

// The names and parameters of the lines.
std::vector<std::string> Heads(const std::string &text)
{
    std::vector<std::string> heads;
    for (const std::string &line : Lines(text)) {
        // Cuts at the first colon, so colons inside a value do no harm. A line without one is kept
        // whole.
        heads.push_back(line.substr(0, line.find(':')));
    }
    return heads;
}

std::string LineOf(const std::string &text, const std::string &head)
{
    for (const std::string &line : Lines(text)) {
        // The colon takes part in the comparison, so "N" does not match "NOTE" or "NICKNAME".
        if (line.compare(0, head.size() + 1, head + ":") == 0) {
            return line.substr(head.size() + 1);
        }
    }
    return "<none>";
}

class M2VCardTest : public ContactStoreTest {
protected:
    // Saves the contact, then converts it with a new converter. KEEP_OPEN_READWRITE keeps the
    // message usable after the save. A failed save is only recorded; the returned result is the
    // converter's own, for the caller to check.
    HRESULT Convert(IMessage *contact, std::wstring &name, std::string &vcard)
    {
        EXPECT_EQ(S_OK, contact->SaveChanges(KEEP_OPEN_READWRITE));
        M2VCardConverter converter(contact);
        return converter.Convert(name, vcard);
    }

};

TEST_F(M2VCardTest, LinesComeInTheirOrderWithThePreferredAddressAndThePhoto)
{
    ComPtr<IMessage> contact = NewContact();
    SetText(contact.Get(), PR_DISPLAY_NAME_W, L"Zo\u00EB Ames");
    SetText(contact.Get(), PR_GIVEN_NAME_W, L"Zo\u00EB");
    SetText(contact.Get(), PR_SURNAME_W, L"Ames");
    // Only the third e-mail slot is filled, yet its line is expected with PREF: the preference
    // goes to the first address written, not to a fixed slot.
    SetText(contact.Get(), Named(NamedProps::PidLidEmail3EmailAddress, PT_UNICODE), L"zoe@x.test");
    SetText(contact.Get(), Named(NamedProps::PidLidEmail3AddressType, PT_UNICODE), L"SMTP");
    SetText(contact.Get(), PR_HOME_ADDRESS_STREET_W, L"1 Main St");
    SetText(contact.Get(), PR_HOME_ADDRESS_CITY_W, L"Springfield");
    // Id 1 goes with the home address, which is why the ADR line below carries PREF. The next test
    // uses 2 for the work address.
    SetLong(contact.Get(), Named(NamedProps::PidLidPostalAddressId, PT_LONG), 1);
    SetText(contact.Get(), PR_BODY_W, L"Likes tea; not coffee");
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(300, 'j');
    AttachFile(contact.Get(), L"face.jpg", jpeg, true);
    // The photo case sets this flag as well as attaching the file.
    SPropValue hasPicture{};
    hasPicture.ulPropTag = Named(NamedProps::PidLidHasPicture, PT_BOOLEAN);
    hasPicture.Value.b = TRUE;
    Set(contact.Get(), hasPicture);
    SPropValue modified{};
    modified.ulPropTag = PR_LAST_MODIFICATION_TIME;
    modified.Value.ft = FileTimeOf(Time(2024, 7, 15, 12, 30, 5));

    std::wstring name;
    std::string vcard;
    ASSERT_EQ(S_OK, Convert(contact.Get(), name, vcard));
    EXPECT_EQ(L"Zo\u00EB Ames", name);
    std::vector<std::string> heads = Heads(vcard);
    // The order is part of the check. CHARSET is expected on FN and N, whose values hold a
    // non-ASCII letter, but not on NOTE, which is plain ASCII.
    EXPECT_EQ((std::vector<std::string>{"FN;CHARSET=utf-8", "N;CHARSET=utf-8", "EMAIL;TYPE=INTERNET,PREF",
                                        "X-MS-OL-DEFAULT-POSTAL-ADDRESS", "ADR;TYPE=HOME,PREF", "NOTE",
                                        "PHOTO;ENCODING=b;TYPE=JPEG", "REV"}),
              heads);
    // The surname comes before the given name, the unused parts stay as empty fields, and the
    // accented letter is two UTF-8 bytes.
    EXPECT_EQ("Ames;Zo\xC3\xAB;;;", LineOf(vcard, "N;CHARSET=utf-8"));
    EXPECT_EQ("zoe@x.test", LineOf(vcard, "EMAIL;TYPE=INTERNET,PREF"));
    EXPECT_EQ("1", LineOf(vcard, "X-MS-OL-DEFAULT-POSTAL-ADDRESS"));
    // Seven fields, with street third and city fourth. The empty ones keep their semicolons, or
    // the later fields would shift.
    EXPECT_EQ(";;1 Main St;Springfield;;;", LineOf(vcard, "ADR;TYPE=HOME,PREF"));
    // A semicolon in the text is escaped with a backslash so that it is not taken for a field
    // separator.
    EXPECT_EQ("Likes tea\\; not coffee", LineOf(vcard, "NOTE"));
    mimepp::Base64Decoder decoder;
    const mimepp::String photo = decoder.decode(mimepp::String(LineOf(vcard, "PHOTO;ENCODING=b;TYPE=JPEG").c_str()));
    // The 304 image bytes make 408 base64 characters. Building the string with an explicit length
    // compares every decoded byte.
    EXPECT_EQ(jpeg, std::string(photo.data(), photo.length()));
    for (const std::string &line : Lines(vcard)) {
        EXPECT_EQ(std::string::npos, line.find("LABEL")) << "no address text, no label";
    }
}

TEST_F(M2VCardTest, NamesAddressTypesPhotosAndMissingBodies)
{
    // A null pointer or a postalId of 0 means the property is not set on the contact. The name
    // field is the name Convert must give back.
    struct Case {
        const wchar_t *display, *nickname, *email1Type, *email2Type, *photoName;
        LONG postalId;
        const wchar_t *name;
        std::vector<std::string> heads;
    };
    // Row one has no display name, so the nickname is given back and no FN is written; its EX
    // address is skipped, and "sMtP" counts as SMTP and takes PREF. In row two the first of two
    // SMTP addresses gets PREF. The last two rows carry a picture but expect no PHOTO line, and id
    // 3 without address fields still writes its own line.
    const Case cases[] = {
        {nullptr, L"Zed", L"EX", L"sMtP", nullptr, 0, L"Zed", {"NICKNAME", "EMAIL;TYPE=INTERNET,PREF"}},
        {L"Ann", L"Annie", L"SMTP", L"SMTP", nullptr, 2, L"Ann",
         {"FN", "NICKNAME", "EMAIL;TYPE=INTERNET,PREF", "EMAIL;TYPE=INTERNET", "X-MS-OL-DEFAULT-POSTAL-ADDRESS",
          "ADR;TYPE=WORK,PREF", "LABEL;TYPE=WORK,PREF"}},
        {L"Bo", nullptr, nullptr, nullptr, L"face.JPG", 0, L"Bo", {"FN"}},
        {L"Cy", nullptr, nullptr, nullptr, L"face.png", 3, L"Cy", {"FN", "X-MS-OL-DEFAULT-POSTAL-ADDRESS"}},
    };
    for (const Case &c : cases) {
        ComPtr<IMessage> contact = NewContact();
        if (c.display) {
            SetText(contact.Get(), PR_DISPLAY_NAME_W, c.display);
        }
        if (c.nickname) {
            SetText(contact.Get(), PR_NICKNAME_W, c.nickname);
        }
        // Each pair joins an address property with the type property of the same slot.
        const NamedProps::PropIdx slots[][2] = {
            {NamedProps::PidLidEmail1EmailAddress, NamedProps::PidLidEmail1AddressType},
            {NamedProps::PidLidEmail2EmailAddress, NamedProps::PidLidEmail2AddressType}};
        const wchar_t *types[] = {c.email1Type, c.email2Type};
        for (int i = 0; i < 2; ++i) {
            // A null type leaves out the address as well, so the slot stays wholly unset.
            if (types[i]) {
                SetText(contact.Get(), Named(slots[i][0], PT_UNICODE), i ? L"two@x.test" : L"one@x.test");
                SetText(contact.Get(), Named(slots[i][1], PT_UNICODE), types[i]);
            }
        }
        if (c.postalId) {
            SetLong(contact.Get(), Named(NamedProps::PidLidPostalAddressId, PT_LONG), c.postalId);
        }
        // The city alone accounts for the ADR line; the full address text is what brings the LABEL
        // line. The previous test sets street and city without that text and expects no label.
        if (c.postalId == 2) {
            SetText(contact.Get(), Named(NamedProps::PidLidWorkAddressCity, PT_UNICODE), L"Bern");
            SetText(contact.Get(), Named(NamedProps::PidLidWorkAddress, PT_UNICODE), L"Bern");
        }
        if (c.photoName) {
            AttachFile(contact.Get(), c.photoName, "image", true);
            SPropValue hasPicture{};
            hasPicture.ulPropTag = Named(NamedProps::PidLidHasPicture, PT_BOOLEAN);
            hasPicture.Value.b = TRUE;
            Set(contact.Get(), hasPicture);
        }
        LogCapture log;
        std::wstring name;
        std::string vcard;
        ASSERT_EQ(S_OK, Convert(contact.Get(), name, vcard)) << "a contact without notes converts too";
        EXPECT_EQ(c.name, name);
        std::vector<std::string> heads = Heads(vcard);
        // REV is dropped when it comes last, so the table need not list it. The empty check must
        // come first because back() needs an element.
        if (!heads.empty() && heads.back() == "REV") {
            heads.pop_back();
        }
        EXPECT_EQ(c.heads, heads) << vcard;
        // None of these contacts has a body, and that must not be logged as an error.
        EXPECT_EQ(0u, log.Errors());
    }
}

// A record is a two-byte tag, a two-byte length and data, low byte first, and the length counts
// the four header bytes. In the second value, tag 1 with length 8 is stepped over, then tag 3 with
// length 7 leaves three data bytes, "key".
TEST_F(M2VCardTest, OneKeyLineForTheRecordSlotAndNoneForBadRecords)
{
    std::vector<BYTE> der = {0x30, 0x82, 0x01, 0x00, 0xAA};
    std::vector<BYTE> records = {0x01, 0x00, 0x08, 0x00, 1, 0, 0, 0, 0x03, 0x00, 0x07, 0x00, 'k', 'e', 'y'};
    // Length 4 covers only the header, so the key record holds no data.
    std::vector<BYTE> empty = {0x03, 0x00, 0x04, 0x00};
    // The length says 64 bytes, but the value has only five.
    std::vector<BYTE> beyond = {0x03, 0x00, 0x40, 0x00, 'x'};
    // A length of zero would never move the walk forward. The tag 3 record behind it must not
    // produce a line either.
    std::vector<BYTE> stuck = {0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x05, 0x00, 'z'};
    std::vector<SBinary> values;
    // Loops over pointers, not copies: each SBinary points into its vector's memory, which must
    // still exist when the property is set.
    for (std::vector<BYTE> *bytes : {&der, &records, &empty, &beyond, &stuck}) {
        values.push_back(SBinary{static_cast<ULONG>(bytes->size()), bytes->data()});
    }
    ComPtr<IMessage> contact = NewContact();
    SetText(contact.Get(), PR_DISPLAY_NAME_W, L"Key Holder");
    SPropValue certificates{};
    certificates.ulPropTag = kPrUserX509Certificate;
    certificates.Value.MVbin.cValues = static_cast<ULONG>(values.size());
    certificates.Value.MVbin.lpbin = values.data();
    Set(contact.Get(), certificates);
    LogCapture log;
    std::wstring name;
    std::string vcard;
    ASSERT_EQ(S_OK, Convert(contact.Get(), name, vcard));
    std::vector<std::string> keys;
    for (const std::string &line : Lines(vcard)) {
        if (line.compare(0, 3, "KEY") == 0) {
            keys.push_back(line);
        }
    }
    EXPECT_EQ((std::vector<std::string>{"KEY;X509;ENCODING=b:a2V5"}), keys);
    // The number in the message is the value's position counted from zero, so 2 is the empty
    // record and 3 the one that runs past its end.
    EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"Invalid <LENGTH> in <REC> for KeyExchangeCertificate in certificate 2"));
    EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"In certificate 3, <REC> len exceeds slot size"));
}

TEST_F(M2VCardTest, ABodyTooLargeForGetPropsComesFromItsStream)
{
    std::wstring body;
    for (int i = 0; i < 400; ++i) {
        body += L"line " + std::to_wstring(i) + L", ";
    }
    ComPtr<IMessage> contact = NewContact();
    SetText(contact.Get(), PR_BODY_W, body);
    ASSERT_EQ(S_OK, contact->SaveChanges(KEEP_OPEN_READWRITE));
    StepConverter converter(contact.Get());
    // This is the form in which GetProps reports a value too large to return: an error type under
    // the same property id. Building it by hand makes the test independent of the store's size
    // limit.
    SPropValue tooLarge{};
    tooLarge.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(PR_BODY_W));
    tooLarge.Value.err = MAPI_E_NOT_ENOUGH_MEMORY;
    IcalVcard::VPropertyList list;
    ASSERT_EQ(S_OK, converter.AddNote(list, tooLarge));
    std::string text;
    list.ToVCard(true, text);
    std::string expected = "NOTE:";
    for (wchar_t c : body) {
        if (c == L',') {
            expected += '\\';
        }
        expected += static_cast<char>(c);
    }
    EXPECT_EQ(std::vector<std::string>{expected}, Lines(text));
    // Checked on the raw text, since Lines has already removed the folds from its own copy.
    EXPECT_NE(std::string::npos, text.find("\r\n ")) << "folded";
}

// A body stream whose size does not fit 32 bits, or that gives fewer bytes than it claims, fails
// the note with no line written; one that delivers what it claims is written.
TEST_F(M2VCardTest, BodyStreamsThatDoNotDeliverTheirSizeWriteNoNote)
{
    // The first size, cut to 32 bits, would be 2 and look like a small valid body. The last row
    // shows that the failures come from the sizes and not from the stream as such.
    struct Case {
        ULONGLONG claimed;
        ULONG delivered;
        bool written;
    } cases[] = {{0x100000002ULL, 0, false}, {400, 100, false}, {400, 0, false}, {8, 8, true}};
    SPropValue tooLarge{};
    tooLarge.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(PR_BODY_W));
    tooLarge.Value.err = MAPI_E_NOT_ENOUGH_MEMORY;
    for (const Case &c : cases) {
        ClaimingMessage message(c.claimed, c.delivered);
        IcalVcard::VPropertyList list;
        {
            StepConverter converter(&message);
            EXPECT_EQ(c.written, SUCCEEDED(converter.AddNote(list, tooLarge))) << c.claimed << " " << c.delivered;
        }
        EXPECT_EQ(c.written ? 1u : 0u, list.Properties().size()) << c.claimed << " " << c.delivered;
    }
}

// A value of 70,000 bytes whose key-exchange record has the largest length a record can give; a
// contact holding it converts (the store may give the value to GetProps or not).
TEST_F(M2VCardTest, TheLargestRecordOfALargeValueIsItsKey)
{
    // The key record starts at offset 8 with length 65535, so it has 65531 data bytes and ends at
    // offset 65543. An offset held in 16 bits would wrap to 7 there.
    std::vector<BYTE> value = {0x01, 0x00, 0x08, 0x00, 1, 0, 0, 0, 0x03, 0x00, 0xFF, 0xFF};
    for (size_t i = 0; i < 65531; ++i) {
        value.push_back(static_cast<BYTE>(i * 13));
    }
    // The key is copied from behind the 12 header bytes before the resize, which adds zero padding
    // and may move the memory. The SBinary is filled after it for the same reason.
    const std::string key(value.begin() + 12, value.end());
    value.resize(70000, 0x00);
    SBinary bin{static_cast<ULONG>(value.size()), value.data()};
    SPropValue certificates{};
    certificates.ulPropTag = kPrUserX509Certificate;
    certificates.Value.MVbin.cValues = 1;
    certificates.Value.MVbin.lpbin = &bin;
    ComPtr<IMessage> contact = NewContact();
    SetText(contact.Get(), PR_DISPLAY_NAME_W, L"Big Key");
    Set(contact.Get(), certificates);
    std::wstring name;
    std::string vcard;
    ASSERT_EQ(S_OK, Convert(contact.Get(), name, vcard));

    StepConverter converter(contact.Get());
    IcalVcard::VPropertyList list;
    // Passes the property straight to the step, so the key is checked whether or not the store
    // gave the value to Convert.
    ASSERT_EQ(S_OK, converter.AddX509Certificates(list, certificates));
    std::string text;
    list.ToVCard(true, text);
    const std::string line = LineOf(text, "KEY;X509;ENCODING=b");
    ASSERT_NE("<none>", line);
    mimepp::Base64Decoder decoder;
    const mimepp::String decoded = decoder.decode(mimepp::String(line.c_str()));
    // Comparing inside EXPECT_TRUE means a failure prints only the decoded length, not 65531
    // binary bytes.
    EXPECT_TRUE(key == std::string(decoded.data(), decoded.length())) << decoded.length();
}

// Random certificate values, each ending where a no-access page begins: no value is read past
// its end, and at most one KEY line comes from each.
TEST_F(M2VCardTest, ABoundedFuzzOfCertificateValuesStaysInsideEachValue)
{
    ComPtr<IMessage> contact = NewContact();
    ASSERT_EQ(S_OK, contact->SaveChanges(KEEP_OPEN_READWRITE));
    StepConverter converter(contact.Get());
    std::mt19937 random(TestSeed(1217));
    for (int round = 0; round < 600; ++round) {
        std::vector<std::unique_ptr<GuardedBytes>> guarded;
        std::vector<SBinary> values;
        // A round has zero to three values of 0 to 39 bytes, so an empty list and empty values
        // occur too.
        for (unsigned n = random() % 4; n > 0; --n) {
            std::vector<BYTE> bytes(random() % 40);
            for (BYTE &b : bytes) {
                const unsigned pick = random() % 6;
                // Favours 3, the key record's tag, 4, the header's size, and 0, the usual high
                // byte. Evenly random bytes would seldom form a plausible record header.
                b = pick == 0 ? 3 : pick == 1 ? 4 : pick == 2 ? 0 : static_cast<BYTE>(random());
            }
            // The guarded blocks stay in this list until the round ends because the SBinary
            // entries only point into them.
            guarded.push_back(std::make_unique<GuardedBytes>(bytes));
            values.push_back(SBinary{guarded.back()->Size(), guarded.back()->Data()});
        }
        SPropValue certificates{};
        certificates.ulPropTag = kPrUserX509Certificate;
        certificates.Value.MVbin.cValues = static_cast<ULONG>(values.size());
        certificates.Value.MVbin.lpbin = values.data();
        IcalVcard::VPropertyList list;
        // Malformed values are passed over, not reported as a failure of the step.
        ASSERT_EQ(S_OK, converter.AddX509Certificates(list, certificates));
        ASSERT_LE(list.Properties().size(), values.size());
    }
}

// With no message there are no named properties to look up, so Convert must fail before it touches
// its outputs. The "kept" values would show any write, even a clearing one.
TEST_F(M2VCardTest, WithoutTheStoresNamesNothingIsRead)
{
    LogCapture log;
    M2VCardConverter converter(nullptr);
    std::wstring name = L"kept";
    std::string vcard = "kept";
    EXPECT_EQ(E_FAIL, converter.Convert(name, vcard));
    EXPECT_EQ(L"kept", name);
    EXPECT_EQ("kept", vcard);
    EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"Failed to get contact named properties."));
}

}  // namespace m2v_card_test
}  // namespace Korvex::Test
