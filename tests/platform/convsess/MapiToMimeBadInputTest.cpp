// MAPIToMIMEStm on bad input: missing and odd properties, deep nesting, streams that fail part way
// (one row each: the result, and MIME that is sound or nothing); a bounded random fuzz of the
// round trip over messages on storage.
#include "MapiToMimeSupport.h"

#include "CConverterSession.h"
#include "ConvCorpus.h"
#include "ConvTags.h"
#include "PropStub.h"
#include "TestSeed.h"

#include <gtest/gtest.h>

#include <mapiutil.h>

#include <iostream>
#include <memory>
#include <random>

namespace MapiToMimeBadInputTest {

namespace mt = MapiToMimeTest;
using ConvTest::ComPtr;
using MapiToMimeTest::MapiToMimeStore;

// A stream over bytes in memory whose reads and writes fail once `cutAt` bytes have passed.
class CutStream : public IStream {
public:
    // Serves two ways: filled with bytes it is a source whose reads fail, and empty it is a sink
    // whose writes fail. The reference count starts at one, and that reference belongs to whoever
    // called new.
    CutStream(std::string bytes, size_t cutAt) : m_bytes(std::move(bytes)), m_cutAt(cutAt) {}
    virtual ~CutStream() = default;
    const std::string &Bytes() const { return m_bytes; }

    // A plain IStream has just these three interfaces. Any other request sets the pointer to null,
    // as COM demands, and takes no reference.
    STDMETHODIMP QueryInterface(REFIID riid, void **object) override
    {
        *object = riid == IID_IUnknown || riid == IID_IStream || riid == IID_ISequentialStream ? this : nullptr;
        if (!*object) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    // The count is kept in a local because the object, with its member, may be gone by the time
    // the value is returned.
    STDMETHODIMP_(ULONG) Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    STDMETHODIMP Read(void *data, ULONG size, ULONG *read) override
    {
        if (read) {
            *read = 0;
        }
        // Fails only when the cut is reached and bytes remain beyond it. With the cut at or after
        // the end, the stream runs out normally with reads of 0 bytes and S_OK.
        if (m_at >= m_cutAt && m_at < m_bytes.size()) {
            return STG_E_READFAULT;
        }
        // Takes the least of what was asked, what is left and what lies before the cut. The inner
        // minimums keep the unsigned subtractions from wrapping. With 300,000 bytes, a cut at
        // 100,000 and reads of 65,536, the reads give 65,536, then 34,464, and the next one fails.
        const size_t n = std::min<size_t>({size, m_bytes.size() - std::min(m_at, m_bytes.size()), m_cutAt - std::min(m_at, m_cutAt)});
        memcpy(data, m_bytes.data() + m_at, n);
        m_at += n;
        if (read) {
            *read = static_cast<ULONG>(n);
        }
        return S_OK;
    }
    // Keeps what fits and reports the rest as a full medium. With a cut at 4,096 and 4,000 bytes
    // held, a write of 200 stores 96 and fails. The position for reading isn't moved by writes.
    STDMETHODIMP Write(const void *data, ULONG size, ULONG *written) override
    {
        const size_t n = std::min<size_t>(size, m_cutAt - std::min(m_bytes.size(), m_cutAt));
        m_bytes.append(static_cast<const char *>(data), n);
        if (written) {
            *written = static_cast<ULONG>(n);
        }
        return n < size ? STG_E_MEDIUMFULL : S_OK;
    }
    // Seeking, copying and the size aren't offered, so code under test that needs them gets
    // E_NOTIMPL. Commit succeeds, because a writer may well finish with it.
    STDMETHODIMP Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER *) override { return E_NOTIMPL; }
    STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    STDMETHODIMP CopyTo(IStream *, ULARGE_INTEGER, ULARGE_INTEGER *, ULARGE_INTEGER *) override { return E_NOTIMPL; }
    STDMETHODIMP Commit(DWORD) override { return S_OK; }
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Stat(STATSTG *, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Clone(IStream **) override { return E_NOTIMPL; }

private:
    std::string m_bytes;
    size_t m_cutAt;
    size_t m_at = 0;
    ULONG m_refs = 1;
};

// How the data of every attachment of a message fails.
struct DataFault {
    HRESULT openError = S_OK;  // OpenProperty of PR_ATTACH_DATA_BIN fails with it
    // The default lies beyond any real size, so a fault left at its defaults changes nothing.
    size_t cutAt = SIZE_MAX;   // else the stream fails once this many bytes were read
};

// An attachment handing out its properties, with PR_ATTACH_DATA_BIN failing as its fault says.
class FaultyAttach : public Korvex::Test::PropStub<IAttach> {
public:
    FaultyAttach(ComPtr<IAttach> inner, DataFault fault)
        : PropStub(MAPI_E_NO_SUPPORT, {&IID_IAttachment}), m_inner(std::move(inner)), m_fault(fault)
    {
    }
    STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG flags, ULONG *count, LPSPropValue *values) override
    {
        return m_inner->GetProps(tags, flags, count, values);
    }
    STDMETHODIMP OpenProperty(ULONG tag, LPCIID iid, ULONG options, ULONG flags, LPUNKNOWN *object) override
    {
        // Just the binary data is made to fail. An embedded message, opened through
        // PR_ATTACH_DATA_OBJ, comes from the real attachment and carries no fault at any level
        // below.
        if (tag != PR_ATTACH_DATA_BIN) {
            return m_inner->OpenProperty(tag, iid, options, flags, object);
        }
        // The default S_OK isn't a failure, so the call then goes on to the stream that is cut.
        if (FAILED(m_fault.openError)) {
            return m_fault.openError;
        }
        ComPtr<IStream> real;
        const HRESULT hr = m_inner->OpenProperty(tag, iid, options, flags, reinterpret_cast<LPUNKNOWN *>(real.Put()));
        if (FAILED(hr)) {
            return hr;
        }
        // The real data is copied out in full first, so the fault falls at an exact byte count
        // however the real stream divides its reads. The caller receives the new stream with its
        // single reference and has to release it.
        std::string bytes;
        char buffer[65536];
        ULONG read = 0;
        while (SUCCEEDED(real->Read(buffer, sizeof buffer, &read)) && read > 0) {
            bytes.append(buffer, read);
        }
        *object = new CutStream(std::move(bytes), m_fault.cutAt);
        return S_OK;
    }

private:
    ComPtr<IAttach> m_inner;
    DataFault m_fault;
};

// A message that hands out the real message's properties and tables, and attachments with a
// fault.
class FaultyMessage : public Korvex::Test::MessageStub {
public:
    // The inner message is held as a bare pointer without a reference, so it must outlive this
    // object.
    FaultyMessage(IMessage *inner, DataFault fault)
        : MessageStub(MAPI_E_NO_SUPPORT, {&IID_IMessage}), m_inner(inner), m_fault(fault)
    {
    }
    STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG flags, ULONG *count, LPSPropValue *values) override
    {
        return m_inner->GetProps(tags, flags, count, values);
    }
    // Streams of the message itself, such as a long body, come through unharmed; the faults are
    // confined to the attachments.
    STDMETHODIMP OpenProperty(ULONG tag, LPCIID iid, ULONG options, ULONG flags, LPUNKNOWN *object) override
    {
        return m_inner->OpenProperty(tag, iid, options, flags, object);
    }
    STDMETHODIMP GetIDsFromNames(ULONG count, LPMAPINAMEID *names, ULONG flags, LPSPropTagArray *tags) override
    {
        return m_inner->GetIDsFromNames(count, names, flags, tags);
    }
    STDMETHODIMP GetRecipientTable(ULONG flags, LPMAPITABLE *table) override
    {
        return m_inner->GetRecipientTable(flags, table);
    }
    STDMETHODIMP GetAttachmentTable(ULONG flags, LPMAPITABLE *table) override
    {
        return m_inner->GetAttachmentTable(flags, table);
    }
    STDMETHODIMP OpenAttach(ULONG number, LPCIID iid, ULONG flags, LPATTACH *attach) override
    {
        ComPtr<IAttach> real;
        const HRESULT hr = m_inner->OpenAttach(number, iid, flags, real.Put());
        if (FAILED(hr)) {
            return hr;
        }
        // The message owns the wrappers until it is destroyed, and the caller gets a pointer it
        // doesn't own. They are held by unique_ptr, so a growing vector leaves their addresses
        // unchanged.
        m_attachments.push_back(std::make_unique<FaultyAttach>(std::move(real), m_fault));
        *attach = m_attachments.back().get();
        return S_OK;
    }

private:
    IMessage *m_inner;
    DataFault m_fault;
    std::vector<std::unique_ptr<FaultyAttach>> m_attachments;
};

// Looks at the characters alone, not at the grouping or the place of the padding. The cast is
// needed because isalnum is undefined for negative char values.
bool IsBase64Text(const std::string &text)
{
    for (char c : text) {
        if (!isalnum(static_cast<unsigned char>(c)) && !strchr("+/=\r\n", c)) {
            return false;
        }
    }
    return true;
}

// The MIME library leaves entities this deep unparsed.
constexpr int kParsedDepth = 40;

// Walks the parsed tree and adds one line per fault. The path in `where` tells the place:
// message.1.m is the message embedded in the second part of the outermost one.
void EntityProblems(const mimepp::Entity &e, const std::string &where, std::vector<std::string> &out)
{
    // Without this stop, a multipart that the library left unparsed would show no parts and be
    // reported as unsound.
    if (e.depth() >= kParsedDepth) {
        return;
    }
    const std::string type = mt::TypeOf(e);
    const mimepp::String &raw = e.body().getString();
    const std::string body(raw.data(), raw.length());
    if (type.compare(0, 10, "multipart/") == 0) {
        const mimepp::Field *f = e.headers().findField("Content-Type");
        const auto *media = dynamic_cast<const mimepp::MediaType *>(&f->fieldBody());
        // The library's own reading of the boundary is used, so quotes around it in the header
        // don't matter. A field body of another type counts as having no boundary.
        const std::string boundary = media ? media->boundary().c_str() : "";
        if (boundary.empty() || e.body().numBodyParts() == 0) {
            out.push_back(where + ": " + type + " without a boundary or parts");
        } else if (body.find("\r\n--" + boundary + "--\r\n") == std::string::npos) {
            // The close delimiter has to be a line of its own, with CR LF on both sides; one that
            // ends the text without a line break is not accepted.
            out.push_back(where + ": " + type + " without its close delimiter");
        }
        for (size_t i = 0; i < e.body().numBodyParts(); ++i) {
            EntityProblems(e.body().bodyPartAt(i), where + "." + std::to_string(i), out);
        }
    } else if (const mimepp::Message *inner = e.body().message()) {
        EntityProblems(*inner, where + ".m", out);
    } else if (type == "message/rfc822") {
        // The type says message, but the library found none inside, so a reader would be unable to
        // open the part.
        out.push_back(where + ": message/rfc822 that is no message");
    } else if (mt::Field(e, "Content-Transfer-Encoding") == "base64" && !IsBase64Text(body)) {
        out.push_back(where + ": base64 with other characters");
    }
}

// What makes MIME text unsound: bare CR or LF, lines of 998 bytes or more, header
// lines that neither continue a field nor start one, parts without their delimiters.
std::vector<std::string> Problems(const std::string &mime)
{
    // First reads the text line by line, then its structure. An empty result means sound. The
    // header rules apply to the outermost header alone, since inHeader never becomes true again
    // after the first empty line.
    std::vector<std::string> out;
    size_t start = 0;
    bool inHeader = true;
    while (start < mime.size()) {
        const size_t end = mime.find("\r\n", start);
        // The text is split at CR LF pairs, so a CR or LF that is still in the line stands alone
        // and is an error.
        const std::string line = mime.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The last line may end without one.
        if (line.find_first_of("\r\n") != std::string::npos || (end == std::string::npos && inHeader)) {
            out.push_back("a line without CR LF: " + line.substr(0, 60));
        }
        // The CR LF isn't counted: a line of 997 bytes passes and one of 998 is reported.
        if (line.size() >= 998) {
            out.push_back("a line of " + std::to_string(line.size()) + " bytes");
        }
        if (inHeader && line.empty()) {
            inHeader = false;
        } else if (inHeader && line[0] != ' ' && line[0] != '\t') {
            const size_t colon = line.find(':');
            // A field needs a name before its colon with no blank in it. In a line without blanks
            // find_first_of gives npos, which is larger than any colon position, so the comparison
            // is then false.
            if (colon == 0 || colon == std::string::npos || line.find_first_of(" \t") < colon) {
                out.push_back("a header line that starts no field: " + line.substr(0, 60));
            }
        }
        // Without a further CR LF the position jumps to the end, which stops the loop after the
        // last line.
        start = end == std::string::npos ? mime.size() : end + 2;
    }
    // Text with broken lines isn't parsed for structure, as one stray line break would bring a row
    // of follow-up reports with it.
    if (out.empty()) {
        EntityProblems(mt::Parsed(mime), "message", out);
    }
    return out;
}

int CountOf(const std::string &text, const std::string &piece)
{
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        ++n;
    }
    return n;
}

// An attachment row with the given method and no data at all.
void AddBareAttachment(IMessage *message, LONG method, const std::wstring &name)
{
    // An ASSERT in a helper leaves only the helper. The caller has to ask HasFatalFailure to learn
    // that the message wasn't built.
    ULONG number = 0;
    ComPtr<IAttach> attach;
    ASSERT_HRESULT_SUCCEEDED(message->CreateAttach(nullptr, 0, &number, attach.Put()));
    mt::SetLong(attach.Get(), PR_ATTACH_METHOD, method);
    mt::SetText(attach.Get(), PR_ATTACH_LONG_FILENAME_W, name);
    // The attachment must be saved before it closes, or it never becomes part of the message.
    ASSERT_HRESULT_SUCCEEDED(attach->SaveChanges(0));
}

// Builds levels 0 to `levels`: with 25 there are 26 messages, 25 of them embedded. Each one
// carries its level in subject and text, so the output shows where the converter stopped.
void Nest(IMessage *m, int level, int levels)
{
    mt::SetText(m, PR_SUBJECT_W, L"level " + std::to_wstring(level));
    mt::SetText(m, PR_BODY_W, L"text of level " + std::to_wstring(level));
    if (level < levels) {
        mt::AddEmbedded(m, [level, levels](IMessage *inner) { Nest(inner, level + 1, levels); });
    }
}

// The piece has ten characters, so a thousand of them give exactly 10,000; the resize matters only
// if the piece is changed. None of the characters needs a surrogate pair, so a cut can't split
// one.
std::wstring LongSubject()
{
    std::wstring s;
    while (s.size() < 10000) {
        s += L"Gr\u00FC\u00DFe \u65E5\u672C, ";
    }
    s.resize(10000);
    return s;
}

// A fixed start makes every call return the same bytes, so a check can compare with the data that
// was attached. The unsigned product wraps by definition. The byte is taken from the high bits,
// because the low bits of such a generator repeat quickly. The first state is 1222621274, which
// gives the byte 0x91.
std::string Noise(size_t size)
{
    std::string bytes(size, '\0');
    unsigned x = 5;
    for (char &c : bytes) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 23);
    }
    return bytes;
}

// With a text body present, the attachment becomes the second part, and the checks rely on that
// when they read bodyPartAt(1).
void WithText(IMessage *m)
{
    mt::SetText(m, PR_BODY_W, L"see attached");
}

// DataOpen and DataRead act on the attachment data, Output on the stream written to, and Message
// on the whole source. None takes the plain path without wrappers.
enum class Fault { None, DataOpen, DataRead, Output, Message };

// One case: build fills a new message, result is the exact code expected, and check looks at the
// MIME, which for a failed conversion may be empty or cut short.
struct BadRow {
    const char *name;
    std::function<void(IMessage *)> build;
    HRESULT result;
    // What the written MIME must show beyond being sound (or, for a failure, what was written).
    std::function<void(const std::string &mime)> check;
    Fault fault = Fault::None;
};

std::vector<BadRow> BadRows()
{
    // Longer than the 100,000 bytes at which the read fault strikes, so data is left to be lost.
    // The lambdas capture it by copy, as they run after this function has returned.
    const std::string data = Noise(300000);
    return {
        {"NothingAtAll", [](IMessage *) {}, S_OK,
         [](const std::string &mime) {
             const mimepp::Message p = mt::Parsed(mime);
             EXPECT_EQ("<none>", mt::Field(p, "From"));
             EXPECT_EQ("<none>", mt::Field(p, "To"));
             EXPECT_EQ("text/plain", mt::TypeOf(p));
         }},
        {"AddressesMissing",
         [](IMessage *m) {
             mt::SetText(m, PR_SENT_REPRESENTING_NAME_W, L"Nobody");
             mt::SetText(m, PR_SUBJECT_W, L"s");
             // Neither recipient has an address, so neither the To nor the Cc field may appear,
             // although both have names.
             mt::AddRecipients(m, {{L"No Address", L"SMTP", L"", MAPI_TO}, {L"Blank", L"", L"", MAPI_CC}});
         },
         S_OK,
         [](const std::string &mime) {
             const mimepp::Message p = mt::Parsed(mime);
             EXPECT_EQ("<none>", mt::Field(p, "From"));
             EXPECT_EQ("<none>", mt::Field(p, "To"));
             EXPECT_EQ("<none>", mt::Field(p, "Cc"));
         }},
        {"RecipientOfType4",
         [](IMessage *m) {
             mt::SetSender(m, L"A", L"a@example.com");
             // Type 4 is none of MAPI_TO, MAPI_CC and MAPI_BCC. The check searches the whole text
             // for the address, so it may not turn up in any field at all.
             mt::AddRecipients(m, {{L"P1", L"SMTP", L"p1@example.com", 4}, {L"B", L"SMTP", L"b@example.com", MAPI_TO}});
         },
         S_OK,
         [](const std::string &mime) {
             EXPECT_EQ(std::string::npos, mime.find("p1@example.com"));
             EXPECT_NE(std::string::npos, mt::Field(mt::Parsed(mime), "To").find("b@example.com"));
         }},
        {"TenThousandCharacterSubject", [](IMessage *m) { mt::SetText(m, PR_SUBJECT_W, LongSubject()); }, S_OK,
         [](const std::string &mime) { EXPECT_TRUE(mt::DecodedHeader(mt::Parsed(mime), "Subject") == LongSubject()); }},
        {"FileNamesWithQuotesSemicolonsAndPaths",
         [](IMessage *m) {
             mt::AddAttachment(m, {L"..\\up/a\"b;c=d.txt", L"text/plain", "x"});
             mt::AddAttachment(m, {L"C:\\dir\\\u00E4 \"q\"; x.pdf", L"", "y"});
         },
         S_OK,
         [](const std::string &mime) {
             // The names are checked by converting back, which leaves the converter free in how it
             // quotes or encodes them. The second file was given no type, so application/pdf has
             // to come from its extension.
             ConvTest::StorageMessage back;
             ASSERT_EQ(S_OK, ConvTest::Convert(back.Get(), mime));
             EXPECT_EQ(L"a\"b;c=d.txt", ConvTest::Render(back.Get(), "a0", PR_ATTACH_LONG_FILENAME_W));
             EXPECT_EQ(L"\u00E4 \"q\"; x.pdf", ConvTest::Render(back.Get(), "a1", PR_ATTACH_LONG_FILENAME_W));
             EXPECT_EQ(L"application/pdf", ConvTest::Render(back.Get(), "a1", PR_ATTACH_MIME_TAG_W));
         }},
        {"EmptyAttachment", [](IMessage *m) { WithText(m); mt::AddAttachment(m, {L"empty.bin", L"", ""}); }, S_OK,
         [](const std::string &mime) {
             const mimepp::Message p = mt::Parsed(mime);
             // An attachment of no bytes still gets its own part; dropping it would lose its name.
             ASSERT_EQ(2u, p.body().numBodyParts());
             EXPECT_EQ("", mt::Decoded(p.body().bodyPartAt(1)));
         }},
        {"AttachmentWithoutData", [](IMessage *m) { WithText(m); AddBareAttachment(m, ATTACH_BY_VALUE, L"none.txt"); }, S_OK,
         [](const std::string &mime) { EXPECT_EQ(2u, mt::Parsed(mime).body().numBodyParts()); }},
        {"AttachmentsByReferenceAndOle",
         [](IMessage *m) {
             mt::SetText(m, PR_BODY_W, L"text");
             // Neither kind has data here that could be sent. Both are left out, so the text needs
             // no multipart/mixed around it, and the result tells the caller that something is
             // missing.
             AddBareAttachment(m, ATTACH_BY_REFERENCE, L"\\\\server\\share\\a.doc");
             AddBareAttachment(m, ATTACH_OLE, L"object");
         },
         MAPI_W_PARTIAL_COMPLETION,
         [](const std::string &mime) {
             EXPECT_NE("multipart/mixed", mt::TypeOf(mt::Parsed(mime)));
             EXPECT_EQ(std::string::npos, mime.find("a.doc"));
         }},
        {"EmbeddedTwentyFiveDeep", [](IMessage *m) { Nest(m, 0, 25); }, MAPI_W_PARTIAL_COMPLETION,
         [](const std::string &mime) {
             // Of the 25 embedded messages the first 20 are written, levels 1 to 20. Level 20 is
             // still there with its subject, and nothing of level 21 is.
             EXPECT_EQ(20, CountOf(mime, "Content-Type: message/rfc822"));
             EXPECT_NE(std::string::npos, mime.find("Subject: level 20\r\n"));
             EXPECT_EQ(std::string::npos, mime.find("level 21"));
         }},
        {"MeetingWithoutItsProperties",
         [](IMessage *m) { mt::SetText(m, PR_MESSAGE_CLASS_W, L"IPM.Schedule.Meeting.Request"); }, S_OK,
         [](const std::string &mime) {
             // The message class alone decides that a calendar part is written; an event block
             // must be there even without a single meeting property.
             const mimepp::Message p = mt::Parsed(mime);
             EXPECT_EQ("text/calendar", mt::TypeOf(p));
             EXPECT_NE(std::string::npos, mt::Decoded(p).find("BEGIN:VEVENT\r\n"));
         }},
        // The data cannot be opened as a stream; the value itself is too large to be handed over.
        {"DataStreamFailsToOpen", [data](IMessage *m) { WithText(m); mt::AddAttachment(m, {L"big.bin", L"", data}); },
         MAPI_W_PARTIAL_COMPLETION,
         [](const std::string &mime) {
             // An attachment whose data can't be opened stays as an empty part, and the partial
             // result reports the loss.
             const mimepp::Message p = mt::Parsed(mime);
             ASSERT_EQ(2u, p.body().numBodyParts());
             EXPECT_EQ("", mt::Decoded(p.body().bodyPartAt(1)));
         },
         Fault::DataOpen},
        {"DataStreamFailsMidway", [data](IMessage *m) { WithText(m); mt::AddAttachment(m, {L"big.bin", L"", data}); },
         MAPI_W_PARTIAL_COMPLETION,
         [data](const std::string &mime) {
             const mimepp::Message p = mt::Parsed(mime);
             ASSERT_EQ(2u, p.body().numBodyParts());
             // The bytes read before the fault must be kept, exactly 100,000 of them. Comparing
             // with == inside EXPECT_TRUE keeps binary data out of the failure message.
             EXPECT_TRUE(mt::Decoded(p.body().bodyPartAt(1)) == data.substr(0, 100000));
         },
         Fault::DataRead},
        {"OutputFailsMidway", [data](IMessage *m) { WithText(m); mt::AddAttachment(m, {L"big.bin", L"", data}); },
         STG_E_MEDIUMFULL, [](const std::string &mime) { EXPECT_EQ(4096u, mime.size()); }, Fault::Output},
        {"MessageFails", [](IMessage *) {}, MAPI_E_CALL_FAILED, [](const std::string &mime) { EXPECT_EQ("", mime); },
         Fault::Message},
    };
}

// Every row: the result, and sound MIME, or for a failure only what the stream took.
TEST_F(MapiToMimeStore, BadInputGivesItsResultAndSoundMimeOrNothing)
{
    for (const BadRow &row : BadRows()) {
        SCOPED_TRACE(row.name);
        ComPtr<IMessage> message = NewMessage(m_folder.Get());
        // HasFatalFailure covers the whole test so far. Only a change during build means that this
        // row's message is incomplete and the row is to be skipped; a failure in an earlier row
        // doesn't skip the later ones.
        const bool failedBefore = HasFatalFailure();
        row.build(message.Get());
        if (!failedBefore && HasFatalFailure()) {
            continue;
        }
        // Saved so that the recipients and attachments can be read back through their tables, and
        // kept open because the conversion uses the same object.
        ASSERT_HRESULT_SUCCEEDED(message->SaveChanges(KEEP_OPEN_READWRITE));
        mt::Written w;
        if (row.fault == Fault::None) {
            w = mt::ToMime(message.Get(), mt::kUploadFlags);
        } else {
            ComPtr<KvxConvSess::CConverterSession> session(new KvxConvSess::CConverterSession());
            // The output accepts everything except in the Output row, where it is full after 4,096
            // bytes. That row's check then finds exactly that many.
            ComPtr<CutStream> out(new CutStream(std::string(), row.fault == Fault::Output ? 4096 : SIZE_MAX));
            // DataFault{E_FAIL} fails at the open and leaves the cut at its default, while {S_OK,
            // 100000} opens and fails in the read. The Output row gets a wrapper without a fault.
            FaultyMessage faulty(message.Get(), row.fault == Fault::DataOpen ? DataFault{E_FAIL}
                                                : row.fault == Fault::DataRead ? DataFault{S_OK, 100000}
                                                                                : DataFault{});
            // A source with nothing behind it, set up with the very code that the row expects
            // MAPIToMIMEStm to hand back.
            Korvex::Test::MessageStub failing(MAPI_E_CALL_FAILED);
            IMessage *source = row.fault == Fault::Message ? static_cast<IMessage *>(&failing) : &faulty;
            w.hr = session->MAPIToMIMEStm(source, out.Get(), mt::kUploadFlags);
            w.mime = out->Bytes();
        }
        EXPECT_EQ(row.result, w.hr) << std::hex << w.hr;
        // A partial completion is a success code, so its MIME has to be sound as well. After a
        // failure the text may stop anywhere, and only the row's own check applies.
        if (SUCCEEDED(w.hr)) {
            for (const std::string &p : Problems(w.mime)) {
                ADD_FAILURE() << p;
            }
        }
        row.check(w.mime);
    }
}

// Random text: letters, non-ASCII, control characters, lone surrogates, line breaks that start a
// header of their own.
std::wstring RandomText(std::mt19937 &rng, size_t most)
{
    // The pieces are aimed at the writer's rules: line breaks, header syntax, encoded word marks,
    // control characters, and both halves of a surrogate pair alone and together.
    static const wchar_t *const pieces[] = {L"\r\nBcc: x@evil.test", L"\r\n", L"\n", L"\r", L"\t", L" ", L"\"",
                                            L";", L",", L"=?utf-8?B?", L"?=", L"<", L">", L"\\", L"/",
                                            L"\u00E4", L"\u00DF", L"\u65E5", L"\u20AC", L"\x01", L"\x1F", L"\x7F",
                                            L"\xD800", L"\xDC00", L"\xD83D\xDE00", L"Subject: ", L"--", L"."};
    std::wstring text;
    const size_t n = rng() % (most + 1);
    // Pieces are added whole, so the text can pass n. With 19 of 20 characters in place, the
    // longest piece of 18 gives 37; `most` is therefore no strict limit.
    while (text.size() < n) {
        if (rng() % 3 == 0) {
            text += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
        } else {
            text += static_cast<wchar_t>(L'a' + rng() % 26);
        }
    }
    return text;
}

std::string RandomBytes(std::mt19937 &rng, size_t most)
{
    std::string bytes(rng() % (most + 1), '\0');
    for (char &c : bytes) {
        c = static_cast<char>(rng());
    }
    return bytes;
}

// One to eight small letters before a fixed domain. Addresses are kept well formed, so the odd
// input is in the names and texts.
std::wstring RandomAddress(std::mt19937 &rng)
{
    std::wstring local;
    for (size_t i = 1 + rng() % 8; i > 0; --i) {
        local += static_cast<wchar_t>(L'a' + rng() % 26);
    }
    return local + L"@example.com";
}

// Each property is left out now and then, so messages with gaps occur too. The order of the draws
// is part of the sequence: a new one changes everything built after it from the same seed.
void BuildRandom(IMessage *m, std::mt19937 &rng)
{
    if (rng() % 4 != 0) {
        mt::SetSender(m, RandomText(rng, 20), RandomAddress(rng));
    }
    if (rng() % 4 != 0) {
        mt::SetText(m, PR_SUBJECT_W, RandomText(rng, 120));
    }
    if (rng() % 4 != 0) {
        mt::SetText(m, PR_BODY_W, RandomText(rng, 400));
    }
    if (rng() % 3 == 0) {
        mt::SetBinary(m, KvxConvSess::kTagHtml, "<p>" + ConvTest::Narrow(RandomText(rng, 200)) + "</p>");
        // 65001 is the code page number of UTF-8; it goes with the HTML because the body is stored
        // as bytes that don't name their own charset.
        mt::SetLong(m, KvxConvSess::kTagInternetCodePage, 65001);
    }
    mt::SetLong(m, PR_IMPORTANCE, static_cast<LONG>(rng() % 3));
    mt::SetLong(m, PR_SENSITIVITY, static_cast<LONG>(rng() % 4));
    std::vector<mt::Row> rows;
    for (size_t i = rng() % 5; i > 0; --i) {
        // About one recipient in four has an EX address, which is no Internet address. The types
        // run from 1 to 4, so the one outside To, Cc and Bcc comes up as well.
        const bool smtp = rng() % 4 != 0;
        rows.push_back({RandomText(rng, 20), smtp ? L"SMTP" : L"EX", smtp ? RandomAddress(rng) : L"/o=Org/cn=x",
                        static_cast<ULONG>(1 + rng() % 4)});
    }
    mt::AddRecipients(m, rows);
    // Besides usual types there are an empty one, one without a slash, and two container types
    // that don't fit random bytes. The data must survive under each of them.
    static const wchar_t *const tags[] = {L"", L"application/pdf", L"image/png", L"text/plain", L"bad type",
                                          L"multipart/mixed", L"message/rfc822"};
    for (size_t i = rng() % 4; i > 0; --i) {
        // The fixed ending means that the name is never empty, even when the random text is.
        mt::AttachSpec a{RandomText(rng, 30) + L".bin", tags[rng() % (sizeof tags / sizeof tags[0])],
                         RandomBytes(rng, 5000)};
        if (rng() % 3 == 0) {
            a.contentId = RandomAddress(rng);
        }
        mt::AddAttachment(m, a);
    }
}

// Messages built at random go into MIME and back twice: the MIME is sound, the attachments come
// back byte for byte, and the two messages read back agree.
TEST(MapiToMimeFuzz, RandomMessagesOnStorageRoundTrip)
{
    ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
    // The seed whose message 23 found a run of blanks in a sender name lost when written again.
    const unsigned seed = Korvex::Test::TestSeed(4110607336u);
    std::mt19937 rng(seed);
    // A fixed number of messages, not a time budget: a loaded machine must not shrink the test.
    constexpr int kMessages = 25;
    int runs = 0;
    int failing = 0;
    while (runs < kMessages && failing < 3) {
        // The name holds the seed and the message number, counted from 1, which is what is needed
        // to build the same message again.
        const std::string name = "seed " + std::to_string(seed) + " message " + std::to_string(++runs);
        // A passing EXPECT adds no part result, so a higher count at the end of the round shows
        // that this message failed somewhere.
        const int failuresBefore = testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        ConvTest::StorageMessage built;
        BuildRandom(built.Get(), rng);
        const mt::Written w = mt::ToMime(built.Get(), 0x20);
        // Stricter than for damaged MIME: a message that could be built must also be written, at
        // worst in part.
        EXPECT_TRUE(w.hr == S_OK || w.hr == MAPI_W_PARTIAL_COMPLETION) << name << ": " << std::hex << w.hr;
        for (const std::string &p : Problems(w.mime)) {
            ADD_FAILURE() << name << ": " << p;
        }
        ConvTest::StorageMessage first;
        EXPECT_EQ(S_OK, ConvTest::Convert(first.Get(), w.mime)) << name;
        // The number of attachments comes as text. It is compared as such and then used as the
        // loop limit, with the built message as the measure.
        const std::wstring count = ConvTest::Render(built.Get(), "", 0, ConvTest::View::Attachments);
        EXPECT_EQ(count, ConvTest::Render(first.Get(), "", 0, ConvTest::View::Attachments)) << name;
        for (int i = 0; i < std::stoi(count); ++i) {
            const std::string path = "a" + std::to_string(i);
            EXPECT_EQ(ConvTest::Render(built.Get(), path, 0, ConvTest::View::Data),
                      ConvTest::Render(first.Get(), path, 0, ConvTest::View::Data)) << name << ": " << path;
        }
        // The built message is compared by its attachments alone, as its random text may hold
        // things that MIME can't carry. After one trip such things are settled, so a second trip
        // must agree with the first in all that Agreement covers.
        ConvTest::StorageMessage second;
        ConvTest::Convert(second.Get(), mt::ToMime(first.Get(), 0x20).mime);
        for (const std::string &d : mt::Disagreements(name, first.Get(), second.Get(), mt::Agreement(first.Get()))) {
            ADD_FAILURE() << d;
        }
        // Each failing message is printed once, however many checks it failed, and the third one
        // ends the loop.
        if (testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() > failuresBefore) {
            ++failing;
            std::cout << name << " was written as\n" << w.mime.substr(0, 3000) << "\n";
        }
    }
    MAPIUninitialize();
}

}  // namespace MapiToMimeBadInputTest
