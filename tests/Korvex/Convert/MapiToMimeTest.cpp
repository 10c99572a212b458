// The system's own MAPI-to-MIME converter over messages of the personal-folders stand-in: the
// sender fields of delegated mail, priorities, the body structure, Exchange addresses, Reply-To
// lists and attachments with byte-order marks, registry content types and no content.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapiutil.h>
#include <mapix.h>

#include <cstring>
#include <string>
#include <vector>

#include "Convert/AttachToMime.h"
#include "Convert/MapiMessageWrapper.h"
#include "Convert/MapiSupConvertSup.h"
#include "Convert/MapiToMimeConverter.h"
#include "Mapi/NamedPropsManager.h"
#include "OneOffSupport.h"
#include "StoreTest.h"
#include "mimepp/mimepp.h"

namespace Korvex::Test {
namespace mapi_to_mime_test {

constexpr ULONG kPrHtml = PROP_TAG(PT_BINARY, 0x1013);
constexpr ULONG kPrProxyAddresses = PROP_TAG(PT_MV_UNICODE, 0x800F);
const wchar_t kExtensionKey[] = L".kvxmimetest";

// Entry ids compare by their bytes; an entry id "EX:<n>" opens the n-th directory entry.
class DirectorySupport : public OneOffSupport {
public:
    std::vector<IMAPIProp *> entries;
    STDMETHODIMP CompareEntryIDs(ULONG firstSize, LPENTRYID first, ULONG secondSize, LPENTRYID second, ULONG,
                                 ULONG *result) override
    {
        *result = firstSize == secondSize && std::memcmp(first, second, firstSize) == 0;
        return S_OK;
    }
    STDMETHODIMP OpenEntry(ULONG size, LPENTRYID id, LPCIID, ULONG, ULONG *type, LPUNKNOWN *object) override
    {
        const std::string text(reinterpret_cast<const char *>(id), size);
        if (text.compare(0, 3, "EX:") != 0 || static_cast<size_t>(text[3] - '0') >= entries.size()) {
            return MAPI_E_NOT_FOUND;
        }
        IMAPIProp *entry = entries[static_cast<size_t>(text[3] - '0')];
        entry->AddRef();
        *type = MAPI_MAILUSER;
        *object = entry;
        return S_OK;
    }
};

SBinary Bin(const std::string &bytes)
{
    return SBinary{static_cast<ULONG>(bytes.size()), reinterpret_cast<BYTE *>(const_cast<char *>(bytes.data()))};
}

class MapiToMimeTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        m_store = OpenRegisteredStore();
        m_folder = NewFolder(Ipm(m_store).Get(), L"Sent");
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    }
    void TearDown() override
    {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, kExtensionKey);
        CoUninitialize();
        StoreTest::TearDown();
    }

    void SetSender(IMessage *message, const wchar_t *name, const wchar_t *type, const wchar_t *address,
                   const std::string &entryId, bool represented)
    {
        SPropValue props[4] = {};
        props[0].ulPropTag = represented ? PR_SENT_REPRESENTING_NAME_W : PR_SENDER_NAME_W;
        props[0].Value.lpszW = const_cast<wchar_t *>(name);
        props[1].ulPropTag = represented ? PR_SENT_REPRESENTING_ADDRTYPE_W : PR_SENDER_ADDRTYPE_W;
        props[1].Value.lpszW = const_cast<wchar_t *>(type);
        props[2].ulPropTag = represented ? PR_SENT_REPRESENTING_EMAIL_ADDRESS_W : PR_SENDER_EMAIL_ADDRESS_W;
        props[2].Value.lpszW = const_cast<wchar_t *>(address);
        props[3].ulPropTag = represented ? PR_SENT_REPRESENTING_ENTRYID : PR_SENDER_ENTRYID;
        props[3].Value.bin = Bin(entryId);
        ASSERT_EQ(S_OK, message->SetProps(4, props, nullptr));
    }
    ComPtr<IMessage> Note(const wchar_t *subject, LONG importance = IMPORTANCE_NORMAL)
    {
        ComPtr<IMessage> message = NewMessage(m_folder.Get());
        SetText(message.Get(), PR_MESSAGE_CLASS_W, L"IPM.Note");
        SetText(message.Get(), PR_SUBJECT_W, subject);
        SPropValue value{};
        value.ulPropTag = PR_IMPORTANCE;
        value.Value.l = importance;
        Set(message.Get(), value);
        SetSender(message.Get(), L"Olga", L"SMTP", L"olga@example.com", "id-olga", true);
        SetSender(message.Get(), L"Olga", L"SMTP", L"olga@example.com", "id-olga", false);
        return message;
    }
    void AddAttachment(IMessage *message, LONG method, const wchar_t *shortName, const wchar_t *extension,
                       const wchar_t *mimeTag, const std::string &bytes)
    {
        ComPtr<IAttach> attach;
        ULONG number = 0;
        ASSERT_EQ(S_OK, message->CreateAttach(nullptr, 0, &number, attach.Put()));
        std::vector<SPropValue> props;
        SPropValue value{};
        value.ulPropTag = PR_ATTACH_METHOD;
        value.Value.l = method;
        props.push_back(value);
        for (auto [tag, text] : {std::pair<ULONG, const wchar_t *>{PR_ATTACH_FILENAME_W, shortName},
                                 {PR_ATTACH_EXTENSION_W, extension},
                                 {PR_ATTACH_MIME_TAG_W, mimeTag}}) {
            if (text) {
                value.ulPropTag = tag;
                value.Value.lpszW = const_cast<wchar_t *>(text);
                props.push_back(value);
            }
        }
        if (method == ATTACH_BY_VALUE) {
            value.ulPropTag = PR_ATTACH_DATA_BIN;
            value.Value.bin = Bin(bytes);
            props.push_back(value);
        }
        ASSERT_EQ(S_OK, attach->SetProps(static_cast<ULONG>(props.size()), props.data(), nullptr));
        ASSERT_EQ(S_OK, attach->SaveChanges(KEEP_OPEN_READWRITE));
    }
    std::string Convert(IMessage *message)
    {
        EXPECT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
        MapiSupConvertSup support(&m_directory);
        mimepp::Message mime;
        Mail::MapiToMimeConverter converter(mime, &support);
        EXPECT_EQ(S_OK, converter.Convert(message));
        return mime.getString().c_str();
    }
    static std::string Field(const std::string &text, const char *name)
    {
        mimepp::Message parsed;
        parsed.setString(text.c_str());
        parsed.parse();
        const mimepp::Field *field = parsed.headers().findField(name);
        return field ? std::string(field->fieldBody().getString().c_str()) : std::string("(none)");
    }

    IMsgStore *m_store = nullptr;
    ComPtr<IMAPIFolder> m_folder;
    DirectorySupport m_directory;
};

TEST_F(MapiToMimeTest, DelegatedMailNamesOwnerAndDelegateAndPriorities)
{
    struct Case {
        bool delegated;
        LONG importance;
        const char *sender;
        const char *priority;
    } cases[] = {{true, IMPORTANCE_HIGH, "Pat <pat@example.com>", "1"},
                 {false, IMPORTANCE_LOW, "(none)", "5"},
                 {false, IMPORTANCE_NORMAL, "(none)", "3"},
                 {false, 7, "(none)", "(none)"}};
    for (const Case &c : cases) {
        ComPtr<IMessage> message = Note(L"Plan", c.importance);
        if (c.delegated) {
            SetSender(message.Get(), L"Pat", L"SMTP", L"pat@example.com", "id-pat", false);
        }
        const std::string text = Convert(message.Get());
        EXPECT_EQ("Olga <olga@example.com>", Field(text, "From")) << text;
        EXPECT_EQ(c.sender, Field(text, "Sender"));
        EXPECT_EQ(c.priority, Field(text, "X-Priority"));
        EXPECT_EQ("1.0 (generated by KVXXPRT32)", Field(text, "MIME-Version"));
    }
}

TEST_F(MapiToMimeTest, ExchangeAddressesComeFromUpperCaseSmtpProxies)
{
    struct Case {
        std::vector<const wchar_t *> proxies;
        const char *from;
    } cases[] = {{{L"X400:c=US", L"smtp:old@example.com", L"SMTP:main@example.com"}, "Olga <main@example.com>"},
                 {{L"smtp:old@example.com", L"smtp:other@example.com"}, "Olga <>"}};
    for (const Case &c : cases) {
        ComPtr<IMessage> entry = NewMessage(m_folder.Get());
        SPropValue proxies{};
        proxies.ulPropTag = kPrProxyAddresses;
        proxies.Value.MVszW.cValues = static_cast<ULONG>(c.proxies.size());
        proxies.Value.MVszW.lppszW = const_cast<wchar_t **>(c.proxies.data());
        Set(entry.Get(), proxies);
        m_directory.entries = {entry.Get()};
        ComPtr<IMessage> message = Note(L"Plan");
        SetSender(message.Get(), L"Olga", L"EX", L"/o=Org/cn=olga", "EX:0", true);
        EXPECT_EQ(c.from, Field(Convert(message.Get()), "From"));
    }
    m_directory.entries.clear();
}

TEST_F(MapiToMimeTest, ReplyToWalkStaysInsideTheList)
{
    ComPtr<IMessage> bob = NewMessage(m_folder.Get());
    SetText(bob.Get(), PR_DISPLAY_NAME_W, L"Bob");
    SetText(bob.Get(), PR_ADDRTYPE_W, L"SMTP");
    SetText(bob.Get(), PR_EMAIL_ADDRESS_W, L"bob@example.com");
    SPropValue id{};
    id.ulPropTag = PR_ENTRYID;
    std::string bytes = "EX:0";
    id.Value.bin = Bin(bytes);
    Set(bob.Get(), id);
    m_directory.entries = {bob.Get()};
    auto list = [](std::vector<std::string> ids, ULONG count, ULONG extraBytes) {
        std::string out(8, '\0');
        for (const std::string &entry : ids) {
            const ULONG size = static_cast<ULONG>(entry.size());
            out.append(reinterpret_cast<const char *>(&size), 4).append(entry);
            out.resize((out.size() + 3) & ~static_cast<size_t>(3), '\0');
        }
        const ULONG byteCount = static_cast<ULONG>(out.size() - 8) + extraBytes;
        std::memcpy(&out[0], &count, 4);
        std::memcpy(&out[4], &byteCount, 4);
        return out;
    };
    std::string overlong = list({"EX:0"}, 2, 0);
    const ULONG huge = 0x7FFFFFF0;
    overlong.append(reinterpret_cast<const char *>(&huge), 4);
    struct Case {
        std::string entries;
        const char *replyTo;
    } cases[] = {{list({"EX:0", "EX:9", "EX:0"}, 3, 0), "Bob <bob@example.com>, Bob <bob@example.com>"},
                 {overlong, "Bob <bob@example.com>"},
                 {list({"EX:0"}, 5, 4000), "Bob <bob@example.com>"},
                 {std::string(6, '\0'), "(none)"}};
    for (const Case &c : cases) {
        ComPtr<IMessage> message = Note(L"Plan");
        SetText(message.Get(), PR_REPLY_RECIPIENT_NAMES_W, L"Bob");
        SPropValue entries{};
        entries.ulPropTag = PR_REPLY_RECIPIENT_ENTRIES;
        entries.Value.bin = Bin(c.entries);
        Set(message.Get(), entries);
        EXPECT_EQ(c.replyTo, Field(Convert(message.Get()), "Reply-To"));
    }
    m_directory.entries.clear();
}

TEST_F(MapiToMimeTest, BodiesGiveSinglePartsOrAlternatives)
{
    const std::string html = "<html><body>Hi</body></html>";
    SPropValue value{};
    value.ulPropTag = kPrHtml;
    value.Value.bin = Bin(html);
    ComPtr<IMessage> both = Note(L"Both");
    SetText(both.Get(), PR_BODY_W, L"Hi there");
    Set(both.Get(), value);
    std::string text = Convert(both.Get());
    mimepp::Message parsed;
    parsed.setString(text.c_str());
    parsed.parse();
    EXPECT_EQ(0u, Field(text, "Content-Type").find("multipart/alternative"));
    ASSERT_EQ(2u, parsed.body().numBodyParts());
    EXPECT_EQ("plain", std::string(parsed.body().bodyPartAt(0).headers().contentType().subtype().c_str()));
    EXPECT_EQ("html", std::string(parsed.body().bodyPartAt(1).headers().contentType().subtype().c_str()));
    EXPECT_EQ(mimepp::TransferEncodingType::kQuotedPrintable,
              parsed.body().bodyPartAt(0).headers().contentTransferEncoding().asEnum());

    ComPtr<IMessage> mixed = Note(L"Mixed");
    SetText(mixed.Get(), PR_BODY_W, L"Hi there");
    Set(mixed.Get(), value);
    AddAttachment(mixed.Get(), ATTACH_BY_VALUE, L"a.bin", nullptr, L"application/octet-stream", "\x01\x02");
    text = Convert(mixed.Get());
    mimepp::Message outer;
    outer.setString(text.c_str());
    outer.parse();
    EXPECT_EQ(0u, Field(text, "Content-Type").find("multipart/mixed"));
    ASSERT_EQ(2u, outer.body().numBodyParts()) << text;
    EXPECT_EQ("alternative", std::string(outer.body().bodyPartAt(0).headers().contentType().subtype().c_str()));
    EXPECT_EQ(2u, outer.body().bodyPartAt(0).body().numBodyParts());
}

TEST_F(MapiToMimeTest, AttachmentsTakeMarksContentTypesAndMethods)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, kExtensionKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &key, nullptr));
    const wchar_t type[] = L"application/x-kvx-test";
    RegSetValueExW(key, L"Content Type", 0, REG_SZ, reinterpret_cast<const BYTE *>(type), sizeof(type));
    RegCloseKey(key);
    struct Case {
        LONG method;
        const wchar_t *name, *extension, *mimeTag;
        std::string bytes;
        std::string contentType;  // "(none)": no header
        std::string content;      // decoded; "(none)": no body
    } cases[] = {
        {ATTACH_BY_VALUE, L"u32.txt", nullptr, L"text/plain", std::string("\xFF\xFE\x00\x00h\x00\x00\x00", 8),
         "text/plain; charset=UTF-32LE;", std::string("h\x00\x00\x00", 4)},
        {ATTACH_BY_VALUE, L"u16.txt", nullptr, L"text/plain", std::string("\xFF\xFEh\x00", 4),
         "text/plain; charset=UTF-16LE;", std::string("h\x00", 2)},
        {ATTACH_BY_VALUE, L"mark.txt", nullptr, nullptr, "\xEF\xBB\xBF", "(none)", "\xEF\xBB\xBF"},
        {ATTACH_BY_VALUE, L"REPORT.KVX", kExtensionKey, nullptr, "%PDF", "application/x-kvx-test; charset=utf-8;",
         "%PDF"},
        {ATTACH_BY_VALUE, L"pic.png", nullptr, L"image/png", std::string("\xFF\xFE\x00", 3), "image/png; charset=utf-8;",
         std::string("\xFF\xFE\x00", 3)},
        {ATTACH_BY_REFERENCE, L"far.doc", nullptr, L"application/msword", "", "application/msword; charset=utf-8;",
         "(none)"},
    };
    for (const Case &c : cases) {
        ComPtr<IMessage> message = Note(L"Files");
        SPropValue cpid{};
        cpid.ulPropTag = PROP_TAG(PT_LONG, 0x3FDE);
        cpid.Value.l = 65001;
        Set(message.Get(), cpid);
        AddAttachment(message.Get(), c.method, c.name, c.extension, c.mimeTag, c.bytes);
        const std::string text = Convert(message.Get());
        mimepp::Message parsed;
        parsed.setString(text.c_str());
        parsed.parse();
        ASSERT_EQ(2u, parsed.body().numBodyParts()) << text;
        mimepp::BodyPart &part = parsed.body().bodyPartAt(1);
        const mimepp::Field *contentType = part.headers().findField("Content-Type");
        const std::string shown = contentType ? contentType->fieldBody().getString().c_str() : "(none)";
        EXPECT_EQ(0u, shown.find(c.contentType)) << shown;
        EXPECT_EQ(std::string("attachment"), part.headers().contentDisposition().type().c_str());
        const mimepp::String &raw = part.body().getString();
        std::string decoded = "(none)";
        if (part.headers().hasField("Content-Transfer-Encoding")) {
            const mimepp::String bytes = part.headers().contentTransferEncoding().asEnum() ==
                                                 mimepp::TransferEncodingType::kBase64
                                             ? mimepp::Base64Decoder().decode(raw)
                                             : mimepp::QuotedPrintableDecoder().decode(raw);
            decoded.assign(bytes.data(), bytes.length());
        }
        EXPECT_EQ(c.content, decoded) << text;
    }
}

TEST_F(MapiToMimeTest, AttachmentsWithoutMethodAreLeftOut)
{
    ComPtr<IMessage> message = Note(L"Files");
    SetText(message.Get(), PR_BODY_W, L"see attached");
    AddAttachment(message.Get(), ATTACH_BY_VALUE, L"kept.bin", nullptr, nullptr, "\x01");
    ComPtr<IAttach> bare;
    ULONG number = 0;
    ASSERT_EQ(S_OK, message->CreateAttach(nullptr, 0, &number, bare.Put()));
    SetText(bare.Get(), PR_ATTACH_FILENAME_W, L"nomethod.bin");
    ASSERT_EQ(S_OK, bare->SaveChanges(KEEP_OPEN_READWRITE));
    const std::string text = Convert(message.Get());
    mimepp::Message parsed;
    parsed.setString(text.c_str());
    parsed.parse();
    ASSERT_EQ(2u, parsed.body().numBodyParts()) << text;
    EXPECT_EQ(std::string("kept.bin"), parsed.body().bodyPartAt(1).headers().contentDisposition().filename().c_str());
    EXPECT_EQ(std::string::npos, text.find("nomethod.bin"));
}

// An attached message becomes a message/rfc822 part written by a nested converter.
// Attached mails are converted nested; attached contacts go as vCards named after the attachment.
TEST_F(MapiToMimeTest, AttachedMessagesAreConvertedNestedAndContactsAsVCards)
{
    struct Case {
        const wchar_t *messageClass;
        const char *contentType, *fileName, *content;
    };
    const Case cases[] = {
        {L"IPM.Note", "message/rfc822; charset=utf-7;", "Inner", "Subject: Inner subject"},
        {L"IPM.Contact", "text/x-vcard; charset=utf-7;", "Inner.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Doe\r\n"},
    };
    for (const Case &c : cases) {
        ComPtr<IMessage> message = Note(L"Forward");
        Embedded inner = AttachMessage(message.Get(), c.messageClass, L"Inner");
        SetText(inner.message.Get(), PR_SUBJECT_W, L"Inner subject");
        SetText(inner.message.Get(), PR_DISPLAY_NAME_W, L"Ann Doe");
        SetText(inner.message.Get(), PR_BODY_W, L"inner text");
        inner.Save();
        const std::string text = Convert(message.Get());
        mimepp::Message parsed;
        parsed.setString(text.c_str());
        parsed.parse();
        ASSERT_EQ(2u, parsed.body().numBodyParts()) << text;
        mimepp::BodyPart &part = parsed.body().bodyPartAt(1);
        EXPECT_EQ(std::string(c.contentType), part.headers().findField("Content-Type")->fieldBody().getString().c_str());
        EXPECT_EQ(std::string("7bit"), part.headers().findField("Content-Transfer-Encoding")->fieldBody().getString().c_str());
        EXPECT_EQ(std::string(c.fileName), part.headers().contentDisposition().filename().c_str());
        EXPECT_NE(std::string::npos, std::string(part.body().getString().c_str()).find(c.content)) << text;
    }
}

TEST_F(MapiToMimeTest, TheDateFieldIsTheSubmitTime)
{
    ComPtr<IMessage> message = Note(L"dated");
    SYSTEMTIME st{2024, 3, 2, 5, 10, 20, 30, 0};
    SPropValue value{};
    value.ulPropTag = PR_CLIENT_SUBMIT_TIME;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &value.Value.ft));
    Set(message.Get(), value);
    EXPECT_EQ("Tue, 5 Mar 2024 10:20:30 -0000", Field(Convert(message.Get()), "Date"));
}

// An appointment without its global object id gets one made from its search key, under the id
// its own store gives the name, whichever store was read first.
TEST_F(MapiToMimeTest, TheUidOfAnAppointmentIsWrittenUnderItsStoresOwnTag)
{
    IMsgStore *other = OpenStore(L"other.kdb");
    // Names the first store does not have shift the second store's ids.
    GUID set = {0x4B565831, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
    for (LONG id = 1; id <= 5; ++id) {
        MAPINAMEID name{&set, MNID_ID, {id}};
        LPMAPINAMEID names[] = {&name};
        Buffer<SPropTagArray> tags;
        ASSERT_EQ(S_OK, other->GetIDsFromNames(1, names, MAPI_CREATE, &tags));
    }
    Mapi::NamedPropsManager::SetNamedProps(other);
    ComPtr<IMAPIFolder> otherFolder = NewFolder(Ipm(other).Get(), L"Calendar");
    std::vector<ULONG> tags;
    for (IMAPIFolder *folder : {m_folder.Get(), otherFolder.Get()}) {
        ComPtr<IMessage> appointment = SavedMessage(folder, L"IPM.Appointment");
        Mapi::NamedProps *np = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(appointment.Get());
        ASSERT_NE(nullptr, np);
        const ULONG tag = Mapi::NAMED_PROP(Mapi::NamedProps::PidLidGlobalObjectId, PT_BINARY, np);
        tags.push_back(tag);
        MapiSupConvertSup support(&m_directory);
        Mail::MapiMessageWrapper wrapper(&support);
        ASSERT_EQ(S_OK, wrapper.Initialize(appointment.Get()));
        Buffer<SPropValue> uid;
        ASSERT_EQ(S_OK, HrGetOneProp(appointment.Get(), tag, &uid)) << std::hex << tag;
        EXPECT_LT(16u, uid->Value.bin.cb);
    }
    ASSERT_NE(tags[0], tags[1]) << "the stores give the name different ids";
}

}  // namespace mapi_to_mime_test
}  // namespace Korvex::Test
