/*
 * Passes the command line to runQuickScreenTests and returns its result as the exit code.
 */
#include "tests/studio/QuickScreenTestMain.h"

int main(int argc, char** argv)
{
    return glyphory::test::runQuickScreenTests(argc, argv);
}
