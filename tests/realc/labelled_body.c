// A labelled statement as an unbraced body: the label and the do-while it
// labels are the body.
// config:
#include <stdio.h>

int main(void)
{
    int a = 0, g = 0, n = 0;
    if (a == 0)
        again: do a++; while (g++ < 3);
    if (a < 10 && n++ < 2)
        goto again;
    while (n < 5) n++;
    printf("%d %d %d\n", a, g, n);
    return 0;
}
