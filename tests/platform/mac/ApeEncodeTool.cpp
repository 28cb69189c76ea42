// Compresses raw PCM (little-endian, interleaved) into an APE file.
// Usage: ape_encode_tool LEVEL CHANNELS BITS RATE INPUT.raw OUTPUT.ape [BLOCKS_PER_FRAME]
#include "platform/core/ProcessorBudget.h"
#include "platform/mac/ApeFileWriter.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 7) {
        std::fprintf(stderr, "usage: %s LEVEL CHANNELS BITS RATE INPUT.raw OUTPUT.ape [BLOCKS_PER_FRAME]\n", argv[0]);
        return 2;
    }
    int level = std::atoi(argv[1]), channels = std::atoi(argv[2]), bits = std::atoi(argv[3]), rate = std::atoi(argv[4]);
    std::uint32_t bpf = argc > 7 ? static_cast<std::uint32_t>(std::strtoul(argv[7], nullptr, 10)) : 0;
    std::FILE* in = std::fopen(argv[5], "rb");
    if (!in) {
        std::perror(argv[5]);
        return 1;
    }
    // Counted as a conversion is: its helpers get the processors it leaves free.
    HoldProcessor();
    ape::CFileWriter w;
    if (int err = w.Start(argv[6], channels, bits, rate, 0, level, bpf)) {
        std::fprintf(stderr, "start failed: %d\n", err);
        return 1;
    }
    std::vector<unsigned char> buf(1 << 16);
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) {
        if (int err = w.AddData(buf.data(), n)) {
            std::fprintf(stderr, "add failed: %d\n", err);
            return 1;
        }
    }
    std::fclose(in);
    if (int err = w.Finish()) {
        std::fprintf(stderr, "finish failed: %d\n", err);
        return 1;
    }
    return 0;
}
