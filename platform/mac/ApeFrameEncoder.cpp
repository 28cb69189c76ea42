#include "platform/mac/ApeFrameEncoder.h"

#include "platform/mac/ApeFormat.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <immintrin.h>
#include <zlib.h>

// All sums and differences below are taken modulo 2^32 (through unsigned
// arithmetic), because the decoder's int32 state wraps the same way; any other
// rounding would make the two sides drift apart on extreme input.

namespace ape {

namespace {

inline std::int32_t Wrap(std::uint32_t v) { return static_cast<std::int32_t>(v); }
inline std::int32_t Add(std::int32_t a, std::int32_t b) { return Wrap(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b)); }
inline std::int32_t Sub(std::int32_t a, std::int32_t b) { return Wrap(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b)); }
inline std::int32_t Mul(std::int32_t a, std::int32_t b) { return Wrap(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b)); }
// 31/32 of a value, as the first-order stages scale their memory.
inline std::int32_t Scale31(std::int32_t v) { return Mul(v, 31) >> 5; }

// -1 for positive, 1 for negative, 0 for zero: the adaptation direction.
inline std::int32_t NegSign(std::int32_t x) { return (x < 0) - (x > 0); }

inline std::int16_t Clip16(std::int32_t v)
{
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(v, INT16_MIN, INT16_MAX));
}

// ---------------------------------------------------------------------------
// Range coder: 31-bit low, carry resolved through a one-byte buffer and a count
// of pending 0xFF bytes.

constexpr std::uint32_t kTop = 1u << 31;
constexpr std::uint32_t kBottom = kTop >> 8;
constexpr int kShiftBits = 23;

class CRangeEncoder {
public:
    explicit CRangeEncoder(std::vector<std::uint8_t>& out) : m_out(out) {}

    void EncodeShift(std::uint32_t symFreq, std::uint32_t lowFreq, int shift)
    {
        Normalize();
        std::uint32_t r = m_range >> shift;
        m_low += r * lowFreq;
        m_range = r * symFreq;
    }

    void EncodeFreq(std::uint32_t symFreq, std::uint32_t lowFreq, std::uint32_t totalFreq)
    {
        Normalize();
        std::uint32_t r = m_range / totalFreq;
        m_low += r * lowFreq;
        m_range = r * symFreq;
    }

    // Emits enough bytes that the decoder, which reads four bytes ahead, ends
    // inside the final interval.
    void Finish()
    {
        Normalize();
        std::uint32_t top = (m_low >> kShiftBits) + 1;
        if (top > 0xFF)
            Flush(m_buffer + 1, 0x00);
        else
            Flush(m_buffer, 0xFF);
        m_out.push_back(static_cast<std::uint8_t>(top & 0xFF));
        m_out.push_back(0);
        m_out.push_back(0);
        m_out.push_back(0);
    }

private:
    void Flush(unsigned value, std::uint8_t pendingValue)
    {
        m_out.push_back(static_cast<std::uint8_t>(value));
        for (; m_pending; --m_pending)
            m_out.push_back(pendingValue);
    }

    void Normalize()
    {
        while (m_range <= kBottom) {
            if (m_low < (0xFFu << kShiftBits)) {
                Flush(m_buffer, 0xFF);
                m_buffer = (m_low >> kShiftBits) & 0xFF;
            } else if (m_low & kTop) {
                Flush(m_buffer + 1, 0x00);
                m_buffer = (m_low >> kShiftBits) & 0xFF;
            } else {
                ++m_pending;
            }
            m_range <<= 8;
            m_low = (m_low << 8) & (kTop - 1);
        }
    }

    std::vector<std::uint8_t>& m_out;
    std::uint32_t m_low = 0;
    std::uint32_t m_range = kTop;
    unsigned m_buffer = 0;  // the first byte out is a spare the decoder skips
    std::uint32_t m_pending = 0;
};

// ---------------------------------------------------------------------------
// Residual coding: a fixed model for the quotient by an adaptive pivot, the
// remainder coded uniformly.

constexpr std::array<std::uint16_t, 22> kCounts = {
    0,     19578, 36160, 48417, 56323, 60899, 63265, 64435, 64971, 65232, 65351,
    65416, 65447, 65466, 65476, 65482, 65485, 65488, 65490, 65491, 65492, 65493,
};
constexpr int kModelDirect = 21;  // quotients below this use the table
constexpr int kModelEscape = 63;  // quotient sent as 32 raw bits

struct Rice {
    std::uint32_t k = 10;
    std::uint32_t ksum = (1u << 10) * 16;

    void Update(std::uint32_t x)
    {
        std::uint32_t lim = k ? (1u << (k + 4)) : 0;
        ksum += ((x + 1) / 2) - ((ksum + 16) >> 5);
        if (ksum < lim)
            --k;
        else if (ksum >= (1u << (k + 5)) && k < 24)
            ++k;
    }
};

void EncodeValue(CRangeEncoder& rc, Rice& rice, std::int32_t value)
{
    // Zig-zag: positive v -> 2v-1, other v -> -2v; INT32_MIN is the one value
    // that only fits as the largest odd code.
    std::uint32_t x;
    if (value > 0)
        x = 2u * static_cast<std::uint32_t>(value) - 1u;
    else if (value == INT32_MIN)
        x = 0xFFFFFFFFu;
    else
        x = 0u - 2u * static_cast<std::uint32_t>(value);

    std::uint32_t pivot = std::max<std::uint32_t>(rice.ksum >> 5, 1);
    std::uint32_t overflow = x / pivot;
    std::uint32_t base = x % pivot;

    if (overflow < static_cast<std::uint32_t>(kModelDirect)) {
        rc.EncodeShift(kCounts[overflow + 1] - kCounts[overflow], kCounts[overflow], 16);
    } else if (overflow < static_cast<std::uint32_t>(kModelEscape)) {
        rc.EncodeShift(1, 65535 - kModelEscape + overflow, 16);
    } else {
        rc.EncodeShift(1, 65535, 16);
        rc.EncodeShift(1, overflow >> 16, 16);
        rc.EncodeShift(1, overflow & 0xFFFF, 16);
    }

    if (pivot < 0x10000) {
        rc.EncodeFreq(1, base, pivot);
    } else {
        int bits = 0;
        std::uint32_t hi = pivot;
        while (hi & ~0xFFFFu) {
            hi >>= 1;
            ++bits;
        }
        rc.EncodeFreq(1, base >> bits, hi + 1);
        rc.EncodeFreq(1, base & ((1u << bits) - 1), 1u << bits);
    }
    rice.Update(x);
}

// ---------------------------------------------------------------------------
// Sign-LMS filter over 16-bit history. Coefficients and the adaptation steps
// share one rolling buffer with the history: a slot leaves the history window
// exactly when it becomes an adaptation step.

constexpr int kHistorySize = 512;

// ---------------------------------------------------------------------------
// The filters' inner loops: a dot product of 16-bit values summed modulo 2^32, and
// adding or subtracting the adaptation steps with 16-bit wrap-around. Filter orders
// are multiples of 16. pmaddwd wraps its one overflowing case (2 x 0x8000^2) to
// 0x80000000, which is the same value modulo 2^32, so every variant is bit-exact.

struct LMS_KERNELS {
    std::uint32_t (*dot)(const std::int16_t* a, const std::int16_t* b, int n);
    void (*add)(std::int16_t* c, const std::int16_t* s, int n);
    void (*sub)(std::int16_t* c, const std::int16_t* s, int n);
};

inline __m128i Load128(const std::int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

std::uint32_t DotSse2(const std::int16_t* a, const std::int16_t* b, int n)
{
    __m128i sum = _mm_setzero_si128();
    for (int i = 0; i < n; i += 8)
        sum = _mm_add_epi32(sum, _mm_madd_epi16(Load128(a + i), Load128(b + i)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(sum));
}

void AddSse2(std::int16_t* c, const std::int16_t* s, int n)
{
    for (int i = 0; i < n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c + i), _mm_add_epi16(Load128(c + i), Load128(s + i)));
}

void SubSse2(std::int16_t* c, const std::int16_t* s, int n)
{
    for (int i = 0; i < n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c + i), _mm_sub_epi16(Load128(c + i), Load128(s + i)));
}

__attribute__((target("avx2"))) inline __m256i Load256(const std::int16_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) std::uint32_t DotAvx2(const std::int16_t* a, const std::int16_t* b, int n)
{
    __m256i sum = _mm256_setzero_si256();
    for (int i = 0; i < n; i += 16)
        sum = _mm256_add_epi32(sum, _mm256_madd_epi16(Load256(a + i), Load256(b + i)));
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(s));
}

__attribute__((target("avx2"))) void AddAvx2(std::int16_t* c, const std::int16_t* s, int n)
{
    for (int i = 0; i < n; i += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(c + i), _mm256_add_epi16(Load256(c + i), Load256(s + i)));
}

__attribute__((target("avx2"))) void SubAvx2(std::int16_t* c, const std::int16_t* s, int n)
{
    for (int i = 0; i < n; i += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(c + i), _mm256_sub_epi16(Load256(c + i), Load256(s + i)));
}

LMS_KERNELS ChooseKernels()
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return {DotAvx2, AddAvx2, SubAvx2};
    return {DotSse2, AddSse2, SubSse2};
}

const LMS_KERNELS g_kernels = ChooseKernels();

class CLmsFilter {
public:
    CLmsFilter(int order, int fracBits)
        : m_order(order), m_fracBits(fracBits), m_coeffs(order), m_buffer(order * 2 + kHistorySize)
    {
    }

    void Reset()
    {
        std::fill(m_coeffs.begin(), m_coeffs.end(), 0);
        std::fill(m_buffer.begin(), m_buffer.begin() + m_order * 2, 0);
        m_delay = m_order * 2;
        m_adapt = m_order;
        m_avg = 0;
    }

    // v is what the decoder's filter outputs; returns what it must be fed.
    std::int32_t Compress(std::int32_t v)
    {
        const std::int16_t* history = &m_buffer[m_delay - m_order];
        const std::int16_t* steps = &m_buffer[m_adapt - m_order];
        std::int16_t* coeffs = m_coeffs.data();

        std::uint32_t dot = g_kernels.dot(coeffs, history, m_order);
        std::int32_t prediction = Wrap(dot + (1u << (m_fracBits - 1))) >> m_fracBits;
        std::int32_t out = Sub(v, prediction);

        std::int32_t direction = NegSign(out);
        if (direction > 0)
            g_kernels.add(coeffs, steps, m_order);
        else if (direction < 0)
            g_kernels.sub(coeffs, steps, m_order);

        m_buffer[m_delay++] = Clip16(v);

        std::uint32_t absV = v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
        std::int16_t step = 0;
        if (absV) {
            std::int64_t a = static_cast<std::int64_t>(absV);
            int boost = (a > static_cast<std::int64_t>(m_avg) * 3) + (a > static_cast<std::int64_t>(m_avg) * 4 / 3);
            step = static_cast<std::int16_t>(NegSign(v) * (8 << boost));
        }
        m_buffer[m_adapt] = step;
        m_avg += static_cast<std::int32_t>(absV - static_cast<std::uint32_t>(m_avg)) / 16;
        m_buffer[m_adapt - 1] >>= 1;
        m_buffer[m_adapt - 2] >>= 1;
        m_buffer[m_adapt - 8] >>= 1;
        ++m_adapt;

        if (m_delay == kHistorySize + m_order * 2) {
            std::memmove(m_buffer.data(), &m_buffer[m_delay - m_order * 2], m_order * 2 * sizeof(std::int16_t));
            m_delay = m_order * 2;
            m_adapt = m_order;
        }
        return out;
    }

private:
    int m_order;
    int m_fracBits;
    std::vector<std::int16_t> m_coeffs;
    std::vector<std::int16_t> m_buffer;
    int m_delay = 0;
    int m_adapt = 0;
    std::int32_t m_avg = 0;
};

struct FilterSpec {
    int order;
    int fracBits;
};

// The filter cascade of each level, in the order the decoder applies them.
std::vector<FilterSpec> FiltersOfLevel(int level)
{
    switch (level) {
    case kLevelNormal: return {{16, 11}};
    case kLevelHigh: return {{64, 11}};
    case kLevelExtraHigh: return {{32, 10}, {256, 13}};
    case kLevelInsane: return {{16, 11}, {256, 13}, {1280, 15}};
    default: return {};
    }
}

// ---------------------------------------------------------------------------
// The adaptive predictor. One rolling history serves both channels; the
// offsets name each channel's slots in it.

constexpr int kPredictorSize = 50;
constexpr int kYDelayA = 50, kYDelayB = 42, kXDelayA = 34, kXDelayB = 26;
constexpr int kYAdaptA = 18, kXAdaptA = 14, kYAdaptB = 10, kXAdaptB = 5;
constexpr std::int32_t kInitialCoeffsA[4] = {360, 317, -109, 98};

struct Predictor {
    std::int32_t history[kHistorySize + kPredictorSize];
    int pos;
    std::int32_t lastA[2];
    std::int32_t filterA[2];
    std::int32_t filterB[2];
    std::int32_t coeffsA[2][4];
    std::int32_t coeffsB[2][5];

    void Reset()
    {
        std::fill(std::begin(history), std::end(history), 0);
        pos = 0;
        for (int c = 0; c < 2; ++c) {
            std::copy(std::begin(kInitialCoeffsA), std::end(kInitialCoeffsA), coeffsA[c]);
            std::fill(std::begin(coeffsB[c]), std::end(coeffsB[c]), 0);
            lastA[c] = filterA[c] = filterB[c] = 0;
        }
    }

    void Advance()
    {
        if (++pos == kHistorySize) {
            std::memmove(history, history + kHistorySize, kPredictorSize * sizeof(std::int32_t));
            pos = 0;
        }
    }

    // Stereo stage of channel f (0 = Y, 1 = X); `target` is the channel value the
    // decoder must produce. Returns the stage's input.
    std::int32_t Compress(std::int32_t target, int f, int delayA, int delayB, int adaptA, int adaptB)
    {
        std::int32_t* b = history + pos;
        b[delayA] = lastA[f];
        b[adaptA] = NegSign(b[delayA]);
        b[delayA - 1] = Sub(b[delayA], b[delayA - 1]);
        b[adaptA - 1] = NegSign(b[delayA - 1]);
        std::int32_t predictionA = 0;
        for (int i = 0; i < 4; ++i)
            predictionA = Add(predictionA, Mul(b[delayA - i], coeffsA[f][i]));

        b[delayB] = Sub(filterA[f ^ 1], Scale31(filterB[f]));
        b[adaptB] = NegSign(b[delayB]);
        b[delayB - 1] = Sub(b[delayB], b[delayB - 1]);
        b[adaptB - 1] = NegSign(b[delayB - 1]);
        filterB[f] = filterA[f ^ 1];
        std::int32_t predictionB = 0;
        for (int i = 0; i < 5; ++i)
            predictionB = Add(predictionB, Mul(b[delayB - i], coeffsB[f][i]));

        std::int32_t last = Sub(target, Scale31(filterA[f]));
        std::int32_t input = Sub(last, Add(predictionA, predictionB >> 1) >> 10);
        lastA[f] = last;
        filterA[f] = target;

        std::int32_t sign = NegSign(input);
        for (int i = 0; i < 4; ++i)
            coeffsA[f][i] = Add(coeffsA[f][i], Mul(b[adaptA - i], sign));
        for (int i = 0; i < 5; ++i)
            coeffsB[f][i] = Add(coeffsB[f][i], Mul(b[adaptB - i], sign));
        return input;
    }

    // Mono stage: no cross-channel part, and a slightly different step order.
    std::int32_t CompressMono(std::int32_t target)
    {
        std::int32_t* b = history + pos;
        b[kYDelayA] = lastA[0];
        b[kYDelayA - 1] = Sub(b[kYDelayA], b[kYDelayA - 1]);
        std::int32_t predictionA = 0;
        for (int i = 0; i < 4; ++i)
            predictionA = Add(predictionA, Mul(b[kYDelayA - i], coeffsA[0][i]));

        std::int32_t current = Sub(target, Scale31(filterA[0]));
        std::int32_t input = Sub(current, predictionA >> 10);

        b[kYAdaptA] = NegSign(b[kYDelayA]);
        b[kYAdaptA - 1] = NegSign(b[kYDelayA - 1]);
        std::int32_t sign = NegSign(input);
        for (int i = 0; i < 4; ++i)
            coeffsA[0][i] = Add(coeffsA[0][i], Mul(b[kYAdaptA - i], sign));

        lastA[0] = current;
        filterA[0] = target;
        return input;
    }
};

void PutBE32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

}  // namespace

struct CFrameEncoder::Impl {
    int channels;
    int bits;
    Predictor predictor;
    std::vector<CLmsFilter> filters[2];  // per channel, in decoder order
    std::vector<std::int32_t> samples[2];
    std::vector<std::uint8_t> stream;
};

CFrameEncoder::CFrameEncoder(int level, int channels, int bitsPerSample) : m_impl(std::make_unique<Impl>())
{
    m_impl->channels = channels;
    m_impl->bits = bitsPerSample;
    for (const FilterSpec& s : FiltersOfLevel(level))
        for (auto& chain : m_impl->filters)
            chain.emplace_back(s.order, s.fracBits);
}

CFrameEncoder::~CFrameEncoder() = default;

void CFrameEncoder::Encode(const std::uint8_t* pcm, std::uint32_t blocks, std::vector<std::uint8_t>& out)
{
    Impl& m = *m_impl;
    const int bytesPerSample = m.bits / 8;
    const std::size_t frameBytes = static_cast<std::size_t>(blocks) * m.channels * bytesPerSample;
    // The frame's CRC-32 is zlib's (same polynomial, start and end), kept to 31 bits.
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32_z(0, pcm, frameBytes)) >> 1;

    // Samples as signed values (8-bit PCM is unsigned around 128).
    bool silent = true;
    for (int c = 0; c < m.channels; ++c)
        m.samples[c].resize(blocks);
    for (std::uint32_t n = 0; n < blocks; ++n) {
        for (int c = 0; c < m.channels; ++c) {
            const std::uint8_t* p = pcm + (static_cast<std::size_t>(n) * m.channels + c) * bytesPerSample;
            std::int32_t s = bytesPerSample == 1 ? static_cast<std::int32_t>(p[0]) - 128
                                                 : static_cast<std::int16_t>(p[0] | (p[1] << 8));
            m.samples[c][n] = s;
            silent = silent && s == 0;
        }
    }

    std::vector<std::uint8_t>& s = m.stream;
    s.clear();
    if (silent) {
        PutBE32(s, crc | kFrameHasFlags);
        PutBE32(s, m.channels == 2 ? kFrameStereoSilence : kFrameMonoSilence);
        s.resize(s.size() + 4, 0);  // the decoder still primes its range decoder
    } else {
        PutBE32(s, crc);
        m.predictor.Reset();
        if (m.channels == 2) {
            // Mid/side: X is the left channel plus half the difference Y.
            for (std::uint32_t n = 0; n < blocks; ++n) {
                std::int32_t left = m.samples[0][n], right = m.samples[1][n];
                std::int32_t y = right - left;
                std::int32_t x = left + y / 2;
                m.samples[0][n] = m.predictor.Compress(y, 0, kYDelayA, kYDelayB, kYAdaptA, kYAdaptB);
                m.samples[1][n] = m.predictor.Compress(x, 1, kXDelayA, kXDelayB, kXAdaptA, kXAdaptB);
                m.predictor.Advance();
            }
        } else {
            for (std::uint32_t n = 0; n < blocks; ++n) {
                m.samples[0][n] = m.predictor.CompressMono(m.samples[0][n]);
                m.predictor.Advance();
            }
        }
        // The decoder runs the cascade first to last ahead of the predictor, so
        // the compressor undoes it last to first.
        for (int c = 0; c < m.channels; ++c) {
            for (auto f = m.filters[c].rbegin(); f != m.filters[c].rend(); ++f) {
                f->Reset();
                for (std::int32_t& v : m.samples[c])
                    v = f->Compress(v);
            }
        }
        CRangeEncoder rc(s);
        Rice riceY, riceX;
        for (std::uint32_t n = 0; n < blocks; ++n) {
            EncodeValue(rc, riceY, m.samples[0][n]);
            if (m.channels == 2)
                EncodeValue(rc, riceX, m.samples[1][n]);
        }
        rc.Finish();
    }

    // Stored as 32-bit little-endian words of the big-endian byte stream.
    s.resize((s.size() + 3) & ~std::size_t{3}, 0);
    for (std::size_t i = 0; i < s.size(); i += 4) {
        out.push_back(s[i + 3]);
        out.push_back(s[i + 2]);
        out.push_back(s[i + 1]);
        out.push_back(s[i]);
    }
}

}  // namespace ape
