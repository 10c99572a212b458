// Which signature each Outlook mail account and each server identity uses for new messages and
// for replies: identities and accounts pair by name, and the identity "DEFAULT" pairs with the
// Outlook account of the synchronised store. Outlook names signatures, the server gives ids; the
// server snapshot translates.
#include <mapiutil.h>

#include <cstring>
#include <cwchar>
#include <memory>

#include "Account/AccountSyncSupport.h"
#include "Account/CSignatureSync.h"
#include "Account/IMAPISessionStackWrapperImpl.h"
#include "Context/COlkAccountHelper.h"
#include "Context/OlkAccount.h"
#include "Context/OlkAccountApi.h"
#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Mapi/PrimaryStore.h"
#include "Mapi/ProfileParams.h"
#include "Requests/GetIdentitiesRequest.h"
#include "Requests/GetIdentitiesResponse.h"
#include "Requests/ModifyIdentityRequest.h"
#include "Rpc/AccountServiceException.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/Response.h"
#include "Rpc/SoapFaultResponse.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"

namespace Korvex::Sync {

namespace {

using AccountSync::Comment;
using Store::OlkAccount;
using Util::LogBits::AreaSync;
using Util::LogBits::FnInternal;
using Util::ScopedBuffer;
using Util::ScopedInterface;

constexpr const wchar_t *kSource = L"src\\Sp\\Account\\SignatureLinkage.cpp";
constexpr DWORD kPropSigNew = 0x0016001F;
constexpr DWORD kPropSigReply = 0x0017001F;
constexpr const wchar_t *kDefaultAttr = L"korvexPrefDefaultSignatureId";
constexpr const wchar_t *kReplyAttr = L"korvexPrefForwardReplySignatureId";

#define KVX_SIGSYNC_NAME(name) L"Korvex::Sync::CSignatureSync::" L## #name

TraceVarArgs Error(const wchar_t *function, int line) { return AccountSync::Error(kSource, function, line); }

// The profile's mail accounts through the client's account manager; empty when the manager
// cannot be made or initialised. Failing to reach the session or the profile's services is
// the caller's fatal failure (the hr and the log text it gets).
struct ClientAccounts {
    ScopedInterface<IMAPISession> session;
    std::unique_ptr<Store::Wrappers::IMAPISessionStackWrapperImpl> wrapper;
    std::unique_ptr<Store::COlkAccountHelper> helper;
    ScopedInterface<Store::IOlkAccountManager> manager;
    std::vector<OlkAccount> accounts;

    HRESULT Open(const std::wstring &profile, const wchar_t *&failure)
    {
        HRESULT hr = Mapi::GetGlobalMAPISession(session);
        if (FAILED(hr) || !session) {
            failure = L"SIGSYNC: MAPILogonEx Failed";
            return FAILED(hr) ? hr : E_FAIL;
        }
        ScopedInterface<IProfAdmin> profiles;
        if (FAILED(hr = MAPIAdminProfiles(0, profiles.Out())) || !profiles) {
            failure = L"SIGSYNC: MAPIAdminProfiles Failed";
            return FAILED(hr) ? hr : E_FAIL;
        }
        ScopedInterface<IMsgServiceAdmin> services;
        if (FAILED(hr = profiles->AdminServices(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(profile.c_str())),
                                                nullptr, 0, MAPI_UNICODE, services.Out())) ||
            !services) {
            failure = L"SIGSYNC: AdminServices Failed";
            return FAILED(hr) ? hr : E_FAIL;
        }
        wrapper = std::make_unique<Store::Wrappers::IMAPISessionStackWrapperImpl>(session.Get());
        helper = std::make_unique<Store::COlkAccountHelper>(profile, wrapper.get());
        if (FAILED(CoCreateInstance(Store::kClsidOlkAccountManager, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                    Store::kIidOlkAccountManager, reinterpret_cast<void **>(manager.Out()))) ||
            !manager || FAILED(manager->Init(helper.get(), Store::kAcctInitNoSyncMapiAccts)) ||
            FAILED(OlkAccount::MailAccounts(manager.Get(), accounts))) {
            accounts.clear();
        }
        return S_OK;
    }
    ~ClientAccounts()
    {
        accounts.clear();
        manager.Reset();
    }
};

}  // namespace

// ---- records handed to the identity requests

CSignatureSync::CIdentityProviderImpl::CIdentityProviderImpl(const SigLinkageRecord &record, int serverMajorVersion)
{
    m_names.push_back(kDefaultAttr);
    m_values.push_back(record.newSigId);
    if (serverMajorVersion >= 7) {
        m_names.push_back(kReplyAttr);
        m_values.push_back(record.replySigId);
    }
}

const wchar_t *CSignatureSync::CIdentityProviderImpl::GetName(int index)
{
    return index >= 0 && static_cast<size_t>(index) < m_names.size() ? m_names[static_cast<size_t>(index)].c_str()
                                                                     : nullptr;
}

const wchar_t *CSignatureSync::CIdentityProviderImpl::GetValue(int index)
{
    return index >= 0 && static_cast<size_t>(index) < m_values.size() ? m_values[static_cast<size_t>(index)].c_str()
                                                                      : nullptr;
}

void *CSignatureSync::CIdentityConsumerImpl::BeginIdentity(const wchar_t *name, const wchar_t *id)
{
    SigLinkageRecord &record = m_records.emplace_back();
    record.name = name ? name : L"";
    record.id = id ? id : L"";
    record.isDefault = _wcsicmp(record.name.c_str(), L"DEFAULT") == 0 ? TRUE : FALSE;
    return &record;
}

void CSignatureSync::CIdentityConsumerImpl::AddAttribute(void *context, const wchar_t *name, const wchar_t *value)
{
    auto *record = static_cast<SigLinkageRecord *>(context);
    if (!record || !name) {
        return;
    }
    if (_wcsicmp(name, kDefaultAttr) == 0) {
        record->newSigId = value ? value : L"";
    } else if (_wcsicmp(name, kReplyAttr) == 0) {
        record->replySigId = value ? value : L"";
    }
}

bool CSignatureSync::IsSigPlaceholder(const std::wstring &name)
{
    return !name.empty() && name.front() == L'(' && name.find(L')') == name.size() - 1;
}

// ---- the two directions

void CSignatureSync::PullLinkage()
{
    CLogBlock block(AreaSync, FnInternal, KVX_SIGSYNC_NAME(PullLinkage), m_strObjName);
    std::list<SigLinkageRecord> identities;
    ReadKXSSigLinkage(identities);
    WriteOLSigLinkage(identities);
}

void CSignatureSync::PushLinkage()
{
    CLogBlock block(AreaSync, FnInternal, KVX_SIGSYNC_NAME(PushLinkage), m_strObjName);
    std::list<SigLinkageRecord> accounts;
    ReadOLSigLinkage(accounts, TRUE);
    WriteKXSSigLinkage(accounts);
}

void CSignatureSync::ReadKXSSigLinkage(std::list<SigLinkageRecord> &records)
{
    const wchar_t *function = KVX_SIGSYNC_NAME(ReadKXSSigLinkage);
    CLogBlock block(AreaSync, FnInternal, function, m_strObjName);
    records.clear();
    Rpc::GetIdentitiesRequest request;
    Rpc::Response *answer = nullptr;
    try {
        m_pConnection->SendRequestSynchronousKC(request, &answer, function, __LINE__);
    } catch (...) {
        Rpc::Response::Manager::DeleteResponse(answer);
        throw;
    }
    std::unique_ptr<Rpc::Response, void (*)(Rpc::Response *)> held(answer, &Rpc::Response::Manager::DeleteResponse);
    auto *identities = dynamic_cast<Rpc::GetIdentitiesResponse *>(answer);
    CIdentityConsumerImpl consumer(records);
    if (!identities || !identities->Consume(&consumer)) {
        Error(function, __LINE__)(L"SIGSYNC: no identities could be read from the answer");
    }
}

namespace {

// Whether the account is the one of the store provider's service: 16 bytes of its service UID
// against the section's PR_SERVICE_UID. A value that cannot be read leaves readable false.
bool HasServiceUid(const OlkAccount &account, const std::vector<BYTE> &serviceUid, bool &accountReadable)
{
    const std::optional<std::vector<BYTE>> uid = account.Binary(Store::kPropMapiServiceUid);
    accountReadable = uid.has_value();
    return uid && uid->size() >= sizeof(MAPIUID) && serviceUid.size() >= sizeof(MAPIUID) &&
           std::memcmp(uid->data(), serviceUid.data(), sizeof(MAPIUID)) == 0;
}

}  // namespace

bool CSignatureSync::IsThisStoresAccount(const OlkAccount &account, const wchar_t *user, const wchar_t *function,
                                         const wchar_t *end)
{
    const std::wstring period(end);
    ScopedInterface<IProfSect> section;
    CheckSigSyncResult(m_pSupport->OpenProfileSection(nullptr, 0, section.Out()), user, L"Failed to open profsect.",
                       function, __LINE__, TRUE, TRUE);
    ScopedBuffer<SPropValue> serviceUid;
    const HRESULT hr = HrGetOneProp(section.Get(), PR_SERVICE_UID, serviceUid.Out());
    CheckSigSyncResult(FAILED(hr) || !serviceUid || serviceUid->ulPropTag != PR_SERVICE_UID ? (FAILED(hr) ? hr : E_FAIL)
                                                                                             : S_OK,
                       user, (L"Failed to read PR_SERVICE_UID" + period).c_str(), function, __LINE__, TRUE, TRUE);
    const std::vector<BYTE> uid(serviceUid->Value.bin.lpb, serviceUid->Value.bin.lpb + serviceUid->Value.bin.cb);
    bool readable = false;
    const bool ours = HasServiceUid(account, uid, readable);
    CheckSigSyncResult(readable ? S_OK : E_FAIL, user, (L"Failed to read PROP_MAPI_SERVICE_UID" + period).c_str(),
                       function, __LINE__, TRUE, TRUE);
    return ours;
}

void CSignatureSync::WriteOLSigLinkage(const std::list<SigLinkageRecord> &records)
{
    const wchar_t *function = KVX_SIGSYNC_NAME(WriteOLSigLinkage);
    CLogBlock block(AreaSync, FnInternal, function, m_strObjName);
    const wchar_t *user = L"Failed to create Outlook signature linkage";
    ClientAccounts client;
    const wchar_t *failure = L"";
    const HRESULT opened = client.Open(m_strProfileName, failure);
    if (FAILED(opened)) {
        Error(function, __LINE__)(L"%s", failure);
        CheckSigSyncResult(opened, user, failure, function, __LINE__, TRUE, FALSE);
    }
    for (OlkAccount &account : client.accounts) {
        const std::wstring name = account.Text(Store::kPropAcctName).value_or(L"");
        Comment()(L"SIGSYNC: Account: %s", name.c_str());
        const bool ours = IsThisStoresAccount(account, user, function, L"");
        const SigLinkageRecord *identity = nullptr;
        for (const SigLinkageRecord &record : records) {
            if (_wcsicmp(record.name.c_str(), name.c_str()) == 0 || (ours && record.isDefault)) {
                identity = &record;
                break;
            }
        }
        if (!identity) {
            continue;
        }
        const std::wstring newName = SigIDToName(identity->newSigId);
        const std::wstring replyName = SigIDToName(identity->replySigId);
        if (FAILED(account.SetText(kPropSigNew, newName))) {
            AddSigSyncFailure(newName,
                              L"Failed to notify Outlook that Signature '" + newName +
                                  L"' should be used for New messages created using account '" + name + L"'",
                              FALSE, FALSE);
        }
        if (FAILED(account.SetText(kPropSigReply, replyName))) {
            AddSigSyncFailure(replyName,
                              L"Failed to notify Outlook that Signature '" + replyName +
                                  L"' should be used for Reply/Worward messages created using account '" + name +
                                  L"'",
                              FALSE, FALSE);
        }
        account.Save();
    }
}

void CSignatureSync::ReadOLSigLinkage(std::list<SigLinkageRecord> &records, BOOL forPush)
{
    const wchar_t *function = KVX_SIGSYNC_NAME(ReadOLSigLinkage);
    CLogBlock block(AreaSync, FnInternal, function, m_strObjName);
    const wchar_t *user = L"Failed to read Outlook signature linkage";
    records.clear();
    ClientAccounts client;
    const wchar_t *failure = L"";
    const HRESULT opened = client.Open(m_strProfileName, failure);
    if (FAILED(opened)) {
        Error(function, __LINE__)(L"%s", failure);
        CheckSigSyncResult(opened, user, failure, function, __LINE__, TRUE, FALSE);
    }
    for (OlkAccount &account : client.accounts) {
        const bool ours = IsThisStoresAccount(account, user, function, L".");
        const std::optional<std::wstring> accountName = account.Text(Store::kPropAcctName);
        CheckSigSyncResult(accountName ? S_OK : E_FAIL, user, L"Failed to read PROP_ACCT_NAME.", function, __LINE__,
                           TRUE, TRUE);
        SigLinkageRecord &record = records.emplace_back();
        record.name = ours ? L"DEFAULT" : *accountName;
        record.isDefault = ours ? TRUE : FALSE;
        record.newSigName = account.Text(kPropSigNew).value_or(L"");
        record.replySigName = account.Text(kPropSigReply).value_or(L"");
        Comment()(L"SIGSYNC:     Sig for NEW msgs: %s", record.newSigName.c_str());
        Comment()(L"SIGSYNC:     Sig for REPLY/FWD msgs: %s", record.replySigName.c_str());
        if (!forPush) {
            continue;
        }
        const struct {
            const std::wstring &name;
            std::wstring &id;
            const wchar_t *which;
        } choices[] = {{record.newSigName, record.newSigId, L"' chosen for NEW messages for account '"},
                       {record.replySigName, record.replySigId, L"' chosen for REPLY/FORWARD messages for account '"}};
        for (const auto &choice : choices) {
            if (choice.name.empty() || IsSigPlaceholder(choice.name)) {
                continue;
            }
            choice.id = SigNameToID(choice.name);
            if (choice.id.empty()) {
                AddSigSyncFailure(choice.name,
                                  L"The signature '" + choice.name + choice.which + *accountName +
                                      L"' cannot be used because it doesn't exist on the server.\n\nThe signature "
                                      L"might have been deleted from the server or it might belong to a different "
                                      L"profile.\n\nIt is recommended that you create a new signature specifically "
                                      L"for the profile you are logged onto.",
                                  TRUE, FALSE);
            }
        }
    }
}

void CSignatureSync::WriteKXSSigLinkage(const std::list<SigLinkageRecord> &records)
{
    const wchar_t *function = KVX_SIGSYNC_NAME(WriteKXSSigLinkage);
    CLogBlock block(AreaSync, FnInternal, function, m_strObjName);
    const int major = m_pSession ? m_pSession->GetMajorVersion() : -1;
    for (const SigLinkageRecord &record : records) {
        CIdentityProviderImpl provider(record, major);
        Rpc::ModifyIdentityRequest request(&provider, record.name.c_str(), 1);
        Rpc::Response *answer = nullptr;
        try {
            m_pConnection->SendRequestSynchronousKC(request, &answer, function, __LINE__);
        } catch (const Rpc::AccountServiceException_MAINTENANCE_MODE &) {
            throw;
        } catch (const Rpc::SoapFaultResponse &fault) {
            Error(function, __LINE__)(L"SIGSYNC: %s, %s", fault.ErrorCode(), fault.ExcepText());
            if (fault.ErrorCode() && wcsstr(fault.ErrorCode(), L"NO_SUCH_IDENTITY")) {
                Comment()(L"SIGSYNC: Identity been deleted");
            } else {
                AddSigSyncFailure(record.name, fault.ExcepText(), TRUE, FALSE);
            }
        }
        Rpc::Response::Manager::DeleteResponse(answer);
    }
}

}  // namespace Korvex::Sync
