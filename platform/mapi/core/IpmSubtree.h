// HrValidateIPMSubtree: makes sure a store has its IPM subtree and the standard folders below it,
// creating the missing ones, and records their entry ids where clients look for them: Outbox,
// Sent Items and Deleted Items on the store, the Inbox as the receive folder of "IPM", and the
// folders of the full tree (Calendar, Contacts, Drafts, Journal, Notes, Tasks) on the root folder
// and the Inbox.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <string>
#include <vector>

namespace KvxMapi {

class IpmSubtree {
public:
    struct Folder {
        ULONG tag;           // the entry-id property that names it; 0 for the Inbox
        const wchar_t *name;
        const wchar_t *containerClass;  // null: none
        bool onStore;        // the tag lives on the store (else on the root folder and the Inbox)
    };
    // The folders of the tree: with full, also those of the full IPM tree.
    static std::vector<Folder> Folders(bool full);

    explicit IpmSubtree(IMsgStore *store) : m_store(store) {}
    // Checks and creates; the entry ids of the folders that carry a tag, in the order of
    // Folders(full), after the subtree's own. Throws HResultError.
    std::vector<std::pair<ULONG, std::vector<BYTE>>> Validate(bool full);

private:
    std::vector<BYTE> EnsureSubtree();
    std::vector<BYTE> EnsureFolder(IMAPIFolder *ipm, const Folder &folder, IMAPIProp *holder);

    IMsgStore *m_store;
};

}  // namespace KvxMapi
