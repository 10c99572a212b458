#include "Account/CSigsDlgHook.h"

#include "Account/StubCallLog.h"

namespace Korvex::Sync {

CSigsDlgHook::CSigsDlgHook(BOOL flag) : m_bFlag(flag) { StubCallLog::Born("CSigsDlgHook"); }

CSigsDlgHook::~CSigsDlgHook() { StubCallLog::Died("CSigsDlgHook"); }

}  // namespace Korvex::Sync
