// A label with a comment, a line comment or a line splice before its colon,
// labelling a do statement that is an unbraced body: the do keeps its while.
// config:
#include <stdio.h>

static int calls;
static int g(void) { return ++calls; }

static int f(int c)
{
    int j = 0, back = 0;
    if (c) L /* c */ : do j = g(); while (j < 3);
    if (j < 5 && back++ < 2) goto L;
    return j * 10 + back;
}

static int h(int c)
{
    int j = 0, back = 0;
    if (c) M // c
        : do j += 2; while (j < 5);
    if (back++ < 1) goto M;
    while (c-- > 0) N \
: do j++; while (j < 9);
    if (j < 12 && back++ < 3) goto N;
    return j * 10 + back;
}

int main(void)
{
    printf("%d ", f(1));
    calls = 0;
    printf("%d %d %d\n", f(0), h(1), h(0));
    return 0;
}
