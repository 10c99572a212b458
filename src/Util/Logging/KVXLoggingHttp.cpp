// The layout of HTTP text (level 0x10) one tag per line, indented by tag depth.
#include "Logging/CPerThreadLogData.h"
#include "Logging/KVXLogging.h"

namespace LogBits = Korvex::Util::LogBits;

namespace {

bool OnlyWhitespace(const wchar_t *text, const wchar_t *last)
{
    for (; text < last; ++text) {
        if (*text != L' ' && *text != L'\t' && *text != L'\r' && *text != L'\n') {
            return false;
        }
    }
    return true;
}

}  // namespace

void KVXLogging::WriteHTMLLine(CPerThreadLogData *data, const wchar_t *text, const wchar_t *last, ADJ_INDENT adjust)
{
    if (adjust == ADJ_LOWER_BEFORE && data->m_nTagIndent > 0) {
        --data->m_nTagIndent;
    }
    // Line breaks and blanks between tags give no lines of their own.
    if (m_out.enabled && !OnlyWhitespace(text, last)) {
        OutputWithLineWrap(data, text, last, LogBits::Http, false);
    }
    if (adjust == ADJ_RAISE_AFTER && data->m_nTagIndent < CPerThreadLogData::kMaxTagIndent) {
        ++data->m_nTagIndent;
    }
}

void KVXLogging::PrettyPrintHTTP(CPerThreadLogData *data, const wchar_t *text, const wchar_t *last)
{
    const wchar_t *pending = text;  // the start of what is not written yet
    // A tag left open by the previous message of the thread continues here.
    const wchar_t *tagStart = data->m_nInsideTag ? text : nullptr;
    for (const wchar_t *at = text; at < last; ++at) {
        if (*at == L'<' && !data->m_nInsideTag) {
            if (at > pending) {
                WriteHTMLLine(data, pending, at, ADJ_NONE);
            }
            data->m_nInsideTag = 1;
            data->m_nOpeningTag = (at + 1 < last && at[1] == L'/') ? 0 : 1;
            tagStart = at;
            pending = at;
        } else if (*at == L'>' && data->m_nInsideTag && tagStart && at > tagStart) {
            // Declarations and processing instructions ("<!...>", "<?...?>") open nothing.
            const bool declaration = *tagStart == L'<' && at - tagStart > 1 && (tagStart[1] == L'?' || tagStart[1] == L'!');
            ADJ_INDENT adjust = ADJ_NONE;
            if (at[-1] != L'/' && !declaration) {
                adjust = data->m_nOpeningTag ? ADJ_RAISE_AFTER : ADJ_LOWER_BEFORE;
            }
            WriteHTMLLine(data, tagStart, at + 1, adjust);
            data->m_nInsideTag = 0;
            tagStart = nullptr;
            pending = at + 1;
        }
    }
    if (pending < last) {
        WriteHTMLLine(data, pending, last, ADJ_NONE);
    }
}
