/*
 * Support for the end-to-end template backup tests: the fixture resets the platform fixture, the
 * log directory and a fresh operation directory, and helpers then declare datastores, images and
 * templates through platform_. Runs go through the kevra_template program from the build tree.
 * Results are read back from several places: the module log, the engine store file and the gzip
 * snapshot (both through tar), the platform's listings, and a recursive text dump of a path.
 * Comparing two dumps as strings shows whether anything under op_dir_ changed. Each helper that
 * uses op_dir_ or the platform needs SetUp to have run first.
 */
#include "tests/e2e/backup_e2e_support.h"

#include <sys/stat.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "tests/e2e/lock_signal_support.h"
#include "tests/support/sandbox_guard.h"

namespace fs = boost::filesystem;

namespace kevra_e2e {

// getline splits on newlines, so a trailing newline adds no empty last line but empty lines in
// between are kept: "a\n\nb\n" gives {"a", "", "b"}.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool contains(const std::string& text, const std::string& piece)
{
    return text.find(piece) != std::string::npos;
}

void TemplateBackupTest::SetUp()
{
    KEVRA_REQUIRE_SANDBOX();
    // /etc/os-release may be a link into /usr/lib, which the sandbox does not
    // overlay: a file of its own in the /etc overlay keeps every change of it
    // inside this sandbox.
    if (fs::is_symlink("/etc/os-release")) {
        const std::string release = kevra_test::read_file("/etc/os-release");
        fs::remove("/etc/os-release");
        kevra_test::write_file("/etc/os-release", release);
    }
    // The fixture is reset before the task secret is set, so the secret lands on a clean state.
    platform_.fixture({"reset"});
    fs::remove_all("/opt/kelvomar/log");
    fs::create_directories("/opt/kelvomar/log");
    platform_.fixture({"task-secret", kTask});
    // Removed and recreated, so every test starts with an empty operation directory even when
    // scratch_dir hands back a path used before.
    op_dir_ = kevra_test::scratch_dir("op");
    fs::remove_all(op_dir_);
    fs::create_directories(op_dir_);
}

std::string TemplateBackupTest::files_datastore()
{
    // Declared once per fixture and then reused, so every image from this fixture lands in the
    // same "files" datastore.
    if (files_ds_.empty()) {
        files_ds_ = platform_.datastore({"--name", "files"});
    }
    return files_ds_;
}

void TemplateBackupTest::declare_one_image_templates(const std::vector<std::string>& names)
{
    // Each name gets one image whose content is the name itself, and a template with that image as
    // its only disk.
    for (const std::string& name : names) {
        const std::string image =
            platform_.image({"--name", name + "-disk", "--datastore", files_datastore(), "--content", name});
        platform_.vm_template({"--name", name, "--disk", "IMAGE_ID=" + image});
    }
}

void WebAndDbBackupTest::SetUp()
{
    TemplateBackupTest::SetUp();
    // A skipped or fatally failed base SetUp leaves the platform unprepared, so no templates are
    // declared on it.
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    declare_one_image_templates({"web", "db"});
}

void PrintTo(const RunOrder& order, std::ostream* out)
{
    *out << order.label;
}

std::string TemplateBackupTest::expect_second_busy(const std::vector<std::string>& first,
                                                   const std::vector<std::string>& second)
{
    // The fault slows the first engine backup once, so the first run is still working when the
    // second one starts.
    platform_.fixture({"fault", "hxfd", "backup", "--times", "1", "--delay", "20"});
    lock_signal_test::Role working(first, {});
    // "HXFD PID: " in the first run's output shows it has reached the engine; only then is the
    // state of op_dir_ taken as the baseline.
    EXPECT_TRUE(lock_signal_test::wait_until([&] { return contains(working.out(), "HXFD PID: "); }, 90)) << log();
    const std::string during = state_of(op_dir_);

    const auto refused = kevra_test::run_program(second);

    // The refused run must exit with 2, log the busy message and leave op_dir_ exactly as it was,
    // and the first run must then still end with 0.
    EXPECT_EQ(refused.exit_status, 2) << refused.out << log();
    EXPECT_TRUE(contains(log(), "\" is busy by another process!")) << log();
    EXPECT_EQ(state_of(op_dir_), during);
    EXPECT_EQ(working.wait(90), 0) << working.out() << log();
    return working.out();
}

FourImageTemplate TemplateBackupTest::declare_four_image_template(const std::string& name)
{
    const std::string files = files_datastore();
    const std::string block = platform_.datastore({"--name", "lvm", "--tm-mad", "lvm_lvm"});
    const std::string ceph = platform_.datastore({"--name", "ceph", "--tm-mad", "ceph"});
    FourImageTemplate tpl;
    tpl.name = name;
    struct Image {
        std::string name, datastore, prefix, type, content;
    };
    // Four images over three datastores. The data image is built with an explicit length of 15, so
    // its NUL bytes are kept instead of cutting the string at the first one.
    const std::vector<Image> images = {
        {name + "-os", files, "vd", "OS", "operating system bytes\n"},
        {name + "-data", files, "vd", "DATABLOCK", std::string("data\0with\0zeros", 15)},
        {name + "-block", block, "sd", "DATABLOCK", "logical volume bytes"},
        {name + "-ceph", ceph, "vd", "OS", "ceph image bytes"},
    };
    std::vector<std::string> template_args = {"--name", name};
    for (const Image& image : images) {
        const std::string content_file = kevra_test::scratch_dir("content") + "/" + image.name;
        kevra_test::write_file(content_file, image.content);
        const std::string id = platform_.image({"--name", image.name, "--datastore", image.datastore, "--prefix",
                                                image.prefix, "--type", image.type, "--content-file", content_file});
        tpl.image_ids.push_back(id);
        tpl.image_names.push_back(image.name);
        // Disks are added in the order of images, so image_ids and image_names line up index by
        // index with the template's disks.
        template_args.push_back("--disk");
        template_args.push_back("IMAGE_ID=" + id);
    }
    platform_.vm_template(template_args);
    return tpl;
}

kevra_test::ProgramResult TemplateBackupTest::run_module(const std::vector<std::string>& args,
                                                         const kevra_test::ProgramLimits& limits) const
{
    std::vector<std::string> argv = {kevra_test::build_path("kevra_template")};
    argv.insert(argv.end(), args.begin(), args.end());
    return kevra_test::run_program(argv, limits);
}

kevra_test::ProgramResult TemplateBackupTest::backup(const std::string& tpl, const std::string& archive,
                                                     const std::vector<std::string>& extra,
                                                     const std::string& type) const
{
    // The backup type comes first and the fixed flags follow; extra arguments are appended last.
    std::vector<std::string> args = {type, "-b", tpl, "-d", op_dir_, "-n", archive, "-m", kServer, "-T", kTask};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_module(args);
}

std::string TemplateBackupTest::log() const
{
    return kevra_test::read_file("/opt/kelvomar/log/kevra_template.log");
}

std::string state_of(const std::string& path)
{
    struct stat status {};
    // lstat describes a symlink itself instead of following it, and a missing path yields a single
    // "missing" line instead of a failure.
    if (::lstat(path.c_str(), &status) != 0) {
        return path + ": missing\n";
    }
    // The mode is written in decimal as st_mode holds it: a regular file with mode 0644 gives
    // 33188.
    std::string text = path + " " + std::to_string(status.st_uid) + ":" + std::to_string(status.st_gid) + " " +
                       std::to_string(status.st_mode) + "\n";
    // A regular file adds its content, and a directory recurses into its children sorted by full
    // path, so the text does not depend on directory order. Other file types add only the header
    // line.
    if (S_ISREG(status.st_mode)) {
        text += kevra_test::read_file(path) + "\n";
    } else if (S_ISDIR(status.st_mode)) {
        std::vector<std::string> names;
        for (fs::directory_iterator it(path), end; it != end; ++it) {
            names.push_back(it->path().string());
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            text += state_of(name);
        }
    }
    return text;
}

namespace {

std::string store_path(const std::string& archive)
{
    // For archive "a1", this gives $KEVRA_PLATFORM_STATE/hxfd-store/a1.hxfd.
    return std::string(std::getenv("KEVRA_PLATFORM_STATE")) + "/hxfd-store/" + archive + ".hxfd";
}

std::vector<std::string> sorted_lines(const std::string& text, const std::string& strip_prefix)
{
    std::vector<std::string> names;
    for (std::string line : lines_of(text)) {
        // The prefix is stripped only at the start of a line, and lines left empty are dropped: a
        // listing line "./" becomes "" and disappears.
        if (line.compare(0, strip_prefix.size(), strip_prefix) == 0) {
            line.erase(0, strip_prefix.size());
        }
        if (!line.empty()) {
            names.push_back(line);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::vector<std::string> TemplateBackupTest::store_entries(const std::string& archive) const
{
    std::vector<std::string> names;
    // Only the text before the first tab is kept; a line without a tab is kept whole.
    for (const std::string& line : lines_of(platform_.fixture({"archive-files", archive}))) {
        names.push_back(line.substr(0, line.find('\t')));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string TemplateBackupTest::store_entry(const std::string& archive, const std::string& entry) const
{
    // -xOf writes the entry to standard output. A failed extraction is recorded as a test failure,
    // but its output is still returned.
    const auto result = kevra_test::run_program({"/bin/tar", "-xOf", store_path(archive), entry});
    EXPECT_EQ(result.exit_status, 0) << "no entry " << entry << " in " << archive << ": " << result.err;
    return result.out;
}

std::vector<std::string> TemplateBackupTest::snapshot_members(const std::string& archive) const
{
    const auto result = kevra_test::run_program({"/bin/tar", "-tzf", op_dir_ + "/" + archive + ".snap"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    std::vector<std::string> names = sorted_lines(result.out, "./");
    names.erase(std::remove(names.begin(), names.end(), "./"), names.end());
    return names;
}

std::string TemplateBackupTest::snapshot_member(const std::string& archive, const std::string& member) const
{
    const auto result =
        kevra_test::run_program({"/bin/tar", "-xzOf", op_dir_ + "/" + archive + ".snap", "./" + member});
    EXPECT_EQ(result.exit_status, 0) << "no member " << member << ": " << result.err;
    return result.out;
}

std::vector<std::string> TemplateBackupTest::platform_names(const std::string& kind) const
{
    std::vector<std::string> names;
    for (const std::string& line : lines_of(platform_.fixture({"list", kind}))) {
        // This takes the second tab-separated field: "5\tweb\tready" gives "web", and "5\tweb"
        // gives everything after the first tab.
        const auto first = line.find('\t');
        const auto second = line.find('\t', first + 1);
        names.push_back(line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string TemplateBackupTest::image_data(const std::string& image) const
{
    // This reads the file at the path given by the image's data-path field.
    return kevra_test::read_file(platform_.image_field(image, "data-path"));
}

void TemplateBackupTest::expect_nothing_left(const std::string& archive) const
{
    for (const std::string& name : platform_names("templates")) {
        EXPECT_NE(name, archive) << "the clone template is still there";
    }
    for (const std::string& name : platform_names("images")) {
        // This matches on archive plus "-": for archive "a1", "a1-os" counts as a clone image, but
        // "a10-os" does not.
        EXPECT_NE(name.compare(0, archive.size() + 1, archive + "-"), 0) << "a clone image is still there: " << name;
    }
    EXPECT_FALSE(fs::exists(op_dir_ + "/" + archive)) << "the staging directory is still there";
    EXPECT_FALSE(fs::exists(op_dir_ + "/" + archive + ".hxfd.list")) << "the engine file list is still there";
}

}  // namespace kevra_e2e
