// A group that holds an if head inside an unbraced body decides which if the
// else after the body belongs to: the inner one without C, the outer one
// with C.
// config:
// config: -DC
#include <stdio.h>

static int f(int x, int y)
{
    int i, n = 0;
    if (x)
        for (i = 0; i < 2; i++)
#ifndef C
            if (y)
#endif
                n += 1;
    else
        n += 10;
    return n;
}

int main(void)
{
    printf("%d %d %d %d\n", f(0, 0), f(0, 1), f(1, 0), f(1, 1));
    return 0;
}
