#include "Rpc/BatchResponse.h"

namespace Korvex::Rpc {

BatchResponse::BatchResponse(IXMLDOMDocument2 *document) : m_pDoc(document)
{
    if (m_pDoc) {
        m_pDoc->AddRef();
    }
}

BatchResponse::BatchResponse(const BatchResponse &other) : BatchResponse(other.m_pDoc)
{
}

BatchResponse &BatchResponse::operator=(const BatchResponse &other)
{
    if (other.m_pDoc) {
        other.m_pDoc->AddRef();
    }
    if (m_pDoc) {
        m_pDoc->Release();
    }
    m_pDoc = other.m_pDoc;
    return *this;
}

BatchResponse::~BatchResponse()
{
    if (m_pDoc) {
        m_pDoc->Release();
    }
}

}  // namespace Korvex::Rpc
