// A small table of rows for the table tests, and builders of restrictions that live in an arena.
#pragma once

#include <windows.h>
#include <mapix.h>
#include <mapiutil.h>

#include <deque>
#include <memory>
#include <vector>

#include "ComOwner.h"
#include "KvxMapiTables.h"
#include "TestProps.h"

namespace KvxTest {

// The row builders below write these ids as plain numbers, so a tag changed here must be changed
// there too.
constexpr ULONG kId = PROP_TAG(PT_LONG, 0x6700);
constexpr ULONG kName = PROP_TAG(PT_UNICODE, 0x6701);
constexpr ULONG kSize = PROP_TAG(PT_LONG, 0x6702);
constexpr ULONG kFlags = PROP_TAG(PT_LONG, 0x6703);
constexpr ULONG kKeywords = PROP_TAG(PT_MV_UNICODE, 0x6704);
constexpr ULONG kBlob = PROP_TAG(PT_BINARY, 0x6705);
constexpr ULONG kTime = PROP_TAG(PT_SYSTIME, 0x6706);
constexpr ULONG kScore = PROP_TAG(PT_LONG, 0x6707);
constexpr ULONG kNumbers = PROP_TAG(PT_MV_LONG, 0x6709);

using Korvex::Test::ComOwner;
using Korvex::Test::ReleaseUnknown;

// FreeProws frees each row's values and then the set; MAPIFreeBuffer on the set alone would leave
// the values behind.
struct FreeRows {
    void operator()(SRowSet *p) const { FreeProws(p); }
};
using RowsPtr = std::unique_ptr<SRowSet, FreeRows>;

// Storage for restrictions and values built by a test.
class Arena {
public:
    // A deque does not move its elements when it grows at the end, so pointers handed out earlier
    // stay valid for the life of the arena. A vector would break that. The new entry starts
    // zeroed.
    SRestriction *Res() { return &m_res.emplace_back(); }
    // Copies the struct only: strings, binaries and arrays it points to must outlive the
    // restriction.
    SPropValue *Value(const SPropValue &v) { return &m_values.emplace_back(v); }
    SRestriction *Exist(ULONG tag)
    {
        auto *r = Res();
        r->rt = RES_EXIST;
        r->res.resExist.ulPropTag = tag;
        return r;
    }
    // The column tag and the tag inside the value are passed separately, and nothing here checks
    // that they agree.
    SRestriction *Property(ULONG relop, ULONG tag, const SPropValue &v)
    {
        auto *r = Res();
        r->rt = RES_PROPERTY;
        r->res.resProperty = {relop, tag, Value(v)};
        return r;
    }
    SRestriction *Content(ULONG fuzzy, ULONG tag, const SPropValue &v)
    {
        auto *r = Res();
        r->rt = RES_CONTENT;
        r->res.resContent = {fuzzy, tag, Value(v)};
        return r;
    }
    SRestriction *Compare(ULONG relop, ULONG a, ULONG b)
    {
        auto *r = Res();
        r->rt = RES_COMPAREPROPS;
        r->res.resCompareProps = {relop, a, b};
        return r;
    }
    SRestriction *BitMask(ULONG rel, ULONG tag, ULONG mask)
    {
        auto *r = Res();
        r->rt = RES_BITMASK;
        r->res.resBitMask = {rel, tag, mask};
        return r;
    }
    SRestriction *Size(ULONG relop, ULONG tag, ULONG cb)
    {
        auto *r = Res();
        r->rt = RES_SIZE;
        r->res.resSize = {relop, tag, cb};
        return r;
    }
    // The inner restriction is linked, not copied, so it must stay alive as long as this one.
    SRestriction *Not(SRestriction *inner)
    {
        auto *r = Res();
        r->rt = RES_NOT;
        r->res.resNot = {0, inner};
        return r;
    }
    SRestriction *Sub(ULONG object, SRestriction *inner)
    {
        auto *r = Res();
        r->rt = RES_SUBRESTRICTION;
        r->res.resSub = {object, inner};
        return r;
    }
    SRestriction *Comment(SRestriction *inner)
    {
        auto *r = Res();
        r->rt = RES_COMMENT;
        // The 1 is the number of attached values, here a single note.
        r->res.resComment = {1, inner, Value(Unicode(0x6800, L"note"))};
        return r;
    }
    // Serves both RES_AND and RES_OR, because resAnd and resOr have the same layout of a count and
    // a pointer.
    SRestriction *Join(ULONG rt, std::vector<SRestriction *> parts)
    {
        auto &items = m_lists.emplace_back();
        for (auto *p : parts) {
            // MAPI expects the parts as one contiguous array, so each is copied; changing a part's
            // own fields after joining has no effect here.
            items.push_back(*p);
        }
        auto *r = Res();
        r->rt = rt;
        // The address is taken only after the last push_back, because growing the vector can move
        // its items.
        r->res.resAnd = {static_cast<ULONG>(items.size()), items.data()};
        return r;
    }

private:
    std::deque<SRestriction> m_res;
    std::deque<SPropValue> m_values;
    std::deque<std::vector<SRestriction>> m_lists;
};

// Five rows with strings, numbers, multi-valued and binary columns; some values missing.
class SampleRows {
public:
    // The data holds ties and gaps on purpose of the tests: size 10 is shared by rows 1 and 5,
    // size 20 by 2 and 3, time 100 by 1 and 4, score 30 by 3 and 4. Row 3 has empty lists and no
    // blob; row 5 has no name, keywords or numbers.
    SampleRows()
    {
        Row(1).Add(Unicode(0x6701, L"Alpha")).Add(Long(0x6702, 10)).Add(Long(0x6703, 1)).Add(Mv(0, 2)).Add(Bin(0, 3))
            .Add(SysTime(0x6706, 100)).Add(Long(0x6707, 10)).Add(Nums(0, 2));
        Row(2).Add(Unicode(0x6701, L"beta")).Add(Long(0x6702, 20)).Add(Long(0x6703, 2)).Add(Mv(2, 1)).Add(Bin(1, 2))
            .Add(SysTime(0x6706, 200)).Add(Long(0x6707, 5)).Add(Nums(2, 1));
        Row(3).Add(Unicode(0x6701, L"Gamma ray")).Add(Long(0x6702, 20)).Add(Long(0x6703, 3)).Add(Mv(0, 0))
            .Add(SysTime(0x6706, 150)).Add(Long(0x6707, 30)).Add(Nums(0, 0));
        Row(4).Add(Unicode(0x6701, L"delta")).Add(Long(0x6702, 30)).Add(Long(0x6703, 0)).Add(Mv(3, 2)).Add(Bin(5, 1))
            .Add(SysTime(0x6706, 100)).Add(Long(0x6707, 30)).Add(Nums(1, 1));
        Row(5).Add(Long(0x6702, 10)).Add(Long(0x6703, 4)).Add(Bin(0, 2)).Add(SysTime(0x6706, 300)).Add(Long(0x6707, 1));
    }

    // Each call builds a separate table with kId as its index column. As the ids differ, each
    // HrModifyRow adds a row instead of replacing one.
    ComOwner<ITableData> MakeTable()
    {
        SizedSPropTagArray(9, cols) = {9, {kId, kName, kSize, kFlags, kKeywords, kBlob, kTime, kScore, kNumbers}};
        LPTABLEDATA data = nullptr;
        CreateTable(&IID_IMAPITableData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                    TBLTYPE_DYNAMIC, kId, reinterpret_cast<LPSPropTagArray>(&cols), &data);
        for (auto &r : m_rows) {
            SRow row{0, static_cast<ULONG>(r.values.size()), r.values.data()};
            data->HrModifyRow(&row);
        }
        return ComOwner<ITableData>(data);
    }

    struct Values {
        std::vector<SPropValue> values;
        // Returns the row itself so that calls can be chained.
        Values &Add(const SPropValue &v)
        {
            values.push_back(v);
            return *this;
        }
    };

private:
    // The id always goes in first, as the index column that MakeTable needs in each row.
    Values &Row(LONG id)
    {
        auto &r = m_rows.emplace_back();
        r.values.push_back(Long(0x6700, id));
        return r;
    }
    // Takes n words starting at first: Mv(2, 1) is "blue", and Mv(0, 0) is a present but empty
    // list, unlike a missing column.
    SPropValue Mv(ULONG first, ULONG n) { return MvUnicode(0x6704, &m_words[first], n); }
    SPropValue Nums(ULONG first, ULONG n)
    {
        SPropValue v{};
        v.ulPropTag = kNumbers;
        v.Value.MVl = {n, &m_numbers[first]};
        return v;
    }
    SPropValue Bin(ULONG first, ULONG n) { return Binary(0x6705, &m_bytes[first], n); }

    std::deque<Values> m_rows;
    // The rows point into these arrays, so a copied SampleRows would still refer to the arrays of
    // the object it was copied from.
    LPWSTR m_words[5] = {const_cast<LPWSTR>(L"Red"), const_cast<LPWSTR>(L"Green"), const_cast<LPWSTR>(L"blue"),
                         const_cast<LPWSTR>(L"GREENISH"), const_cast<LPWSTR>(L"x")};
    LONG m_numbers[3] = {1, 2, 3};
    BYTE m_bytes[6] = {1, 2, 3, 0, 0, 9};
};

// Flattens one column into a list that a test can compare in one step. The column is a position in
// the view's column set, and must hold PT_LONG values. A null row set gives an empty list.
inline std::vector<LONG> Ids(const SRowSet *rows, ULONG column = 0)
{
    std::vector<LONG> ids;
    for (ULONG i = 0; rows && i < rows->cRows; ++i) {
        const SPropValue &v = rows->aRow[i].lpProps[column];
        // A cell without a value arrives as PT_ERROR and becomes -1, so it keeps its place in the
        // list.
        ids.push_back(PROP_TYPE(v.ulPropTag) == PT_ERROR ? -1 : v.Value.l);
    }
    return ids;
}

}  // namespace KvxTest
