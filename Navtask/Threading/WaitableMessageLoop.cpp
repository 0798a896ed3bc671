/*
 * Adapts a WTL-style message loop as the wait loop's pump step: Run drains the queue and returns,
 * so blocking stays in the wait. start and run also hold the module's per-thread loop
 * registration, released by stop, run's end or the destructor.
 */
#include "Navtask/Threading/WaitableMessageLoop.h"

#include "standins/atl/AppModule.h"

namespace Vantrel
{

namespace
{

// Messages that do not end the idle state: they come in bursts without anything to do.
bool isIdleMessage(const MSG& message)
{
    switch (message.message)
    {
    case WM_MOUSEMOVE:
    case WM_NCMOUSEMOVE:
    case WM_PAINT:
    case 0x0118: // the system timer message
        return false;
    default:
        return true;
    }
}

} // namespace

std::uint32_t WaitableMessageLoop::Run()
{
    bool idle = true;
    int idleCount = 0;
    for (;;)
    {
        // Idle handlers get a rising count while the queue is empty, until one returns false; e.g.
        // OnIdle(0) true, OnIdle(1) false stops idling until a re-arming message.
        while (idle && !PeekMessageW(&m_msg, nullptr, 0, 0, PM_NOREMOVE))
        {
            if (!OnIdle(idleCount++))
            {
                idle = false;
            }
        }
        if (!PeekMessageW(&m_msg, nullptr, 0, 0, PM_REMOVE | PM_NOYIELD))
        {
            // Queue drained: 0 lets the wait loop go on waiting.
            return 0;
        }
        if (m_msg.message == WM_QUIT)
        {
            // Ends the wait loop too, besides returning the quit code.
            quit();
            return static_cast<std::uint32_t>(m_msg.wParam);
        }
        if (!PreTranslateMessage(&m_msg))
        {
            TranslateMessage(&m_msg);
            DispatchMessageW(&m_msg);
        }
        // Any message but the four listed re-arms idle processing from count 0.
        if (isIdleMessage(m_msg))
        {
            idle = true;
            idleCount = 0;
        }
    }
}

WaitableMessageLoop::~WaitableMessageLoop()
{
    // The own thread stops first, so it no longer pumps once the registration goes.
    MsgWaitForMultipleObjectsThread::stop();
    unregisterLoop();
}

// A thread that has a loop already keeps it; this one then holds no registration.
void WaitableMessageLoop::registerLoop()
{
    if (WTL::theModule().AddMessageLoop(this))
    {
        registeredThread = GetCurrentThreadId();
    }
}

void WaitableMessageLoop::unregisterLoop()
{
    if (registeredThread == 0)
    {
        return;
    }
    WTL::theModule().RemoveMessageLoop(registeredThread, this);
    registeredThread = 0;
}

void WaitableMessageLoop::start(bool keepRegistration)
{
    keepsRegistration = keepRegistration;
    if (!keepsRegistration)
    {
        registerLoop();
    }
    MsgWaitForMultipleObjectsThread::start(THREAD_PRIORITY_NORMAL);
}

std::uint32_t WaitableMessageLoop::run(bool registerForThread)
{
    if (registerForThread)
    {
        registerLoop();
    }
    // Keeps stop from dropping the registration; run releases it itself on both paths below.
    keepsRegistration = true;
    setOwnThread(false);
    try
    {
        MsgWaitForMultipleObjectsThread::start(THREAD_PRIORITY_NORMAL);
    }
    catch (...)
    {
        unregisterLoop();
        throw;
    }
    unregisterLoop();
    return getExitCode();
}

void WaitableMessageLoop::stop()
{
    MsgWaitForMultipleObjectsThread::stop();
    if (!keepsRegistration)
    {
        unregisterLoop();
    }
}

} // namespace Vantrel
