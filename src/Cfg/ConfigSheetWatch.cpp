#include "ConfigSheetWatch.h"

#include <cwchar>
#include <utility>

namespace Korvex::Cfg {

namespace {

bool SameText(const std::wstring &a, const std::wstring &b)
{
    return !a.empty() && _wcsicmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

ConfigSheetWatch::ConfigSheetWatch(std::wstring preserveTitle, std::wstring okTitle, std::wstring cancelTitle,
                                   std::wstring applyTitle)
    : m_preserveTitle(std::move(preserveTitle)), m_okTitle(std::move(okTitle)), m_cancelTitle(std::move(cancelTitle)),
      m_applyTitle(std::move(applyTitle))
{
}

ConfigSheetWatch::Step ConfigSheetWatch::OnCreate(const Window &window)
{
    Step step;
    if (!m_preserve) {
        if (!m_sheet && window.className == L"#32770") {
            m_sheet = window.handle;
            step.sheetFound = true;
        }
        if (SameText(window.title, m_preserveTitle)) {
            m_preserve = window.handle;
        }
    }
    if (!m_relabelled) {
        if (m_ok && m_cancel && m_apply) {
            m_relabelled = true;
            step.relabel = true;
        } else if (!window.title.empty()) {
            if (!m_ok && SameText(window.title, m_okTitle)) {
                m_ok = window.handle;
            } else if (!m_cancel && SameText(window.title, m_cancelTitle)) {
                m_cancel = window.handle;
            } else if (!m_apply && SameText(window.title, m_applyTitle)) {
                m_apply = window.handle;
            }
        }
    }
    step.addClientEdge = window.className == L"RichEdit20W" && !(window.exStyle & WS_EX_CLIENTEDGE);
    return step;
}

}  // namespace Korvex::Cfg
