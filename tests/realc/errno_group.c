// A second condition inside a group between an if and its statement, as a
// terminal multiplexer checks the result of ioctl: on one system an error is
// fatal only when errno says so.
// config:
// config: -D__sun
#include <errno.h>
#include <stdio.h>

static int fatals;
static void fatal(const char *why) { fatals++; printf("fatal: %s\n", why); }

static int ioctl(int fd, int request)
{
    errno = request == 1 ? EINVAL : EIO;
    return fd < 0 ? -1 : 0;
}

static int setup(int fd, int request)
{
    int r = 0;
    if (ioctl(fd, request) == -1)
#ifdef __sun
        if (errno != EINVAL)
#endif
            fatal("ioctl failed");
    r++;
    return r;
}

int main(void)
{
    int r = setup(-1, 1) + setup(-1, 2) + setup(0, 1);
    printf("%d %d\n", r, fatals);
    return 0;
}
