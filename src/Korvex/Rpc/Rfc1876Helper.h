// The multipart/form-data upload of one file over its connection: the boundary, the request id
// field, the file part, written through one reusable 1 MiB buffer so that a file of any size never
// sits in memory whole. One helper per connection, made with it.
//   int sent = helper.DoPutSynchronous(token, file, size, L"/service/upload?fmt=raw", nullptr);
// The answer is then read by the connection (Connection::DoPutSynchronous).
#pragma once

#include <windows.h>
#include <objidl.h>

#include <string>

#include "KvxExports.h"

namespace Korvex::Rpc {

class Connection;

class KVXRPC_API Rfc1876Helper {
public:
    static const wchar_t *const m_pwszHttpHeader_Format;
    static const char *const m_pszContent_FormData;
    static const char *const m_pszContent_FilePreamble;
    static constexpr DWORD kBufferSize = 1048576;
    static constexpr size_t kBoundaryLength = 28;

    explicit Rfc1876Helper(Connection &connection);
    ~Rfc1876Helper();
    Rfc1876Helper(const Rfc1876Helper &) = delete;
    Rfc1876Helper &operator=(const Rfc1876Helper &) = delete;

    // Sends the request and its body and receives the answer's headers: 1 when it was sent, 0
    // when the file could not be read (a stream shorter than size fails before anything is sent
    // when it says its size, else at once when it ends) or the body not written. Throws what the
    // connection's sends throw.
    int DoPutSynchronous(wchar_t *authToken, IStream *file, unsigned size, wchar_t *url, char *filePartHeader);

    // The boundary of the last upload.
    const char *Boundary() const { return m_szBoundary; }
    // What parts 1 to 4 and part 6 take for a boundary and a file part header.
    static DWORD HeadLength(size_t boundary, size_t filePartHeader);
    static DWORD TailLength(size_t boundary);

private:
    void GenerateBoundary();
    static long NextInteger();
    int SendOnce(const wchar_t *authToken, IStream *file, unsigned size, const wchar_t *url, const char *header);

    Connection &m_connection;
    char m_szBoundary[80] = {};
    wchar_t m_wszBoundary[80] = {};
    BYTE *m_pBuffer = nullptr;

    static volatile LONG s_lCounter;
};

}  // namespace Korvex::Rpc
