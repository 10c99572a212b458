// A download that failed: the HTTP status (0 when none was given) and the error text.
#pragma once

#include "Rpc/ServerResponseException.h"

namespace Korvex::Rpc {

class KVXRPC_API FileDownloadFaultException : public ServerResponseException {
public:
    // A copy of the text is kept.
    FileDownloadFaultException(DWORD statusCode, const char *errorText);
    explicit FileDownloadFaultException(const char *errorText);
    FileDownloadFaultException(const FileDownloadFaultException &other);
    FileDownloadFaultException &operator=(const FileDownloadFaultException &other);
    ~FileDownloadFaultException() override;

    virtual DWORD StatusCode() const;
    virtual const char *ErrorText() const;

private:
    DWORD m_dwStatusCode;
    char *m_pszErrorText = nullptr;
};

}  // namespace Korvex::Rpc
