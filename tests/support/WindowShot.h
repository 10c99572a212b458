// The check of a window's looks: one call per window (per page of a sheet, as the test shows
// them) in the test that drives it.
//   WindowShot::Check(window, "progress-monitor", "The progress monitor with four tasks");
// In every run it checks the layout, from the windows themselves: every visible control lies
// inside its dialog's or page's client area, and none has zero size. In the screenshot run
// (scripts/ui-shots, CTest label "ui-shots": Xvfb and Wine's x11 driver; the environment variable
// KVX_UI_SHOTS names the picture folder) it also takes the window's picture once it has painted
// (its screen rectangle, read back from the screen), saves it as NAME.png with NAME.caption
// beside it (the gallery's line, scripts/ui-gallery), and checks it: not of one colour, and
// something drawn inside every visible control that has a text. Each fault is a test failure.
// Cases that call Check are named Shot* (kvx_ui_shots runs them in the screenshot run); the window
// must be shown there.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Korvex::Test {

class WindowShot {
public:
    static void Check(HWND window, const std::wstring &name, const std::wstring &caption);

    // The parts of the check, for its own tests.
    struct Picture {
        int width = 0;
        int height = 0;
        std::vector<std::uint32_t> pixels;  // 0xRRGGBB, rows from the top
    };
    // Where a control with a text lies in the picture, and how a fault names it.
    struct TextRegion {
        RECT rect{};
        std::string label;
    };

    // The layout faults of a window (a sheet: its own controls and its current page's).
    static std::vector<std::string> LayoutFaults(HWND window);
    // The visible controls with a text, in the coordinates of the window's picture.
    static std::vector<TextRegion> TextRegions(HWND window);
    static std::vector<std::string> PixelFaults(const Picture &picture, const std::vector<TextRegion> &texts);
    // The window's screen rectangle once it has painted (two captures alike), or an empty picture
    // with the reason in error.
    static Picture Capture(HWND window, std::string &error);
    // Writes the picture as a PNG (WIC's encoder); false with the reason in error.
    static bool SavePng(const Picture &picture, const std::wstring &path, std::string &error);
    // The screenshot run's picture folder, or empty outside it.
    static std::wstring Folder();
};

}  // namespace Korvex::Test
