#include "client/ValueUtilities.h"
#include "client/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
 #include <xmmintrin.h>
 #define HAS_MXCSR 1
#else
 #define HAS_MXCSR 0
#endif

namespace {

constexpr std::uint32_t modeBits = 0x9FC0;
constexpr std::uint32_t statusFlags = 0x003F;  // sticky; any arithmetic may raise them

// Each case runs on a fresh thread so the test thread keeps its default mode.
template <typename Body>
void onFreshThread (Body body)
{
    std::thread thread (body);
    thread.join();
}

double denormalProduct()
{
    volatile double small = 1e-300;
    volatile double factor = 1e-10;
    return small * factor;  // 1e-310 is below the smallest normal double
}

TEST (FloatingPointMode, DefaultThreadProducesDenormals)
{
    onFreshThread ([] {
        EXPECT_TRUE (Lumerant::areDenormalsEnabled());
        EXPECT_NE (denormalProduct(), 0.0);
    });
}

TEST (FloatingPointMode, SetModeFlushesDenormalsOnTheCallingThreadOnly)
{
    onFreshThread ([] {
        Lumerant::setThreadFloatingPointMode();
        EXPECT_FALSE (Lumerant::areDenormalsEnabled());
        EXPECT_EQ (denormalProduct(), 0.0);
    });

    // Threads made later inherit the mode of their creator, but the mode of a
    // thread that already runs is its own.
    EXPECT_TRUE (Lumerant::areDenormalsEnabled());
}

#if HAS_MXCSR

class FloatingPointModeBitsTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P (FloatingPointModeBitsTest, SetsTheModeBitsAndKeepsTheOthers)
{
    const std::uint32_t before = GetParam();
    std::uint32_t after = 0;
    onFreshThread ([&] {
        _mm_setcsr (before);
        Lumerant::setThreadFloatingPointMode();
        after = _mm_getcsr();
    });
    EXPECT_EQ (after, before | modeBits);
}

INSTANTIATE_TEST_SUITE_P (Registers, FloatingPointModeBitsTest, ::testing::Values (
    0x1F80u,             // the default: all exceptions masked, round to nearest
    0x1F80u | 0x6000u,   // round toward zero
    0x1F80u | 0x2001u,   // round down, invalid-operation flag raised
    0x1D80u,             // divide-by-zero unmasked
    0x9FC0u));           // already in the mode

TEST (FloatingPointMode, ScopedModeRestoresOnlyItsOwnBits)
{
    onFreshThread ([] {
        _mm_setcsr (0x1F80u | 0x6000u);
        {
            Lumerant::ScopedFloatingPointMode scoped;
            EXPECT_EQ (_mm_getcsr() & ~statusFlags, 0x9FC0u | 0x6000u);
            EXPECT_FALSE (Lumerant::areDenormalsEnabled());
            _mm_setcsr ((_mm_getcsr() & ~0x6000u) | 0x2000u);  // rounding changed inside the scope
        }
        EXPECT_EQ (_mm_getcsr() & ~statusFlags, 0x1F80u | 0x2000u);
        EXPECT_TRUE (Lumerant::areDenormalsEnabled());
    });
}

#endif

class ProductThread : public Lumerant::Thread
{
public:
    ProductThread() : Thread ("FloatingPoint") {}
    ~ProductThread() override { stop (-1); }

    std::atomic<bool> flushed { false };
    std::atomic<bool> denormalsEnabled { true };
    std::atomic<std::uint32_t> controlRegister { 0 };

protected:
    void run() override
    {
        flushed = denormalProduct() == 0.0;
        denormalsEnabled = Lumerant::areDenormalsEnabled();
#if HAS_MXCSR
        controlRegister = _mm_getcsr();
#endif
    }
};

TEST (FloatingPointMode, StartedLibraryThreadRunsInTheMode)
{
    ProductThread thread;
    ASSERT_TRUE (thread.start());
    ASSERT_TRUE (thread.stop (-1));

    EXPECT_TRUE (thread.flushed) << "a denormal product should flush to 0";
    EXPECT_FALSE (thread.denormalsEnabled);
#if HAS_MXCSR
    EXPECT_EQ (thread.controlRegister & modeBits, modeBits);
#endif
}

} // namespace
