#include "Rpc/FileDownloadFaultException.h"

#include "Base/StringUtil.h"

namespace Korvex::Rpc {

FileDownloadFaultException::FileDownloadFaultException(DWORD statusCode, const char *errorText)
    : m_dwStatusCode(statusCode)
{
    Util::CopyString(m_pszErrorText, errorText);
}

FileDownloadFaultException::FileDownloadFaultException(const char *errorText) : FileDownloadFaultException(0, errorText)
{
}

FileDownloadFaultException::FileDownloadFaultException(const FileDownloadFaultException &other)
    : ServerResponseException(other), m_dwStatusCode(other.m_dwStatusCode)
{
    Util::CopyString(m_pszErrorText, other.m_pszErrorText);
}

FileDownloadFaultException &FileDownloadFaultException::operator=(const FileDownloadFaultException &other)
{
    if (this != &other) {
        ServerResponseException::operator=(other);
        char *text = nullptr;
        Util::CopyString(text, other.m_pszErrorText);
        Util::SafeDelete(m_pszErrorText);
        m_pszErrorText = text;
        m_dwStatusCode = other.m_dwStatusCode;
    }
    return *this;
}

FileDownloadFaultException::~FileDownloadFaultException()
{
    Util::SafeDelete(m_pszErrorText);
}

DWORD FileDownloadFaultException::StatusCode() const
{
    return m_dwStatusCode;
}

const char *FileDownloadFaultException::ErrorText() const
{
    return m_pszErrorText;
}

}  // namespace Korvex::Rpc
