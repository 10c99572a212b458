// A table of an embedded store's folder: rows come out with the embedded store's identity (the
// columns the mapper knows are rewritten), restrictions go in with entry-id values rewritten to the
// parent key. The list of columns to rewrite follows SetColumns and is rebuilt when missing.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "Com/ComWrapper.h"
#include "EmbeddedWrappers/EmbeddedColumnMapper.h"
#include "EmbeddedWrappers/EmbeddedIdentity.h"

namespace Korvex::Store::Wrappers {

class IMAPITableEmbeddedWrapperImpl : public Util::ComWrapper<IMAPITable, IID_IMAPITable> {
public:
    // Takes over the caller's reference on the inner table.
    IMAPITableEmbeddedWrapperImpl(IMAPITable *inner, const EmbeddedIdentity &identity);
    ~IMAPITableEmbeddedWrapperImpl() override;

    MAPI_IMAPITABLE_METHODS(override)

private:
    ULONG m_rootNodeId;
    MAPIUID m_parentKey;
    MAPIUID m_embeddedKey;
    EmbeddedColumnMapper m_mapper;
    EmbeddedColumnMapper::MappingList *m_pList = nullptr;
};

}  // namespace Korvex::Store::Wrappers
