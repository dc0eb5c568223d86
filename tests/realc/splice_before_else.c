// A line splice between a body's ";" and the "else" or "while" that follows
// it: the else stays on the inner if, and the do keeps its while.
// config:
#include <stdio.h>

static int f(int a)
{
    int b = 0;
    if (0) if (a) b = 1; \
else b = 3;
    if (a) if (a > 1) b += 10; \
    else b += 20;
    return b;
}

static int g(int x)
{
    int n = 0;
    if (x) do n++; \
while (n < 3); else n = 7;
    for (; x > 5; x--) do n += 2; \
    while (n < 4);
    return n;
}

int main(void)
{
    printf("%d %d %d\n", f(0), f(1), f(2));
    printf("%d %d %d\n", g(0), g(1), g(7));
    return 0;
}
