#include "Rpc/FileUploadFaultException.h"

#include "Base/StringUtil.h"

namespace Korvex::Rpc {

FileUploadFaultException::FileUploadFaultException(const char *statusCode, const char *errorText)
{
    Assign(statusCode, errorText);
}

FileUploadFaultException::FileUploadFaultException(const char *errorText)
{
    Assign(nullptr, errorText);
}

FileUploadFaultException::FileUploadFaultException(const FileUploadFaultException &other)
    : ServerResponseException(other)
{
    Assign(other.m_pszStatusCode, other.m_pszErrorText);
}

FileUploadFaultException &FileUploadFaultException::operator=(const FileUploadFaultException &other)
{
    if (this != &other) {
        ServerResponseException::operator=(other);
        Free();
        Assign(other.m_pszStatusCode, other.m_pszErrorText);
    }
    return *this;
}

FileUploadFaultException::~FileUploadFaultException()
{
    Free();
}

const char *FileUploadFaultException::StatusCode() const
{
    return m_pszStatusCode;
}

const char *FileUploadFaultException::ErrorText() const
{
    return m_pszErrorText;
}

void FileUploadFaultException::Assign(const char *statusCode, const char *errorText)
{
    try {
        Util::CopyString(m_pszStatusCode, statusCode);
        Util::CopyString(m_pszErrorText, errorText);
    } catch (...) {
        Free();
        throw;
    }
}

void FileUploadFaultException::Free()
{
    Util::SafeDelete(m_pszStatusCode);
    Util::SafeDelete(m_pszErrorText);
    m_pszStatusCode = nullptr;
    m_pszErrorText = nullptr;
}

}  // namespace Korvex::Rpc
