// Two alternative heads sharing one body, as in many portable libraries and
// gcc's torture program pr35163.c.
// config:
// config: -DA=1
// config: -DA=0 -DB
// config: -DA=1 -DB
#include <stdio.h>

static int f(int *b) { *b += 1; return *b > 1; }
static int g(int *b) { *b += 2; return *b > 3; }

static int pick(int b)
{
#if A
    if (f(&b))
#else
    if (g(&b))
#endif
        return -1;
#ifdef B
    while (b < 10)
#else
    while (b < 20)
#endif
        b += 3;
    return b;
}

int main(void)
{
    printf("%d %d %d\n", pick(0), pick(1), pick(2));
    return 0;
}
