// The id mapper of one local store: which local object holds the server's item of an id, and the
// reverse. The front picks its backend by type and forwards to it; it also rebuilds a lost map
// from the stamps the local objects carry and opens objects by server id while checking that the
// object opened is the one asked for.
//   IdMapper mapper(nullptr, store, IdMapper::IMT_ITEMS);
//   mapper.Put(id, message, 0);
//   if (mapper.Get(id, &type, &object)) ...
// Look-ups answer 0 or 1, loads HRESULTs; nothing throws.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <string>

#include "KvxExports.h"

namespace Korvex::Util {
class GenericProgressDlg;
}

namespace Korvex::Mapi {

class IIdMapperImpl;

class KVXRPC_API IdMapper {
public:
    enum _IdMapperType { IMT_ITEMS = 0, IMT_GAL_USING_KOR_IDS = 1, IMT_GAL_USING_REFS = 2 };

    IdMapper(IMsgStore *store, IMsgStore *innerStore, _IdMapperType type);
    ~IdMapper();
    IdMapper(const IdMapper &) = delete;
    IdMapper &operator=(const IdMapper &) = delete;

    _IdMapperType GetType() const { return m_type; }
    HRESULT LoadCache();
    HRESULT LoadAndVerifyIfNec();
    void UnInitIdMapper();
    ULONG GetTentativeCount();
    void SetRebuildingIDM(int rebuilding);
    BOOL IsFirstRun();
    ULONG Size() const;
    void SetBufferModel(int model);
    void Flush();
    void Flush(int model);
    void DumpMappings(wchar_t *fileName) const;
    void UnitTestGetStats(ULONG &fileSize, ULONG &records, ULONG &freeBlocks, ULONG &freeBytes);

    BOOL Contains(long id);
    BOOL Contains(const std::wstring &ref);
    BOOL Get(long id, ULONG *cb, BYTE **eid);
    BOOL Get(const std::wstring &ref, ULONG *cb, BYTE **eid);
    // Checked opens: the object is handed out only when it carries the id (or the reference).
    BOOL Get(long id, ULONG *objType, IUnknown **obj);
    BOOL Get(long id, ULONG *objType, IUnknown **obj, ULONG *cb, BYTE **eid);
    BOOL Get(const std::wstring &ref, long id, ULONG *objType, IUnknown **obj, int checkId);
    BOOL Get(const std::wstring &ref, ULONG *objType, IUnknown **obj, ULONG *cb, BYTE **eid);

    void Put(long id, ULONG cb, BYTE *eid, int checkStamp);
    void Put(long id, SBinary *eid, int checkStamp);
    void Put(long id, IMAPIProp *obj, int checkStamp);
    void Put(const std::wstring &ref, long id, ULONG cb, BYTE *eid);
    void Put(const std::wstring &ref, long id, SBinary *eid);
    void Put(const std::wstring &ref, long id, IMAPIProp *obj);

    BOOL Remove(long id);
    BOOL Remove(const std::wstring &ref);
    BOOL RemoveKorID2PstIDMapping(long id);
    void RemoveAll();

    // Records the stamped objects of a folder tree or of a contents table.
    HRESULT ProcessFolder(IMAPIFolder *folder, int recurse, Util::GenericProgressDlg *dlg);
    HRESULT ProcessTableContents(IMAPITable *table, Util::GenericProgressDlg *dlg);
    HRESULT RebuildFromPstObjects(IMsgStore *store);

    // Self-exercise operations; nothing in the system calls them.
    void UnitTest();
    void UnitTestCreateMsg(IMAPIFolder *folder, long id);
    void UnitTestDeleteMsg(IMAPIFolder *folder, long id);
    void UnitTestFragmentation(IMAPIFolder *folder);
    void UnitTestCreatePstEID(long id, ULONG *cb, BYTE **eid);

    IIdMapperImpl *Backend() const { return m_pImpl; }
    ULONG KorvexIdTag() const { return m_ulKorvexIdTag; }
    ULONG UniqueIdTag() const { return m_ulUniqueIdTag; }
    bool IsVerifying() const { return m_bVerifying; }
    void SetVerifying(bool verifying) { m_bVerifying = verifying; }
    ULONG ProcessedCount() const { return m_ulProcessed; }

private:
    void CountProcessed(Util::GenericProgressDlg *dlg);
    IMsgStore *InnerStore() const;

    IIdMapperImpl *m_pImpl = nullptr;
    ULONG m_ulUniqueIdTag = 0;
    _IdMapperType m_type = IMT_ITEMS;
    ULONG m_ulKorvexIdTag = 0;
    bool m_bVerifying = false;
    ULONG m_ulProcessed = 0;
};

// Deletes the store's item map file (gal 0) or GAL map file; 0 when it was deleted, else E_FAIL.
KVXRPC_API HRESULT RemoveMapperData(IMsgStore *store, int gal);

}  // namespace Korvex::Mapi
