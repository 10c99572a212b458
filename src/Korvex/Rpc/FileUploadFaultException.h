// An upload the server refused: the status code and the error text of its answer.
#pragma once

#include "Rpc/ServerResponseException.h"

namespace Korvex::Rpc {

class KVXRPC_API FileUploadFaultException : public ServerResponseException {
public:
    // Copies of the texts; the status code may be null.
    FileUploadFaultException(const char *statusCode, const char *errorText);
    explicit FileUploadFaultException(const char *errorText);
    FileUploadFaultException(const FileUploadFaultException &other);
    FileUploadFaultException &operator=(const FileUploadFaultException &other);
    ~FileUploadFaultException() override;

    virtual const char *StatusCode() const;
    virtual const char *ErrorText() const;

private:
    void Assign(const char *statusCode, const char *errorText);
    void Free();

    char *m_pszStatusCode = nullptr;
    char *m_pszErrorText = nullptr;
};

}  // namespace Korvex::Rpc
