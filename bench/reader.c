/* edgenote_reader: the least a program that shows a tab after reading its
 * note can do, the floor of the big-note start-up figures. It reads all of
 * Note.txt into memory (read(2), as a program without the note's mapping
 * does), then maps a 100 x 50 window carrying its _NET_WM_PID, as
 * edgenote_mapwait waits for, and waits to be stopped. */
#define _POSIX_C_SOURCE 200809L
#include <xcb/xcb.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static xcb_atom_t intern(xcb_connection_t *conn, const char *name)
{
    xcb_intern_atom_reply_t *r =
        xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, (uint16_t)strlen(name), name), NULL);
    xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
    free(r);
    return a;
}

int main(void)
{
    /* The bytes, whole; every page of them touched, as a decoder would. */
    size_t used = 0;
    unsigned long sum = 0;
    int fd = open("Note.txt", O_RDONLY);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0) {
        char *bytes = malloc((size_t)st.st_size + 1);
        ssize_t n;
        while (bytes && (n = read(fd, bytes + used, (size_t)st.st_size + 1 - used)) > 0)
            used += (size_t)n;
        for (size_t i = 0; i < used; i += 4096)
            sum += (unsigned char)bytes[i];
        close(fd);
    }

    xcb_connection_t *conn = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(conn))
        return 1;
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    const xcb_window_t w = xcb_generate_id(conn);
    const uint32_t values[] = {screen->white_pixel};
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, w, screen->root, 1180, 25, 100, 50, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
    const uint32_t pid = (uint32_t)getpid();
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w, intern(conn, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_map_window(conn, w);
    xcb_flush(conn);
    fprintf(stderr, "edgenote_reader: %zu bytes (%lu)\n", used, sum);
    xcb_generic_event_t *e;
    while ((e = xcb_wait_for_event(conn)))
        free(e);
    return 0;
}
