#include "Requests/AttachmentDetails.h"

#include <cstring>
#include <cwchar>
#include <initializer_list>

namespace Korvex::Rpc {

namespace {

template <class Char>
Char *Copy(const Char *text)
{
    if (!text) {
        return nullptr;
    }
    size_t length = 0;
    while (text[length]) {
        ++length;
    }
    auto *copy = new Char[length + 1];
    std::memcpy(copy, text, (length + 1) * sizeof(Char));
    return copy;
}

template <class Char>
void Replace(Char *&held, const Char *text)
{
    Char *copy = Copy(text);
    delete[] held;
    held = copy;
}

}  // namespace

AttachmentDetails::AttachmentDetails(IStream *stream, ULONG size, const char *preamble)
{
    SetStream(stream, size);
    SetPreamble(preamble);
}

AttachmentDetails::AttachmentDetails(const AttachmentDetails &other)
{
    *this = other;
}

AttachmentDetails &AttachmentDetails::operator=(const AttachmentDetails &other)
{
    if (this != &other) {
        SetStream(other.m_pStream, other.m_ulSize);
        SetUploadToken(other.m_pwszUploadToken);
        SetPreamble(other.m_pszPreamble);
        SetContentType(other.m_pszContentType);
        SetFileName(other.m_pszFileName);
    }
    return *this;
}

AttachmentDetails::~AttachmentDetails()
{
    Free();
}

void AttachmentDetails::SetStream(IStream *stream, ULONG size)
{
    if (stream) {
        stream->AddRef();
    }
    if (m_pStream) {
        m_pStream->Release();
    }
    m_pStream = stream;
    m_ulSize = size;
}

void AttachmentDetails::SetUploadToken(const wchar_t *token)
{
    Replace(m_pwszUploadToken, token);
}

void AttachmentDetails::SetPreamble(const char *preamble)
{
    Replace(m_pszPreamble, preamble);
}

void AttachmentDetails::SetContentType(const char *contentType)
{
    Replace(m_pszContentType, contentType);
}

void AttachmentDetails::SetFileName(const char *fileName)
{
    Replace(m_pszFileName, fileName);
}

void AttachmentDetails::Free()
{
    SetStream(nullptr, 0);
    for (char **text : {&m_pszPreamble, &m_pszContentType, &m_pszFileName}) {
        delete[] *text;
        *text = nullptr;
    }
    delete[] m_pwszUploadToken;
    m_pwszUploadToken = nullptr;
}

}  // namespace Korvex::Rpc
