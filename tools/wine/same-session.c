/* Keeps Wine's processes in the session of whoever started them.
 *
 * Wine starts its server and each background service (the service manager, the transfer
 * service's host, RPC) in a session of its own. A kernel that groups tasks by session for
 * scheduling shares the CPU evenly between those groups, and a nice counts only inside its own
 * group: niced work in the caller's session (the no-PCH build beside the tests, a user's niced
 * jobs) is then an equal of each service, and holds a service's threads back for up to seconds
 * after a burst of theirs while a test waits on them. Preloaded into every Wine process by
 * tools/wine/wine-env, this makes the process lead a new process group instead, as setsid does,
 * so no terminal's signals reach it, but leaves it in the caller's session and so in its
 * scheduling group, where niced work yields to it.
 *
 * Build: cc -shared -fPIC -o libsamesession.so same-session.c
 */
#define _GNU_SOURCE
#include <unistd.h>

pid_t setsid(void)
{
    if (setpgid(0, 0) != 0)
    {
        return -1;
    }
    return getpid();
}
