// The base of every access object: one MAPI object of the local store (owned by one reference),
// read and written by meaning instead of by tag, with the store's named-property table. A stack
// object of one scope:
//   KorvexMailItem item(&entryId, store);
//   if (item.Exists() && item.KorvexId() == serverId) ...
// Accessors return the MAPI call's result (or the documented value for a missing property) and
// throw nothing; on an empty object (no inner object) each logs "invalid inner pointer".
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "KvxExports.h"
#include "Logging/KorObj.h"
#include "Mapi/MailItemType.h"
#include "Mapi/NamedProps.h"
#include "ScopedBuffer.h"

namespace Korvex::Mapi {

class KVXRPC_API KorvexMailItemBase : public Util::KorObj {
public:
    // Takes one reference on the object; null makes an empty access object.
    explicit KorvexMailItemBase(IMAPIProp *object);
    virtual ~KorvexMailItemBase();
    KorvexMailItemBase(const KorvexMailItemBase &) = delete;
    KorvexMailItemBase &operator=(const KorvexMailItemBase &) = delete;

    // PR_ENTRYID / PR_PARENT_ENTRYID in a new MAPI buffer the caller frees; out is untouched when
    // the property is missing (the read's warning is returned).
    virtual HRESULT EntryId(SBinary *out);
    virtual HRESULT ParentEntryId(SBinary *out);
    // The server id: written and saved.
    virtual void KorvexId(long id);
    // The server id; MAPI_E_NOT_FOUND's value when missing, -1 on an empty object.
    virtual long KorvexId();
    // Logs the stamp, then writes the id.
    virtual void StampKorvexId(long id);
    // The inner object, without a reference.
    virtual IMAPIProp *MapiMsg();

    BOOL Exists() const;
    BOOL HasKorvexId(long *id);

    FILETIME KorvexLastModified();
    void KorvexLastModified(const FILETIME &time);

    // The revision, owned by this object and valid until the next call; null when missing.
    wchar_t *ReplicationId();
    void ReplicationId(wchar_t *revision);
    wchar_t *LastServerReplicationId();
    void LastServerReplicationId(wchar_t *revision);

    Mail::MailItemType KorvexMailItemType();

    // The mark set while the sync writes server data: no local change is recorded for it.
    BOOL IgnoreLocalChanges();
    void IgnoreLocalChanges(BOOL ignore, BOOL save);

    ULONG DocVersion();
    void DocVersion(ULONG version);
    // A new copy the caller frees with Korvex::Util::SafeDelete; null when missing.
    wchar_t *DocName();
    void DocName(wchar_t *name);

    long Sensitivity();  // -1 when missing
    // Milliseconds since 1970 as decimal text (whole seconds and "000") in a MAPI buffer the caller
    // frees with Memory::FreeBuffer; null when missing.
    void GetDeliveryTime(wchar_t *&text);

    NamedProps *GetNamedProps() const { return m_pNamedProps; }

protected:
    KorvexMailItemBase();

    // Opens an entry through a store or folder as the inner object (MAPI_MODIFY); logs failures.
    void OpenInner(IMAPIContainer *folder, IMsgStore *store, SBinary *entryId, const wchar_t *function);
    void LookUpNamedProps(IMAPIProp *source, const wchar_t *function, const wchar_t *error);
    // The parent folder opened through the store or the folder (MAPI_BEST_ACCESS); the caller
    // releases it. Null when the parent cannot be found or opened.
    IMAPIFolder *OpenParentFolder(IMAPIContainer *folder, IMsgStore *store, const wchar_t *function);
    // The object in the log when message information is on, after its parent could not be had.
    void DumpForParent(IMsgStore *store, const wchar_t *function);

    bool CheckInner(const wchar_t *function) const;
    ULONG Tag(NamedProps::PropIdx index, ULONG type) const;
    // Reads one property: the read's result, with the value held only when it is present.
    HRESULT ReadProp(ULONG tag, Util::ScopedBuffer<SPropValue> &value);
    // A binary property copied into a new MAPI buffer; out untouched when it is missing.
    HRESULT ReadBinary(ULONG tag, SBinary *out, const wchar_t *function);
    HRESULT WriteProp(ULONG tag, const SPropValue &value);
    HRESULT Save();
    // Writes the text and saves; a failure text (null: not logged) gets the text and the result.
    void WriteText(ULONG tag, wchar_t *text, const wchar_t *function, const wchar_t *writeFailure,
                   const wchar_t *saveFailure);
    // Replaces the copy with the text property's value and returns it; null (copy kept) when missing.
    wchar_t *ReadRevision(ULONG tag, wchar_t *&copy, const wchar_t *function);

    IMAPIProp *m_pInner = nullptr;
    wchar_t *m_pszRevision = nullptr;
    wchar_t *m_pszLastServerRevision = nullptr;
    NamedProps *m_pNamedProps = nullptr;
};

}  // namespace Korvex::Mapi
