// Line splices at the corners of the layout: a macro continued onto an empty
// line, a brace and a preprocessor line right after a splice's line, and a
// "%:" whose colon is no label.
// config:
// config: -DWIDE
#include <stdio.h>

#define T \

int x = 3;
#define TWICE(v) \
    ((v) * 2)
static int f(int a) { if (a) \
  { return TWICE(a); }
#ifdef WIDE
  return a + 1000;
#endif
  return -a; }
%:define HALF(v) ((v) / 2)

int main(void)
{
    int i, n = x T;
    for (i = 0; i < 3; i++) \
        n += HALF(f(i));
    switch (n) { case 1: n++; break; default: n += 10; }
    printf("%d %d %d\n", n, f(0), f(2));
    return 0;
}
