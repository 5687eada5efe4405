/* What another program on the session bus can do to the note's
 * StatusNotifierItem. Speaks the D-Bus wire protocol itself (no library in
 * between, so the burst is as fast as the bus takes it).
 *
 *   sni_burst BUS PATH COUNT PID
 *     1. a normal call (Properties.Get of the item's Status) on a connection
 *        of its own, timed, and the RSS of PID (the note);
 *     2. COUNT Properties.GetAll calls written back to back, spread over
 *        CONNECTIONS connections (default 4: the bus lets one connection
 *        wait for at most 50,000 replies), whose replies are read as they
 *        come; the RSS is sampled meanwhile;
 *     3. once every call is written, the normal call again, timed from then
 *        until its reply: what a panel asking something then waits;
 *     4. every burst reply counted (a return, or an error), then the RSS
 *        once the note has had SETTLE seconds (default 3) to let go.
 *   sni_burst --floor COUNT
 *     the same against a stand-in of this program's own on the same bus
 *     (a child process), which answers every call at once with a reply of
 *     the note's size: what the bus itself costs.
 *
 * Prints "name value" lines: sent, replies, errors, reply_bytes, burst_s,
 * normal_before_ms, normal_after_ms, cpu_ms and main_thread_cpu_ms (what
 * PID used, all of it and its main thread's, from the first call until the
 * last reply), rss_before_mib, rss_peak_mib, rss_after_mib. Exits 1 when a step fails (no bus, no reply within TIMEOUT
 * seconds, default 120; a normal call not answered with Status "Active"). */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_s(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static double rss_mib(int pid) {
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%d/status", pid);
    FILE *f = fopen(path, "r");
    if (!f) return -1;
    double kib = -1;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, "VmRSS:", 6) == 0) kib = atof(line + 6);
    fclose(f);
    return kib / 1024.0;
}

/* CPU time in ms of a process (task -1) or of one of its threads. */
static double cpu_ms(int pid, int task) {
    char path[96], line[1024];
    if (task < 0)
        snprintf(path, sizeof path, "/proc/%d/stat", pid);
    else
        snprintf(path, sizeof path, "/proc/%d/task/%d/stat", pid, task);
    FILE *f = fopen(path, "r");
    if (!f) return -1;
    const char *got = fgets(line, sizeof line, f);
    fclose(f);
    const char *p = got ? strrchr(line, ')') : NULL;
    if (!p) return -1;
    unsigned long utime = 0, stime = 0;
    /* After the name: state, then fields 4 to 13, then utime and stime. */
    if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return -1;
    return (double)(utime + stime) * 1000.0 / (double)sysconf(_SC_CLK_TCK);
}

/* ---- Marshalling (little-endian) ------------------------------------------------ */

typedef struct {
    unsigned char *data;
    size_t len, cap;
} buf_t;

static void put(buf_t *b, const void *p, size_t n) {
    if (b->len + n > b->cap) {
        b->cap = (b->len + n) * 2 + 256;
        b->data = realloc(b->data, b->cap);
        if (!b->data) abort();
    }
    memcpy(b->data + b->len, p, n);
    b->len += n;
}
static void pad(buf_t *b, size_t to) {
    static const unsigned char zeros[8];
    put(b, zeros, (to - b->len % to) % to);
}
static void u32(buf_t *b, uint32_t v) {
    pad(b, 4);
    put(b, &v, 4);
}
static void str(buf_t *b, const char *s) {
    u32(b, (uint32_t)strlen(s));
    put(b, s, strlen(s) + 1);
}
static void sig(buf_t *b, const char *s) {
    unsigned char n = (unsigned char)strlen(s);
    put(b, &n, 1);
    put(b, s, n + 1u);
}

/* A header field (code, variant of type t); a 'u' value is given as text. */
static void field(buf_t *b, unsigned char code, char type, const char *value) {
    pad(b, 8);
    put(b, &code, 1);
    const char t[2] = {type, 0};
    sig(b, t);
    if (type == 'g')
        sig(b, value);
    else if (type == 'u')
        u32(b, (uint32_t)strtoul(value, NULL, 10));
    else
        str(b, value);
}

typedef struct {
    int type; /* 1 call, 2 return, 3 error, 4 signal */
    uint32_t serial, replyTo;
    char member[64], sender[64];
    const unsigned char *body;
    uint32_t bodyLen;
} msg_t;

/* A message: header fields as given, then `body` of signature `signature`. */
static void message(buf_t *out, int type, uint32_t serial, const char *dest, const char *path, const char *iface,
                    const char *member, uint32_t replyTo, const char *signature, const buf_t *body) {
    buf_t h = {0};
    const unsigned char fixed[4] = {'l', (unsigned char)type, 0, 1};
    put(&h, fixed, 4);
    u32(&h, body ? (uint32_t)body->len : 0);
    u32(&h, serial);
    u32(&h, 0); /* the fields' length, set below */
    const size_t start = h.len;
    if (path) field(&h, 1, 'o', path);
    if (iface) field(&h, 2, 's', iface);
    if (member) field(&h, 3, 's', member);
    if (replyTo) {
        char n[16];
        snprintf(n, sizeof n, "%u", replyTo);
        field(&h, 5, 'u', n);
    }
    if (dest) field(&h, 6, 's', dest);
    if (signature && *signature) field(&h, 8, 'g', signature);
    const uint32_t fields = (uint32_t)(h.len - start);
    memcpy(h.data + 12, &fields, 4);
    pad(&h, 8);
    put(out, h.data, h.len);
    if (body && body->len) put(out, body->data, body->len);
    free(h.data);
}

/* A method call whose body is `nargs` strings. */
static void call(buf_t *out, uint32_t serial, const char *dest, const char *path, const char *iface,
                 const char *member, int nargs, const char *const *args) {
    buf_t body = {0};
    char signature[8] = {0};
    for (int i = 0; i < nargs; ++i) {
        str(&body, args[i]);
        signature[i] = 's';
    }
    message(out, 1, serial, dest, path, iface, member, 0, signature, &body);
    free(body.data);
}

static uint32_t rd32(const unsigned char *p, int big) {
    return big ? (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]
               : (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

/* One whole message at p (n bytes there) into m: its size; 0 while it is
 * not all there yet. */
static size_t parse(const unsigned char *p, size_t n, msg_t *m) {
    if (n < 16) return 0;
    const int big = p[0] == 'B';
    const uint32_t blen = rd32(p + 4, big), flen = rd32(p + 12, big);
    const size_t hlen = 16 + ((flen + 7u) & ~7u), total = hlen + blen;
    if (n < total) return 0;
    memset(m, 0, sizeof *m);
    m->type = p[1];
    m->serial = rd32(p + 8, big);
    size_t i = 16;
    while (i < 16 + flen) {
        i = (i + 7u) & ~(size_t)7u;
        const unsigned char code = p[i];
        const unsigned char slen = p[i + 1];
        const char t = (char)p[i + 2];
        i += 3 + slen;
        if (t == 'u' || t == 's' || t == 'o') i = (i + 3u) & ~(size_t)3u;
        if (t == 'u') {
            if (code == 5) m->replyTo = rd32(p + i, big);
            i += 4;
        } else if (t == 's' || t == 'o') {
            const uint32_t len = rd32(p + i, big);
            char *to = code == 3 ? m->member : code == 7 ? m->sender : NULL;
            if (to && len < sizeof m->member) {
                memcpy(to, p + i + 4, len);
                to[len] = 0;
            }
            i += 4 + len + 1;
        } else if (t == 'g') {
            i += 1 + p[i] + 1;
        } else {
            break; /* no other type in a header from the bus */
        }
    }
    m->body = p + hlen;
    m->bodyLen = blen;
    return total;
}

/* The string a body begins with, into `to`. */
static void first_string(const msg_t *m, char *to, size_t size) {
    to[0] = 0;
    if (m->bodyLen < 5) return;
    const uint32_t n = rd32(m->body, 0);
    if (n < size && 4 + n < m->bodyLen) {
        memcpy(to, m->body + 4, n);
        to[n] = 0;
    }
}

/* ---- Connections --------------------------------------------------------------- */

typedef struct {
    int fd;
    buf_t in;
    size_t used; /* of in: bytes already taken */
    char name[64];
} conn_t;

static int write_all(int fd, const unsigned char *p, size_t n) {
    while (n) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) {
            struct pollfd pf = {fd, POLLOUT, 0};
            poll(&pf, 1, 1000);
            continue;
        }
        if (w <= 0) return -1;
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

/* Reads what is there (waiting up to timeoutMs for something); -1 when closed. */
static int fill(conn_t *c, int timeoutMs) {
    struct pollfd pf = {c->fd, POLLIN, 0};
    if (poll(&pf, 1, timeoutMs) <= 0) return 0;
    if (c->used > 0 && c->used == c->in.len) c->in.len = c->used = 0;
    if (c->used > (1u << 20)) {
        memmove(c->in.data, c->in.data + c->used, c->in.len - c->used);
        c->in.len -= c->used;
        c->used = 0;
    }
    unsigned char chunk[65536];
    ssize_t r = read(c->fd, chunk, sizeof chunk);
    if (r == 0) return -1;
    if (r < 0) return errno == EAGAIN || errno == EINTR ? 0 : -1;
    put(&c->in, chunk, (size_t)r);
    return 1;
}

/* The next whole message read, into m; 0 when none is there yet. */
static int next(conn_t *c, msg_t *m) {
    const size_t n = parse(c->in.data + c->used, c->in.len - c->used, m);
    c->used += n;
    return n != 0;
}

/* Waits for the reply to `serial`, other messages dropped; its type, or -1. */
static int await_reply(conn_t *c, uint32_t serial, double timeoutS, msg_t *reply) {
    const double until = now_s() + timeoutS;
    for (;;) {
        while (next(c, reply))
            if ((reply->type == 2 || reply->type == 3) && reply->replyTo == serial) return reply->type;
        const double left = until - now_s();
        if (left <= 0) return -1;
        if (fill(c, (int)(left * 1000) + 1) < 0) return -1;
    }
}

static int open_bus(conn_t *c) {
    const char *addr = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!addr) return -1;
    struct sockaddr_un sa = {.sun_family = AF_UNIX};
    socklen_t len;
    const char *path = strstr(addr, "unix:path="), *abstract = strstr(addr, "unix:abstract=");
    if (path) {
        path += 10;
        const size_t n = strcspn(path, ",;");
        if (n >= sizeof sa.sun_path) return -1;
        memcpy(sa.sun_path, path, n);
        len = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + n + 1);
    } else if (abstract) {
        abstract += 14;
        const size_t n = strcspn(abstract, ",;");
        if (n + 1 >= sizeof sa.sun_path) return -1;
        memcpy(sa.sun_path + 1, abstract, n);
        len = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + n);
    } else {
        return -1;
    }
    c->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c->fd < 0 || connect(c->fd, (struct sockaddr *)&sa, len) != 0) return -1;
    char auth[64] = "AUTH EXTERNAL ", uid[16];
    snprintf(uid, sizeof uid, "%u", (unsigned)getuid());
    for (const char *u = uid; *u; ++u) snprintf(auth + strlen(auth), sizeof auth - strlen(auth), "%02x", *u);
    strcat(auth, "\r\n");
    if (write_all(c->fd, (const unsigned char *)"", 1) || write_all(c->fd, (const unsigned char *)auth, strlen(auth)))
        return -1;
    char line[256];
    size_t got = 0;
    while (got < sizeof line - 1 && !(got >= 2 && line[got - 2] == '\r' && line[got - 1] == '\n')) {
        if (read(c->fd, line + got, 1) <= 0) return -1;
        ++got;
    }
    if (strncmp(line, "OK ", 3) != 0 || write_all(c->fd, (const unsigned char *)"BEGIN\r\n", 7)) return -1;
    buf_t hello = {0};
    call(&hello, 1, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello", 0, NULL);
    const int rc = write_all(c->fd, hello.data, hello.len);
    free(hello.data);
    msg_t reply;
    if (rc || await_reply(c, 1, 10, &reply) != 2) return -1;
    first_string(&reply, c->name, sizeof c->name);
    return 0;
}

/* ---- The floor: answers at once, with replies of the note's size ------------------ */

static void put_variant_string(buf_t *b, const char *name, const char *value) {
    pad(b, 8);
    str(b, name);
    sig(b, "s");
    str(b, value);
}

static void serve(conn_t *c) {
    /* GetAll: the note's properties are mostly short strings and the
     * 16 x 16 and 32 x 32 ARGB pixmaps. */
    buf_t all = {0};
    u32(&all, 0); /* the array's length, set below */
    pad(&all, 8);
    const size_t start = all.len;
    const char *names[] = {"Category", "Id", "Title", "Status", "IconThemePath", "IconName", "OverlayIconName",
                           "AttentionIconName", "AttentionMovieName"};
    const char *values[] = {"ApplicationStatus", "edgenote", "\xE4\xBE\xBF\xE6\xA2\x9D", "Active", "", "", "", "", ""};
    for (size_t i = 0; i < sizeof names / sizeof *names; ++i) put_variant_string(&all, names[i], values[i]);
    pad(&all, 8);
    str(&all, "IconPixmap");
    sig(&all, "a(iiay)");
    buf_t images = {0};
    for (int side = 16; side <= 32; side *= 2) {
        pad(&images, 8);
        u32(&images, (uint32_t)side);
        u32(&images, (uint32_t)side);
        u32(&images, (uint32_t)(side * side * 4));
        for (int p = 0; p < side * side; ++p) put(&images, "\xff\xa6\xca\xf0", 4);
    }
    u32(&all, (uint32_t)images.len);
    pad(&all, 8);
    put(&all, images.data, images.len);
    const uint32_t arrayLen = (uint32_t)(all.len - start);
    memcpy(all.data, &arrayLen, 4);
    buf_t status = {0};
    sig(&status, "s");
    str(&status, "Active");
    buf_t out = {0};
    uint32_t serial = 100;
    for (;;) {
        msg_t m;
        out.len = 0;
        while (next(c, &m)) {
            if (m.type != 1) continue;
            if (strcmp(m.member, "GetAll") == 0)
                message(&out, 2, ++serial, m.sender, NULL, NULL, NULL, m.serial, "a{sv}", &all);
            else
                message(&out, 2, ++serial, m.sender, NULL, NULL, NULL, m.serial, "v", &status);
        }
        if (out.len && write_all(c->fd, out.data, out.len)) return;
        if (fill(c, 1000) < 0) return;
    }
}

/* ---- The burst ------------------------------------------------------------------ */

enum { kMaxConnections = 16 };

static int burst(const char *dest, const char *path, long count, int pid) {
    const double timeout = getenv("TIMEOUT") ? atof(getenv("TIMEOUT")) : 120;
    const double settle = getenv("SETTLE") ? atof(getenv("SETTLE")) : 3;
    int conns = getenv("CONNECTIONS") ? atoi(getenv("CONNECTIONS")) : 4;
    if (conns < 1) conns = 1;
    if (conns > kMaxConnections) conns = kMaxConnections;
    const char *item = "org.kde.StatusNotifierItem", *props = "org.freedesktop.DBus.Properties";
    const char *getArgs[] = {item, "Status"};

    conn_t normal = {0}, bursts[kMaxConnections];
    buf_t calls[kMaxConnections];
    size_t written[kMaxConnections];
    memset(bursts, 0, sizeof bursts);
    memset(calls, 0, sizeof calls);
    memset(written, 0, sizeof written);
    if (open_bus(&normal)) {
        fprintf(stderr, "sni_burst: cannot connect to the session bus\n");
        return 1;
    }
    for (int k = 0; k < conns; ++k)
        if (open_bus(&bursts[k])) {
            fprintf(stderr, "sni_burst: cannot connect to the session bus\n");
            return 1;
        }

    uint32_t nserial = 1;
    buf_t out = {0};
    msg_t reply;
    const double rssBefore = rss_mib(pid);
    const double cpuBefore = cpu_ms(pid, -1), mainBefore = cpu_ms(pid, pid);
    call(&out, ++nserial, dest, path, props, "Get", 2, getArgs);
    const double t0 = now_s();
    if (write_all(normal.fd, out.data, out.len) || await_reply(&normal, nserial, timeout, &reply) != 2 ||
        !memmem(reply.body, reply.bodyLen, "Active", 6)) {
        fprintf(stderr, "sni_burst: %s does not answer Get(Status) with Active\n", dest);
        return 1;
    }
    const double normalBefore = (now_s() - t0) * 1000;

    for (long i = 0; i < count; ++i)
        call(&calls[i % conns], (uint32_t)(2 + i / conns), dest, path, props, "GetAll", 1, &item);
    long replies = 0, errors = 0;
    double replyBytes = 0, rssPeak = rssBefore, lastSample = 0, normalAfter = -1, normalSent = 0;
    int allWritten = 0, normalOk = 0;
    uint32_t normalSerial = 0;
    const double burstStart = now_s();
    while (replies + errors < count || normalAfter < 0) {
        const double t = now_s();
        if (t - lastSample > 0.05) {
            const double r = rss_mib(pid);
            if (r > rssPeak) rssPeak = r;
            lastSample = t;
        }
        if (t - burstStart > timeout) {
            fprintf(stderr, "sni_burst: %ld of %ld replies, the normal call %s after %.0f s\n", replies + errors, count,
                    normalAfter < 0 ? "unanswered" : "answered", timeout);
            return 1;
        }
        struct pollfd pf[kMaxConnections + 1];
        for (int k = 0; k < conns; ++k)
            pf[k] = (struct pollfd){bursts[k].fd, (short)(POLLIN | (written[k] < calls[k].len ? POLLOUT : 0)), 0};
        pf[conns] = (struct pollfd){normal.fd, POLLIN, 0};
        poll(pf, (nfds_t)conns + 1, 50);
        for (int k = 0; k < conns; ++k) {
            if ((pf[k].revents & POLLOUT) && written[k] < calls[k].len) {
                const ssize_t w = send(bursts[k].fd, calls[k].data + written[k], calls[k].len - written[k], MSG_DONTWAIT);
                if (w > 0) written[k] += (size_t)w;
            }
            if (!(pf[k].revents & POLLIN)) continue;
            if (fill(&bursts[k], 0) < 0) {
                fprintf(stderr, "sni_burst: the bus closed the connection\n");
                return 1;
            }
            msg_t m;
            while (next(&bursts[k], &m)) {
                if (m.replyTo < 2) continue;
                if (m.type == 2) ++replies, replyBytes += (double)m.bodyLen;
                if (m.type == 3) ++errors;
            }
        }
        if (!allWritten) {
            allWritten = 1;
            for (int k = 0; k < conns; ++k) allWritten &= written[k] == calls[k].len;
            if (allWritten) {
                /* Every call is out: now a panel asks something. */
                out.len = 0;
                normalSerial = ++nserial;
                call(&out, normalSerial, dest, path, props, "Get", 2, getArgs);
                normalSent = now_s();
                if (write_all(normal.fd, out.data, out.len)) return 1;
            }
        }
        if (normalSerial && normalAfter < 0 && (pf[conns].revents & POLLIN)) {
            if (fill(&normal, 0) < 0) return 1;
            msg_t m;
            while (next(&normal, &m))
                if (m.replyTo == normalSerial && (m.type == 2 || m.type == 3)) {
                    normalAfter = (now_s() - normalSent) * 1000;
                    normalOk = m.type == 2 && memmem(m.body, m.bodyLen, "Active", 6) != NULL;
                }
        }
    }
    const double burstSeconds = now_s() - burstStart;
    const double cpu = cpu_ms(pid, -1) - cpuBefore, mainCpu = cpu_ms(pid, pid) - mainBefore;
    const double settleUntil = now_s() + settle;
    while (now_s() < settleUntil) {
        const double r = rss_mib(pid);
        if (r > rssPeak) rssPeak = r;
        usleep(100000);
    }
    const double rssAfter = rss_mib(pid);
    printf("sent %ld\nreplies %ld\nerrors %ld\nreply_bytes %.0f\nburst_s %.3f\n", count, replies, errors, replyBytes,
           burstSeconds);
    printf("normal_before_ms %.3f\nnormal_after_ms %.3f\n", normalBefore, normalAfter);
    printf("cpu_ms %.0f\nmain_thread_cpu_ms %.0f\n", cpu, mainCpu);
    printf("rss_before_mib %.3f\nrss_peak_mib %.3f\nrss_after_mib %.3f\n", rssBefore, rssPeak, rssAfter);
    if (!normalOk) {
        fprintf(stderr, "sni_burst: the normal call after the burst did not give Status Active\n");
        return 1;
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "--floor") == 0) {
        int ready[2];
        if (pipe(ready) != 0) return 1;
        const pid_t child = fork();
        if (child == 0) {
            conn_t c = {0};
            if (open_bus(&c)) _exit(1);
            if (write(ready[1], c.name, strlen(c.name) + 1) < 0) _exit(1);
            serve(&c);
            _exit(0);
        }
        char name[64] = {0};
        const ssize_t got = read(ready[0], name, sizeof name - 1);
        int rc = 1;
        if (got > 0) rc = burst(name, "/StatusNotifierItem", atol(argv[2]), (int)child);
        kill(child, SIGTERM);
        waitpid(child, NULL, 0);
        return rc;
    }
    if (argc != 5) {
        fprintf(stderr, "usage: %s BUS PATH COUNT PID | %s --floor COUNT\n", argv[0], argv[0]);
        return 2;
    }
    return burst(argv[1], argv[2], atol(argv[3]), atoi(argv[4]));
}
