#include "Mapi/GuardedWrites.h"

#include <cstring>

#include "Diagnostics/MapiDump.h"
#include "KorvexTrace.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Memory.h"
#include "Mapi/PropRead.h"
#include "ScopedBuffer.h"

namespace Korvex::Mapi {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\GuardedWrites.cpp";

// PR_CHANGE_KEY, which the platform's headers lack.
constexpr ULONG kChangeKeyTag = PROP_TAG(PT_BINARY, 0x65E2);

void PutLittleEndian(BYTE *at, DWORD value)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<BYTE>(value >> (8 * i));
    }
}

}  // namespace

BOOL GenerateChangeKey(IMAPIProp *object, SBinary &out)
{
    const wchar_t *function = L"Korvex::Mapi::GenerateChangeKey";
    if (!object) {
        KVX_RPC_ERROR(function)(L"invalid imapiprop pointer");
        return FALSE;
    }
    Util::ScopedBuffer<SPropValue> value;
    const HRESULT hr = ReadOneProp(object, PR_PARENT_ENTRYID, 0, value);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"GetProps() failed: %x", hr);
        return FALSE;
    }
    if (!value || value->ulPropTag != PR_PARENT_ENTRYID) {
        KVX_RPC_ERROR(function)(L"PT_ERROR returned for PR_PARENT_ENTRYID");
        return FALSE;
    }
    const SBinary &parent = value->Value.bin;
    void *block = nullptr;
    if (FAILED(Memory::AllocateBuffer(parent.cb + 8, &block)) || !block) {
        return FALSE;
    }
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    BYTE *key = static_cast<BYTE *>(block);
    PutLittleEndian(key, now.dwHighDateTime);
    PutLittleEndian(key + 4, now.dwLowDateTime);
    if (parent.cb) {
        std::memcpy(key + 8, parent.lpb, parent.cb);
    }
    out.cb = parent.cb + 8;
    out.lpb = key;
    return TRUE;
}

BOOL UpdateChangeKey(IMAPIProp *object)
{
    const wchar_t *function = L"Korvex::Mapi::UpdateChangeKey";
    if (!IsBESKVX()) {
        return TRUE;
    }
    if (!object) {
        KVX_RPC_ERROR(function)(L"invalid imapiprop pointer");
        return FALSE;
    }
    SPropValue key{};
    key.ulPropTag = kChangeKeyTag;
    if (!GenerateChangeKey(object, key.Value.bin)) {
        KVX_RPC_ERROR(function)(L" could not generate the change key");
        return FALSE;
    }
    Util::ScopedBuffer<BYTE> held(key.Value.bin.lpb);
    const HRESULT hr = object->SetProps(1, &key, nullptr);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"SetProps() failed: %x", hr);
        return FALSE;
    }
    return TRUE;
}

HRESULT WrapSaveChanges(IMAPIProp *object, ULONG flags, BOOL quietOnConflict)
{
    const wchar_t *function = L"Korvex::Mapi::WrapSaveChanges";
    if (!object) {
        KVX_RPC_ERROR(function)(L"invalid imapiprop pointer");
        return E_INVALIDARG;
    }
    if (IsBESKVX() && !UpdateChangeKey(object)) {
        KVX_RPC_ERROR(function)(L"could not update change key");
    }
    DumpSaveChangesFlags(flags);
    const HRESULT hr = object->SaveChanges(flags);
    if (hr != S_OK && !(quietOnConflict && hr == MAPI_E_OBJECT_CHANGED)) {
        KVX_RPC_ERROR(function)(L"Failed to SaveChanges: %08X", hr);
    }
    return hr;
}

}  // namespace Korvex::Mapi
