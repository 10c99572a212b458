#include "Com/COpenWrappers.h"

#include "Errors/C_Exception.h"
#include "Errors/SETranslator.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Util {

namespace {

// The source text of this file's log lines; it stays when the file moves.
const wchar_t kSource[] = L"src\\Util\\COpenWrappers.cpp";
// The code a C++ throw of this compiler carries as a structured exception.
constexpr DWORD kCppExceptionCode = 0x20474343;

TraceVarArgs Comment() { return TraceVarArgs(true, false, LogBits::AreaGeneral, LogBits::General, nullptr, nullptr, 0, false); }

}  // namespace

COpenWrappers::COpenWrappers() : m_csOpenWrappers(L"m_csOpenWrappers", 100) {}

COpenWrappers::~COpenWrappers() = default;

void COpenWrappers::AddWrapper(IExitCleanup *wrapper)
{
    AutoCriticalSection lock(m_csOpenWrappers);
    Comment()(L"Adding wrapper: '%s'", wrapper ? wrapper->GetObjID() : L"");
    Order::iterator entry = m_order.insert(m_order.end(), wrapper);
    m_index.emplace(wrapper, entry);
}

void COpenWrappers::RemoveWrapper(IExitCleanup *wrapper)
{
    AutoCriticalSection lock(m_csOpenWrappers);
    Comment()(L"Removing Wrapper: '%s'", wrapper ? wrapper->GetObjID() : L"");
    auto [first, last] = m_index.equal_range(wrapper);
    for (auto at = first; at != last; ++at) {
        m_order.erase(at->second);
    }
    m_index.erase(first, last);
}

size_t COpenWrappers::Count()
{
    AutoCriticalSection lock(m_csOpenWrappers);
    return m_order.size();
}

void COpenWrappers::DumpWrappers(int abbreviate)
{
    AutoCriticalSection lock(m_csOpenWrappers);
    const int count = static_cast<int>(m_order.size());
    Comment()(L"Message Store Objects ");
    Comment()(L"--------------------------------");
    Comment()(L"%d objects(s) open:", count);

    const bool shorten = abbreviate && count > kAbbreviateAbove;
    int index = 0;
    int dots = 0;
    for (IExitCleanup *wrapper : m_order) {
        ++index;
        if (shorten && index > kHeadShown && index <= count - kTailShown) {
            if (dots < 2) {
                Comment()(L".");
                ++dots;
            }
            continue;
        }
        Comment()(L"%04d or:%-4dir:%-4d'%s'", index, wrapper->GetOuterRefCount(), wrapper->GetInnerRefCount(),
                 wrapper->GetObjID());
    }
    Comment()(L" ");

    index = 0;
    for (IExitCleanup *wrapper : m_order) {
        ++index;
        int inner = wrapper->GetInnerRefCount();
        if (inner < 1) {
            TraceVarArgs(true, true, 0, LogBits::Error, kSource, L"Korvex::Util::COpenWrappers::DumpWrappers", __LINE__,
                         false)(L"BAD REF COUNT %04d %3d '%s'", index, inner, wrapper->GetObjID());
        }
    }
}

void COpenWrappers::OnExitProcessWithHandler(IExitCleanup *wrapper)
{
    if (!wrapper) {
        return;
    }
    DWORD code = 0;
    try {
        GuardedCall([wrapper] { wrapper->OnExitProcess(); });
    } catch (C_Exception &e) {
        code = e.GetCode();
    } catch (...) {
        code = kCppExceptionCode;
    }
    if (code) {
        TraceVarArgs(true, true, 0, LogBits::Error, kSource, L"Korvex::Util::COpenWrappers::OnExitProcessWithHandler",
                     __LINE__, false)(L"Unexpected exception occurred: %x", code);
    }
}

}  // namespace Korvex::Util
