// A ")" followed directly by a string literal, as in an initializer built of
// stringized names: the brackets are still counted, so the statements after
// it keep their own lines, and the texts that assertions stringize keep
// their spacing.
// config:
#include <stdio.h>

#define F(x) #x
#define CHECK(expr) do { if (!(expr)) printf("failed: %s\n", #expr); else printf("ok: %s\n", #expr); } while (0)

static int run(int loop, int mode) { return loop * 10 + mode; }
static int default_loop(void) { return 4; }
enum { RUN_DEFAULT = 2 };

static const char *names[] = { F(a) " " F(b), F(c)"-"F(d), "(" F(e) ")" };

int main(void)
{
    int i, n = 0;
    const char *both = F(x) " " F(y);
    for (i = 0; i < 3; i++) printf("[%s]\n", names[i]);
    printf("[%s]\n", both);
    CHECK(42 == run(default_loop(), RUN_DEFAULT));
    CHECK(0 == run(default_loop(), RUN_DEFAULT));
    for (i = 0; i < 5; i++) if (i % 2) n += i; else n -= 1;
    while (n < 10) n += 3;
    printf("%d\n", n);
    return 0;
}
