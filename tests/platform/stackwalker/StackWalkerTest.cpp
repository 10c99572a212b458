// The call-stack walker over this executable's own frames: the calling thread, another thread
// held where it stands, what each lookup option fills in, the hooks and a failed start.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "StackWalker.h"

namespace {

// What a walk reported, frame by frame.
struct Frame {
    StackWalker::CallstackEntryType type;
    DWORD64 offset;
    std::string name;
    std::string undFullName;
    DWORD64 offsetFromSymbol;
    DWORD lineNumber;
    std::string lineFileName;
    std::string moduleName;
    DWORD64 baseOfImage;
    std::string loadedImageName;
    DWORD commentLevel;
};

class RecordingWalker : public StackWalker {
public:
    using StackWalker::StackWalker;

    std::vector<Frame> frames;
    std::vector<std::string> searchPaths;
    std::vector<std::string> modulesLoaded;
    std::vector<std::string> errors;

    // The frame whose function name holds the text, or null.
    const Frame *FindFunction(const char *text) const
    {
        auto found = std::find_if(frames.begin(), frames.end(),
                                  [&](const Frame &f) { return f.name.find(text) != std::string::npos; });
        return found == frames.end() ? nullptr : &*found;
    }

protected:
    // The same shape as the system's own override.
    void OnCallstackEntry(CallstackEntryType type, CallstackEntry &entry, DWORD commentLevel) override
    {
        frames.push_back({type, entry.offset, entry.name, entry.undFullName, entry.offsetFromSymbol,
                          entry.lineNumber, entry.lineFileName, entry.moduleName, entry.baseOfImage,
                          entry.loadedImageName, commentLevel});
    }
    void OnSymbolsInitialised(const char *searchPath, DWORD) override { searchPaths.push_back(searchPath); }
    void OnModuleLoaded(const char *, const char *moduleName, DWORD64, DWORD, DWORD error) override
    {
        if (error == 0) {
            modulesLoaded.push_back(moduleName);
        }
    }
    void OnDbgHelpError(const char *function, DWORD, DWORD64) override { errors.push_back(function); }
};

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
    return text;
}

// This executable's file name without its folder and extension, lower case.
std::string ExeBaseName()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string name = path;
    name = name.substr(name.find_last_of("\\/") + 1);
    return Lower(name.substr(0, name.rfind('.')));
}

std::string FileNameOf(const std::string &path)
{
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int g_walkLine = 0;

}  // namespace

// Named outside any namespace so that every symbol source spells it the same.
__attribute__((noinline)) bool KvxWalkFromHere(RecordingWalker &walker, DWORD commentLevel)
{
    g_walkLine = __LINE__ + 1;
    bool ok = walker.ShowCallstack(GetCurrentThread(), nullptr, commentLevel);
    asm volatile("" ::: "memory");  // no tail call: this frame stays on the stack
    return ok;
}

int g_parkedRunning = 0;
int g_parkedRelease = 0;

// Spins in its own code, so that wherever the thread is stopped, this frame is on top. Built-ins
// only: Wine's DbgHelp finds no source line for an address inside inlined code, such as the load
// of a std::atomic, where the thread would mostly be stopped.
__attribute__((noinline)) void KvxParkedLoop()
{
    __atomic_store_n(&g_parkedRunning, 1, __ATOMIC_RELEASE);
    while (__atomic_load_n(&g_parkedRelease, __ATOMIC_ACQUIRE) == 0) {
        asm volatile("pause");
    }
    asm volatile("" ::: "memory");
}

namespace {

DWORD WINAPI ParkedThread(LPVOID)
{
    KvxParkedLoop();
    return 0;
}

TEST(StackWalker, WalkOfThisThreadReportsFirstNextAndLastEntries)
{
    RecordingWalker walker;
    ASSERT_TRUE(KvxWalkFromHere(walker, 0x2));
    ASSERT_GE(walker.frames.size(), 3u) << "this function, the test and the test runner at least";
    EXPECT_EQ(StackWalker::FirstEntry, walker.frames.front().type);
    EXPECT_EQ(StackWalker::LastEntry, walker.frames.back().type);
    EXPECT_EQ(0u, walker.frames.back().offset) << "the last-entry call carries no frame";
    for (size_t i = 0; i + 1 < walker.frames.size(); ++i) {
        const Frame &frame = walker.frames[i];
        EXPECT_EQ(i == 0 ? StackWalker::FirstEntry : StackWalker::NextEntry, frame.type) << i;
        EXPECT_NE(0u, frame.offset) << i;
        EXPECT_EQ(0x2u, frame.commentLevel) << i;
    }
    EXPECT_EQ(0x2u, walker.frames.back().commentLevel);
}

TEST(StackWalker, FrameOfAKnownFunctionHasItsNameLineAndModule)
{
    RecordingWalker walker;
    ASSERT_TRUE(KvxWalkFromHere(walker, 0));
    const Frame *frame = walker.FindFunction("KvxWalkFromHere");
    ASSERT_NE(nullptr, frame) << "frames: " << walker.frames.size();
    EXPECT_NE(walker.frames.front().type, StackWalker::LastEntry);
    EXPECT_EQ("StackWalkerTest.cpp", FileNameOf(frame->lineFileName));
    EXPECT_EQ(static_cast<DWORD>(g_walkLine), frame->lineNumber) << "the line of the call";
    EXPECT_GT(frame->offsetFromSymbol, 0u);
    EXPECT_EQ(ExeBaseName(), Lower(frame->moduleName));
    EXPECT_EQ(reinterpret_cast<DWORD64>(GetModuleHandleW(nullptr)), frame->baseOfImage);
    EXPECT_EQ(ExeBaseName() + ".exe", Lower(FileNameOf(frame->loadedImageName)));
    // The caller's frame follows: the test body.
    const Frame *caller = frame + 1;
    EXPECT_NE(std::string::npos, caller->name.find("FrameOfAKnownFunction")) << caller->name;
}

TEST(StackWalker, WalkOfAnotherThreadFindsWhereItStands)
{
    __atomic_store_n(&g_parkedRunning, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&g_parkedRelease, 0, __ATOMIC_RELEASE);
    HANDLE thread = CreateThread(nullptr, 0, ParkedThread, nullptr, 0, nullptr);
    ASSERT_NE(nullptr, thread);
    while (__atomic_load_n(&g_parkedRunning, __ATOMIC_ACQUIRE) == 0) {
        Sleep(1);
    }
    RecordingWalker walker;
    bool ok = walker.ShowCallstack(thread);
    DWORD suspendCount = SuspendThread(thread);
    ResumeThread(thread);
    __atomic_store_n(&g_parkedRelease, 1, __ATOMIC_RELEASE);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);

    ASSERT_TRUE(ok);
    EXPECT_EQ(0u, suspendCount) << "the walk resumes the thread";
    const Frame *parked = walker.FindFunction("KvxParkedLoop");
    ASSERT_NE(nullptr, parked);
    EXPECT_EQ(StackWalker::FirstEntry, parked->type) << "the thread runs nothing else";
    EXPECT_EQ(ExeBaseName(), Lower(parked->moduleName));
    EXPECT_EQ("StackWalkerTest.cpp", FileNameOf(parked->lineFileName));
    EXPECT_EQ(nullptr, walker.FindFunction("KvxWalkFromHere")) << "not this thread's stack";
    EXPECT_NE(nullptr, walker.FindFunction("ParkedThread"));
}

TEST(StackWalker, LookupOptionsFillOnlyWhatTheyAskFor)
{
    RecordingWalker moduleOnly(StackWalker::RetrieveModuleInfo);
    ASSERT_TRUE(KvxWalkFromHere(moduleOnly, 0));
    ASSERT_GE(moduleOnly.frames.size(), 2u);
    const Frame &first = moduleOnly.frames.front();
    EXPECT_TRUE(first.name.empty()) << first.name;
    EXPECT_EQ(0u, first.lineNumber);
    EXPECT_EQ(ExeBaseName(), Lower(first.moduleName)) << "the walk starts in the walker, linked into the test";

    RecordingWalker symbolsOnly(StackWalker::RetrieveSymbol);
    ASSERT_TRUE(KvxWalkFromHere(symbolsOnly, 0));
    const Frame *frame = symbolsOnly.FindFunction("KvxWalkFromHere");
    ASSERT_NE(nullptr, frame);
    EXPECT_EQ(0u, frame->lineNumber);
    EXPECT_TRUE(frame->lineFileName.empty());
    EXPECT_TRUE(frame->moduleName.empty());
    EXPECT_EQ(0u, frame->baseOfImage);
}

TEST(StackWalker, SetUpHooksRunOncePerWalker)
{
    RecordingWalker walker;
    ASSERT_TRUE(KvxWalkFromHere(walker, 0));
    ASSERT_TRUE(KvxWalkFromHere(walker, 0));
    ASSERT_EQ(1u, walker.searchPaths.size());
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string folder = Lower(exe).substr(0, std::string(exe).find_last_of("\\/"));
    EXPECT_NE(std::string::npos, Lower(walker.searchPaths[0]).find(folder)) << walker.searchPaths[0];
    auto exeLoads = std::count_if(walker.modulesLoaded.begin(), walker.modulesLoaded.end(),
                                  [](const std::string &m) { return Lower(m) == ExeBaseName() + ".exe"; });
    EXPECT_EQ(1, exeLoads);
}

TEST(StackWalker, ThreadThatCannotBeReadReportsAnErrorAndNoEntries)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // a handle, but not a thread
    RecordingWalker walker;
    EXPECT_FALSE(walker.ShowCallstack(event));
    CloseHandle(event);
    EXPECT_TRUE(walker.frames.empty());
    ASSERT_FALSE(walker.errors.empty());
    EXPECT_EQ("SuspendThread", walker.errors.back());
}

}  // namespace
