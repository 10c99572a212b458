// The id map of a store's items (or of its GAL contacts keyed by server id) in a fixed-record file
// beside the local store file, shared by every process that opens the store. Every operation runs
// under the store's named mutex and first reloads the memory copy when another process changed
// the file (the header stamp differs). New records and removals are written tentative; the
// solidifier thread confirms them after 30 seconds, and the first load after every process of the
// library had ended checks the leftover tentative records against the local store.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <deque>
#include <string>

#include "IdMap/IIdMapperImpl.h"
#include "IdMap/IdTable.h"
#include "IdMap/IdmLayout.h"
#include "KvxExports.h"
#include "Logging/KorObj.h"
#include "Threading/AutoCriticalSection.h"
#include "Threading/AutoCrossProcessLock.h"
#include "Threading/CriticalSection.h"
#include "Threading/CrossProcessLock.h"

namespace Korvex::Mapi {

class KVXRPC_API FileMapper : public IIdMapperImpl, public Util::KorObj {
public:
    FileMapper(IMsgStore *store, IMsgStore *innerStore, int gal, IdMapper *owner);
    ~FileMapper() override;

    void UnInitIdMapper() override;
    HRESULT LoadCache(int reload) override;
    HRESULT LoadAndVerifyIfNec() override;
    ULONG GetTentativeCount() override;
    BOOL Get(const std::wstring &ref, ULONG *cb, BYTE **eid) override;
    BOOL Get(long id, ULONG *cb, BYTE **eid) override;
    void Put(const std::wstring &ref, long id, ULONG cb, BYTE *eid) override;
    void Put(long id, ULONG cb, BYTE *eid, int checkStamp) override;
    BOOL Remove(const std::wstring &ref) override;
    BOOL Remove(long id) override;
    BOOL RemoveKorID2PstIDMapping(long id) override;
    void RemoveAll() override;
    BOOL Contains(const std::wstring &ref) override;
    BOOL Contains(long id) override;
    ULONG Size() override;
    void SetBufferModel(int model) override;
    void Flush(int model) override;
    void Flush() override;
    BOOL IsFirstRun() override;
    void UnitTestGetStats(ULONG &fileSize, ULONG &records, ULONG &freeBlocks, ULONG &freeBytes) override;
    void DumpMappings(wchar_t *fileName) override;

    virtual void SolidifyMature(int force);
    virtual BOOL SolidifySingleRecord(long serverId, BYTE flags);
    virtual BOOL CreateMemMappedFile(HANDLE file, HANDLE *mapping, void **view, int readOnly);
    virtual BOOL DestroyMemMappedFile(void **view, HANDLE *mapping);
    virtual HRESULT ObtainMappingCountTag(IMsgStore *store, int skip);

    // The map file's name: base of the store file, "_GAL" for the GAL flavour ("_GAL2", gal 2, for
    // the GAL reference map), "(display name)"
    // when store is given, ".idm", and "v" for the current format.
    static bool GetIDMFilePath(IMsgStore *store, IMsgStore *innerStore, std::wstring &path, int gal, int verifiable);
    // The local store file's path inside a store entry id; false when it is not there.
    static bool StoreFilePath(const SBinary &entryId, const SBinary &provider, std::wstring &path);
    static HRESULT RemoveMapperFile(IMsgStore *innerStore, int gal);
    static BOOL ExtendFile(HANDLE file, ULONG bytes);
    HRESULT CreateEntryIDFromPstID(ULONG localId, ULONG *cb, BYTE **eid) const;
    // The 24-byte local entry id of a local id in the store of that record key.
    static HRESULT CreateEntryIDFromPstID(const BYTE recordKey[16], ULONG localId, ULONG *cb, BYTE **eid);
    // The record key as a GUID in registry form, as the kernel object names carry it.
    static std::wstring RecordKeyText(const BYTE key[16]);
    HRESULT CheckCache();
    void ClearCache();
    void FlushAndUpdateFileLastModTime();
    HRESULT MigrateIDMToVerifiableIDM();
    HRESULT VerifyTentative();
    void AddTentative(long serverId, ULONG localId, BYTE flags, ULONG slot);

    const std::wstring &Path() const { return m_path; }
    const wchar_t *LogTag() const { return m_logTag.c_str(); }
    bool IsOpened() const { return m_bOpened; }
    ULONG ViewSlotCount() const;
    // The mapping count property of the local store (set {AD79864A-...}, id 1).
    ULONG MappingCountTag() const { return m_ulMappingCountTag; }

private:
    struct Tentative {
        long serverId;
        ULONG localId;
        BYTE flags;
        DWORD tick;
        ULONG slot;  // the slot the entry acts on, and only while it still holds the pair
    };

    // The store's mutex, then the tables' section. Look-ups whose copy is current take the section
    // alone, and never wait for the mutex while they hold it.
    struct Locked {
        Locked(FileMapper &mapper, int take) : cross(mapper.m_lock, take), tables(mapper.m_csTables) {}
        Util::AutoCrossProcessLock cross;
        Util::AutoCriticalSection tables;
    };

    bool IsCurrent() const;
    BOOL GetCurrent(long id, ULONG *cb, BYTE **eid);
    bool OpenFile(IMsgStore *store, IMsgStore *innerStore);
    bool OpenPass(const std::wstring &path, bool firstPass, bool &upgraded);
    bool MapData();
    bool MapWholeFile();
    void DropView();
    BYTE *Slot(ULONG slot) const { return m_pView + Idm::SlotOffsetBytes(slot); }
    ULONG HeaderSlotCount() const;
    ULONGLONG HeaderStamp() const;
    void StampChange();
    void WriteTentativeCount();
    bool GrowFile();
    void ZeroSlot(ULONG slot);
    void FreeSlotNow(ULONG slot);
    void ReadSlots();
    // undoRemoval: a removal whose object still exists is taken back (the check after a crash).
    BOOL SolidifyEntry(const Tentative &entry, bool undoRemoval = false);
    bool ObjectCarriesId(long serverId, ULONG localId);
    void FlushRange(ULONGLONG offset, ULONGLONG bytes);
    // Flushes the pages of the slot and of the header and sets the file's times.
    void FlushChange(ULONG slot);
    static void TouchFile(HANDLE file, bool writeToo);
    void ReportReplacement(long serverId, ULONG oldLocalId, ULONG localId);
    void CheckStamp(long serverId, ULONG localId, ULONG cb, BYTE *eid);
    void CheckTableSizes();

    Util::CrossProcessLock m_lock;
    std::wstring m_lockName;
    std::wstring m_dataName;
    std::wstring m_path;
    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    HANDLE m_hMapping = nullptr;
    BYTE *m_pView = nullptr;
    ULONGLONG m_ullViewBytes = 0;
    bool m_bWholeFile = false;  // the view is the file, not the 48-byte data region
    bool m_bFirstRun = false;
    bool m_bOpened = false;
    bool m_bRegistered = false;
    int m_nGal = 0;
    ULONG m_ulTentativeCopy = 0;
    IdTable<long, ULONG> m_korToPst;
    IdTable<ULONG, long> m_pstToKor;
    IdTable<long, ULONG> m_korToSlot;
    std::deque<ULONG> m_freeSlots;
    std::deque<Tentative> m_tentative;
    Util::CriticalSection m_csTentativeList;
    Util::CriticalSection m_csTables;
    ULONGLONG m_ullStamp = 0;
    BYTE m_recordKey[16] = {};
    ULONG m_ulMappingCountTag = 0;
    std::wstring m_logTag;
};

}  // namespace Korvex::Mapi
