// The migration steps of the local store, one function per version (MigrationSteps.cpp and
// MigrationWalks.cpp), and what they share.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <functional>
#include <initializer_list>
#include <vector>
#include <string>

#include "Logging/TraceVarArgs.h"

namespace Korvex::Mapi {
class NamedProps;
}

namespace Korvex::Sync::Migration {

TraceVarArgs Comment();
TraceVarArgs Error(const wchar_t *function, int line);

HRESULT migrate_to_1_1(IMsgStore *store);
HRESULT migrate_to_1_2(IMsgStore *store);
HRESULT migrate_to_1_3(IMsgStore *store);
HRESULT migrate_to_1_5_0_0(IMsgStore *store);
HRESULT migrate_to_1_5_0_1(IMsgStore *store);
HRESULT migrate_to_1_6_0_0(IMsgStore *store);
HRESULT migrate_to_1_6_1_0(IMsgStore *store);
HRESULT migrate_to_1_7_0_0(IMsgStore *store);
HRESULT migrate_to_1_7_0_1(IMsgStore *store);
HRESULT migrate_to_1_7_0_2(IMsgStore *store);
HRESULT migrate_to_1_7_0_3(IMsgStore *store);
HRESULT migrate_to_1_8_0_0(IMsgStore *store);
HRESULT migrate_to_1_8_0_1(IMsgStore *store);

// ---- What the steps share (MigrationWalks.cpp).
Mapi::NamedProps *Names(IMsgStore *store);
ULONG Named(IMsgStore *store, int index, ULONG type);
HRESULT SetStoreFlag(IMsgStore *store, int index);
// The folder of an entry id property of the store (PR_IPM_SUBTREE_ENTRYID), or the root (none);
// the caller releases it.
HRESULT OpenStoreFolder(IMsgStore *store, ULONG entryIdTag, bool modify, IMAPIFolder **folder);
std::wstring TextProp(IMAPIProp *object, ULONG tag);
bool LongProp(IMAPIProp *object, ULONG tag, long &value);

// Visits the folder and, depth first in table order, every folder below it (a folder's children
// are listed when its PR_SUBFOLDERS is set); the visitor gets each folder and its parent (null for
// the first). A visitor's failure is logged and the walk goes on.
using FolderVisitor = std::function<HRESULT(IMAPIFolder *folder, IMAPIFolder *parent, const std::wstring &name)>;
void WalkFolderTree(IMAPIFolder *start, bool includeStart, bool modify, const FolderVisitor &visit);
int CountSubfolders(IMAPIFolder *start);

// The rows of a folder's contents that match the restriction (null: all), with the columns, a
// hundred at a time; false ends the reading. Failures are logged with the table call.
using RowVisitor = std::function<bool(const SRow &row)>;
HRESULT ForEachItem(IMAPIFolder *folder, const SPropTagArray *columns, SRestriction *restriction,
                    const RowVisitor &visit);

// Each message of the folder that matches the restriction, opened for modification.
using MessageVisitor = std::function<void(IMessage *message)>;
HRESULT ForEachMatchingMessage(IMAPIFolder *folder, SRestriction *restriction, const MessageVisitor &visit);

// A restriction on PR_MESSAGE_CLASS equal to one of the classes, ignoring case; it keeps the texts.
class ClassRestriction {
public:
    explicit ClassRestriction(std::initializer_list<const wchar_t *> classes);
    SRestriction *Get() { return &m_root; }
    // The class restriction and, besides it, another one (all must hold).
    SRestriction *And(SRestriction *other);

private:
    std::vector<std::wstring> m_classes;
    std::vector<SPropValue> m_values;
    std::vector<SRestriction> m_each;
    SRestriction m_root{};
    SRestriction m_both[2]{};
    SRestriction m_and{};
};

// Whether the object already has a pending change record of the operation (0 create, 3 edit).
bool HasPendingRecord(IMsgStore *store, IMAPIFolder *folder, const SBinary &objectEid, int operation);

// A progress window for one step: counted (range 0 to count) or a marquee with one message.
class StepProgress {
public:
    StepProgress();
    ~StepProgress();
    StepProgress(const StepProgress &) = delete;
    StepProgress &operator=(const StepProgress &) = delete;
    void Counted(int count);
    void Marquee(const std::wstring &message);
    void Step(const std::wstring &message);

private:
    void *m_dialog;
};

}  // namespace Korvex::Sync::Migration
