// Regions kept as written: a hand-aligned table, bodies cut by a region's
// edge (no brace added on one side only), a region inside a conditional
// group, and one that runs to the end of the file.
// config:
// config: -DWIDE
#include <stdio.h>

/* qel-format off */
static const int table[3][3] = {
    {  1,  2,  3 },
    { 10, 20, 30 },
    {100,200,300},
};
/* qel-format on */

static int sum(int n)
{
    int s = 0, i;
    for (i = 0; i < n; i++)
        // clang-format off
        s += table[i][0] +
             table[i][1];
        // clang-format on
    if (s > 100)
        s -= 1; /* *INDENT-OFF* */
    else
        s += 1;
    /* *INDENT-ON* */
    while (n-- > 0) if (n % 2) s++; else s--;
    return s;
}

int main(void)
{
    int k = sum(3);
#ifdef WIDE
    /* qel-format off */
    if (k)   k *= 2;
    /* qel-format on */
    else k = 1;
#else
    if (k) k += 3;
#endif
    printf("%d\n", k);
    // qel-format off
    if (k > 0)
        printf("positive\n");
    return 0;
}
