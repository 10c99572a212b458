#include "SwitchProbe.h"

#include <windows.h>

#include <functional>
#include <map>

#include "ChildProcess.h"
#include "HostProcess.h"
#include "Mapi/ClientSwitches.h"
#include "RegistrySandbox.h"
#include "TempDir.h"

namespace Korvex::Test {

namespace {

std::wstring Number(unsigned long long value)
{
    return std::to_wstring(value);
}

const std::map<std::wstring, std::function<std::wstring()>> &Switches()
{
    using namespace Korvex::Mapi;
    static const std::map<std::wstring, std::function<std::wstring()>> switches = {
        {L"TurnOffInboxFailures", [] { return Number(TurnOffInboxFailures()); }},
        {L"SigSyncEnabled", [] { return Number(SigSyncEnabled()); }},
        {L"TagSyncEnabled", [] { return Number(TagSyncEnabled()); }},
        {L"PrefSyncEnabled", [] { return Number(PrefSyncEnabled()); }},
        {L"SyncOnChangeEnabled", [] { return Number(SyncOnChangeEnabled()); }},
        {L"IsLDAPEnabled", [] { return Number(IsLDAPEnabled()); }},
        {L"StorePassword", [] { return Number(StorePassword()); }},
        {L"LocalRulesEnabled", [] { return Number(LocalRulesEnabled()); }},
        {L"IsAutoArchiveDisabled", [] { return Number(IsAutoArchiveDisabled()); }},
        {L"IsCalendarAutoAddInvitesCheckDisabled", [] { return Number(IsCalendarAutoAddInvitesCheckDisabled()); }},
        {L"IsCalHelperSyncAttendeeEditsEnabled", [] { return Number(IsCalHelperSyncAttendeeEditsEnabled()); }},
        {L"GetMaxMimeBufferSize", [] { return Number(GetMaxMimeBufferSize()); }},
        {L"GetMaxKDBCount", [] { return Number(GetMaxKDBCount()); }},
        {L"GetMaxStoreCount", [] { return Number(GetMaxStoreCount()); }},
        {L"GetAliasRefreshIntervalSecs", [] { return Number(GetAliasRefreshIntervalSecs()); }},
        {L"GetGALSyncMode", [] { return Number(GetGALSyncMode()); }},
        {L"GetCalendarDeclinedPrefix",
         [] {
             std::wstring prefix;
             GetCalendarDeclinedPrefix(prefix);
             return L"[" + prefix + L"]";
         }},
        {L"IsSyncDisabled", [] { return Number(IsSyncDisabled()); }},
        {L"IsForceWaitSetUserUpdate", [] { return Number(IsForceWaitSetUserUpdate()); }},
        {L"CanDumpComErrorToFile", [] { return Number(CanDumpComErrorToFile()); }},
        {L"IsBESKVX", [] { return Number(IsBESKVX()); }},
        {L"IsSingleUserBESKVX", [] { return Number(IsSingleUserBESKVX()); }},
        {L"IsBES5", [] { return Number(IsBES5()); }},
        {L"IsBlackBerry", [] { return Number(IsBlackBerry()); }},
    };
    return switches;
}

std::wstring Evaluate(const std::wstring &step)
{
    if (step.size() > 1 && step[0] == L'=') {
        const size_t split = step.find(L'=', 1);
        if (split == std::wstring::npos) {
            return L"?";
        }
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, L"Software\\Korvex", step.substr(1, split - 1),
                                  std::wcstoul(step.c_str() + split + 1, nullptr, 0));
        return L"set";
    }
    const std::wstring corrupt = L"IsKDBCorruptErrorCode:";
    if (step.rfind(corrupt, 0) == 0) {
        const HRESULT code = static_cast<HRESULT>(std::wcstoul(step.c_str() + corrupt.size(), nullptr, 0));
        return Number(Korvex::Mapi::IsKDBCorruptErrorCode(code));
    }
    auto found = Switches().find(step);
    return found == Switches().end() ? L"?" : found->second();
}

}  // namespace

// Arguments: the result file, then the steps.
KVX_CHILD_ROLE(switches)
{
    if (args.empty()) {
        return 2;
    }
    std::vector<std::wstring> lines;
    for (size_t i = 1; i < args.size(); ++i) {
        lines.push_back(Evaluate(args[i]));
    }
    WriteLines(args[0], lines);
    return 0;
}

std::vector<std::wstring> Probe(const std::vector<std::wstring> &steps, const std::wstring &program)
{
    TempDir dir;
    const std::wstring results = (dir / L"switches.txt").wstring();
    std::vector<std::wstring> args{L"--child=switches", results};
    args.insert(args.end(), steps.begin(), steps.end());
    const ProcessResult run = RunProgram(program.empty() ? SelfPath() : program, args);
    if (!run.finished || run.exitCode != 0) {
        return {};
    }
    return ReadLines(results);
}

}  // namespace Korvex::Test
