#include "CNewContainer.h"

#include "ContabText.h"
#include "TopContainerSource.h"
#include "common/HResultError.h"

#include <mapicode.h>
#include <mapiguid.h>
#include <mapitags.h>
#include <mapiutil.h>

namespace KvxContab {

using KvxPlatform::HResultError;

namespace {

struct Buffer {
    void *p = nullptr;
    ~Buffer() { MAPIFreeBuffer(p); }
};

std::vector<BYTE> BytesOf(const SPropValue &v)
{
    if (PROP_TYPE(v.ulPropTag) != PT_BINARY || !v.Value.bin.lpb) {
        return {};
    }
    return std::vector<BYTE>(v.Value.bin.lpb, v.Value.bin.lpb + v.Value.bin.cb);
}

std::wstring TextProp(IMAPIProp *object, ULONG tag)
{
    Buffer value;
    if (FAILED(HrGetOneProp(object, tag, reinterpret_cast<LPSPropValue *>(&value.p)))) {
        return {};
    }
    return ContabText::Of(*static_cast<LPSPropValue>(value.p));
}

}  // namespace

ComPtr<IMAPIProp> CNewContainer::Create(std::shared_ptr<ContabSession> session)
{
    ComPtr<IPropData> props;
    HResultError::Check(
        CreateIProp(&IID_IMAPIPropData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr, props.Put()));
    return ComPtr<IMAPIProp>(new CNewContainer(props.Detach(), std::move(session)));
}

void CNewContainer::FillFromStore(ContainerRecord &record, bool storeName, bool supportMask, bool folderName)
{
    // Names are a convenience of the row: a store or folder that does not open leaves them empty.
    try {
        ComPtr<IMsgStore> store = m_session->Store(record.storeId);
        if (storeName) {
            record.storeName = TextProp(store.Get(), PR_DISPLAY_NAME_W);
        }
        if (supportMask) {
            Buffer mask;
            if (SUCCEEDED(HrGetOneProp(store.Get(), PR_STORE_SUPPORT_MASK, reinterpret_cast<LPSPropValue *>(&mask.p)))) {
                record.supportMask = static_cast<LPSPropValue>(mask.p)->Value.l;
            }
        }
        if (folderName) {
            record.folderName = TextProp(m_session->Folder(record).Get(), PR_DISPLAY_NAME_W);
        }
    } catch (const HResultError &) {
    }
}

STDMETHODIMP CNewContainer::SaveChanges(ULONG)
{
    if (m_session->Ended()) {
        return MAPI_E_END_OF_SESSION;
    }
    return HResultError::Guard([&] {
        SizedSPropTagArray(7, tags) = {7,
                                       {TopContainerSource::kFolderId, PR_STORE_ENTRYID, TopContainerSource::kSupportMask,
                                        TopContainerSource::kStoreName, TopContainerSource::kFolderName,
                                        PR_DISPLAY_NAME_W, TopContainerSource::kShown}};
        ULONG count = 0;
        Buffer values;
        HResultError::Check(Inner()->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count,
                                              reinterpret_cast<LPSPropValue *>(&values.p)));
        const auto *v = static_cast<const SPropValue *>(values.p);
        auto has = [&](int i) { return PROP_TYPE(v[i].ulPropTag) != PT_ERROR; };
        ContainerRecord record;
        record.key = m_key;
        record.folderId = BytesOf(v[0]);
        record.storeId = BytesOf(v[1]);
        if (record.folderId.empty() || record.storeId.empty()) {
            return MAPI_E_INVALID_PARAMETER;
        }
        record.supportMask = has(2) ? v[2].Value.l : 0;
        record.storeName = has(3) ? ContabText::Of(v[3]) : std::wstring();
        record.folderName = has(4) ? ContabText::Of(v[4]) : std::wstring();
        FillFromStore(record, !has(3), !has(2), !has(4));
        record.displayName = has(5) ? ContabText::Of(v[5]) : record.folderName;
        record.shown = has(6) ? v[6].Value.b != 0 : true;
        m_session->Save(record);
        m_key = record.key;
        const std::vector<BYTE> id = ContabIds::Container(record.key);
        SPropValue entryId{};
        entryId.ulPropTag = PR_ENTRYID;
        entryId.Value.bin.cb = static_cast<ULONG>(id.size());
        entryId.Value.bin.lpb = const_cast<BYTE *>(id.data());
        return HrSetOneProp(Inner(), &entryId);
    });
}

}  // namespace KvxContab
