/* Small X queries that no stock tool answers: who owns a selection, the
 * rectangles of a window's bounding shape (xwininfo -shape prints only the
 * extents), the states each window carries when its client maps it, and a
 * close request as a window's close box sends it. libXext and libXtst are
 * opened at run time so that only libx11-dev is needed to build this; their
 * runtime libraries come with x11-utils and xdotool. */
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef XRectangle *(*GetRectsFn)(Display *, Window, int, int *, int *);
typedef Bool (*QueryExtFn)(Display *, int *, int *);

static int usage(void)
{
    fprintf(stderr, "usage: xhelper selowner ATOM | shape WID | mapstates | close WID | maximize WID | delete WID\n");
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

/* The RECORD extension's interface (X11/extensions/record.h), declared here
 * as libXtst defines it. */
typedef unsigned long XRecordClientSpec;
typedef unsigned long XRecordContext;
typedef struct { unsigned char first, last; } XRecordRange8;
typedef struct { unsigned short first, last; } XRecordRange16;
typedef struct { XRecordRange8 ext_major; XRecordRange16 ext_minor; } XRecordExtRange;
typedef struct {
    XRecordRange8 core_requests, core_replies;
    XRecordExtRange ext_requests, ext_replies;
    XRecordRange8 delivered_events, device_events, errors;
    Bool client_started, client_died;
} XRecordRange;
typedef struct {
    XID id_base;
    Time server_time;
    unsigned long client_seq;
    int category;
    Bool client_swapped;
    unsigned char *data;
    unsigned long data_len;
} XRecordInterceptData;
typedef void (*XRecordInterceptProc)(XPointer, XRecordInterceptData *);
enum { XRecordAllClients = 3, XRecordFromClient = 1, XRecordStartOfData = 4 };

static struct {
    Atom state, skip;
    XID mask;
    void (*free_data)(XRecordInterceptData *);
    struct { Window w; int skip; } known[256];
    int count;
} rec;

static int *known_skip(Window w)
{
    for (int i = 0; i < rec.count; ++i)
        if (rec.known[i].w == w)
            return &rec.known[i].skip;
    if (rec.count == 256)
        rec.count = 0; /* a long run: forget the oldest windows */
    rec.known[rec.count].w = w;
    rec.known[rec.count].skip = 0;
    return &rec.known[rec.count++].skip;
}

static unsigned long u32(const unsigned char *p)
{
    unsigned long v;
    uint32_t raw;
    memcpy(&raw, p, 4);
    v = raw;
    return v;
}

/* Follows every client's requests: what _NET_WM_STATE holds on each window,
 * and, when a window's own client maps it, whether that state keeps it off
 * the taskbar: what the window manager reads when it takes the window on. */
static void on_request(XPointer unused, XRecordInterceptData *d)
{
    (void)unused;
    if (d->category == XRecordStartOfData) {
        printf("ready\n");
        fflush(stdout);
    }
    if (d->category == XRecordFromClient && d->data_len >= 2) {
        const unsigned char *r = d->data;
        const Window w = u32(r + 4);
        if (r[0] == 18 && d->data_len >= 6 && u32(r + 8) == rec.state) { /* ChangeProperty */
            const unsigned long n = u32(r + 20);
            int found = 0;
            for (unsigned long i = 0; i < n && 24 + 4 * i + 4 <= 4 * d->data_len; ++i)
                found |= u32(r + 24 + 4 * i) == rec.skip;
            int *skip = known_skip(w);
            if (r[1] == 0)
                *skip = found; /* replace */
            else
                *skip |= found; /* prepend, append */
        } else if (r[0] == 19 && d->data_len >= 3 && u32(r + 8) == rec.state) { /* DeleteProperty */
            *known_skip(w) = 0;
        } else if (r[0] == 8 && (w & ~rec.mask) == d->id_base) { /* MapWindow by its own client */
            printf("0x%lx %s\n", (unsigned long)w, *known_skip(w) ? "skip" : "noskip");
            fflush(stdout);
        }
    }
    rec.free_data(d);
}

static int mapstates(Display *d)
{
    void *lib = dlopen("libXtst.so.6", RTLD_NOW);
    if (!lib) {
        fprintf(stderr, "xhelper: %s\n", dlerror());
        return 2;
    }
    XRecordRange *(*alloc_range)(void) = (XRecordRange * (*)(void)) dlsym(lib, "XRecordAllocRange");
    XRecordContext (*create)(Display *, int, XRecordClientSpec *, int, XRecordRange **, int) =
        (XRecordContext(*)(Display *, int, XRecordClientSpec *, int, XRecordRange **, int))dlsym(lib, "XRecordCreateContext");
    Status (*enable)(Display *, XRecordContext, XRecordInterceptProc, XPointer) =
        (Status(*)(Display *, XRecordContext, XRecordInterceptProc, XPointer))dlsym(lib, "XRecordEnableContext");
    rec.free_data = (void (*)(XRecordInterceptData *))dlsym(lib, "XRecordFreeData");
    if (!alloc_range || !create || !enable || !rec.free_data) {
        fprintf(stderr, "xhelper: no RECORD in libXtst\n");
        return 2;
    }
    rec.state = XInternAtom(d, "_NET_WM_STATE", False);
    rec.skip = XInternAtom(d, "_NET_WM_STATE_SKIP_TASKBAR", False);
    rec.mask = ((_XPrivDisplay)d)->private4; /* resource_mask in Xlibint.h */
    XRecordRange *maps = alloc_range(), *props = alloc_range();
    maps->core_requests.first = maps->core_requests.last = 8;          /* MapWindow */
    props->core_requests.first = 18, props->core_requests.last = 19;   /* Change/DeleteProperty */
    XRecordRange *ranges[] = {maps, props};
    XRecordClientSpec all = XRecordAllClients;
    XRecordContext ctx = create(d, 0, &all, 1, ranges, 2);
    XSync(d, False);
    /* The data comes on a connection of its own, which this call then blocks on. */
    Display *data = XOpenDisplay(NULL);
    if (!ctx || !data || !enable(data, ctx, on_request, NULL)) {
        fprintf(stderr, "xhelper: cannot record\n");
        return 2;
    }
    return 0;
}

/* A request to the window manager about a window, as a pager sends it. */
static int ask_window_manager(Display *d, const char *wid, const char *type, long l0, long l1, long l2, long l3)
{
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = (Window)strtoul(wid, NULL, 0);
    e.xclient.message_type = XInternAtom(d, type, False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = l0;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(d, False);
    return 0;
}

/* What a window's close box does: ask the window manager to close it
 * (source 2: from a pager, as a user's click). */
static int close_window(Display *d, const char *wid)
{
    return ask_window_manager(d, wid, "_NET_CLOSE_WINDOW", CurrentTime, 2, 0, 0);
}

/* What a window's maximise button does: ask the window manager to maximise it. */
static int maximize_window(Display *d, const char *wid)
{
    return ask_window_manager(d, wid, "_NET_WM_STATE", 1 /* add */,
                              (long)XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False),
                              (long)XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False), 2);
}

/* What a window manager sends the client when it closes the window; for a
 * display whose window manager cannot be asked (Weston's). */
static int delete_window(Display *d, const char *wid)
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
    if (argc < 2 || argc > 3)
        return usage();
    Display *d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "xhelper: cannot open display\n");
        return 2;
    }
    int rc = argc == 2 ? (!strcmp(argv[1], "mapstates") ? mapstates(d) : usage())
           : !strcmp(argv[1], "selowner") ? selowner(d, argv[2])
           : !strcmp(argv[1], "shape")    ? shape(d, argv[2])
           : !strcmp(argv[1], "close")    ? close_window(d, argv[2])
           : !strcmp(argv[1], "maximize") ? maximize_window(d, argv[2])
           : !strcmp(argv[1], "delete")   ? delete_window(d, argv[2])
                                          : usage();
    XCloseDisplay(d);
    return rc;
}
