// The delta handler bound to a store as Initialize binds it, without a server session; orphans
// says whether the server keeps orphan instances.
#pragma once

#include "IdMap/IdMapper.h"
#include "Mapi/NamedPropsManager.h"
#include "SaxHandlers/DeltaSyncServerChangesSAXHandler.h"

namespace Korvex::Bench {

class StoreDeltaHandler : public Sync::SaxHandlers::DeltaSyncServerChangesSAXHandler {
public:
    StoreDeltaHandler(IMsgStore *store, Mapi::IdMapper *mapper, bool orphans)
        : DeltaSyncServerChangesSAXHandler(store, nullptr, 0, 0, 1, nullptr, nullptr, 0)
    {
        m_pIdMapper = mapper;
        m_pNamedProps = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store);
        m_bSupportsOrphans = orphans;
    }
};

}  // namespace Korvex::Bench
