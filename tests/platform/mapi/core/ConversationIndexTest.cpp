// Conversation indexes: the header of a new conversation and the child block of a reply.
#include <gtest/gtest.h>

#include <mapiutil.h>

#include "core/ConversationIndex.h"

#include <vector>

namespace ConversationIndexTest {

using KvxMapi::ConversationIndex;

FILETIME Ft(ULONGLONG ticks) { return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)}; }

std::vector<BYTE> Created(ULONG cbParent, const BYTE *parent, SCODE expected = S_OK)
{
    ULONG cb = 99;
    LPBYTE index = reinterpret_cast<LPBYTE>(1);
    EXPECT_EQ(expected, ScCreateConversationIndex(cbParent, const_cast<LPBYTE>(parent), &cb, &index));
    if (expected != S_OK) {
        EXPECT_EQ(nullptr, index);
        return {};
    }
    std::vector<BYTE> out(index, index + cb);
    MAPIFreeBuffer(index);
    return out;
}

TEST(ConversationIndex, HeaderHoldsReservedByteTimeAndGuid)
{
    const GUID guid = {0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};
    const auto header = ConversationIndex::Header(Ft(0x01D2A3B4C5D6E7F8ULL), guid);
    const std::vector<BYTE> expected = {0x01, 0x01, 0xD2, 0xA3, 0xB4, 0xC5, 0x04, 0x03, 0x02, 0x01, 0x06,
                                        0x05, 0x08, 0x07, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
    EXPECT_EQ(expected, header);
    EXPECT_EQ(0x01D2A3B4C5000000ULL, ConversationIndex::HeaderTime(header));
}

TEST(ConversationIndex, ChildBlockCarriesTheTimeSinceTheHeader)
{
    const GUID guid{};
    const ULONGLONG start = 0x01D2A3B4C5000000ULL;
    const auto header = ConversationIndex::Header(Ft(start), guid);
    struct Case {
        ULONGLONG delta;
        std::vector<BYTE> block;
    };
    const Case cases[] = {
        // Short delta: code bit 0, bits 48..18 of the delta.
        {0x12345ULL << 18, {0x00, 0x01, 0x23, 0x45, 0xA0}},
        // Beyond 2^49 ticks: code bit 1, bits 53..23.
        {1ULL << 50, {0x88, 0x00, 0x00, 0x00, 0xA0}},
    };
    for (const Case &c : cases) {
        const auto child = ConversationIndex::Child(header, Ft(start + c.delta), 0x0A);
        ASSERT_EQ(header.size() + 5, child.size());
        EXPECT_TRUE(std::equal(header.begin(), header.end(), child.begin()));
        EXPECT_EQ(c.block, std::vector<BYTE>(child.begin() + 22, child.end())) << std::hex << c.delta;
    }
}

TEST(ConversationIndex, ExportMakesHeadersAndAppendsChildren)
{
    const auto first = Created(0, nullptr);
    ASSERT_EQ(22u, first.size());
    EXPECT_EQ(0x01, first[0]);
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG ticks = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    EXPECT_LE(ConversationIndex::HeaderTime(first), ticks);
    EXPECT_GT(ConversationIndex::HeaderTime(first) + (1ULL << 24) + 10000000ULL * 60, ticks);
    // Two conversations get different GUIDs.
    const auto second = Created(0, nullptr);
    EXPECT_FALSE(std::equal(first.begin() + 6, first.end(), second.begin() + 6));

    const auto reply = Created(static_cast<ULONG>(first.size()), first.data());
    ASSERT_EQ(27u, reply.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), reply.begin()));
    const auto replyToReply = Created(static_cast<ULONG>(reply.size()), reply.data());
    EXPECT_EQ(32u, replyToReply.size());
}

TEST(ConversationIndex, ShortParentsAndMissingOutputsAreRefused)
{
    const std::vector<BYTE> shortParent(21, 0x01);
    Created(21, shortParent.data(), MAPI_E_INVALID_PARAMETER);
    Created(22, nullptr, MAPI_E_INVALID_PARAMETER);
    LPBYTE index = nullptr;
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, ScCreateConversationIndex(0, nullptr, nullptr, &index));
    ULONG cb = 0;
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, ScCreateConversationIndex(0, nullptr, &cb, nullptr));
}

TEST(ConversationIndex, ExportedUnderItsOrdinals)
{
    HMODULE mapi = GetModuleHandleW(L"MAPI32.dll");
    ASSERT_NE(nullptr, mapi);
    EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(mapi, "ScCreateConversationIndex")),
              reinterpret_cast<void *>(GetProcAddress(mapi, MAKEINTRESOURCEA(244))));
    EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(mapi, "OpenIMsgOnIStg")),
              reinterpret_cast<void *>(GetProcAddress(mapi, MAKEINTRESOURCEA(198))));
    EXPECT_NE(nullptr, reinterpret_cast<void *>(GetProcAddress(mapi, MAKEINTRESOURCEA(244))));
}

}  // namespace ConversationIndexTest
