/*
 * Speaks SMTP over one blocking loopback socket, in lockstep: a command goes out whole, then its
 * reply is read and reduced to a number that decides whether to go on. One reader, shared by all
 * the steps, keeps the socket and the bytes received but not yet used.
 */
#include "minimal_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Unread bytes lie in [start, end) and outlast a call, so a reply that arrives together with an
   earlier one is kept. */
struct reader {
    int fd;
    char buffer[4096];
    size_t start, end;
};

/* The code of the next whole reply (the last line of a multi-line one), or -1. */
static int read_reply(struct reader* r) {
    for (;;) {
        char* nl = memchr(r->buffer + r->start, '\n', r->end - r->start);
        if (nl) {
            char* line = r->buffer + r->start;
            size_t length = (size_t)(nl - line);
            r->start += length + 1;
            /* "250-SIZE" is followed by more lines; start is already past it, so the loop takes
               the next. */
            if (length >= 4 && line[3] == '-')
                continue;
            if (length < 3)
                return -1;
            return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        }
        /* Only a partial line is left: moved to the front, it leaves recv the most room, and a
           full buffer then means a line too long to hold. */
        if (r->start > 0) {
            memmove(r->buffer, r->buffer + r->start, r->end - r->start);
            r->end -= r->start;
            r->start = 0;
        }
        if (r->end == sizeof r->buffer)
            return -1;
        ssize_t n = recv(r->fd, r->buffer + r->end, sizeof r->buffer - r->end, 0);
        if (n <= 0)
            return -1;
        r->end += (size_t)n;
    }
}

/* send may take only part of the bytes; MSG_NOSIGNAL turns a closed connection into -1 instead of
   a SIGPIPE. */
static int send_all(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        ssize_t n = send(fd, bytes, length, MSG_NOSIGNAL);
        if (n <= 0)
            return -1;
        bytes += n;
        length -= (size_t)n;
    }
    return 0;
}

static int command(struct reader* r, const char* line) {
    if (send_all(r->fd, line, strlen(line)) != 0)
        return -1;
    return read_reply(r);
}

int minimal_client_send(int port, const char* from, size_t count, const char* const* recipients,
                        const char* const* contents, int journal_fd) {
    struct reader r = {.fd = socket(AF_INET, SOCK_STREAM, 0)};
    struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((unsigned short)port)};
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (r.fd < 0 || connect(r.fd, (struct sockaddr*)&address, sizeof address) != 0) {
        if (r.fd >= 0)
            close(r.fd);
        return -1;
    }
    int one = 1;
    setsockopt(r.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int accepted = -1;
    char line[1024];
    /* The server speaks first: with its 220 unread, every later reply would be matched to the
       wrong command. */
    if (read_reply(&r) != 220 || command(&r, "EHLO [127.0.0.1]\r\n") != 250)
        goto done;
    accepted = 0;
    for (size_t i = 0; i < count; ++i) {
        snprintf(line, sizeof line, "MAIL FROM:<%s>\r\n", from);
        if (command(&r, line) != 250)
            break;
        snprintf(line, sizeof line, "RCPT TO:<%s>\r\n", recipients[i]);
        if (command(&r, line) != 250 || command(&r, "DATA\r\n") != 354 || command(&r, contents[i]) != 250)
            break;
        /* Counted before the journal write, so a mail whose journal line fails is still in the
           result. */
        ++accepted;
        if (journal_fd >= 0) {
            snprintf(line, sizeof line, "%zu\n", i);
            if (write(journal_fd, line, strlen(line)) < 0 || fdatasync(journal_fd) != 0)
                break;
        }
    }
    command(&r, "QUIT\r\n");
done:
    close(r.fd);
    return accepted;
}
