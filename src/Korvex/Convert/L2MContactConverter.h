// Writes one server contact into an Outlook item of the local store: an IPM.Contact message, or
// an IPM.DistList message for a contact group or a GAL list. Properties whose attribute the
// server no longer has are deleted; the caller saves the message.
//   L2MContactConverter converter(&contact, support, idMap, store, profileName);
//   converter.Convert(message, nativeList, galEntry);
//   message->SaveChanges(KEEP_OPEN_READWRITE);
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapispi.h>

#include <map>
#include <string>
#include <vector>

#include "Convert/Contact.h"
#include "KvxExports.h"
#include "Logging/KorObj.h"
#include "Mapi/CEntryID.h"
#include "Mapi/NamedProps.h"

namespace Korvex::Mail {

class KVXRPC_API L2MContactConverter : public Util::KorObj {
public:
    L2MContactConverter(Contact *contact, IMAPISupport *support, std::map<long, std::wstring> &idMap,
                        IMsgStore *store, const wchar_t *profileName);
    L2MContactConverter(const L2MContactConverter &) = delete;
    L2MContactConverter &operator=(const L2MContactConverter &) = delete;
    virtual ~L2MContactConverter();

    void Convert(IMessage *message, int nativeList, int galEntry);

    // "GalSyncDisableAliases" under HKLM\Software\Korvex, read once per process.
    static BOOL IsGalAliasSearchEnabled();
    // The same answer read now, without the cache.
    static BOOL ReadGalAliasSearchEnabled();

    // At most this many attributes become user-defined fields in one conversion, so that a flood
    // of names cannot use up the store's named properties.
    static constexpr ULONG cMaxUserFields = 100;

protected:
    enum Kind { Standard, PersonalList, NativeList, DirectoryGroup };
    enum AddrMode { HomeAddr = 0, WorkAddr = 1, OtherAddr = 2 };

    void AddContactAttribute(const wchar_t *name, ULONG tag);
    void AddContactEmail(int slot, const wchar_t *attribute, Mapi::CEntryID &oneOff);
    void SetupContactAddr(AddrMode mode);
    void AddKeywords();
    void AddBirthday(IMessage *message, int &changed);
    void AddWeddingAnniversary(IMessage *message, int &changed);

    void AddDLMembers(const std::vector<Mapi::CEntryID> &members, const std::vector<Mapi::CEntryID> &oneOffs,
                      ULONG memberTag, ULONG oneOffTag);
    void AddPersContactGroupMembers_dlist(const wchar_t *dlist, ULONG memberTag, ULONG oneOffTag);
    void AddGalContactDLMembers(const ContactAttributes &attributes, const std::vector<const wchar_t *> &names,
                                ULONG memberTag, ULONG oneOffTag);
    void AddPersContactGroupMembersPersist_m_nodes(IMessage *message, const ContactGroupMembers &members);
    void AddUserDefinedFields(IMessage *message);
    void AddContactCertificates(IMessage *message, const ContactAttributes &attributes);

    // The "dlist" text with its display names quoted, as a strict address parser reads it.
    static std::wstring NormaliseDList(const std::wstring &dlist);

    // The working sets of one Convert.
    bool AllocateWorkingSets();
    void FreeWorkingSets();
    SPropValue *NextProp(ULONG tag);
    void AddString(ULONG tag, const wchar_t *value);
    void AddLong(ULONG tag, LONG value);
    void AddTime(ULONG tag, const FILETIME &value);
    void AddBinary(ULONG tag, ULONG cb, const BYTE *bytes);
    void AddDelete(ULONG tag);
    void AddHandled(const wchar_t *name);
    const SPropValue *FindProp(ULONG tag) const;
    ULONG Tag(Mapi::NamedProps::PropIdx index, ULONG type) const;
    wchar_t *CopyToProps(const std::wstring &text);

    IMsgStore *m_pStore;
    Mapi::NamedProps *m_pNamedProps;
    void *m_pKeywordsBuffer = nullptr;
    IMAPISupport *m_pSupport;
    Contact *m_pContact;
    std::map<long, std::wstring> &m_idMap;
    BOOL m_bSupportSMIME;

    SPropValue *m_pProps = nullptr;
    ULONG m_cProps = 0;
    SPropTagArray *m_pDeletes = nullptr;
    ULONG m_cCapacity = 0;
    std::vector<std::wstring> m_handled;
    std::vector<void *> m_temporaries;  // MAPI buffers freed at the end of Convert

private:
    void DecideKind(int nativeList, int galEntry);
    void AddFileUnderId();
    void AddGalListNames();
    void AddDisplayAndSubject();
    void AddNotes();
    void AddLists();
    void AddAliases();
    void AddEmailDisplayNames(IMessage *message, Mapi::CEntryID (&oneOffs)[3]);
    void AddDate(IMessage *message, const wchar_t *attribute, Mapi::NamedProps::PropIdx localIndex, ULONG utcTag,
                 bool anniversary, int &changed);

    Kind m_kind = Standard;
    int m_bGal = 0;
};

}  // namespace Korvex::Mail
