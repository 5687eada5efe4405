/* Small X queries that no stock tool answers: who owns a selection, the
 * rectangles of a window's bounding shape (xwininfo -shape prints only the
 * extents), and a window manager's polite close (WM_DELETE_WINDOW), for
 * displays where no input can be sent. libXext is opened at run time so that only libx11-dev is needed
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
    fprintf(stderr, "usage: xhelper selowner ATOM | shape WID | close WID\n");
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

/* What a window manager sends when its close button is pressed. */
static int close_window(Display *d, const char *wid)
{
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = (Window)strtoul(wid, NULL, 0);
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
    XSync(d, False);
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
           : !strcmp(argv[1], "close")    ? close_window(d, argv[2])
                                          : usage();
    XCloseDisplay(d);
    return rc;
}
