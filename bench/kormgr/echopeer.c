/* Echo peer of the manager's bench: listens on 127.0.0.1, prints its port,
 * then serves one connection after another, sending back what comes, with
 * Nagle's algorithm off. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

int main(void)
{
    int l = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {0};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (l < 0 || bind(l, (struct sockaddr*)&a, len) != 0 || listen(l, 4) != 0 ||
        getsockname(l, (struct sockaddr*)&a, &len) != 0)
        return 1;
    printf("%u\n", ntohs(a.sin_port));
    fflush(stdout);
    for (;;) {
        int c = accept(l, NULL, NULL);
        if (c < 0)
            continue;
        int on = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        char buf[65536];
        ssize_t n;
        while ((n = recv(c, buf, sizeof(buf), 0)) > 0) {
            ssize_t done = 0;
            while (done < n) {
                ssize_t w = send(c, buf + done, (size_t)(n - done), MSG_NOSIGNAL);
                if (w <= 0)
                    break;
                done += w;
            }
        }
        close(c);
    }
}
