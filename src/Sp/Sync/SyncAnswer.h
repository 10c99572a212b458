// A server's sync answer received as a stream and kept once: in memory up to a bound, in a
// self-deleting temporary file beyond it. Every pass over the answer parses it with a new SAX
// reader from an IStream over those bytes; nothing makes a BSTR or a DOM of the whole answer.
//   SyncAnswer answer;
//   SyncAnswer::Receive(connection, request, abortEvent, answer);   // throws the server's faults
//   HRESULT hr = answer.Parse(handler, {});                          // one pass
#pragma once

#include <windows.h>
#include <msxml2.h>
#include <objidl.h>

#include <string>
#include <vector>

#include "ScopedInterface.h"
#include "Xml/SAXContentHandlerBase.h"
#include "Sync/AnswerProlog.h"

namespace Korvex::Rpc {
class KorvexConnection;
class Request;
}  // namespace Korvex::Rpc

namespace Korvex::Sync {

// A SAX content handler that stands between the reader and the next handler: it forwards every
// callback and may drop, add or reorder elements on the way (an edit of the answer before a pass).
// It counts like the handlers (ForwardingSaxFilter is the base of the filters).
class SaxFilter : public SAXContentHandlerBase {
public:
    virtual void SetNext(ISAXContentHandler *next) = 0;
};

class SyncAnswer {
public:
    // What is kept in memory before the answer moves to a file.
    static constexpr ULONG kMemoryBound = 4u << 20;

    explicit SyncAnswer(ULONG memoryBound = kMemoryBound);
    ~SyncAnswer();
    SyncAnswer(const SyncAnswer &) = delete;
    SyncAnswer &operator=(const SyncAnswer &) = delete;

    // Sends the request on the connection and keeps its answer. A fault answer throws what the
    // synchronous exchange throws for it; an interrupted transfer throws WinHttpException with
    // WinHTTP's error. E_SYNC_ABORTED when the stop event was set while the answer arrived.
    static HRESULT Receive(Rpc::KorvexConnection &connection, Rpc::Request &request, HANDLE stopEvent,
                           SyncAnswer &answer);

    // Takes the answer from a stream kept elsewhere (a store property): every pass reads length
    // bytes from offset of it, behind the prefix (a byte-order mark the kept bytes lack). Nothing is
    // copied; the source stays referenced until Clear.
    HRESULT Adopt(IStream *source, ULONGLONG offset, ULONGLONG length, const std::string &prefix);
    // Appends the source to its end; the read's failure HRESULT, else S_OK.
    HRESULT Spool(ISequentialStream *source);
    HRESULT Append(const void *bytes, ULONG count);
    // A new stream over the whole answer from its first byte; the caller releases it.
    HRESULT OpenStream(IStream **stream);
    // One pass: a new SAX reader (document types prohibited, external entities off) over a new
    // stream, through the filters in order, into the handler. E_SYNC_ANSWER_DOCTYPE for an answer
    // with a document type, without a pass.
    HRESULT Parse(ISAXContentHandler *handler, const std::vector<SaxFilter *> &filters);
    // The reader's failure text of the last pass ("" when it succeeded).
    const std::wstring &ParseError() const { return m_parseError; }

    ULONGLONG Size() const { return m_size; }
    bool InFile() const { return m_file.Get() != nullptr || m_source.Get() != nullptr; }
    // Whether a document type precedes the root element.
    bool HasDoctype() const;
    void Clear();

private:
    ULONG m_memoryBound;
    std::vector<char> m_memory;
    Util::ScopedInterface<IStream> m_file;
    // An adopted answer: its source, the window read from it and the bytes ahead of it.
    Util::ScopedInterface<IStream> m_source;
    ULONGLONG m_sourceOffset = 0;
    std::string m_sourcePrefix;
    ULONGLONG m_size = 0;
    // The bytes ahead of the root element, kept to find a document type.
    AnswerProlog m_prolog;
    std::wstring m_parseError;
};

}  // namespace Korvex::Sync
