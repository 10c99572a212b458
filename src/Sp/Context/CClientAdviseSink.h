// One client registration kept by an advise sink router: the client's sink, the events it
// wants, its connection number and the key it is filed under (the store's record key, followed
// by an object's entry id for a registration on one object).
#pragma once

#include <mapidefs.h>

#include <vector>

#include "Com/ComRefCounted.h"
#include "IRefCountedObject.h"

namespace Korvex::Store {

class CClientAdviseSink : public Util::ComRefCounted<Util::IRefCountedObject> {
public:
    CClientAdviseSink(ULONG eventMask, ULONG connection, std::vector<BYTE> key, IMAPIAdviseSink *sink)
        : m_ulEventMask(eventMask), m_ulConnection(connection), m_key(std::move(key)), m_pSink(sink)
    {
        if (m_pSink) {
            m_pSink->AddRef();
        }
    }
    ~CClientAdviseSink() override
    {
        if (m_pSink) {
            m_pSink->Release();
        }
    }

    ULONG m_ulEventMask;
    ULONG m_ulConnection;
    std::vector<BYTE> m_key;
    IMAPIAdviseSink *m_pSink;
};

}  // namespace Korvex::Store
