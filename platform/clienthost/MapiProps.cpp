#include "MapiProps.h"

#include "common/HResultError.h"

namespace KvxClient {

using KvxPlatform::HResultError;

const GUID kPsetidCommon = {0x00062008, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID kPsetidAppointment = {0x00062002, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID kPsPublicStrings = {0x00020329, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

PropBuffer GetProp(IMAPIProp *object, ULONG tag)
{
    if (object == nullptr || PROP_ID(tag) == 0) {
        return nullptr;
    }
    LPSPropValue value = nullptr;
    if (FAILED(HrGetOneProp(object, tag, &value))) {
        return nullptr;
    }
    PropBuffer held(value);
    return PROP_TYPE(value->ulPropTag) == PT_ERROR ? nullptr : std::move(held);
}

std::wstring TextProp(IMAPIProp *object, ULONG unicodeTag)
{
    PropBuffer value = GetProp(object, unicodeTag);
    return value && value->Value.lpszW ? std::wstring(value->Value.lpszW) : std::wstring();
}

Bytes BinaryProp(IMAPIProp *object, ULONG tag)
{
    PropBuffer value = GetProp(object, tag);
    return value ? Bytes(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb) : Bytes();
}

long LongProp(IMAPIProp *object, ULONG tag, long fallback)
{
    PropBuffer value = GetProp(object, tag);
    return value ? value->Value.l : fallback;
}

bool BoolProp(IMAPIProp *object, ULONG tag, bool fallback)
{
    PropBuffer value = GetProp(object, tag);
    return value ? value->Value.b != FALSE : fallback;
}

void SetProp(IMAPIProp *object, const SPropValue &value)
{
    LPSPropProblemArray problems = nullptr;
    HResultError::Check(object->SetProps(1, const_cast<SPropValue *>(&value), &problems));
    const bool failed = problems != nullptr && problems->cProblem > 0;
    const HRESULT code = failed ? static_cast<HRESULT>(problems->aProblem[0].scode) : S_OK;
    MAPIFreeBuffer(problems);
    if (failed) {
        throw HResultError(code);
    }
}

namespace {

ULONG TagOfName(IMAPIProp *object, MAPINAMEID &name, ULONG type, bool create)
{
    LPMAPINAMEID names[] = {&name};
    LPSPropTagArray tags = nullptr;
    const HRESULT hr = object->GetIDsFromNames(1, names, create ? MAPI_CREATE : 0, &tags);
    ULONG tag = PR_NULL;
    if (SUCCEEDED(hr) && tags != nullptr && tags->cValues == 1 && PROP_TYPE(tags->aulPropTag[0]) != PT_ERROR) {
        tag = CHANGE_PROP_TYPE(tags->aulPropTag[0], type);
    }
    MAPIFreeBuffer(tags);
    return tag;
}

}  // namespace

ULONG NamedTag(IMAPIProp *object, const GUID &set, LONG id, ULONG type, bool create)
{
    MAPINAMEID name{const_cast<GUID *>(&set), MNID_ID, {}};
    name.Kind.lID = id;
    return TagOfName(object, name, type, create);
}

ULONG NamedTag(IMAPIProp *object, const GUID &set, const wchar_t *text, ULONG type, bool create)
{
    MAPINAMEID name{const_cast<GUID *>(&set), MNID_STRING, {}};
    name.Kind.lpwstrName = const_cast<wchar_t *>(text);
    return TagOfName(object, name, type, create);
}

ComPtr<IUnknown> OpenEntry(IMsgStore *store, const Bytes &entryId, ULONG *type)
{
    ULONG kind = 0;
    ComPtr<IUnknown> object;
    HResultError::Check(store->OpenEntry(static_cast<ULONG>(entryId.size()),
                                         reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(entryId.data())), nullptr,
                                         MAPI_BEST_ACCESS, &kind, object.Put()));
    if (type) {
        *type = kind;
    }
    return object;
}

}  // namespace KvxClient
