#include "CConfigProp.h"

#include <mapiutil.h>

#include <optional>

#include "CfgTrace.h"
#include "Environment/OutlookEnvironment.h"
#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Mapi/Memory.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "ServiceProps.h"
#include "Wrappers/CCompactSupportWrapper.h"

namespace {

const wchar_t kSource[] = L"ConfigProp";
const wchar_t kCompact[] = L"CConfigProp::OnCompact";

using Korvex::Util::ScopedBuffer;

unsigned char OutlookMajor()
{
    unsigned char major = 11;
    unsigned char minor = 0;
    try {
        Korvex::Util::GetOutlookVersion(major, minor);
    } catch (...) {
        major = 11;
    }
    return major;
}

// The store provider's PR_MDB_PROVIDER shows the PST provider's identifier while the PST service
// runs; the old value goes back when the guard ends, also when the PST service throws.
class MdbProviderSwap {
public:
    explicit MdbProviderSwap(IProfSect *section) : m_section(section)
    {
        if (!m_section) {
            return;
        }
        HRESULT hr = HrGetOneProp(m_section, PR_MDB_PROVIDER, m_old.Out());
        if (FAILED(hr)) {
            KVX_CFG_ERROR(kCompact)(L"Failed to get PR_MDB_PROVIDER  hr: %x", static_cast<unsigned>(hr));
            m_old.Reset();
            return;
        }
        SPropValue pst{};
        pst.ulPropTag = PR_MDB_PROVIDER;
        pst.Value.bin.cb = sizeof Korvex::Cfg::kPstProviderUid;
        pst.Value.bin.lpb = const_cast<BYTE *>(Korvex::Cfg::kPstProviderUid);
        hr = HrSetOneProp(m_section, &pst);
        if (FAILED(hr)) {
            KVX_CFG_ERROR(kCompact)(L"Failed to set PR_MDB_PROVIDER to MSPST_UID_PROVIDER  hr: %x",
                                    static_cast<unsigned>(hr));
        }
    }
    ~MdbProviderSwap()
    {
        if (!m_old) {
            return;
        }
        const HRESULT hr = HrSetOneProp(m_section, m_old.Get());
        if (FAILED(hr)) {
            KVX_CFG_ERROR(kCompact)(L"Failed to reinstate previous PR_MDB_PROVIDER  hr: %x", static_cast<unsigned>(hr));
        }
    }
    MdbProviderSwap(const MdbProviderSwap &) = delete;
    MdbProviderSwap &operator=(const MdbProviderSwap &) = delete;

private:
    IProfSect *m_section;
    ScopedBuffer<SPropValue> m_old;
};

}  // namespace

CConfigProp::CConfigProp(HWND owner, IMAPIProp *config, ITableData *tableData, IProfSect *providerSection,
                         IProviderAdmin *admin, HINSTANCE pstInstance, LPMALLOC malloc, IMAPISupport *support,
                         MSGSERVICEENTRY *pstEntry, ULONG context)
    : IMAPIPropWrapperImpl(config),
      m_hwndOwner(owner),
      m_pTableData(tableData),
      m_pProviderSection(providerSection),
      m_pProviderAdmin(admin),
      m_hPstInstance(pstInstance),
      m_pMalloc(malloc),
      m_pSupport(support),
      m_pPstServiceEntry(pstEntry),
      m_ulContext(context)
{
}

CConfigProp::~CConfigProp()
{
    KVX_CFG_COMMENT()(L"CConfigProp::~CConfigProp");
}

HRESULT CConfigProp::OnCompact(HWND window)
{
    CLogBlock block(Korvex::Util::LogBits::AreaMAPI, Korvex::Util::LogBits::FnInternal, kCompact, IdText());
    if (!m_pSupport || !m_pPstServiceEntry) {
        return S_OK;
    }
    Korvex::Util::ScopedInterface<CCompactSupportWrapper> support(new CCompactSupportWrapper(m_pSupport));
    support->AddRef();
    std::optional<MdbProviderSwap> swap;
    if (OutlookMajor() > 14) {
        swap.emplace(m_pProviderSection);
    }
    LPMAPIERROR error = nullptr;
    m_pPstServiceEntry(m_hPstInstance, m_pMalloc, support.Get(),
                       static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(window)), SERVICE_UI_ALWAYS,
                       MSG_SERVICE_CONFIGURE, 0, nullptr, m_pProviderAdmin, &error);
    if (error) {
        Korvex::Mapi::Memory::FreeBuffer(error);
    }
    return S_OK;
}
