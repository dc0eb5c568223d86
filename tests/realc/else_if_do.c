// A do statement as the branch of an else if inside an unbraced body, with a
// comment between the if and its head.
// config:
#include <stdio.h>

int main(void)
{
    int x = 4, b = 0, c = 1, z = 0, g = 0;
    while (x--) if (b) z++; else if /* c */ (c) do z += 2; while (g++ < 3);
    for (x = 0; x < 2; x++) if (x) z++; else if (c) do z += 5; while (0);
    printf("%d %d %d\n", x, z, g);
    return 0;
}
