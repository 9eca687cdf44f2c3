// Construction of the template module and its small answers to the framework:
// version, usage, configuration, backup options, restore parameters and its
// own module parameters.
#include "template_module/hx_module_kevra_template.h"

#include <algorithm>
#include <iostream>

#include "common/hx_logger.h"
#include "common/hx_version.h"
#include "common/output_lines.h"

namespace {

// This value is used when dd_block_size is given but falls outside 1 to kMaxDdBlockSize. It equals
// the field's default in opennebula_template_conf, so an absent value and an out-of-range value
// end the same.
const std::uint32_t kDefaultDdBlockSize = 5;
const std::uint32_t kMaxDdBlockSize = 100;

// The template parameters' booleans can only be switched on, by these exact words.
bool is_yes(const std::string& value)
{
    // The match is exact and case-sensitive, so "Yes", "1" or "on" leave the flag as it was. No
    // word sets a flag back to false.
    return value == "t" || value == "true" || value == "y" || value == "yes";
}

}  // namespace

// Each entry is compared as whole text, so the order doesn't matter. The size 15 must agree with
// the header declaration and with the supported_versions_ copy.
const std::array<std::string, 15> HxModuleKevraTemplate::kSupportedVersions = {
    "Kevra 2.4-rc3", "Kevra 2.5-rc2", "Kevra 2.4", "Kevra 2.5", "Kevra 2.6 RC2",
    "Kevra 2.6",     "Kevra 2.7 RC2", "Kevra 2.7", "Kevra 2.9", "2.12",
    "3.0",           "3.1",           "3.2",       "3.3",       "3.3.1"};

HxModuleKevraTemplate::HxModuleKevraTemplate(HxModuleOptions options) : HxModuleUniversal(options) {}

HxModuleKevraTemplate::~HxModuleKevraTemplate() = default;

bool HxModuleKevraTemplate::load_module_config()
{
    return true;
}

void HxModuleKevraTemplate::usage_custom() {}

std::string HxModuleKevraTemplate::get_full_module_version()
{
    // For example, a product version text V gives "V.2fad7c4".
    return kelvomar::version_current_string + "." + "2fad7c4";
}

void HxModuleKevraTemplate::autonomous_options()
{
    using kelvomar::output::print_line;
    // The defaults printed here match the code: 5 is kDefaultDdBlockSize, and backup_only_config
    // starts false.
    print_line("dd_block_size\t\t : [integer] \t- Block size for dd operations, Units: Megabytes. Default Value: 5");
    print_line("backup_only_config\t : [boolean] \t"
               "- If true - backup the template configuration only (do not backup its images). Default Value: false");
    print_line("new_name\t\t : [string] \t- The template name that is to be used to restore the template"
               ". Default Value: empty string");
}

void HxModuleKevraTemplate::list_restore_parameters()
{
    using kelvomar::output::print_line;
    // Each line reads "name: type :default:description:". new_name and dd_block_size have an empty
    // default field.
    print_line("set_images_persistent: bool :false:"
               "Flag indicating that all images for template will be restored as 'PERSISTENT' ones:");
    print_line("restore_only_config: bool :false:"
               "Flag indicating that only template configuration should be restored without creation of its images:");
    print_line("new_name: string ::A template name that is to be used to restore the template:");
    print_line("dd_block_size: integer ::Specifies block size in megabytes for dd operations:");
}

void HxModuleKevraTemplate::load_custom_module_parameters()
{
    std::string value;
    if (find_special_param("dd_block_size", value)) {
        // Leading blanks skipped, trailing characters ignored; a value that is
        // not a number in the signed 32-bit range throws.
        const auto size = static_cast<std::uint32_t>(std::stoi(value));
        // The cast comes before the range check, so a negative number such as -3 becomes
        // 4294967293. That number and 0 both fail the bounds and take the else branch.
        if (size >= 1 && size <= kMaxDdBlockSize) {
            template_conf_.dd_block_size = size;
        } else {
            // An out-of-range value is not an error: it is logged at Info, replaced by 5, and the
            // run goes on.
            template_conf_.dd_block_size = kDefaultDdBlockSize;
            HxLogStream(HxLogLvl::Info) << "Selected value '" << size << "' for parameter '" << "dd_block_size"
                                        << "' is out of range [1, " << kMaxDdBlockSize << "]\n"
                                        << "The default value will be used: " << kDefaultDdBlockSize << " (MB)"
                                        << std::endl;
        }
    }
    if (find_special_param("backup_only_config", value) && is_yes(value)) {
        template_conf_.backup_only_config = true;
    }
    if (find_special_param("restore_only_config", value) && is_yes(value)) {
        template_conf_.restore_only_config = true;
    }
    if (find_special_param("set_images_persistent", value) && is_yes(value)) {
        template_conf_.set_images_persistent = true;
    }
    if (find_special_param("new_name", value)) {
        // Every ';' is dropped, so "web;srv" becomes "websrv". A value that ends up empty still
        // replaces new_name.
        value.erase(std::remove(value.begin(), value.end(), ';'), value.end());
        template_conf_.new_name = value;
    }
}
