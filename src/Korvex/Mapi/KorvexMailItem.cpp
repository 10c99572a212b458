#include "Mapi/KorvexMailItem.h"

#include "KorvexTrace.h"
#include "Mapi/Folder.h"
#include "Mapi/NamedPropsManager.h"

namespace Korvex::Mapi {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\KorvexMailItem.cpp";
const wchar_t kNoNamedProps[] = L"could not init name props...";

}  // namespace

KorvexMailItem::KorvexMailItem(IMAPIProp *object, IMsgStore *store) : KorvexMailItemBase(object), m_pStore(store)
{
    if (m_pInner && !m_pNamedProps && store) {
        m_pNamedProps = NamedPropsManager::GetNamedPropsFromMAPIProp(store);
        if (!m_pNamedProps) {
            KVX_RPC_ERROR(L"Korvex::Mapi::KorvexMailItem::KorvexMailItem")(
                L"KorvexMailItem - could not init name props...");
        }
    }
}

KorvexMailItem::KorvexMailItem(SBinary *entryId, IMsgStore *store) : m_pStore(store)
{
    const wchar_t *function = L"Korvex::Mapi::KorvexMailItem::KorvexMailItem";
    if (store) {
        m_pNamedProps = NamedPropsManager::GetNamedPropsFromMAPIProp(store);
    }
    if (!m_pNamedProps) {
        KVX_RPC_ERROR(function)(L"%s", kNoNamedProps);
    }
    OpenInner(nullptr, store, entryId, function);
}

Folder KorvexMailItem::ParentFolder()
{
    if (!CheckInner(L"Korvex::Mapi::KorvexMailItem::ParentFolder")) {
        return Folder(static_cast<IMAPIFolder *>(nullptr), m_pStore);
    }
    IMAPIFolder *parent = ParentMapiFolder();
    Folder folder(parent, m_pStore);  // holds a reference of its own
    if (parent) {
        parent->Release();
    }
    return folder;
}

IMAPIFolder *KorvexMailItem::ParentMapiFolder()
{
    return OpenParentFolder(nullptr, m_pStore, L"Korvex::Mapi::KorvexMailItem::ParentMapiFolder");
}

}  // namespace Korvex::Mapi
