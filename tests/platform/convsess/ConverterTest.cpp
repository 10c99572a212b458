// Conversions into store messages and doubles: Bcc by flag, one-offs by the address book, results
// of failing messages, and a multipart that never closes.
#include "ConvCorpus.h"
#include "CConverterSession.h"
#include "ConvTags.h"

#include "PstFixture.h"
#include "PropStub.h"

#include "common/PropForwarder.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ConverterTest {

using ConvTest::ComPtr;
using KvxPstTest::PstTest;

// An address book whose one-off ids name the address with a marker.
class OneOffBook : public Korvex::Test::PropStub<IAddrBook> {
public:
    // Builds the id as the UTF-16 text "book:<name>:<address>", so that a test can recognise it in
    // a property. Both strings are read as wide characters whatever the flags say, so a caller has
    // to pass MAPI_UNICODE. The address type is ignored.
    STDMETHODIMP CreateOneOff(LPTSTR lpszName, LPTSTR, LPTSTR lpszAddress, ULONG ulFlags, ULONG *lpcbEntryID,
                              LPENTRYID *lppEntryID) override
    {
        // Kept for the test to compare; a later call overwrites the value of an earlier one.
        flags = ulFlags;
        const std::wstring id = L"book:" + std::wstring(reinterpret_cast<wchar_t *>(lpszName)) + L":" +
                                reinterpret_cast<wchar_t *>(lpszAddress);
        const ULONG size = static_cast<ULONG>(id.size() * sizeof(wchar_t));
        // The caller owns the returned id and frees it with MAPIFreeBuffer, so it has to come from
        // the MAPI allocator.
        MAPIAllocateBuffer(size, reinterpret_cast<void **>(lppEntryID));
        memcpy(*lppEntryID, id.data(), size);
        *lpcbEntryID = size;
        return S_OK;
    }
    // The other address book methods fail with E_NOTIMPL, so a conversion that came to need one of
    // them would get an error instead of invented data.
    STDMETHODIMP OpenEntry(ULONG, LPENTRYID, LPCIID, ULONG, ULONG *, LPUNKNOWN *) override { return E_NOTIMPL; }
    STDMETHODIMP CompareEntryIDs(ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG, ULONG *) override { return E_NOTIMPL; }
    STDMETHODIMP Advise(ULONG, LPENTRYID, ULONG, LPMAPIADVISESINK, ULONG *) override { return E_NOTIMPL; }
    STDMETHODIMP Unadvise(ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP NewEntry(ULONG_PTR, ULONG, ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG *, LPENTRYID *) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP ResolveName(ULONG_PTR, ULONG, LPTSTR, LPADRLIST) override { return E_NOTIMPL; }
    STDMETHODIMP Address(ULONG_PTR *, LPADRPARM, LPADRLIST *) override { return E_NOTIMPL; }
    STDMETHODIMP Details(ULONG *, LPFNDISMISS, LPVOID, ULONG, LPENTRYID, LPFNBUTTON, LPVOID, LPTSTR,
                         ULONG) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP RecipOptions(ULONG_PTR, ULONG, LPADRENTRY) override { return E_NOTIMPL; }
    STDMETHODIMP QueryDefaultRecipOpt(LPTSTR, ULONG, ULONG *, LPSPropValue *) override { return E_NOTIMPL; }
    STDMETHODIMP GetPAB(ULONG *, LPENTRYID *) override { return E_NOTIMPL; }
    STDMETHODIMP SetPAB(ULONG, LPENTRYID) override { return E_NOTIMPL; }
    STDMETHODIMP GetDefaultDir(ULONG *, LPENTRYID *) override { return E_NOTIMPL; }
    STDMETHODIMP SetDefaultDir(ULONG, LPENTRYID) override { return E_NOTIMPL; }
    STDMETHODIMP GetSearchPath(ULONG, LPSRowSet *) override { return E_NOTIMPL; }
    STDMETHODIMP SetSearchPath(ULONG, LPSRowSet) override { return E_NOTIMPL; }
    STDMETHODIMP PrepareRecips(ULONG, LPSPropTagArray, LPADRLIST) override { return E_NOTIMPL; }

    ULONG flags = 0;
};

// Committed private memory of the process.
size_t CommittedBytes()
{
    size_t total = 0;
    MEMORY_BASIC_INFORMATION info{};
    // Walks the address space from zero, region by region: the next query starts where the last
    // region ended. VirtualQuery returns 0 once the address lies beyond the user range, and that
    // ends the loop.
    for (const char *at = nullptr; VirtualQuery(at, &info, sizeof info) == sizeof info;
         at = static_cast<const char *>(info.BaseAddress) + info.RegionSize) {
        // Reserved pages hold no memory yet, and images and mapped files have other types, so none
        // of them count. The sum covers the whole process, which is why callers compare two
        // readings instead of using one.
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) {
            total += info.RegionSize;
        }
    }
    return total;
}

// Attachment data that is only counted: the memory in use when the first bytes arrive, and the
// bytes written.
class CountingStream final : public KvxPlatform::ComObject<CountingStream, IStream> {
public:
    // IStream derives from ISequentialStream, so the same object can answer for both ids.
    static bool Answers(REFIID riid) { return riid == IID_IStream || riid == IID_ISequentialStream; }

    // Stays 0 until data arrives, which lets a test tell "nothing was written" from a real
    // reading.
    size_t committedAtFirstWrite = 0;
    size_t written = 0;

    STDMETHODIMP Read(void *, ULONG, ULONG *read) override
    {
        // The count is optional in the IStream contract. Zero bytes with S_OK reads as the end of
        // the stream, since the data was never kept.
        if (read) {
            *read = 0;
        }
        return S_OK;
    }
    STDMETHODIMP Write(const void *, ULONG cb, ULONG *done) override
    {
        // Has to run before the count grows: the reading belongs to the moment the writer holds
        // its data ready and nothing has been delivered yet. Later writes leave it alone.
        if (written == 0) {
            committedAtFirstWrite = CommittedBytes();
        }
        written += cb;
        // Reports the full length as taken, so a writer that loops over short writes finishes.
        if (done) {
            *done = cb;
        }
        return S_OK;
    }
    STDMETHODIMP Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER *position) override
    {
        // The requested move is ignored and the position is the number of bytes written so far,
        // which is also the size that Stat reports.
        if (position) {
            position->QuadPart = written;
        }
        return S_OK;
    }
    STDMETHODIMP SetSize(ULARGE_INTEGER) override { return S_OK; }
    STDMETHODIMP CopyTo(IStream *, ULARGE_INTEGER, ULARGE_INTEGER *, ULARGE_INTEGER *) override { return E_NOTIMPL; }
    STDMETHODIMP Commit(DWORD) override { return S_OK; }
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Stat(STATSTG *stat, DWORD) override
    {
        *stat = STATSTG{};
        // The zeroed structure leaves the name null, so a caller has no string to free.
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = written;
        return S_OK;
    }
    STDMETHODIMP Clone(IStream **) override { return E_NOTIMPL; }
};

// An attachment whose data goes to a counting stream.
class CountingAttach final : public KvxPlatform::PropForwarder<CountingAttach, IAttach> {
public:
    // Must cover the interfaces a converter may ask of an attachment; IAttach adds no methods to
    // IMAPIProp, so the forwarder needs nothing beyond OpenProperty overridden here.
    static bool Answers(REFIID riid) { return riid == IID_IAttachment || riid == IID_IMAPIProp; }
    CountingAttach(IAttach *inner, CountingStream *stream) : PropForwarder(inner), m_stream(ComPtr<CountingStream>::Share(stream))
    {
        inner->AddRef();  // the forwarder's own reference
    }
    STDMETHODIMP OpenProperty(ULONG tag, LPCIID iid, ULONG options, ULONG flags, LPUNKNOWN *object) override
    {
        // Just the attachment's binary data is diverted. Other properties opened as objects, such
        // as an embedded message, still reach the real attachment.
        if (tag != PR_ATTACH_DATA_BIN) {
            return PropForwarder::OpenProperty(tag, iid, options, flags, object);
        }
        // The returned pointer carries a reference for the caller to release, while m_stream keeps
        // its own. Opening the data twice gives the same stream, so its count adds up over all
        // openings and over all attachments that share it.
        m_stream->AddRef();
        *object = static_cast<IStream *>(m_stream.Get());
        return S_OK;
    }

private:
    ComPtr<CountingStream> m_stream;
};

// A message on storage whose SetProps or CreateAttach fails or throws, as a test tells it, or
// whose attachments' data is only counted.
class FailingMessage final : public KvxPlatform::PropForwarder<FailingMessage, IMessage> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IMessage || riid == IID_IMAPIProp; }
    // Keeps a second, typed pointer to the inner message, because the overrides below call
    // IMessage methods on it. With the settings left at their defaults the object passes calls
    // through unchanged.
    explicit FailingMessage(IMessage *inner) : PropForwarder(inner), m_message(ComPtr<IMessage>::Share(inner))
    {
        inner->AddRef();  // the forwarder's own reference
    }

    // Takes effect when it is a failure code; a success or warning value set here still lets the
    // call through to the inner message.
    HRESULT setPropsResult = S_OK;
    HRESULT createAttachResult = S_OK;
    bool createAttachThrows = false;
    // Not owned: the test must keep the stream alive while attachments are being created. Null
    // leaves attachments unwrapped.
    CountingStream *countingData = nullptr;

    STDMETHODIMP SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems) override
    {
        return FAILED(setPropsResult) ? setPropsResult : m_message->SetProps(cValues, lpPropArray, lppProblems);
    }
    STDMETHODIMP GetAttachmentTable(ULONG ulFlags, LPMAPITABLE *lppTable) override
    {
        return m_message->GetAttachmentTable(ulFlags, lppTable);
    }
    STDMETHODIMP OpenAttach(ULONG n, LPCIID iid, ULONG ulFlags, LPATTACH *lppAttach) override
    {
        return m_message->OpenAttach(n, iid, ulFlags, lppAttach);
    }
    STDMETHODIMP CreateAttach(LPCIID iid, ULONG ulFlags, ULONG *n, LPATTACH *lppAttach) override
    {
        // The throw is tested first and wins over createAttachResult. It stands for an exception
        // escaping from a message implementation into the converter's call.
        if (createAttachThrows) {
            throw std::runtime_error("attachment double");
        }
        if (FAILED(createAttachResult)) {
            return createAttachResult;
        }
        const HRESULT hr = m_message->CreateAttach(iid, ulFlags, n, lppAttach);
        // The real attachment is created first, so its number and its other properties exist in
        // the inner message; then the wrapper takes its place in the out parameter.
        if (SUCCEEDED(hr) && countingData) {
            // Holds the real attachment while the wrapper is built; the wrapper takes references
            // of its own in its constructor.
            ComPtr<IAttach> inner(*lppAttach);
            *lppAttach = new CountingAttach(inner.Get(), countingData);
        }
        return hr;
    }
    STDMETHODIMP DeleteAttach(ULONG n, ULONG ui, LPMAPIPROGRESS progress, ULONG ulFlags) override
    {
        return m_message->DeleteAttach(n, ui, progress, ulFlags);
    }
    STDMETHODIMP GetRecipientTable(ULONG ulFlags, LPMAPITABLE *lppTable) override
    {
        return m_message->GetRecipientTable(ulFlags, lppTable);
    }
    STDMETHODIMP ModifyRecipients(ULONG ulFlags, LPADRLIST lpMods) override
    {
        return m_message->ModifyRecipients(ulFlags, lpMods);
    }
    STDMETHODIMP SubmitMessage(ULONG ulFlags) override { return m_message->SubmitMessage(ulFlags); }
    STDMETHODIMP SetReadFlag(ULONG ulFlags) override { return m_message->SetReadFlag(ulFlags); }

private:
    ComPtr<IMessage> m_message;
};

// Fixture for conversions into messages of a real store: each test gets a fresh Inbox folder to
// create its messages in.
class Converter : public PstTest {
protected:
    void SetUp() override
    {
        // The base has to be set up first, since opening the store relies on it.
        PstTest::SetUp();
        m_folder = NewFolder(Ipm(Open().store.Get()).Get(), L"Inbox");
    }
    void TearDown() override
    {
        // The folder is an object of the open store, so it is released before the base takes the
        // store down.
        m_folder = ComPtr<IMAPIFolder>();
        PstTest::TearDown();
    }
    // Converts into a new message and checks the result. The message is returned without being
    // saved, and also after an unexpected result, so the caller's own checks still run.
    ComPtr<IMessage> Converted(const std::string &mime, ULONG flags, HRESULT expected = S_OK, IAddrBook *book = nullptr)
    {
        ComPtr<IMessage> message = NewMessage(m_folder.Get());
        // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_EQ(expected, ConvTest::Convert(message.Get(), mime, flags, book));
        return message;
    }
    ComPtr<IMAPIFolder> m_folder;
};

TEST_F(Converter, BccRowsOnlyWithTheIncludeBccFlag)
{
    const std::string &mime = ConvTest::FindCase("Alternative")->mime;
    // 0x22 is CCSF_SMTP (0x2) with CCSF_INCLUDE_BCC (0x20); the second conversion below drops the
    // 0x20 bit. The rows fall from five to three, so two of them are Bcc.
    ComPtr<IMessage> withBcc = Converted(mime, 0x22);
    EXPECT_EQ(L"5", ConvTest::Render(withBcc.Get(), "", 0, ConvTest::View::Recipients));
    ComPtr<IMessage> without = Converted(mime, 0x2);
    // Fatal on a wrong count, because the checks after it address rows r0 to r2.
    ASSERT_EQ(L"3", ConvTest::Render(without.Get(), "", 0, ConvTest::View::Recipients));
    // Recipient types are 1 for To, 2 for Cc and 3 for Bcc. A count of three alone could hide a
    // Bcc row kept in place of another.
    for (const char *row : {"r0", "r1", "r2"}) {
        EXPECT_NE(L"3", ConvTest::Render(without.Get(), row, PR_RECIPIENT_TYPE));
    }
    // The last remaining row is a Cc, which shows that the flag leaves Cc recipients in.
    EXPECT_EQ(L"2", ConvTest::Render(without.Get(), "r2", PR_RECIPIENT_TYPE));
}

TEST_F(Converter, OneOffsComeFromTheAddressBookWhenOneIsSet)
{
    // Lives on the stack and is declared before the message, so it outlives both the conversion
    // and the message.
    OneOffBook book;
    ComPtr<IMessage> message = Converted("From: Al <al@example.com>\r\nTo: Bo <bo@example.com>\r\nReply-To: "
                                         "r@example.com\r\n\r\nx",
                                         0x22, S_OK, &book);
    // The flags are those of the last one-off asked for. MAPI_UNICODE matters here because the
    // book reads its strings as wide characters.
    EXPECT_EQ(static_cast<ULONG>(MAPI_UNICODE | MAPI_SEND_NO_RICH_INFO), book.flags);
    const std::wstring expected = L"book:Bo:bo@example.com";
    const std::wstring id = ConvTest::Render(message.Get(), "r0", PR_ENTRYID);
    // The id's bytes are the book's UTF-16 text: printable ASCII with NULs between.
    std::wstring shown;
    // Render writes a NUL byte as a backslash and a zero, so each character of the id becomes
    // three: "b" is shown as b\0.
    for (wchar_t c : expected) {
        shown += c;
        shown += L"\\0";
    }
    EXPECT_EQ(shown, id);
    // The sender's id must come from the book as well. Four characters of three shown signs each
    // make the 12 compared, enough for the "book" marker.
    EXPECT_EQ(std::wstring(L"b\\0o\\0o\\0k\\0"), ConvTest::Render(message.Get(), "", PR_SENDER_ENTRYID).substr(0, 12));
}

TEST_F(Converter, FailuresOfTheMessageAreReturnedUnchanged)
{
    // A row sets one kind of failure and the result Convert must give. Failure codes come back as
    // they are; an exception has no code of its own and must turn into E_FAIL instead of leaving
    // the converter.
    struct Case {
        const char *name;
        HRESULT setProps;
        HRESULT createAttach;
        bool throws;
        HRESULT expected;
    };
    const Case cases[] = {
        {"SetProps", MAPI_E_NO_ACCESS, S_OK, false, MAPI_E_NO_ACCESS},
        {"CreateAttach", S_OK, MAPI_E_NOT_ENOUGH_DISK, false, MAPI_E_NOT_ENOUGH_DISK},
        {"ThrowingCreateAttach", S_OK, S_OK, true, E_FAIL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the wrapper, so the storage message is still there when the wrapper lets
        // go of it.
        ConvTest::StorageMessage inner;
        ComPtr<FailingMessage> message(new FailingMessage(inner.Get()));
        message->setPropsResult = c.setProps;
        message->createAttachResult = c.createAttach;
        message->createAttachThrows = c.throws;
        // The "Mixed" case serves all rows because its conversion reaches both SetProps and
        // CreateAttach.
        EXPECT_EQ(c.expected, ConvTest::Convert(message.Get(), ConvTest::FindCase("Mixed")->mime));
    }
}

TEST(ConverterMemory, ALargeAttachmentIsHeldAtMostTwice)
{
    // There is no store fixture here, so the test starts MAPI itself. The inner block releases its
    // objects before MAPIUninitialize.
    ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
    {
        const std::string &mime = ConvTest::FindCase("Large")->mime;
        ComPtr<IStream> stream = ConvTest::StreamOf(mime);
        ComPtr<CountingStream> data(new CountingStream());
        ConvTest::StorageMessage inner;
        ComPtr<FailingMessage> message(new FailingMessage(inner.Get()));
        message->countingData = data.Get();
        // The session is created directly and not through Convert, so that the stream and the
        // session already exist when the baseline is taken.
        ComPtr<KvxConvSess::CConverterSession> session(new KvxConvSess::CConverterSession());
        // Taken after the MIME text and its stream are in memory, so the later difference shows
        // what the conversion itself adds.
        const size_t before = CommittedBytes();
        EXPECT_EQ(S_OK, session->MIMEToMAPI(stream.Get(), message.Get(), nullptr, ConvTest::kFlags));
        // Proves that the whole attachment went through the counting stream; without this the
        // memory figures below would say nothing.
        EXPECT_EQ(ConvTest::LargeBytes().size(), data->written);
        // While the data is written the message text is held once, in the parsed message.
        ASSERT_GT(data->committedAtFirstWrite, before);
        // The unsigned subtraction depends on the check above: a smaller first reading would wrap
        // to a huge number. The limit is relative to the encoded text, so with 10 MB of MIME the
        // conversion may add less than 20 MB by the first write.
        EXPECT_LT(data->committedAtFirstWrite - before, 2 * mime.size());
    }
    MAPIUninitialize();
}

TEST_F(Converter, MixedMessageWithoutItsClosingBoundaryKeepsEveryPart)
{
    const std::string pdf = ConvTest::PdfBytes();
    // The text relies on Base64 ending its output with a line break, since a boundary counts only
    // at the start of a line. There is no "--cut--" at the end, so the last part runs to the end
    // of the input.
    const std::string mime = "From: a@example.com\r\nSubject: cut\r\nContent-Type: multipart/mixed; boundary=cut\r\n\r\n"
                             "--cut\r\nContent-Type: text/plain\r\n\r\nthe text\r\n"
                             "--cut\r\nContent-Type: application/pdf; name=a.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                             ConvTest::Base64(pdf) +
                             "--cut\r\nContent-Type: text/plain; name=notes.txt\r\n\r\nlast part, never closed\r\n";
    ComPtr<IMessage> message = NewMessage(m_folder.Get());
    const HRESULT hr = ConvTest::Convert(message.Get(), mime);
    // Both results are accepted: the test is about the parts being kept, not about whether the
    // missing boundary is reported.
    EXPECT_TRUE(hr == S_OK || hr == MAPI_W_PARTIAL_COMPLETION) << std::hex << hr;
    ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
    EXPECT_EQ(L"the text", ConvTest::Render(message.Get(), "", PR_BODY_W));
    // The first text part became the body, so the PDF is attachment 0 and the named text part
    // attachment 1.
    EXPECT_EQ(ConvTest::Digest(pdf), ConvTest::Render(message.Get(), "a0", 0, ConvTest::View::Data));
    // The final line break belongs to the data here, as no boundary follows to claim it. In "the
    // text" above it belongs to the next boundary and is gone.
    EXPECT_EQ(ConvTest::Digest("last part, never closed\r\n"),
              ConvTest::Render(message.Get(), "a1", 0, ConvTest::View::Data));
}

TEST_F(Converter, FileNamesNeverCarryAPath)
{
    // Names are cut after decoding: %2F and =2F are slashes that appear only then, so "a=2Fb.txt"
    // becomes "a/b.txt" and then "b.txt". The doubled backslashes are quoted pairs in the header.
    // A trailing ".." is passed over, which leaves "dir", and the control character %01 is dropped
    // from "evil.txt".
    const struct {
        const char *parameter;
        const wchar_t *name;
    } cases[] = {
        {"filename=\"C:\\\\Users\\\\x\\\\report.pdf\"", L"report.pdf"},
        {"filename=\"../../etc/passwd\"", L"passwd"},
        {"filename=\"dir/..\"", L"dir"},
        {"filename*=utf-8''..%2F..%2Fevil%01.txt", L"evil.txt"},
        {"filename=\"=?utf-8?Q?a=2Fb.txt?=\"", L"b.txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.parameter);
        ComPtr<IMessage> message = Converted(
            std::string("Subject: p\r\nContent-Type: multipart/mixed; boundary=p\r\n\r\n--p\r\n"
                        "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; ") +
                c.parameter + "\r\n\r\ndata\r\n--p--\r\n",
            0x22);
        EXPECT_EQ(c.name, ConvTest::Render(message.Get(), "a0", PR_ATTACH_LONG_FILENAME_W));
        // The short name may be an abbreviated form of the long one, so it is checked just for
        // path separators.
        EXPECT_EQ(std::wstring::npos, ConvTest::Render(message.Get(), "a0", PR_ATTACH_FILENAME_W).find_first_of(L"\\/"));
    }
}

}  // namespace ConverterTest
