// A folder wrapper of the kind a caller puts around the store's folders: every call goes to the
// inner folder; it counts the messages and folders created through it and can hide the inner
// folder's entry id, so that it looks like a folder of another provider.
#pragma once

#include <windows.h>
#include <mapidefs.h>

namespace KvxPstTest {

class FolderWrapper final : public IMAPIFolder {
public:
    FolderWrapper(IMAPIFolder *inner, bool hideEntryId);
    FolderWrapper(const FolderWrapper &) = delete;
    FolderWrapper &operator=(const FolderWrapper &) = delete;

    ULONG MessagesCreated() const { return m_messages; }
    ULONG FoldersCreated() const { return m_folders; }

    STDMETHODIMP QueryInterface(REFIID riid, LPVOID *ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetLastError(HRESULT hr, ULONG flags, LPMAPIERROR *error) override;
    STDMETHODIMP SaveChanges(ULONG flags) override;
    STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG flags, ULONG *count, LPSPropValue *values) override;
    STDMETHODIMP GetPropList(ULONG flags, LPSPropTagArray *tags) override;
    STDMETHODIMP OpenProperty(ULONG tag, LPCIID iid, ULONG options, ULONG flags, LPUNKNOWN *out) override;
    STDMETHODIMP SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray *problems) override;
    STDMETHODIMP DeleteProps(LPSPropTagArray tags, LPSPropProblemArray *problems) override;
    STDMETHODIMP CopyTo(ULONG ciid, LPCIID iids, LPSPropTagArray exclude, ULONG ui, LPMAPIPROGRESS progress, LPCIID iid,
                        LPVOID dest, ULONG flags, LPSPropProblemArray *problems) override;
    STDMETHODIMP CopyProps(LPSPropTagArray include, ULONG ui, LPMAPIPROGRESS progress, LPCIID iid, LPVOID dest,
                           ULONG flags, LPSPropProblemArray *problems) override;
    STDMETHODIMP GetNamesFromIDs(LPSPropTagArray *tags, LPGUID guid, ULONG flags, ULONG *count,
                                 LPMAPINAMEID **names) override;
    STDMETHODIMP GetIDsFromNames(ULONG count, LPMAPINAMEID *names, ULONG flags, LPSPropTagArray *tags) override;
    STDMETHODIMP GetContentsTable(ULONG flags, LPMAPITABLE *table) override;
    STDMETHODIMP GetHierarchyTable(ULONG flags, LPMAPITABLE *table) override;
    STDMETHODIMP OpenEntry(ULONG cb, LPENTRYID id, LPCIID iid, ULONG flags, ULONG *type, LPUNKNOWN *out) override;
    STDMETHODIMP SetSearchCriteria(LPSRestriction res, LPENTRYLIST containers, ULONG flags) override;
    STDMETHODIMP GetSearchCriteria(ULONG flags, LPSRestriction *res, LPENTRYLIST *containers, ULONG *state) override;
    STDMETHODIMP CreateMessage(LPCIID iid, ULONG flags, LPMESSAGE *message) override;
    STDMETHODIMP CopyMessages(LPENTRYLIST list, LPCIID iid, LPVOID dest, ULONG ui, LPMAPIPROGRESS progress,
                              ULONG flags) override;
    STDMETHODIMP DeleteMessages(LPENTRYLIST list, ULONG ui, LPMAPIPROGRESS progress, ULONG flags) override;
    STDMETHODIMP CreateFolder(ULONG type, LPTSTR name, LPTSTR comment, LPCIID iid, ULONG flags,
                              LPMAPIFOLDER *folder) override;
    STDMETHODIMP CopyFolder(ULONG cb, LPENTRYID id, LPCIID iid, LPVOID dest, LPTSTR name, ULONG ui,
                            LPMAPIPROGRESS progress, ULONG flags) override;
    STDMETHODIMP DeleteFolder(ULONG cb, LPENTRYID id, ULONG ui, LPMAPIPROGRESS progress, ULONG flags) override;
    STDMETHODIMP SetReadFlags(LPENTRYLIST list, ULONG ui, LPMAPIPROGRESS progress, ULONG flags) override;
    STDMETHODIMP GetMessageStatus(ULONG cb, LPENTRYID id, ULONG flags, ULONG *status) override;
    STDMETHODIMP SetMessageStatus(ULONG cb, LPENTRYID id, ULONG status, ULONG mask, ULONG *old) override;
    STDMETHODIMP SaveContentsSort(LPSSortOrderSet sort, ULONG flags) override;
    STDMETHODIMP EmptyFolder(ULONG ui, LPMAPIPROGRESS progress, ULONG flags) override;

private:
    ~FolderWrapper();

    LONG m_refs = 1;
    IMAPIFolder *m_inner;
    bool m_hide;
    ULONG m_messages = 0, m_folders = 0;
};

}  // namespace KvxPstTest
