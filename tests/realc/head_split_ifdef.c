// An if head split across #ifdef/#else, as zlib's inflate.c has it: each
// branch opens the head, the line after #endif closes it.
// config:
// config: -DGUNZIP
#include <stdio.h>

static int check(int wrap, int hold)
{
    int n = 0, i;
    for (i = 0; i < 6; i++) {
#ifdef GUNZIP
        if ((wrap & 2) && hold == i) {
            n += 100;
            continue;
        }
        if (!(wrap & 1) ||
#else
        if (
#endif
            ((i << 1) + hold) % 3) {
            n += 10;
            continue;
        }
        if (i > 2) n++; else n--;
        while (n > 1000) n /= 2;
    }
    for (i = 0; i < 3; i++) if ((i & 1) == (hold & 1)) n += 7;
    return n;
}

int main(void)
{
    printf("%d %d %d\n", check(3, 1), check(2, 4), check(1, 0));
    return 0;
}
