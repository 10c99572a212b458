// Property values gathered for one SetProps call; the list owns the texts and bytes they point to.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <deque>
#include <string>
#include <vector>

namespace KvxConvSess {

class PropList {
public:
    void Text(ULONG tag, std::wstring text);
    void Binary(ULONG tag, std::vector<BYTE> bytes);
    void Binary(ULONG tag, const std::string &bytes);
    void Long(ULONG tag, LONG value);
    void Bool(ULONG tag, bool value);
    void Time(ULONG tag, const FILETIME &time);

    bool Empty() const { return m_values.empty(); }
    size_t Size() const { return m_values.size(); }
    // The value of a tag, or null.
    const SPropValue *Find(ULONG tag) const;

    // SetProps of every value; a failure of the call is thrown as HResultError (problems with
    // single values are not failures).
    void WriteTo(IMAPIProp *object);

private:
    SPropValue &Add(ULONG tag);

    std::vector<SPropValue> m_values;
    std::deque<std::wstring> m_texts;
    std::deque<std::vector<BYTE>> m_bytes;
};

}  // namespace KvxConvSess
