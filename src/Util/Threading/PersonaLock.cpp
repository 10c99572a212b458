#include "Threading/PersonaLock.h"

namespace Korvex::Util {

// Above the store contexts' locks: it is taken before any of them.
CriticalSection g_csPersonas(L"g_csPersonas", 9000);

}  // namespace Korvex::Util
