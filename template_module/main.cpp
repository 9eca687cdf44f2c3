// kevra_template: the Kevra template backup module program.
#include "common/standard_descriptors.h"
#include "template_module/entry_point.h"

namespace {

// Runs before every static initialiser of the program (the highest priority
// open to it), so that none of them makes a descriptor in the place of a
// closed standard stream.
__attribute__((constructor(101))) void reserve_standard_streams()
{
    kelvomar::reserve_standard_descriptors();
}

}  // namespace

int main(int argc, char** argv)
{
    return kevra_template::run_program(argc, argv);
}
