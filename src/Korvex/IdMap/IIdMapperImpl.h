// The backend of an IdMapper: one persistent map of a local store. The slot order of the virtual
// operations is part of the interface; the file backends add theirs after these.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <string>

#include "KvxExports.h"

namespace Korvex::Mapi {

class IdMapper;

class KVXRPC_API IIdMapperImpl {
public:
    IIdMapperImpl(IMsgStore *store, IdMapper *owner, const char *traceName);
    virtual ~IIdMapperImpl();
    IIdMapperImpl(const IIdMapperImpl &) = delete;
    IIdMapperImpl &operator=(const IIdMapperImpl &) = delete;

    virtual void UnInitIdMapper() = 0;
    virtual HRESULT LoadCache(int reload) = 0;
    virtual HRESULT LoadAndVerifyIfNec() = 0;
    virtual ULONG GetTentativeCount() = 0;
    virtual BOOL Get(const std::wstring &ref, ULONG *cb, BYTE **eid) = 0;
    virtual BOOL Get(long id, ULONG *cb, BYTE **eid) = 0;
    virtual void Put(const std::wstring &ref, long id, ULONG cb, BYTE *eid) = 0;
    virtual void Put(long id, ULONG cb, BYTE *eid, int checkStamp) = 0;
    virtual BOOL Remove(const std::wstring &ref) = 0;
    virtual BOOL Remove(long id) = 0;
    virtual BOOL RemoveKorID2PstIDMapping(long id) = 0;
    virtual void RemoveAll() = 0;
    virtual BOOL Contains(const std::wstring &ref) = 0;
    virtual BOOL Contains(long id) = 0;
    virtual ULONG Size() = 0;
    virtual void SetBufferModel(int model) = 0;
    virtual void Flush(int model) = 0;
    virtual void Flush() = 0;
    virtual BOOL IsFirstRun() = 0;
    virtual void UnitTestGetStats(ULONG &fileSize, ULONG &records, ULONG &freeBlocks, ULONG &freeBytes) = 0;
    virtual void DumpMappings(wchar_t *fileName) = 0;

    // Opens a local entry id in the local store (best access), wrapped when the client's wrapper
    // can; 1 when it opened.
    BOOL OpenMAPIObject(ULONG cb, BYTE *eid, ULONG *objType, IUnknown **obj);
    // Rebuilds the owner's map from the store's "Global Address List" folder.
    HRESULT RebuildFromPstObjects(IMsgStore *store);

    IMsgStore *LocalStore() const { return m_pStore; }
    IdMapper *Owner() const { return m_pOwner; }
    int IsRebuilding() const { return m_nRebuilding; }
    void SetRebuilding(int rebuilding) { m_nRebuilding = rebuilding; }
    // The backend's class name in id-map traces.
    const char *TraceName() const { return m_szTraceName; }

protected:
    IMsgStore *m_pStore = nullptr;
    IdMapper *m_pOwner = nullptr;
    int m_nRebuilding = 0;
    const char *m_szTraceName = "";
};

}  // namespace Korvex::Mapi
