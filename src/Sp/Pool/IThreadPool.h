// A pool that runs queued jobs on worker threads.
#pragma once

class CJob;

struct IThreadPool {
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual void Suspend() = 0;
    virtual void Resume() = 0;
    virtual void AddJob(CJob *job) = 0;
    virtual ~IThreadPool() = default;
};
