// Helper program of the relaunch test. The first instance opens a TCP socket
// and a file the plain way (inheritable: no close-on-exec flag), notes their
// descriptors in the environment and relaunches itself; the second instance
// reports its process id, its arguments and whether either descriptor is
// still open in it.
#include "runtime/platform/platform_process.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const char* fds = std::getenv("RELAUNCH_PROBE_FDS");
    if (!fds) {
        const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
        const int file = ::open(argv[0], O_RDONLY);
        if (sock < 0 || file < 0) {
            std::printf("cannot open the descriptors\n");
            return 2;
        }
        char text[32];
        std::snprintf(text, sizeof text, "%d,%d", sock, file);
        ::setenv("RELAUNCH_PROBE_FDS", text, 1);
        std::printf("first pid=%d\n", int(::getpid()));
        psx_relaunch_self(argc, argv);
        std::printf("relaunch failed: %s\n", std::strerror(errno));
        return 1;
    }
    int sock = -1, file = -1;
    if (std::sscanf(fds, "%d,%d", &sock, &file) != 2) return 3;
    std::printf("second pid=%d argc=%d\n", int(::getpid()), argc);
    for (int i = 1; i < argc; ++i) std::printf("arg[%s]\n", argv[i]);
    std::printf("socket_open=%d file_open=%d\n", ::fcntl(sock, F_GETFD) != -1, ::fcntl(file, F_GETFD) != -1);
    return 0;
}
