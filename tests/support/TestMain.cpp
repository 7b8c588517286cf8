// The main of every test program: GoogleTest's own, and a set-up that fails
// makes the program fail.
//
// When a global environment's SetUp fails, GoogleTest runs no test and
// prints each of them as "[  SKIPPED ]"; ctest reads that line as a skip
// whatever the exit status, so a broken set-up (an X server that cannot
// start) would pass as a deliberate skip. The program ends as soon as the
// environments are set up, before any such line, with a failure ctest
// reports. A deliberate skip in a set-up (GTEST_SKIP) stays a skip.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace
{
class SetUpFailureListener : public ::testing::EmptyTestEventListener
{
public:
    void OnEnvironmentsSetUpEnd (const ::testing::UnitTest& unitTest) override
    {
        if (! unitTest.ad_hoc_test_result().Failed())
            return;

        std::printf ("[  FAILED  ] The test program's set-up failed (above): no test ran.\n");
        std::fflush (stdout);
        std::fflush (stderr);
        // At once: the environments are half set up, and tearing them or the
        // program's statics down could only hide this failure behind another.
        // A child started to go with the program (its X server) goes with it.
        std::_Exit (EXIT_FAILURE);
    }
};
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append (new SetUpFailureListener);
    return RUN_ALL_TESTS();
}
