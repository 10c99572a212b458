#include "Rpc/PieceMasker.h"

namespace Korvex::Rpc {

namespace {

// The end of the last whole UTF-8 character at or before end.
size_t Utf8Boundary(const std::string &text, size_t end)
{
    size_t start = end;
    for (int back = 0; back < 3 && start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80; ++back) {
        --start;
    }
    if (start == 0) {
        return end;
    }
    const unsigned char lead = static_cast<unsigned char>(text[start - 1]);
    const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return end - (start - 1) >= need ? end : start - 1;
}

}  // namespace

std::string PieceMasker::Feed(const char *piece, size_t n)
{
    m_held.append(piece, n);
    size_t cut = m_held.rfind('<');
    if (cut == std::string::npos || m_held.size() - cut > kMaxHeld) {
        cut = Utf8Boundary(m_held, m_held.size());
    }
    std::string ready = HttpSecrets::Masked(m_held.data(), cut, m_copy, m_bHideDeviceId);
    m_held.erase(0, cut);
    return ready;
}

std::string PieceMasker::Finish()
{
    std::string rest = HttpSecrets::Masked(m_held.data(), m_held.size(), m_copy, m_bHideDeviceId);
    m_held.clear();
    return rest;
}

}  // namespace Korvex::Rpc
