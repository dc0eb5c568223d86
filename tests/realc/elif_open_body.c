// An unbraced body whose statement stands in an #if branch and whose #elif
// branch holds another head: without A or B the body is the statement after
// #endif, so no branch can close a brace opened in it.
// config:
// config: -DA
// config: -DB
#include <stdio.h>

static int f(int a)
{
    int x = 0, i = 0;
    if (a)
#if A
        x = 1;
#elif B
        for (; i < 3; i++)
#endif
    x += 2;
    return x * 10 + i;
}

int main(void)
{
    printf("%d %d\n", f(0), f(1));
    return 0;
}
