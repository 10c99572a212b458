// Told by the pool about every job that ran or was refused; it disposes of the job.
#pragma once

class CJob;

struct ICompletionEventSink {
    virtual void OnJobCompleted(CJob *job) = 0;
    virtual ~ICompletionEventSink() = default;
};
