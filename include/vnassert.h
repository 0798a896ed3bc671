// The engine's assertion, shared by the engines and the framework.
// Each source file names its module once:
//     static const char kModule[] = "vnutl_bitbuffer";
//     VN_ASSERT(kModule, pos <= size);
#ifndef VNASSERT_H
#define VNASSERT_H

// The engine's assertion: reported through the process-wide logger, then the host is told the
// engine stopped (reason 2). It never returns: a host that returns from that callback, or no
// logger to report through, aborts the process rather than run on in a broken state.
[[noreturn]] void VnAssertFailed(const char* module, int line);

// Guards the engine's own invariants; never returns when the condition is false.
#define VN_ASSERT(module, cond)                                                                    \
    do                                                                                             \
    {                                                                                              \
        if (!(cond))                                                                               \
        {                                                                                          \
            VnAssertFailed((module), __LINE__);                                                    \
        }                                                                                          \
    } while (0)

#endif // VNASSERT_H
