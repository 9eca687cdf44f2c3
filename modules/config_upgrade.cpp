// Operation 2: the module's configuration file made from the configuration in
// use before an upgrade (old), the one shipped with the module (new) and a file
// of values that must win (update). The result replaces the new file.
#include "modules/hx_module_universal.h"

#include "common/config_file.h"
#include "common/hx_logger.h"
#include "common/quoting.h"
#include "common/untrusted_files.h"
#include "modules/config_upgrade_files.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include <sys/stat.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using kelvomar::config_upgrade_files::input_state;

// One input of the upgrade as found: its content loaded into `config` when it
// could be read.
struct UpgradeInput {
    input_state state = input_state::missing;
    kelvomar::untrusted_files::descriptor file;
    struct stat status {};
    std::string refusal;  // why it can't be read, naming its path
};

// Opens and loads `path` into `config` when it is the run's own file (see
// open_upgrade_input); a file that can't be read counts as refused.
UpgradeInput load_upgrade_input(const std::string& path, hx_config::ConfigFile& config)
{
    UpgradeInput input;
    input.state = kelvomar::config_upgrade_files::open_upgrade_input(path, input.file, input.status, input.refusal);
    if (input.state != input_state::opened) {
        return input;
    }
    std::string text;
    std::string error;
    if (!kelvomar::untrusted_files::read_whole_file(input.file.get(), text, error)) {
        input.state = input_state::refused;
        input.refusal = path + " can't be read: " + error;
        return input;
    }
    std::istringstream in(text);
    config.read(in);
    return input;
}

}  // namespace

bool HxModuleUniversal::upgrade_config()
{
    HxLogStream(HxLogLvl::Info) << "UpgradeConfig options.configs_list: " << options_.configs_list << std::endl;

    std::vector<std::string> paths;
    boost::algorithm::split(paths, options_.configs_list, boost::algorithm::is_any_of(":"),
                            boost::algorithm::token_compress_off);
    if (paths.size() != 3) {
        HxLogStream(HxLogLvl::Error) << "Incorrect configuration file format" << std::endl;
        return false;
    }
    const std::string& old_path = paths[0];
    const std::string& new_path = paths[1];
    const std::string& update_path = paths[2];

    // Every input is read only when it is root's own file; one that stands
    // there but is not ends the upgrade before anything is written.
    hx_config::ConfigFile old_config;
    hx_config::ConfigFile new_config;
    hx_config::ConfigFile update_config;
    const UpgradeInput old_input = load_upgrade_input(old_path, old_config);
    const UpgradeInput new_input = load_upgrade_input(new_path, new_config);
    const UpgradeInput update_input = load_upgrade_input(update_path, update_config);
    bool refused = false;
    const std::pair<const char*, const UpgradeInput*> inputs[] = {
        {"Old", &old_input}, {"New", &new_input}, {"Update", &update_input}};
    for (const auto& input : inputs) {
        if (input.second->state == input_state::refused) {
            HxLogStream(HxLogLvl::Error) << input.first << " configuration file " << input.second->refusal
                                         << ". The configuration upgrade writes nothing." << std::endl;
            refused = true;
        }
    }
    if (refused) {
        return false;
    }

    if (old_input.state == input_state::missing) {
        HxLogStream(HxLogLvl::Warning) << hx_config::cant_open_file_text(old_path) << std::endl;
        HxLogStream(HxLogLvl::Warning) << "Old configuration file " << old_path
                                       << " doesn't exists. Will use only new configuration file." << std::endl;
    }
    if (new_input.state == input_state::missing) {
        HxLogStream(HxLogLvl::Error) << hx_config::cant_open_file_text(new_path) << std::endl;
        HxLogStream(HxLogLvl::Error) << "New configuration file " << new_path
                                     << " doesn't exists. Merge configuration files impossible." << std::endl;
        return false;
    }
    if (update_input.state == input_state::missing) {
        HxLogStream(HxLogLvl::Warning) << hx_config::cant_open_file_text(update_path) << std::endl;
        HxLogStream(HxLogLvl::Warning) << "Update configuration file " << update_path << " doesn't exists"
                                       << std::endl;
    }

    const hx_config::ConfigFile merged = get_merged_config(old_config, new_config, update_config);
    // The shipped file is replaced as a whole, by a file with its owner and
    // mode from the start; a failed write leaves it as it was.
    std::string error;
    if (!kelvomar::config_upgrade_files::replace_file_content(new_input.file, new_input.status,
                                                              merged.text(), error)) {
        HxLogStream(HxLogLvl::Error) << error << std::endl;
        HxLogStream(HxLogLvl::Error) << "Can't save " << kelvomar::as_quoted_single(new_path) << std::endl;
        return false;
    }
    HxLogStream(HxLogLvl::Info) << "The module is installed" << std::endl;
    return true;
}

hx_config::ConfigFile HxModuleUniversal::get_merged_config(const hx_config::ConfigFile& old_config,
                                                           const hx_config::ConfigFile& new_config,
                                                           const hx_config::ConfigFile& update_config)
{
    hx_config::ConfigFile merged;

    // The shipped file, commented out, documents every variable and its default.
    merged.addComment(" Description variables");
    std::vector<std::shared_ptr<hx_config::Variable>> variables;
    for (const auto& entry : new_config) {
        if (entry->getType() == hx_config::Comment_Type) {
            merged.addComment(std::static_pointer_cast<hx_config::Comment>(entry)->getPure());
        } else {
            const auto variable = std::static_pointer_cast<hx_config::Variable>(entry);
            merged.addComment(variable->getName() + " " + variable->getValue());
            variables.push_back(variable);
        }
    }
    merged.addComment("");
    merged.addComment(" Variables value");

    // Each variable of the shipped file: the update's value, else the old one
    // (as the module resolves it), else empty when mandatory, else left out.
    for (const auto& variable : variables) {
        const std::string name = variable->getName();
        const int presence = get_config_option_presence_type(name);
        if (update_config.variableExists(name)) {
            merged.addVariable(name, update_config[name]);
        } else if (old_config.variableExists(name)) {
            merged.addVariable(name, resolve_config_option_merge_conflict(name, old_config[name]));
        } else if (presence == 0) {
            HxLogStream(HxLogLvl::Warning) << "Variable " << kelvomar::as_quoted_single(name)
                                           << " is mandatory and has no value. Module cannot be used"
                                           << std::endl;
            merged.addVariable(name, "");
        }
    }
    return merged;
}
