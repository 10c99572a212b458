/*
 * Copies the pairs of two older id maps into the item map through its backend's Put, behind a
 * progress dialog. MigrateIdMapper reads each pair back and deletes the old folder only if all of
 * them are found. MigrateMsgMapperToFileMapper builds its own item mapper, feeds it the item
 * entries and destroys it before returning.
 */
#include "IdMap/IdMapMigration.h"

#include <mapitags.h>

#include <memory>
#include <vector>

#include "IdMap/IIdMapperImpl.h"
#include "IdMap/IdMapper.h"
#include "IdMap/IdMapper_Old.h"
#include "IdMap/IdmLayout.h"
#include "IdMap/MsgMapper.h"
#include "KorvexTrace.h"
#include "Locale/KorvexLocale.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/Memory.h"
#include "ScopedInterface.h"
#include "Ui/Progress/GenericProgressDlg.h"

namespace Korvex::Mapi {

namespace {

using Util::LogBits::AreaGeneral;
using Util::LogBits::General;

const wchar_t kSource[] = L"src\\Korvex\\IdMap\\IdMapMigration.cpp";
const wchar_t kOld[] = L"Korvex::Mapi::MigrateIdMapper";
// DEL_FOLDERS and bit 0: the old folder with its message and whatever it holds.
constexpr ULONG kDeleteFlags = 5;

// The backend holds id with the local id of eid.
bool Recorded(IIdMapperImpl *backend, long id, const SBinary &eid)
{
    ULONG cb = 0;
    BYTE *held = nullptr;
    if (!backend->Get(id, &cb, &held)) {
        return false;
    }
    // Only the four bytes at offset 20 are compared, and an id of another length than 24 counts as
    // not recorded. The comparison has to come before the buffer is freed.
    const bool same = cb == 24 && eid.cb == 24 && Idm::ReadU32(held + 20) == Idm::ReadU32(eid.lpb + 20);
    Memory::FreeBuffer(held);
    return same;
}

}  // namespace

// A null mapper, or one without a backend, moves nothing: each pair is warned about and the folder
// stays.
void MigrateIdMapper(IMsgStore *store, IdMapper *mapper)
{
    // An SBinary is just a length and a pointer, so the list does not own the entry id bytes. Keep
    // this object alive until the loop is done.
    IdMapper_Old old(store);
    old.Load();
    const std::vector<std::pair<long, SBinary>> pairs = old.Pairs();
    // Without pairs no dialog appears, and the old folder is left as it is.
    if (pairs.empty()) {
        return;
    }
    const int count = static_cast<int>(pairs.size());
    KVX_RPC_COMMENT(AreaGeneral, General)(L"Migrating id mapper: %d items", count);
    Util::GenericProgressDlg dialog;
    dialog.Create();
    Sleep(500);
    dialog.SetMessage(L"Applying performance improvements.  Do not shutdown outlook.");
    dialog.SetPos(0);
    dialog.SetStep(10);
    dialog.SetRange(0, count);
    IIdMapperImpl *backend = mapper ? mapper->Backend() : nullptr;
    bool all = backend != nullptr;
    int done = 0;
    for (const auto &[id, eid] : pairs) {
        if (backend) {
            backend->Put(id, eid.cb, eid.lpb, 1);
        }
        // Put returns nothing, so reading the pair back is the only way to learn whether it was
        // stored.
        if (!backend || !Recorded(backend, id, eid)) {
            KVX_RPC_WARNING(kOld)(L"Migrating id mapper: %d was not recorded", id);
            all = false;
        }
        // The bar moves 10 for every tenth pair: 25 pairs give two steps and stop at 20, and the
        // SetPos after the loop fills the rest.
        if (++done % 10 == 0) {
            dialog.StepIt();
        }
    }
    dialog.SetPos(count);
    // A pair left out is migrated again at the next start; pairs already in the map change nothing.
    if (!all) {
        KVX_RPC_WARNING(kOld)(L"Not every pair was recorded; the old id mapper folder is kept");
        return;
    }
    KVX_RPC_COMMENT(AreaGeneral, General)(L"calling WrapDeleteFolder()");
    std::vector<BYTE> folderId = old.FolderEntryId();
    Util::ScopedInterface<IMAPIFolder> root(GetRootFolder(store));
    // The pairs are already in the new map here; a folder that stays behind only means that a
    // later run puts them again.
    if (!root || folderId.empty()) {
        KVX_RPC_ERROR(kOld)(L"could not open the root folder to delete the old id mapper folder.");
        return;
    }
    WrapDeleteFolder(root.Get(), static_cast<ULONG>(folderId.size()), reinterpret_cast<ENTRYID *>(folderId.data()), 0,
                     nullptr, kDeleteFlags);
}

HRESULT MigrateMsgMapperToFileMapper(IMsgStore *store)
{
    KVX_RPC_COMMENT(AreaGeneral, General)(L"Migrating id mapper: loading old data");
    Util::GenericProgressDlg dialog;
    dialog.Create();
    Sleep(500);
    dialog.SetMessage(Util::GetLocalizedString(L"IDMAP_LOADING"));
    // The bar runs without a range until the number of old entries is known.
    dialog.SetMarqueeMode(true);
    int count = 0;
    {
        MsgMapper old(store);
        // Without the second store object: the file name carries no display name.
        auto items = std::make_unique<IdMapper>(nullptr, store, IdMapper::IMT_ITEMS);
        count = static_cast<int>(old.Size());
        IIdMapperImpl *backend = items->Backend();
        if (count && backend) {
            KVX_RPC_COMMENT(AreaGeneral, General)(L"Migrating id mapper: %d items", count);
            dialog.SetMarqueeMode(false);
            dialog.SetMessage(Util::GetLocalizedString(L"IDMAP_APPLY_PERF"));
            dialog.SetPos(0);
            dialog.SetStep(100);
            dialog.SetRange(0, count);
            Sleep(200);
            int done = 0;
            for (const auto &[id, entry] : old.Entries()) {
                // Entries stored under another tag are skipped, but they still count towards the
                // progress.
                if (entry.itemTag == old.ItemEntryIdTag()) {
                    // Put takes a writable pointer while the entries are const here, so each id is
                    // copied first.
                    std::vector<BYTE> eid = entry.itemEntryId;
                    backend->Put(id, static_cast<ULONG>(eid.size()), eid.data(), 1);
                }
                if (++done % 100 == 0) {
                    dialog.StepIt();
                }
            }
        }
        dialog.SetPos(count);
        // The item map first: its destruction confirms its records and stores the count.
        items.reset();
    }
    return S_OK;
}

}  // namespace Korvex::Mapi
