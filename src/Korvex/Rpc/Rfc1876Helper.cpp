#include "Rpc/Rfc1876Helper.h"

#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>
#include <string>

#include "KorvexTrace.h"
#include "Mapi/ClientSwitches.h"
#include "Rpc/Connection.h"
#include "Rpc/HttpCredentials.h"
#include "Rpc/WinHttpException.h"

namespace Korvex::Rpc {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Rpc\\Rfc1876Helper.cpp";
const wchar_t kSelf[] = L"Korvex::Rpc::Rfc1876Helper::DoPutSynchronous";

namespace LogBits = Util::LogBits;

#define KVX_UPLOAD_COMMENT KVX_RPC_COMMENT(LogBits::AreaConn, LogBits::General)

const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz$%";

}  // namespace

const wchar_t *const Rfc1876Helper::m_pwszHttpHeader_Format =
    L"Cookie: KX_AUTH_TOKEN=%ls\r\nContent-Type: multipart/form-data; boundary=%ls\r\n";
const char *const Rfc1876Helper::m_pszContent_FormData =
    "Content-Disposition: form-data; name=\"requestId\"\r\n\r\nkvxnet32-client-id\r\n";
const char *const Rfc1876Helper::m_pszContent_FilePreamble =
    "Content-Disposition: form-data; name=\"kvxrpc32\"; filename=\"kvxrpc32.bin\"\r\nContent-Type: "
    "application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n";

volatile LONG Rfc1876Helper::s_lCounter = 0;

Rfc1876Helper::Rfc1876Helper(Connection &connection) : m_connection(connection) {}

Rfc1876Helper::~Rfc1876Helper()
{
    delete[] m_pBuffer;
}

long Rfc1876Helper::NextInteger()
{
    return InterlockedIncrement(&s_lCounter);
}

DWORD Rfc1876Helper::HeadLength(size_t boundary, size_t filePartHeader)
{
    return static_cast<DWORD>(2 * boundary + strlen(m_pszContent_FormData) + filePartHeader + 8);
}

DWORD Rfc1876Helper::TailLength(size_t boundary)
{
    return static_cast<DWORD>(boundary + 8);
}

void Rfc1876Helper::GenerateBoundary()
{
    std::string boundary = "--B-";
    boundary += kAlphabet[0];
    boundary += kAlphabet[0];
    boundary += "=_";
    // Twenty characters of the alphabet from the system's generator: a boundary nobody can
    // predict cannot be planted in a file's bytes.
    BYTE random[20] = {};
    if (BCryptGenRandom(nullptr, random, sizeof(random), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
        // Without the generator: the time and the run time's generator, as unique as they get.
        unsigned long long now = static_cast<unsigned long long>(_time64(nullptr));
        srand(static_cast<unsigned>(NextInteger() + 444444444));
        for (int i = 0; i < 20; ++i) {
            random[i] = static_cast<BYTE>(i < 4 ? (now % 36) : static_cast<unsigned>(rand()));
            now /= 36;
        }
    }
    for (BYTE b : random) {
        boundary += kAlphabet[b & 63];
    }
    memcpy(m_szBoundary, boundary.c_str(), boundary.size() + 1);
    MultiByteToWideChar(CP_ACP, 0, m_szBoundary, -1, m_wszBoundary, static_cast<int>(std::size(m_wszBoundary)));
}

int Rfc1876Helper::DoPutSynchronous(wchar_t *authToken, IStream *file, unsigned size, wchar_t *url,
                                    char *filePartHeader)
{
    const char *header = filePartHeader ? filePartHeader : m_pszContent_FilePreamble;
    for (;;) {
        if (!SendOnce(authToken, file, size, url, header)) {
            return 0;
        }
        const DWORD status = m_connection.CacheStatusCodeFromWinHttpHeaders();
        if (status == 0) {
            const DWORD error = GetLastError();
            KVX_RPC_ERROR(kSelf)(L"*%d* %s %s %ls", static_cast<int>(m_connection._lRequestNum),
                                 L"WinHttpQueryHeaders", L"", L"");
            throw WinHttpException(error ? error : ERROR_WINHTTP_INVALID_SERVER_RESPONSE, FALSE);
        }
        if (!Mapi::IsBESKVX()) {
            // A server that refuses an upload although credentials are known is not asked again.
            const bool askServer = status == HTTP_STATUS_DENIED &&
                                   !HttpCredentials::Has(m_connection.ServerCredentialTarget());
            if ((askServer && m_connection.DoHttpAuthentication(0) == 1) ||
                (status == HTTP_STATUS_PROXY_AUTH_REQ && m_connection.DoHttpAuthentication(1) == 1)) {
                continue;
            }
        }
        return 1;
    }
}

int Rfc1876Helper::SendOnce(const wchar_t *authToken, IStream *file, unsigned size, const wchar_t *url,
                            const char *header)
{
    Connection &c = m_connection;
    c.ConfigureConnection(nullptr, url, FALSE);
    c.LogStart(true);
    GenerateBoundary();
    if (!m_pBuffer) {
        m_pBuffer = new (std::nothrow) BYTE[kBufferSize];
        if (!m_pBuffer) {
            KVX_RPC_ERROR(kSelf)(L"failed to Allocate memory for pBuff");
            return 0;
        }
    }
    const size_t boundary = strlen(m_szBoundary);
    const DWORD head = HeadLength(boundary, strlen(header));
    const DWORD tail = TailLength(boundary);
    const unsigned long long total64 = static_cast<unsigned long long>(head) + size + tail;
    if (head + tail > kBufferSize || total64 > 0xFFFFFFFFull) {
        KVX_RPC_ERROR(kSelf)(L"An upload of %u bytes with a file part header of %u bytes cannot be sent", size,
                             static_cast<unsigned>(strlen(header)));
        return 0;
    }
    const DWORD total = static_cast<DWORD>(total64);
    if (!file) {
        KVX_RPC_ERROR(kSelf)(L"No file stream to upload");
        return 0;
    }
    // A stream that says it holds less than announced is refused before anything goes out.
    STATSTG stat{};
    if (SUCCEEDED(file->Stat(&stat, STATFLAG_NONAME)) && stat.cbSize.QuadPart < size) {
        KVX_RPC_ERROR(kSelf)(L"The file stream holds %llu bytes, %u announced", stat.cbSize.QuadPart, size);
        return 0;
    }
    LARGE_INTEGER start{};
    HRESULT hr = file->Seek(start, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(kSelf)(L"failed to Seek the beginning in IStream: %x", static_cast<unsigned>(hr));
        return 0;
    }

    std::wstring headers(wcslen(m_pwszHttpHeader_Format) + wcslen(authToken ? authToken : L"") + boundary + 1, L'\0');
    swprintf(headers.data(), headers.size(), m_pwszHttpHeader_Format, authToken ? authToken : L"", m_wszBoundary);
    headers.resize(wcslen(headers.c_str()));
    c.WrapWinHttpSendRequest(headers.c_str(), static_cast<DWORD>(-1), nullptr, 0, total, kSelf, __LINE__);
    SecureZeroMemory(headers.data(), headers.size() * sizeof(wchar_t));

    char *buffer = reinterpret_cast<char *>(m_pBuffer);
    snprintf(buffer, kBufferSize, "--%s\r\n%s--%s\r\n%s", m_szBoundary, m_pszContent_FormData, m_szBoundary, header);
    char tailText[96] = {};
    snprintf(tailText, sizeof(tailText), "\r\n--%s--\r\n", m_szBoundary);

    c.ProgTaskNewXferStarting(total);
    c.ReportProgress(0, total);
    DWORD written = 0;
    DWORD fileRead = 0;
    // An upload that cannot go on is cut off: the server never sees a short body as complete.
    auto abandon = [&c]() {
        c.CloseRequest();
        return 0;
    };
    try {
        if (total <= kBufferSize) {
            if (!Connection::ReadFromFileStream(file, m_pBuffer + head, size, &fileRead)) {
                KVX_RPC_ERROR(kSelf)(L"ReadFromFileStream() failed, bytes to be read: %d, bytes read: %d",
                                     static_cast<int>(size), static_cast<int>(fileRead));
                return abandon();
            }
            KVX_UPLOAD_COMMENT(L"Done with read from file stream, total bytes to read: %d, total bytes read: %d",
                               static_cast<int>(size), static_cast<int>(fileRead));
            memcpy(m_pBuffer + head + size, tailText, tail);
            c.TraceBody(buffer, total, true, 0);
            c.WriteToServer(0, m_pBuffer, total, &written);
        } else {
            DWORD piece = head;
            ULONG number = 0;
            while (fileRead < size) {
                const DWORD room = kBufferSize - piece;
                const DWORD want = size - fileRead < room ? size - fileRead : room;
                DWORD got = 0;
                if (!Connection::ReadFromFileStream(file, m_pBuffer + piece, want, &got)) {
                    KVX_RPC_ERROR(kSelf)(L"ReadFromFileStream() failed, bytes to be read: %d, bytes read: %d",
                                         static_cast<int>(size), static_cast<int>(fileRead + got));
                    return abandon();
                }
                fileRead += got;
                piece += got;
                if (number == 0) {
                    c.LogBody(buffer, piece, false);
                }
                c.TraceBody(buffer, piece, true, number++);
                DWORD now = 0;
                c.WriteToServer(written, m_pBuffer, piece, &now);
                written += now;
                KVX_UPLOAD_COMMENT(L"Total written so far: %d", static_cast<int>(written));
                c.ReportProgress(written, total);
                piece = 0;
            }
            KVX_UPLOAD_COMMENT(L"Done with read from file stream, total bytes to read: %d, total bytes read: %d",
                               static_cast<int>(size), static_cast<int>(fileRead));
            c.TraceBody(tailText, tail, true, number);
            DWORD now = 0;
            c.WriteToServer(written, tailText, tail, &now);
            written += now;
        }
    } catch (const WinHttpException &) {
        KVX_RPC_ERROR(kSelf)(L"WriteToServer() failed, bytes to write: %d, bytes written: %d", static_cast<int>(total),
                             static_cast<int>(written));
        return abandon();
    }
    if (total <= kBufferSize) {
        written = total;
    }
    KVX_UPLOAD_COMMENT(L"Done with written to Http, total bytes to write: %d, total bytes written: %d",
                       static_cast<int>(total), static_cast<int>(written));
    c.ProgTaskXferData(written);
    c.ReportProgress(written, total);
    c.WrapWinHttpReceiveResponse(nullptr, kSelf, __LINE__);
    return 1;
}

}  // namespace Korvex::Rpc
