#include "SearchTask.h"

#include "Notifier.h"

#include "store/SearchFolders.h"
#include "store/StoreError.h"

namespace KvxPst {

namespace {

struct Job {
    SessionPtr session;
    int64_t folder;
    int64_t generation;
};

}  // namespace

void SearchTask::Run(const SessionPtr &session, int64_t folder, int64_t generation)
{
    Guard([&]() -> HRESULT {
        SearchFolders(*session->store).Rebuild(folder, generation,
                                               [&session](ChangeSet &changes) { Notifier::Publish(*session, changes); });
        return S_OK;
    });
}

DWORD WINAPI SearchTask::ThreadMain(LPVOID context)
{
    std::unique_ptr<Job> job(static_cast<Job *>(context));
    Run(job->session, job->folder, job->generation);
    job.reset();
    // The thread held the module loaded while it ran.
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&SearchTask::ThreadMain), &module);
    ::FreeLibraryAndExitThread(module, 0);
    return 0;
}

void SearchTask::Start(const SessionPtr &session, int64_t folder, int64_t generation, bool foreground)
{
    if (foreground) {
        Run(session, folder, generation);
        return;
    }
    auto job = std::make_unique<Job>(Job{session, folder, generation});
    HMODULE self = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&SearchTask::ThreadMain),
                         &self);
    HANDLE thread = ::CreateThread(nullptr, 0, &SearchTask::ThreadMain, job.get(), 0, nullptr);
    if (!thread) {
        if (self) {
            ::FreeLibrary(self);
        }
        Run(session, folder, generation);  // no thread to spare: the caller waits for it
        return;
    }
    job.release();
    ::CloseHandle(thread);
}

void SearchTask::Resume(const SessionPtr &session)
{
    if (!session->store->FirstLogon()) {
        return;
    }
    Guard([&]() -> HRESULT {
        for (const auto &[folder, generation] : SearchFolders(*session->store).Unfinished()) {
            Start(session, folder, generation, false);
        }
        return S_OK;
    });
}

}  // namespace KvxPst
