// Adds the messages the user marked for download to a sync answer: before the end of SyncResponse
// the handler sees one "m" element per server id, with "pd" = "1", as if the server had reported
// the message.
#pragma once

#include <list>

#include "Sync/ForwardingSaxFilter.h"

namespace Korvex::Sync {

class PendingDownloadsFilter : public ForwardingSaxFilter {
public:
    explicit PendingDownloadsFilter(std::list<long> ids) : m_ids(std::move(ids)) {}

protected:
    void Restart() override { m_bInserted = false; }
    HRESULT BeforeEndElement(const wchar_t *localName, int cchLocalName) override;

private:
    std::list<long> m_ids;
    bool m_bInserted = false;
};

}  // namespace Korvex::Sync
