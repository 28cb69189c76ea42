/*
 * Sets up a name server that takes queries in silence, and builds the command prefix that sends a
 * program's lookups to it. The constructor binds the socket, writes the resolver files, tries the
 * prefix on a harmless command and only then starts the receiving thread; a failed step leaves its
 * reason in m_why instead. The prefix names files in the temporary folder, so commands must start
 * while the object lives.
 */
#include "tests/support/SilentNameServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

CSilentNameServer::CSilentNameServer()
{
    // Port 53 of an address of our own in 127/8, so that no local resolver is in the way
    // and parallel test processes do not meet.
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::string address;
    for (int i = 0; i < 64 && m_fd >= 0 && address.empty(); ++i) {
        const unsigned n = static_cast<unsigned>(getpid()) * 64u + static_cast<unsigned>(i);
        const std::string candidate =
            "127.53." + std::to_string((n >> 8) & 0xFF) + "." + std::to_string((n & 0xFF) | 1);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(53);
        inet_pton(AF_INET, candidate.c_str(), &addr.sin_addr);
        // Only an address in use is worth another try; lacking the right to port 53 would stop the
        // other candidates too.
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            address = candidate;
        else if (errno != EADDRINUSE)
            break;
    }
    if (address.empty()) {
        m_why = std::string("no name server can listen on port 53 here: ") + std::strerror(errno);
        return;
    }
    WriteFileBytes(m_dir.File("resolv.conf"), "nameserver " + address + "\noptions timeout:30 attempts:5\n");
    WriteFileBytes(m_dir.File("hosts"), "127.0.0.1 localhost\n::1 localhost\n");
    WriteFileBytes(m_dir.File("nsswitch.conf"), "hosts: files dns\n");
    std::string said;
    if (RunCommand(Prefix() + " true 2>&1", &said) != 0) {
        m_why = "no mount namespace of its own can be made here: " + said;
        return;
    }
    m_thread = std::thread([this] { Serve(); });
}

CSilentNameServer::~CSilentNameServer()
{
    m_stop = true;
    // There is no thread to join when the setup failed.
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0)
        close(m_fd);
}

std::string CSilentNameServer::Prefix() const
{
    // The word sh after the script is its $0 and the three files are $1 to $3; shift drops them,
    // and exec replaces the shell with the command.
    return "unshare -m sh -c 'mount --bind \"$1\" /etc/resolv.conf && mount --bind \"$2\" /etc/hosts && "
           "mount --bind \"$3\" /etc/nsswitch.conf && shift 3 && exec \"$@\"' sh " +
           ShellQuote(m_dir.File("resolv.conf")) + " " + ShellQuote(m_dir.File("hosts")) + " " +
           ShellQuote(m_dir.File("nsswitch.conf"));
}

void CSilentNameServer::Serve()
{
    while (!m_stop) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        char query[4096];
        if (recv(m_fd, query, sizeof query, 0) > 0)
            ++m_queries;
    }
}
