#include "Rpc/StreamException.h"

#include <cwchar>

namespace Korvex::Rpc {

DWORD StreamException::ExcepNum(int) const { return static_cast<DWORD>(m_hrError); }

const wchar_t *StreamException::ExcepText() const
{
    wchar_t text[32];
    swprintf(text, 32, L"Stream error 0x%08X", static_cast<unsigned>(m_hrError));
    m_text = text;
    return m_text.c_str();
}

}  // namespace Korvex::Rpc
