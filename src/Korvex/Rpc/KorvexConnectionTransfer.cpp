// KorvexConnection: downloads and uploads with the session's token (renewed when it expired,
// retried while the server's denial-of-service filter refuses), and the images of HTML bodies
// kept as documents in the user's Briefcase.
#include <mapiutil.h>
#include <mapix.h>

#include <cstring>
#include <memory>
#include <string>

#include "Diagnostics/EventTrace.h"
#include "Errors/C_Exception.h"
#include "KorvexTrace.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Memory.h"
#include "Requests/ActionRequest.h"
#include "Requests/ActionResponse.h"
#include "Requests/SaveDocumentRequest.h"
#include "Requests/SaveDocumentResponse.h"
#include "Rpc/Connection.h"
#include "Rpc/Dom.h"
#include "Rpc/FileDownloadFaultException.h"
#include "Rpc/FileUploadFaultException.h"
#include "Rpc/HttpAnswerParser.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/MailServiceException.h"
#include "Rpc/ServiceFaultException.h"
#include "Rpc/UserSession.h"
#include "Rpc/UserSessionParts.h"
#include "Rpc/WinHttpException.h"
#include "ScopedInterface.h"
#include "Xml/XmlUtil.h"

namespace Korvex::Rpc {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Rpc\\KorvexConnectionTransfer.cpp";
const char kRequestId[] = "kvxnet32-client-id";
const wchar_t kUploadUrl[] = L"/service/upload?fmt=raw";
constexpr long kBriefcaseFolder = 16;
// Renewals and retries are counted apart and not reset within a call. A download can therefore
// make at most 1 + 4 + 15 = 20 requests before it gives up.
constexpr int kTokenRenewals = 4;
constexpr int kDoSFilterRetries = 15;
constexpr DWORD kDoSFilterDelayMs = 1000;
// Only this many leading characters of an upload's answer are searched for signs of an expired
// token.
constexpr size_t kAnswerLook = 255;

namespace LogBits = Util::LogBits;

#define KVX_KC_COMMENT KVX_RPC_COMMENT(LogBits::AreaConn, LogBits::General)

bool SameNoCase(const wchar_t *a, const wchar_t *b)
{
    // A null on either side, or on both, counts as different, so a fault with no code or text is
    // not taken for the filter's refusal.
    return a && b && CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

bool IsDoSFilter(const ServiceFaultException &fault)
{
    // Both the code and the text have to match. Other service faults are not worth waiting for,
    // and the callers rethrow them at once.
    return SameNoCase(fault.FaultCode(), L"DoSFilter") && SameNoCase(fault.ExcepText(), L"unavailable");
}

std::wstring Wide(const std::string &text)
{
    if (text.empty()) {
        return std::wstring();
    }
    // The first call only measures, the second fills the string. The length is passed explicitly,
    // so no terminator is counted; a failed conversion gives an empty string.
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) {
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    }
    return wide;
}

std::wstring CookieHeader(UserSession &session)
{
    // The same condition under which InitKorvexConnection creates the administration connection.
    // The two have to change together, since DoGetSynchronousKC prefers that connection and the
    // cookie's name must suit it.
    const bool admin = Mapi::IsBESKVX() && !Mapi::IsSingleUserBESKVX();
    return std::wstring(admin ? L"Cookie: KX_ADMIN_AUTH_TOKEN=" : L"Cookie: KX_AUTH_TOKEN=") + session.AuthToken();
}

void WipeText(std::wstring &text)
{
    if (!text.empty()) {
        // SecureZeroMemory is used because the compiler may drop an ordinary memset on a buffer
        // that is not read again. It has to run before clear, which sets the size to 0.
        SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
    }
    text.clear();
}

// The content type of an image by its file's extension.
const wchar_t *ImageContentType(const std::wstring &path)
{
    const size_t dot = path.find_last_of(L'.');
    const size_t slash = path.find_last_of(L"\\/");
    // A dot before the last separator belongs to a folder. In C:\pics.old\photo the dot is at 7
    // and the last separator at 11, so the file has no extension and gets the JPEG type, the
    // fallback for unknown extensions too.
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) {
        return L"image/jpeg";
    }
    std::wstring extension = path.substr(dot + 1);
    for (wchar_t &c : extension) {
        c = static_cast<wchar_t>(towlower(c));
    }
    if (extension == L"gif") {
        return L"image/gif";
    }
    if (extension == L"png") {
        return L"image/png";
    }
    if (extension == L"tif" || extension == L"tiff") {
        return L"image/tiff";
    }
    return L"image/jpeg";
}

}  // namespace

const wchar_t *KorvexConnection::ImageContentTypeOf(const std::wstring &localPath)
{
    return ImageContentType(localPath);
}

bool KorvexConnection::BriefcasePath(const std::wstring &name, std::wstring &path)
{
    // Cleared first so that a false result leaves no usable path behind. This also means name and
    // path must not be the same string.
    path.clear();
    // Separators and ".." are refused outright and not encoded, so the name cannot lead out of the
    // folder.
    if (name.empty() || name.find_first_of(L"/\\") != std::wstring::npos || name.find(L"..") != std::wstring::npos) {
        return false;
    }
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0, nullptr,
                                          nullptr);
    std::string utf8(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes <= 0 || WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), utf8.data(), bytes,
                                          nullptr, nullptr) != bytes) {
        return false;
    }
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    path = L"/home/~/Briefcase/";
    // Encoding works on UTF-8 bytes, not characters: "My pic.png" becomes My%20pic.png and é
    // becomes %C3%A9. The byte has to be unsigned, because a negative value shifted right would
    // index outside kHex.
    for (unsigned char c : utf8) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            path += static_cast<wchar_t>(c);
        } else {
            path += L'%';
            path += kHex[c >> 4];
            path += kHex[c & 15];
        }
    }
    return true;
}

void KorvexConnection::DoGetSynchronousKC(const wchar_t *headers, const wchar_t *url, void **body, int *bodySize,
                                          IStream **bodyStream, bool *bodyInStream, bool convertLineEnds,
                                          const wchar_t *caller, int line)
{
    // The administration connection exists only in the multi-user BES edition; elsewhere the main
    // one serves the request. DoGetAsyncKC chooses in the same way.
    Connection *connection = _pAdminConn ? _pAdminConn.get() : _pConn.get();
    connection->DoGetSynchronous(headers, url, body, bodySize, bodyStream, bodyInStream, convertLineEnds, caller, line);
}

void KorvexConnection::DoGetSynchronousUsingSessAuthTokKC(UserSession &session, wchar_t *url, void **body,
                                                          int *bodySize, IStream **bodyStream, bool *bodyInStream,
                                                          bool convertLineEnds, const wchar_t *caller, int line)
{
    const wchar_t *const self = L"Korvex::Rpc::KorvexConnection::DoGetSynchronousUsingSessAuthTokKC";
    int renewals = kTokenRenewals;
    int retries = kDoSFilterRetries;
    for (;;) {
        // Built anew in each round, because the token may have been invalidated in the round
        // before. Cookie and invalidation both use the session passed in, which need not be
        // _pSession.
        std::wstring header = CookieHeader(session);
        try {
            DoGetSynchronousKC(header.c_str(), url, body, bodySize, bodyStream, bodyInStream, convertLineEnds, caller,
                               line);
            WipeText(header);
            return;
        } catch (const FileDownloadFaultException &e) {
            WipeText(header);
            // Only a 401 is cured by a new token; other download faults are thrown at once. The
            // counter is tested before it is lowered, so four renewals are made and the fifth 401
            // reaches the caller.
            if (e.StatusCode() != HTTP_STATUS_DENIED || renewals-- == 0) {
                throw;
            }
            session.InvalidateAuthToken(1);
            KVX_KC_COMMENT(L"InvalidateAuthToken successful. Retrying GET request.");
        } catch (const ServiceFaultException &fault) {
            WipeText(header);
            if (!IsDoSFilter(fault)) {
                throw;
            }
            // Fifteen refusals are each followed by a one-second pause on the calling thread, and
            // the sixteenth is thrown. A call can thus block for about 15 seconds on top of the
            // requests themselves.
            if (retries-- == 0) {
                KVX_RPC_ERROR(self)(L"ServiceFaultException: '%s': '%s', Max request retries reached.",
                                    fault.FaultCode(), fault.ExcepText());
                throw;
            }
            KVX_RPC_WARNING(self)(L"ServiceFaultException: '%s': '%s', retrying the request ...", fault.FaultCode(),
                                  fault.ExcepText());
            Sleep(kDoSFilterDelayMs);
        }
    }
}

int KorvexConnection::DoPutSynchronousKC(IStream *file, unsigned size, wchar_t *url, wchar_t **uploadId,
                                         char *filePartHeader, const wchar_t *caller, int line)
{
    const wchar_t *const self = L"Korvex::Rpc::KorvexConnection::DoPutSynchronousKC";
    *uploadId = nullptr;
    int renewals = kTokenRenewals;
    int retries = kDoSFilterRetries;
    // Allows a single repeat after a certificate error. If the repeated request fails the same
    // way, the exception goes to the caller and HandleCertError is not asked again.
    bool certRetried = false;
    std::unique_ptr<char[]> answer;
    for (;;) {
        // Drops the answer of the previous round, so the checks after the loop see only the latest
        // one.
        answer.reset();
        try {
            if (!_pSession) {
                KVX_RPC_ERROR(self)(L"No session: the upload is not sent");
                return 0;
            }
            // Fetched in each round to pick up a renewed token, and held in a local copy that can
            // be wiped once the request has returned.
            std::wstring token = _pSession->AuthToken();
            void *raw = nullptr;
            int rawSize = 0;
            const int sent =
                _pConn->DoPutSynchronous(token.data(), file, size, url, filePartHeader, &raw, &rawSize, caller, line);
            WipeText(token);
            // Takes ownership before the result is tested, so a buffer that came with a failed
            // send is freed as well.
            answer.reset(static_cast<char *>(raw));
            if (!sent) {
                return 0;
            }
        } catch (const ServiceFaultException &fault) {
            if (!IsDoSFilter(fault)) {
                throw;
            }
            if (retries-- == 0) {
                KVX_RPC_ERROR(self)(L"ServiceFaultException: '%s': '%s', Max request retries reached.",
                                    fault.FaultCode(), fault.ExcepText());
                throw;
            }
            KVX_RPC_WARNING(self)(L"ServiceFaultException: '%s': '%s', retrying the request ...", fault.FaultCode(),
                                  fault.ExcepText());
            Sleep(kDoSFilterDelayMs);
            continue;
        } catch (const WinHttpException &e) {
            const DWORD error = e.ExcepNum();
            // Other transport errors pass through without a log entry. A cancelled operation is
            // logged and then thrown, since only a secure failure can lead to a repeat.
            if (error != ERROR_WINHTTP_OPERATION_CANCELLED && error != ERROR_WINHTTP_SECURE_FAILURE) {
                throw;
            }
            KVX_RPC_ERROR(self)(L"SendRequest failed with error %d '%ls'", static_cast<int>(error), e.ExcepText());
            if (error != ERROR_WINHTTP_SECURE_FAILURE || certRetried) {
                throw;
            }
            // HandleCertError reports its decision through retry. Left at 0, the original
            // exception continues to the caller.
            int retry = 0;
            _pConn->HandleCertError(error, retry, TRUE);
            if (!retry) {
                throw;
            }
            certRetried = true;
            continue;
        }
        // An expired token can show in the answer's text as well as in the HTTP status, so both
        // are looked at. Copying a bounded piece keeps the search short and within the buffer's
        // terminator.
        const std::string look(answer.get(), strnlen(answer.get(), kAnswerLook));
        const bool expired = _pConn->GetLastHttpStatusCode() == HTTP_STATUS_DENIED ||
                             look.find("authtoken expired") != std::string::npos || look.find("401,") != std::string::npos;
        // Once the four renewals are used up, an answer that still looks expired leaves the loop
        // and is judged below like any other, usually ending as a FileUploadFaultException.
        if (expired && renewals > 0) {
            --renewals;
            KVX_RPC_ERROR(self)(L"authtoken expired. Going to InvalidateAuthToken ...");
            _pSession->InvalidateAuthToken(1);
            KVX_KC_COMMENT(L"InvalidateAuthToken successful. Retrying for File upload.");
            continue;
        }
        break;
    }
    std::string title;
    // An error page has to be recognised before the upload id is looked for. Its title, for
    // example "413 Request Entity Too Large", becomes the text of the exception.
    if (ParseHtmlError(answer.get(), title) != -1) {
        KVX_RPC_ERROR(self)(L"Server error message: %hs", title.c_str());
        throw FileUploadFaultException(title.c_str());
    }
    std::string id;
    std::string status;
    std::string requestId;
    // An answer without an id counts as a refusal. The exception carries the whole answer, with
    // null in place of a status that could not be found.
    if (!HttpAnswerParser::UploadId(answer.get(), kRequestId, id, status, requestId)) {
        KVX_RPC_ERROR(self)(L"no server token returned, error status: %S", answer.get());
        throw FileUploadFaultException(status.empty() ? nullptr : status.c_str(), answer.get());
    }
    const std::wstring wide = Wide(id);
    *uploadId = new wchar_t[wide.size() + 1];
    // The size includes the terminator that c_str supplies, so the caller receives a complete
    // string even if the id is empty.
    wmemcpy(*uploadId, wide.c_str(), wide.size() + 1);
    const wchar_t *user = _pSession ? _pSession->AccountNameForNoPW() : L"";
    Util::TraceTransportProviderFileUploadMessage(4, size, url, 1, id.c_str(), requestId.c_str(), status.c_str(), user,
                                                  user, static_cast<ULONG>(_nKConnNum));
    return 1;
}

int KorvexConnection::GetImgFileFromKXS(const std::wstring &name, const std::wstring &localPath)
{
    const wchar_t *const self = L"Korvex::Rpc::KorvexConnection::GetImgFileFromKXS";
    // Checked up front, so without a token no request is made and the local file is left
    // untouched.
    if (!_pSession || !_pSession->GotAuthToken()) {
        KVX_RPC_ERROR(self)(L"No auth token.");
        return 0;
    }
    std::wstring url;
    if (!BriefcasePath(name, url)) {
        KVX_RPC_ERROR(self)(L"'%s' is no Briefcase document name", name.c_str());
        return 0;
    }
    std::wstring headers = std::wstring(L"Cookie: KX_AUTH_TOKEN=") + _pSession->AuthToken() +
                           L"\r\nContent-Type: application/soap+xml; charset=utf-8";
    KVX_KC_COMMENT(L"Image file request URL = '%s'", url.c_str());
    void *body = nullptr;
    int bodySize = 0;
    IStream *stream = nullptr;
    bool inStream = false;
    try {
        // A plain GET without the renewal loop: a download fault, an expired token included, gives
        // 0 after a single attempt. Exceptions of other classes are not caught here and reach the
        // caller.
        DoGetSynchronousKC(headers.c_str(), url.c_str(), &body, &bodySize, &stream, &inStream, false, self, __LINE__);
    } catch (const FileDownloadFaultException &e) {
        WipeText(headers);
        KVX_RPC_ERROR(self)(L"Error downloading image via REST: %hs", e.ErrorText() ? e.ErrorText() : "");
        return 0;
    }
    WipeText(headers);
    // From here on the body and the stream have owners, so each of the returns below releases
    // them.
    std::unique_ptr<char[]> held(static_cast<char *>(body));
    Util::ScopedInterface<IStream> heldStream(stream);
    const DWORD status = _pConn->GetLastHttpStatusCode();
    KVX_KC_COMMENT(L"DoGet returned %d, bUseFile: %d", static_cast<int>(status), inStream ? 1 : 0);
    if (status != HTTP_STATUS_OK) {
        return 0;
    }
    // Opened only after the status was found to be 200, because CREATE_ALWAYS empties an existing
    // file and a refused download would otherwise destroy the image already there.
    HANDLE file = CreateFileW(localPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        KVX_RPC_ERROR(self)(L"Could not open the file for writing");
        return 0;
    }
    // Closes the handle on each way out below. It is set up after the test for
    // INVALID_HANDLE_VALUE, so it only ever holds an open file.
    struct CloseFile {
        HANDLE h;
        ~CloseFile() { CloseHandle(h); }
    } closer{file};
    // The answer arrives either as one block in memory or in a stream. In both cases a write that
    // stores fewer bytes than asked for counts as a failure.
    if (!inStream) {
        DWORD written = 0;
        if (!WriteFile(file, held.get(), static_cast<DWORD>(bodySize), &written, nullptr) ||
            written != static_cast<DWORD>(bodySize)) {
            KVX_RPC_ERROR(self)(L"WriteFile() failed: %d", static_cast<int>(GetLastError()));
            return 0;
        }
        KVX_KC_COMMENT(L"%d bytes written to image file", static_cast<int>(written));
        return 1;
    }
    // The download may have left the stream's position at its end, where the first read would find
    // nothing.
    LARGE_INTEGER start{};
    HRESULT hr = heldStream->Seek(start, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(self)(L"Failed to Seek in IStream: %x", static_cast<unsigned>(hr));
        return 0;
    }
    std::unique_ptr<BYTE[]> block(new BYTE[32768]);
    for (;;) {
        ULONG read = 0;
        hr = heldStream->Read(block.get(), 32768, &read);
        if (FAILED(hr)) {
            KVX_RPC_ERROR(self)(L"Failed to Read from IStream: %x", static_cast<unsigned>(hr));
            return 0;
        }
        // S_FALSE does not mean that the block is empty. A last read may deliver bytes along with
        // it, and these have to be written before the loop stops. A stream of 70000 bytes gives
        // blocks of 32768, 32768 and 4464.
        if (read == 0 || hr == S_FALSE) {
            if (read == 0) {
                break;
            }
        }
        DWORD written = 0;
        if (!WriteFile(file, block.get(), read, &written, nullptr) || written != read) {
            KVX_RPC_ERROR(self)(L"WriteFile() failed: %d", static_cast<int>(GetLastError()));
            return 0;
        }
        if (hr == S_FALSE) {
            break;
        }
    }
    return 1;
}

int KorvexConnection::PersistImgFileToKXS(const std::wstring &localPath, const std::wstring &name)
{
    const wchar_t *const self = L"Korvex::Rpc::KorvexConnection::PersistImgFileToKXS";
    Util::ScopedInterface<IStream> stream;
    {
        // Allocator and release function are chosen as a pair, since MAPI memory has to be freed
        // by the counterpart of the routine that allocated it.
        const bool handedOver = Mapi::Memory::AreMemAllocRoutinesSet();
        LPALLOCATEBUFFER allocate = handedOver ? Mapi::Memory::GetAllocateBuffer() : MAPIAllocateBuffer;
        LPFREEBUFFER release = handedOver ? Mapi::Memory::GetFreeBuffer() : MAPIFreeBuffer;
        // OpenStreamOnFile reads the path as ANSI text, hence the conversion and the cast; a wide
        // string passed there would be misread. The buffer holds 520 bytes, and a path that does
        // not fit makes the conversion return 0, which becomes E_INVALIDARG.
        std::string ansi(static_cast<size_t>(MAX_PATH) * 2, '\0');
        const int n = WideCharToMultiByte(CP_ACP, 0, localPath.c_str(), -1, ansi.data(), static_cast<int>(ansi.size()),
                                          nullptr, nullptr);
        const HRESULT hr = n > 0 ? OpenStreamOnFile(allocate, release, STGM_READ, reinterpret_cast<LPTSTR>(ansi.data()),
                                                    nullptr, &stream.m_pHeld)
                                 : E_INVALIDARG;
        if (FAILED(hr) || !stream) {
            KVX_RPC_ERROR(self)(L"failed to OpenStreamOnFile: %x", static_cast<unsigned>(hr));
            return 0;
        }
    }
    LARGE_INTEGER start{};
    HRESULT hr = stream->Seek(start, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(self)(L"Failed to pStream->Seek call: %x", static_cast<unsigned>(hr));
        return 0;
    }
    STATSTG stat{};
    // STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed here.
    hr = stream->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(self)(L"Failed to pStream->Stat call: %x", static_cast<unsigned>(hr));
        return 0;
    }
    // The upload takes a 32-bit size. A file of 4 GB or more has a non-zero high part and is
    // refused, because the low part alone would give a wrong length.
    if (stat.cbSize.HighPart != 0) {
        KVX_RPC_ERROR(self)(L"File is too big");
        return 0;
    }
    // Stays null when the upload returns 0 or throws one of the two faults caught below, so the
    // single test after the block covers all of these cases. That is why the return value is not
    // looked at.
    wchar_t *uploadId = nullptr;
    try {
        // A local copy, because DoPutSynchronousKC takes a writable URL and kUploadUrl is
        // constant.
        std::wstring url = kUploadUrl;
        DoPutSynchronousKC(stream.Get(), stat.cbSize.LowPart, url.data(), &uploadId, nullptr, self, __LINE__);
    } catch (const ServiceFaultException &fault) {
        KVX_RPC_ERROR(self)(L"ServiceFaultException: '%s', error message: '%s'", fault.FaultCode(), fault.ExcepText());
    } catch (const FileUploadFaultException &fault) {
        KVX_RPC_ERROR(self)(L"FileUploadFaultException. Status code: '%S', error text: '%S'",
                            fault.StatusCode() ? fault.StatusCode() : "", fault.ErrorText() ? fault.ErrorText() : "");
    }
    // The stream is no longer needed after the upload, so the image file is let go before the save
    // and delete requests are sent.
    stream.Reset();
    std::unique_ptr<wchar_t[]> upload(uploadId);
    if (!upload) {
        KVX_RPC_ERROR(self)(L"File upload failed");
        return 0;
    }
    const wchar_t *contentType = ImageContentType(localPath);
    KVX_KC_COMMENT(L"Saving '%s' to briefcase as type '%s'", name.c_str(), contentType);
    // At most two saves: the first, and one more after the document of the same name has been
    // deleted. Both use the same upload id, so the file is not sent again.
    for (int attempt = 0;; ++attempt) {
        try {
            SaveDocumentRequest save(0, kBriefcaseFolder, name.c_str(), upload.get(), 0, contentType, 1);
            Response *raw = nullptr;
            SendRequestSynchronousKC(save, &raw, self, __LINE__);
            OwnedResponse response(raw);
            auto *saved = dynamic_cast<SaveDocumentResponse *>(response.get());
            if (!saved) {
                KVX_RPC_ERROR(self)(L"This is not a valid SaveDocumentResponse");
                return 0;
            }
            KVX_KC_COMMENT(L"Image saved to briefcase as '%s'", saved->DocName() ? saved->DocName() : L"");
            // A SaveDocumentFixer may have changed the name on the way, which is why the line
            // above logs the name from the response and not the one asked for.
            return 1;
        } catch (const MailServiceException_ALREADY_EXISTS &fault) {
            // The clash arrives here only when SendRequestSynchronousKC did not settle it by a
            // rename. A second clash means the deletion did not free the name, and the method
            // gives up instead of deleting again.
            if (attempt > 0) {
                return 0;
            }
            KVX_KC_COMMENT(L"Duplicate exists in the briefcase '%s'.", name.c_str());
            wchar_t *value = nullptr;
            IXMLDOMDocument2 *document = fault.GetDocument();
            // The query uses the prefix l, which MSXML resolves through the document's selection
            // namespaces, so they have to be set before the lookup.
            if (document) {
                Dom::SetSelection(document);
            }
            if (!document || !Util::XmlUtil::FindNodeValue(document, L"//l:a[@t='IID']", value) || !value) {
                KVX_RPC_ERROR(self)(L"Failed to obtain item ID from response.");
                Util::XmlUtil::Free(value);
                return 0;
            }
            std::wstring idText = value;
            Util::XmlUtil::Free(value);
            // Only the part after the last colon is the number: "mailbox:257" and "257" both give
            // 257.
            const size_t colon = idText.find_last_of(L':');
            if (colon != std::wstring::npos) {
                idText = idText.substr(colon + 1);
            }
            const long id = wcstol(idText.c_str(), nullptr, 10);
            KVX_KC_COMMENT(L"Deleting existing briefcase image file. Id=%d", static_cast<int>(id));
            // This inner block keeps a failed deletion from being reported as a failed save. When
            // it ends normally, control leaves the handler and the loop starts the second attempt.
            try {
                ActionRequest remove(Mail::Item_Appointment, id, ActionRequest::OP_DELETE);
                Response *raw = nullptr;
                SendRequestSynchronousKC(remove, &raw, self, __LINE__);
                OwnedResponse response(raw);
                if (!dynamic_cast<ActionResponse *>(response.get())) {
                    KVX_RPC_ERROR(self)(L"This is not a valid ActionResponse");
                    return 0;
                }
            } catch (const Util::C_Exception &) {
                // Needed because the catch-all below would otherwise turn this exception into a 0.
                // Thrown from inside a handler, it also bypasses the outer catch clauses and goes
                // directly to the method's caller.
                throw;
            } catch (const RpcException &e) {
                KVX_RPC_ERROR(self)(L"ActionRequest - %s: %s", e.ExcepType(), e.ExcepText());
                return 0;
            } catch (...) {
                KVX_RPC_ERROR(self)(L"ActionRequest - General failure.");
                return 0;
            }
        } catch (const Util::C_Exception &) {
            // Same rule for the save: this class passes through to the caller, while other
            // exceptions are logged and become 0.
            throw;
        } catch (const RpcException &e) {
            KVX_RPC_ERROR(self)(L"SaveDocumentRequest - %s: %s", e.ExcepType(), e.ExcepText());
            return 0;
        } catch (...) {
            KVX_RPC_ERROR(self)(L"SaveDocumentRequest - General failure.");
            return 0;
        }
    }
}

}  // namespace Korvex::Rpc
