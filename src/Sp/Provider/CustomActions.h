// The diagnostic actions a support engineer starts through the store's 0x661C001F property: 0
// dumps what the store's id mapper holds, 1 walks the store's folders and writes every stamped
// folder and message as a record (32-bit server id, 32-bit length, entry id bytes) into a file.
//   std::unique_ptr<ICustomAction> action(CreateCustomAction(1, innerStore));
//   if (action) action->Execute(path);
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <string>

namespace Korvex::Store {

class ICustomAction {
public:
    virtual ~ICustomAction() = default;
    virtual void Execute(const std::wstring &argument) = 0;
};

class DumpIdMapper : public ICustomAction {
public:
    explicit DumpIdMapper(IMsgStore *store) : m_pStore(store) {}
    void Execute(const std::wstring &fileName) override;

private:
    IMsgStore *m_pStore;
};

class DumpIdsRecursive : public ICustomAction {
public:
    explicit DumpIdsRecursive(IMsgStore *store) : m_pStore(store) {}
    ~DumpIdsRecursive() override;
    void Execute(const std::wstring &fileName) override;

private:
    // Each folder below folder: its record, its messages' records, then its own sub-folders.
    void DumpFolderTree(IMAPIFolder *folder, ULONG depth);
    void DumpMessages(IMAPIFolder *folder);
    void WriteRecord(LONG serverId, const SBinary &entryId);

    IMsgStore *m_pStore;
    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    ULONG m_ulServerIdTag = 0;
};

// The action of that number over the store (not owned), or null for an unknown number.
ICustomAction *CreateCustomAction(int number, IMsgStore *store);

}  // namespace Korvex::Store
