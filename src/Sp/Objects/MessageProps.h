// What the message object writes in place of what its caller gave: the copy of a SetProps array
// with invalid categories dropped, the calendar helper's ignored values turned into PT_NULL, the
// local rule property held back and the local modification stamp added; and the writes that follow
// the inner SetProps (birthday and anniversary in local time for old clients, the local rule
// property alone, the e-mail 1 address type). The caller's array is never written.
//   SetPropsPlan plan(message, count, values);
//   hr = inner->SetProps(plan.Count(), plan.Values(), problems);
//   if (SUCCEEDED(hr)) plan.FollowUpWrites(inner);
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <string>
#include <vector>

#include "ScopedBuffer.h"

namespace Korvex::Store {

class KorvexMessage;

namespace MessageProps {

// The tag of a named property the store has no name table for.
constexpr ULONG kNoNamedTag = 0x8004010F;
constexpr ULONG kMessageCodePage = 0x3FFD0003;
constexpr ULONG kLocalRuleProp = 0x0E2E0003;
constexpr ULONG kAgingDeleteItems = 0x6855000B;
constexpr ULONG kAgingAgeFolder = 0x6857000B;
constexpr ULONG kAgingDefault = 0x685E0003;
constexpr ULONG kInternetMessageIdW = 0x1035001F;
constexpr ULONG kFlagStatus = 0x10900003;
constexpr ULONG kLastVerbExecuted = 0x10810003;
constexpr ULONG kInternetCpid = 0x3FDE0003;
constexpr ULONG kSourceKey = 0x65E00102;
constexpr ULONG kIpmDraftsEntryId = 0x36D70102;

// PR_MDB_PROVIDER of the three kinds of store.
inline constexpr GUID kPrimaryStoreProvider = {
    0xd00fde68, 0x3e80, 0x4f8c, {0x89, 0x9d, 0xd9, 0xdd, 0x16, 0xba, 0x7d, 0x1d}};
inline constexpr GUID kEmbeddedStoreProvider = {
    0x10314abe, 0x0b2a, 0x46dc, {0xb4, 0xb2, 0x49, 0x2a, 0xeb, 0xb3, 0x84, 0xcb}};
inline constexpr GUID kDelegateStoreProvider = {
    0xfa9628a0, 0xf223, 0x4d5d, {0xb3, 0x14, 0xe0, 0x1b, 0xc8, 0x10, 0x05, 0x72}};

// Whether a category may be written: no slash, backslash or double quote.
bool IsValidCategory(const wchar_t *category);
// The client's major version (0 when unknown).
unsigned OutlookMajor();
// One property of an object, or null when it is missing; held keeps the buffer.
SPropValue *ReadOne(IMAPIProp *object, ULONG tag, ULONG flags, Util::ScopedBuffer<SPropValue> &held);
// MAPI_W_ERRORS_RETURNED becomes S_OK when no value is an error any more.
HRESULT ClearErrorsWarning(HRESULT hr, ULONG count, const SPropValue *values);

class SetPropsPlan {
public:
    SetPropsPlan(const KorvexMessage &message, ULONG count, const SPropValue *values);
    SetPropsPlan(const SetPropsPlan &) = delete;
    SetPropsPlan &operator=(const SetPropsPlan &) = delete;

    bool Valid() const { return m_valid; }
    ULONG Count() const { return static_cast<ULONG>(m_values.size()); }
    SPropValue *Values() { return m_values.data(); }
    const std::vector<std::wstring> &InvalidCategories() const { return m_invalid; }
    // Tags the calendar-helper tests look at.
    const std::vector<ULONG> &ChangedTags() const { return m_changed; }
    bool WritesSubjectOrClass() const { return m_subjectOrClass; }
    bool WritesGlobalObjId() const { return m_globalObjId; }
    // The writes after a successful inner SetProps; each failure is logged, none is returned.
    void FollowUpWrites(IMessage *inner);

private:
    const KorvexMessage &m_message;
    std::vector<SPropValue> m_values;
    std::vector<LPWSTR> m_categories;
    std::vector<std::wstring> m_invalid;
    std::vector<ULONG> m_changed;
    const SPropValue *m_birthday = nullptr;
    const SPropValue *m_anniversary = nullptr;
    const SPropValue *m_localRule = nullptr;
    bool m_resetAddrType = false;
    bool m_subjectOrClass = false;
    bool m_globalObjId = false;
    bool m_valid = true;
};

}  // namespace MessageProps
}  // namespace Korvex::Store
