// A swap macro that expands to a braced block, used as an unbraced body with
// no ";" after it, as sort routines write it: the statement after it is not
// part of the body. The same macro before an "else" (BSD qsort's swapcode),
// and a macro statement as the body of a "do".
// config:
#include <stdio.h>

#define SWAP(x, y) { int t_ = (x); (x) = (y); (y) = t_; }
#define swapcode(TYPE, pi, pj, n) { \
        long i_ = (n) / (long)sizeof(TYPE); \
        TYPE *a_ = (TYPE *)(pi), *b_ = (TYPE *)(pj); \
        do { TYPE t_ = *a_; *a_++ = *b_; *b_++ = t_; } while (--i_ > 0); \
    }
#define STEP(v) { (v) += 3; }

/* Three-way partition around a[0], then insertion sort of what is left. */
static void sort3(int *a, int n)
{
    int lt = 0, gt = n - 1, i = 1, pivot = a[0], swaps = 0;
    while (i <= gt) {
        if (a[i] < pivot) {
            if (i > lt) SWAP(a[i], a[lt])
            lt++;
            i++;
        } else if (a[i] > pivot) {
            SWAP(a[i], a[gt])
            gt--;
        } else
            i++;
    }
    for (i = 1; i < n; i++) {
        int j = i;
        while (j > 0 && a[j - 1] > a[j]) {
            if (j > 0) SWAP(a[j - 1], a[j])
            j--, swaps++;
        }
    }
    printf("lt %d gt %d swaps %d\n", lt, gt, swaps);
}

static void swapfunc(char *a, char *b, long n, int swaptype)
{
    if (swaptype <= 1)
        swapcode(long, a, b, n)
    else
        swapcode(char, a, b, n)
}

int main(void)
{
    int v[] = {5, 3, 9, 5, 1, 7, 5, 2, 8, 0};
    int i, n = (int)(sizeof v / sizeof v[0]), k = 0;
    long x[2] = {1, 2};
    char s[] = "abcdef";
    sort3(v, n);
    for (i = 0; i < n; i++) printf("%d ", v[i]);
    printf("\n");
    swapfunc((char *)&x[0], (char *)&x[1], sizeof(long), 0);
    swapfunc(s, s + 3, 3, 2);
    printf("%ld %ld %s\n", x[0], x[1], s);
    do STEP(k) while (k < 10);
    if (k > 10) STEP(k) else k = -k;
    printf("%d\n", k);
    return 0;
}
