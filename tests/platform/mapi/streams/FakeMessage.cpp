/*
 * Keeps a message's properties in memory so that tests can prepare them and look at them
 * afterwards. Stream properties are byte vectors keyed by tag, while SetProps files numbers and
 * text in a separate map. A stream opened with MAPI_CREATE gathers its writes privately and
 * replaces the stored bytes only on Commit; one opened without it is made from the bytes already
 * there. The body and RTF helpers convert between text and those stored bytes. Created streams
 * refer back to the message without holding a reference, so it must outlive them.
 */
#include "FakeMessage.h"

#include <mapiguid.h>
#include <mapitags.h>

#include "StreamTestUtil.h"
#include "streams/CompressedRtf.h"

namespace KvxTest {

namespace {

// A property stream opened for writing: its content becomes the property on Commit.
class CommitStream : public IStream {
public:
    // Starts empty even if the property already has a value, so a commit replaces the old content
    // and never extends it.
    CommitStream(FakeMessage &owner, ULONG tag) : m_owner(owner), m_tag(tag), m_inner(HGlobalStream({})) {}

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IStream || riid == IID_ISequentialStream) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The count is kept in a local because m_refs can't be read once the object has deleted
        // itself.
        ULONG refs = --m_refs;
        if (refs == 0) {
            delete this;
        }
        return refs;
    }
    STDMETHODIMP Read(void *pv, ULONG cb, ULONG *pcbRead) override { return m_inner->Read(pv, cb, pcbRead); }
    STDMETHODIMP Write(const void *pv, ULONG cb, ULONG *pcbWritten) override
    {
        return m_inner->Write(pv, cb, pcbWritten);
    }
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER *position) override
    {
        return m_inner->Seek(move, origin, position);
    }
    STDMETHODIMP SetSize(ULARGE_INTEGER size) override { return m_inner->SetSize(size); }
    STDMETHODIMP CopyTo(IStream *to, ULARGE_INTEGER cb, ULARGE_INTEGER *read, ULARGE_INTEGER *written) override
    {
        return m_inner->CopyTo(to, cb, read, written);
    }
    STDMETHODIMP Commit(DWORD) override
    {
        ULARGE_INTEGER position{};
        LARGE_INTEGER zero{};
        // Reading the whole content may move the position, so it is saved here and restored below.
        // A caller that has written 10 bytes goes on at offset 10 after the commit.
        m_inner->Seek(zero, STREAM_SEEK_CUR, &position);
        m_owner.streams[m_tag] = ReadAll(m_inner.get());
        LARGE_INTEGER back{};
        back.QuadPart = static_cast<LONGLONG>(position.QuadPart);
        m_inner->Seek(back, STREAM_SEEK_SET, nullptr);
        ++m_owner.commits;
        return S_OK;
    }
    STDMETHODIMP Revert() override { return S_OK; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP Stat(STATSTG *stat, DWORD flags) override { return m_inner->Stat(stat, flags); }
    STDMETHODIMP Clone(IStream **) override { return E_NOTIMPL; }

private:
    // Private, so the object can't be put on the stack or deleted from outside; Release is the way
    // it ends.
    virtual ~CommitStream() = default;

    FakeMessage &m_owner;
    ULONG m_tag;
    ComOwner<IStream> m_inner;
    // The first reference belongs to whoever receives the stream from OpenProperty.
    ULONG m_refs = 1;
};

}  // namespace

void FakeMessage::SetBody(std::wstring_view body)
{
    std::vector<std::uint8_t> bytes;
    // Stores UTF-16 with the low byte first, so U+20AC becomes ac 20. No terminating null is
    // added.
    for (wchar_t c : body) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    streams[PR_BODY_W] = bytes;
}

std::wstring FakeMessage::Body() const
{
    auto found = streams.find(PR_BODY_W);
    if (found == streams.end()) {
        return L"<none>";
    }
    std::wstring body;
    for (std::size_t i = 0; i + 1 < found->second.size(); i += 2) {
        body.push_back(static_cast<wchar_t>(found->second[i] | found->second[i + 1] << 8));
    }
    return body;
}

void FakeMessage::SetRtf(std::string_view rtf)
{
    streams[PR_RTF_COMPRESSED] = KvxMapi::Streams::CompressedRtf::Compress(Bytes(rtf));
}

std::string FakeMessage::Rtf() const
{
    auto found = streams.find(PR_RTF_COMPRESSED);
    if (found == streams.end()) {
        return "<none>";
    }
    std::vector<std::uint8_t> rtf;
    // Decoding failures come back as a marker text, so a comparison in a test shows what went
    // wrong.
    if (KvxMapi::Streams::CompressedRtf::Decompress(found->second, rtf) != KvxMapi::Streams::CompressedRtf::Result::Ok) {
        return "<corrupt>";
    }
    return std::string(rtf.begin(), rtf.end());
}

STDMETHODIMP FakeMessage::OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG, ULONG ulFlags, LPUNKNOWN *lppUnk)
{
    *lppUnk = nullptr;
    // A failure code set by the test wins over every other check, whatever the tag, interface or
    // flags.
    if (FAILED(openFailure)) {
        return openFailure;
    }
    if (lpiid == nullptr || *lpiid != IID_IStream) {
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    }
    if ((ulFlags & MAPI_CREATE) != 0) {
        // Creating requires write access as well, so MAPI_CREATE alone is refused. With both flags
        // the property still stays absent, or keeps its old bytes, until the stream is committed.
        if ((ulFlags & MAPI_MODIFY) == 0) {
            return MAPI_E_NO_ACCESS;
        }
        *lppUnk = new CommitStream(*this, ulPropTag);
        return S_OK;
    }
    auto found = streams.find(ulPropTag);
    if (found == streams.end()) {
        return MAPI_E_NOT_FOUND;
    }
    *lppUnk = HGlobalStream(found->second).release();
    return S_OK;
}

STDMETHODIMP FakeMessage::SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems)
{
    if (lppProblems != nullptr) {
        *lppProblems = nullptr;
    }
    // Counted before the values are looked at, so a call that ends in an error counts too.
    ++setPropsCalls;
    for (ULONG i = 0; i < cValues; ++i) {
        const SPropValue &v = lpPropArray[i];
        Value &value = values[v.ulPropTag];
        switch (PROP_TYPE(v.ulPropTag)) {
        case PT_LONG:
            value.number = v.Value.l;
            break;
        case PT_BOOLEAN:
            value.number = v.Value.b;
            break;
        case PT_UNICODE:
            value.text = v.Value.lpszW;
            break;
        default:
            // Ends the call at the first unsupported type; values earlier in the array stay set
            // and later ones are not reached.
            return MAPI_E_INVALID_TYPE;
        }
    }
    return S_OK;
}

}  // namespace KvxTest
