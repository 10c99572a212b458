// A pool that runs queued jobs on worker threads.
#pragma once

class CJob;

// Queued: the pool runs the job. RefusedDuplicate: its bridge was queued already, and the job has
// gone to the completion sink unrun. RefusedStopped: the pool is not started; the job stays the
// caller's.
enum class JobAdmission { Queued, RefusedDuplicate, RefusedStopped };

struct IThreadPool {
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual void Suspend() = 0;
    virtual void Resume() = 0;
    virtual JobAdmission AddJob(CJob *job) = 0;
    virtual ~IThreadPool() = default;
};
