// A small BBS host for tests: takes one telnet call on 127.0.0.1, puts the
// client in character mode as a BBS does, and runs the door on the call's
// socket, handed over in DOOR32.SYS.
//
//   door_test_host <node directory> <port file> <door> [door arguments...]
//
// The port it listens on is written to the port file; DOOR32.SYS is
// written into the node directory, whose path is the door's last argument.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"

namespace {

// IAC WILL ECHO, IAC WILL SUPPRESS-GO-AHEAD, IAC WILL/DO BINARY.
constexpr char kCharacterMode[] = "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00";

int Fail(const char* what) {
    std::perror(what);
    return 1;
}

}   // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: door_test_host <node directory> <port file> <door> [arguments...]\n");
        return 1;
    }
    const std::string node = argv[1];
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return Fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return Fail("listen");
    }
    if (!harness::WriteFile(argv[2], std::to_string(ntohs(address.sin_port)) + "\n")) return Fail("port file");

    const int call = accept(listener, nullptr, nullptr);   // without CLOEXEC: the door inherits it
    if (call < 0) return Fail("accept");
    close(listener);
    if (write(call, kCharacterMode, sizeof kCharacterMode - 1) < 0) return Fail("write");
    // The client's answers to the options: read and dropped, as a host does
    // before it runs a door.
    char buffer[256];
    pollfd fd{call, POLLIN, 0};
    while (poll(&fd, 1, 300) > 0 && read(call, buffer, sizeof buffer) > 0) {
    }

    harness::DropInfo drop;
    drop.handle = call;
    const std::string dropFile = node + "/DOOR32.SYS";
    if (!harness::WriteDoor32Sys(dropFile, drop)) return Fail("DOOR32.SYS");
    if (chdir(node.c_str()) != 0) return Fail("chdir");
    // The door's standard input and output are nobody's, as on a BBS that
    // runs it as a daemon: the caller is on the socket alone.
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0) return Fail("/dev/null");
    if (null > STDERR_FILENO) close(null);
    std::vector<char*> door(argv + 3, argv + argc);
    door.push_back(const_cast<char*>(dropFile.c_str()));
    door.push_back(nullptr);
    execv(door[0], door.data());
    return Fail("exec");
}
