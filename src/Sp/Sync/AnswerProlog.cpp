/*
 * Puts a guard between a server answer and the SAX parser. The first Read on the guarded stream
 * pulls bytes from the answer until AnswerProlog has seen the root element begin, and keeps them
 * in a buffer. If a document type was found, this read and each later one fail; otherwise the
 * buffer is handed out first and further reads go straight to the answer. The SAX reader made here
 * has its own features against document types set as well, as far as it accepts them.
 */
#include "Sync/AnswerProlog.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ScopedInterface.h"
#include "Sync/SynchronizerLog.h"
#include "Xml/MsxmlGuids.h"

namespace Korvex::Sync {

namespace {

constexpr ULONG kReadPiece = 64u << 10;

// Goes through three states: the prolog is gathered, the gathered bytes in m_pending are delivered
// from m_at on, then reads pass through. m_ended records that the answer ran out while the prolog
// was still being gathered.
class GuardedStream : public ReadOnlyStream {
public:
    explicit GuardedStream(ISequentialStream *answer) : m_answer(answer) { answer->AddRef(); }

    HRESULT STDMETHODCALLTYPE Read(void *buffer, ULONG count, ULONG *read) override
    {
        if (read) {
            *read = 0;
        }
        if (!buffer) {
            return STG_E_INVALIDPOINTER;
        }
        // Without the m_ended test, an answer that ends before a root element would be read again
        // on each call.
        if (!m_prolog.Done() && !m_ended) {
            const HRESULT hr = ReadProlog();
            if (FAILED(hr)) {
                return hr;
            }
        }
        // Tested before any byte is delivered, so the parser gets nothing of a refused answer.
        // m_prolog is not cleared, which keeps the refusal in force for later reads.
        if (m_prolog.HasDoctype()) {
            return E_SYNC_ANSWER_DOCTYPE;
        }
        if (m_at < m_pending.size()) {
            const ULONG n = static_cast<ULONG>(std::min<size_t>(count, m_pending.size() - m_at));
            std::memcpy(buffer, m_pending.data() + m_at, n);
            m_at += n;
            // The buffer can hold 64 KB or more, so its memory is given back once it has been
            // delivered.
            if (m_at == m_pending.size()) {
                m_pending.clear();
                m_pending.shrink_to_fit();
                m_at = 0;
            }
            if (read) {
                *read = n;
            }
            return S_OK;
        }
        if (m_ended) {
            return S_FALSE;
        }
        return m_answer->Read(buffer, count, read);
    }
    // Bytes already delivered are not kept, so the stream cannot go back.
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER *) override { return STG_E_INVALIDFUNCTION; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG *stat, DWORD) override
    {
        if (!stat) {
            return E_POINTER;
        }
        *stat = STATSTG{};
        // Only the type is filled in; the size stays 0 and says nothing about the length of the
        // answer.
        stat->type = STGTY_STREAM;
        return S_OK;
    }

private:
    // Reads on until the root element begins; those bytes are handed out afterwards.
    HRESULT ReadProlog()
    {
        std::vector<char> piece(kReadPiece);
        while (!m_prolog.Done()) {
            ULONG n = 0;
            const HRESULT hr = m_answer->Read(piece.data(), kReadPiece, &n);
            if (FAILED(hr)) {
                return hr;
            }
            m_prolog.Feed(piece.data(), n);
            // The whole piece is kept, including what follows the start of the root element,
            // because the answer stream has already moved past it.
            m_pending.insert(m_pending.end(), piece.data(), piece.data() + n);
            if (hr == S_FALSE || n == 0) {
                m_ended = true;
                break;
            }
        }
        return S_OK;
    }

    Util::ScopedInterface<ISequentialStream> m_answer;
    AnswerProlog m_prolog;
    std::vector<char> m_pending;
    size_t m_at = 0;
    bool m_ended = false;
};

}  // namespace

HRESULT ReadOnlyStream::QueryInterface(REFIID iid, void **out)
{
    if (!out) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_ISequentialStream || iid == IID_IStream) {
        *out = static_cast<IStream *>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT CreateAnswerReader(ISAXXMLReader **reader)
{
    if (!reader) {
        return E_POINTER;
    }
    *reader = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_SAXXMLReader60, nullptr, CLSCTX_INPROC_SERVER, IID_ISAXXMLReader,
                                  reinterpret_cast<void **>(reader));
    // A success code without an object becomes E_FAIL, so S_OK guarantees a reader.
    if (FAILED(hr) || !*reader) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    const struct {
        const wchar_t *name;
        VARIANT_BOOL value;
    } features[] = {{L"prohibit-dtd", VARIANT_TRUE},
                    {L"http://xml.org/sax/features/external-general-entities", VARIANT_FALSE},
                    {L"http://xml.org/sax/features/external-parameter-entities", VARIANT_FALSE}};
    for (const auto &feature : features) {
        // A feature that is refused is logged and the reader is still returned.
        const HRESULT set = (*reader)->putFeature(feature.name, feature.value);
        if (FAILED(set)) {
            SynchronizerLog::Comment()(L"SAX reader feature %s not set, hr: 0x%x", feature.name,
                                       static_cast<unsigned>(set));
        }
    }
    return S_OK;
}

// Keeps the bytes up to and including the "<" of the root element: for "<?xml?><a>" m_prolog ends
// as "<?xml?><" and the "a" sets m_done. As the last byte is kept between calls, a "<" at the end
// of one piece is matched with the first byte of the next.
void AnswerProlog::Feed(const char *bytes, ULONG count)
{
    // The prolog ends where the root element starts: "<" and a name character.
    for (ULONG i = 0; i < count && !m_done; ++i) {
        const char c = bytes[i];
        if (!m_prolog.empty() && m_prolog.back() == '<' && c != '?' && c != '!') {
            m_done = true;
        } else if (m_prolog.size() < kMaxProlog) {
            m_prolog.push_back(c);
        } else {
            m_done = true;
        }
    }
}

bool AnswerProlog::HasDoctype() const
{
    // The names are matched in capitals, as XML spells them. A prolog that has reached kMaxProlog,
    // 1048576 bytes, is refused like one with a document type.
    return m_prolog.find("<!DOCTYPE") != std::string::npos || m_prolog.find("<!ENTITY") != std::string::npos ||
           m_prolog.size() >= kMaxProlog;
}

void AnswerProlog::Clear()
{
    m_prolog.clear();
    m_done = false;
}

HRESULT GuardAnswerStream(ISequentialStream *answer, IStream **guarded)
{
    if (!answer || !guarded) {
        return E_POINTER;
    }
    auto *stream = new GuardedStream(answer);
    stream->AddRef();
    *guarded = stream;
    return S_OK;
}

}  // namespace Korvex::Sync
