// The handheld configuration of a synced store and the server's copy: the upload of the
// configuration message's properties (the range, the five types, a binary too large for one
// GetProps, sent compressed), the download into a store without the folder, empty answers, a
// failed download, compressed answers that are cut, not hex or larger than the stream's buffer,
// and a bounded fuzz of answers and compressed forms.
#include <mapiutil.h>

#include <cstdio>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "Account/BESConfigSyncManager.h"
#include "AccountSyncFixture.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/PrimaryStore.h"
#include "Rpc/Dom.h"
#include "SyncFlushDeflate.h"
#include "TestSeed.h"

namespace Korvex::Test::AccountSync {
namespace {

using Sync::BESConfigSyncManager;

constexpr wchar_t kFolder[] = L"BlackBerryHandheldInfo";
constexpr ULONG kLong = PROP_TAG(PT_LONG, 0x6001);
constexpr ULONG kStrings = PROP_TAG(PT_MV_UNICODE, 0x6002);
constexpr ULONG kBlob = PROP_TAG(PT_BINARY, 0x6003);
constexpr ULONG kEmptyText = PROP_TAG(PT_UNICODE, 0x6004);
constexpr ULONG kTime = PROP_TAG(PT_SYSTIME, 0x6005);
constexpr ULONG kMinusOne = PROP_TAG(PT_LONG, 0x6006);
constexpr ULONG kDouble = PROP_TAG(PT_DOUBLE, 0x6007);
constexpr ULONG kAbove = PROP_TAG(PT_LONG, 0x65FF);
constexpr ULONG kBelow = PROP_TAG(PT_LONG, 0x5FFF);
// Above what the store gives in one GetProps, small enough for the compressed section.
constexpr size_t kBlobSize = 90000;

std::string Hex(const std::vector<unsigned char> &bytes)
{
    std::string out;
    char pair[3];
    for (unsigned char b : bytes) {
        std::snprintf(pair, sizeof(pair), "%02x", b);
        out += pair;
    }
    return out;
}

std::string Key(ULONG tag)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%x", static_cast<unsigned>(tag));
    return text;
}

// A value of any size, read through its stream.
std::vector<BYTE> StreamBytes(IMAPIProp *object, ULONG tag)
{
    std::vector<BYTE> bytes;
    ComPtr<IStream> stream;
    if (FAILED(object->OpenProperty(tag, &IID_IStream, 0, 0, reinterpret_cast<IUnknown **>(stream.Put())))) {
        return bytes;
    }
    BYTE chunk[8192];
    ULONG read = 0;
    while (SUCCEEDED(stream->Read(chunk, sizeof(chunk), &read)) && read) {
        bytes.insert(bytes.end(), chunk, chunk + read);
    }
    return bytes;
}

class BesConfigSync : public AccountSyncTest {
protected:
    BESConfigSyncManager *Manager() { return BESConfigSyncManager::GetInstance(); }
    ComPtr<IMAPIFolder> Root() { return ComPtr<IMAPIFolder>(Mapi::GetRootFolder(StoreP())); }
    // The configuration folder below the root, or null.
    ComPtr<IMAPIFolder> ConfigFolder()
    {
        ComPtr<IMAPITable> children;
        Root()->GetHierarchyTable(0, children.Put());
        for (const Bytes &eid : P::EntryIds(children.Get())) {
            ComPtr<IMAPIFolder> child = P::OpenFolder(StoreP(), eid);
            if (P::Text(child.Get(), PR_DISPLAY_NAME_W) == kFolder) {
                return child;
            }
        }
        return ComPtr<IMAPIFolder>();
    }
    // The folder's messages of the class.
    std::vector<ComPtr<IMessage>> Messages(IMAPIFolder *folder, const std::wstring &cls)
    {
        std::vector<ComPtr<IMessage>> out;
        for (const Bytes &eid : P::EntryIds(P::Contents(folder).Get())) {
            ComPtr<IMessage> m = P::OpenMessage(StoreP(), eid);
            if (P::Text(m.Get(), PR_MESSAGE_CLASS_W) == cls) {
                out.push_back(m);
            }
        }
        return out;
    }
    std::vector<BYTE> Blob() const
    {
        std::vector<BYTE> bytes(kBlobSize);
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<BYTE>(i * 31 + i / 256);
        }
        return bytes;
    }
    // A configuration message as the agent leaves it, in a new folder.
    void MakeConfiguration()
    {
        ComPtr<IMAPIFolder> folder = P::NewFolder(Root().Get(), kFolder);
        ComPtr<IMessage> message = P::NewMessage(folder.Get());
        std::vector<BYTE> blob = Blob();
        wchar_t *strings[] = {const_cast<wchar_t *>(L"x")};
        std::vector<SPropValue> values(10);
        values[0].ulPropTag = PR_MESSAGE_CLASS_W;
        values[0].Value.lpszW = const_cast<wchar_t *>(L"RIM.BlackBerry.Handheld.Config");
        values[1].ulPropTag = kLong;
        values[1].Value.l = 4096;
        values[2].ulPropTag = kStrings;
        values[2].Value.MVszW = {1, strings};
        values[3].ulPropTag = kBlob;
        values[3].Value.bin = {static_cast<ULONG>(blob.size()), blob.data()};
        values[4].ulPropTag = kEmptyText;
        values[4].Value.lpszW = const_cast<wchar_t *>(L"");
        values[5].ulPropTag = kTime;
        values[5].Value.ft = {0x89abcdefu, 0x01d2f3a4u};
        values[6].ulPropTag = kMinusOne;
        values[6].Value.l = -1;
        values[7].ulPropTag = kDouble;
        values[7].Value.dbl = 1.5;
        values[8].ulPropTag = kAbove;
        values[8].Value.l = 1;
        values[9].ulPropTag = kBelow;
        values[9].Value.l = 2;
        ASSERT_EQ(S_OK, message->SetProps(static_cast<ULONG>(values.size()), values.data(), nullptr));
        ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
    }
    Json::Value ServerSection() { return Mailbox()["metadata"]["kwc:besconfig"]; }
    void Seed(const std::string &pairs) { Account(R"("metadata": {"kwc:besconfig": {)" + pairs + "}}"); }
    bool Initialized() { return Mapi::IsBESConfigInitialized(StoreP()); }
    // The parse of a document text.
    IXMLDOMDocument2 *Document(const std::wstring &xml)
    {
        IXMLDOMDocument2 *document = nullptr;
        if (FAILED(Rpc::Dom::CreateDocument(&document)) || !document) {
            return nullptr;
        }
        VARIANT_BOOL parsed = VARIANT_FALSE;
        BSTR text = SysAllocString(xml.c_str());
        document->loadXML(text, &parsed);
        SysFreeString(text);
        if (parsed != VARIANT_TRUE || FAILED(Rpc::Dom::SetSelection(document))) {
            document->Release();
            return nullptr;
        }
        return document;
    }
    static std::wstring Answer(const std::wstring &pairs)
    {
        return L"<soap:Envelope xmlns:soap='http://www.w3.org/2003/05/soap-envelope'><soap:Body>"
               L"<GetMailboxMetadataResponse xmlns='urn:korvexMail'><meta section='kwc:besconfig'>" +
               pairs + L"</meta></GetMailboxMetadataResponse></soap:Body></soap:Envelope>";
    }
};

TEST_F(BesConfigSync, AnUploadSendsTheRangesFiveTypesWithTheLargeBinaryWholeAndCompressed)
{
    ASSERT_NO_FATAL_FAILURE(MakeConfiguration());
    ASSERT_EQ(S_OK, Manager()->UploadToServer(m_context));
    const Json::Value section = ServerSection();
    EXPECT_EQ("1000", section[Key(kLong)].asString());
    EXPECT_EQ("1,7800,", section[Key(kStrings)].asString());
    EXPECT_EQ(Hex(Blob()), section[Key(kBlob)].asString());
    EXPECT_EQ("empty", section[Key(kEmptyText)].asString());
    EXPECT_EQ("1d2f3a4,89abcdef", section[Key(kTime)].asString());
    EXPECT_EQ("ffffffff", section[Key(kMinusOne)].asString());
    for (ULONG left : {kDouble, kAbove, kBelow}) {
        EXPECT_FALSE(section.isMember(Key(left))) << Key(left);
    }
    const std::vector<Json::Value> sent = Calls("SetMailboxMetadataRequest");
    ASSERT_EQ(1u, sent.size());
    EXPECT_NE(std::string::npos, sent[0]["body"].asString().find("n=\"compressed\""));
    // Without the folder nothing goes; the empty upload always sends an empty section.
    SBinary eid{};
    ULONG type = 0;
    ComPtr<IMAPIFolder> folder = ConfigFolder();
    const Bytes id = P::EntryIdOf(folder.Get());
    eid = {static_cast<ULONG>(id.size()), const_cast<BYTE *>(id.data())};
    folder = ComPtr<IMAPIFolder>();
    ASSERT_EQ(S_OK, Root()->DeleteFolder(eid.cb, reinterpret_cast<LPENTRYID>(eid.lpb), 0, nullptr,
                                         DEL_FOLDERS | DEL_MESSAGES));
    (void)type;
    EXPECT_EQ(MAPI_E_NOT_FOUND, Manager()->UploadToServer(m_context));
    EXPECT_EQ(1u, CallCount("SetMailboxMetadataRequest"));
    EXPECT_EQ(S_OK, Manager()->UploadEmptyConfigToServer(m_context));
    EXPECT_EQ(2u, CallCount("SetMailboxMetadataRequest"));
    EXPECT_TRUE(ServerSection().empty());
}

TEST_F(BesConfigSync, AConfigurationTooLargeToSendWholeSendsNothing)
{
    ASSERT_NO_FATAL_FAILURE(MakeConfiguration());
    Seed(R"("60010003": "7")");
    ComPtr<IMAPIFolder> folder = ConfigFolder();
    std::vector<ComPtr<IMessage>> configs = Messages(folder.Get(), L"RIM.BlackBerry.Handheld.Config");
    ASSERT_EQ(1u, configs.size());
    // Its text alone is past what the compressed form holds.
    const std::wstring large(210000, L'z');
    SPropValue v{PROP_TAG(PT_UNICODE, 0x6010), 0, {}};
    v.Value.lpszW = const_cast<wchar_t *>(large.c_str());
    ASSERT_EQ(S_OK, configs[0]->SetProps(1, &v, nullptr));
    ASSERT_EQ(S_OK, configs[0]->SaveChanges(KEEP_OPEN_READWRITE));
    EXPECT_EQ(E_FAIL, Manager()->UploadToServer(m_context));
    EXPECT_EQ(0u, CallCount("SetMailboxMetadataRequest"));
    EXPECT_EQ("7", ServerSection()[Key(kLong)].asString());
    EXPECT_EQ(1u, Logged(Util::LogBits::Error, L"the configuration cannot be sent; nothing is uploaded"));
}

TEST_F(BesConfigSync, ADownloadIntoAStoreWithoutTheFolderMakesItWithBothMessages)
{
    ASSERT_NO_FATAL_FAILURE(MakeConfiguration());
    ASSERT_EQ(S_OK, Manager()->UploadToServer(m_context));
    {
        ComPtr<IMAPIFolder> folder = ConfigFolder();
        const Bytes id = P::EntryIdOf(folder.Get());
        folder = ComPtr<IMAPIFolder>();
        ASSERT_EQ(S_OK, Root()->DeleteFolder(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(
                                                 const_cast<BYTE *>(id.data())), 0, nullptr, DEL_FOLDERS | DEL_MESSAGES));
    }
    ASSERT_FALSE(Initialized());
    ASSERT_EQ(S_OK, Manager()->DownloadFromServer(m_context));
    EXPECT_TRUE(Initialized());
    ComPtr<IMAPIFolder> folder = ConfigFolder();
    ASSERT_TRUE(folder);
    const std::vector<ComPtr<IMessage>> configs = Messages(folder.Get(), L"RIM.BlackBerry.Handheld.Config");
    const std::vector<ComPtr<IMessage>> stats = Messages(folder.Get(), L"RIM.BlackBerry.Handheld.Stats");
    ASSERT_EQ(1u, configs.size());
    ASSERT_EQ(1u, stats.size());
    IMessage *config = configs[0].Get();
    EXPECT_EQ(4096, P::Long(config, kLong));
    EXPECT_EQ(-1, P::Long(config, kMinusOne));
    EXPECT_TRUE(Blob() == StreamBytes(config, kBlob));
    EXPECT_EQ(L"", P::Text(config, kEmptyText));
    SPropValue *value = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(config, kStrings, &value));
    ASSERT_EQ(1u, value->Value.MVszW.cValues);
    EXPECT_STREQ(L"x", value->Value.MVszW.lppszW[0]);
    MAPIFreeBuffer(value);
    ASSERT_EQ(S_OK, HrGetOneProp(config, kTime, &value));
    EXPECT_EQ(0x89abcdefu, value->Value.ft.dwLowDateTime);
    EXPECT_EQ(0x01d2f3a4u, value->Value.ft.dwHighDateTime);
    MAPIFreeBuffer(value);
    for (ULONG left : {kDouble, kAbove, kBelow}) {
        EXPECT_EQ(MAPI_E_NOT_FOUND, P::PropError(config, left));
    }
    // The statistics message holds nothing of the configuration.
    EXPECT_EQ(MAPI_E_NOT_FOUND, P::PropError(stats[0].Get(), kLong));
}

TEST_F(BesConfigSync, AnEmptyAnswerMarksTheStoreAndAFailedOneLeavesItUnmarked)
{
    m_script->Inject(R"({"call": "GetMailboxMetadataRequest", "fault": "service.FAILURE", "agent": ")" +
                     ServerScript::AgentTag() + "\"}");
    EXPECT_EQ(E_FAIL, Manager()->DownloadFromServer(m_context));
    EXPECT_FALSE(Initialized());
    EXPECT_EQ(MAPI_E_NOT_FOUND, Manager()->DownloadFromServer(m_context));
    EXPECT_TRUE(Initialized());
    EXPECT_FALSE(ConfigFolder());
}

TEST_F(BesConfigSync, CompressedAnswersAreReadWholeAndACutOrBadFormWritesNothing)
{
    const std::string pairs = "<a n=\"60010003\">1000</a><a n=\"6008001f\">" + std::string(250000, 'y') + "</a>";
    const std::string hex = Hex(SyncFlushDeflate("<meta section=\"kwc:besconfig\">" + pairs + "</meta>"));
    const std::string notXml = Hex(SyncFlushDeflate("<meta><a n=\"60010003\">1000</a"));
    const std::string withType =
        Hex(SyncFlushDeflate("<!DOCTYPE meta [<!ENTITY e 'v'>]><meta><a n=\"60010003\">&e;</a></meta>"));
    struct Case {
        const char *what;
        std::string value;
        bool written;
    } cases[] = {
        {"a text larger than the stream's buffer", hex, true},
        {"cut in half", hex.substr(0, hex.size() / 2), false},
        {"an odd length", hex.substr(0, hex.size() - 1), false},
        {"not hex", "zz" + hex.substr(2), false},
        {"no XML inside", notXml, false},
        {"a document type inside", withType, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SPropTagArray mark{1, {Tag(NamedProps::PR_KORVEX_BES_CONFIG_INITIALIZED, PT_BOOLEAN)}};
        StoreP()->DeleteProps(&mark, nullptr);
        Seed("\"compressed\": \"" + c.value + "\"");
        Manager()->DownloadFromServer(m_context);
        EXPECT_EQ(c.written, Initialized());
        ComPtr<IMAPIFolder> folder = ConfigFolder();
        EXPECT_EQ(c.written, static_cast<bool>(folder));
        if (folder) {
            const std::vector<ComPtr<IMessage>> configs = Messages(folder.Get(), L"RIM.BlackBerry.Handheld.Config");
            ASSERT_EQ(1u, configs.size());
            EXPECT_EQ(4096, P::Long(configs[0].Get(), kLong));
            const std::vector<BYTE> text = StreamBytes(configs[0].Get(), PROP_TAG(PT_UNICODE, 0x6008));
            EXPECT_EQ(250000u * sizeof(wchar_t), wcsnlen(reinterpret_cast<const wchar_t *>(text.data()),
                                                         text.size() / sizeof(wchar_t)) * sizeof(wchar_t));
            EXPECT_EQ(std::wstring::npos, std::wstring(reinterpret_cast<const wchar_t *>(text.data()), 250000)
                                              .find_first_not_of(L'y'));
            const Bytes id = P::EntryIdOf(folder.Get());
            folder = ComPtr<IMAPIFolder>();
            Root()->DeleteFolder(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(id.data())),
                                 0, nullptr, DEL_FOLDERS | DEL_MESSAGES);
        }
    }
}

TEST_F(BesConfigSync, PairsWhoseNumberIsNoHexOrWhoseTextIsNoValueOfItsTypeAreLeftOut)
{
    Seed(R"("6001000g": "1", "60010003": "1000", "60020003": "nothex", "60030102": "abc", "6004101f": "5,61", )"
         R"("60050040": "1,2,3", "6006001f": "kept", "60070003": "123456789")");
    ASSERT_EQ(S_OK, Manager()->DownloadFromServer(m_context));
    ComPtr<IMAPIFolder> folder = ConfigFolder();
    ASSERT_TRUE(folder);
    const std::vector<ComPtr<IMessage>> configs = Messages(folder.Get(), L"RIM.BlackBerry.Handheld.Config");
    ASSERT_EQ(1u, configs.size());
    IMessage *config = configs[0].Get();
    EXPECT_EQ(4096, P::Long(config, kLong));
    EXPECT_EQ(L"kept", P::Text(config, PROP_TAG(PT_UNICODE, 0x6006)));
    for (ULONG bad : {PROP_TAG(PT_LONG, 0x6002), PROP_TAG(PT_BINARY, 0x6003), PROP_TAG(PT_MV_UNICODE, 0x6004),
                      PROP_TAG(PT_SYSTIME, 0x6005), PROP_TAG(PT_LONG, 0x6007)}) {
        EXPECT_EQ(MAPI_E_NOT_FOUND, P::PropError(config, bad)) << Key(bad);
    }
}

// Mutated answers and compressed forms: nothing crashes, and every pair taken has a hex number.
TEST_F(BesConfigSync, MutatedAnswersAndCompressedFormsAreReadSafely)
{
    const std::wstring plain = Answer(L"<a n='60010003'>1000</a><a n='6002101f'>2,7800,7900,</a>"
                                      L"<a n='60030102'>0aff</a><a n='6004001f'>empty</a>");
    const std::string inner = "<meta section=\"kwc:besconfig\"><a n=\"60010003\">1000</a>"
                              "<a n=\"60030102\">0aff</a></meta>";
    const std::string compressed = Hex(SyncFlushDeflate(inner));
    std::mt19937 random(TestSeed(73));
    auto mutate = [&](auto text) {
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const size_t at = random() % text.size();
            switch (random() % 3) {
            case 0:
                text[at] = static_cast<typename decltype(text)::value_type>(32 + random() % 95);
                break;
            case 1:
                text.erase(at, 1 + random() % 8);
                break;
            default:
                text.insert(at, 1, text[random() % text.size()]);
            }
        }
        return text;
    };
    int loaded = 0;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const bool compressedRound = round % 2;
        std::wstring xml;
        if (compressedRound) {
            const std::string hex = mutate(compressed);
            xml = Answer(L"<a n='compressed'>" + std::wstring(hex.begin(), hex.end()) + L"</a>");
        } else {
            xml = mutate(plain);
        }
        IXMLDOMDocument2 *document = Document(xml);
        if (!document) {
            continue;
        }
        ++loaded;
        Mail::BESConfigAttributes attributes;
        bool ok = true;
        if (!Manager()->_ProcessCompressed(document, attributes, ok)) {
            BESConfigSyncManager::ParseAttributeNodes(L"//mail:a", document, attributes);
        }
        document->Release();
        // Every pair taken has a number that the text held as one to eight hex digits.
        std::set<ULONG> numbers;
        const std::wregex number(L"n=['\"]([0-9a-fA-F]{1,8})['\"]");
        for (std::wsregex_iterator it(xml.begin(), xml.end(), number), end; it != end; ++it) {
            numbers.insert(std::wcstoul((*it)[1].str().c_str(), nullptr, 16));
        }
        for (const auto &[tag, text] : attributes) {
            EXPECT_TRUE(compressedRound || numbers.count(tag)) << std::hex << tag;
        }
        if (compressedRound && !ok) {
            EXPECT_TRUE(attributes.empty());
        }
    }
    EXPECT_LT(0, loaded);
}

}  // namespace
}  // namespace Korvex::Test::AccountSync
