// A call whose ");" stands in both branches, as libpng's pngtest.c has it;
// later control heads with nested parentheses must still end where they do.
// config:
// config: -DX
#include <stdio.h>

static int f(int a, int b) { return a * 10 + b; }

int main(void)
{
    int r = f(1,
#ifdef X
        2);
#else
        3);
#endif
    int i, n = 0;
    for (i = 0; i < (r % 7); i++) if ((i % 2) == (r % 2)) n += f(i, (r % 3)); else n--;
    while ((n % 5) != 0) n++;
    if (f((n), 1) > 3) printf("big "); else printf("small ");
    printf("%d %d\n", r, n);
    return 0;
}
