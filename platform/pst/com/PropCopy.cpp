#include "PropCopy.h"
#include "common/ComPtr.h"

#include <mapicode.h>
#include <mapiguid.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <algorithm>

namespace KvxPst {

using KvxPlatform::ComPtr;

HRESULT PropCopy::Destination(LPCIID lpInterface, void *dest, ComPtr<IMAPIProp> &out)
{
    if (!dest) {
        return MAPI_E_INVALID_PARAMETER;
    }
    const IID &iid = lpInterface ? *lpInterface : IID_IMAPIProp;
    if (iid != IID_IMAPIProp && iid != IID_IMessage && iid != IID_IAttachment && iid != IID_IMAPIFolder &&
        iid != IID_IMAPIContainer && iid != IID_IMsgStore && iid != IID_IMailUser && iid != IID_IMAPIPropData) {
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    }
    auto *unknown = static_cast<IUnknown *>(dest);
    return unknown->QueryInterface(IID_IMAPIProp, reinterpret_cast<void **>(out.Put()));
}

bool PropCopy::Excluded(ULONG tag, const SPropTagArray *exclude)
{
    if (!exclude) {
        return false;
    }
    for (ULONG i = 0; i < exclude->cValues; ++i) {
        if (PROP_ID(exclude->aulPropTag[i]) == PROP_ID(tag)) {
            return true;
        }
    }
    return false;
}

bool PropCopy::NotCopied(ULONG tag)
{
    static const ULONG ids[] = {
        PROP_ID(PR_ENTRYID),          PROP_ID(PR_RECORD_KEY),         PROP_ID(PR_PARENT_ENTRYID),
        PROP_ID(PR_INSTANCE_KEY),     PROP_ID(PR_OBJECT_TYPE),        PROP_ID(PR_STORE_ENTRYID),
        PROP_ID(PR_STORE_RECORD_KEY), PROP_ID(PR_MAPPING_SIGNATURE),  PROP_ID(PR_STORE_SUPPORT_MASK),
        PROP_ID(PR_MDB_PROVIDER),     PROP_ID(PR_ACCESS),             PROP_ID(PR_ACCESS_LEVEL),
        PROP_ID(PR_ATTACH_NUM),       PROP_ID(PR_MESSAGE_SIZE),       PROP_ID(PR_HASATTACH),
        PROP_ID(PR_DISPLAY_TO),       PROP_ID(PR_DISPLAY_CC),         PROP_ID(PR_DISPLAY_BCC),
        PROP_ID(PR_ATTACH_SIZE),      PROP_ID(PR_CONTENT_COUNT),      PROP_ID(PR_CONTENT_UNREAD),
        PROP_ID(PR_ASSOC_CONTENT_COUNT), PROP_ID(PR_SUBFOLDERS),      PROP_ID(PR_ROWID),
        PROP_ID(PR_MESSAGE_RECIPIENTS), PROP_ID(PR_MESSAGE_ATTACHMENTS), PROP_ID(PR_DEPTH)};
    // Objects (recipients, attachments, an embedded message) are copied as parts. PR_ATTACH_DATA_OBJ
    // shares its id with PR_ATTACH_DATA_BIN, which is a value like any other.
    return PROP_TYPE(tag) == PT_OBJECT || std::find(std::begin(ids), std::end(ids), PROP_ID(tag)) != std::end(ids);
}

HRESULT PropCopy::Stream(IMAPIProp *source, IMAPIProp *dest, ULONG tag)
{
    ComPtr<IStream> in, out;
    HRESULT hr = source->OpenProperty(tag, &IID_IStream, STGM_READ, 0, reinterpret_cast<LPUNKNOWN *>(in.Put()));
    if (FAILED(hr)) {
        return hr;
    }
    hr = dest->OpenProperty(tag, &IID_IStream, STGM_READWRITE, MAPI_CREATE | MAPI_MODIFY,
                            reinterpret_cast<LPUNKNOWN *>(out.Put()));
    if (FAILED(hr)) {
        return hr;
    }
    ULARGE_INTEGER all;
    all.QuadPart = ~0ULL;
    hr = in->CopyTo(out.Get(), all, nullptr, nullptr);
    return FAILED(hr) ? hr : out->Commit(STGC_DEFAULT);
}

HRESULT PropCopy::Properties(IMAPIProp *source, const std::vector<ULONG> &wanted, IMAPIProp *dest, ULONG flags,
                             const KvxMapi::Allocators &alloc, LPSPropProblemArray *problems)
{
    std::vector<ULONG> tags = wanted;
    if (tags.empty()) {
        return S_OK;
    }
    std::vector<BYTE> buffer(CbNewSPropTagArray(tags.size()));
    auto *list = reinterpret_cast<SPropTagArray *>(buffer.data());
    if (flags & MAPI_NOREPLACE) {
        list->cValues = static_cast<ULONG>(tags.size());
        std::copy(tags.begin(), tags.end(), list->aulPropTag);
        ULONG n = 0;
        LPSPropValue have = nullptr;
        if (SUCCEEDED(dest->GetProps(list, MAPI_UNICODE, &n, &have)) && have) {
            std::vector<ULONG> keep;
            for (ULONG i = 0; i < n; ++i) {
                if (PROP_TYPE(have[i].ulPropTag) == PT_ERROR && have[i].Value.err == MAPI_E_NOT_FOUND) {
                    keep.push_back(tags[i]);
                }
            }
            tags.swap(keep);
        }
        alloc.free(have);
    }
    list->cValues = static_cast<ULONG>(tags.size());
    std::copy(tags.begin(), tags.end(), list->aulPropTag);
    ULONG count = 0;
    LPSPropValue values = nullptr;
    HRESULT hr = source->GetProps(list, MAPI_UNICODE, &count, &values);
    if (FAILED(hr)) {
        return hr;
    }
    std::vector<SPropValue> present;
    std::vector<ULONG> streamed;
    for (ULONG i = 0; i < count; ++i) {
        if (PROP_TYPE(values[i].ulPropTag) != PT_ERROR) {
            present.push_back(values[i]);
        } else if (values[i].Value.err == MAPI_E_NOT_ENOUGH_MEMORY) {
            streamed.push_back(tags[i]);
        }
    }
    hr = present.empty() ? S_OK : dest->SetProps(static_cast<ULONG>(present.size()), present.data(), problems);
    alloc.free(values);
    if (FAILED(hr)) {
        return hr;
    }
    for (ULONG tag : streamed) {
        const HRESULT sc = Stream(source, dest, tag);
        if (FAILED(sc)) {
            return sc;
        }
    }
    if (flags & MAPI_MOVE) {
        source->DeleteProps(list, nullptr);
    }
    return S_OK;
}

HRESULT PropCopy::Recipients(IMessage *source, IMessage *dest)
{
    ComPtr<IMAPITable> table;
    HRESULT hr = source->GetRecipientTable(MAPI_UNICODE, table.Put());
    if (FAILED(hr)) {
        return hr;
    }
    LPSRowSet rows = nullptr;
    hr = HrQueryAllRows(table.Get(), nullptr, nullptr, nullptr, 0, &rows);
    if (FAILED(hr)) {
        return hr;
    }
    hr = dest->ModifyRecipients(0, reinterpret_cast<LPADRLIST>(rows));
    FreeProws(rows);
    return hr;
}

HRESULT PropCopy::Attachments(IMessage *source, IMessage *dest)
{
    ComPtr<IMAPITable> table;
    HRESULT hr = source->GetAttachmentTable(0, table.Put());
    if (FAILED(hr)) {
        return hr;
    }
    SizedSPropTagArray(1, cols) = {1, {PR_ATTACH_NUM}};
    LPSRowSet rows = nullptr;
    hr = HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows);
    if (FAILED(hr)) {
        return hr;
    }
    for (ULONG i = 0; i < rows->cRows && SUCCEEDED(hr); ++i) {
        if (PROP_TYPE(rows->aRow[i].lpProps[0].ulPropTag) != PT_LONG) {
            continue;
        }
        ComPtr<IAttach> from, to;
        ULONG num = 0;
        hr = source->OpenAttach(rows->aRow[i].lpProps[0].Value.ul, nullptr, 0, from.Put());
        if (SUCCEEDED(hr)) {
            hr = dest->CreateAttach(nullptr, 0, &num, to.Put());
        }
        if (SUCCEEDED(hr)) {
            hr = from->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IAttachment, to.Get(), 0, nullptr);
        }
        if (SUCCEEDED(hr)) {
            hr = to->SaveChanges(KEEP_OPEN_READWRITE);
        }
    }
    FreeProws(rows);
    return hr;
}

HRESULT PropCopy::Embedded(IAttach *source, IAttach *dest)
{
    ComPtr<IMessage> from, to;
    if (FAILED(source->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, reinterpret_cast<LPUNKNOWN *>(from.Put())))) {
        return S_OK;  // nothing embedded
    }
    HRESULT hr = dest->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                    reinterpret_cast<LPUNKNOWN *>(to.Put()));
    if (SUCCEEDED(hr)) {
        hr = from->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, to.Get(), 0, nullptr);
    }
    if (SUCCEEDED(hr)) {
        hr = to->SaveChanges(KEEP_OPEN_READWRITE);
    }
    return hr;
}

}  // namespace KvxPst
