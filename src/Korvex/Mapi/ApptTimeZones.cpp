// The appointment's time zones: the two zone definition blobs of start and end, the older zone
// record with its description, and the machine's own zone as the last resort, each given as
// Outlook's record and an Olson id.
#include "Mapi/Appt.h"

#include <algorithm>
#include <cstring>

#include "Base/StringUtil.h"
#include "KorvexTrace.h"
#include "Logging/CLogBlock.h"
#include "Mapi/Memory.h"
#include "Mapi/RegTZMapper.h"
#include "Mapi/WinZonesTZMapper.h"
#include "ScopedBuffer.h"
#include "Threading/AutoCriticalSection.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Mapi {

namespace {

using Mail::TimeZone;
using Util::ScopedBuffer;
using Util::LogBits::AreaGeneral;
using Util::LogBits::AreaMAPI;
using Util::LogBits::FnInternal;
using Util::LogBits::General;

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\ApptTimeZones.cpp";
// Given out in place of an Olson id when a stored zone record has no description and its biases
// and dates lead to no id either. It is plain text, so a lookup by zone id should not expect to
// find it.
const wchar_t kDefaultZoneId[] = L"Default TimeZone ID";

// The machine's Windows zone id, found once per process.
struct MachineZoneCache {
    // Held while either field below is read or written.
    Util::CriticalSection lock;
    std::wstring windowsId;
    // Set together with windowsId after a successful lookup; until then windowsId is empty and
    // must not be used.
    bool known = false;
};

// A function-local static is built on the first call, and C++ makes that first construction
// thread-safe, so the lock inside it exists before anyone can take it.
MachineZoneCache &MachineZone()
{
    static MachineZoneCache cache;
    return cache;
}

// Null is treated as an empty text. The copy belongs to the caller, which is how the ids of the
// getters below are handed out.
wchar_t *NewText(const wchar_t *text)
{
    wchar_t *copy = nullptr;
    Util::CopyString(copy, text ? text : L"");
    return copy;
}

// Builds Outlook's record from the fields of a Windows zone. Biases are minutes to add to local
// time to get UTC: with 300, 0 and -60, noon standard time is 17:00 UTC and noon daylight time is
// 16:00 UTC. The two year fields are set to zero here, and the dates are copied as they come.
void FillRecord(TimeZone::OlkTimeZone &record, LONG bias, LONG standardBias, LONG daylightBias,
                const SYSTEMTIME &standardDate, const SYSTEMTIME &daylightDate)
{
    record.lBias = bias;
    record.lStandardBias = standardBias;
    record.lDaylightBias = daylightBias;
    record.wStandardYear = 0;
    record.stStandardDate = standardDate;
    record.wDaylightYear = 0;
    record.stDaylightDate = daylightDate;
}

// The Olson id of a zone definition's key name, or the key name itself after the error line.
wchar_t *OlsonOfKeyName(const wchar_t *keyName, const wchar_t *function, const wchar_t *failure)
{
    // The failure text is used as a format string and needs one %s for the key name. Since the key
    // name itself is the fallback, a caller can receive a Windows zone name where it expects an
    // Olson id.
    std::wstring olson;
    if (SUCCEEDED(WinZonesTZMapper::Instance().WinToOlson(keyName, olson))) {
        return NewText(olson.c_str());
    }
    KVX_RPC_ERROR(function)(failure, keyName ? keyName : L"");
    return NewText(keyName);
}

}  // namespace

// Writes the record first and the description second. If the record fails, the description is not
// tried; if the description fails, the record has already been set on the message. There is no
// save here.
HRESULT Appt::SetLegacyTimezone(TimeZone::OlkTimeZone &record, const wchar_t *description)
{
    CLogBlock block(AreaMAPI, FnInternal, L"Korvex::Mapi::Appt::SetLegacyTimezone", L"");
    if (!m_pInner) {
        return E_FAIL;
    }
    SPropValue value{};
    // The record is stored as its raw bytes, so the layout of OlkTimeZone is the stored format: 12
    // bytes of biases, then twice a 2-byte year and a 16-byte date, 48 in all. Padding or a
    // reordered field would change what is written.
    value.Value.bin.cb = sizeof(record);
    value.Value.bin.lpb = reinterpret_cast<BYTE *>(&record);
    HRESULT hr = SetOneProp(m_pInner, NamedTag(NamedProps::PidLidTimeZoneStruct, PT_BINARY), value);
    if (FAILED(hr)) {
        return hr;
    }
    hr = SetTextProp(NamedTag(NamedProps::PidLidTimeZoneDescription, PT_UNICODE), description);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT Appt::SetStartTimezone(TimeZone *zone)
{
    CLogBlock block(AreaMAPI, FnInternal, L"Korvex::Mapi::Appt::SetStartTimezone", L"");
    return SetZoneDefinition(zone, NamedProps::PidLidAppointmentTimeZoneDefinitionStartDisplay);
}

HRESULT Appt::SetEndTimezone(TimeZone *zone)
{
    CLogBlock block(AreaMAPI, FnInternal, L"Korvex::Mapi::Appt::SetEndTimezone", L"");
    return SetZoneDefinition(zone, NamedProps::PidLidAppointmentTimeZoneDefinitionEndDisplay);
}

// Shared by the start and end setters, which differ in the property they name. The caller's zone
// object is changed on the way: its id is turned from an Olson id into a Windows one before the
// blob is made, for example from America/New_York to Eastern Standard Time.
HRESULT Appt::SetZoneDefinition(TimeZone *zone, NamedProps::PropIdx index)
{
    if (!m_pInner) {
        return E_FAIL;
    }
    if (!zone) {
        return E_INVALIDARG;
    }
    std::wstring windowsId;
    if (SUCCEEDED(WinZonesTZMapper::Instance().OlsonToWin(zone->GetId(), windowsId))) {
        zone->SetId(windowsId.c_str());
    } else {
        // Taken when the Olson lookup has no match for the id. The blob is then built from
        // whatever id the zone holds after this call.
        RegTZMapper::Instance().EnsureTzNameIsWin(zone);
    }
    BYTE *blob = nullptr;
    ULONG size = 0;
    if (!zone->MakeOLTimeZoneProp(&blob, &size)) {
        return E_INVALIDARG;
    }
    SPropValue value{};
    value.Value.bin.cb = size;
    value.Value.bin.lpb = blob;
    const HRESULT hr = SetOneProp(m_pInner, NamedTag(index, PT_BINARY), value);
    // The result is kept in hr first, so the blob is released whether the write worked or not.
    delete[] blob;
    return hr;
}

// Both ids are set to null before any work, so after a failure past the argument check they are
// null. On success both texts belong to the caller. The start record may already be filled when
// parsing the end blob fails, so the records count only on success.
HRESULT Appt::GetStartAndEndTimezones(TimeZone::OlkTimeZone &start, wchar_t **startId, TimeZone::OlkTimeZone &end,
                                      wchar_t **endId)
{
    const wchar_t *name = L"Korvex::Mapi::Appt::GetStartAndEndTimezones";
    CLogBlock block(AreaMAPI, FnInternal, name, L"");
    if (!startId || !endId) {
        return E_INVALIDARG;
    }
    *startId = nullptr;
    *endId = nullptr;
    if (!m_pInner) {
        KVX_RPC_ERROR(name)(L"this object does not exist");
        return E_FAIL;
    }
    const ULONG startTag = NamedTag(NamedProps::PidLidAppointmentTimeZoneDefinitionStartDisplay, PT_BINARY);
    const ULONG endTag = NamedTag(NamedProps::PidLidAppointmentTimeZoneDefinitionEndDisplay, PT_BINARY);
    // GetProps returns its values in the order of the tags asked for, which is why index 0 below
    // is the start and index 1 the end.
    SizedSPropTagArray(2, tags) = {2, {startTag, endTag}};
    ULONG count = 0;
    SPropValue *values = nullptr;
    HRESULT hr = m_pInner->GetProps(reinterpret_cast<SPropTagArray *>(&tags), MAPI_UNICODE, &count, &values);
    ScopedBuffer<SPropValue> held(values);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(name)(L"Could not get the timezone properties");
        return hr;
    }
    // A missing property does not make GetProps fail: it returns a warning, and the value's tag
    // then carries the type PT_ERROR instead of PT_BINARY. Comparing the full tags catches that.
    // Both zones are needed, so an appointment with just one of them counts as not found.
    if (hr != S_OK || !values || count != 2 || values[0].ulPropTag != startTag || values[1].ulPropTag != endTag) {
        KVX_RPC_WARNING(name)(L"Could not get the start/end timezone properties");
        return MAPI_E_NOT_FOUND;
    }
    wchar_t *startKey = nullptr;
    wchar_t *endKey = nullptr;
    hr = TimeZone::ParseOLTimeZoneProp(values[0].Value.bin.lpb, values[0].Value.bin.cb, start, &startKey);
    if (SUCCEEDED(hr)) {
        hr = TimeZone::ParseOLTimeZoneProp(values[1].Value.bin.lpb, values[1].Value.bin.cb, end, &endKey);
    }
    if (SUCCEEDED(hr)) {
        *startId = OlsonOfKeyName(startKey, name, L"Failed to get start std timezone name for '%s'");
        // Equal key names share one conversion, which saves a second lookup and, for an unknown
        // name, a second error line. The end still gets its own copy, so the caller can release
        // the two ids separately.
        if (startKey && endKey && wcscmp(startKey, endKey) == 0) {
            *endId = NewText(*startId);
        } else {
            *endId = OlsonOfKeyName(endKey, name, L"Failed to get end std timezone name for '%s'");
        }
        hr = S_OK;
    }
    // Both keys start as null and are released here whichever of the two parses failed.
    Util::SafeDelete(startKey);
    Util::SafeDelete(endKey);
    return hr;
}

// The biases and change dates are read from Windows on each call; the id alone comes from the
// cache.
void Appt::GetOSTimezone(TIME_ZONE_INFORMATION &info, std::wstring &windowsId)
{
    MachineZoneCache &cache = MachineZone();
    // Held through the lookup as well, so threads arriving during the first call wait and then
    // find the cached id instead of searching again.
    Util::AutoCriticalSection guard(cache.lock);
    info = TIME_ZONE_INFORMATION{};
    GetTimeZoneInformation(&info);
    if (cache.known) {
        windowsId = cache.windowsId;
        return;
    }
    const wchar_t *name = L"Korvex::Mapi::Appt::GetOSTimezone";
    CLogBlock block(AreaMAPI, FnInternal, name, L"");
    // The record's name need not be terminated within its 32 characters.
    const std::wstring standardName(info.StandardName, wcsnlen(info.StandardName, std::size(info.StandardName)));
    KVX_RPC_COMMENT(AreaGeneral, General)(L"Raw OSTZ: '%s'", standardName.c_str());
    std::wstring id;
    // Windows gives the standard name in the language of the system, while the zone tables are
    // keyed by a fixed English id. A German system may report "Mitteleuropäische Zeit" for "W.
    // Europe Standard Time".
    const HRESULT hr = RegTZMapper::Instance().WinTZIDFromStandardName(standardName, id);
    if (SUCCEEDED(hr)) {
        cache.windowsId = id;
        cache.known = true;
        KVX_RPC_COMMENT(AreaGeneral, General)(L"Delocalized OSTZ: '%s'", id.c_str());
        windowsId = id;
        return;
    }
    // A failed lookup is not cached, so the next call tries again. Until one succeeds the caller
    // gets the raw standard name.
    KVX_RPC_ERROR(name)(L"Failed to de-localize WinTZ '%s'. hr: %08X", standardName.c_str(), hr);
    windowsId = standardName;
}

// Has no failure to report: the record is filled from the machine's zone in each case, and the id
// falls back to the Windows name when no Olson id is found. A null id means the caller wants the
// record alone.
void Appt::SetFromOSTZ(TimeZone::OlkTimeZone &record, wchar_t **id)
{
    const wchar_t *name = L"Korvex::Mapi::Appt::SetFromOSTZ";
    CLogBlock block(AreaMAPI, FnInternal, name, L"");
    TIME_ZONE_INFORMATION info{};
    std::wstring windowsId;
    GetOSTimezone(info, windowsId);
    FillRecord(record, info.Bias, info.StandardBias, info.DaylightBias, info.StandardDate, info.DaylightDate);
    KVX_RPC_COMMENT(AreaGeneral, General)(L"Looking up OS TZ '%s' in winzones...", windowsId.c_str());
    std::wstring olson;
    if (SUCCEEDED(WinZonesTZMapper::Instance().WinToOlson(windowsId.c_str(), olson))) {
        KVX_RPC_COMMENT(AreaGeneral, General)(L"... found '%s'", olson.c_str());
        if (id) {
            *id = NewText(olson.c_str());
        }
        return;
    }
    KVX_RPC_ERROR(name)(L"Failed to get OlsonTZID for '%s'", windowsId.c_str());
    if (id) {
        *id = NewText(windowsId.c_str());
    }
}

// Tries the sources in order: the stored record, then the registry entry that matches the stored
// description, then the machine's zone. recordUsed becomes 1 for the first and machineZone for the
// last; both stay 0 when the description alone gave the zone.
HRESULT Appt::GetLegacyTimezone(int onlyIfRecurring, TimeZone::OlkTimeZone &record, wchar_t **id, int *recordUsed,
                                int *machineZone)
{
    const wchar_t *name = L"Korvex::Mapi::Appt::GetLegacyTimezone";
    CLogBlock block(AreaMAPI, FnInternal, name, L"");
    if (!m_pInner) {
        KVX_RPC_ERROR(name)(L"this object does not exist");
        return E_FAIL;
    }
    if (!id) {
        return E_INVALIDARG;
    }
    if (recordUsed) {
        *recordUsed = 0;
    }
    if (machineZone) {
        *machineZone = 0;
    }
    if (onlyIfRecurring) {
        int recurring = 0;
        GetIsRecurring(&recurring);
        if (!recurring) {
            KVX_RPC_WARNING(name)(L"LEGACY timezone property unavailable on non-recurrring appt - falling back to OS TZ");
            SetFromOSTZ(record, id);
            if (machineZone) {
                *machineZone = 1;
            }
            return S_OK;
        }
    }
    const ULONG structTag = NamedTag(NamedProps::PidLidTimeZoneStruct, PT_BINARY);
    const ULONG descriptionTag = NamedTag(NamedProps::PidLidTimeZoneDescription, PT_UNICODE);
    SizedSPropTagArray(2, tags) = {2, {structTag, descriptionTag}};
    ULONG count = 0;
    SPropValue *values = nullptr;
    const HRESULT hr = m_pInner->GetProps(reinterpret_cast<SPropTagArray *>(&tags), MAPI_UNICODE, &count, &values);
    ScopedBuffer<SPropValue> held(values);
    // Absent properties pass this check, because GetProps reports them with a warning, which is a
    // success code. They are sorted out by their tags below.
    if (FAILED(hr)) {
        KVX_RPC_ERROR(name)(L"Could not get the timezone properties");
        return hr;
    }
    const bool haveValues = values && count == 2;
    const SBinary *legacy =
        haveValues && values[0].ulPropTag == structTag && values[0].Value.bin.cb ? &values[0].Value.bin : nullptr;
    // An empty string stands for a description that is missing, null or blank, so the branches
    // below need one test.
    const std::wstring description = haveValues && values[1].ulPropTag == descriptionTag && values[1].Value.lpszW
                                         ? values[1].Value.lpszW
                                         : L"";
    std::wstring olson;
    bool done = false;
    if (legacy) {
        KVX_RPC_COMMENT(AreaGeneral, General)(L"Found PR_TIMEZONE_STRUCT_LEGACY");
        // A short record fills only its own bytes; a long one only the record's 48.
        std::memcpy(&record, legacy->lpb, std::min<size_t>(legacy->cb, sizeof(record)));
        std::wstring windowsId;
        if (!description.empty()) {
            KVX_RPC_COMMENT(AreaGeneral, General)(
                L"Found PR_TIMEZONE_DESCRIPTION_LEGACY: '%s' -> Finding WinTZID via reg...", description.c_str());
            // The description is tried before the record because it names one zone, while the same
            // biases and dates can fit several. The guess from the record is the second try and
            // needs the bytes copied above.
            HRESULT found = RegTZMapper::Instance().WinTZIDFromDisplayName(description, windowsId);
            if (FAILED(found)) {
                KVX_RPC_COMMENT(AreaGeneral, General)(L"Not found...retrying using olkTz matching...");
                found = RegTZMapper::Instance().GuessWinTZIDFromPR_TIMEZONE_STRUCT_LEGACY(record, windowsId);
            }
            if (SUCCEEDED(found)) {
                KVX_RPC_COMMENT(AreaGeneral, General)(L"Found WinTZID '%s'. Converting to OlsonTZID via winzones...",
                                                      windowsId.c_str());
                if (SUCCEEDED(WinZonesTZMapper::Instance().WinToOlson(windowsId.c_str(), olson))) {
                    KVX_RPC_COMMENT(AreaGeneral, General)(L"... found OlsonTZID '%s'", olson.c_str());
                } else {
                    KVX_RPC_WARNING(name)(L"Failed to get OlsonTZID for '%s'", windowsId.c_str());
                }
            }
            // Still empty if no Windows id was found or if it had no Olson match; both end in the
            // raw description.
            if (olson.empty()) {
                KVX_RPC_WARNING(name)(L"Failed to convert PR_TIMEZONE_DESCRIPTION_LEGACY '%s'. Use raw for OlsonTZID",
                                      description.c_str());
                olson = description;
            }
        } else {
            KVX_RPC_COMMENT(AreaGeneral, General)(
                L"PR_TIMEZONE_DESCRIPTION_LEGACY not found...trying to derive from PR_TIMEZONE_STRUCT_LEGACY");
            // When the guess fails, the second half is not run and olson stays empty, which leads
            // to the default text below. The error line is for a guessed id that has no Olson
            // match.
            if (SUCCEEDED(RegTZMapper::Instance().GuessWinTZIDFromPR_TIMEZONE_STRUCT_LEGACY(record, windowsId)) &&
                FAILED(WinZonesTZMapper::Instance().WinToOlson(windowsId.c_str(), olson))) {
                KVX_RPC_ERROR(name)(L"Failed to get OlsonTZID for '%s'", windowsId.c_str());
            }
            if (olson.empty()) {
                KVX_RPC_COMMENT(AreaMAPI, General)(L"the timezone id was null, using default value");
                olson = kDefaultZoneId;
            }
        }
        if (recordUsed) {
            *recordUsed = 1;
        }
        done = true;
    } else {
        KVX_RPC_COMMENT(AreaGeneral, General)(L"PR_TIMEZONE_STRUCT_LEGACY not found (non-recurrent)");
        if (!description.empty()) {
            KVX_RPC_COMMENT(AreaGeneral, General)(
                L"Found PR_TIMEZONE_DESCRIPTION_LEGACY '%s'. Scanning reg data for WinTZID...", description.c_str());
            // The whole registry entry is fetched here, not just its id, because with no stored
            // record the biases and dates must come from it too.
            RegTz zone;
            if (SUCCEEDED(RegTZMapper::Instance().FindByDisplayName(description, zone))) {
                KVX_RPC_COMMENT(AreaGeneral, General)(
                    L"Found regTz from PR_TIMEZONE_DESCRIPTION_LEGACY. Name:'%s' Display:'%s'", zone.name.c_str(),
                    zone.display.c_str());
                FillRecord(record, zone.tzi.Bias, zone.tzi.StandardBias, zone.tzi.DaylightBias, zone.tzi.StandardDate,
                           zone.tzi.DaylightDate);
                if (SUCCEEDED(WinZonesTZMapper::Instance().WinToOlson(zone.name.c_str(), olson))) {
                    KVX_RPC_COMMENT(AreaGeneral, General)(L"Found '%s' from winzones", olson.c_str());
                } else {
                    KVX_RPC_ERROR(name)(L"Failed to get OlsonTZID for '%s'", zone.name.c_str());
                    // The record is already filled from the registry, so a missing Olson match
                    // costs the id alone and does not send the search on to the machine's zone.
                    olson = description;
                }
                done = true;
            } else {
                KVX_RPC_COMMENT(AreaGeneral, General)(L"...not found");
            }
        } else {
            KVX_RPC_COMMENT(AreaGeneral, General)(L"PR_TIMEZONE_DESCRIPTION_LEGACY not found");
        }
    }
    if (done) {
        *id = NewText(olson.c_str());
    } else {
        // The record and id are both replaced here, so they describe the same zone.
        KVX_RPC_WARNING(name)(L"Could not get the LEGACY timezone property from appt - falling back to OS TZ");
        SetFromOSTZ(record, id);
        if (machineZone) {
            *machineZone = 1;
        }
    }
    KVX_RPC_COMMENT(AreaGeneral, General)(L"Returning OlsonTZID '%s'", *id ? *id : L"");
    // May still be the GetProps warning for a missing property, even when a zone was found.
    // Callers should test with FAILED rather than compare with S_OK.
    return hr;
}

}  // namespace Korvex::Mapi
