// Start-up of the template backup module program.
#include "template_module/entry_point.h"

#include <boost/filesystem/path.hpp>

#include "common/hx_logger.h"
#include "modules/start_signal_state.h"
#include "template_module/hx_module_kevra_template.h"

namespace kevra_template {

// For example, "/usr/local/bin/kevra_template" gives "/opt/kelvomar/log/kevra_template.log". Only
// the last path part is kept, so every directory the program is started from logs to the same
// file.
std::string log_file_path(const std::string& program)
{
    return "/opt/kelvomar/log/" + boost::filesystem::path(program).filename().string() + ".log";
}

void install_log_destinations(const std::string& log_file)
{
    HxLogStream::set_default_loggers(HxDestination::File(log_file), HxDestination::Stdout());
    HxLogStream::set_log_level_logger(HxLogLvl::Error, HxDestination::File(log_file), HxDestination::Stderr());
    HxLogStream::set_global_log_level(HxLogLvl::Debug);
}

HxModuleOptions template_module_options()
{
    HxModuleOptions options;
    options.incremental_supported = true;
    options.differential_supported = true;
    options.dedup_supported = true;
    options.archiving_supported = true;
    options.autonomous_supported = false;
    options.one_operation_per_resource = true;
    options.restriction_list_file = "/opt/kelvomar/etc/kelvomar_restriction.list.kevra_template";
    return options;
}

int run_program(int argc, char** argv)
{
    // Before anything else, and before any thread is made.
    kelvomar::module::start_signal_state::set();
    // When argc is 0 or argv[0] is null, the fixed name stands in, so the log file is still
    // "/opt/kelvomar/log/kevra_template.log".
    const std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "kevra_template";
    // Logging is set up before the module is built, so records from init already reach the log
    // file.
    install_log_destinations(log_file_path(program));

    const HxModuleOptions options = template_module_options();
    HxModuleKevraTemplate module(options);
    if (!module.init(argc, argv)) {
        HxLogStream(HxLogLvl::Error) << "int main(int, char**)" << ": wrong combination of options" << std::endl;
        // Exit 14 means init rejected the options, and run is never called.
        return 14;
    }
    // Whatever run returns, cast to int, becomes the exit status.
    return static_cast<int>(module.run());
}

}  // namespace kevra_template
