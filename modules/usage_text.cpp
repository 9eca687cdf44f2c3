// The usage text printed for help and for a command line without arguments.
#include "common/output_lines.h"

#include "modules/hx_module_universal.h"

// Prints the help text one line at a time through kelvomar::output::print_line: first the project
// line, the module's full version and the program name as it was passed, then the fixed option
// lines, then whatever usage_custom adds.
void HxModuleUniversal::usage(const std::string& program)
{
    kelvomar::output::print_line("This utility is a part of Kelvomar project");
    kelvomar::output::print_line("Version: " + get_full_module_version());
    // The program name is printed alone after "Usage: ", and the option lines below are indented
    // with spaces so that they line up under it.
    kelvomar::output::print_line("Usage: " + program);
    // Adjacent string literals join at compile time, so an entry split over several source lines
    // is still one element and prints as one long line. The array is static, so it is built once
    // and shared by every call.
    static const char* const lines[] = {
        "       -V (show version)",
        "       -u path_to_old_config:path_to_new_config:path_to_update_config (Update configuration file)",
        "       -1 (Full backup supported? It returns 0 if yes)",
        "       -2 (Incremental backup supported? It returns 0 if yes)",
        "       -3 (Differential backup supported? It returns 0 if yes)",
        "       -D (Is client-side deduplication supported? It returns 0 if yes",
        "       -a (Does module support archiving? It returns 0 if yes",
        "       -h (this message)",
        "       -c (list header labels if module is not browsable)",
        "       -l (list all resources at this client without headers if module is not browsable)",
        "       -L (list all resources at this client with headers if module is not browsable)",
        "       -1 [ -C crypto algorithm -k key_file ] ] -b resource -d tmp_operation_directory  [ -m media_server -T "
        "task_id | --autonomous ]-n archive_name [ -z compress_type ] [ -j ] [ -p parallelism ] [ -a ] (create full "
        "backup or make archiving with -a option )",
        "       -2 [ -C crypto algorithm -k key_file ] ] -b resource -d tmp_operation_directory [ -m media_server -T "
        "task_id | --autonomous ]-n archive_name -s reference_snapshot [ -z compress_type ] [ -j ] [ -p parallelism ] "
        "(create incremental backup)",
        "       -3 [ -C crypto algorithm -k key_file ] ] -b resource -d tmp_operation_directory [ -m media_server -T "
        "task_id | --autonomous ]-n archive_name -s reference_snapshot [ -z compress_type ] [ -j ] [ -p parallelism ] "
        "(create differential backup)",
        "       -r record_id [ -m media_server | --autonomous ] [ -C crypto algorithm -k key_file ] [ -p parallelism ] "
        "-d destination_directory [ -i archive_to_patch ] (restore record ID)",
        "       -t (check the ability to run the module on this client)",
        "       --show-backup-options (show supported module special backup options)",
        "       --show-module-properties",
        "       -o (List restore options)",
        "       --autonomous (Autonomous mode supported? It returns 0 if yes)",
        "compress_type: 1 - no compress, 2 - fast, 3 - optimal, 4 - best",
        "       Remote replication: ",
        "       -A resource -B max_block_count [ -C crypto algorithm -k key_file ] -d tmp_operation_directory -m "
        "media_server -T task_id -n archive_name [ -p parallelism ] (create replica) ",
        "       -R record_id -B max_block_count [ -C crypto algorithm -k key_file ] -d destination_resource -m "
        "media_server [ -p parallelism ] (apply remote replica)",
    };
    // The entries print in the order they are written, one print_line call for each.
    for (const char* line : lines) {
        kelvomar::output::print_line(line);
    }
    // usage_custom is called last, so anything a module adds always comes after the common lines.
    usage_custom();
}
