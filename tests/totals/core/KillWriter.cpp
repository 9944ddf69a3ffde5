// The writer of Sumora's kill test: one write path in a loop until it is killed.
#include "KillPaths.h"

int main(int argc, char** argv)
{
    return testsupport::RunKillWriter(argc, argv, QStringLiteral("sumora"), totalstest::SumoraKillPaths());
}
