// "??/" at a line's end is a backslash where trigraphs are read (ISO modes,
// -trigraphs): it continues a line comment and splices a line; elsewhere it
// is three characters, and the comment ends at its line. The code around it
// must mean the same either way.
// config:
// config: -trigraphs
// config: -trigraphs -DTRIGRAPHS
#include <stdio.h>

int main(void)
{
    int a = 1, x = 0, n = 0;
    // note ??/
    if (a) x = 5;
    x += 2;
#ifdef TRIGRAPHS
    if (a) if (x > 3) n = 1; ??/
else n = 2;
    if (a) do n += 4; ??/
while (n < 9); else n = 70;
#endif
    printf("%d %d\n", x, n);
    return 0;
}
