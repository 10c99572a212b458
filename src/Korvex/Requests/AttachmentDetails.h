// One attachment the store provider has uploaded: its upload token, content stream and size, the
// part header sent ahead of the content, content type and file name. The requests refer to the
// upload by its token only. Owns its strings and one reference on the stream.
//   AttachmentDetails photo;
//   photo.SetUploadToken(token);
//   photo.SetContentType("image/jpeg");
#pragma once

#include <windows.h>
#include <objidl.h>

#include "KvxExports.h"

namespace Korvex::Rpc {

class KVXRPC_API AttachmentDetails {
public:
    AttachmentDetails() = default;
    // Copies the preamble and takes a reference on the stream (null allowed).
    AttachmentDetails(IStream *stream, ULONG size, const char *preamble);
    AttachmentDetails(const AttachmentDetails &other);
    AttachmentDetails &operator=(const AttachmentDetails &other);
    ~AttachmentDetails();

    // Releases the held stream and holds the new one (null allowed).
    void SetStream(IStream *stream, ULONG size);
    // Each replaces the held copy; null holds null.
    void SetUploadToken(const wchar_t *token);
    void SetPreamble(const char *preamble);
    void SetContentType(const char *contentType);
    void SetFileName(const char *fileName);

    const wchar_t *GetUploadToken() const { return m_pwszUploadToken; }
    const char *GetPreamble() const { return m_pszPreamble; }
    const char *GetContentType() const { return m_pszContentType; }
    const char *GetFileName() const { return m_pszFileName; }
    // The stream without a new reference.
    IStream *GetStream(ULONG &size) const
    {
        size = m_ulSize;
        return m_pStream;
    }

private:
    void Free();

    wchar_t *m_pwszUploadToken = nullptr;
    IStream *m_pStream = nullptr;
    ULONG m_ulSize = 0;
    char *m_pszPreamble = nullptr;
    char *m_pszContentType = nullptr;
    char *m_pszFileName = nullptr;
};

}  // namespace Korvex::Rpc
