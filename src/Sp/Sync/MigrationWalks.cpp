// What the migration steps share: named tags, store flags, folder walks, contents reads, class
// restrictions, the pending-record check and the progress window.
#include "Sync/MigrationSteps.h"

#include <mapiutil.h>

#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/TableRows.h"
#include "ScopedBuffer.h"
#include "Mapi/Memory.h"
#include "ScopedInterface.h"
#include "ScopedRowSet.h"
#include "Sync/ChangeList.h"
#include "Sync/ChangeManager.h"
#include "Sync/ChangeRecord.h"
#include "Sync/SynchronizerLog.h"
#include "Ui/Progress/GenericProgressDlg.h"

namespace Korvex::Sync::Migration {

namespace {

const wchar_t kSource[] = L"src\\Sp\\Sync\\MigrationWalks.cpp";
constexpr LONG kRowsAtOnce = 100;
// How long a new progress window is given to appear.
constexpr DWORD kProgressSettleMs = 500;

}  // namespace

TraceVarArgs Comment() { return SynchronizerLog::Comment(); }
TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }

Mapi::NamedProps *Names(IMsgStore *store)
{
    return store ? Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store) : nullptr;
}

ULONG Named(IMsgStore *store, int index, ULONG type)
{
    Mapi::NamedProps *names = Names(store);
    return names ? Mapi::NAMED_PROP(static_cast<Mapi::NamedProps::PropIdx>(index), type, names)
                 : PROP_TAG(PT_ERROR, 0);
}

HRESULT SetStoreFlag(IMsgStore *store, int index)
{
    SPropValue value{};
    value.ulPropTag = Named(store, index, PT_BOOLEAN);
    value.Value.b = TRUE;
    HRESULT hr = PROP_TYPE(value.ulPropTag) == PT_ERROR ? E_FAIL : HrSetOneProp(store, &value);
    if (SUCCEEDED(hr)) {
        hr = store->SaveChanges(KEEP_OPEN_READWRITE);
    }
    return hr;
}

HRESULT OpenStoreFolder(IMsgStore *store, ULONG entryIdTag, bool modify, IMAPIFolder **folder)
{
    *folder = nullptr;
    Util::ScopedBuffer<SPropValue> eid;
    ULONG cb = 0;
    LPENTRYID id = nullptr;
    if (entryIdTag) {
        const HRESULT hr = HrGetOneProp(store, entryIdTag, eid.Out());
        if (FAILED(hr) || !eid || eid->ulPropTag != entryIdTag) {
            return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
        }
        cb = eid->Value.bin.cb;
        id = reinterpret_cast<LPENTRYID>(eid->Value.bin.lpb);
    }
    ULONG type = 0;
    const HRESULT hr = store->OpenEntry(cb, id, &IID_IMAPIFolder, MAPI_BEST_ACCESS | (modify ? MAPI_MODIFY : 0), &type,
                                        reinterpret_cast<LPUNKNOWN *>(folder));
    if (SUCCEEDED(hr) && type != MAPI_FOLDER) {
        (*folder)->Release();
        *folder = nullptr;
        return MAPI_E_INVALID_ENTRYID;
    }
    return hr;
}

std::wstring TextProp(IMAPIProp *object, ULONG tag)
{
    Util::ScopedBuffer<SPropValue> value;
    if (SUCCEEDED(HrGetOneProp(object, tag, value.Out())) && value && value->ulPropTag == tag && value->Value.lpszW) {
        return value->Value.lpszW;
    }
    return std::wstring();
}

bool LongProp(IMAPIProp *object, ULONG tag, long &value)
{
    Util::ScopedBuffer<SPropValue> read;
    if (SUCCEEDED(HrGetOneProp(object, tag, read.Out())) && read && read->ulPropTag == tag) {
        value = read->Value.l;
        return true;
    }
    return false;
}

namespace {

void WalkChildren(IMAPIFolder *folder, bool modify, const FolderVisitor &visit, int depth)
{
    const wchar_t *function = L"Korvex::Sync::Migration::WalkFolderTree";
    // Deep enough for any real tree; a loop in a damaged store ends here.
    if (depth > 64) {
        return;
    }
    Util::ScopedInterface<IMAPITable> table;
    HRESULT hr = folder->GetHierarchyTable(MAPI_UNICODE, table.Out());
    SizedSPropTagArray(3, columns) = {3, {PR_ENTRYID, PR_SUBFOLDERS, PR_DISPLAY_NAME_W}};
    if (SUCCEEDED(hr)) {
        hr = table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0);
    }
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"could not read the folders below a folder, hr: 0x%x", static_cast<unsigned>(hr));
        return;
    }
    for (;;) {
        Util::ScopedRowSet rows;
        if (FAILED(hr = table->QueryRows(kRowsAtOnce, 0, rows.Out())) || !rows || rows->cRows == 0) {
            break;
        }
        for (ULONG i = 0; i < rows->cRows; ++i) {
            const SPropValue *props = rows->aRow[i].lpProps;
            if (props[0].ulPropTag != PR_ENTRYID) {
                continue;
            }
            const std::wstring name = props[2].ulPropTag == PR_DISPLAY_NAME_W && props[2].Value.lpszW
                                          ? props[2].Value.lpszW
                                          : std::wstring();
            if (!name.empty()) {
                Comment()(L": Processing folder '%s'", name.c_str());
            }
            Util::ScopedInterface<IMAPIFolder> child;
            ULONG type = 0;
            if (FAILED(folder->OpenEntry(props[0].Value.bin.cb, reinterpret_cast<LPENTRYID>(props[0].Value.bin.lpb),
                                         &IID_IMAPIFolder, MAPI_BEST_ACCESS | (modify ? MAPI_MODIFY : 0), &type,
                                         reinterpret_cast<LPUNKNOWN *>(child.Out()))) ||
                !child || type != MAPI_FOLDER) {
                continue;
            }
            const HRESULT visited = visit(child.Get(), folder, name);
            if (FAILED(visited)) {
                Error(function, __LINE__)(L"the folder '%s' was not migrated, hr: 0x%x", name.c_str(),
                                          static_cast<unsigned>(visited));
            }
            if (props[1].ulPropTag == PR_SUBFOLDERS && props[1].Value.b) {
                WalkChildren(child.Get(), modify, visit, depth + 1);
            }
        }
    }
}

}  // namespace

void WalkFolderTree(IMAPIFolder *start, bool includeStart, bool modify, const FolderVisitor &visit)
{
    if (!start) {
        return;
    }
    if (includeStart) {
        const HRESULT hr = visit(start, nullptr, TextProp(start, PR_DISPLAY_NAME_W));
        if (FAILED(hr)) {
            Error(L"Korvex::Sync::Migration::WalkFolderTree", __LINE__)(L"the first folder was not migrated, hr: 0x%x",
                                                                        static_cast<unsigned>(hr));
        }
    }
    WalkChildren(start, modify, visit, 0);
}

int CountSubfolders(IMAPIFolder *start)
{
    int count = 0;
    WalkFolderTree(start, false, false, [&](IMAPIFolder *, IMAPIFolder *, const std::wstring &) {
        ++count;
        return S_OK;
    });
    return count;
}

HRESULT ForEachItem(IMAPIFolder *folder, const SPropTagArray *columns, SRestriction *restriction,
                    const RowVisitor &visit)
{
    const wchar_t *function = L"Korvex::Sync::Migration::ForEachItem";
    Util::ScopedInterface<IMAPITable> table;
    HRESULT hr = folder->GetContentsTable(MAPI_UNICODE, table.Out());
    if (FAILED(hr) || !table) {
        Error(function, __LINE__)(L"Failed to get Contents table. Error 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (FAILED(hr = table->SetColumns(const_cast<LPSPropTagArray>(columns), 0))) {
        Error(function, __LINE__)(L"Failed to Set columns. Error 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    if (restriction && FAILED(hr = table->Restrict(restriction, 0))) {
        Error(function, __LINE__)(L"could not restrict the contents, hr: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    ULONG count = 0;
    if (FAILED(hr = table->GetRowCount(0, &count))) {
        Error(function, __LINE__)(L"Failed to Get row count. Error 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    hr = Mapi::ForEachRow(table.Get(), visit, kRowsAtOnce);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"Failed to query rows. Error 0x%x", static_cast<unsigned>(hr));
    }
    return hr;
}

HRESULT ForEachMatchingMessage(IMAPIFolder *folder, SRestriction *restriction, const MessageVisitor &visit)
{
    SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
    std::vector<std::vector<BYTE>> found;
    const HRESULT read = ForEachItem(folder, reinterpret_cast<LPSPropTagArray>(&columns), restriction, [&](const SRow &row) {
        if (row.lpProps[0].ulPropTag == PR_ENTRYID && row.lpProps[0].Value.bin.cb > 0) {
            const SBinary &b = row.lpProps[0].Value.bin;
            found.emplace_back(b.lpb, b.lpb + b.cb);
        }
        return true;
    });
    // Opened once the table is read: a change to a message does not move the table under the walk.
    for (std::vector<BYTE> &eid : found) {
        Util::ScopedInterface<IMessage> message;
        ULONG type = 0;
        if (SUCCEEDED(folder->OpenEntry(static_cast<ULONG>(eid.size()), reinterpret_cast<LPENTRYID>(eid.data()),
                                        &IID_IMessage, MAPI_MODIFY, &type, reinterpret_cast<LPUNKNOWN *>(message.Out()))) &&
            message && type == MAPI_MESSAGE) {
            visit(message.Get());
        }
    }
    return read;
}

ClassRestriction::ClassRestriction(std::initializer_list<const wchar_t *> classes) : m_classes(classes.begin(), classes.end())
{
    m_values.resize(m_classes.size());
    m_each.resize(m_classes.size());
    for (size_t i = 0; i < m_classes.size(); ++i) {
        m_values[i].ulPropTag = PR_MESSAGE_CLASS_W;
        m_values[i].Value.lpszW = m_classes[i].data();
        m_each[i].rt = RES_CONTENT;
        m_each[i].res.resContent.ulFuzzyLevel = FL_FULLSTRING | FL_IGNORECASE;
        m_each[i].res.resContent.ulPropTag = PR_MESSAGE_CLASS_W;
        m_each[i].res.resContent.lpProp = &m_values[i];
    }
    m_root.rt = RES_OR;
    m_root.res.resOr.cRes = static_cast<ULONG>(m_each.size());
    m_root.res.resOr.lpRes = m_each.data();
}

SRestriction *ClassRestriction::And(SRestriction *other)
{
    m_both[0] = m_root;
    m_both[1] = *other;
    m_and.rt = RES_AND;
    m_and.res.resAnd.cRes = 2;
    m_and.res.resAnd.lpRes = m_both;
    return &m_and;
}

bool HasPendingRecord(IMsgStore *store, IMAPIFolder *folder, const SBinary &objectEid, int operation)
{
    ChangeManager changes(store);
    ChangeList *related = changes.GetRelatedChanges(folder, objectEid, FALSE);
    bool found = false;
    for (int i = 0; related && i < related->NumChanges() && !found; ++i) {
        found = related->ChangeAt(i)->ChangeOp() == static_cast<_ChangeOp>(operation);
    }
    delete related;
    return found;
}

StepProgress::StepProgress() : m_dialog(new Util::GenericProgressDlg)
{
    auto *dialog = static_cast<Util::GenericProgressDlg *>(m_dialog);
    dialog->Create();
    Sleep(kProgressSettleMs);
}

StepProgress::~StepProgress() { delete static_cast<Util::GenericProgressDlg *>(m_dialog); }

void StepProgress::Counted(int count)
{
    auto *dialog = static_cast<Util::GenericProgressDlg *>(m_dialog);
    dialog->SetRange(0, count);
    dialog->SetPos(0);
    dialog->SetStep(1);
}

void StepProgress::Marquee(const std::wstring &message)
{
    auto *dialog = static_cast<Util::GenericProgressDlg *>(m_dialog);
    dialog->SetPos(0);
    dialog->SetStep(10);
    dialog->SetRange(0, 100);
    dialog->SetMarqueeMode(true);
    dialog->SetMessage(message.c_str());
}

void StepProgress::Step(const std::wstring &message)
{
    auto *dialog = static_cast<Util::GenericProgressDlg *>(m_dialog);
    dialog->SetMessage(message.c_str());
    dialog->StepIt();
}

}  // namespace Korvex::Sync::Migration
