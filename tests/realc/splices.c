// Line splices in ordinary code: a minus continued onto a minus (the
// decrement must not become two signs), a name and a number split by a splice,
// a splice inside a control head, and a macro continued by a backslash
// followed by a blank before the line feed.
// config:
#include <stdio.h>

#define TWICE(x) \ 
    ((x) * 2)

int main(void)
{
    int a = 5, r, counter = 0;
    r = -\
-a;
    int val\
ue = 12\
34;
    coun\
ter += value;
    if (r > 0 &&\
        counter > 0) counter++;
    for (a = 0; a < 3; a++) r = TWICE(r) + a;
    printf("%d %d %d\n", a, r, counter);
    return 0;
}
