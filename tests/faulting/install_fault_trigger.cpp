// The program's test build: the shipped program (template_module/main.cpp)
// and, before its main, the tests' fault trigger (tests/support/fault_trigger.h),
// so that a test can make one of its threads fault for real.
#include "tests/support/fault_trigger.h"

namespace {

__attribute__((constructor)) void install_fault_trigger()
{
    kevra_test::fault_trigger::install();
}

}  // namespace
