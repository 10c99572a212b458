// The second older id map: below the local store's root, the folder "~IdMapper" holds one
// sub-folder per 10000 server ids (named by the id, read unsigned, divided by 10000), and each
// pair is one associated message there with three string-named properties: the server id, the
// local entry id and the mapping message's own entry id. Used only to move its pairs into the
// item map, by one thread.
//   MsgMapper old(store);  // loads everything
//   for (const auto &[id, entry] : old.Entries()) ...
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <map>
#include <string>
#include <vector>

#include "IdMap/IIdMapperImpl.h"
#include "KvxExports.h"

namespace Korvex::Mapi {

class KVXRPC_API MsgMapper : public IIdMapperImpl {
public:
    // One pair as its mapping message holds it; a column that came back under another tag keeps
    // that tag.
    struct Entry {
        ULONG itemTag = 0;
        std::vector<BYTE> itemEntryId;
        std::vector<BYTE> mappingEntryId;  // empty until the message is written
        bool pending = false;              // put while buffering, not yet written
    };

    explicit MsgMapper(IMsgStore *store);
    ~MsgMapper() override;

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
    // For every pair whose entry id came with its tag: server id, entry id length, entry id.
    void DumpMappings(wchar_t *fileName) override;

    // Ascending server ids.
    const std::map<long, Entry> &Entries() const { return m_entries; }
    ULONG ItemEntryIdTag() const { return m_tags[1]; }
    // The sub-folder name of a server id.
    static std::wstring BlockFolderName(long id);

private:
    IMAPIFolder *OpenBlockFolder(long id);
    bool WriteMapping(long id, Entry &entry);
    void LoadBlockFolder(const SBinary &folderId);

    IMAPIFolder *m_pBase = nullptr;
    ULONG m_tags[3] = {};  // server id, item entry id, mapping entry id
    std::map<long, Entry> m_entries;
    int m_nBufferModel = 0;
};

}  // namespace Korvex::Mapi
