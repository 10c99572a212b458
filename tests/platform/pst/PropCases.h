// One value of every property type the store keeps, for round-trip tests.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <string>
#include <vector>

namespace KvxPstTest {

class PropCases {
public:
    // Values with ids from base up, one per type.
    explicit PropCases(ULONG base = 0x6600);
    PropCases(const PropCases &) = delete;
    PropCases &operator=(const PropCases &) = delete;
    const std::vector<SPropValue> &Values() const { return m_values; }
    std::vector<ULONG> Tags() const;

private:
    std::vector<SPropValue> m_values;
    GUID m_guid{};
    GUID m_guids[2]{};
    short m_i2[2] = {-7, 7};
    LONG m_longs[3] = {1, -2, 0x7FFFFFFF};
    float m_floats[2] = {1.5f, -2.25f};
    double m_doubles[2] = {3.25, -1e300};
    CURRENCY m_cur[2]{};
    FILETIME m_times[2]{};
    LARGE_INTEGER m_i8[2]{};
    BYTE m_bytes[5] = {0, 1, 2, 0xFE, 0xFF};
    SBinary m_bins[2]{};
    std::string m_a1 = "eight-bit text", m_a2 = "second";
    LPSTR m_as[2]{};
    std::wstring m_w1 = L"Unicode \x00e9\x4e2d\x6587", m_w2 = L"zwei";
    LPWSTR m_ws[2]{};
};

}  // namespace KvxPstTest
