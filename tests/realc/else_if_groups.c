// An if/else-if chain whose links stand in separate #ifdef groups, as a web
// server's configuration code has it: each group holds "if (...) { ... } else"
// and the chain's last statement follows the last #endif.
// config:
// config: -DA
// config: -DB
// config: -DA -DB
#include <stdio.h>

static int pick(int a, int b)
{
    int r = 0;
#ifdef A
    if (a) {
        r = 1;
    } else
#endif
#ifdef B
    if (b)
        r = 2;
    else
#endif
    if (a + b > 1)
        r = 3;
    else
        r = 4;
    return r;
}

int main(void)
{
    printf("%d %d %d %d\n", pick(0, 0), pick(0, 1), pick(1, 0), pick(1, 1));
    return 0;
}
