/* Small X queries that no stock tool answers: who owns a selection, and the
 * rectangles of a window's bounding shape (xwininfo -shape prints only the
 * extents). libXext is opened at run time so that only libx11-dev is needed
 * to build this; its runtime library comes with x11-utils. */
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef XRectangle *(*GetRectsFn)(Display *, Window, int, int *, int *);
typedef Bool (*QueryExtFn)(Display *, int *, int *);

static int usage(void)
{
    fprintf(stderr, "usage: xhelper selowner ATOM | shape WID\n");
    return 2;
}

static int selowner(Display *d, const char *name)
{
    Window w = XGetSelectionOwner(d, XInternAtom(d, name, False));
    printf("0x%lx\n", w);
    return w ? 0 : 1;
}

static int shape(Display *d, const char *wid)
{
    void *lib = dlopen("libXext.so.6", RTLD_NOW);
    if (!lib) {
        fprintf(stderr, "xhelper: %s\n", dlerror());
        return 2;
    }
    QueryExtFn query = (QueryExtFn)dlsym(lib, "XShapeQueryExtension");
    GetRectsFn get = (GetRectsFn)dlsym(lib, "XShapeGetRectangles");
    int ev, err;
    if (!query || !get || !query(d, &ev, &err)) {
        fprintf(stderr, "xhelper: no SHAPE extension\n");
        return 2;
    }
    int count = 0, ordering = 0;
    /* ShapeBounding is 0; an unshaped window reports its own rectangle. */
    XRectangle *r = get(d, (Window)strtoul(wid, NULL, 0), 0, &count, &ordering);
    for (int i = 0; i < count; ++i)
        printf("%d %d %u %u\n", r[i].x, r[i].y, r[i].width, r[i].height);
    if (r)
        XFree(r);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc != 3)
        return usage();
    Display *d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "xhelper: cannot open display\n");
        return 2;
    }
    int rc = !strcmp(argv[1], "selowner") ? selowner(d, argv[2])
           : !strcmp(argv[1], "shape")    ? shape(d, argv[2])
                                          : usage();
    XCloseDisplay(d);
    return rc;
}
