// What the converter session tests share: streams of MIME text, conversion through the session
// object, messages on storage, and property values read back as text along a path of
// attachments and embedded messages.
#pragma once

#include "common/ComPtr.h"

#include <windows.h>
#include <mapix.h>
#include <imessage.h>

#include <string>
#include <vector>

namespace ConvTest {

using KvxPlatform::ComPtr;

constexpr ULONG kFlags = 0x22;  // CCSF_SMTP | CCSF_INCLUDE_BCC

ComPtr<IStream> StreamOf(const std::string &text);
// MIMEToMAPI of the session object of the module's code (no registration needed).
HRESULT Convert(IMessage *message, const std::string &mime, ULONG flags = kFlags, IAddrBook *book = nullptr);

// How Render shows a value.
enum class View {
    Value,        // the property: text, number, "true"/"false", UTC time, bytes (printable) or hex
    OneOff,       // a one-off entry id as "name|type|address"
    Recipients,   // the number of recipient rows (tag unused)
    Attachments,  // the number of attachments (tag unused)
    Data,         // PR_ATTACH_DATA_BIN read through its stream, shown as Digest
};

// Path steps, separated by ".": "rN" recipient row N, "aN" attachment N (in table order), "m" the
// embedded message of the attachment before it. "" is the message itself.
std::wstring Render(IMessage *message, const std::string &path, ULONG tag, View view = View::Value);
// "<N bytes #hash>", how large bytes are shown.
std::wstring Digest(const std::string &bytes);
std::wstring Missing();

struct Expect {
    std::string path;
    ULONG tag;
    std::wstring value;
    View view = View::Value;
};

// Every expectation that does not hold, one line each.
std::vector<std::string> Mismatches(IMessage *message, const std::vector<Expect> &expects);
// What a message shows as expectations: class, subject, bodies and code page, and for each
// recipient and attachment (embedded messages within) their main properties and data.
std::vector<Expect> Snapshot(IMessage *message);
// One line per expectation, and back.
std::string ExpectLine(const Expect &e);
bool ParseExpectLine(const std::string &line, Expect &e);

// A message on a compound file in memory (OpenIMsgOnIStg).
class StorageMessage {
public:
    StorageMessage();
    ~StorageMessage();
    StorageMessage(const StorageMessage &) = delete;
    StorageMessage &operator=(const StorageMessage &) = delete;
    IMessage *Get() const { return m_message.Get(); }

private:
    LPMSGSESS m_session = nullptr;
    ComPtr<IMessage> m_message;
};

std::string Base64(const std::string &bytes);
// Two hex digits per byte, as entry ids go on a command line.
std::wstring Hex(const std::vector<BYTE> &bytes);
std::string Narrow(const std::wstring &text);

}  // namespace ConvTest
