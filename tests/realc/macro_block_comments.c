// Macro statements that expand to a braced block, as bodies with comments
// before them, and as the body of an else inside another unbraced body: each
// body ends at its macro's ")".
// config:
// config: -DWIDE
#include <stdio.h>

#define swapcode(TYPE, pi, pj) { TYPE t_ = *(TYPE *)(pi); *(TYPE *)(pi) = *(TYPE *)(pj); *(TYPE *)(pj) = t_; }
#define ADD(v) { n += (v); }

static int n;

static void swap(void *a, void *b, int wide, int form)
{
    if (form == 0)
        if (wide) /* whole words */ swapcode(long, a, b) else swapcode(char, a, b)
    if (form == 1)
        if (wide)
            /* whole words */
            swapcode(long, a, b)
        else
            // one byte at a time
            swapcode(char, a, b)
}

static int steps(int a, int b)
{
    n = 0;
    if (a) if (b) n = 1; else ADD(2) n += 10;
    while (n < 3) if (b) n = 4; else
        ADD(3)
    for (; a < 3; a++)
        // each pass
        ADD(5)
    n *= 2;
    do
        /* at least once */
        ADD(7)
    while (n < 40);
    while (b-- > 0)
        // one more
#ifdef WIDE
        ADD(100)
#endif
    {
        n++;
    }
    return n;
}

int main(void)
{
    long x = 1, y = 2;
    char s[] = "ab";
    swap(&x, &y, 1, 0);
    swap(s, s + 1, 0, 1);
    printf("%ld %ld %s\n", x, y, s);
    printf("%d %d %d %d\n", steps(0, 0), steps(1, 0), steps(1, 1), steps(0, 2));
    return 0;
}
