// The digraph and trigraph spellings of "#" start preprocessor lines.
// config: -trigraphs
%:include <stdio.h>
??=include <string.h>
  %:define LIMIT 3
??=define NAME "three"

int main(void)
{
    int i, n = 0;
    for (i = 0; i < LIMIT; i++) if (i) n += i; else n--;
    printf("%d %d\n", n, (int)strlen(NAME));
    return 0;
}
