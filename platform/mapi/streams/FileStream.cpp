#include "FileStream.h"

#include <mapiutil.h>

#include <vector>

#include "StreamCopier.h"
#include "common/HResultError.h"

namespace KvxMapi::Streams {

using KvxPlatform::HResultError;

namespace {

constexpr ULONG kAccessMask = STGM_READ | STGM_WRITE | STGM_READWRITE;
constexpr ULONG kShareMask = 0x70;
constexpr ULONG kKnownFlags = SOF_UNIQUEFILENAME | STGM_DELETEONRELEASE | STGM_CREATE | kAccessMask | kShareMask;

struct ErrorRow {
    DWORD error;
    HRESULT hr;
};

// How a failed open is reported.
constexpr ErrorRow kOpenErrors[] = {
    {ERROR_FILE_NOT_FOUND, MAPI_E_NOT_FOUND},    {ERROR_PATH_NOT_FOUND, MAPI_E_NOT_FOUND},
    {ERROR_INVALID_NAME, MAPI_E_NOT_FOUND},      {ERROR_DIRECTORY, MAPI_E_NOT_FOUND},
    {ERROR_BAD_NETPATH, MAPI_E_NOT_FOUND},       {ERROR_ACCESS_DENIED, MAPI_E_NO_ACCESS},
    {ERROR_SHARING_VIOLATION, MAPI_E_NO_ACCESS}, {ERROR_LOCK_VIOLATION, MAPI_E_NO_ACCESS},
    {ERROR_WRITE_PROTECT, MAPI_E_NO_ACCESS},     {ERROR_DISK_FULL, MAPI_E_NOT_ENOUGH_DISK},
    {ERROR_NOT_ENOUGH_MEMORY, MAPI_E_NOT_ENOUGH_MEMORY},
};

// How a failed read or write is reported.
constexpr ErrorRow kIoErrors[] = {
    {ERROR_ACCESS_DENIED, STG_E_ACCESSDENIED}, {ERROR_DISK_FULL, STG_E_MEDIUMFULL},
    {ERROR_HANDLE_DISK_FULL, STG_E_MEDIUMFULL}, {ERROR_LOCK_VIOLATION, STG_E_LOCKVIOLATION},
};

template <std::size_t N>
HRESULT FromError(const ErrorRow (&table)[N], DWORD error, HRESULT fallback)
{
    for (const ErrorRow &row : table) {
        if (row.error == error) {
            return row.hr;
        }
    }
    return fallback;
}

std::wstring Widen(LPCSTR text)
{
    if (text == nullptr || *text == '\0') {
        return {};
    }
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0) {
        throw HResultError(MAPI_E_INVALID_PARAMETER);
    }
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
    wide.resize(static_cast<size_t>(n - 1));
    return wide;
}

std::wstring TempFolder()
{
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    DWORD n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0 || n >= buffer.size()) {
        throw HResultError(MAPI_E_NOT_FOUND);
    }
    return std::wstring(buffer.data(), n);
}

// Makes an empty file with a unique name in the folder and returns its path.
std::wstring UniqueFile(const std::wstring &folder, const std::wstring &prefix)
{
    std::vector<wchar_t> path(MAX_PATH + 1);
    if (GetTempFileNameW(folder.c_str(), prefix.c_str(), 0, path.data()) == 0) {
        throw HResultError(FromError(kOpenErrors, GetLastError(), MAPI_E_CALL_FAILED));
    }
    return path.data();
}

struct ShareRow {
    ULONG stgm;
    DWORD share;
};

// The STGM share bits as file sharing; no bits (compatibility mode) and STGM_SHARE_DENY_NONE share all.
constexpr ShareRow kShares[] = {
    {STGM_SHARE_EXCLUSIVE, 0},
    {STGM_SHARE_DENY_WRITE, FILE_SHARE_READ},
    {STGM_SHARE_DENY_READ, FILE_SHARE_WRITE},
};

DWORD ShareMode(ULONG flags)
{
    for (const ShareRow &row : kShares) {
        if ((flags & kShareMask) == row.stgm) {
            return row.share;
        }
    }
    return FILE_SHARE_READ | FILE_SHARE_WRITE;
}

}  // namespace

bool FileStream::Answers(REFIID riid)
{
    return riid == IID_IStream || riid == IID_ISequentialStream;
}

bool FileStream::KnownFlags(ULONG flags)
{
    return (flags & ~kKnownFlags) == 0 && (flags & kAccessMask) != kAccessMask;
}

FileStream *FileStream::Open(ULONG flags, LPCSTR fileName, LPCSTR prefix)
{
    if (!KnownFlags(flags)) {
        throw HResultError(MAPI_E_UNKNOWN_FLAGS);
    }
    const bool unique = (flags & SOF_UNIQUEFILENAME) != 0;
    if (!unique && (fileName == nullptr || *fileName == '\0')) {
        throw HResultError(MAPI_E_INVALID_PARAMETER);
    }
    std::wstring path;
    if (unique) {
        std::wstring folder = fileName != nullptr && *fileName != '\0' ? Widen(fileName) : TempFolder();
        path = UniqueFile(folder, Widen(prefix));
    } else {
        path = Widen(fileName);
    }

    DWORD access = GENERIC_READ;
    if ((flags & kAccessMask) == STGM_WRITE) {
        access = GENERIC_WRITE;
    } else if ((flags & kAccessMask) == STGM_READWRITE) {
        access = GENERIC_READ | GENERIC_WRITE;
    }
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    DWORD share = ShareMode(flags);
    if ((flags & STGM_DELETEONRELEASE) != 0) {
        attributes = FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE;
        access |= DELETE;
        share |= FILE_SHARE_DELETE;
    }
    DWORD disposition = (flags & STGM_CREATE) != 0 ? CREATE_ALWAYS : OPEN_EXISTING;
    HANDLE file = CreateFileW(path.c_str(), access, share, nullptr, disposition, attributes, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (unique) {
            DeleteFileW(path.c_str());
        }
        throw HResultError(FromError(kOpenErrors, error, MAPI_E_CALL_FAILED));
    }
    try {
        return new FileStream(file, std::move(path), flags & ~SOF_UNIQUEFILENAME);
    } catch (...) {
        CloseHandle(file);  // with delete-on-release this also removes the file
        throw;
    }
}

FileStream::~FileStream()
{
    CloseHandle(m_file);
}

bool FileStream::CanWrite() const
{
    return (m_mode & (STGM_WRITE | STGM_READWRITE)) != 0;
}

STDMETHODIMP FileStream::Read(void *pv, ULONG cb, ULONG *pcbRead)
{
    if (pcbRead != nullptr) {
        *pcbRead = 0;
    }
    if (pv == nullptr && cb != 0) {
        return STG_E_INVALIDPOINTER;
    }
    if ((m_mode & kAccessMask) == STGM_WRITE) {
        return STG_E_ACCESSDENIED;
    }
    DWORD got = 0;
    if (!ReadFile(m_file, pv, cb, &got, nullptr)) {
        return FromError(kIoErrors, GetLastError(), STG_E_READFAULT);
    }
    if (pcbRead != nullptr) {
        *pcbRead = got;
    }
    return S_OK;
}

STDMETHODIMP FileStream::Write(const void *pv, ULONG cb, ULONG *pcbWritten)
{
    if (pcbWritten != nullptr) {
        *pcbWritten = 0;
    }
    if (pv == nullptr && cb != 0) {
        return STG_E_INVALIDPOINTER;
    }
    if (!CanWrite()) {
        return STG_E_ACCESSDENIED;
    }
    DWORD put = 0;
    if (!WriteFile(m_file, pv, cb, &put, nullptr)) {
        return FromError(kIoErrors, GetLastError(), STG_E_WRITEFAULT);
    }
    if (pcbWritten != nullptr) {
        *pcbWritten = put;
    }
    return put == cb ? S_OK : STG_E_MEDIUMFULL;
}

STDMETHODIMP FileStream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER *plibNewPosition)
{
    if (dwOrigin != STREAM_SEEK_SET && dwOrigin != STREAM_SEEK_CUR && dwOrigin != STREAM_SEEK_END) {
        return STG_E_INVALIDFUNCTION;
    }
    // The STREAM_SEEK_* values are the FILE_BEGIN, FILE_CURRENT and FILE_END ones.
    LARGE_INTEGER position{};
    if (!SetFilePointerEx(m_file, dlibMove, &position, dwOrigin)) {
        return STG_E_INVALIDFUNCTION;
    }
    if (plibNewPosition != nullptr) {
        plibNewPosition->QuadPart = static_cast<ULONGLONG>(position.QuadPart);
    }
    return S_OK;
}

STDMETHODIMP FileStream::SetSize(ULARGE_INTEGER libNewSize)
{
    if (!CanWrite()) {
        return STG_E_ACCESSDENIED;
    }
    if (libNewSize.QuadPart > static_cast<ULONGLONG>(MAXLONGLONG)) {
        return STG_E_INVALIDFUNCTION;
    }
    LARGE_INTEGER zero{};
    LARGE_INTEGER current{};
    if (!SetFilePointerEx(m_file, zero, &current, FILE_CURRENT)) {
        return STG_E_SEEKERROR;
    }
    LARGE_INTEGER size{};
    size.QuadPart = static_cast<LONGLONG>(libNewSize.QuadPart);
    HRESULT hr = S_OK;
    if (!SetFilePointerEx(m_file, size, nullptr, FILE_BEGIN) || !SetEndOfFile(m_file)) {
        hr = FromError(kIoErrors, GetLastError(), STG_E_WRITEFAULT);
    }
    SetFilePointerEx(m_file, current, nullptr, FILE_BEGIN);
    return hr;
}

STDMETHODIMP FileStream::CopyTo(IStream *pstm, ULARGE_INTEGER cb, ULARGE_INTEGER *pcbRead,
                                ULARGE_INTEGER *pcbWritten)
{
    return StreamCopier::Copy(this, pstm, cb, pcbRead, pcbWritten);
}

STDMETHODIMP FileStream::Commit(DWORD)
{
    return S_OK;  // writes go straight to the file
}

STDMETHODIMP FileStream::Revert()
{
    return S_OK;
}

STDMETHODIMP FileStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return STG_E_INVALIDFUNCTION;
}

STDMETHODIMP FileStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return STG_E_INVALIDFUNCTION;
}

STDMETHODIMP FileStream::Stat(STATSTG *pstatstg, DWORD grfStatFlag)
{
    if (pstatstg == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    *pstatstg = {};
    pstatstg->type = STGTY_STREAM;
    pstatstg->grfMode = m_mode;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(m_file, &size)) {
        return STG_E_ACCESSDENIED;
    }
    pstatstg->cbSize.QuadPart = static_cast<ULONGLONG>(size.QuadPart);
    GetFileTime(m_file, &pstatstg->ctime, &pstatstg->atime, &pstatstg->mtime);
    if ((grfStatFlag & STATFLAG_NONAME) == 0) {
        size_t bytes = (m_path.size() + 1) * sizeof(wchar_t);
        auto *name = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
        if (name == nullptr) {
            return STG_E_INSUFFICIENTMEMORY;
        }
        memcpy(name, m_path.c_str(), bytes);
        pstatstg->pwcsName = name;
    }
    return S_OK;
}

STDMETHODIMP FileStream::Clone(IStream **ppstm)
{
    if (ppstm != nullptr) {
        *ppstm = nullptr;
    }
    return MAPI_E_NO_SUPPORT;
}

}  // namespace KvxMapi::Streams
