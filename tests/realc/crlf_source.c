// A file with CR LF line ends, written on Windows: a macro continued by
// backslash, CR, line feed and a string continued the same way.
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
    SHOW(n);
    return 0;
}
