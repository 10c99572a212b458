/*
 * Handles ambiguous-name matching from both sides: AnrMatch::Words produces the words a row is
 * found by, and AnrMatch::Map rewrites a restriction so that its PR_ANR parts become prefix
 * matches on kWordsTag. Map first searches the tree with HasAnr and allocates nothing when no such
 * part is found. Otherwise Builder copies the tree, linking each allocation to one root block so
 * that a single MAPIFreeBuffer releases them together.
 */
#include "AnrMatch.h"

#include "ContabText.h"
#include "common/HResultError.h"

#include <mapicode.h>
#include <mapitags.h>
#include <mapix.h>

#include <algorithm>
#include <cwctype>

namespace KvxContab {

using KvxPlatform::HResultError;

namespace {

// Only the id is compared, so the string type in the tag, ANSI or Unicode, makes no difference.
constexpr ULONG kAnrId = PROP_ID(PR_ANR);
// The root is depth 0, so HasAnr looks at levels 0 to 64.
constexpr int kMaxDepth = 64;

// Splits at white space and drops empty pieces: "  Ann  Lee " gives "Ann" and "Lee".
std::vector<std::wstring> Tokens(const std::wstring &text)
{
    std::vector<std::wstring> out;
    std::wstring current;
    for (wchar_t c : text) {
        if (std::iswspace(c)) {
            if (!current.empty()) {
                out.push_back(std::move(current));
                current.clear();
            }
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) {
        out.push_back(std::move(current));
    }
    return out;
}

// The text of an ambiguous-name part, or false for any other part.
bool AnrText(const SRestriction &res, std::wstring &text)
{
    // Stays null for a part without a value too, which is then treated like any other restriction.
    const SPropValue *value = nullptr;
    if (res.rt == RES_PROPERTY && PROP_ID(res.res.resProperty.ulPropTag) == kAnrId) {
        value = res.res.resProperty.lpProp;
    } else if (res.rt == RES_CONTENT && PROP_ID(res.res.resContent.ulPropTag) == kAnrId) {
        value = res.res.resContent.lpProp;
    }
    if (!value) {
        return false;
    }
    text = ContabText::Of(*value);
    return true;
}

bool HasAnr(const SRestriction &res, int depth)
{
    if (depth > kMaxDepth) {
        return false;
    }
    std::wstring text;
    switch (res.rt) {
    case RES_AND:
    case RES_OR:
        // AND and OR share one layout, a count and an array, so resAnd serves for both.
        for (ULONG i = 0; i < res.res.resAnd.cRes; ++i) {
            if (res.res.resAnd.lpRes && HasAnr(res.res.resAnd.lpRes[i], depth + 1)) {
                return true;
            }
        }
        return false;
    case RES_NOT:
        return res.res.resNot.lpRes && HasAnr(*res.res.resNot.lpRes, depth + 1);
    case RES_COMMENT:
        return res.res.resComment.lpRes && HasAnr(*res.res.resComment.lpRes, depth + 1);
    default:
        return AnrText(res, text);
    }
}

class Builder {
public:
    explicit Builder(void *root) : m_root(root) {}

    template <class T>
    T *More(size_t count)
    {
        void *p = nullptr;
        HResultError::Check(MAPIAllocateMore(static_cast<ULONG>(sizeof(T) * (count ? count : 1)), m_root, &p));
        return static_cast<T *>(p);
    }

    void Restate(const SRestriction &src, SRestriction &dst)
    {
        std::wstring text;
        switch (src.rt) {
        case RES_AND:
        case RES_OR: {
            // Copies type and count first; the child pointer is then replaced, so src is never
            // written to.
            dst = src;
            const ULONG n = src.res.resAnd.cRes;
            dst.res.resAnd.lpRes = n ? More<SRestriction>(n) : nullptr;
            for (ULONG i = 0; i < n; ++i) {
                Restate(src.res.resAnd.lpRes[i], dst.res.resAnd.lpRes[i]);
            }
            return;
        }
        case RES_NOT:
            dst = src;
            if (src.res.resNot.lpRes) {
                dst.res.resNot.lpRes = More<SRestriction>(1);
                Restate(*src.res.resNot.lpRes, *dst.res.resNot.lpRes);
            }
            return;
        case RES_COMMENT:
            dst = src;
            if (src.res.resComment.lpRes) {
                dst.res.resComment.lpRes = More<SRestriction>(1);
                Restate(*src.res.resComment.lpRes, *dst.res.resComment.lpRes);
            }
            return;
        default:
            if (AnrText(src, text)) {
                Words(Tokens(text), dst);
            } else {
                // A shallow copy: the result still points at the property values of src, so the
                // source restriction must outlive it.
                dst = src;
            }
            return;
        }
    }

private:
    // AND of one prefix match per token; no token matches no row (an OR of nothing).
    void Words(const std::vector<std::wstring> &tokens, SRestriction &dst)
    {
        dst = SRestriction{};
        // "ann le" becomes an AND of the prefixes "ann" and "le".
        dst.rt = tokens.empty() ? RES_OR : RES_AND;
        dst.res.resAnd.cRes = static_cast<ULONG>(tokens.size());
        dst.res.resAnd.lpRes = tokens.empty() ? nullptr : More<SRestriction>(tokens.size());
        for (size_t i = 0; i < tokens.size(); ++i) {
            SRestriction &part = dst.res.resAnd.lpRes[i];
            // MAPIAllocateMore does not promise zeroed memory, so each structure is cleared before
            // its fields are set.
            part = SRestriction{};
            part.rt = RES_CONTENT;
            part.res.resContent.ulFuzzyLevel = FL_PREFIX | FL_IGNORECASE;
            part.res.resContent.ulPropTag = AnrMatch::kWordsTag;
            auto *value = More<SPropValue>(1);
            *value = SPropValue{};
            // Takes the id of kWordsTag but the type PT_UNICODE, because the value holds a single
            // string.
            value->ulPropTag = PROP_TAG(PT_UNICODE, PROP_ID(AnrMatch::kWordsTag));
            auto *chars = More<wchar_t>(tokens[i].size() + 1);
            std::copy(tokens[i].begin(), tokens[i].end(), chars);
            chars[tokens[i].size()] = L'\0';
            value->Value.lpszW = chars;
            part.res.resContent.lpProp = value;
        }
    }

    void *m_root;
};

}  // namespace

std::vector<std::wstring> AnrMatch::Words(const std::wstring &displayName, const std::wstring &address)
{
    // Whole tokens are kept beside their alphanumeric runs, so a name can be found by its inner
    // parts. "Ann O'Neil-Lee" gives "Ann" and "O'Neil-Lee", then "Ann", "O", "Neil" and "Lee"; the
    // second "Ann" is removed below.
    std::vector<std::wstring> out = Tokens(displayName);
    std::wstring run;
    // The added space ends the last run, which would otherwise be lost.
    for (wchar_t c : displayName + L' ') {
        if (std::iswalnum(c)) {
            run.push_back(c);
        } else if (!run.empty()) {
            out.push_back(std::move(run));
            run.clear();
        }
    }
    if (!address.empty()) {
        out.push_back(address);
    }
    // std::unique removes only neighbouring duplicates, hence the sort. The comparison is
    // case-sensitive, so "Ann" and "ann" both stay.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Null means no ambiguous-name part was found and res can be used as it stands. Otherwise the
// caller owns the result and frees it with one MAPIFreeBuffer call.
LPSRestriction AnrMatch::Map(const SRestriction &res)
{
    if (!HasAnr(res, 0)) {
        return nullptr;
    }
    void *root = nullptr;
    HResultError::Check(MAPIAllocateBuffer(sizeof(SRestriction), &root));
    try {
        Builder(root).Restate(res, *static_cast<SRestriction *>(root));
    } catch (...) {
        // Freeing the root also releases whatever Builder had linked to it before the failure.
        MAPIFreeBuffer(root);
        throw;
    }
    return static_cast<SRestriction *>(root);
}

}  // namespace KvxContab
