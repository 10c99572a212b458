#include "Mapi/NamedPropsManager.h"

#include <map>
#include <memory>
#include <vector>

#include "KorvexTrace.h"
#include "Mapi/Memory.h"
#include "Mapi/PropRead.h"
#include "Threading/AutoCriticalSection.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Mapi {

namespace {

using Util::LogBits::AreaMAPI;
using Util::LogBits::General;

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\NamedPropsManager.cpp";

// Tables are made and deleted only through NamedProps (its destructor is protected).
struct TableDeleter {
    void operator()(NamedProps *props) const { NamedProps::DeleteInstance(props); }
};
using TablePtr = std::unique_ptr<NamedProps, TableDeleter>;

// The registered tables, and those Cleanup unregistered: kept until the library unloads because
// objects of a store may still hold them.
struct Registry {
    Util::CriticalSection lock;
    std::map<CMAPIUID, NamedProps *> bySignature;
    std::vector<TablePtr> owned;
};

Registry &TheRegistry()
{
    static Registry registry;
    return registry;
}

}  // namespace

bool NamedPropsManager::ExtractMappingSignature(IMAPIProp *object, CMAPIUID &signature)
{
    const wchar_t *function = L"Korvex::Mapi::NamedPropsManager::ExtractMappingSignature";
    if (!object) {
        KVX_RPC_ERROR(function)(L"NULL property passed in");
        return false;
    }
    Util::ScopedBuffer<SPropValue> value;
    if (FAILED(ReadOneProp(object, PR_MAPPING_SIGNATURE, 0, value))) {
        KVX_RPC_ERROR(function)(L"GetProps() failed");
        return false;
    }
    if (!value || value->ulPropTag != PR_MAPPING_SIGNATURE || value->Value.bin.cb < sizeof(MAPIUID) ||
        !value->Value.bin.lpb) {
        return false;
    }
    signature = *reinterpret_cast<const MAPIUID *>(value->Value.bin.lpb);
    return true;
}

bool NamedPropsManager::StoreSignature(IMsgStore *store, CMAPIUID &signature, bool logMisses)
{
    const wchar_t *function = L"Korvex::Mapi::NamedPropsManager::SetNamedProps";
    if (ExtractMappingSignature(store, signature)) {
        return true;
    }
    if (!store) {
        return false;
    }
    if (logMisses) {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"could not extract the mapping signature from the store");
    }
    ULONG type = 0;
    IUnknown *root = nullptr;
    const HRESULT hr = store->OpenEntry(0, nullptr, nullptr, MAPI_BEST_ACCESS, &type, &root);
    if (FAILED(hr) || !root) {
        if (logMisses) {
            KVX_RPC_ERROR(function)(L"cannot get root folder");
        }
        return false;
    }
    const bool found = ExtractMappingSignature(static_cast<IMAPIProp *>(static_cast<IMAPIFolder *>(root)), signature);
    root->Release();
    if (!found && logMisses) {
        KVX_RPC_ERROR(function)(L"could not extract the mapping signature from root folder");
    }
    return found;
}

void NamedPropsManager::SetNamedProps(IMsgStore *store)
{
    CMAPIUID signature;
    if (!StoreSignature(store, signature, true)) {
        return;
    }
    Registry &registry = TheRegistry();
    Util::AutoCriticalSection guard(registry.lock);
    if (registry.bySignature.count(signature)) {
        return;
    }
    // The store resolves the names under the lock; it must not call back into the manager.
    TablePtr props(NamedProps::CreateInstance(store));
    if (!props) {
        KVX_RPC_ERROR(L"Korvex::Mapi::NamedPropsManager::SetNamedProps")(L"could not create the NamedProps object");
        return;
    }
    registry.owned.reserve(registry.owned.size() + 1);
    registry.bySignature.emplace(signature, props.get());
    registry.owned.push_back(std::move(props));
}

NamedProps *NamedPropsManager::GetNamedPropsFromSignature(CMAPIUID &signature)
{
    Registry &registry = TheRegistry();
    Util::AutoCriticalSection guard(registry.lock);
    auto found = registry.bySignature.find(signature);
    if (found == registry.bySignature.end()) {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"Named props object not found");
        return nullptr;
    }
    return found->second;
}

NamedProps *NamedPropsManager::GetNamedPropsFromMAPIProp(IMAPIProp *object)
{
    CMAPIUID signature;
    if (!ExtractMappingSignature(object, signature)) {
        KVX_RPC_ERROR(L"Korvex::Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp")(
            L"could not extract the mapping signature");
        return nullptr;
    }
    return GetNamedPropsFromSignature(signature);
}

NamedProps *NamedPropsManager::GetNamedPropsFromMAPIProp(IMsgStore *store)
{
    CMAPIUID signature;
    if (!StoreSignature(store, signature, false)) {
        KVX_RPC_ERROR(L"Korvex::Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp")(
            L"could not extract the mapping signature");
        return nullptr;
    }
    return GetNamedPropsFromSignature(signature);
}

void NamedPropsManager::Cleanup()
{
    Registry &registry = TheRegistry();
    Util::AutoCriticalSection guard(registry.lock);
    registry.bySignature.clear();
}

}  // namespace Korvex::Mapi
