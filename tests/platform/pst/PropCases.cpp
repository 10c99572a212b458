#include "PropCases.h"

#include <mapitags.h>

namespace KvxPstTest {

PropCases::PropCases(ULONG base)
{
    m_guid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    m_guids[0] = m_guid;
    m_guids[1] = {0x87654321, 0x1, 0x2, {8, 7, 6, 5, 4, 3, 2, 1}};
    m_cur[0].int64 = 12345678;
    m_cur[1].int64 = -5;
    m_times[0] = {0x11111111, 0x01D00000};
    m_times[1] = {0x22222222, 0x01D10000};
    m_i8[0].QuadPart = 0x123456789ABCLL;
    m_i8[1].QuadPart = -1;
    m_bins[0] = {5, m_bytes};
    m_bins[1] = {0, m_bytes};
    m_as[0] = m_a1.data();
    m_as[1] = m_a2.data();
    m_ws[0] = m_w1.data();
    m_ws[1] = m_w2.data();
    ULONG id = base;
    auto add = [&](ULONG type, auto fill) {
        SPropValue v{};
        v.ulPropTag = PROP_TAG(type, id++);
        fill(v);
        m_values.push_back(v);
    };
    add(PT_I2, [&](SPropValue &v) { v.Value.i = -1234; });
    add(PT_LONG, [&](SPropValue &v) { v.Value.l = -123456789; });
    add(PT_R4, [&](SPropValue &v) { v.Value.flt = 3.5f; });
    add(PT_DOUBLE, [&](SPropValue &v) { v.Value.dbl = 2.718281828459045; });
    add(PT_CURRENCY, [&](SPropValue &v) { v.Value.cur.int64 = 99990000; });
    add(PT_APPTIME, [&](SPropValue &v) { v.Value.at = 41234.75; });
    add(PT_BOOLEAN, [&](SPropValue &v) { v.Value.b = TRUE; });
    add(PT_I8, [&](SPropValue &v) { v.Value.li.QuadPart = -0x123456789ALL; });
    add(PT_STRING8, [&](SPropValue &v) { v.Value.lpszA = m_as[0]; });
    add(PT_UNICODE, [&](SPropValue &v) { v.Value.lpszW = m_ws[0]; });
    add(PT_SYSTIME, [&](SPropValue &v) { v.Value.ft = m_times[0]; });
    add(PT_CLSID, [&](SPropValue &v) { v.Value.lpguid = &m_guid; });
    add(PT_BINARY, [&](SPropValue &v) { v.Value.bin = m_bins[0]; });
    add(PT_BINARY, [&](SPropValue &v) { v.Value.bin = m_bins[1]; });  // empty
    add(PT_UNICODE, [&](SPropValue &v) { v.Value.lpszW = const_cast<wchar_t *>(L""); });
    add(PT_MV_I2, [&](SPropValue &v) { v.Value.MVi = {2, m_i2}; });
    add(PT_MV_LONG, [&](SPropValue &v) { v.Value.MVl = {3, m_longs}; });
    add(PT_MV_R4, [&](SPropValue &v) { v.Value.MVflt = {2, m_floats}; });
    add(PT_MV_DOUBLE, [&](SPropValue &v) { v.Value.MVdbl = {2, m_doubles}; });
    add(PT_MV_CURRENCY, [&](SPropValue &v) { v.Value.MVcur = {2, m_cur}; });
    add(PT_MV_APPTIME, [&](SPropValue &v) { v.Value.MVat = {2, m_doubles}; });
    add(PT_MV_SYSTIME, [&](SPropValue &v) { v.Value.MVft = {2, m_times}; });
    add(PT_MV_BINARY, [&](SPropValue &v) { v.Value.MVbin = {2, m_bins}; });
    add(PT_MV_STRING8, [&](SPropValue &v) { v.Value.MVszA = {2, m_as}; });
    add(PT_MV_UNICODE, [&](SPropValue &v) { v.Value.MVszW = {2, m_ws}; });
    add(PT_MV_CLSID, [&](SPropValue &v) { v.Value.MVguid = {2, m_guids}; });
    add(PT_MV_I8, [&](SPropValue &v) { v.Value.MVli = {2, m_i8}; });
    add(PT_MV_LONG, [&](SPropValue &v) { v.Value.MVl = {0, m_longs}; });  // no values
}

std::vector<ULONG> PropCases::Tags() const
{
    std::vector<ULONG> tags;
    for (const auto &v : m_values) {
        tags.push_back(v.ulPropTag);
    }
    return tags;
}

}  // namespace KvxPstTest
