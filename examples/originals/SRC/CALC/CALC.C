/* CALC.C - the treasurer's calculator: adds up the subscriptions.
 *
 * Reads lines of "name amount" from the file named on the command line
 * and prints the total in pounds and pence.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_LINE 128

static long parse_pence(const char *text)
{
    long pounds = 0, pence = 0;
    const char *dot = strchr(text, '.');

    pounds = atol(text);
    if (dot != NULL) {
        pence = atol(dot + 1);
        if (strlen(dot + 1) == 1)
            pence *= 10;
    }
    return pounds * 100 + pence;
}

int main(int argc, char *argv[])
{
    char line[MAX_LINE];
    char name[MAX_LINE];
    char amount[MAX_LINE];
    long total = 0;
    int members = 0;
    FILE *in;

    if (argc != 2) {
        printf("Usage: CALC file\n");
        return 1;
    }
    in = fopen(argv[1], "r");
    if (in == NULL) {
        printf("Cannot open %s\n", argv[1]);
        return 1;
    }
    while (fgets(line, sizeof line, in) != NULL) {
        if (sscanf(line, "%s %s", name, amount) != 2)
            continue;
        total += parse_pence(amount);
        members++;
    }
    fclose(in);

    printf("%d members paid %ld.%02ld pounds\n", members, total / 100,
           total % 100);
    return 0;
}
