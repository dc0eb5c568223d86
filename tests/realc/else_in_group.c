// An "else" inside a group after an unbraced inner if: with B defined it
// belongs to the inner if, as it does without the group.
// config:
// config: -DB
#include <stdio.h>

static int f(int a, int b)
{
    int r = 1;
    if (a)
        if (b)
            r = 2;
#ifdef B
        else
            r = 3;
#endif
    return r;
}

static int g(int a, int b)
{
    int r = 1;
    while (a-- > 0)
        if (b)
            r += 2;
#ifndef B
        else
            r += 3;
#endif
    return r;
}

int main(void)
{
    printf("%d %d %d %d\n", f(0, 0), f(0, 1), f(1, 0), f(1, 1));
    printf("%d %d\n", g(2, 0), g(2, 1));
    return 0;
}
