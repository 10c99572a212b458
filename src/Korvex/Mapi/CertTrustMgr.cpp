#include "Mapi/CertTrustMgr.h"

#include <oleauto.h>

#include <cstring>
#include <exception>
#include <iterator>
#include <vector>

#include "Base/StringUtil.h"
#include "Base/UserOnlyMapping.h"
#include "Environment/OutlookEnvironment.h"
#include "KorvexTrace.h"
#include "Mapi/ProfileParams.h"
#include "Rpc/UserSession.h"
#include "Threading/AutoCriticalSection.h"
#include "Threading/AutoCrossProcessLock.h"

namespace Korvex::Mapi {

namespace {

using Util::AutoCriticalSection;
using Util::AutoCrossProcessLock;
using Util::LogBits::AreaGeneral;
using Util::LogBits::General;

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\CertTrustMgr.cpp";
const wchar_t kInitCache[] = L"Korvex::Mapi::CertTrustMgr::InitCache";
const wchar_t kSetTrust[] = L"Korvex::Mapi::CertTrustMgr::SetTrust";
const wchar_t kFingerprint[] = L"Korvex::Mapi::CertTrustMgr::IsFingerprintTrusted";
const wchar_t kConstruct[] = L"Korvex::Mapi::CertTrustMgr::CertTrustMgr";

#define KVX_TRUST_COMMENT KVX_RPC_COMMENT(AreaGeneral, General)

constexpr DWORD kLockLevel = 300;
constexpr wchar_t kMutexBase[] = L"KORVEX_CERT_TRUST_SHARED_MEM_PROTECT";
constexpr wchar_t kTimePrefix[] = L"#LCIND# ";
constexpr wchar_t kCheckMark[] = L"#CHK# ";
constexpr size_t kTimePrefixChars = 8;
constexpr size_t kCheckMarkChars = 6;

static_assert(sizeof(CertTrustMgr::Record) == 32, "the shared record is 32 bytes");

bool IsZero(const Util::FINGERPRINT &fingerprint)
{
    for (BYTE b : fingerprint.bytes) {
        if (b) {
            return false;
        }
    }
    return true;
}

bool IsSet(const FILETIME &time)
{
    return time.dwLowDateTime || time.dwHighDateTime;
}

ULONGLONG Ticks(const FILETIME &time)
{
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

Util::CLocalizedControl *s_certTrustControls[] = {
    new Util::CLocalizedCapion(L"DLG_CERT_TRUST_TITLE"),
    new Util::CLocalizedButton(204, L"DLG_CERT_TRUST_BUT_PROCEED"),
    new Util::CLocalizedButton(205, L"DLG_CERT_TRUST_BUT_DONT_CONNECT"),
    new Util::CLocalizedButton(211, L"DLG_CERT_TRUST_BUT_CONNECT"),
    new Util::CLocalizedButton(206, L"DLG_CERT_TRUST_BUT_DETAILS_FOLDED"),
    new Util::CLocalizedButton(217, L"DLG_CERT_TRUST_BUT_VIEWCERT"),
    new Util::CLocalizedLabel(201, L"DLG_CERT_TRUST_LBL_LIST"),
    new Util::CLocalizedLabel(203, L"DLG_CERT_TRUST_LBL_CONTACT_ADMIN"),
    new Util::CLocalizedLabel(210, L"DLG_CERT_TRUST_LBL_WARNING"),
    new Util::CLocalizedLabel(212, L"DLG_CERT_TRUST_LBL_PERIOD"),
};

}  // namespace

Util::CLocalizedDialog g_CertTrustDlgLocalization(s_certTrustControls,
                                                  static_cast<unsigned>(std::size(s_certTrustControls)));
CertTrustMgr gCertTrustMgr;

std::wstring CertTrustMgr::MappingName(const std::wstring &sid)
{
    return L"Local\\KORVEX_CERT_TRUST_SHARED_MEM-" + sid;
}

std::wstring CertTrustMgr::MutexName(const std::wstring &sid)
{
    return L"Local\\" + std::wstring(kMutexBase) + L"-" + sid;
}

CertTrustMgr::CertTrustMgr() : m_cplCertTrustMgr(kMutexBase, kLockLevel, INFINITE)
{
    m_cplCertTrustMgr.SetNoLog(TRUE);
    const std::wstring sidText = Util::CurrentUserSidText();
    if (sidText.empty() || !m_cplCertTrustMgr.Init(MutexName(sidText).c_str())) {
        KVX_RPC_ERROR(kConstruct)(L"could not init shared mem lock. no global protection");
    }
}

CertTrustMgr::~CertTrustMgr()
{
    if (m_pCert) {
        CertFreeCertificateContext(m_pCert);
        m_pCert = nullptr;
    }
    if (m_pRecord && m_pRecord != &m_localRecord) {
        UnmapViewOfFile(m_pRecord);
    }
    m_pRecord = nullptr;
    if (m_hMapping) {
        CloseHandle(m_hMapping);
        m_hMapping = nullptr;
    }
}

CertTrustMgr::Record *CertTrustMgr::Shared()
{
    if (!m_pRecord && !OpenRecord()) {
        m_pRecord = &m_localRecord;
    }
    return m_pRecord;
}

// The record of this user's logon session, open to the user alone; a mapping of that name that
// someone else owns is not used.
bool CertTrustMgr::OpenRecord()
{
    const std::wstring sidText = Util::CurrentUserSidText();
    if (sidText.empty()) {
        return false;
    }
    bool foreign = false;
    HANDLE mapping = Util::CreateUserOnlyMapping(MappingName(sidText), sizeof(Record), &foreign);
    if (!mapping) {
        if (foreign) {
            KVX_RPC_ERROR(kConstruct)(L"The shared trust record belongs to someone else. Not used");
        }
        return false;
    }
    void *view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Record));
    if (!view) {
        CloseHandle(mapping);
        return false;
    }
    m_hMapping = mapping;
    m_pRecord = static_cast<Record *>(view);
    return true;
}

std::wstring CertTrustMgr::TrustString(const FILETIME &until, const Util::FINGERPRINT &fingerprint)
{
    SYSTEMTIME utc{};
    FileTimeToSystemTime(&until, &utc);
    wchar_t time[64] = {};
    wchar_t date[64] = {};
    GetTimeFormatW(LOCALE_INVARIANT, 0, &utc, nullptr, time, static_cast<int>(std::size(time)));
    GetDateFormatW(LOCALE_INVARIANT, DATE_SHORTDATE, &utc, nullptr, date, static_cast<int>(std::size(date)));
    wchar_t *hex = nullptr;
    Util::HexEncode(fingerprint.bytes, sizeof fingerprint.bytes, hex);
    std::wstring text = std::wstring(kTimePrefix) + time + L" " + date + L" " + kCheckMark + (hex ? hex : L"") + L" ";
    delete[] hex;
    return text;
}

bool CertTrustMgr::ParseTrustString(std::wstring_view text, Record &record)
{
    if (text.empty()) {
        KVX_TRUST_COMMENT(L"No trust details configured");
        return false;
    }
    const size_t check = text.find(kCheckMark);
    if (check == std::wstring::npos) {
        KVX_TRUST_COMMENT(L"Legacy trust detected -> ignoring");
        return false;
    }
    const size_t hexStart = check + kCheckMarkChars;
    const size_t blank = text.find(L' ', hexStart);
    if (blank == std::wstring::npos) {
        KVX_RPC_WARNING(kInitCache)(L"Corrupt trust detected -> ignoring");
        return false;
    }
    const size_t hexChars = blank - hexStart;
    if (hexChars != 40 && hexChars != 41) {
        KVX_RPC_WARNING(kInitCache)(L"Corrupt trust len detected -> ignoring");
        return false;
    }
    const std::wstring hex(text.substr(hexStart, hexChars));
    ULONG length = 0;
    BYTE *bytes = nullptr;
    const bool decoded = Util::HexDecode(hex.c_str(), length, bytes);
    if (!decoded || length != sizeof record.fingerprint.bytes) {
        delete[] bytes;
        KVX_RPC_WARNING(kInitCache)(L"Corrupt decoded trust len detected -> ignoring");
        return false;
    }
    memcpy(record.fingerprint.bytes, bytes, length);
    delete[] bytes;
    if (text.compare(0, kTimePrefixChars, kTimePrefix) == 0 && check > kTimePrefixChars) {
        const std::wstring when(text.substr(kTimePrefixChars, check - 1 - kTimePrefixChars));
        DATE date = 0;
        SYSTEMTIME utc{};
        FILETIME until{};
        if (SUCCEEDED(VarDateFromStr(const_cast<wchar_t *>(when.c_str()), LOCALE_INVARIANT, 0, &date)) &&
            VariantTimeToSystemTime(date, &utc) && SystemTimeToFileTime(&utc, &until)) {
            record.ftUntil = until;
        } else {
            KVX_RPC_ERROR(kInitCache)(L"Failed to parse trust date from string '%s'", std::wstring(text).c_str());
        }
    }
    return true;
}

void CertTrustMgr::InitCache()
{
    AutoCriticalSection guard(m_cs);
    if (m_bCacheLoaded) {
        return;
    }
    AutoCrossProcessLock shared(m_cplCertTrustMgr, TRUE);
    m_bCacheLoaded = true;
    try {
        std::wstring text;
        if (FAILED(ReadPR_KORVEX_TRUST_CERT_UNTILFromProfile(text))) {
            text.clear();
        }
        Record parsed = *Shared();
        if (ParseTrustString(text, parsed)) {
            Shared()->fingerprint = parsed.fingerprint;
            Shared()->ftUntil = parsed.ftUntil;
        }
    } catch (const std::exception &) {
        KVX_RPC_ERROR(kInitCache)(L"Unknown exception in CertTrustMgr::InitCache()");
    }
}

void CertTrustMgr::SetTrust(const wchar_t *server, PCCERT_CONTEXT certificate, const Util::FINGERPRINT *fingerprint,
                            FILETIME until, BOOL thisSession)
{
    AutoCriticalSection guard(m_cs);
    InitCache();
    AutoCrossProcessLock shared(m_cplCertTrustMgr, TRUE);
    if (m_pCert) {
        CertFreeCertificateContext(m_pCert);
        m_pCert = nullptr;
    }
    memset(&Shared()->fingerprint, 0, sizeof Shared()->fingerprint);
    const std::wstring given = server ? server : L"";
    if (!m_wsServer.empty() && !given.empty() && m_wsServer != given) {
        KVX_RPC_ERROR(kSetTrust)(L"Attempting to set trust for a different server. Disallowed.");
        // Nothing may stay trusted after a refusal.
        Shared()->ftUntil = FILETIME{};
        Shared()->bThisSession = FALSE;
        return;
    }
    m_wsServer = given;
    if (certificate) {
        m_pCert = CertDuplicateCertificateContext(certificate);
    }
    if (fingerprint) {
        Shared()->fingerprint = *fingerprint;
    }
    Shared()->ftUntil = until;
    Shared()->bThisSession = thisSession ? TRUE : FALSE;
    if (thisSession || !fingerprint) {
        m_wsTrustString.clear();
    } else {
        m_wsTrustString = TrustString(until, *fingerprint);
    }
    WritePR_KORVEX_TRUST_CERT_UNTILToProfile(m_wsTrustString);
}

void CertTrustMgr::ClearTrust()
{
    AutoCriticalSection guard(m_cs);
    if (TrustTimeExists()) {
        SetTrust(L"", nullptr, nullptr, FILETIME{}, FALSE);
    }
}

BOOL CertTrustMgr::TrustTimeExists()
{
    AutoCriticalSection guard(m_cs);
    AutoCrossProcessLock shared(m_cplCertTrustMgr, TRUE);
    // A question like the others: a trust kept in the profile counts before anything else was asked.
    InitCache();
    return IsSet(Shared()->ftUntil) || Shared()->bThisSession;
}

BOOL CertTrustMgr::IsWithinTrustPeriod(int &expired)
{
    AutoCriticalSection guard(m_cs);
    AutoCrossProcessLock shared(m_cplCertTrustMgr, TRUE);
    InitCache();
    expired = 0;
    if (Shared()->bThisSession) {
        return TRUE;
    }
    if (!IsSet(Shared()->ftUntil)) {
        return FALSE;
    }
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    if (Ticks(now) < Ticks(Shared()->ftUntil)) {
        return TRUE;
    }
    expired = 1;
    return FALSE;
}

BOOL CertTrustMgr::IsFingerprintTrusted(const Util::FINGERPRINT &fingerprint)
{
    AutoCriticalSection guard(m_cs);
    InitCache();
    if (IsZero(fingerprint) || memcmp(fingerprint.bytes, Shared()->fingerprint.bytes, sizeof fingerprint.bytes) != 0) {
        KVX_RPC_WARNING(kFingerprint)(L"No match, can't trust");
        return FALSE;
    }
    return TRUE;
}

BOOL CertTrustMgr::IsThisSession()
{
    AutoCriticalSection guard(m_cs);
    return Shared()->bThisSession;
}

PCCERT_CONTEXT CertTrustMgr::GetTrustedCert()
{
    AutoCriticalSection guard(m_cs);
    return m_pCert ? CertDuplicateCertificateContext(m_pCert) : nullptr;
}

std::wstring CertTrustMgr::GetTrustString()
{
    AutoCriticalSection guard(m_cs);
    return m_wsTrustString;
}

HWND CertTrustMgr::GetHWnd()
{
    if ((Rpc::UserSession::GetKorvexUIFlag() & 1) == 0) {
        HWND window = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(Rpc::UserSession::GetUIParam()));
        return IsWindow(window) ? window : Util::FindClientWindow();
    }
    KVX_TRUST_COMMENT(L"In profile config");
    HWND sheets = Rpc::UserSession::GetHandleOfConfigPropSheets();
    return sheets ? sheets : GetForegroundWindow();
}

}  // namespace Korvex::Mapi
