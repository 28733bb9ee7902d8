/* The plain C loops the network manager is measured against, on the same
 * peers:
 *   kormgr_rawloop echo PORT COUNT SIZE   COUNT round trips of SIZE bytes:
 *                                         send, then recv(MSG_WAITALL)
 *   kormgr_rawloop agent PORT COUNT       COUNT messages sent part by part
 *                                         as the value writers do (U16 type,
 *                                         40-byte string, U32, U64), each
 *                                         answer (a U16) read as the reader
 *                                         does: the tag, then the value
 * Nagle's algorithm off, as on the manager's plain sockets. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int part(int s, const void* p, size_t n)
{
    return send(s, p, n, MSG_NOSIGNAL) == (ssize_t)n ? 0 : -1;
}

static int take(int s, void* p, size_t n)
{
    return recv(s, p, n, MSG_WAITALL) == (ssize_t)n ? 0 : -1;
}

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {0};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)atoi(argv[2]));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    if (connect(s, (struct sockaddr*)&a, sizeof(a)) != 0)
        return 1;
    long count = atol(argv[3]);
    if (!strcmp(argv[1], "echo")) {
        size_t size = (size_t)atol(argv[4]);
        char* out = malloc(size);
        char* in = malloc(size);
        memset(out, 'e', size);
        for (long k = 0; k < count; ++k)
            if (part(s, out, size) || take(s, in, size))
                return 1;
        free(out);
        free(in);
    } else {
        char text[40];
        memset(text, 'a', sizeof(text));
        for (long k = 0; k < count; ++k) {
            unsigned char tag;
            uint16_t be16;
            uint32_t be32;
            tag = 2; be16 = htons(51);
            if (part(s, &tag, 1) || part(s, &be16, 2))
                return 1;
            tag = 4; be16 = htons(sizeof(text));
            if (part(s, &tag, 1) || part(s, &be16, 2) || part(s, text, sizeof(text)))
                return 1;
            tag = 3; be32 = htonl((uint32_t)k);
            if (part(s, &tag, 1) || part(s, &be32, 4))
                return 1;
            tag = 5;
            uint32_t hi = htonl(0), lo = htonl((uint32_t)k);
            if (part(s, &tag, 1) || part(s, &hi, 4) || part(s, &lo, 4))
                return 1;
            if (take(s, &tag, 1) || take(s, &be16, 2) || tag != 2 || ntohs(be16) != 1)
                return 1;
        }
    }
    close(s);
    return 0;
}
