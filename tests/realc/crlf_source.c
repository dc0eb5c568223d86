// A file with CR LF line ends, written on Windows: a macro continued by
// backslash, CR, line feed, a string continued the same way, and splices
// in code: a minus onto a minus, a number split in two.
// config:
#include <stdio.h>

#define SUM(a, b) \
    ((a) + \
     (b))

#define SHOW(x) do { \
        printf("%d\n", (x)); \
    } while (0)

static const char *text = "first\
second";

int main(void)
{
    int i, n = 0;
    for (i = 0; i < 4; i++) if (i % 2) n = SUM(n, i); else n = SUM(n, 10);
    SHOW(n);
    puts(text);
    while (n > 3) n -= 3;
    n = -\
-n;
    n += 10\
0;
    SHOW(n);
    return 0;
}
