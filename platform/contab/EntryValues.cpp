#include "EntryValues.h"

#include "ContactRows.h"
#include "common/HResultError.h"

#include <mapicode.h>
#include <mapitags.h>
#include <mapix.h>

namespace KvxContab {

using KvxPlatform::ComPtr;
using KvxPlatform::HResultError;

namespace {

const std::vector<ULONG> kEntryColumns = {
    PR_ENTRYID,         PR_RECORD_KEY,  PR_DISPLAY_NAME_W, PR_TRANSMITABLE_DISPLAY_NAME_W, PR_NORMALIZED_SUBJECT_W,
    PR_EMAIL_ADDRESS_W, PR_ADDRTYPE_W,  PR_OBJECT_TYPE,    PR_DISPLAY_TYPE,                PR_SEARCH_KEY,
    PR_ORIGINAL_ENTRYID, PR_ORIGINAL_DISPLAY_NAME_W};

struct Buffer {
    void *p = nullptr;
    ~Buffer() { MAPIFreeBuffer(p); }
};

}  // namespace

ComPtr<IMAPIProp> EntryValues::FromItem(IMessage *item, ULONG slot, const Key &container)
{
    ContactRows rows(ContactSchema::Resolve(item), kEntryColumns, container);
    const auto &wanted = rows.ItemColumns();
    std::vector<BYTE> tagBuffer(CbNewSPropTagArray(wanted.size()));
    auto *tags = reinterpret_cast<LPSPropTagArray>(tagBuffer.data());
    tags->cValues = static_cast<ULONG>(wanted.size());
    std::copy(wanted.begin(), wanted.end(), tags->aulPropTag);
    ULONG count = 0;
    Buffer read;
    HResultError::Check(item->GetProps(tags, MAPI_UNICODE, &count, reinterpret_cast<LPSPropValue *>(&read.p)));
    std::vector<LPSPropValue> made;
    rows.Append(static_cast<LPSPropValue>(read.p), count, made, slot);
    if (made.empty()) {
        throw HResultError(MAPI_E_NOT_FOUND);
    }
    Buffer row;
    row.p = made.front();
    for (size_t i = 1; i < made.size(); ++i) {
        MAPIFreeBuffer(made[i]);
    }
    ULONG allCount = 0;
    Buffer all;
    HResultError::Check(item->GetProps(nullptr, MAPI_UNICODE, &allCount, reinterpret_cast<LPSPropValue *>(&all.p)));
    PropList values;
    const auto *own = static_cast<const SPropValue *>(all.p);
    for (ULONG i = 0; i < allCount; ++i) {
        const ULONG type = PROP_TYPE(own[i].ulPropTag);
        // Named properties of the store are not the address book's (see ContactRows).
        if (type != PT_ERROR && type != PT_OBJECT && PROP_ID(own[i].ulPropTag) < 0x8000) {
            values.Value(own[i]);
        }
    }
    const auto *computed = static_cast<const SPropValue *>(row.p);
    for (ULONG i = 0; i < rows.ColumnCount(); ++i) {
        if (PROP_TYPE(computed[i].ulPropTag) != PT_ERROR) {
            values.Value(computed[i]);
        }
    }
    const SPropValue *type = values.Find(PROP_ID(PR_OBJECT_TYPE));
    if (type && type->Value.l == MAPI_DISTLIST) {
        values.Long(PROP_ID(PR_CONTAINER_FLAGS), AB_RECIPIENTS | AB_UNMODIFIABLE);
    }
    return values.ReadOnly();
}

void EntryValues::OneOff(PropList &values, const std::vector<BYTE> &entryId, const OneOffId &oneOff)
{
    const std::wstring &name = oneOff.name.empty() ? oneOff.address : oneOff.name;
    const std::wstring type = oneOff.addressType.empty() ? L"SMTP" : oneOff.addressType;
    values.Bytes(PROP_ID(PR_ENTRYID), entryId)
        .Bytes(PROP_ID(PR_RECORD_KEY), entryId)
        .Text(PROP_ID(PR_DISPLAY_NAME_W), name)
        .Text(PROP_ID(PR_TRANSMITABLE_DISPLAY_NAME_W), name)
        .Text(PROP_ID(PR_ADDRTYPE_W), type)
        .Text(PROP_ID(PR_EMAIL_ADDRESS_W), oneOff.address)
        .Text(PROP_ID(PR_ORIGINAL_DISPLAY_NAME_W), oneOff.address)
        .Long(PROP_ID(PR_OBJECT_TYPE), MAPI_MAILUSER)
        .Long(PROP_ID(PR_DISPLAY_TYPE), DT_MAILUSER)
        .Bytes(PROP_ID(PR_SEARCH_KEY), ContactRows::SearchKey(type, oneOff.address));
}

ComPtr<IMAPIProp> EntryValues::FromOneOff(const std::vector<BYTE> &entryId, const OneOffId &oneOff)
{
    PropList values;
    OneOff(values, entryId, oneOff);
    return values.ReadOnly();
}

}  // namespace KvxContab
