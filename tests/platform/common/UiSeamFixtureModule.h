// UiSeamFixture.dll (tests/fixtures/uiseam) loaded for one test, with its functions, and what a
// test needs to end a real window of it from another thread.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "UiSeamFixture.h"
#include "common/UiObserver.h"

namespace Korvex::Test {

// Owns the loaded module, and its function pointers hold only while the object lives. A failed
// load or a missing export is reported as a test failure, but construction goes on with null
// pointers, so a test asserts on Module() before it calls one.
class UiSeamFixtureModule {
public:
    UiSeamFixtureModule()
    {
        wchar_t path[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring folder = path;
        // Keeps the last backslash: C:\out\tests.exe becomes C:\out\, so the module is found
        // beside the executable whatever the current folder is.
        folder.resize(folder.find_last_of(L'\\') + 1);
        m_module = LoadLibraryW((folder + L"fixtures\\uiseam\\UiSeamFixture.dll").c_str());
        EXPECT_NE(nullptr, m_module) << "UiSeamFixture.dll: error " << GetLastError();
        showDialog = Get<FixtureShowDialogFunction>("FixtureShowDialog");
        showSheet = Get<FixtureShowSheetFunction>("FixtureShowSheet");
        pick = Get<FixturePickFunction>("FixturePick");
        messageBox = Get<FixtureMessageBoxFunction>("FixtureMessageBox");
        createLayout = Get<FixtureCreateLayoutFunction>("FixtureCreateLayout");
        setObserver = Get<KvxSetUiObserverFunction>("KvxSetUiObserver");
        getObserver = Get<KvxGetUiObserverFunction>("KvxGetUiObserver");
    }
    ~UiSeamFixtureModule()
    {
        if (m_module) {
            FreeLibrary(m_module);
        }
    }
    // A copy would free the same module a second time.
    UiSeamFixtureModule(const UiSeamFixtureModule &) = delete;
    UiSeamFixtureModule &operator=(const UiSeamFixtureModule &) = delete;

    HMODULE Module() const { return m_module; }
    KvxUiObserver Observer() const
    {
        KvxUiObserver observer = nullptr;
        void *context = nullptr;
        getObserver(&observer, &context);
        return observer;
    }

    FixtureShowDialogFunction showDialog = nullptr;
    FixtureShowSheetFunction showSheet = nullptr;
    FixturePickFunction pick = nullptr;
    FixtureMessageBoxFunction messageBox = nullptr;
    FixtureCreateLayoutFunction createLayout = nullptr;
    KvxSetUiObserverFunction setObserver = nullptr;
    KvxGetUiObserverFunction getObserver = nullptr;

private:
    // The cast checks nothing about the signature: Function has to match the export of that name.
    // After a failed load each name adds a failure of its own.
    template <typename Function>
    Function Get(const char *name)
    {
        auto found = reinterpret_cast<Function>(
            reinterpret_cast<void *>(m_module ? GetProcAddress(m_module, name) : nullptr));
        EXPECT_NE(nullptr, found) << name;
        return found;
    }

    HMODULE m_module = nullptr;
};

// Ends the first visible window of this caption on thread as a user would end it: found and sent
// a command from another thread, as a person clicks while the window's loop runs.
class WindowCloser {
public:
    // Looks up to 1000 times with 10 ms between, about ten seconds, and then gives up without a
    // failure. The worker captures copies, so the caller's caption need not last.
    WindowCloser(DWORD thread, std::wstring caption, WORD command)
        : m_worker([=] {
              for (int i = 0; i < 1000; ++i) {
                  if (HWND window = Find(thread, caption)) {
                      // Posted, not sent, so the window's own loop takes the command and the
                      // worker does not wait for its handling.
                      PostMessageW(window, WM_COMMAND, command, 0);
                      return;
                  }
                  Sleep(10);
              }
          })
    {
    }
    // Waits for the worker, which can take the whole ten seconds if no such window appears.
    ~WindowCloser() { m_worker.join(); }

private:
    static HWND Find(DWORD thread, const std::wstring &caption)
    {
        // The enumeration callback captures nothing, so the caption goes in and the window comes
        // out through this struct.
        struct Search {
            const std::wstring *caption;
            HWND found;
        } search{&caption, nullptr};
        EnumThreadWindows(
            thread,
            [](HWND window, LPARAM param) CALLBACK -> BOOL {
                auto *s = reinterpret_cast<Search *>(param);
                wchar_t text[128] = {};
                GetWindowTextW(window, text, 128);
                // A window not yet shown is passed over and found on a later try. A caption longer
                // than 127 characters is cut by the buffer and would not match.
                if (IsWindowVisible(window) && *s->caption == text) {
                    s->found = window;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    std::thread m_worker;
};

}  // namespace Korvex::Test
