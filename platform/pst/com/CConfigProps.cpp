#include "CConfigProps.h"

#include "CCompactControl.h"
#include "PstService.h"

#include "common/ComPtr.h"
#include "store/StoreError.h"

#include <mapiguid.h>
#include <mapitags.h>
#include <mspst.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace KvxPst {

using KvxPlatform::ComPtr;

namespace {

// One control of the display table: its row values and its structure (a DTBL* followed by its
// label, as the structure's offset says).
struct Control {
    ULONG type;
    ULONG flags;
    LONG x, y, dx, dy;
    std::vector<BYTE> structure;
};

// The structure's bytes with the offset of its label (at labelField) pointing past it.
template <typename Dtbl>
std::vector<BYTE> Structure(const Dtbl &dtbl, size_t labelField, const std::wstring &label, bool unicode)
{
    std::vector<BYTE> out(reinterpret_cast<const BYTE *>(&dtbl), reinterpret_cast<const BYTE *>(&dtbl) + sizeof dtbl);
    const ULONG offset = label.empty() ? 0 : static_cast<ULONG>(sizeof dtbl);
    std::memcpy(out.data() + labelField, &offset, sizeof offset);
    if (label.empty()) {
        return out;
    }
    if (unicode) {
        const auto *p = reinterpret_cast<const BYTE *>(label.c_str());
        out.insert(out.end(), p, p + (label.size() + 1) * sizeof(wchar_t));
    } else {
        const std::string narrow(label.begin(), label.end());  // the labels are ASCII
        out.insert(out.end(), narrow.c_str(), narrow.c_str() + narrow.size() + 1);
    }
    return out;
}

Control Page(const std::wstring &label, bool unicode)
{
    DTBLPAGE d{};
    d.ulFlags = unicode ? MAPI_UNICODE : 0;
    return {DTCT_PAGE, 0, 0, 0, 0, 0, Structure(d, offsetof(DTBLPAGE, ulbLpszLabel), label, unicode)};
}

Control Label(const std::wstring &label, LONG y, bool unicode)
{
    DTBLLABEL d{};
    d.ulFlags = unicode ? MAPI_UNICODE : 0;
    return {DTCT_LABEL, 0, 6, y + 2, 40, 10, Structure(d, offsetof(DTBLLABEL, ulbLpszLabelName), label, unicode)};
}

Control Edit(ULONG tag, LONG y, bool unicode)
{
    DTBLEDIT d{};
    d.ulFlags = unicode ? MAPI_UNICODE : 0;
    d.ulNumCharsAllowed = MAX_PATH;
    d.ulPropTag = tag;
    return {DTCT_EDIT, 0, 50, y, 180, 12, Structure(d, offsetof(DTBLEDIT, ulbLpszCharsAllowed), std::wstring(), unicode)};
}

Control Button(const std::wstring &label, ULONG control, LONG y, bool unicode)
{
    DTBLBUTTON d{};
    d.ulFlags = unicode ? MAPI_UNICODE : 0;
    d.ulPRControl = control;
    return {DTCT_BUTTON, DT_EDITABLE, 50, y, 60, 14, Structure(d, offsetof(DTBLBUTTON, ulbLpszLabel), label, unicode)};
}

}  // namespace

HRESULT CConfigProps::DisplayTable(LPALLOCATEBUFFER allocate, LPALLOCATEMORE more, LPFREEBUFFER free, bool unicode,
                                   LPMAPITABLE *table)
{
    SizedSPropTagArray(9, columns) = {9,
                                      {PR_ROWID, PR_CONTROL_TYPE, PR_CONTROL_FLAGS, PR_CONTROL_STRUCTURE, PR_XPOS,
                                       PR_YPOS, PR_DELTAX, PR_DELTAY, PR_CONTROL_ID}};
    LPTABLEDATA data = nullptr;
    HRESULT hr = CreateTable(&IID_IMAPITableData, allocate, more, free, nullptr, TBLTYPE_DYNAMIC, PR_ROWID,
                             reinterpret_cast<LPSPropTagArray>(&columns), &data);
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<ITableData> keep(data);
    const Control controls[] = {
        Page(L"General", unicode),
        Label(L"File:", 6, unicode),
        Edit(PROP_TAG(unicode ? PT_UNICODE : PT_STRING8, PROP_ID(PR_PST_PATH)), 6, unicode),
        Label(L"Name:", 24, unicode),
        Edit(unicode ? PR_DISPLAY_NAME_W : PR_DISPLAY_NAME_A, 24, unicode),
        Button(L"Compact Now", PstService::kCompactButton, 44, unicode),
    };
    for (ULONG row = 0; row < std::size(controls); ++row) {
        const Control &c = controls[row];
        SPropValue v[9]{};
        v[0].ulPropTag = PR_ROWID;
        v[0].Value.l = static_cast<LONG>(row);
        v[1].ulPropTag = PR_CONTROL_TYPE;
        v[1].Value.l = static_cast<LONG>(c.type);
        v[2].ulPropTag = PR_CONTROL_FLAGS;
        v[2].Value.l = static_cast<LONG>(c.flags);
        v[3].ulPropTag = PR_CONTROL_STRUCTURE;
        v[3].Value.bin.cb = static_cast<ULONG>(c.structure.size());
        v[3].Value.bin.lpb = const_cast<BYTE *>(c.structure.data());
        v[4].ulPropTag = PR_XPOS;
        v[4].Value.l = c.x;
        v[5].ulPropTag = PR_YPOS;
        v[5].Value.l = c.y;
        v[6].ulPropTag = PR_DELTAX;
        v[6].Value.l = c.dx;
        v[7].ulPropTag = PR_DELTAY;
        v[7].Value.l = c.dy;
        const ULONG id = 0x50530000 | row;  // "PS" and the row
        v[8].ulPropTag = PR_CONTROL_ID;
        v[8].Value.bin.cb = sizeof id;
        v[8].Value.bin.lpb = reinterpret_cast<LPBYTE>(const_cast<ULONG *>(&id));
        SRow r{0, static_cast<ULONG>(std::size(v)), v};
        hr = data->HrModifyRow(&r);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return data->HrGetView(nullptr, nullptr, 0, table);
}

HRESULT CConfigProps::SaveChanges(ULONG) { return S_OK; }

HRESULT CConfigProps::OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                                   LPUNKNOWN *lppUnk)
{
    if (!lppUnk || !lpiid) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppUnk = nullptr;
    if (ulPropTag == PstService::kCompactButton && *lpiid == IID_IMAPIControl) {
        *lppUnk = new (std::nothrow) CCompactControl(m_path);
        return *lppUnk ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
    }
    return Inner()->OpenProperty(ulPropTag, lpiid, ulInterfaceOptions, ulFlags, lppUnk);
}

// The sheet shows the settings; they change through the service's configuration only.
HRESULT CConfigProps::SetProps(ULONG, LPSPropValue, LPSPropProblemArray *lppProblems)
{
    if (lppProblems) {
        *lppProblems = nullptr;
    }
    return MAPI_E_NO_ACCESS;
}

HRESULT CConfigProps::DeleteProps(LPSPropTagArray, LPSPropProblemArray *lppProblems)
{
    if (lppProblems) {
        *lppProblems = nullptr;
    }
    return MAPI_E_NO_ACCESS;
}

}  // namespace KvxPst
