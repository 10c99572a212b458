#include "Mapi/KorvexFolderMailItem.h"

#include "KorvexTrace.h"
#include "Mapi/NamedPropsManager.h"

namespace Korvex::Mapi {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\KorvexFolderMailItem.cpp";
const wchar_t kFunction[] = L"Korvex::Mapi::KorvexFolderMailItem::KorvexFolderMailItem";

}  // namespace

KorvexFolderMailItem::KorvexFolderMailItem(SBinary *entryId, IMAPIFolder *folder) : m_pFolder(folder)
{
    if (folder) {
        m_pNamedProps = NamedPropsManager::GetNamedPropsFromMAPIProp(static_cast<IMAPIProp *>(folder));
    }
    if (!m_pNamedProps) {
        KVX_RPC_ERROR(kFunction)(L"could not init name props...");
    }
    OpenInner(folder, nullptr, entryId, kFunction);
}

KorvexFolderMailItem::KorvexFolderMailItem(IMAPIProp *object, IMAPIFolder *folder)
    : KorvexMailItemBase(object), m_pFolder(folder)
{
    if (m_pInner && !m_pNamedProps && folder) {
        m_pNamedProps = NamedPropsManager::GetNamedPropsFromMAPIProp(static_cast<IMAPIProp *>(folder));
        if (!m_pNamedProps) {
            KVX_RPC_ERROR(kFunction)(L"could not init name props...");
        }
    }
}

IMAPIFolder *KorvexFolderMailItem::ParentMapiFolder()
{
    return OpenParentFolder(m_pFolder, nullptr, L"Korvex::Mapi::KorvexFolderMailItem::ParentMapiFolder");
}

}  // namespace Korvex::Mapi
