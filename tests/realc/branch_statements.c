// Each branch of a conditional holds the unbraced body's statement: both need
// braces inside their branch, inside an unbraced body and with #elif.
// config:
// config: -DA
// config: -DB
#include <stdio.h>

static int n;
static void foo(void) { n += 1; }
static void bar(void) { n += 10; }

int main(void)
{
    int x;
    for (x = 0; x < 4; x++)
        if (x & 1)
#ifdef A
            foo();
#else
            bar();
#endif
    n += 100;
    if (n > 5)
#ifdef A
        n *= 2;
#elif defined B
        n *= 3;
#else
        n *= 5;
#endif
    printf("%d\n", n);
    return 0;
}
