// What the MAPIToMIMEStm tests share: the conversion through the session object, messages built
// property by property (recipients, attachments, embedded messages), the parsed MIME read back,
// and the agreement of two messages after a round trip.
#pragma once

#include "ConvTestSupport.h"
#include "PstFixture.h"

#include "mimepp/mimepp.h"

#include <functional>
#include <string>
#include <vector>

namespace MapiToMimeTest {

using ConvTest::ComPtr;
using ConvTest::StorageMessage;

constexpr ULONG kUploadFlags = 0x4020;  // no Message-ID, Bcc included

struct Written {
    HRESULT hr = E_FAIL;
    std::string mime;
};

struct Row {
    std::wstring name;
    std::wstring type;
    std::wstring address;
    ULONG kind;
};

struct AttachSpec {
    std::wstring name;
    std::wstring mimeTag;
    std::string bytes;
    std::wstring contentId;
    bool hidden = false;
};

Written ToMime(IMessage *message, ULONG flags, IAddrBook *book = nullptr);
void SetProp(IMAPIProp *object, SPropValue value);
void SetText(IMAPIProp *object, ULONG tag, const std::wstring &text);
void SetLong(IMAPIProp *object, ULONG tag, LONG value);
void SetBinary(IMAPIProp *object, ULONG tag, const std::string &bytes);
void AddRecipients(IMessage *message, const std::vector<Row> &rows);
void SetSender(IMessage *message, const std::wstring &name, const std::wstring &address);
void AddAttachment(IMessage *message, const AttachSpec &spec);
// An embedded message whose contents fill writes.
void AddEmbedded(IMessage *message, const std::function<void(IMessage *)> &fill);
mimepp::Message Parsed(const std::string &mime);
std::string Field(const mimepp::Entity &e, const char *name);
std::string TypeOf(const mimepp::Entity &e);
std::string Decoded(const mimepp::Entity &e);
// Header lines of the whole text: every one under 998 bytes.
size_t LongestLine(const std::string &mime);
std::wstring DecodedHeader(const mimepp::Entity &e, const char *name);
std::string Pdf(size_t bytes);
// Builds the rich message of the round trips: non-ASCII in every text, all recipient kinds, an
// HTML body with an inline image, a PDF, an embedded message with its own attachment.
void BuildRich(IMessage *m);
// The properties the round trips compare, beyond the snapshot of the corpus tests.
std::vector<ConvTest::Expect> Agreement(IMessage *message);
// The expectations of a message's agreement as the second message holds them: normal
// importance may be left out.
std::vector<ConvTest::Expect> AgreementWith(IMessage *second, std::vector<ConvTest::Expect> expects);
// Differences between two messages, named after the message and the property.
std::vector<std::string> Disagreements(const std::string &name, IMessage *first, IMessage *second,
                                       std::vector<ConvTest::Expect> expects);

// A folder of the personal-folders store for each test.
class MapiToMimeStore : public KvxPstTest::PstTest {
protected:
    void SetUp() override
    {
        PstTest::SetUp();
        m_folder = NewFolder(Ipm(Open().store.Get()).Get(), L"Outbox");
    }
    void TearDown() override
    {
        m_folder = ComPtr<IMAPIFolder>();
        PstTest::TearDown();
    }
    ComPtr<IMAPIFolder> m_folder;
};

}  // namespace MapiToMimeTest
