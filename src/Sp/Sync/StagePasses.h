// What the synchronizer's stages share for their passes over a kept answer: a handler held for one
// pass, the filters of a pass (the apply lock last), the failure and warning reports of an applying
// pass, and the counting pass followed by the applying pass of one handler class.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "SaxHandlers/SyncSAXHandler.h"
#include "Sync/ApplyLock.h"
#include "Sync/FailureReports.h"
#include "Sync/SyncAnswer.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync {

template <class Handler>
struct PassHandler {
    explicit PassHandler(Handler *held) : handler(held) { handler->AddRef(); }
    ~PassHandler() { handler->Release(); }
    PassHandler(const PassHandler &) = delete;
    PassHandler &operator=(const PassHandler &) = delete;
    Handler *operator->() const { return handler; }
    Handler *handler;
};

struct PassFilters {
    std::vector<SaxFilter *> list;
    ApplyLockFilter *lock = nullptr;
    PassFilters() = default;
    PassFilters(const PassFilters &) = delete;
    PassFilters &operator=(const PassFilters &) = delete;
    ~PassFilters()
    {
        for (SaxFilter *filter : list) {
            filter->Release();
        }
    }
    // Takes over the caller's reference.
    void Add(SaxFilter *filter) { list.push_back(filter); }
    // The last filter: it takes the store's apply lock around every element written.
    void AddLock(Util::CriticalSection &applyLock)
    {
        lock = MakeFilter<ApplyLockFilter>(applyLock);
        list.push_back(lock);
    }
    HRESULT Parse(SyncAnswer &answer, ISAXContentHandler *handler)
    {
        const HRESULT hr = answer.Parse(handler, list);
        if (lock) {
            lock->Unlock();
        }
        return hr;
    }
};

// The failure lines, then the warning lines, of an applying pass as reports in the store; each
// report reads the answer from its own stream.
inline void ReportPassLines(SaxHandlers::SyncSAXHandler &handler, SyncAnswer &answer, IMsgStore *store, SyncType type)
{
    for (const bool warning : {false, true}) {
        const std::vector<std::wstring> &lines = warning ? handler.GetWarningLines() : handler.GetFailureLines();
        if (lines.empty()) {
            continue;
        }
        SynchronizerLog::Comment()(warning ? L"Creating local warning message" : L"Creating local failure message");
        SyncFailureFiles files;
        for (int mode = 0; mode < 3; ++mode) {
            files.lists[mode] = handler.GetAttachmentFiles(mode, warning);
        }
        const std::wstring old = handler.GetOldSyncToken();
        Util::ScopedInterface<IStream> stream;
        if (FAILED(answer.OpenStream(stream.Out())) || !stream) {
            AddLocalFailuresMessage(lines, {}, old.c_str(), std::wstring(), files, store, type, warning);
        } else {
            AddLocalFailuresMessage(lines, {}, old.c_str(), stream.Get(), files, store, type, warning);
        }
    }
}

// What a stage's two passes need to know of it.
struct StagePassHooks {
    // The filters of both passes before the apply lock (the caller's reference is taken).
    std::function<void(PassFilters &)> filters;
    // After the counting pass, with the handler's count.
    std::function<void(int count)> counted;
    // Whether the synchronizer was asked to stop.
    std::function<bool()> aborted;
};

// The counting pass (count-only flag 1), then the applying pass (0) of new handlers made by make
// over the answer; the applying handler is passed to applied. E_SYNC_ABORTED for an aborted parse,
// the parse's failure for an answer that does not parse.
template <class Handler, class Make, class Applied>
HRESULT CountAndApply(SyncAnswer &answer, SaxHandlers::ILocalFailureMessageComposer *composer, Util::CriticalSection &applyLock,
                      const StagePassHooks &hooks, Make make, Applied applied, const wchar_t *function)
{
    for (const ULONG pass : {SaxHandlers::kCountingPass, 0ul}) {
        PassHandler<Handler> handler(make(pass));
        HRESULT hr = handler->Initialize();
        if (FAILED(hr)) {
            SynchronizerLog::Error(L"src\\Sp\\Sync\\StagePasses.h", function, __LINE__)(
                L"Failed to initialize SAX handler : 0x%x", static_cast<unsigned>(hr));
            return hr;
        }
        handler->SetComposer(composer);
        PassFilters filters;
        if (hooks.filters) {
            hooks.filters(filters);
        }
        if (pass == 0) {
            filters.AddLock(applyLock);
        }
        hr = filters.Parse(answer, handler.handler);
        if (pass == 0) {
            SynchronizerLog::Comment()(L"Response processing result: 0x%08X", static_cast<unsigned>(hr));
        }
        if (FAILED(hr)) {
            if (handler->IsAborted() || (hooks.aborted && hooks.aborted())) {
                return static_cast<HRESULT>(0x8F0C0001);
            }
            SynchronizerLog::Error(L"src\\Sp\\Sync\\StagePasses.h", function, __LINE__)(
                L"the answer was not applied, hr: 0x%x: %s", static_cast<unsigned>(hr), answer.ParseError().c_str());
            return hr;
        }
        if (pass != 0) {
            SynchronizerLog::Comment()(L"Total Items for downloading: %d", handler->GetItemCount());
            if (hooks.counted) {
                hooks.counted(handler->GetItemCount());
            }
        } else {
            applied(*handler.handler);
        }
    }
    return S_OK;
}

}  // namespace Korvex::Sync
