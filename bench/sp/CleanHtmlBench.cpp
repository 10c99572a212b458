// Cleaning an Outlook signature's Office HTML before it goes to the server: 30 KB and 300 KB of
// the markup Outlook writes, on a thread with a 256 KB stack as Outlook's threads may have. Goal:
// the time per KB flat (the larger within 1.5x of the smaller), and no overflow of the stack.
//   clean_html_bench.exe [rounds]
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Account/CSignatureSync.h"

namespace {

using Clock = std::chrono::steady_clock;

// One paragraph of a signature as Outlook writes it.
const char kBlock[] =
    "<!--[if gte mso 9]><xml><o:shapedefaults v:ext=\"edit\" spidmax=\"1026\"/></xml><![endif]-->\r\n"
    "<p class=MsoNormal><span style='font-size:10.0pt;font-family:\"Arial\",sans-serif;color:#1F497D'>"
    "Kim Lee \xE2\x80\x94 \xE2\x80\x9CSales\xE2\x80\x9D<o:p></o:p></span></p>\r\n"
    "<p class=MsoNormal><span style='font-size:10.0pt'><o:p>&nbsp;</o:p></span></p>\r\n"
    "<p class=MsoNormal><st1:place w:st=\"on\">Paris</st1:place><img width=120 height=40 "
    "id=\"Picture_x0020_1\" v:shapes=\"Picture_x0020_1\" src=\"Team%20Card_files/image001.png\"></p>\r\n"
    "<![if !supportLists]><span>1.</span><![endif]><link rel=File-List href=\"Team%20Card_files/filelist.xml\">\n\r\n\r";

std::string OfficeHtml(size_t bytes)
{
    std::string html =
        "<html xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\">\r\n"
        "<head><meta http-equiv=Content-Type content=\"text/html; charset=windows-1252\"><title>Team Card</title>"
        "<!--[if !mso]><style>v\\:* {behavior:url(#default#VML);}</style><![endif]--></head><body lang=EN-US>";
    while (html.size() < bytes) {
        html += kBlock;
    }
    return html + "</body></html>";
}

struct Run {
    const std::string *html;
    int rounds;
    double msPerKb;
    size_t cleaned;
};

DWORD WINAPI Measure(LPVOID parameter)
{
    Run &run = *static_cast<Run *>(parameter);
    const auto start = Clock::now();
    for (int i = 0; i < run.rounds; ++i) {
        run.cleaned = Korvex::Sync::CSignatureSync::CleanOLHTML(*run.html).size();
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    run.msPerKb = ms / run.rounds / (static_cast<double>(run.html->size()) / 1024.0);
    return 0;
}

bool OnSmallStack(Run &run)
{
    HANDLE thread = CreateThread(nullptr, 256 * 1024, Measure, &run, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) {
        return false;
    }
    WaitForSingleObject(thread, INFINITE);
    DWORD code = 1;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    return code == 0;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    const int rounds = argc > 1 ? _wtoi(argv[1]) : 20;
    const std::string small = OfficeHtml(30 * 1024);
    const std::string large = OfficeHtml(300 * 1024);
    Run first{&small, rounds * 10, 0, 0};
    Run second{&large, rounds, 0, 0};
    if (!OnSmallStack(first) || !OnSmallStack(second)) {
        std::printf("FAIL: the cleaning thread did not finish\n");
        return 1;
    }
    const double ratio = second.msPerKb / first.msPerKb;
    std::printf("CleanOLHTML 30 KB: %.4f ms/KB (%zu -> %zu bytes)\n", first.msPerKb, small.size(), first.cleaned);
    std::printf("CleanOLHTML 300 KB: %.4f ms/KB (%zu -> %zu bytes)\n", second.msPerKb, large.size(), second.cleaned);
    std::printf("ratio 300/30 per KB: %.2f (goal <= 1.5), 256 KB stack\n", ratio);
    return ratio <= 1.5 ? 0 : 2;
}
