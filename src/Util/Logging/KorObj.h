// The identifying text of an object in log lines: "p:<address> t:<constructing thread>" unless
// the derived class gives it a text of its own (a lock its name, for example).
#pragma once

#include <windows.h>

#include <string>

#include "KvxExports.h"

namespace Korvex::Util {

class KVXTOOLS_API KorObj {
public:
    KorObj();
    KorObj(const KorObj &other) = default;
    KorObj &operator=(const KorObj &other) = default;
    ~KorObj() = default;

    const wchar_t *GetIdText() const { return m_idText.c_str(); }

    // "p:%p t:%-4X" with the address and the calling thread's id.
    static std::wstring DefaultIdText(const void *object);

protected:
    // The text names the object at that address (a base that does not sit at the start of its
    // object names the whole object this way).
    explicit KorObj(const void *object);
    void SetIdText(const wchar_t *text) { m_idText = text ? text : L""; }
    void SetIdText(const std::wstring &text) { m_idText = text; }
    const std::wstring &IdText() const { return m_idText; }

private:
    std::wstring m_idText;
};

}  // namespace Korvex::Util
