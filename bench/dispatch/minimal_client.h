#ifndef QUILLPOST_BENCH_MINIMAL_CLIENT_H
#define QUILLPOST_BENCH_MINIMAL_CLIENT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The least an SMTP client must do, for comparison: one connection to 127.0.0.1:port, EHLO,
   then for every mail MAIL FROM, RCPT TO, DATA and the text, each reply awaited before the
   next command, and QUIT. contents[i] is the text as it goes on the wire (dots doubled, CRLF
   line ends, the closing "." line). With journal_fd >= 0, a line is written to it and flushed
   to disk (fdatasync) after every accepted mail: the least a client that remembers what was
   sent must do. Returns the number of mails the server accepted, or -1 when the connection
   failed. */
int minimal_client_send(int port, const char* from, size_t count, const char* const* recipients,
                        const char* const* contents, int journal_fd);

#ifdef __cplusplus
}
#endif

#endif
