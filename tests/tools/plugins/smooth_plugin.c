/* A smooth plug-in for the tests, written only from the plug-in interface:
 * the layout of SmoothGlobals and SmoothTarget and the four entry points.
 *
 * Data lines read "RRGGBB NNNNNN [tag]": colour RRGGBB becomes NNNNNN, and
 * any other colour is returned as given. Built with -DGRADIENT, every
 * colour becomes (x, y, 0x80) of the pixel; with -DNO_PARSE the library has
 * no plugin_parse. init_plugin and deinit_plugin print one line each. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
    void* surface;
    void* format;
    void* palette;
    int used;
    int x;
    int y;
} SmoothTarget;

typedef struct {
    int debug;
    void* surface;
    void* format;
    void* palette;
    int colours;
    const char* input_name;
    const char* output_name;
    const char* config_name;
    SmoothTarget target;
} SmoothGlobals;

static unsigned from[64], to[64];
static int count;
static long calls;
static char tag[32] = "-";

int init_plugin(SmoothGlobals* g) {
    printf("init: in=%s out=%s conf=%s colours=%d debug=%d used=%d\n", g->input_name, g->output_name,
           g->config_name, g->colours, g->debug, g->target.used);
    fflush(stdout);
    return 0;
}

#ifndef NO_PARSE
int plugin_parse(const char* line) {
    unsigned a, b;
    char t[32];
    int n = sscanf(line, "%6x %6x %31s", &a, &b, t);
    if (n >= 2 && count < 64) {
        from[count] = a;
        to[count] = b;
        ++count;
    }
    if (n == 3 && strcmp(tag, "-") == 0) strcpy(tag, t);
    return 0;
}
#endif

int plugin_apply(int colour, SmoothTarget* target) {
    ++calls;
#ifdef GRADIENT
    return (target->x << 16) | (target->y << 8) | 0x80;
#else
    (void)target;
    for (int i = 0; i < count; ++i)
        if ((unsigned)(colour & 0xFFFFFF) == from[i]) return (int)to[i];
    return colour;
#endif
}

void deinit_plugin(void) {
    printf("deinit: %s calls=%ld\n", tag, calls);
    fflush(stdout);
}
