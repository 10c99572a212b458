// A property object for tests, living on the test's stack: every IMAPIProp method answers the
// stub's result (MAPI_E_NO_SUPPORT unless the test names another), and a double overrides what its
// test needs. QueryInterface answers IUnknown and the ids the double names; references are counted
// for the test to read and never free the object. FolderStub and MessageStub do the same for
// the methods of a folder and of a message.
//   class FailingProp : public Korvex::Test::PropStub<IMAPIProp> {
//       FailingProp() : PropStub(E_FAIL) {}
//       STDMETHODIMP GetProps(LPSPropTagArray, ULONG, ULONG *count, LPSPropValue *values) override;
//   };
#pragma once

#include <windows.h>
#include <mapicode.h>
#include <mapidefs.h>

#include <initializer_list>
#include <vector>

namespace Korvex::Test {

template <class Interface = IMAPIProp>
class PropStub : public Interface {
public:
    explicit PropStub(HRESULT result = MAPI_E_NO_SUPPORT, std::initializer_list<const IID *> answers = {})
        : m_result(result), m_answers(answers)
    {
    }
    virtual ~PropStub() = default;
    PropStub(const PropStub &) = delete;
    PropStub &operator=(const PropStub &) = delete;

    ULONG References() const { return m_refs; }

    STDMETHODIMP QueryInterface(REFIID riid, void **object) override
    {
        bool known = riid == IID_IUnknown;
        for (const IID *iid : m_answers) {
            known = known || riid == *iid;
        }
        *object = known ? static_cast<Interface *>(this) : nullptr;
        if (!known) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override { return --m_refs; }

    STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR *) override { return m_result; }
    STDMETHODIMP SaveChanges(ULONG) override { return m_result; }
    STDMETHODIMP GetProps(LPSPropTagArray, ULONG, ULONG *, LPSPropValue *) override { return m_result; }
    STDMETHODIMP GetPropList(ULONG, LPSPropTagArray *tags) override
    {
        if (tags) {
            *tags = nullptr;
        }
        return m_result;
    }
    STDMETHODIMP OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN *) override { return m_result; }
    STDMETHODIMP SetProps(ULONG, LPSPropValue, LPSPropProblemArray *) override { return m_result; }
    STDMETHODIMP DeleteProps(LPSPropTagArray, LPSPropProblemArray *) override { return m_result; }
    STDMETHODIMP CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                        LPSPropProblemArray *) override
    {
        return m_result;
    }
    STDMETHODIMP CopyProps(LPSPropTagArray, ULONG, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                           LPSPropProblemArray *) override
    {
        return m_result;
    }
    STDMETHODIMP GetNamesFromIDs(LPSPropTagArray *, LPGUID, ULONG, ULONG *, LPMAPINAMEID **) override
    {
        return m_result;
    }
    STDMETHODIMP GetIDsFromNames(ULONG, LPMAPINAMEID *, ULONG, LPSPropTagArray *) override { return m_result; }

protected:
    HRESULT m_result;

private:
    std::vector<const IID *> m_answers;
    ULONG m_refs = 1;
};

// A folder on the same terms: every folder and container method answers the stub's result.
class FolderStub : public PropStub<IMAPIFolder> {
public:
    using PropStub::PropStub;

    STDMETHODIMP GetContentsTable(ULONG, LPMAPITABLE *) override { return m_result; }
    STDMETHODIMP GetHierarchyTable(ULONG, LPMAPITABLE *) override { return m_result; }
    STDMETHODIMP OpenEntry(ULONG, LPENTRYID, LPCIID, ULONG, ULONG *, LPUNKNOWN *) override { return m_result; }
    STDMETHODIMP SetSearchCriteria(LPSRestriction, LPENTRYLIST, ULONG) override { return m_result; }
    STDMETHODIMP GetSearchCriteria(ULONG, LPSRestriction *, LPENTRYLIST *, ULONG *) override { return m_result; }
    STDMETHODIMP CreateMessage(LPCIID, ULONG, LPMESSAGE *) override { return m_result; }
    STDMETHODIMP CopyMessages(LPENTRYLIST, LPCIID, LPVOID, ULONG, LPMAPIPROGRESS, ULONG) override { return m_result; }
    STDMETHODIMP DeleteMessages(LPENTRYLIST, ULONG, LPMAPIPROGRESS, ULONG) override { return m_result; }
    STDMETHODIMP CreateFolder(ULONG, LPTSTR, LPTSTR, LPCIID, ULONG, LPMAPIFOLDER *) override { return m_result; }
    STDMETHODIMP CopyFolder(ULONG, LPENTRYID, LPCIID, LPVOID, LPTSTR, ULONG, LPMAPIPROGRESS, ULONG) override
    {
        return m_result;
    }
    STDMETHODIMP DeleteFolder(ULONG, LPENTRYID, ULONG, LPMAPIPROGRESS, ULONG) override { return m_result; }
    STDMETHODIMP SetReadFlags(LPENTRYLIST, ULONG, LPMAPIPROGRESS, ULONG) override { return m_result; }
    STDMETHODIMP GetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG *) override { return m_result; }
    STDMETHODIMP SetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG, ULONG *) override { return m_result; }
    STDMETHODIMP SaveContentsSort(LPSSortOrderSet, ULONG) override { return m_result; }
    STDMETHODIMP EmptyFolder(ULONG, LPMAPIPROGRESS, ULONG) override { return m_result; }
};

// And a message.
class MessageStub : public PropStub<IMessage> {
public:
    using PropStub::PropStub;

    STDMETHODIMP GetAttachmentTable(ULONG, LPMAPITABLE *) override { return m_result; }
    STDMETHODIMP OpenAttach(ULONG, LPCIID, ULONG, LPATTACH *) override { return m_result; }
    STDMETHODIMP CreateAttach(LPCIID, ULONG, ULONG *, LPATTACH *) override { return m_result; }
    STDMETHODIMP DeleteAttach(ULONG, ULONG, LPMAPIPROGRESS, ULONG) override { return m_result; }
    STDMETHODIMP GetRecipientTable(ULONG, LPMAPITABLE *) override { return m_result; }
    STDMETHODIMP ModifyRecipients(ULONG, LPADRLIST) override { return m_result; }
    STDMETHODIMP SubmitMessage(ULONG) override { return m_result; }
    STDMETHODIMP SetReadFlag(ULONG) override { return m_result; }
};

}  // namespace Korvex::Test
