// The IStream that OpenStreamOnFile hands out: a file opened or created by name, or a new file with
// a unique name in a folder, optionally removed when the last reference goes.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <string>

#include "common/ComObject.h"
#include "common/HResultError.h"

namespace KvxMapi::Streams {

using KvxPlatform::ComObject;
using KvxPlatform::HResultError;

class FileStream final : public ComObject<FileStream, IStream> {
public:
    static bool Answers(REFIID riid);

    static constexpr HRESULT kNullOutPointer = E_POINTER;

    // The flags OpenStreamOnFile accepts: SOF_UNIQUEFILENAME and the STGM access, share, create and
    // delete-on-release bits.
    static bool KnownFlags(ULONG flags);
    // Opens as OpenStreamOnFile does (names in the ANSI code page): without SOF_UNIQUEFILENAME the
    // name is the file; with it the name is the folder (none: the temp folder) and the prefix starts
    // the new file's name. Throws HResultError (MAPI_E_NOT_FOUND, MAPI_E_NO_ACCESS, ...).
    static FileStream *Open(ULONG flags, LPCSTR fileName, LPCSTR prefix);

    const std::wstring &Path() const { return m_path; }

    // ISequentialStream
    STDMETHODIMP Read(void *pv, ULONG cb, ULONG *pcbRead) override;
    STDMETHODIMP Write(const void *pv, ULONG cb, ULONG *pcbWritten) override;
    // IStream
    STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER *plibNewPosition) override;
    STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override;
    STDMETHODIMP CopyTo(IStream *pstm, ULARGE_INTEGER cb, ULARGE_INTEGER *pcbRead,
                        ULARGE_INTEGER *pcbWritten) override;
    STDMETHODIMP Commit(DWORD grfCommitFlags) override;
    STDMETHODIMP Revert() override;
    STDMETHODIMP LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    STDMETHODIMP Stat(STATSTG *pstatstg, DWORD grfStatFlag) override;
    STDMETHODIMP Clone(IStream **ppstm) override;

private:
    FileStream(HANDLE file, std::wstring path, DWORD mode) : m_file(file), m_path(std::move(path)), m_mode(mode) {}
    ~FileStream() override;

    bool CanWrite() const;

    HANDLE m_file;
    std::wstring m_path;
    DWORD m_mode;  // the STGM bits it was opened with
};

}  // namespace KvxMapi::Streams
