// The main of every test program: nothing runs before the sandbox is entered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "os_test_sandbox.h"

int main(int argc, char** argv)
{
    vtxtest::EnterSandbox();
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
