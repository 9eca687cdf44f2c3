// The property report of operation 17.
#include <string>

#include "common/output_lines.h"

#include "modules/hx_module_universal.h"

namespace {

// The report prints the flags as the words true and false rather than as 1 and 0.
const char* as_text(bool value)
{
    return value ? "true" : "false";
}

}  // namespace

// Each flag of options_ gets one line, "question : true or false", with the labels padded so every
// colon falls in the same column; the restriction-list path comes last and goes through
// write_stdout rather than print_line.
void HxModuleUniversal::module_properties()
{
    using kelvomar::output::print_line;
    print_line("Module properties:");
    // The empty line separates the heading from the table below it.
    print_line("");
    print_line(std::string("Only one data source backup operation is allowed at one time       : ") +
               as_text(options_.one_operation_per_resource));
    print_line(std::string("Does the module support working in the client's autonomous mode    : ") +
               as_text(options_.autonomous_supported));
    print_line(std::string("Does the module support incremental backup                         : ") +
               as_text(options_.incremental_supported));
    print_line(std::string("Does the module support differential backup                        : ") +
               as_text(options_.differential_supported));
    print_line(std::string("Does this module support deduplication                             : ") +
               as_text(options_.dedup_supported));
    print_line(std::string("Does this module support archiving                                 : ") +
               as_text(options_.archiving_supported));
    // The last line has no line end.
    kelvomar::output::write_stdout("Location of the restriction list                                   : " +
                                   options_.restriction_list_file);
}
