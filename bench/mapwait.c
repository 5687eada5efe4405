/* edgenote_mapwait WIDTHxHEIGHT TIMEOUT_MS CMD [ARGS...]
 *
 * Starts CMD and prints "WALL_MS CPU_MS": the milliseconds from just before
 * its exec until a window of that process, WIDTH x HEIGHT, is viewable
 * (mapped, and every ancestor up to the root mapped: under a reparenting
 * window manager that is when the frame shows too), and the CPU time all of
 * CMD's threads had used by then, from /proc/PID/task/(*)/schedstat: the
 * part of the figure that does not depend on the window manager's timing.
 * Then stops CMD (TERM, KILL after 3 s).
 *
 * Event-driven: the root's SubstructureNotify tells of every new top-level
 * window and every frame that maps; each new window's StructureNotify tells
 * of its own map and reparenting. Polling with a sleep would add its period
 * to the figure. Exit status 1 if no such window showed in time. */
#define _POSIX_C_SOURCE 200809L
#include <xcb/xcb.h>

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_WINDOWS 4096

static xcb_connection_t *conn;
static xcb_atom_t pid_atom;
static xcb_window_t windows[MAX_WINDOWS];
static int window_count;

static double now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static xcb_atom_t intern(const char *name)
{
    xcb_intern_atom_reply_t *r =
        xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, (uint16_t)strlen(name), name), NULL);
    xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
    free(r);
    return a;
}

static long window_pid(xcb_window_t w)
{
    xcb_get_property_reply_t *r = xcb_get_property_reply(
        conn, xcb_get_property(conn, 0, w, pid_atom, XCB_ATOM_CARDINAL, 0, 1), NULL);
    long pid = -1;
    if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
        pid = *(uint32_t *)xcb_get_property_value(r);
    free(r);
    return pid;
}

static int viewable(xcb_window_t w)
{
    xcb_get_window_attributes_reply_t *r =
        xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, w), NULL);
    int v = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
    free(r);
    return v;
}

static int has_size(xcb_window_t w, int width, int height)
{
    xcb_get_geometry_reply_t *r = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, w), NULL);
    int ok = r && r->width == width && r->height == height;
    free(r);
    return ok;
}

static void watch(xcb_window_t w)
{
    if (window_count == MAX_WINDOWS)
        return;
    windows[window_count++] = w;
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(conn, w, XCB_CW_EVENT_MASK, &mask);
}

/* A watched window of the child's that is viewable at the wanted size. */
static int found(pid_t child, int width, int height)
{
    for (int i = 0; i < window_count; ++i)
        if (viewable(windows[i]) && window_pid(windows[i]) == child && has_size(windows[i], width, height))
            return 1;
    return 0;
}

/* Nanoseconds on the CPU, summed over the process's threads. */
static double cpu_ms(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task", (int)pid);
    DIR *dir = opendir(path);
    if (!dir)
        return -1;
    unsigned long long total = 0;
    struct dirent *d;
    while ((d = readdir(dir))) {
        if (d->d_name[0] == '.')
            continue;
        char file[sizeof path + sizeof d->d_name + 16];
        snprintf(file, sizeof file, "%s/%s/schedstat", path, d->d_name);
        FILE *f = fopen(file, "r");
        unsigned long long ns = 0;
        if (f) {
            if (fscanf(f, "%llu", &ns) == 1)
                total += ns;
            fclose(f);
        }
    }
    closedir(dir);
    return total / 1e6;
}

static void stop(pid_t child)
{
    kill(child, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(child, NULL, WNOHANG) == child)
            return;
        const struct timespec tick = {0, 10 * 1000 * 1000};
        nanosleep(&tick, NULL);
    }
    kill(child, SIGKILL);
    waitpid(child, NULL, 0);
}

int main(int argc, char **argv)
{
    int width, height;
    if (argc < 4 || sscanf(argv[1], "%dx%d", &width, &height) != 2) {
        fprintf(stderr, "usage: %s WIDTHxHEIGHT TIMEOUT_MS CMD [ARGS...]\n", argv[0]);
        return 2;
    }
    const double timeout = atof(argv[2]);
    conn = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(conn)) {
        fprintf(stderr, "mapwait: cannot open the display\n");
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
    pid_atom = intern("_NET_WM_PID");
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn, root, XCB_CW_EVENT_MASK, &mask);
    /* The selection must be in force before the program can create anything. */
    free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), NULL));

    const double t0 = now_ms();
    const pid_t child = fork();
    if (child < 0)
        return 2;
    if (child == 0) {
        close(xcb_get_file_descriptor(conn));
        /* Our stdout carries the figure alone. */
        dup2(STDERR_FILENO, STDOUT_FILENO);
        execvp(argv[3], argv + 3);
        fprintf(stderr, "mapwait: cannot run %s: %s\n", argv[3], strerror(errno));
        _exit(127);
    }

    struct pollfd pfd = {xcb_get_file_descriptor(conn), POLLIN, 0};
    int done = 0;
    while (!done) {
        xcb_generic_event_t *e;
        int changed = 0;
        while ((e = xcb_poll_for_event(conn))) {
            const int type = e->response_type & 0x7f;
            if (type == XCB_CREATE_NOTIFY) {
                const xcb_create_notify_event_t *c = (const xcb_create_notify_event_t *)e;
                if (c->parent == root)
                    watch(c->window);
            }
            /* A map anywhere may make one of ours viewable: its own, its frame's. */
            changed |= type == XCB_CREATE_NOTIFY || type == XCB_MAP_NOTIFY || type == XCB_REPARENT_NOTIFY ||
                       type == XCB_CONFIGURE_NOTIFY || type == XCB_PROPERTY_NOTIFY;
            free(e);
        }
        if (xcb_connection_has_error(conn))
            break;
        if (changed && found(child, width, height)) {
            done = 1;
            break;
        }
        const double left = timeout - (now_ms() - t0);
        int status;
        if (waitpid(child, &status, WNOHANG) == child) {
            fprintf(stderr, "mapwait: %s ended (status %d) before showing its window\n", argv[3], status);
            return 1;
        }
        if (left <= 0)
            break;
        poll(&pfd, 1, left > 50 ? 50 : (int)left + 1);
    }
    const double t1 = now_ms();
    const double cpu = done ? cpu_ms(child) : 0;
    if (!done) {
        fprintf(stderr, "mapwait: no viewable %dx%d window of pid %d within %.0f ms\n", width, height, (int)child,
                timeout);
        stop(child);
        return 1;
    }
    printf("%.3f %.3f\n", t1 - t0, cpu);
    fflush(stdout);
    stop(child);
    xcb_disconnect(conn);
    return 0;
}
