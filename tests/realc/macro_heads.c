// Heads written as macros, whose keyword no "(" follows: the body and its
// else stay as they are, also as the body of another head.
// config:
#include <stdio.h>

#define F(x) (x > 5)
#define WHILE_ODD(x) while ((x) % 2)
#define FOREVER for (;;)

static int s(int v) { return v * 2; }
static int t(int v) { return v + 100; }

static int pick(int a)
{
    int r = 0;
    if F(a) r = s(a); else r = t(a);
    if F(a + 3) if (a > 4) r++; else r--;
    if (a > 2) if F(a) r += 10; else r += 20;
    while (a-- > 4) if F(a) r += 100; else r += 200;
    return r;
}

int main(void)
{
    int n = 7, k = 0;
    printf("%d %d %d\n", pick(1), pick(3), pick(6));
    WHILE_ODD(n) n = n * 3 + 1;
    FOREVER if (++k > 4) break; else n += k;
    printf("%d %d\n", n, k);
    return 0;
}
