#include "LogPanelValues.h"

#include "LogPanelResources.h"
#include "LogPanelRules.h"

namespace Korvex::LogPanel {

const BoxRow kBoxRows[BoxCount] = {
    {IDC_ENABLE_LOGGING, L"Enabled", 0},
    {IDC_ENABLE_ROLL, L"EnableRoll", 1},
    {IDC_KEEP_LOGGING, L"KeepLogging", 1},
    {IDC_ENABLE_MAX_DIR_SIZE, L"EnableMaxDirSize", 0},
    {IDC_ENABLE_MAX_AGE, L"EnableMaxAge", 1},
    {IDC_THR_ALL, L"ThreadAllThreads", 1},
    {IDC_THR_MAIN, L"ThreadMain", 1},
    {IDC_THR_MAINSYNC, L"ThreadMainSync", 1},
    {IDC_THR_DSDISYNC, L"ThreadDSDISync", 1},
    {IDC_THR_ONNOTIFY, L"ThreadOnNotify", 1},
    {IDC_THR_GALSYNC, L"ThreadGALSync", 1},
    {IDC_THR_OTHERS, L"ThreadOthers", 1},
    {IDC_THR_HTTPCB, L"ThreadHTTPCallback", 0},
    {IDC_THR_KEYWORD, L"ThreadKeywordUpdater", 1},
    {IDC_THR_CONNSTATE, L"ThreadConnState", 1},
    {IDC_THR_SPOOLER, L"ThreadSpooler", 1},
    {IDC_THR_REAPER, L"ThreadReaper", 1},
    {IDC_THR_SYNC1MSG, L"ThreadSync1Msg", 1},
    {IDC_THR_TRACKEDMAIL, L"ThreadTrackedMail", 1},
    {IDC_THR_WAITRQST, L"ThreadWaitRqst", 1},
    {IDC_THR_IPSRCH, L"ThreadIPSrch", 1},
    {IDC_LOG_TO_DBGWIN, L"LogToDbgWin", 0},
    {IDC_LOG_SPH, L"LogSPH", 0},
    {IDC_LOG_LOCKS, L"LogLocks", 0},
    {IDC_THREAD_LANES, L"ThreadLanes", 1},
    {IDC_INDENT_CALL_DEPTH, L"IndentCallDepth", 1},
    {IDC_PRETTY_PRINT, L"PrettyPrint", 1},
    {IDC_LOG_THREAD_LIFE, L"LogThreadLife", 0},
    {IDC_AREA_CHANGES, L"AreaChanges", 1},
    {IDC_AREA_ADDINS, L"AreaAddins", 1},
    {IDC_AREA_MAPI, L"AreaMAPI", 1},
    {IDC_AREA_SYNC, L"AreaSync", 1},
    {IDC_AREA_SAX, L"AreaSAX", 0},
    {IDC_AREA_STREAM, L"AreaStream", 0},
    {IDC_AREA_PROG, L"AreaProg", 0},
    {IDC_AREA_CONN, L"AreaConn", 1},
    {IDC_AREA_GEN, L"AreaGen", 1},
    {IDC_AREA_MSGMPR, L"AreaMsgMpr", 0},
    {IDC_FN_API, L"DetailFnAPI", 1},
    {IDC_FN_INTERNAL, L"DetailFnInternal", 1},
    {IDC_FN_DETAILED, L"DetailFnDetailed", 0},
    {IDC_FN_IUNKNOWN, L"DetailFnIUnknown", 0},
    {IDC_FN_CTORDTOR, L"DetailFnCtorDtor", 0},
    {IDC_CMNT_GEN, L"DetailCmntGen", 1},
    {IDC_CMNT_PROPS, L"DetailCmntProps", 1},
    {IDC_CMNT_ROWS, L"DetailCmntRows", 0},
    {IDC_CMNT_STOREINFO, L"DetailCmntStoreInfo", 0},
    {IDC_CMNT_FOLDERINFO, L"DetailCmntFolderInfo", 0},
    {IDC_CMNT_MSGINFO, L"DetailCmntMsgInfo", 0},
    {IDC_CMNT_RESTRICTIONS, L"DetailCmntRestrictions", 0},
    {IDC_CMNT_HTTP, L"DetailCmntHTTP", 1},
    {IDC_CMNT_PARAM, L"DetailCmntParam", 1},
    {IDC_CMNT_IUNKNOWN, L"DetailCmntIUnknown", 0},
    {IDC_CMNT_SAX, L"DetailCmntSAX", 0},
    {IDC_CMNT_STACK, L"DetailCmntStack", 0},
    {IDC_CAL_TRACKING, L"EnableAppDump", 0},
};

const NumberRow kNumberRows[NumberCount] = {
    {IDC_MAX_FILE_SIZE, IDC_MAX_FILE_SIZE_SPIN, L"MaxFileSizeMB", 10, 3, 999},
    {IDC_MAX_DIR_SIZE, IDC_MAX_DIR_SIZE_SPIN, L"MaxDirSizeMB", 100, 4, 9999},
    {IDC_MAX_AGE_DAYS, IDC_MAX_AGE_SPIN, L"MaxAgeDays", 7, 3, 999},
    {IDC_MAX_DEPTH, IDC_MAX_DEPTH_SPIN, L"MaxCallDepth", 100, 3, 999},
};

namespace {

void AddBoxes(std::vector<Setting> &order, Box first, Box last)
{
    for (int box = first; box <= last; ++box) {
        order.push_back({Setting::Check, box});
    }
}

std::vector<Setting> MakeReadOrder()
{
    std::vector<Setting> order = {{Setting::Check, BoxEnabled},
                                  {Setting::FileName, 0},
                                  {Setting::Check, BoxEnableRoll},
                                  {Setting::Numeric, NumberFileSize},
                                  {Setting::Check, BoxKeepLogging},
                                  {Setting::Check, BoxEnableMaxDirSize},
                                  {Setting::Numeric, NumberDirSize},
                                  {Setting::Check, BoxEnableMaxAge},
                                  {Setting::Numeric, NumberDays}};
    AddBoxes(order, BoxThreadAll, BoxLogThreadLife);
    order.push_back({Setting::Numeric, NumberCallDepth});
    AddBoxes(order, BoxAreaChanges, BoxEnableAppDump);
    return order;
}

std::vector<Setting> MakeWriteOrder()
{
    std::vector<Setting> order = {{Setting::Check, BoxEnabled},      {Setting::FileName, 0},
                                  {Setting::Check, BoxEnableRoll},   {Setting::Numeric, NumberFileSize},
                                  {Setting::Numeric, NumberDirSize}, {Setting::Numeric, NumberDays}};
    AddBoxes(order, BoxThreadAll, BoxLogThreadLife);
    AddBoxes(order, BoxFnAPI, BoxCmntStack);
    AddBoxes(order, BoxAreaChanges, BoxAreaMsgMpr);
    for (Box box : {BoxKeepLogging, BoxEnableMaxDirSize, BoxEnableMaxAge, BoxEnableAppDump}) {
        order.push_back({Setting::Check, box});
    }
    order.push_back({Setting::Numeric, NumberCallDepth});
    return order;
}

}  // namespace

const std::vector<Setting> &ReadOrder()
{
    static const std::vector<Setting> order = MakeReadOrder();
    return order;
}

const std::vector<Setting> &WriteOrder()
{
    static const std::vector<Setting> order = MakeWriteOrder();
    return order;
}

std::wstring LogPanelValues::FactoryFileName(const std::wstring &tempDirectory)
{
    return tempDirectory + kFactoryPrefix;
}

LogPanelValues LogPanelValues::Factory(bool deviceServer, const std::wstring &tempDirectory)
{
    LogPanelValues values;
    for (int box = 0; box < BoxCount; ++box) {
        values.boxes[box] = static_cast<int>(kBoxRows[box].factory);
    }
    if (deviceServer) {
        values.boxes[BoxThreadLanes] = 0;
    }
    for (int number = 0; number < NumberCount; ++number) {
        values.numbers[number] = std::to_wstring(kNumberRows[number].factory);
    }
    LogPanelRules::SplitFileName(FactoryFileName(tempDirectory), values.directory, values.prefix);
    return values;
}

}  // namespace Korvex::LogPanel
