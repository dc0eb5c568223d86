// Groups after and inside unbraced bodies, which commented formatting marks
// with comment lines: a group after a body's statement, and a loop whose
// statement stands in each branch of "#if".
// config:
// config: -DDEBUG
// config: -DB
// config: -DDEBUG -DB
#include <stdio.h>

static int f(int a)
{
    int x = 0;
    if (a)
        x = 1;
#ifdef DEBUG
    x++;
#endif
    while (a--)
#if B
        x += 2;
#else
        x += 3;
#endif
    return x;
}

int main(void)
{
    printf("%d %d %d\n", f(0), f(1), f(4));
    return 0;
}
