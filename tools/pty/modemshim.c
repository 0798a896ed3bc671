/* Modem control for a pseudo-terminal COM port under Wine.
 *
 * A pseudo-terminal has no modem lines, so Wine's serial code fails EscapeCommFunction(SETDTR)
 * and ends every WaitCommEvent at once. Preloaded into the Wine program under test (never into
 * the wineserver), this lets the line-setting requests succeed on /dev/pts descriptors, reports
 * DSR, CTS and CD raised, and zero interrupt counts. Every other request passes through.
 *
 * Build: cc -shared -fPIC -o libmodemshim.so modemshim.c -ldl
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <linux/serial.h>
#include <stdarg.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

/* Unix98 pseudo-terminal slaves: character devices of majors 136 to 143. */
enum
{
    PTS_MAJOR_FIRST = 136,
    PTS_MAJOR_LAST = 143
};

static int isPseudoTerminal(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
    {
        return 0;
    }
    const unsigned int ma = major(st.st_rdev);
    return ma >= PTS_MAJOR_FIRST && ma <= PTS_MAJOR_LAST;
}

typedef int (*IoctlFunc)(int, unsigned long, ...);

int ioctl(int fd, unsigned long request, ...)
{
    static IoctlFunc next;
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (next == NULL)
    {
        next = (IoctlFunc)dlsym(RTLD_NEXT, "ioctl");
    }

    if (isPseudoTerminal(fd))
    {
        switch (request)
        {
        case TIOCMBIS:
        case TIOCMBIC:
        case TIOCMSET:
            return 0;
        case TIOCMGET:
            *(int*)argument = TIOCM_DSR | TIOCM_CTS | TIOCM_CD;
            return 0;
        case TIOCGICOUNT:
            memset(argument, 0, sizeof(struct serial_icounter_struct));
            return 0;
        default:
            break;
        }
    }
    return next(fd, request, argument);
}
