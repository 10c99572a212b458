#include "Logging/KorObj.h"

#include <cwchar>

namespace Korvex::Util {

KorObj::KorObj() : m_idText(DefaultIdText(this)) {}

KorObj::KorObj(const void *object) : m_idText(DefaultIdText(object)) {}

std::wstring KorObj::DefaultIdText(const void *object)
{
    wchar_t text[48];
    swprintf(text, 48, L"p:%p t:%-4X", object, static_cast<unsigned>(GetCurrentThreadId()));
    return text;
}

}  // namespace Korvex::Util
