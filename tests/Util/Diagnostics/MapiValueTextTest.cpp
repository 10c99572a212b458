// MAPI value texts: tag and type names, value texts, named properties, interface ids, entry ids
// and flag words.
#include <windows.h>
#include <mapidefs.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Diagnostics/MapiValueText.h"

namespace {

std::wstring Take(wchar_t *text)
{
    std::wstring copy(text);
    delete[] text;
    return copy;
}

SPropValue Binary(ULONG tag, ULONG size, BYTE *bytes)
{
    SPropValue v = {};
    v.ulPropTag = tag;
    v.Value.bin.cb = size;
    v.Value.bin.lpb = bytes;
    return v;
}

std::wstring HexDigits(const std::vector<BYTE> &bytes, size_t count)
{
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring text;
    for (size_t i = 0; i < count; ++i) {
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0xF];
    }
    return text;
}

const GUID kMapiFolder = {0x0002030C, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

TEST(MapiValueText, TypeNames)
{
    const struct {
        ULONG tag;
        const wchar_t *text;
    } cases[] = {
        {0x0003, L"PT_LONG"},          {0x101F, L"PT_MV_UNICODE"},       {0x00370102, L"PT_BINARY"},
        {0x1102, L"PT_MV_BINARY"},     {0x0014, L"PT_I8"},               {0x000A, L"PT_ERROR"},
        {0x0049, L"PT_UNKNOWN(0x0049)"}, {0x1049, L"PT_MV_UNKNOWN(0x0049)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.text, Take(PropTypeText(c.tag))) << std::hex << c.tag;
    }
}

TEST(MapiValueText, PropertyIdNames)
{
    const struct {
        ULONG tag;
        const wchar_t *text;
    } cases[] = {
        {0x0037001F, L"PR_SUBJECT"},
        {0x00000001, L"PR_NULL"},
        {0x66700102, L"PR_LONGTERM_ENTRYID_FROM_TABLE"},
        {0x6670001F, L"PR_KORVEX_PERSONA_FROM"},
        {0x66720102, L"PR_SHORTTERM_ENTRYID_FROM_OBJECT"},
        {0x6672001F, L"PR_MEMBER_NAME|PR_KORVEX_PERSONA_REPLYTO"},
        {0x66730003, L"PR_MEMBER_RIGHTS"},
        {0x6673001F, L"PR_KORVEX_PERSONA_REPLYTO_NAME"},
        {0x6671001F, L"PR_MEMBER_ID|PR_KORVEX_PERSONA_FROM_NAME"},
        {0x66420102, L"PR_KORVEX_ENCRYPTED_PWD"},
        {0x10130102, L"PR_HTML"},  // the first of its two rows
        {0x0E2B0003, L"PR_FLAG_STATUS2"},
        {0x3A701102, L"PR_USER_X509_CERTIFICATE"},
        {0x6665001F, L"PR_KORVEX_CALHELPER_STORE_OWNER_FULL_EMAIL_ADDRESS"},  // 50 characters, kept
        {0x7000001F, L"UNKNOWN (7000)"},
        {0x8123000B, L"Named (8123)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.text, Take(PropIdText(c.tag))) << std::hex << c.tag;
    }
    EXPECT_EQ(L"Id(PR_SUBJECT) Type(PT_UNICODE)", Take(PropTagText(0x0037001F)));
}

TEST(MapiValueText, NoPropertyNameIsLongerThanItsColumn)
{
    for (ULONG id = 0; id < 0x10000; ++id) {
        ASSERT_LE(Take(PropIdText(id << 16 | PT_LONG)).size(), 50u) << std::hex << id;
    }
}

TEST(MapiValueText, SingleValues)
{
    char ansi[] = "caf\xe9";
    wchar_t wide[] = L"Gr\u00fc\u00dfe";
    char emptyA[] = "";
    GUID folder = kMapiFolder;
    struct Case {
        const char *what;
        SPropValue value;
        const wchar_t *text;
    };
    std::vector<Case> cases;
    auto add = [&](const char *what, ULONG tag, auto set, const wchar_t *text) {
        SPropValue v = {};
        v.ulPropTag = tag;
        set(v.Value);
        cases.push_back({what, v, text});
    };
    add("long -1", PROP_TAG(PT_LONG, 0x0E08), [](_PV &v) { v.l = -1; }, L"xffffffff or -1");
    add("long 31", PROP_TAG(PT_LONG, 0x0E08), [](_PV &v) { v.l = 31; }, L"x1f or 31");
    add("short", PROP_TAG(PT_I2, 0x0E08), [](_PV &v) { v.i = -5; }, L"-5");
    add("double", PROP_TAG(PT_DOUBLE, 0x0E08), [](_PV &v) { v.dbl = 1.5; }, L"1.5");
    add("float", PROP_TAG(PT_R4, 0x0E08), [](_PV &v) { v.flt = 0.25f; }, L"0.25");
    add("currency", PROP_TAG(PT_CURRENCY, 0x0E08), [](_PV &v) { v.cur.int64 = 5; }, L"<currency not impl>");
    add("apptime", PROP_TAG(PT_APPTIME, 0x0E08), [](_PV &v) { v.at = 1; }, L"<apptime not impl>");
    add("error", PROP_TAG(PT_ERROR, 0x0E08), [](_PV &v) { v.err = static_cast<SCODE>(0x8004010F); },
        L"MAPI_E_NOT_FOUND");
    add("true", PROP_TAG(PT_BOOLEAN, 0x0E08), [](_PV &v) { v.b = 1; }, L"True");
    add("false", PROP_TAG(PT_BOOLEAN, 0x0E08), [](_PV &v) { v.b = 0; }, L"False");
    add("i8", PROP_TAG(PT_I8, 0x0E08), [](_PV &v) { v.li.QuadPart = -9000000000LL; }, L"-9000000000");
    add("null narrow", PROP_TAG(PT_STRING8, 0x0037), [](_PV &v) { v.lpszA = nullptr; }, L"<null string>");
    add("empty narrow", PROP_TAG(PT_STRING8, 0x0037), [&](_PV &v) { v.lpszA = emptyA; }, L"<0 length string>");
    add("narrow", PROP_TAG(PT_STRING8, 0x0037), [&](_PV &v) { v.lpszA = ansi; }, L"caf\u00e9");
    add("wide", PROP_TAG(PT_UNICODE, 0x0037), [&](_PV &v) { v.lpszW = wide; }, L"Gr\u00fc\u00dfe");
    add("null wide", PROP_TAG(PT_UNICODE, 0x0037), [](_PV &v) { v.lpszW = nullptr; }, L"<null string>");
    add("clsid", PROP_TAG(PT_CLSID, 0x0E08), [&](_PV &v) { v.lpguid = &folder; }, L"IID_IMAPIFolder");
    add("null clsid", PROP_TAG(PT_CLSID, 0x0E08), [](_PV &v) { v.lpguid = nullptr; }, L"null");
    add("object", PROP_TAG(PT_OBJECT, 0x3701), [](_PV &v) { v.x = 0; }, L"<unknown prop type>");
    add("store support mask", 0x340D0003, [](_PV &v) { v.l = 0x00200003; },
        L"x200003 or 2097155 STORE_ENTRYID_UNIQUE | STORE_READONLY | STORE_ITEMPROC");
    for (const Case &c : cases) {
        EXPECT_EQ(c.text, Take(PropValueText(&c.value))) << c.what;
    }
    EXPECT_EQ(L"<err: null prop val pointer>", Take(PropValueText(nullptr)));
}

TEST(MapiValueText, TimesShowUtcThenLocal)
{
    SYSTEMTIME utc = {2024, 1, 0, 31, 9, 30, 5, 0};
    SPropValue v = {};
    v.ulPropTag = PROP_TAG(PT_SYSTIME, 0x0039);
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &v.Value.ft));
    std::wstring text = Take(PropValueText(&v));
    EXPECT_EQ(0u, text.find(L"UTC 1/31/2024 09:30:05    LCL ")) << text;
}

TEST(MapiValueText, BinaryTexts)
{
    std::vector<BYTE> bytes(1234);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<BYTE>(i * 7 + 1);
    }
    BYTE three[] = {0x0A, 0x0B, 0x0C};
    const ULONG tag = PROP_TAG(PT_BINARY, 0x0FFF);
    const struct {
        const char *what;
        SPropValue value;
        std::wstring text;
    } cases[] = {
        {"three bytes", Binary(tag, 3, three), L"3;0A0B0C"},
        {"no bytes", Binary(tag, 0, three), L"cb:0;"},
        {"exactly the limit", Binary(tag, 1000, bytes.data()), L"1000;" + HexDigits(bytes, 1000)},
        {"one beyond the limit", Binary(tag, 1001, bytes.data()), L"1001;" + HexDigits(bytes, 1000) + L"..."},
        {"well beyond", Binary(tag, 1234, bytes.data()), L"1234;" + HexDigits(bytes, 1000) + L"..."},
        {"bytes announced, none given", Binary(tag, 5, nullptr), L"cb:5 lpb:<NULL>"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.text, Take(PropValueText(&c.value))) << c.what;
    }
    std::wstring limited = Take(BinaryText(3, three, 2));
    EXPECT_EQ(L"3;0A0B...", limited);
}

TEST(MapiValueText, HtmlBodyIsTextBoundedByItsCount)
{
    char html[] = "<p>hi</p>XXXX";  // no terminator within the count
    SPropValue value = Binary(0x10130102, 9, reinterpret_cast<BYTE *>(html));
    EXPECT_EQ(L"<p>hi</p>", Take(PropValueText(&value)));
    SPropValue empty = Binary(0x10130102, 0, reinterpret_cast<BYTE *>(html));
    EXPECT_EQ(L"<0 length string>", Take(PropValueText(&empty)));
    SPropValue none = Binary(0x10130102, 0, nullptr);
    EXPECT_EQ(L"<null string>", Take(PropValueText(&none)));
}

TEST(MapiValueText, MultipleValues)
{
    LONG longs[] = {1, -1};
    wchar_t a[] = L"a";
    wchar_t b[] = L"b";
    LPWSTR texts[] = {a, b};
    BYTE blob[] = {0xAB};
    SBinary blobs[] = {{1, blob}, {0, nullptr}};
    SPropValue v = {};
    v.ulPropTag = PROP_TAG(PT_MV_LONG, 0x8001);
    v.Value.MVl = {2, longs};
    EXPECT_EQ(L"2:(x1 or 1) (xffffffff or -1) ;", Take(PropValueText(&v)));
    v.Value.MVl = {0, nullptr};
    EXPECT_EQ(L"0:;", Take(PropValueText(&v)));
    v.ulPropTag = PROP_TAG(PT_MV_UNICODE, 0x8002);
    v.Value.MVszW = {2, texts};
    EXPECT_EQ(L"2:(a) (b) ;", Take(PropValueText(&v)));
    v.ulPropTag = PROP_TAG(PT_MV_BINARY, 0x8003);
    v.Value.MVbin = {2, blobs};
    EXPECT_EQ(L"2:(1;AB) (cb:0;) ;", Take(PropValueText(&v)));
    // A multi-valued type MAPI does not define: elements are named, never read.
    v.ulPropTag = 0x8004100B;  // PT_MV_BOOLEAN
    v.Value.MVl = {2, nullptr};
    EXPECT_EQ(L"2:(<unknown prop type>) (<unknown prop type>) ;", Take(PropValueText(&v)));
}

TEST(MapiValueText, SecretsNeverShow)
{
    BYTE secret[] = {'h', 'u', 'n', 't', 'e', 'r', '2'};
    wchar_t token[] = L"device-token-123";
    SBinary blobs[] = {{7, secret}};
    struct Case {
        const char *what;
        SPropValue value;
    };
    SPropValue passwordBinary = Binary(0x66420102, 7, secret);
    SPropValue passwordText = {};
    passwordText.ulPropTag = 0x6642001F;
    passwordText.Value.lpszW = token;
    SPropValue passwordMulti = {};
    passwordMulti.ulPropTag = 0x66421102;
    passwordMulti.Value.MVbin = {1, blobs};
    SPropValue trustedToken = {};
    trustedToken.ulPropTag = 0x668C001F;
    trustedToken.Value.lpszW = token;
    const Case cases[] = {{"password as bytes", passwordBinary},
                          {"password as text", passwordText},
                          {"password multi-valued", passwordMulti},
                          {"trusted-device token", trustedToken}};
    for (const Case &c : cases) {
        EXPECT_EQ(L"*****", Take(PropValueText(&c.value))) << c.what;
    }
}

TEST(MapiValueText, MarkedSecretIdsNeverShow)
{
    wchar_t text[] = L"grant-password";
    SPropValue marked = {};
    marked.ulPropTag = PROP_TAG(PT_MV_UNICODE, 0x8F21);
    LPWSTR values[] = {text};
    marked.Value.MVszW = {1, values};
    SPropValue neighbour = marked;
    neighbour.ulPropTag = PROP_TAG(PT_MV_UNICODE, 0x8F22);
    EXPECT_EQ(L"1:(grant-password) ;", Take(PropValueText(&marked)));
    Korvex::Util::MarkSecretPropId(0x8F21);
    EXPECT_TRUE(Korvex::Util::IsSecretPropId(0x8F21));
    EXPECT_EQ(L"*****", Take(PropValueText(&marked)));
    EXPECT_EQ(L"1:(grant-password) ;", Take(PropValueText(&neighbour)));
}

TEST(MapiValueText, NamedPropertyNames)
{
    const struct {
        long number;
        const wchar_t *messageClass;
        const wchar_t *name;
    } cases[] = {
        {0x8005, L"IPM.Contact", L"PR_CONTACT_FILEAS"},
        {0x8005, L"IPM.Contact.X", L"PR_KORVEX_CHANGE_OP"},
        {0x8006, L"ipm.contact", L"PR_CONTACT_FILEAS_ID"},
        {0x8101, L"IPM.Task", L"PR_TASK_STATUS"},
        {0x8101, L"IPM.Appointment", L"PR_KORVEX_CONV_ID"},
        {0x8102, L"IPM.Appointment", L"PR_TASK_PERCENT_COMPLETE"},
        {0x8102, L"IPM.Note", L"PR_KORVEX_PARENT_FID"},
        {0x8110, nullptr, L"PR_KORVEX_MAPI_ID"},
        {0x8111, L"IPM.Task", L"TotalWork"},
        {0x8100, L"IPM.Task", L"PR_KORVEX_ID"},
        {0x8604, nullptr, L"PR_KORVEX_UNIQUE_ID"},  // the first of its two rows
        {0x0003, nullptr, L"PR_GLOBAL_UID"},
        {0x8750, nullptr, L"PR_KORVEX_BES_CONFIG_INITIALIZED"},
        {0x9999, nullptr, L"<Unknown Named Prop>"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(c.name, NamedPropName(c.number, c.messageClass)) << std::hex << c.number;
    }
}

TEST(MapiValueText, PropertyRowColumns)
{
    std::wstring longText(300, L'x');
    SPropValue value = {};
    value.ulPropTag = PROP_TAG(PT_UNICODE, 0x0037);
    value.Value.lpszW = longText.data();
    std::wstring name, propId, namedNumber, type, text;
    GetMPropValue(&value, 0x8003, L"IPM.Note", name, propId, namedNumber, type, text);
    EXPECT_EQ(L"<Unknown Named Prop>", name);
    EXPECT_EQ(L"0x0037", propId);
    EXPECT_EQ(L"0x8003", namedNumber);
    EXPECT_EQ(L"PT_UNICODE", type);
    EXPECT_EQ(std::wstring(254, L'x'), text);

    // The passwords of folder grants sit under an id the store chose; the numeric name tells.
    wchar_t password[] = L"grant-secret";
    LPWSTR passwords[] = {password};
    SPropValue grants = {};
    grants.ulPropTag = PROP_TAG(PT_MV_UNICODE, 0x8E01);
    grants.Value.MVszW = {1, passwords};
    GetMPropValue(&grants, 0x8504, nullptr, name, propId, namedNumber, type, text);
    EXPECT_EQ(L"PR_KORVEX_ACL_GRANTEES_PASSWORD", name);
    EXPECT_EQ(L"0x8e01", propId);
    EXPECT_EQ(L"PT_MV_UNICODE", type);
    EXPECT_EQ(L"*****", text);
}

TEST(MapiValueText, InterfaceIds)
{
    const struct {
        GUID iid;
        const wchar_t *text;
    } cases[] = {
        {kMapiFolder, L"IID_IMAPIFolder"},
        {{0x00020300, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}, L"IID_IMAPISession"},
        {{0x00020398, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}, L"IID_IMAPIProviderShutdown"},
        {{0xD9F7AEF8, 0x60B0, 0x11D3, {0x9A, 0x52, 0x00, 0x50, 0x04, 0x76, 0xD2, 0x3B}}, L"IID_IMagicPst1"},
        {{0x00020385, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}, L"Unknown MAPI Property Set (85)"},
        {{0x0002037F, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}, L"Unknown MAPI Interface (7f)"},
        {{0x12345678, 0x6585, 0x11D3, {0xB6, 0x19, 0x00, 0xAA, 0x00, 0x4B, 0x9C, 0x30}}, L"PROPERTY_GUID(5678, 1234)"},
        {{0x00020400, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}, L"{00020400-0000-0000-c000-000000000046}"},
        {{0x3E17F642, 0xC2BF, 0x4FD0, {0x88, 0xC7, 0xBA, 0x70, 0xCE, 0x2F, 0xE9, 0x47}},
         L"{3e17f642-c2bf-4fd0-88c7-ba70ce2fe947}"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(c.text, IIDString(c.iid));
        EXPECT_STREQ(c.text, IIDString(&c.iid));
    }
    EXPECT_STREQ(L"null", IIDString(static_cast<const GUID *>(nullptr)));
}

TEST(MapiValueText, EntryIdsAreBoundedHex)
{
    EXPECT_STREQ("<NULL>", EntryIdPrintable(4, nullptr));
    BYTE some[] = {0x01, 0x00, 0xFE};
    EXPECT_STREQ("<EMPTY>", EntryIdPrintable(0, reinterpret_cast<ENTRYID *>(some)));
    EXPECT_STREQ("0100FE", EntryIdPrintable(3, reinterpret_cast<ENTRYID *>(some)));
    // No zero byte after the first and none within the id: still hex, and nothing past the id.
    BYTE text[] = {'A', 'B', 'C', 'D', 'E'};
    EXPECT_STREQ("414243", EntryIdPrintable(3, reinterpret_cast<ENTRYID *>(text)));
    BYTE leadingZero[] = {0x00, 'x', 'y'};
    EXPECT_STREQ("007879", EntryIdPrintable(3, reinterpret_cast<ENTRYID *>(leadingZero)));

    std::vector<BYTE> big(3000, 0x5A);
    big[10] = 0;
    std::string shown = EntryIdPrintable(3000, reinterpret_cast<ENTRYID *>(big.data()));
    EXPECT_EQ(4090u, shown.size());
    EXPECT_EQ("5A5A", shown.substr(0, 4));
}

TEST(MapiValueText, EntryIdsUseTwoBuffersInTurn)
{
    BYTE a[] = {0x01, 0x00};
    BYTE b[] = {0x02, 0x00};
    BYTE c[] = {0x03, 0x00};
    const char *first = EntryIdPrintable(2, reinterpret_cast<ENTRYID *>(a));
    const char *second = EntryIdPrintable(2, reinterpret_cast<ENTRYID *>(b));
    EXPECT_NE(first, second);
    EXPECT_STREQ("0100", first);
    EXPECT_STREQ("0200", second);
    const char *third = EntryIdPrintable(2, reinterpret_cast<ENTRYID *>(c));
    EXPECT_EQ(first, third);
    EXPECT_STREQ("0300", third);
}

// A result stays valid while other threads call the same function.
TEST(MapiValueText, SharedResultsBelongToTheCallingThread)
{
    BYTE mine[] = {0xAA, 0x00};
    const GUID ours = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
    const char *entryId = EntryIdPrintable(2, reinterpret_cast<ENTRYID *>(mine));
    const wchar_t *iid = IIDString(ours);
    const wchar_t *flags = TransportLogonFlags(0x1);
    std::wstring theirFlags;
    std::thread other([&theirFlags] {
        BYTE theirs[] = {0xBB, 0x00};
        const GUID guid = {0x99999999, 0x8888, 0x7777, {6, 6, 6, 6, 6, 6, 6, 6}};
        for (int i = 0; i < 3; ++i) {
            EntryIdPrintable(2, reinterpret_cast<ENTRYID *>(theirs));
            IIDString(guid);
        }
        theirFlags = TransportLogonFlags(0x80000000);
    });
    other.join();
    EXPECT_EQ(L"MAPI_UNICODE", theirFlags);
    EXPECT_STREQ("AA00", entryId);
    EXPECT_STREQ(L"{11111111-2222-3333-0404-040404040404}", iid);
    EXPECT_STREQ(L"LOGON_NO_DIALOG", flags);
}

TEST(MapiValueText, FlagWords)
{
    EXPECT_STREQ(L"LOGON_NO_CONNECT|LOGON_NO_DIALOG|MAPI_UNICODE", TransportLogonFlags(0x80000005));
    EXPECT_STREQ(L"", TransportLogonFlags(0));
    EXPECT_STREQ(L"MAPI_UNICODE|SERVICE_UI_ALLOWED|SERVICE_UI_ALWAYS", KMServiceEntryFlags(0x80000012));
    EXPECT_STREQ(L"NOTIFY_ABORT_DEFERRED|NOTIFY_BEGIN_INBOUND|NOTIFY_END_OUTBOUND_FLUSH",
                 TransportNotifyFlags(0x40080001));
    EXPECT_STREQ(L"ADD|DEL", TentFlags(3));
    EXPECT_STREQ(L"DEL", TentFlags(2));
    EXPECT_STREQ(L"NID_TYPE_NORMAL_FOLDER ", NidType(0x02));
    EXPECT_STREQ(L"NID_TYPE_NORMAL_MESSAGE", NidType(0x04));
    EXPECT_STREQ(L"NID_TYPE_ASSOC_MESSAGE ", NidType(0x08));
    EXPECT_STREQ(L"", NidType(0x03));

    EXPECT_EQ(L"KEEP_OPEN_READWRITE FORCE_SAVE ", Take(SaveChangesFlagToString(0x6)));
    EXPECT_EQ(L"", Take(SaveChangesFlagToString(0)));
    EXPECT_EQ(L"FLUSH_UPLOAD FLUSH_ASYNC_OK ", Take(FlushQueuesFlagsText(0x22)));
    EXPECT_EQ(L"STATUS_AVAILABLE|STATUS_OFFLINE|STATUS_REMOTE_ACCESS", Take(StatusCodeText(0x800003)));
    EXPECT_EQ(L"MAPI_DEFERRED_ERRORS|MAPI_UNICODE|OPEN_IF_EXISTS", Take(CreateFolderFlagsText(0x80000009)));
    EXPECT_EQ(L"STORE_MODIFY_OK | STORE_UNCOMPRESSED_RTF", Take(StoreSupportMaskText(0x8008)));

    std::wstring text;
    int count = 0;
    AppendFlagName(text, count, 0x5, 0x2, L"TWO");
    AppendFlagName(text, count, 0x5, 0x4, L"FOUR");
    AppendFlagName(text, count, 0x5, 0x1, L"ONE");
    EXPECT_EQ(L"FOUR|ONE", text);
    EXPECT_EQ(2, count);
}

TEST(MapiValueText, RestrictionOperators)
{
    const struct {
        wchar_t *(*function)(ULONG);
        ULONG value;
        const wchar_t *text;
    } cases[] = {
        {FuzzyLevelText, 0x00010001, L"FL_IGNORECASE FL_SUBSTRING"},
        {FuzzyLevelText, 0x00030000, L"FL_FULLSTRING"},
        {FuzzyLevelText, 0x00000002, L"FL_PREFIX"},
        {FuzzyLevelText, 0x00040000, L"FL_LOOSE FL_FULLSTRING"},
        {RelopText, 0, L"<"},
        {RelopText, 4, L"=="},
        {RelopText, 6, L"LIKE"},
        {RelopText, 7, L"Unknown"},
        {RelopText, 0xFFFFFFFF, L"Unknown"},
        {BitmaskRelopText, 0, L"==0"},
        {BitmaskRelopText, 1, L"!=0"},
        {BitmaskRelopText, 2, L"Unknown"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.text, Take(c.function(c.value))) << std::hex << c.value;
    }
}

}  // namespace
