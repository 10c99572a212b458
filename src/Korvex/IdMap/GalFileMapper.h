// The id map of a primary store's GAL contacts keyed by their GAL reference, with the server id as
// a second key, in a variable-record file beside the local store file ("_GAL2"). Freed blocks are
// reused, smallest fitting first. Every operation runs under the store's GAL mutex (shared with
// the GAL map keyed by server id) and first reloads the memory copy when another process changed
// the file. A load whose record count differs from the GAL folder's contacts with a unique id
// rebuilds the map from that folder.
//   IdMapper mapper(nullptr, store, IdMapper::IMT_GAL_USING_REFS);
//   mapper.Put(L"uid=ab,ou=people", 17, contact);
//   mapper.Get(L"uid=ab,ou=people", &cb, &eid);
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <map>
#include <string>
#include <unordered_map>

#include "IdMap/IIdMapperImpl.h"
#include "IdMap/IdTable.h"
#include "KvxExports.h"
#include "Threading/CrossProcessLock.h"

namespace Korvex::Mapi {

class KVXRPC_API GalFileMapper : public IIdMapperImpl {
public:
    GalFileMapper(IMsgStore *store, IMsgStore *innerStore, IdMapper *owner);
    ~GalFileMapper() override;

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

    virtual BOOL CreateMemMappedFile();
    virtual BOOL ExtendMemMappedFile(ULONG bytes);
    virtual BOOL FlushMemMappedFile();
    virtual BOOL DestroyMemMappedFile();

    // The file name: base of the store file, "_GAL2", "(display name)" when store is given, ".idm".
    static bool GetGalIDMFilePath(IMsgStore *store, IMsgStore *innerStore, std::wstring &path);
    HRESULT CheckCache();

    bool IsOpened() const { return m_bOpened; }
    const std::wstring &Path() const { return m_path; }

private:
    struct Record {
        ULONG localId;
        ULONG offset;  // of its block
    };
    using RefTable = std::unordered_map<std::string, Record>;

    bool OpenFile(IMsgStore *store, IMsgStore *innerStore);
    bool MapData();
    BYTE *Block(ULONG offset) const { return m_pView + offset; }
    ULONGLONG HeaderStamp() const;
    void StampChange();
    void AddFreeTotal(LONGLONG delta);
    void ClearCache();
    void WalkBlocks();
    void ReclaimTail(ULONG offset);
    void CheckGalFolder();
    void WriteFreeBlock(ULONG offset, ULONG length);
    void FlushRange(ULONG offset, ULONG bytes);
    bool GrowFor(ULONG needed);
    void PutLocked(const std::string &ref, long id, ULONG localId);
    bool WriteRecord(const std::string &ref, long id, ULONG localId);
    BOOL RemoveLocked(const std::string &ref);
    void FreeRecord(RefTable::iterator record);
    BOOL EntryIdOf(ULONG localId, ULONG *cb, BYTE **eid, const char *what, const char *key, long id);

    Util::CrossProcessLock m_lock;
    std::wstring m_lockName;
    std::wstring m_dataName;
    std::wstring m_path;
    bool m_bFirstRun = false;
    bool m_bOpened = false;
    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    ULONG m_ulFileSize = 0;
    HANDLE m_hMapping = nullptr;
    BYTE *m_pView = nullptr;
    bool m_bWholeFile = false;  // the view is the file, not the 24-byte data region
    RefTable m_refs;                               // reference -> local id and block offset
    IdTable<ULONG, const std::string *> m_pstToRef;  // local id -> reference (a key of m_refs)
    IdTable<long, ULONG> m_korToPst;                 // server id -> local id
    std::multimap<ULONG, ULONG> m_freeBlocks;        // length -> offset, oldest first
    BYTE m_recordKey[16] = {};
    ULONGLONG m_ullStamp = 0;
    ULONG m_ulMinRemainder = 44;
};

}  // namespace Korvex::Mapi
