/*
 * Collects the message IDs a monitor posts, each stamped with a time in milliseconds. It hands out
 * a MessagePoster that appends under the lock and wakes waitForCount. Tests read copies through
 * posts or messages, so they can check order and spacing while the monitor's thread keeps posting.
 */
#pragma once

// Records the messages a monitor posts, with the time of each, in place of the broadcast.

#include "Navwarden/ProcessMonitor.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace VnTest
{

class PostRecorder
{
public:
    struct Post
    {
        UINT message;
        double atMs;
    };

    Vantrel::Navwarden::MessagePoster poster()
    {
        // The lambda captures this, so the recorder must outlive every poster it hands out.
        return [this](UINT message) { record(message); };
    }

    std::vector<Post> posts() const
    {
        const std::lock_guard<std::mutex> hold(lock);
        return recorded;
    }

    std::vector<UINT> messages() const
    {
        std::vector<UINT> ids;
        for (const Post& post : posts())
        {
            ids.push_back(post.message);
        }
        return ids;
    }

    // True once at least count posts were made; false after timeoutMs.
    bool waitForCount(std::size_t count, DWORD timeoutMs)
    {
        std::unique_lock<std::mutex> hold(lock);
        // The predicate is checked before any waiting, so a count already reached returns true at
        // once.
        return changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                [&] { return recorded.size() >= count; });
    }

    void clear()
    {
        const std::lock_guard<std::mutex> hold(lock);
        recorded.clear();
    }

    static double nowMs()
    {
        LARGE_INTEGER count, frequency;
        QueryPerformanceCounter(&count);
        QueryPerformanceFrequency(&frequency);
        // Counter ticks divided by ticks per second, times 1000: 3,000,000 ticks at 1,000,000 per
        // second gives 3000 ms.
        return 1000.0 * static_cast<double>(count.QuadPart) /
               static_cast<double>(frequency.QuadPart);
    }

private:
    void record(UINT message)
    {
        const std::lock_guard<std::mutex> hold(lock);
        recorded.push_back(Post{message, nowMs()});
        changed.notify_all();
    }

    mutable std::mutex lock;
    std::condition_variable changed;
    std::vector<Post> recorded;
};

} // namespace VnTest
