#include "Objects/COpenMsgs.h"

#include <mapitags.h>
#include <mapiutil.h>

#include "Mapi/ClientSwitches.h"
#include "Mapi/Memory.h"
#include "Objects/ObjectLog.h"
#include "ScopedBuffer.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Store {

COpenMsgs &COpenMsgs::Instance()
{
    static COpenMsgs list;
    return list;
}

void COpenMsgs::AddMsg(IMessage *message)
{
    if (!message || Mapi::IsBESKVX()) {
        return;
    }
    SPropTagArray tags{1, {PR_ENTRYID}};
    ULONG count = 0;
    SPropValue *values = nullptr;
    HRESULT hr = message->GetProps(&tags, MAPI_UNICODE, &count, &values);
    Util::ScopedBuffer<SPropValue> held(values);
    if (FAILED(hr) || !values || count != 1 || PROP_TYPE(values[0].ulPropTag) != PT_BINARY) {
        ObjectLog::Error(L"src\\Sp\\Objects\\COpenMsgs.cpp", L"Korvex::Store::COpenMsgs::AddMsg", __LINE__)(
            L"Failed to read PR_ENTRY_ID. %08x", static_cast<unsigned>(FAILED(hr) ? hr : MAPI_E_NOT_FOUND));
        return;
    }
    Key key(ViewOf(values[0].Value.bin.cb, values[0].Value.bin.lpb));
    Util::AutoCriticalSection guard(m_cs);
    m_byEntryId[key].push_back(message);
    m_keys.emplace(message, std::move(key));
}

IMessage *COpenMsgs::FindMsg(const SBinary &entryId)
{
    if (Mapi::IsBESKVX() || !entryId.lpb) {
        return nullptr;
    }
    Util::AutoCriticalSection guard(m_cs);
    auto found = m_byEntryId.find(ViewOf(entryId.cb, entryId.lpb));
    if (found == m_byEntryId.end() || found->second.empty()) {
        return nullptr;
    }
    IMessage *message = found->second.front();
    message->AddRef();
    return message;
}

void COpenMsgs::RemoveMsg(IMessage *message)
{
    if (!message || Mapi::IsBESKVX()) {
        return;
    }
    Util::AutoCriticalSection guard(m_cs);
    auto key = m_keys.find(message);
    if (key == m_keys.end()) {
        return;
    }
    auto list = m_byEntryId.find(key->second);
    if (list != m_byEntryId.end()) {
        std::vector<IMessage *> &instances = list->second;
        for (auto it = instances.begin(); it != instances.end(); ++it) {
            if (*it == message) {
                instances.erase(it);
                break;
            }
        }
        if (instances.empty()) {
            m_byEntryId.erase(list);
        }
    }
    m_keys.erase(key);
}

size_t COpenMsgs::Count() const
{
    Util::AutoCriticalSection guard(m_cs);
    return m_keys.size();
}

}  // namespace Korvex::Store
