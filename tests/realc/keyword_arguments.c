// Keywords as macro arguments: a table of built-in functions named by
// keywords, and a header's list of keyword names; none of them opens a
// head. A keyword in a statement expression inside parentheses still does.
// config:
#include <stdio.h>

struct builtin { const char *name; int id; int argc; };
#define INLINE_FUNC(name, id, argc) { #name, id, argc },
static const struct builtin builtins[] = {
    INLINE_FUNC(if, -4, 3)
    INLINE_FUNC(while, -5, 2)
    INLINE_FUNC(for, -6, 4)
    INLINE_FUNC(do, -7, 2)
};

#define DEF(kw, text) K_##kw,
enum keyword {
    DEF(if, "if")
    DEF(else, "else")
    DEF(do, "do")
    K_COUNT
};
#undef DEF
#define DEF(kw, text) text,
static const char *const keyword_texts[] = {
    DEF(if, "if")
    DEF(else, "else")
    DEF(do, "do")
};

#define NAME(x) #x
#define APPLY(kw, cond, s) kw (cond) s

int main(void)
{
    int i, n = 0;
    for (i = 0; i < 4; i++)
        printf("%s %d %d\n", builtins[i].name, builtins[i].id, builtins[i].argc);
    for (i = 0; i < K_COUNT; i++) printf("%d %s\n", i, keyword_texts[i]);
    printf("%s %s\n", NAME(if (a) b; else c;), NAME(while (n) n--;));
    APPLY(if, n == 0, n = 5;)
    n += ({ int t = 0; if (n > 3) t = 2; else t = 7; t; });
    printf("%d\n", n);
    return 0;
}
