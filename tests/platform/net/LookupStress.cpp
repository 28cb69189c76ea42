// Looks up a name from several threads at once, each lookup bounded to a few
// milliseconds or cancelled, so that many end while the resolver is answering.
// Then one with room must find it. Prints "done" when every lookup ended as it may;
// exits 1 otherwise.
// Usage: lookup_stress HOST THREADS ROUNDS
#include "platform/net/TcpSocket.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    const std::string host = argv[1];
    const int threads = std::atoi(argv[2]), rounds = std::atoi(argv[3]);
    std::atomic<bool> cancelled{true};
    std::atomic<int> odd{0};
    std::vector<std::thread> lookups;
    for (int t = 0; t < threads; ++t)
        lookups.emplace_back([&] {
            for (int r = 0; r < rounds; ++r) {
                CTcpSocket socket;
                const bool cancel = r % 5 == 4;
                // Port 9 (discard) mostly refuses; a lookup that made it has done its part.
                const auto result = socket.Connect(host, 9, r % 4, 100, cancel ? &cancelled : nullptr);
                const int err = socket.GetError();
                const bool fine = result != CTcpSocket::ConnectResult::Unresolved ||
                                  err == (cancel ? ECANCELED : ETIMEDOUT) || (!cancel && err == EINVAL);
                if (!fine)
                    ++odd;
            }
        });
    for (std::thread& t : lookups)
        t.join();
    // With room to answer, the name is found.
    CTcpSocket socket;
    if (socket.Connect(host, 9, 20000, 100) == CTcpSocket::ConnectResult::Unresolved)
        ++odd;
    if (odd > 0) {
        std::printf("%d lookups ended otherwise\n", odd.load());
        return 1;
    }
    std::printf("done\n");
    std::fflush(stdout);
    // Lookups given up may still run in the resolver's threads; they hold nothing of ours.
    std::_Exit(0);
}
