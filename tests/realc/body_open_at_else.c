// A body opened in the first branch and still open at #else: each branch
// opens it, and one closing brace after the statement suits both.
// config:
// config: -DA
#include <stdio.h>

static int total;
static void foo(int a, int b) { total += a * 10 + b; }

int main(void)
{
    int x;
    for (x = 0; x < 3; x++)
        if (x)
#ifdef A
            foo(1,
#else
            foo(2,
#endif
                3);
    if (total > 0) total++; else total--;
    printf("%d\n", total);
    return 0;
}
