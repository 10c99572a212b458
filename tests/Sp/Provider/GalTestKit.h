// What the GAL wrapper tests share: tables over MAPI's table data, a container and a mail user
// answering from a property map, and a support object whose profile names the account and server.
#pragma once

#include <windows.h>
#include <mapicode.h>
#include <mapidefs.h>
#include <mapiutil.h>

#include <map>
#include <string>
#include <vector>

#include "PropStub.h"
#include "SupportDouble.h"

namespace Korvex::Test::Gal {

inline constexpr wchar_t kProfile[] = L"GalProfile";
inline constexpr wchar_t kAccount[] = L"pat.owner@example.test";
inline constexpr wchar_t kServer[] = L"mail.example.test";

// A value given by a test: a tag with a wide text, a long, a Boolean or bytes.
struct Value {
    ULONG tag;
    std::wstring text;
    LONG number = 0;
    std::vector<BYTE> bytes;
    static Value Text(ULONG tag, const std::wstring &text) { return Value{tag, text}; }
    static Value Long(ULONG tag, LONG number) { return Value{tag, L"", number}; }
    static Value Bytes(ULONG tag, const std::vector<BYTE> &bytes) { return Value{tag, L"", 0, bytes}; }
};

// Fills one MAPI value, the strings and bytes allocated on parent.
void Fill(SPropValue &out, const Value &value, void *parent);

// The rows of a table with PR_INSTANCE_KEY as the first column; views are its tables.
class RowTable {
public:
    explicit RowTable(std::vector<ULONG> columns);
    ~RowTable();
    RowTable(const RowTable &) = delete;
    RowTable &operator=(const RowTable &) = delete;

    void Add(const std::vector<Value> &values);
    // A new view with the table's columns; one reference, the caller's.
    IMAPITable *View();
    const std::vector<ULONG> &Columns() const { return m_columns; }

private:
    std::vector<ULONG> m_columns;
    LPTABLEDATA m_data = nullptr;
    ULONG m_next = 1;
};

// A contacts container: GetProps from its values, its tables from the given row tables.
class ContainerStub : public PropStub<IABContainer> {
public:
    ContainerStub(std::vector<Value> values, RowTable *contents, RowTable *hierarchy = nullptr);

    STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG flags, ULONG *count, LPSPropValue *values) override;
    STDMETHODIMP GetContentsTable(ULONG, LPMAPITABLE *table) override;
    STDMETHODIMP GetHierarchyTable(ULONG, LPMAPITABLE *table) override;
    STDMETHODIMP OpenEntry(ULONG, LPENTRYID, LPCIID, ULONG, ULONG *, LPUNKNOWN *) override { return m_result; }
    STDMETHODIMP SetSearchCriteria(LPSRestriction, LPENTRYLIST, ULONG) override { return m_result; }
    STDMETHODIMP GetSearchCriteria(ULONG, LPSRestriction *, LPENTRYLIST *, ULONG *) override { return m_result; }
    STDMETHODIMP CreateEntry(ULONG, LPENTRYID, ULONG, LPMAPIPROP *) override { return m_result; }
    STDMETHODIMP CopyEntries(LPENTRYLIST, ULONG, LPMAPIPROGRESS, ULONG) override { return m_result; }
    STDMETHODIMP DeleteEntries(LPENTRYLIST, ULONG) override { return m_result; }
    STDMETHODIMP ResolveNames(LPSPropTagArray, ULONG, LPADRLIST, LPFlagList) override { return m_result; }

    HRESULT contentsResult = S_OK;

private:
    std::vector<Value> m_values;
    RowTable *m_contents;
    RowTable *m_hierarchy;
};

// Answers each asked tag from its values by property id, converting texts to the asked type; a
// missing one is a PT_ERROR value and the call MAPI_W_ERRORS_RETURNED. Records every tag array.
class MailUserStub : public PropStub<IMailUser> {
public:
    explicit MailUserStub(std::vector<Value> values) : PropStub(S_OK, {&IID_IMailUser, &IID_IMAPIProp}), m_values(std::move(values)) {}

    STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG flags, ULONG *count, LPSPropValue *values) override;
    STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR *error) override
    {
        *error = nullptr;
        return S_OK;
    }

    HRESULT failWith = S_OK;
    std::vector<std::vector<ULONG>> asked;
    bool askedNull = false;

private:
    std::vector<Value> m_values;
};

// The support object of the global profile, whose section names the server and the account.
class GalSupport {
public:
    GalSupport();
    ~GalSupport();
    GalSupport(const GalSupport &) = delete;
    GalSupport &operator=(const GalSupport &) = delete;
    KvxPstTest::SupportDouble *Get() const { return m_support; }

private:
    KvxPstTest::SupportDouble *m_support;
};

// A value of the row by tag, or null.
const SPropValue *Find(const SRow &row, ULONG tag);

}  // namespace Korvex::Test::Gal
