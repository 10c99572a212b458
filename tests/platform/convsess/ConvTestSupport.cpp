/*
 * Runs a MIME text through the converter and turns the resulting MAPI message into text that tests
 * can compare. Render walks a path from the top message through attachments and embedded messages,
 * then formats the property or row count found there. Mismatches compares such texts with a list
 * of expectations, while Snapshot records one from an existing message. ExpectLine and
 * ParseExpectLine carry expectations to and from single lines of text. Failures inside Render come
 * back as bracketed text, so they show up as differences.
 */
#include "ConvTestSupport.h"

#include "CConverterSession.h"
#include "ConvTags.h"

#include "mimepp/Base64Encoder.h"

#include <imessage.h>
#include <mapiutil.h>

#include <cstdio>
#include <sstream>

namespace ConvTest {

namespace {

// Frees a MAPI allocation at the end of the scope, on early returns too. MAPIFreeBuffer accepts
// null, so an unused Buffer is fine. It should not be copied, as both copies would free the same
// memory.
struct Buffer {
    LPSPropValue p = nullptr;
    ~Buffer() { MAPIFreeBuffer(p); }
};

// Cuts a path at its dots, so "a2.m.a0" gives "a2", "m" and "a0". An empty path gives no steps,
// which Render takes as the top message.
std::vector<std::string> Split(const std::string &path)
{
    std::vector<std::string> steps;
    size_t start = 0;
    while (start < path.size()) {
        size_t dot = path.find('.', start);
        dot = dot == std::string::npos ? path.size() : dot;
        steps.push_back(path.substr(start, dot - start));
        start = dot + 1;
    }
    return steps;
}

// Widens each char by itself with no charset conversion, so it suits ASCII text only.
std::wstring Widen(const std::string &text)
{
    return std::wstring(text.begin(), text.end());
}

// Chooses the most readable form for binary data. Printable data of any length becomes text with
// zero bytes shown as \0, other data becomes hex up to 48 bytes and a digest above that. Empty
// data counts as printable and gives an empty string.
std::wstring Bytes(const BYTE *data, size_t size)
{
    bool printable = true;
    for (size_t i = 0; i < size; ++i) {
        const BYTE b = data[i];
        printable = printable && (b == 0 || b == '\r' || b == '\n' || b == '\t' || (b >= 0x20 && b < 0x7F));
    }
    if (printable) {
        std::wstring out;
        for (size_t i = 0; i < size; ++i) {
            out += data[i] == 0 ? std::wstring(L"\\0") : std::wstring(1, static_cast<wchar_t>(data[i]));
        }
        return out;
    }
    if (size > 48) {
        return Digest(std::string(reinterpret_cast<const char *>(data), size));
    }
    std::wstring hex = L"0x";
    for (size_t i = 0; i < size; ++i) {
        wchar_t two[3];
        swprintf(two, 3, L"%02X", data[i]);
        hex += two;
    }
    return hex;
}

// Formats by the type stored in the value, not by the tag that was asked for. Times stay in UTC.
// Types without a case here give the same text as a missing property.
std::wstring ValueText(const SPropValue &v)
{
    switch (PROP_TYPE(v.ulPropTag)) {
    case PT_UNICODE:
        return v.Value.lpszW;
    case PT_STRING8:
        return Widen(v.Value.lpszA);
    case PT_LONG:
        return std::to_wstring(v.Value.l);
    case PT_BOOLEAN:
        return v.Value.b ? L"true" : L"false";
    case PT_SYSTIME: {
        SYSTEMTIME st{};
        FileTimeToSystemTime(&v.Value.ft, &st);
        wchar_t text[32];
        swprintf(text, 32, L"%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                 st.wSecond);
        return text;
    }
    case PT_BINARY:
        return Bytes(v.Value.bin.lpb, v.Value.bin.cb);
    default:
        return Missing();
    }
}

std::wstring OneOffText(const SBinary &bin)
{
    // flags(4) uid(16) version(2) flags(2), then the three texts.
    if (bin.cb < 24) {
        return L"<short>";
    }
    const BYTE uid[16] = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19, 0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};
    if (memcmp(bin.lpb + 4, uid, 16) != 0) {
        return L"<not a one-off>";
    }
    // The flags are little-endian at offset 22, so byte 23 is their high byte. This bit says
    // whether the texts use two bytes per character or one.
    const bool wide = (bin.lpb[23] & 0x80) != 0;
    std::wstring parts[3];
    size_t at = 24;
    for (auto &part : parts) {
        while (at < bin.cb) {
            // The check on at + 1 keeps an odd-sized buffer from being read past its end.
            wchar_t c = wide ? static_cast<wchar_t>(bin.lpb[at] | (at + 1 < bin.cb ? bin.lpb[at + 1] << 8 : 0))
                             : static_cast<wchar_t>(bin.lpb[at]);
            at += wide ? 2 : 1;
            if (c == 0) {
                break;
            }
            part += c;
        }
    }
    return parts[0] + L"|" + parts[1] + L"|" + parts[2];
}

ComPtr<IMAPITable> TableOf(IMessage *message, bool recipients)
{
    ComPtr<IMAPITable> table;
    if (recipients) {
        message->GetRecipientTable(MAPI_UNICODE, table.Put());
    } else {
        message->GetAttachmentTable(MAPI_UNICODE, table.Put());
    }
    return table;
}

// A table that cannot be opened or counted gives 0, the same as an empty one.
ULONG RowCount(IMessage *message, bool recipients)
{
    ComPtr<IMAPITable> table = TableOf(message, recipients);
    ULONG count = 0;
    if (!table || FAILED(table->GetRowCount(0, &count))) {
        return 0;
    }
    return count;
}

// The attachment numbers in table order.
std::vector<LONG> AttachNumbers(IMessage *message)
{
    std::vector<LONG> numbers;
    ComPtr<IMAPITable> table = TableOf(message, false);
    SizedSPropTagArray(1, cols) = {1, {PR_ATTACH_NUM}};
    LPSRowSet rows = nullptr;
    if (table && SUCCEEDED(HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0,
                                          &rows))) {
        // A path such as "a1" means a position in the table, while OpenAttach needs the attachment
        // number stored in that row. PR_ATTACH_NUM is the only column asked for, hence lpProps[0].
        for (ULONG i = 0; i < rows->cRows; ++i) {
            numbers.push_back(rows->aRow[i].lpProps[0].Value.l);
        }
        FreeProws(rows);
    }
    return numbers;
}

// Reads one cell of the recipient table. A row past the end or an absent column gives Missing().
std::wstring RecipientValue(IMessage *message, size_t row, ULONG tag, View view)
{
    ComPtr<IMAPITable> table = TableOf(message, true);
    LPSRowSet rows = nullptr;
    if (!table || FAILED(HrQueryAllRows(table.Get(), nullptr, nullptr, nullptr, 0, &rows))) {
        return Missing();
    }
    std::wstring out = Missing();
    if (row < rows->cRows) {
        const SRow &r = rows->aRow[row];
        for (ULONG i = 0; i < r.cValues; ++i) {
            // Only the property identifier is compared, so a column is found whatever string type
            // the table uses. Error entries are skipped, as they hold no value.
            if (PROP_ID(r.lpProps[i].ulPropTag) == PROP_ID(tag) && PROP_TYPE(r.lpProps[i].ulPropTag) != PT_ERROR) {
                out = view == View::OneOff ? OneOffText(r.lpProps[i].Value.bin) : ValueText(r.lpProps[i]);
            }
        }
    }
    // The texts in the rows live in this allocation, so the value has to be formatted into out
    // before the rows are freed.
    FreeProws(rows);
    return out;
}

// View::Data ignores the tag and reads the attachment data through a stream, falling back to the
// plain property if no stream opens. Other views fetch the tag and format it.
std::wstring PropValue(IMAPIProp *object, ULONG tag, View view)
{
    if (view == View::Data) {
        ComPtr<IStream> stream;
        if (FAILED(object->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0,
                                        reinterpret_cast<LPUNKNOWN *>(stream.Put())))) {
            Buffer v;
            if (FAILED(HrGetOneProp(object, PR_ATTACH_DATA_BIN, &v.p))) {
                return Missing();
            }
            return Digest(std::string(reinterpret_cast<const char *>(v.p->Value.bin.lpb), v.p->Value.bin.cb));
        }
        std::string data;
        char chunk[65536];
        ULONG read = 0;
        // The end of the stream is a successful read of zero bytes, so both conditions are needed
        // to stop.
        while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &read)) && read > 0) {
            data.append(chunk, read);
        }
        return Digest(data);
    }
    Buffer v;
    if (FAILED(HrGetOneProp(object, tag, &v.p))) {
        return Missing();
    }
    return view == View::OneOff ? OneOffText(v.p->Value.bin) : ValueText(*v.p);
}

}  // namespace

std::wstring Missing()
{
    return L"<missing>";
}

// Turns data of any size into its length and a 64-bit hash, so large contents compare as short
// texts. Changing the calculation would make digests written down earlier stop matching.
std::wstring Digest(const std::string &bytes)
{
    unsigned long long hash = 1469598103934665603ULL;
    for (char c : bytes) {
        // The cast keeps bytes above 0x7F from being sign-extended, which would flip the upper
        // bits of the hash.
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    wchar_t text[64];
    swprintf(text, 64, L"<%llu bytes #%016llX>", static_cast<unsigned long long>(bytes.size()), hash);
    return text;
}

ComPtr<IStream> StreamOf(const std::string &text)
{
    ComPtr<IStream> stream;
    CreateStreamOnHGlobal(nullptr, TRUE, stream.Put());
    ULONG written = 0;
    stream->Write(text.data(), static_cast<ULONG>(text.size()), &written);
    // Writing leaves the position at the end, so without this rewind a reader would find no data.
    const LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return stream;
}

// Returns the converter's own code unchanged, so a caller can tell a partial result from S_OK. The
// address book and format are set before the conversion starts.
HRESULT Convert(IMessage *message, const std::string &mime, ULONG flags, IAddrBook *book)
{
    ComPtr<KvxConvSess::CConverterSession> session(new KvxConvSess::CConverterSession());
    session->SetAdrBook(book);
    session->SetSaveFormat(SAVE_RFC1521);
    ComPtr<IStream> stream = StreamOf(mime);
    return session->MIMEToMAPI(stream.Get(), message, nullptr, flags);
}

// Follows the path with two pointers: current is the message reached so far, attach the attachment
// opened in it. For "a2.m.a0" it opens attachment 2, makes the embedded message current, and opens
// attachment 0 there. An "r" step is only accepted at the end. The number after "a" or "r" is
// required, as std::stoul throws without one.
std::wstring Render(IMessage *message, const std::string &path, ULONG tag, View view)
{
    ComPtr<IMessage> current = ComPtr<IMessage>::Share(message);
    ComPtr<IAttach> attach;
    const std::vector<std::string> steps = Split(path);
    for (size_t s = 0; s < steps.size(); ++s) {
        const std::string &step = steps[s];
        const bool last = s + 1 == steps.size();
        if (step[0] == 'r' && last) {
            return RecipientValue(current.Get(), std::stoul(step.substr(1)), tag, view);
        }
        if (step[0] == 'a') {
            const std::vector<LONG> numbers = AttachNumbers(current.Get());
            const size_t index = std::stoul(step.substr(1));
            if (index >= numbers.size()) {
                return L"<no attachment " + Widen(step) + L">";
            }
            attach = ComPtr<IAttach>();
            if (FAILED(current->OpenAttach(static_cast<ULONG>(numbers[index]), nullptr, MAPI_BEST_ACCESS, attach.Put()))) {
                return L"<cannot open " + Widen(step) + L">";
            }
            continue;
        }
        if (step == "m" && attach) {
            ComPtr<IMessage> inner;
            if (FAILED(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0,
                                            reinterpret_cast<LPUNKNOWN *>(inner.Put())))) {
                return L"<no embedded message>";
            }
            current = inner;
            // The attachment belongs to the outer message, so it is cleared, or a path ending in
            // "m" would read its properties instead of the inner message's.
            attach = ComPtr<IAttach>();
            continue;
        }
        return L"<bad path " + Widen(path) + L">";
    }
    // Counts always refer to the current message, and the tag plays no part.
    if (view == View::Recipients || view == View::Attachments) {
        return std::to_wstring(RowCount(current.Get(), view == View::Recipients));
    }
    return attach ? PropValue(attach.Get(), tag, view) : PropValue(current.Get(), tag, view);
}

// An empty result means that every expectation was met. One difference does not stop the check, so
// a single run reports them all.
std::vector<std::string> Mismatches(IMessage *message, const std::vector<Expect> &expects)
{
    std::vector<std::string> out;
    for (const Expect &e : expects) {
        const std::wstring actual = Render(message, e.path, e.tag, e.view);
        if (actual != e.value) {
            char tag[16];
            snprintf(tag, sizeof tag, "%08lX", e.tag);
            out.push_back("at '" + e.path + "' " + tag + ": expected '" + Narrow(e.value) + "', got '" +
                          Narrow(actual) + "'");
        }
    }
    return out;
}

namespace {

// Records a message and then calls itself for embedded ones, going through Render from the root so
// that Mismatches can replay the same paths. The path must open, because std::stoul has to parse
// the counts from text.
void SnapshotAt(IMessage *root, const std::string &path, std::vector<Expect> &out)
{
    const std::string at = path.empty() ? path : path + ".";
    for (ULONG tag : {PR_MESSAGE_CLASS_W, PR_SUBJECT_W, PR_BODY_W, KvxConvSess::kTagHtml,
                      KvxConvSess::kTagInternetCodePage, PR_SENT_REPRESENTING_EMAIL_ADDRESS_W}) {
        out.push_back({path, tag, Render(root, path, tag)});
    }
    const std::wstring recipients = Render(root, path, 0, View::Recipients);
    const std::wstring attachments = Render(root, path, 0, View::Attachments);
    out.push_back({path, 0, recipients, View::Recipients});
    out.push_back({path, 0, attachments, View::Attachments});
    for (unsigned long r = 0; r < std::stoul(recipients); ++r) {
        const std::string row = at + "r" + std::to_string(r);
        for (ULONG tag : {PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W, PR_RECIPIENT_TYPE}) {
            out.push_back({row, tag, Render(root, row, tag)});
        }
    }
    for (unsigned long a = 0; a < std::stoul(attachments); ++a) {
        const std::string attach = at + "a" + std::to_string(a);
        for (ULONG tag : {PR_ATTACH_METHOD, PR_ATTACH_LONG_FILENAME_W, PR_ATTACH_MIME_TAG_W, PR_DISPLAY_NAME_W}) {
            out.push_back({attach, tag, Render(root, attach, tag)});
        }
        // An embedded message is recorded by its contents under ".m", and other attachments by a
        // digest of their data.
        if (Render(root, attach, PR_ATTACH_METHOD) == std::to_wstring(ATTACH_EMBEDDED_MSG)) {
            SnapshotAt(root, attach + ".m", out);
        } else {
            out.push_back({attach, 0, Render(root, attach, 0, View::Data), View::Data});
        }
    }
}

}  // namespace

std::vector<Expect> Snapshot(IMessage *message)
{
    std::vector<Expect> out;
    SnapshotAt(message, "", out);
    return out;
}

// Writes path, tag, view and value separated by tabs. The value is four hex digits per character,
// so "10" becomes 00310030, and tabs or line breaks in a body cannot break the line.
std::string ExpectLine(const Expect &e)
{
    char head[32];
    snprintf(head, sizeof head, "\t%08lX\t%d\t", e.tag, static_cast<int>(e.view));
    std::string line = e.path + head;
    for (wchar_t c : e.value) {
        char unit[8];
        snprintf(unit, sizeof unit, "%04X", static_cast<unsigned>(c));
        line += unit;
    }
    return line;
}

// Reverses ExpectLine. A line with fewer than three tabs returns false and leaves e untouched. An
// incomplete group of digits at the end is ignored.
bool ParseExpectLine(const std::string &line, Expect &e)
{
    const size_t first = line.find('\t');
    const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    const size_t third = second == std::string::npos ? second : line.find('\t', second + 1);
    if (third == std::string::npos) {
        return false;
    }
    e.path = line.substr(0, first);
    e.tag = static_cast<ULONG>(std::stoul(line.substr(first + 1, second - first - 1), nullptr, 16));
    e.view = static_cast<View>(std::stoi(line.substr(second + 1, third - second - 1)));
    e.value.clear();
    for (size_t i = third + 1; i + 4 <= line.size(); i += 4) {
        e.value += static_cast<wchar_t>(std::stoul(line.substr(i, 4), nullptr, 16));
    }
    return true;
}

// Opens an empty message on a temporary storage file, which STGM_DELETEONRELEASE removes once it
// is released. The session is opened first because the message is created in it.
StorageMessage::StorageMessage()
{
    OpenIMsgSession(MAPIGetDefaultMalloc(), 0, &m_session);
    ComPtr<IStorage> storage;
    StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE, 0,
                     storage.Put());
    OpenIMsgOnIStg(m_session, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, MAPIGetDefaultMalloc(), nullptr,
                   storage.Get(), nullptr, 0, MAPI_UNICODE, reinterpret_cast<LPMESSAGE *>(m_message.Put()));
}

StorageMessage::~StorageMessage()
{
    // Members are destroyed only after this body, so the message is released by hand to be gone
    // before its session closes.
    m_message = ComPtr<IMessage>();
    if (m_session) {
        CloseIMsgSession(m_session);
    }
}

// Passes the size explicitly, so zero bytes are encoded too. The corpus appends delimiters
// directly to the result, relying on a line break at its end.
std::string Base64(const std::string &bytes)
{
    const mimepp::String encoded = mimepp::Base64Encoder().encode(mimepp::String(bytes.data(), bytes.size()));
    return std::string(encoded.data(), encoded.length());
}

std::string Narrow(const std::wstring &text)
{
    std::string out;
    for (wchar_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            char esc[12];
            snprintf(esc, sizeof esc, "\\u%04X", static_cast<unsigned>(c));
            out += esc;
        }
    }
    return out;
}

// Unlike the hex form in Bytes, this has no "0x" in front.
std::wstring Hex(const std::vector<BYTE> &bytes)
{
    std::wstring out;
    for (BYTE b : bytes) {
        wchar_t two[3];
        swprintf(two, 3, L"%02X", b);
        out += two;
    }
    return out;
}

}  // namespace ConvTest
