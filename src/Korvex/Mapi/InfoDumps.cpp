#include "Mapi/InfoDumps.h"

#include <string>

#include "Base/StringUtil.h"
#include "KorvexTrace.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/Memory.h"
#include "Mapi/PropRead.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"

namespace Korvex::Mapi {

namespace {

using Util::ScopedBuffer;
using Util::ScopedInterface;
using Util::LogBits::AreaMAPI;
using Util::LogBits::General;

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\InfoDumps.cpp";
const wchar_t kFolderDump[] = L"Korvex::Mapi::DumpFolderInfo";
const wchar_t kMessageDump[] = L"Korvex::Mapi::DumpMessageInfo";
const wchar_t kStoreDump[] = L"Korvex::Mapi::DumpStoreInfo";
const wchar_t kEntryDump[] = L"Korvex::Mapi::DumpPropInfoEntryID";
const wchar_t kFrame[] = L"++++++++++++++++++++++++++++++++";

#define KVX_INFO_LINE KVX_RPC_COMMENT(AreaMAPI, General)

void FramedWarning(const wchar_t *function, const wchar_t *format, HRESULT hr = S_OK)
{
    KVX_RPC_WARNING(function)(L"%s", kFrame);
    KVX_RPC_WARNING(function)(format, hr);
    KVX_RPC_WARNING(function)(L"%s", kFrame);
}

std::wstring Hex(const SBinary &bytes)
{
    wchar_t *text = nullptr;
    Util::HexEncode(bytes.lpb, bytes.cb, text);
    std::wstring hex = text ? text : L"";
    Util::SafeDelete(text);
    return hex;
}

// The value at i when it came back as the tag asked for (not as an error).
const SPropValue *Present(const SPropValue *values, ULONG count, ULONG i, ULONG tag)
{
    return values && i < count && values[i].ulPropTag == tag ? &values[i] : nullptr;
}

const wchar_t *TextOf(const SPropValue *value)
{
    return value && value->Value.lpszW ? value->Value.lpszW : L"";
}

// The object's properties of the tags in one GetProps; the result, with the values held.
HRESULT ReadSet(IMAPIProp *object, const ULONG *tags, ULONG count, ScopedBuffer<SPropValue> &values, ULONG &got)
{
    SPropTagArray *array = nullptr;
    void *block = nullptr;
    if (FAILED(Memory::AllocateBuffer(CbNewSPropTagArray(count), &block)) || !block) {
        return E_OUTOFMEMORY;
    }
    ScopedBuffer<SPropTagArray> held(static_cast<SPropTagArray *>(block));
    array = held.Get();
    array->cValues = count;
    for (ULONG i = 0; i < count; ++i) {
        array->aulPropTag[i] = tags[i];
    }
    SPropValue *read = nullptr;
    got = 0;
    const HRESULT hr = object->GetProps(array, 0, &got, &read);
    values.Attach(read);
    return hr;
}

void ParentAndStoreNames(const SPropValue *parentId, IMsgStore *store, const wchar_t *function)
{
    if (parentId) {
        ULONG type = 0;
        IUnknown *opened = nullptr;
        const HRESULT hr = store->OpenEntry(parentId->Value.bin.cb, reinterpret_cast<ENTRYID *>(parentId->Value.bin.lpb),
                                            nullptr, MAPI_BEST_ACCESS, &type, &opened);
        ScopedInterface<IMAPIProp> parent(reinterpret_cast<IMAPIProp *>(opened));
        if (FAILED(hr) || !parent) {
            ProcessLastError(store, hr, function, __LINE__);
        } else {
            ScopedBuffer<SPropValue> name;
            const HRESULT read = ReadOneProp(parent.Get(), PR_DISPLAY_NAME_W, MAPI_UNICODE, name);
            if (name) {
                KVX_INFO_LINE(L"parent folder name: %s", TextOf(name.Get()));
            } else {
                ProcessLastError(parent.Get(), FAILED(read) ? read : MAPI_E_NOT_FOUND, function, __LINE__);
            }
        }
    }
    ScopedBuffer<SPropValue> name;
    const HRESULT read = ReadOneProp(store, PR_DISPLAY_NAME_W, MAPI_UNICODE, name);
    if (name) {
        KVX_INFO_LINE(L"store name: %s", TextOf(name.Get()));
    } else {
        ProcessLastError(store, FAILED(read) ? read : MAPI_E_NOT_FOUND, function, __LINE__);
    }
}

void FolderLines(IMAPIProp *folder, IMsgStore *store, int withNames)
{
    if (!folder) {
        FramedWarning(kFolderDump, L"cannot dump folder info due to lack of prop pointer");
        return;
    }
    const ULONG tags[] = {PR_CONTAINER_CLASS_W, PR_ENTRYID, PR_DISPLAY_NAME_W, PR_PARENT_ENTRYID};
    ScopedBuffer<SPropValue> values;
    ULONG count = 0;
    const HRESULT hr = ReadSet(folder, tags, 4, values, count);
    if (FAILED(hr) || !values) {
        FramedWarning(kFolderDump, L"cannot dump folder info because GetProps() failed, hr: %x", hr);
        ProcessLastError(folder, hr, kFolderDump, __LINE__);
        return;
    }
    const SPropValue *entryId = Present(values.Get(), count, 1, PR_ENTRYID);
    if (!entryId) {
        FramedWarning(kFolderDump, L"could not retrieve the folder entry id");
        return;
    }
    KVX_INFO_LINE(L"%s", kFrame);
    KVX_INFO_LINE(L"EID: %s", Hex(entryId->Value.bin).c_str());
    KVX_INFO_LINE(L"interface address: %p", folder);
    if (const SPropValue *kind = Present(values.Get(), count, 0, PR_CONTAINER_CLASS_W)) {
        KVX_INFO_LINE(L"container class: %s", TextOf(kind));
    }
    if (const SPropValue *name = Present(values.Get(), count, 2, PR_DISPLAY_NAME_W)) {
        KVX_INFO_LINE(L"PR_DISPLAY_NAME: %s", TextOf(name));
    }
    if (withNames) {
        if (store) {
            ParentAndStoreNames(Present(values.Get(), count, 3, PR_PARENT_ENTRYID), store, kFolderDump);
        } else {
            KVX_RPC_WARNING(kFolderDump)(L"cannot dump the rest of the folder info due to lack of store pointer");
        }
    }
    KVX_INFO_LINE(L"%s", kFrame);
}

}  // namespace

void DumpFolderInfo(IMAPIProp *folder, IMsgStore *store, const char *, int withNames)
{
    if (g_logger.GetLogDetailCmntFolderInfo()) {
        FolderLines(folder, store, withNames);
    }
}

void DumpStoreInfo(IMsgStore *store, const char *)
{
    if (!g_logger.GetLogDetailCmntStoreInfo()) {
        return;
    }
    if (!store) {
        FramedWarning(kStoreDump, L"cannot dump store info due to lack of store pointer");
        return;
    }
    KVX_INFO_LINE(L"%s", kFrame);
    KVX_INFO_LINE(L"interface address: %p", store);
    ScopedBuffer<SPropValue> name;
    const HRESULT read = ReadOneProp(store, PR_DISPLAY_NAME_W, MAPI_UNICODE, name);
    if (name) {
        KVX_INFO_LINE(L"store name: %s", TextOf(name.Get()));
    } else {
        ProcessLastError(store, FAILED(read) ? read : MAPI_E_NOT_FOUND, kStoreDump, __LINE__);
    }
    KVX_INFO_LINE(L"%s", kFrame);
}

void DumpMessageInfo(IMAPIProp *object, IMsgStore *store, const char *caption)
{
    if (!g_logger.GetLogDetailCmntMsgInfo()) {
        return;
    }
    if (!object) {
        FramedWarning(kMessageDump, L"cannot dump message info due to lack of prop pointer");
        return;
    }
    const ULONG tags[] = {PR_MESSAGE_CLASS_W, PR_ENTRYID, PR_DISPLAY_NAME_W,
                          PR_SUBJECT_W,       PR_PARENT_ENTRYID, PR_OBJECT_TYPE};
    ScopedBuffer<SPropValue> values;
    ULONG count = 0;
    const HRESULT hr = ReadSet(object, tags, 6, values, count);
    if (FAILED(hr) || !values) {
        FramedWarning(kMessageDump, L"cannot dump message info because GetProps() failed, hr: %x", hr);
        ProcessLastError(object, hr, kMessageDump, __LINE__);
        return;
    }
    if (const SPropValue *type = Present(values.Get(), count, 5, PR_OBJECT_TYPE)) {
        if (type->Value.l == MAPI_FOLDER) {
            DumpFolderInfo(object, store, caption, TRUE);
            return;
        }
        if (type->Value.l == MAPI_STORE) {
            DumpStoreInfo(store, caption);
            return;
        }
    }
    const SPropValue *entryId = Present(values.Get(), count, 1, PR_ENTRYID);
    if (!entryId) {
        FramedWarning(kMessageDump, L"could not retrieve the message entry id");
        return;
    }
    KVX_INFO_LINE(L"%s", kFrame);
    KVX_INFO_LINE(L"EID: %s", Hex(entryId->Value.bin).c_str());
    KVX_INFO_LINE(L"interface address: %p", object);
    if (const SPropValue *kind = Present(values.Get(), count, 0, PR_MESSAGE_CLASS_W)) {
        KVX_INFO_LINE(L"message class: %s", TextOf(kind));
    }
    if (const SPropValue *name = Present(values.Get(), count, 2, PR_DISPLAY_NAME_W)) {
        KVX_INFO_LINE(L"PR_DISPLAY_NAME: %s", TextOf(name));
    }
    if (const SPropValue *subject = Present(values.Get(), count, 3, PR_SUBJECT_W)) {
        KVX_INFO_LINE(L"PR_SUBJECT: %s", TextOf(subject));
    }
    if (store) {
        ParentAndStoreNames(Present(values.Get(), count, 4, PR_PARENT_ENTRYID), store, kMessageDump);
    }
    KVX_INFO_LINE(L"%s", kFrame);
}

void DumpPropInfoEntryID(const SBinary &entryId, IMsgStore *store, const char *caption)
{
    if (!store) {
        FramedWarning(kEntryDump, L"cannot dump prop info due to lack of store pointer");
        return;
    }
    const std::wstring hex = Hex(entryId);
    ULONG type = 0;
    IUnknown *opened = nullptr;
    const HRESULT hr = store->OpenEntry(entryId.cb, reinterpret_cast<ENTRYID *>(entryId.lpb), nullptr, MAPI_BEST_ACCESS,
                                        &type, &opened);
    ScopedInterface<IMAPIProp> object(reinterpret_cast<IMAPIProp *>(opened));
    if (FAILED(hr) || !object) {
        KVX_RPC_WARNING(kEntryDump)(L"(%s) could not open object, hr: %x", hex.c_str(), hr);
        ProcessLastError(store, hr, kEntryDump, __LINE__);
        return;
    }
    if (type == MAPI_FOLDER) {
        DumpFolderInfo(object.Get(), store, caption, TRUE);
    } else {
        DumpMessageInfo(object.Get(), store, caption);
    }
}

}  // namespace Korvex::Mapi
