#include "WindowShot.h"

#include <wincodec.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "TestServer.h"
#include "WindowDriver.h"
#include "WindowText.h"

namespace Korvex::Test {

namespace {

// A window has painted once two captures 50 ms apart are alike; 3 s at most.
constexpr int kPaintPolls = 60;
constexpr DWORD kPaintPollMs = 50;

std::string Narrow(const std::wstring &text)
{
    std::string out;
    for (wchar_t c : text) {
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

std::string Utf8(const std::wstring &text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::string Describe(HWND control)
{
    wchar_t name[64] = {};
    GetClassNameW(control, name, 64);
    return "control " + std::to_string(GetDlgCtrlID(control)) + " (" + Narrow(name) + " \"" +
           Narrow(WindowText(control)) + "\")";
}

std::string RectText(const RECT &rect)
{
    return "(" + std::to_string(rect.left) + "," + std::to_string(rect.top) + ")-(" + std::to_string(rect.right) +
           "," + std::to_string(rect.bottom) + ")";
}

// A sheet's current page, or null for a window that is no sheet.
HWND SheetPage(HWND window)
{
    WindowDriver driver(window);
    return driver.IsSheet() ? driver.CurrentPage() : nullptr;
}

// The direct children of parent with WS_VISIBLE, each checked against parent's client area.
void CheckChildren(HWND parent, const std::string &where, std::vector<std::string> &faults)
{
    RECT client{};
    GetClientRect(parent, &client);
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!(GetWindowLongPtrW(child, GWL_STYLE) & WS_VISIBLE)) {
            continue;
        }
        RECT rect{};
        GetWindowRect(child, &rect);
        MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT *>(&rect), 2);
        if (rect.right <= rect.left || rect.bottom <= rect.top) {
            faults.push_back(Describe(child) + " of " + where + " has zero size: " + RectText(rect));
        } else if (rect.left < client.left || rect.top < client.top || rect.right > client.right ||
                   rect.bottom > client.bottom) {
            faults.push_back(Describe(child) + " lies outside the client area of " + where + ": " + RectText(rect) +
                             " not within " + RectText(client));
        }
    }
}

template <typename T>
struct Released {
    T *p = nullptr;
    ~Released()
    {
        if (p) {
            p->Release();
        }
    }
    T **operator&() { return &p; }
    T *operator->() const { return p; }
};

// Runs the current thread's messages for a while: a window of this thread paints (and Wine hands
// its drawing to the X server) only while its thread handles messages.
void PumpFor(DWORD milliseconds)
{
    const ULONGLONG end = GetTickCount64() + milliseconds;
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= end) {
            return;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    }
}

WindowShot::Picture ReadScreen(const RECT &rect)
{
    WindowShot::Picture picture;
    picture.width = rect.right - rect.left;
    picture.height = rect.bottom - rect.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = picture.width;
    info.bmiHeader.biHeight = -picture.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap && bits) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        if (BitBlt(memory, 0, 0, picture.width, picture.height, screen, rect.left, rect.top, SRCCOPY | CAPTUREBLT)) {
            GdiFlush();
            const auto *words = static_cast<const std::uint32_t *>(bits);
            picture.pixels.assign(words, words + static_cast<size_t>(picture.width) * picture.height);
            for (std::uint32_t &pixel : picture.pixels) {
                pixel &= 0xFFFFFF;
            }
        }
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (picture.pixels.empty()) {
        picture = {};
    }
    return picture;
}

}  // namespace

std::vector<std::string> WindowShot::LayoutFaults(HWND window)
{
    std::vector<std::string> faults;
    if (!IsWindow(window)) {
        faults.push_back("the window has gone");
        return faults;
    }
    const std::string title = "\"" + Narrow(WindowText(window)) + "\"";
    CheckChildren(window, title, faults);
    if (HWND page = SheetPage(window)) {
        CheckChildren(page, "page \"" + Narrow(WindowText(page)) + "\" of " + title, faults);
    }
    return faults;
}

std::vector<WindowShot::TextRegion> WindowShot::TextRegions(HWND window)
{
    std::vector<TextRegion> regions;
    RECT frame{};
    GetWindowRect(window, &frame);
    std::vector<HWND> parents{window};
    if (HWND page = SheetPage(window)) {
        parents.push_back(page);
    }
    for (HWND parent : parents) {
        for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            if (!IsWindowVisible(child) || WindowText(child).empty()) {
                continue;
            }
            RECT rect{};
            GetWindowRect(child, &rect);
            OffsetRect(&rect, -frame.left, -frame.top);
            regions.push_back({rect, Describe(child)});
        }
    }
    return regions;
}

std::vector<std::string> WindowShot::PixelFaults(const Picture &picture, const std::vector<TextRegion> &texts)
{
    std::vector<std::string> faults;
    if (picture.pixels.empty() || picture.pixels.size() != static_cast<size_t>(picture.width) * picture.height) {
        faults.push_back("no picture");
        return faults;
    }
    const auto oneColour = [&](RECT rect) {
        rect.left = std::max<LONG>(rect.left, 0);
        rect.top = std::max<LONG>(rect.top, 0);
        rect.right = std::min<LONG>(rect.right, picture.width);
        rect.bottom = std::min<LONG>(rect.bottom, picture.height);
        if (rect.right <= rect.left || rect.bottom <= rect.top) {
            return true;
        }
        const std::uint32_t first = picture.pixels[static_cast<size_t>(rect.top) * picture.width + rect.left];
        for (LONG y = rect.top; y < rect.bottom; ++y) {
            for (LONG x = rect.left; x < rect.right; ++x) {
                if (picture.pixels[static_cast<size_t>(y) * picture.width + x] != first) {
                    return false;
                }
            }
        }
        return true;
    };
    if (oneColour(RECT{0, 0, picture.width, picture.height})) {
        faults.push_back("the picture is blank (one colour)");
        return faults;
    }
    for (const TextRegion &text : texts) {
        if (oneColour(text.rect)) {
            faults.push_back("nothing is drawn in " + text.label + " at " + RectText(text.rect));
        }
    }
    return faults;
}

WindowShot::Picture WindowShot::Capture(HWND window, std::string &error)
{
    if (!IsWindowVisible(window)) {
        error = "the window is not shown";
        return {};
    }
    RECT rect{};
    GetWindowRect(window, &rect);
    const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    RECT visible{};
    if (!IntersectRect(&visible, &rect, &screen) || !EqualRect(&visible, &rect)) {
        error = "the window " + RectText(rect) + " is not wholly on the screen " + RectText(screen);
        return {};
    }
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Picture last;
    for (int poll = 0; poll < kPaintPolls; ++poll) {
        PumpFor(kPaintPollMs);
        Picture picture = ReadScreen(rect);
        if (!picture.pixels.empty() && picture.pixels == last.pixels) {
            return picture;
        }
        last = std::move(picture);
    }
    if (last.pixels.empty()) {
        error = "the screen cannot be read back";
    }
    return last;
}

bool WindowShot::SavePng(const Picture &picture, const std::wstring &path, std::string &error)
{
    if (picture.pixels.empty()) {
        error = "no picture";
        return false;
    }
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    HRESULT hr = S_OK;
    const auto step = [&](HRESULT result, const char *what) {
        if (SUCCEEDED(hr) && FAILED(result)) {
            hr = result;
            char code[16];
            std::snprintf(code, sizeof(code), "0x%08lx", static_cast<unsigned long>(result));
            error = std::string(what) + " failed: " + code;
        }
        return SUCCEEDED(hr);
    };
    {
        Released<IWICImagingFactory> factory;
        Released<IWICStream> stream;
        Released<IWICBitmapEncoder> encoder;
        Released<IWICBitmapFrameEncode> frame;
        Released<IPropertyBag2> options;
        // Rows of BGR bytes, each padded to four bytes.
        const UINT stride = (static_cast<UINT>(picture.width) * 3 + 3) & ~3u;
        std::vector<BYTE> rows(static_cast<size_t>(stride) * picture.height);
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                const std::uint32_t pixel = picture.pixels[static_cast<size_t>(y) * picture.width + x];
                BYTE *out = &rows[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3];
                out[0] = static_cast<BYTE>(pixel);
                out[1] = static_cast<BYTE>(pixel >> 8);
                out[2] = static_cast<BYTE>(pixel >> 16);
            }
        }
        WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
        step(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              reinterpret_cast<void **>(&factory)),
             "creating the imaging factory") &&
            step(factory->CreateStream(&stream), "CreateStream") &&
            step(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE), "opening the file") &&
            step(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder), "creating the PNG encoder") &&
            step(encoder->Initialize(stream.p, WICBitmapEncoderNoCache), "IWICBitmapEncoder::Initialize") &&
            step(encoder->CreateNewFrame(&frame, &options), "CreateNewFrame") &&
            step(frame->Initialize(options.p), "IWICBitmapFrameEncode::Initialize") &&
            step(frame->SetSize(static_cast<UINT>(picture.width), static_cast<UINT>(picture.height)), "SetSize") &&
            step(frame->SetPixelFormat(&format), "SetPixelFormat") &&
            step(IsEqualGUID(format, GUID_WICPixelFormat24bppBGR) ? S_OK : E_NOTIMPL, "24-bit BGR pixels") &&
            step(frame->WritePixels(static_cast<UINT>(picture.height), stride, static_cast<UINT>(rows.size()),
                                    rows.data()),
                 "WritePixels") &&
            step(frame->Commit(), "committing the frame") && step(encoder->Commit(), "committing the file");
    }
    if (SUCCEEDED(init)) {
        CoUninitialize();
    }
    return SUCCEEDED(hr);
}

std::wstring WindowShot::Folder()
{
    const char *folder = std::getenv("KVX_UI_SHOTS");
    if (!folder || !*folder) {
        return {};
    }
    return folder[0] == '/' ? WinePathFromUnix(folder) : std::wstring(folder, folder + std::strlen(folder));
}

void WindowShot::Check(HWND window, const std::wstring &name, const std::wstring &caption)
{
    const std::string label = "window shot " + Narrow(name) + ": ";
    if (name.empty() || name.find_first_of(L"\\/:*?\"<>|") != std::wstring::npos) {
        ADD_FAILURE() << label << "the name must be a plain file name";
        return;
    }
    for (const std::string &fault : LayoutFaults(window)) {
        ADD_FAILURE() << label << fault;
    }
    const std::wstring folder = Folder();
    if (folder.empty()) {
        return;
    }
    std::string error;
    Picture picture = Capture(window, error);
    if (picture.pixels.empty()) {
        ADD_FAILURE() << label << "no picture: " << error;
        return;
    }
    for (const std::string &fault : PixelFaults(picture, TextRegions(window))) {
        ADD_FAILURE() << label << fault;
    }
    CreateDirectoryW(folder.c_str(), nullptr);
    if (!SavePng(picture, folder + L"\\" + name + L".png", error)) {
        ADD_FAILURE() << label << "the picture was not saved: " << error;
        return;
    }
    if (FILE *file = _wfopen((folder + L"\\" + name + L".caption").c_str(), L"wb")) {
        const std::string text = Utf8(caption) + "\n";
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    } else {
        ADD_FAILURE() << label << "the caption was not saved";
    }
}

}  // namespace Korvex::Test
