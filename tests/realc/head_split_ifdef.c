// An if head split across #ifdef/#else, as zlib's inflate.c has it: each
// branch opens the head, the line after #endif closes it. The loop's unbraced
// body, a switch, must still end at the switch's closing brace.
// config:
// config: -DGUNZIP
#include <stdio.h>

static int run(int wrap, int hold)
{
    int mode = 0, n = 0, steps = 0;
    for (;;)
        switch (mode) {
        case 0:
#ifdef GUNZIP
            if ((wrap & 2) && hold == 1) {
                n += 100;
                mode = 1;
                break;
            }
            if (!(wrap & 1) ||
#else
            if (
#endif
                ((hold << 1) + n) % 3) {
                n += 10;
                mode = 2;
                break;
            }
            mode = 1;
            break;
        case 1:
            if (steps++ > 3) mode = 2; else n++;
            break;
        default:
            goto leave;
        }
leave:
    n *= 2;
    if (n > 50) n -= 7;
    return n + steps;
}

int main(void)
{
    printf("%d %d %d %d\n", run(3, 1), run(2, 4), run(1, 0), run(0, 3));
    return 0;
}
