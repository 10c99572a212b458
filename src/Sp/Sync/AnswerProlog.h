// What a parse of a server answer needs. The bytes of an answer ahead of its root element, kept to
// find a document type: answers of the server never declare one, and a reader must never see one
// (its entities could make it fetch or expand what the answer names). GuardAnswerStream hands a
// parse only answers without; CreateAnswerReader makes the SAX reader of one parse.
//   AnswerProlog prolog;
//   prolog.Feed(bytes, count);
//   if (prolog.Done() && prolog.HasDoctype()) refuse();
#pragma once

#include <windows.h>
#include <msxml2.h>
#include <objidl.h>

#include <string>

#include "Com/ComRefCounted.h"

namespace Korvex::Sync {

// An answer that declares a document type: refused before any element.
constexpr HRESULT E_SYNC_ANSWER_DOCTYPE = static_cast<HRESULT>(0x8F0C0010);

class AnswerProlog {
public:
    // A prolog this long without a root element is no answer of the server.
    static constexpr size_t kMaxProlog = 1u << 20;

    void Feed(const char *bytes, ULONG count);
    // The root element has begun (or the prolog is too long to be an answer's).
    bool Done() const { return m_done; }
    // Whether a document type or an entity precedes the root element.
    bool HasDoctype() const;
    void Clear();

private:
    std::string m_prolog;
    bool m_done = false;
};

// The base of the streams an answer is read from: read-only, so every writing operation fails;
// a stream gives its Read, Seek and Stat.
class ReadOnlyStream : public Util::ComRefCounted<IStream> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override;
    HRESULT STDMETHODCALLTYPE Write(const void *, ULONG, ULONG *) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream *, ULARGE_INTEGER, ULARGE_INTEGER *, ULARGE_INTEGER *) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream **) override { return E_NOTIMPL; }
};

// A new MSXML 6 SAX reader with document types prohibited and external entities off (the reader
// may not honour every feature: the prolog check stands for them).
HRESULT CreateAnswerReader(ISAXXMLReader **reader);

// A stream over the answer that delivers nothing before the prolog is complete and fails its
// reads with E_SYNC_ANSWER_DOCTYPE when the prolog declares a document type; the caller releases
// it (it holds a reference on the answer stream).
HRESULT GuardAnswerStream(ISequentialStream *answer, IStream **guarded);

}  // namespace Korvex::Sync
