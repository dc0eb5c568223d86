// A body that ends right before a group that holds no else: the group is
// ordinary code after the body, in every configuration.
// config:
// config: -DDEBUG
#include <stdio.h>

static int logged;
static void log_line(int x) { logged += x; }

static int f(int a)
{
    int x = 0;
    if (a)
        x = 1;
#ifdef DEBUG
    log_line(x);
#endif
    for (; a > 0; a--)
        x += 2;
#ifdef DEBUG
    log_line(x);
#else
    x += 100;
#endif
    return x;
}

int main(void)
{
    printf("%d %d %d\n", f(0), f(1), f(3));
    printf("%d\n", logged);
    return 0;
}
