// The folder's grants and the user's own rights, kept in named properties. The grants are six
// parallel multi-valued properties: value i of each belongs to grant i. A guest's password is kept
// protected for the Windows user, as hexadecimal text of the protected bytes.
#include "Mapi/Folder.h"

#include <string>
#include <vector>

#include "Base/StringUtil.h"
#include "KorvexTrace.h"
#include "Mapi/Memory.h"
#include "ScopedBuffer.h"
#include "Settings/PasswordProtection.h"

namespace Korvex::Mapi {

namespace {

using Util::ScopedBuffer;

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\FolderAcl.cpp";

constexpr ULONG kRightsMask = 0x7FFF;   // bits 0 to 14
constexpr ULONG kGroupBit = 0x10000;    // the grantee is a group
constexpr ULONG kFullRights = 255;      // a folder the server does not know

enum AclColumn { Rights, GranteeIds, Names, Types, Passwords, Infos, AclColumns };

// Value i of a multi-valued text column, or null when the column or the value is not there.
const wchar_t *TextAt(const SPropValue &column, ULONG tag, ULONG i)
{
    if (column.ulPropTag != tag || i >= column.Value.MVszW.cValues || !column.Value.MVszW.lppszW) {
        return nullptr;
    }
    return column.Value.MVszW.lppszW[i];
}

bool LongAt(const SPropValue &column, ULONG tag, ULONG i, LONG &value)
{
    if (column.ulPropTag != tag || i >= column.Value.MVl.cValues || !column.Value.MVl.lpl) {
        return false;
    }
    value = column.Value.MVl.lpl[i];
    return true;
}

std::wstring ProtectedText(const std::wstring &password)
{
    if (password.empty()) {
        return {};
    }
    Util::ScopedDataBlob blob(Util::EncryptPassword(password.c_str()));
    if (!blob.Size()) {
        return {};
    }
    wchar_t *hex = nullptr;
    Util::HexEncode(blob.Data(), blob.Size(), hex);
    std::wstring text = hex ? hex : L"";
    Util::SafeDelete(hex);
    return text;
}

// The password back in clear; empty when the text is no protected password of this user.
bool ClearText(const wchar_t *stored, std::wstring &password)
{
    password.clear();
    if (!stored || !*stored) {
        return true;
    }
    ULONG length = 0;
    BYTE *bytes = nullptr;
    if (!Util::HexDecode(stored, length, bytes)) {
        return false;
    }
    wchar_t *clear = Util::DecryptPassword(length, bytes);
    Util::SafeDelete(bytes);
    if (!clear) {
        return false;
    }
    password = clear;
    Util::FreeDecryptedPassword(clear);
    return true;
}

// The texts of one column, held for the write.
struct TextColumn {
    std::vector<std::wstring> texts;
    std::vector<wchar_t *> pointers;
    bool any = false;

    void Add(const std::wstring &text)
    {
        texts.push_back(text);
        any = any || !text.empty();
    }
    void Put(SPropValue &value, ULONG tag)
    {
        pointers.clear();
        for (std::wstring &text : texts) {
            pointers.push_back(text.data());
        }
        value.ulPropTag = tag;
        value.Value.MVszW.cValues = static_cast<ULONG>(pointers.size());
        value.Value.MVszW.lppszW = pointers.data();
    }
};

}  // namespace

ACL Folder::Acl()
{
    const wchar_t *function = L"Korvex::Mapi::Folder::Acl";
    ACL acl;
    if (!CheckInner(function)) {
        return acl;
    }
    const ULONG tags[AclColumns] = {
        Tag(NamedProps::PR_KORVEX_ACL_RIGHTS, PT_MV_LONG),       Tag(NamedProps::PR_KORVEX_ACL_GRANTEE_IDS, PT_MV_UNICODE),
        Tag(NamedProps::PR_KORVEX_ACL_GRANTEE_NAMES, PT_MV_UNICODE), Tag(NamedProps::PR_KORVEX_ACL_GRANTEE_TYPES, PT_MV_LONG),
        Tag(NamedProps::PR_KORVEX_ACL_GRANTEES_PASSWORD, PT_MV_UNICODE),
        Tag(NamedProps::PR_KORVEX_ACL_GRANTEE_INFO, PT_MV_UNICODE),
    };
    SizedSPropTagArray(AclColumns, columns) = {AclColumns, {tags[0], tags[1], tags[2], tags[3], tags[4], tags[5]}};
    ULONG count = 0;
    SPropValue *read = nullptr;
    const HRESULT hr = m_pInner->GetProps(reinterpret_cast<SPropTagArray *>(&columns), MAPI_UNICODE, &count, &read);
    ScopedBuffer<SPropValue> values(read);
    if (FAILED(hr) || !read || count != AclColumns || read[Rights].ulPropTag != tags[Rights] ||
        read[GranteeIds].ulPropTag != tags[GranteeIds]) {
        return acl;
    }
    const SWStringArray &ids = read[GranteeIds].Value.MVszW;
    for (ULONG i = 0; i < ids.cValues && ids.lppszW; ++i) {
        ACLEntry entry;
        entry.granteeId = ids.lppszW[i] ? ids.lppszW[i] : L"";
        const wchar_t *name = TextAt(read[Names], tags[Names], i);
        entry.granteeName = name && *name ? name : entry.granteeId;
        LONG rights = 0;
        if (LongAt(read[Rights], tags[Rights], i, rights)) {
            entry.rights = static_cast<ULONG>(rights) & kRightsMask;
            entry.isGroup = (static_cast<ULONG>(rights) & kGroupBit) != 0;
        }
        LONG type = 0;
        if (LongAt(read[Types], tags[Types], i, type)) {
            entry.granteeType = type;
        }
        if (!ClearText(TextAt(read[Passwords], tags[Passwords], i), entry.password)) {
            KVX_RPC_WARNING(function)(L"the password of grant %u cannot be read; it is taken as empty", i);
        }
        if (const wchar_t *info = TextAt(read[Infos], tags[Infos], i)) {
            entry.granteeEmail = info;
        }
        acl.push_back(entry);
    }
    return acl;
}

void Folder::Acl(const ACL &acl)
{
    const wchar_t *function = L"Korvex::Mapi::Folder::Acl";
    if (!CheckInner(function) || acl.empty()) {
        return;
    }
    std::vector<LONG> rights;
    std::vector<LONG> types;
    TextColumn ids, names, passwords, infos;
    for (const ACLEntry &entry : acl) {
        rights.push_back(static_cast<LONG>((entry.rights & kRightsMask) | (entry.isGroup ? kGroupBit : 0)));
        types.push_back(entry.granteeType);
        ids.Add(entry.granteeId);
        names.Add(entry.granteeName);
        passwords.Add(ProtectedText(entry.password));
        infos.Add(entry.granteeEmail);
    }
    // Every written column holds one value per grant, so that value i always belongs to grant i.
    SPropValue values[AclColumns] = {};
    ULONG count = 0;
    values[count].ulPropTag = Tag(NamedProps::PR_KORVEX_ACL_RIGHTS, PT_MV_LONG);
    values[count].Value.MVl.cValues = static_cast<ULONG>(rights.size());
    values[count++].Value.MVl.lpl = rights.data();
    ids.Put(values[count++], Tag(NamedProps::PR_KORVEX_ACL_GRANTEE_IDS, PT_MV_UNICODE));
    values[count].ulPropTag = Tag(NamedProps::PR_KORVEX_ACL_GRANTEE_TYPES, PT_MV_LONG);
    values[count].Value.MVl.cValues = static_cast<ULONG>(types.size());
    values[count++].Value.MVl.lpl = types.data();
    if (names.any) {
        names.Put(values[count++], Tag(NamedProps::PR_KORVEX_ACL_GRANTEE_NAMES, PT_MV_UNICODE));
    }
    if (passwords.any) {
        passwords.Put(values[count++], Tag(NamedProps::PR_KORVEX_ACL_GRANTEES_PASSWORD, PT_MV_UNICODE));
    }
    if (infos.any) {
        infos.Put(values[count++], Tag(NamedProps::PR_KORVEX_ACL_GRANTEE_INFO, PT_MV_UNICODE));
    }
    WriteAndSave(count, values, function, L"SetProps hr(%x)", L"SaveChanges hr(%x)");
}

ULONG Folder::Ace()
{
    if (!CheckInner(L"Korvex::Mapi::Folder::Ace")) {
        return 0;
    }
    const ULONG aceTag = Tag(NamedProps::PR_KORVEX_FOLDER_ACE, PT_LONG);
    const ULONG idTag = Tag(NamedProps::PR_KORVEX_ID, PT_LONG);
    SizedSPropTagArray(2, columns) = {2, {aceTag, idTag}};
    ULONG count = 0;
    SPropValue *read = nullptr;
    const HRESULT hr = m_pInner->GetProps(reinterpret_cast<SPropTagArray *>(&columns), MAPI_UNICODE, &count, &read);
    ScopedBuffer<SPropValue> values(read);
    if (FAILED(hr) || !read || count != 2) {
        return 0;
    }
    if (read[0].ulPropTag == aceTag) {
        return static_cast<ULONG>(read[0].Value.l);
    }
    return read[1].ulPropTag == idTag ? 0 : kFullRights;
}

void Folder::Ace(ULONG rights)
{
    const wchar_t *function = L"Korvex::Mapi::Folder::Ace";
    if (!CheckInner(function)) {
        return;
    }
    SPropValue value{};
    value.ulPropTag = Tag(NamedProps::PR_KORVEX_FOLDER_ACE, PT_LONG);
    value.Value.l = static_cast<LONG>(rights);
    WriteAndSave(1, &value, function, L"SetProps hr(%x)", L" SaveChanges hr(%x)");
}

}  // namespace Korvex::Mapi
