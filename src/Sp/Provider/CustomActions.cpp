#include "Provider/CustomActions.h"

#include <mapicode.h>
#include <mapiutil.h>

#include "Context/StoreContextManager.h"
#include "IdMap/IdMapper.h"
#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "ScopedInterface.h"
#include "ScopedRowSet.h"

namespace Korvex::Store {

namespace {

using namespace Util::LogBits;

const wchar_t kSource[] = L"src\\Sp\\Provider\\CustomActions.cpp";
// Deeper folder trees than this are not walked further.
constexpr ULONG kMaxFolderDepth = 256;

// All rows of the table with the two columns; null on any failure.
SRowSet *QueryTwoColumns(IMAPITable *table, ULONG serverIdTag)
{
    SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, serverIdTag}};
    if (FAILED(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0))) {
        return nullptr;
    }
    ULONG count = 0;
    if (FAILED(table->GetRowCount(0, &count))) {
        return nullptr;
    }
    SRowSet *rows = nullptr;
    if (FAILED(table->QueryRows(static_cast<LONG>(count), 0, &rows))) {
        return nullptr;
    }
    return rows;
}

}  // namespace

void DumpIdMapper::Execute(const std::wstring &fileName)
{
    CLogBlock block(AreaGeneral, FnInternal, L"DumpIdMapper::Execute", L"");
    IStoreContext *context = nullptr;
    if (!m_pStore || !g_StoreContextManager.GetContextForStore(m_pStore, &context, 0) || !context) {
        TraceVarArgs(true, true, 0, Error, kSource, L"DumpIdMapper::Execute", __LINE__,
                     false)(L"Failed to find context for store");
        return;
    }
    if (Mapi::IdMapper *mapper = context->GetIdMapper()) {
        std::wstring name = fileName;
        mapper->DumpMappings(name.data());
    }
    context->Release();
}

DumpIdsRecursive::~DumpIdsRecursive()
{
    if (m_hFile != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hFile);
    }
}

void DumpIdsRecursive::Execute(const std::wstring &fileName)
{
    CLogBlock block(AreaGeneral, FnInternal, L"DumpIdsRecursive::Execute", L"");
    if (!m_pStore) {
        return;
    }
    Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_pStore);
    m_ulServerIdTag = NAMED_PROP(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG, names);
    m_hFile = CreateFileW(fileName.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE) {
        return;
    }
    if (IMAPIFolder *root = Mapi::GetRootFolder(m_pStore)) {
        Util::ScopedInterface<IMAPIFolder> held(root);
        DumpFolderTree(root, 0);
    }
    CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
}

void DumpIdsRecursive::WriteRecord(LONG serverId, const SBinary &entryId)
{
    const ULONG length = entryId.cb;
    DWORD written = 0;
    WriteFile(m_hFile, &serverId, sizeof(serverId), &written, nullptr);
    WriteFile(m_hFile, &length, sizeof(length), &written, nullptr);
    if (length) {
        WriteFile(m_hFile, entryId.lpb, length, &written, nullptr);
    }
}

void DumpIdsRecursive::DumpFolderTree(IMAPIFolder *folder, ULONG depth)
{
    if (depth >= kMaxFolderDepth) {
        return;
    }
    Util::ScopedInterface<IMAPITable> table;
    if (FAILED(folder->GetHierarchyTable(MAPI_UNICODE, table.Out())) || !table) {
        return;
    }
    Util::ScopedRowSet rows(QueryTwoColumns(table.Get(), m_ulServerIdTag));
    if (!rows) {
        return;
    }
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SRow &row = rows->aRow[i];
        if (row.cValues < 2 || row.lpProps[0].ulPropTag != PR_ENTRYID) {
            continue;
        }
        const SBinary &entryId = row.lpProps[0].Value.bin;
        WriteRecord(row.lpProps[1].Value.l, entryId);
        ULONG type = 0;
        Util::ScopedInterface<IUnknown> child;
        if (FAILED(m_pStore->OpenEntry(entryId.cb, reinterpret_cast<LPENTRYID>(entryId.lpb), nullptr, MAPI_MODIFY,
                                       &type, child.Out())) ||
            !child || type != MAPI_FOLDER) {
            continue;
        }
        auto *subFolder = static_cast<IMAPIFolder *>(child.Get());
        DumpMessages(subFolder);
        DumpFolderTree(subFolder, depth + 1);
    }
}

void DumpIdsRecursive::DumpMessages(IMAPIFolder *folder)
{
    Util::ScopedInterface<IMAPITable> table;
    if (FAILED(folder->GetContentsTable(MAPI_UNICODE, table.Out())) || !table) {
        return;
    }
    Util::ScopedRowSet rows(QueryTwoColumns(table.Get(), m_ulServerIdTag));
    if (!rows) {
        return;
    }
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SRow &row = rows->aRow[i];
        if (row.cValues >= 2 && row.lpProps[0].ulPropTag == PR_ENTRYID && row.lpProps[1].ulPropTag == m_ulServerIdTag) {
            WriteRecord(row.lpProps[1].Value.l, row.lpProps[0].Value.bin);
        }
    }
}

ICustomAction *CreateCustomAction(int number, IMsgStore *store)
{
    switch (number) {
        case 0:
            return new DumpIdMapper(store);
        case 1:
            return new DumpIdsRecursive(store);
        default:
            return nullptr;
    }
}

}  // namespace Korvex::Store
