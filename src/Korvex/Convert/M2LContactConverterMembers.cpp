// The steps of M2LContactConverter::Convert that read more than the two tag arrays: the members of
// a distribution list, the certificates and the user-defined fields.
#include "Convert/M2LContactConverter.h"

#include <mapiutil.h>

#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "Base/StringUtil.h"
#include "Convert/CertificateRecords.h"
#include "Diagnostics/MapiDump.h"
#include "KorvexTrace.h"
#include "Logging/CLogBlock.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/WrappedEntryId.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "mimepp/mimepp.h"

namespace Korvex::Mail {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Convert\\M2LContactConverterMembers.cpp";
const wchar_t kClass[] = L"M2LContactConverter";

using Mapi::NamedProps;
using Util::ScopedBuffer;
using Util::ScopedInterface;
using Util::LogBits::AreaSync;
using Util::LogBits::Detailed;
using Util::LogBits::FnInternal;
using Util::LogBits::General;

// A property tag holds the property id in its high 16 bits and the value type in its low 16 bits.
// 0x3003001F is id 0x3003 with type 0x001F, PT_UNICODE; type 0x0102 is PT_BINARY and 0x1102 is
// PT_MV_BINARY. Comparing a returned tag with the constant therefore checks the type as well as
// the id.
constexpr ULONG kPrDisplayNameW = 0x3001001F;
constexpr ULONG kPrEmailAddressW = 0x3003001F;
constexpr ULONG kPrStoreEntryId = 0x0FFB0102;
constexpr ULONG kPrUserX509Certificate = 0x3A701102;
constexpr ULONG kCertificateDumpLimit = 1000;

// The property set that a string-named property must belong to before AddContactUDFs takes it for
// a user-defined field.
const GUID kPublicStrings = {0x00020329, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

using AcntGuidFromStoreFn = std::wstring(WINAPI *)(const SPropValue *);

// The display name and address of an opened entry; the name is empty when it has none.
bool NameAndAddress(IUnknown *entry, std::wstring &name, std::wstring &address)
{
    // GetProps returns the values in the order of these tags, so index 0 is the name and index 1
    // the address.
    SizedSPropTagArray(2, tags) = {2, {kPrDisplayNameW, kPrEmailAddressW}};
    ULONG count = 0;
    SPropValue *values = nullptr;
    IMAPIProp *prop = reinterpret_cast<IMAPIProp *>(entry);
    HRESULT hr = prop->GetProps(reinterpret_cast<SPropTagArray *>(&tags), 0, &count, &values);
    ScopedBuffer<SPropValue> held(values);
    // A property the entry lacks comes back with an error type in its tag and still counts, and
    // the call as a whole succeeds. The tag comparison is what detects a missing address; without
    // it the error code would be read as a string pointer. A missing address fails the entry, a
    // missing name does not.
    if (FAILED(hr) || !values || count != 2 || values[1].ulPropTag != kPrEmailAddressW || !values[1].Value.lpszW) {
        return false;
    }
    name = values[0].ulPropTag == kPrDisplayNameW && values[0].Value.lpszW ? values[0].Value.lpszW : L"";
    address = values[1].Value.lpszW;
    return true;
}

// The two failures are kept apart so that the caller can log which step went wrong.
enum class CertText { Made, NotEncoded, NotConverted };

// The certificate's Base64 on one line, as wide text of the system code page.
CertText Base64Text(const BYTE *bytes, ULONG size, std::wstring &text)
{
    mimepp::Base64Encoder encoder;
    // The huge line length and the suppressed final newline keep line breaks out of the attribute
    // value.
    encoder.setMaxLineLen(0x7FFFFFFF);
    encoder.setSuppressFinalNewline(true);
    const mimepp::String encoded = encoder.encode(mimepp::String(reinterpret_cast<const char *>(bytes), size));
    if (encoded.length() == 0) {
        return CertText::NotEncoded;
    }
    // The deleter pairs the buffer with FreeConvertedString on each way out. Base64 is plain
    // ASCII, so the choice of code page does not change the text.
    std::unique_ptr<wchar_t, void (*)(wchar_t *)> wide(Util::AnsiiToUnicode(encoded.c_str(), CP_ACP),
                                                       [](wchar_t *p) { Util::FreeConvertedString(p); });
    if (!wide) {
        return CertText::NotConverted;
    }
    text = wide.get();
    return CertText::Made;
}

}  // namespace

void M2LContactConverter::AddContactMembers(Contact *contact)
{
    // The session decides which form the members take: typed records in GroupMembers, or one
    // comma-separated dlist attribute. Without a session the text form is used.
    Rpc::UserSession *session = Rpc::UserSession::GetInstance();
    if (session && session->SetSupportKXS8()) {
        AddTypedMembers(contact);
    } else {
        AddDListText(contact);
    }
    // Set after either form and whatever it managed to read, so a list whose members could not be
    // read is still uploaded as a group.
    contact->SetAttribute(L"type", L"group");
}

void M2LContactConverter::AddTypedMembers(Contact *contact)
{
    // Log lines of this method and of ContactRecord carry the name AddDLMembers; search the log
    // for that one.
    const wchar_t *function = L"M2LContactConverter::AddDLMembers";
    SPropValue *members = nullptr;
    SPropValue *oneOffs = nullptr;
    HRESULT hr = HrGetOneProp(m_pMessage, Tag(NamedProps::PidLidDistributionListMembers, PT_MV_BINARY), &members);
    ScopedBuffer<SPropValue> membersHeld(members);
    // A success code other than S_OK is logged but does not stop the method; a failure or a
    // missing value does. The same pattern follows for the one-off array.
    if (hr != S_OK || !members) {
        KVX_RPC_ERROR(function)(L"Unabled to read PR_CONTACT_MEMBERS");
        if (FAILED(hr) || !members) {
            return;
        }
    }
    hr = HrGetOneProp(m_pMessage, Tag(NamedProps::PidLidDistributionListOneOffMembers, PT_MV_BINARY), &oneOffs);
    ScopedBuffer<SPropValue> oneOffsHeld(oneOffs);
    if (hr != S_OK || !oneOffs) {
        KVX_RPC_ERROR(function)(L"Unabled to read PR_CONTACT_ONEOFFMEMBERS");
        if (FAILED(hr) || !oneOffs) {
            return;
        }
    }
    KVX_RPC_COMMENT(AreaSync, Detailed)(L"Got PR_CONTACT_MEMBERS and PR_CONTACT_ONEOFFMEMBERS");
    const SBinaryArray &ids = members->Value.MVbin;
    // The two arrays describe the same members position by position, so different lengths mean
    // that one is out of date. Three members against two one-offs adds no member at all. Past this
    // check the one-off array is not used; the entries come from ids.
    if (ids.cValues != oneOffs->Value.MVbin.cValues) {
        KVX_RPC_ERROR(function)(L"Mismatched PR_CONTACT_MEMBERS (%d) and PR_CONTACT_ONEOFFMEMBERS counts (%d)",
                                static_cast<int>(ids.cValues), static_cast<int>(oneOffs->Value.MVbin.cValues));
        return;
    }
    for (ULONG i = 0; i < ids.cValues; ++i) {
        ULONG cb = ids.lpbin[i].cb;
        ENTRYID *id = reinterpret_cast<ENTRYID *>(ids.lpbin[i].lpb);
        // Zero means that the kind is not known yet. An entry id can settle only type I, an
        // address without a contact behind it; G and C are told apart after the entry has been
        // opened.
        wchar_t type = 0;
        if (Mapi::IsOneOffEntryID(cb, id)) {
            type = L'I';
        } else {
            ULONG unwrappedSize = 0;
            ENTRYID *unwrapped = nullptr;
            // An id that is not a one-off is expected to be wrapped. Size and pointer must be
            // replaced together, and the inner id is tested again because it can be a one-off
            // itself.
            if (!Mapi::UnwrapEntryID(cb, id, &unwrappedSize, &unwrapped)) {
                KVX_RPC_ERROR(function)(L"Failed to unwrap EID");
                continue;
            }
            cb = unwrappedSize;
            id = unwrapped;
            if (Mapi::IsOneOffEntryID(cb, id)) {
                type = L'I';
            }
        }
        ULONG objectType = 0;
        ScopedInterface<IUnknown> entry;
        // Without a support object each member is skipped here. ContactRecord depends on this
        // check, as it uses m_pSupport without testing it.
        if (!m_pSupport || FAILED(m_pSupport->OpenEntry(cb, id, nullptr, 0, &objectType, entry.Out())) || !entry) {
            KVX_RPC_ERROR(function)(L"Failed to open contact msg");
            continue;
        }
        std::wstring value;
        if (type == L'I') {
            std::wstring name, address;
            if (!NameAndAddress(entry.Get(), name, address)) {
                KVX_RPC_ERROR(function)(L"Failed to get PR_EMAIL_ADDRESS");
                continue;
            }
            // The display name, a space and the address in angle brackets; without a name just the
            // bracketed address. AddDListText puts the name in quotes, this form does not.
            value = (name.empty() ? L"" : name + L" ") + L"<" + address + L">";
        } else {
            IMAPIProp *prop = reinterpret_cast<IMAPIProp *>(entry.Get());
            SPropValue *galRef = nullptr;
            hr = HrGetOneProp(prop, Tag(NamedProps::PR_KORVEX_GAL_REF, PT_UNICODE), &galRef);
            ScopedBuffer<SPropValue> galRefHeld(galRef);
            // The GAL reference takes precedence: an entry that has one is sent by that reference,
            // and one without it is treated as a contact of some store.
            if (SUCCEEDED(hr) && galRef && galRef->Value.lpszW) {
                type = L'G';
                value = galRef->Value.lpszW;
            } else {
                type = L'C';
                value = ContactRecord(prop);
            }
        }
        // ContactRecord reports failure as an empty string, and a stored GAL reference can be
        // empty too. Such a member is dropped while the rest of the list goes on.
        if (value.empty()) {
            KVX_RPC_ERROR(function)(L"Failed to add _members record");
            continue;
        }
        contact->GroupMembers().put(type, value);
        KVX_RPC_COMMENT(AreaSync, Detailed)(L"Adding type:'%c' value:'%s'", type, value.c_str());
    }
}

// Yields the account of the contact's store, a colon and the item id, so id 257 in account A
// becomes A:257. An empty string means failure, already logged here. Call it only with m_pSupport
// set.
std::wstring M2LContactConverter::ContactRecord(IMAPIProp *contact)
{
    const wchar_t *function = L"M2LContactConverter::AddDLMembers";
    SPropValue *storeId = nullptr;
    HrGetOneProp(contact, kPrStoreEntryId, &storeId);
    ScopedBuffer<SPropValue> storeIdHeld(storeId);
    // The result of HrGetOneProp is not looked at: the pointer stays null when nothing was
    // returned, and the tag check rules out a value of another type.
    if (!storeId || storeId->ulPropTag != kPrStoreEntryId) {
        KVX_RPC_ERROR(function)(L"Failed to read store EID");
        return std::wstring();
    }
    ULONG objectType = 0;
    ScopedInterface<IUnknown> opened;
    // The store has to be opened because ids of named properties are assigned per store. The tag
    // of PR_KORVEX_ID in the contact's store can differ from the one in the store of m_pMessage,
    // so m_pNamedProps cannot supply it.
    HRESULT hr = m_pSupport->OpenEntry(storeId->Value.bin.cb, reinterpret_cast<ENTRYID *>(storeId->Value.bin.lpb),
                                       nullptr, MAPI_BEST_ACCESS, &objectType, opened.Out());
    if (FAILED(hr) || !opened) {
        KVX_RPC_ERROR(function)(L"Failed to open store. Error 0x%x", static_cast<unsigned>(FAILED(hr) ? hr : E_FAIL));
        return std::wstring();
    }
    NamedProps *storeNames = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(reinterpret_cast<IMsgStore *>(opened.Get()));
    if (!storeNames) {
        KVX_RPC_ERROR(function)(L"could not init name props...");
        return std::wstring();
    }
    // GetModuleHandleW finds the DLL only if the process has loaded it already, and adds no
    // reference, so there is nothing to free afterwards.
    HMODULE module = GetModuleHandleW(L"KVXSTORE32.dll");
    if (!module) {
        KVX_RPC_ERROR(function)(L"Failed to get module handle to KVXSTORE32.dll");
        return std::wstring();
    }
    // The compiler cannot check this cast. AcntGuidFromStoreFn has to match the export exactly,
    // and because a std::wstring is returned by value, both modules must agree on its layout and
    // on the heap that frees it.
    auto accountOf = reinterpret_cast<AcntGuidFromStoreFn>(
        reinterpret_cast<void *>(GetProcAddress(module, "AcntGuidFromStore_")));
    if (!accountOf) {
        KVX_RPC_ERROR(function)(L"failed to get pfnAcntGuidFromStore");
        return std::wstring();
    }
    const std::wstring account = accountOf(storeId);
    if (account.empty()) {
        KVX_RPC_ERROR(function)(L"Can't find acnt guid");
        return std::wstring();
    }
    SPropValue *id = nullptr;
    hr = HrGetOneProp(contact, storeNames->GetPropTag(NamedProps::PR_KORVEX_ID, PT_LONG), &id);
    ScopedBuffer<SPropValue> idHeld(id);
    if (FAILED(hr) || !id) {
        KVX_RPC_ERROR(function)(L"Failed to read PR_KORVEX_ID");
        return std::wstring();
    }
    return account + L":" + std::to_wstring(id->Value.l);
}

void M2LContactConverter::AddDListText(Contact *contact)
{
    // Works from the one-off entries alone, which are opened for their name and address. An entry
    // that does not open or has no address is passed over without a log line.
    std::wstring dlist;
    SPropValue *oneOffs = nullptr;
    HRESULT hr = HrGetOneProp(m_pMessage, Tag(NamedProps::PidLidDistributionListOneOffMembers, PT_MV_BINARY), &oneOffs);
    ScopedBuffer<SPropValue> oneOffsHeld(oneOffs);
    if (SUCCEEDED(hr) && oneOffs && m_pSupport) {
        const SBinaryArray &ids = oneOffs->Value.MVbin;
        for (ULONG i = 0; i < ids.cValues; ++i) {
            ULONG objectType = 0;
            ScopedInterface<IUnknown> entry;
            std::wstring name, address;
            if (FAILED(m_pSupport->OpenEntry(ids.lpbin[i].cb, reinterpret_cast<ENTRYID *>(ids.lpbin[i].lpb), nullptr,
                                             0, &objectType, entry.Out())) ||
                !entry || !NameAndAddress(entry.Get(), name, address)) {
                continue;
            }
            // The comma is added after an entry has been resolved, so a skipped one leaves no gap.
            // If the second of three fails, the text holds the first and third with one comma
            // between them.
            if (!dlist.empty()) {
                dlist += L",";
            }
            dlist += (name.empty() ? L"" : L"\"" + name + L"\" ") + L"<" + address + L">";
        }
    }
    // Reached even when the property is missing or no entry could be read; dlist is then set to an
    // empty text.
    contact->SetAttribute(L"dlist", dlist.c_str());
}

void M2LContactConverter::AddContactCertificates(Contact *contact)
{
    const wchar_t *function = L"M2LContactConverter::AddContactCertificates";
    CLogBlock block(AreaSync, FnInternal, function, L"");
    SPropValue *value = nullptr;
    HrGetOneProp(m_pMessage, kPrUserX509Certificate, &value);
    ScopedBuffer<SPropValue> held(value);
    // A contact without certificates is normal, so this returns without an error line. The tag
    // check also guards the MVbin access below.
    if (!value || value->ulPropTag != kPrUserX509Certificate) {
        return;
    }
    DumpPR_USER_X509_CERTIFICATE(value);
    const SBinaryArray &slots = value->Value.MVbin;
    for (ULONG i = 0; i < slots.cValues; ++i) {
        const int number = static_cast<int>(i);
        const SBinary &slot = slots.lpbin[i];
        const BYTE *bytes = nullptr;
        ULONG size = 0;
        const wchar_t *attribute = nullptr;
        // A slot takes one of two routes. SignedData is uploaded whole as userSMIMECertificate;
        // from other slots the key exchange certificate is picked out and uploaded as
        // userCertificate.
        if (IsSignedDataSlot(slot)) {
            KVX_RPC_COMMENT(AreaSync, Detailed)(
                L"Converting ASN.1 SignedData slot in PR_USER_X509_CERTIFICATE to userSMIMECertificate");
            DumpBinary(L"Certificate to convert to userSMIMECertificate attr:", Detailed, kSource, function, __LINE__,
                       slot.cb, slot.lpb, kCertificateDumpLimit);
            // The pointer is borrowed from the property value, which held keeps until the method
            // returns.
            bytes = slot.lpb;
            size = slot.cb;
            attribute = Contact::A_userSMIMECertificate;
        } else {
            const KeyExchangeRecord record = FindKeyExchangeCertificate(slot);
            if (record.result == KeyExchangeRecord::NoValue) {
                KVX_RPC_ERROR(function)(L"Invalid <LENGTH> in <REC> for KeyExchangeCertificate in certificate %d",
                                        number);
            } else if (record.result == KeyExchangeRecord::PastSlot) {
                KVX_RPC_ERROR(function)(L"In certificate %d, <REC> len exceeds slot size", number);
            }
            // A damaged record writes two log lines, the reason above and this one; a slot with no
            // such record writes just this one. Either way the next slot is still tried.
            if (record.result != KeyExchangeRecord::Found) {
                KVX_RPC_ERROR(function)(L"No KeyExchangeCertificate tag in certificate: %d", number);
                continue;
            }
            DumpBinary(L"Certificate to convert to userCertificate attr:", Detailed, kSource, function, __LINE__,
                       record.size, record.data, kCertificateDumpLimit);
            bytes = record.data;
            size = record.size;
            attribute = Contact::A_userCertificate;
        }
        std::wstring text;
        // A certificate that cannot be turned into text is logged and left out; it does not end
        // the loop.
        switch (Base64Text(bytes, size, text)) {
        case CertText::NotEncoded:
            KVX_RPC_ERROR(function)(L"Failed to base64 encode certificate %d", number);
            break;
        case CertText::NotConverted:
            KVX_RPC_ERROR(function)(L"Failed to convert certificate %d to unicode", number);
            break;
        case CertText::Made:
            contact->SetAttribute(attribute, text.c_str());
            break;
        }
    }
}

void M2LContactConverter::AddContactUDFs(Contact *contact)
{
    const wchar_t *function = L"M2LContactConverter::AddContactUDFs";
    CLogBlock block(AreaSync, FnInternal, function, L"");
    if (!contact) {
        KVX_RPC_ERROR(function)(L"Null contact");
        return;
    }
    SPropTagArray *tags = nullptr;
    HRESULT hr = m_pMessage->GetPropList(MAPI_UNICODE, &tags);
    ScopedBuffer<SPropTagArray> tagsHeld(tags);
    if (FAILED(hr) || !tags) {
        KVX_RPC_ERROR(function)(L"Failed to get prop list. hr:%08X", static_cast<unsigned>(FAILED(hr) ? hr : E_FAIL));
        return;
    }
    ULONG count = 0;
    MAPINAMEID **names = nullptr;
    // The names come back in the order of the tags. An id without a name has a null entry and
    // makes the call return a warning, which FAILED lets through; the loop tests for the null.
    hr = m_pMessage->GetNamesFromIDs(&tags, nullptr, 0, &count, &names);
    ScopedBuffer<MAPINAMEID *> namesHeld(names);
    if (FAILED(hr) || !names) {
        KVX_RPC_ERROR(function)(L"Failed to get names. hr:%08X", static_cast<unsigned>(FAILED(hr) ? hr : E_FAIL));
        return;
    }
    // The loop uses one index for both arrays, so unequal counts would pair values with wrong
    // names or run past the shorter array.
    if (count != tags->cValues) {
        KVX_RPC_ERROR(function)(L"Mismatched proptags and names %d %d", static_cast<int>(tags->cValues),
                                static_cast<int>(count));
        return;
    }
    bool headed = false;
    for (ULONG i = 0; i < count; ++i) {
        const ULONG tag = tags->aulPropTag[i];
        const MAPINAMEID *name = names[i];
        // Ids from 0x8000 up are named properties: 0x8005001F passes this test, 0x3001001F does
        // not. Of those, just the ones named by a string in the public set are kept, which leaves
        // out Outlook's own numbered properties.
        if (PROP_ID(tag) < 0x8000 || !name || name->ulKind != MNID_STRING || !name->lpguid ||
            !IsEqualGUID(*name->lpguid, kPublicStrings) || !name->Kind.lpwstrName) {
            continue;
        }
        const wchar_t *field = name->Kind.lpwstrName;
        SPropValue *value = nullptr;
        hr = HrGetOneProp(m_pMessage, tag, &value);
        ScopedBuffer<SPropValue> valueHeld(value);
        if (FAILED(hr) || !value) {
            KVX_RPC_ERROR(function)(L"Failed to read prop value for '%s'. Skipping. Error: %08X", field,
                                    static_cast<unsigned>(FAILED(hr) ? hr : E_FAIL));
            continue;
        }
        const wchar_t *typeName = nullptr;
        std::wstring text;
        wchar_t buffer[256] = {};
        switch (PROP_TYPE(value->ulPropTag)) {
        case PT_LONG:
            typeName = L"LONG";
            std::swprintf(buffer, 256, L"%d", static_cast<int>(value->Value.l));
            text = buffer;
            break;
        case PT_DOUBLE:
            typeName = L"DOUBLE";
            // %f writes six decimals, so 2.5 becomes 2.500000. A large value may not fit: 1e300
            // needs 301 digits before the point, swprintf then returns a negative number, and the
            // field is skipped rather than sent cut off.
            if (std::swprintf(buffer, 256, L"%f", value->Value.dbl) < 0) {
                KVX_RPC_ERROR(function)(
                    L"Failed to obtain %s string for UDF '%s'. Value will not be persisted to server. hr:%08X",
                    typeName, field, static_cast<unsigned>(E_FAIL));
                continue;
            }
            text = buffer;
            break;
        case PT_CURRENCY:
            typeName = L"CURRENCY";
            // MAPI currency counts ten-thousandths of a unit. The integer division keeps whole
            // units: 125000 becomes $12.
            std::swprintf(buffer, 256, L"$%I64d", static_cast<long long>(value->Value.cur.int64 / 10000));
            text = buffer;
            break;
        case PT_BOOLEAN:
            typeName = L"BOOLEAN";
            text = value->Value.b ? L"TRUE" : L"FALSE";
            break;
        case PT_UNICODE:
            typeName = L"UNICODE";
            // A null string is kept as an empty text, and the attribute is still set.
            if (!value->Value.lpszW) {
                KVX_RPC_COMMENT(AreaSync, Detailed)(L"NULL string");
            } else {
                text = value->Value.lpszW;
            }
            break;
        case PT_SYSTIME: {
            typeName = L"SYSTIME";
            SYSTEMTIME utc{}, local{};
            // The stored time is UTC; the null zone means the zone of this machine. Just the local
            // date is kept, so 23:30 UTC on 5 March gives 6 March at UTC+1. If a conversion fails,
            // the text stays empty and is still sent.
            if (FileTimeToSystemTime(&value->Value.ft, &utc) && SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
                std::swprintf(buffer, 256, L"%4d-%02d-%02d", local.wYear, local.wMonth, local.wDay);
                text = buffer;
            }
            break;
        }
        // The continue belongs to the for loop, so an unsupported type never reaches SetAttribute.
        default:
            KVX_RPC_WARNING(function)(L"MAPI type %0x not supported: user defined field '%s' will not be synced",
                                      static_cast<unsigned>(PROP_TYPE(value->ulPropTag)), field);
            continue;
        }
        // The heading waits for the first field that has a supported type, so a contact without
        // such fields logs none.
        if (!headed) {
            KVX_RPC_COMMENT(AreaSync, Detailed)(L"User Defined Fields");
            KVX_RPC_COMMENT(AreaSync, Detailed)(L"%s", std::wstring(68, L'-').c_str());
            headed = true;
        }
        KVX_RPC_COMMENT(AreaSync, Detailed)(L"%-35s %-10s%s'%s'", field, typeName, L"", text.c_str());
        contact->SetAttribute(field, text.c_str());
    }
}

}  // namespace Korvex::Mail
