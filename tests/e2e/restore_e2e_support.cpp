/*
 * Gives template-restore tests an empty restore directory and an empty replica directory, and
 * clears every entry under /var/tmp. back_up runs a full or replica backup into op_dir_ and keeps
 * a copy of its snapshot file in saved_snapshot_. restore and apply_replica each hand the module a
 * fresh copy of that saved file, so back_up must run before them. The other helpers build archives
 * through the platform fixture or read platform state.
 */
#include "tests/e2e/restore_e2e_support.h"

#include <boost/filesystem.hpp>

#include <algorithm>

#include "tests/support/platform_fixture.h"

namespace fs = boost::filesystem;

namespace kevra_e2e {

void TemplateRestoreTest::SetUp()
{
    TemplateBackupTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    restore_dir_ = kevra_test::scratch_dir("restore");
    replica_dir_ = kevra_test::scratch_dir("replica");
    for (const std::string& dir : {restore_dir_, replica_dir_}) {
        // Removing and then recreating each directory leaves it empty, whatever an earlier test
        // left there.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // The safe directory of every datastore starts empty.
    for (fs::directory_iterator it("/var/tmp"), end; it != end; ++it) {
        // Each entry is removed, but /var/tmp itself stays.
        fs::remove_all(it->path());
    }
}

void TemplateRestoreTest::back_up(const std::string& tpl, const std::string& archive, bool replica,
                                  const std::vector<std::string>& extra)
{
    archive_ = archive;
    std::vector<std::string> args;
    // A replica backup takes "-A" in place of "-1 -b"; the caller's extra arguments always come
    // last.
    if (replica) {
        args = {"-A", tpl, "-d", op_dir_, "-n", archive, "-m", kServer, "-T", kTask};
    } else {
        args = {"-1", "-b", tpl, "-d", op_dir_, "-n", archive, "-m", kServer, "-T", kTask};
    }
    args.insert(args.end(), extra.begin(), extra.end());
    const auto result = run_module(args);
    ASSERT_EQ(result.exit_status, 0) << result.out << result.err << log();
    // The copy, for example "<saved>/rep1.snap" for archive "rep1", outlives the op_dir_ file;
    // overwrite_existing lets a second back_up under the same name replace it.
    saved_snapshot_ = kevra_test::scratch_dir("saved") + "/" + archive + ".snap";
    fs::copy_file(op_dir_ + "/" + archive + ".snap", saved_snapshot_, fs::copy_options::overwrite_existing);
    // Only calls made after the backup are counted from here on, for example by engine_calls.
    platform_.fixture({"calls", "all", "--clear"});
}

namespace {

// A fresh copy of the saved snapshot file in `directory` (a server-mode
// restore deletes the snapshot file it was given).
std::string snapshot_copy(const std::string& saved, const std::string& directory)
{
    // The copy keeps the saved file's name, so "<saved>/A.snap" becomes "<directory>/A.snap", and
    // it is overwritten on each call.
    const std::string copy = directory + "/" + fs::path(saved).filename().string();
    fs::copy_file(saved, copy, fs::copy_options::overwrite_existing);
    return copy;
}

}  // namespace

std::vector<std::string> TemplateRestoreTest::restore_arguments(const std::string& params, const std::string& record,
                                                                const std::vector<std::string>& extra)
{
    // Each call makes its own snapshot copy, so a second restore still has a file even after the
    // first one deleted its copy.
    std::vector<std::string> args = {"-r", record, "-d", restore_dir_, "-m", kServer, "-T", kTask,
                                     "-M", snapshot_copy(saved_snapshot_, restore_dir_)};
    // An empty params string adds no "-e" at all, rather than an empty value.
    if (!params.empty()) {
        args.push_back("-e");
        args.push_back(params);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

kevra_test::ProgramResult TemplateRestoreTest::restore(const std::string& params, const std::string& record,
                                                       const std::vector<std::string>& extra)
{
    return run_module(restore_arguments(params, record, extra));
}

std::vector<std::string> TemplateRestoreTest::apply_replica_arguments(const std::string& params,
                                                                      const std::string& record)
{
    // Unlike restore, this takes no extra arguments and works in replica_dir_.
    std::vector<std::string> args = {"-R", record, "-d", replica_dir_, "-m", kServer, "-T", kTask,
                                     "-M", snapshot_copy(saved_snapshot_, replica_dir_)};
    if (!params.empty()) {
        args.push_back("-e");
        args.push_back(params);
    }
    return args;
}

kevra_test::ProgramResult TemplateRestoreTest::apply_replica(const std::string& params, const std::string& record)
{
    return run_module(apply_replica_arguments(params, record));
}

kevra_test::ProgramResult TemplateRestoreTest::restore_from_meta(const std::string& meta, const std::string& params,
                                                                 const kevra_test::ProgramLimits& limits)
{
    // The meta file is passed as it is, with no copy, and the record is always kRecord.
    std::vector<std::string> args = {"-r", kRecord, "-d", restore_dir_, "-m", kServer, "-T", kTask, "-M", meta};
    if (!params.empty()) {
        args.push_back("-e");
        args.push_back(params);
    }
    return run_module(args, limits);
}

std::string TemplateRestoreTest::make_archive(const std::string& name,
                                              const std::map<std::string, std::string>& entries)
{
    const std::string sources = kevra_test::scratch_dir("archive-" + name);
    std::vector<std::string> args = {"make-archive", name, "--server", kServer, "--task", kTask};
    for (const auto& entry : entries) {
        // args starts with 6 words and grows by one for each entry, so the files are "entry-6",
        // "entry-7" and so on, one name per entry.
        const std::string file = sources + "/entry-" + std::to_string(args.size());
        kevra_test::write_file(file, entry.second);
        // One word, so that an archive name that begins with "-" stays a value.
        args.push_back("--entry=" + entry.first + "=" + file);
    }
    const std::string meta = kevra_test::scratch_dir("meta") + "/" + name + ".meta";
    args.push_back("--meta");
    args.push_back(meta);
    platform_.fixture(args);
    return meta;
}

std::vector<std::string> TemplateRestoreTest::tree(const std::string& directory) const
{
    return kevra_test::list_tree(directory);
}

std::vector<std::string> TemplateRestoreTest::images_named(const std::string& prefix) const
{
    std::vector<std::string> names;
    for (const std::string& name : platform_names("images")) {
        // This is a prefix test: an empty prefix matches every name, and the order follows
        // platform_names.
        if (name.compare(0, prefix.size(), prefix) == 0) {
            names.push_back(name);
        }
    }
    return names;
}

std::string TemplateRestoreTest::template_xml(const std::string& tpl) const
{
    return platform_.fixture({"get", "template", tpl, "xml"});
}

std::size_t TemplateRestoreTest::engine_calls() const
{
    return platform_.calls("hxfd").size();
}

}  // namespace kevra_e2e
