#include "Logging/CLogBlock.h"

#include "Logging/KVXLogging.h"

CLogBlock::CLogBlock(DWORD area, DWORD fnLevel, const wchar_t *function, const std::wstring &params)
    : m_dwArea(area), m_dwFnLevel(fnLevel), m_pszFunction(function)
{
    try {
        g_logger.BlockEntry(*this, params);
    } catch (...) {
        // Logging never changes the caller's control flow.
    }
}

CLogBlock::~CLogBlock()
{
    try {
        g_logger.BlockExit(*this);
    } catch (...) {
    }
}
