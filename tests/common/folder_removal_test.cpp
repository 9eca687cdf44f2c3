// Removal through a folder's descriptor: what the folder held goes, with what
// a directory holds (a link inside as a link); a folder put at the folder's
// old path meanwhile, and what a link points to, stay. A tree thousands of
// levels deep goes with few descriptors (and little memory) to spare; a
// directory moved out of the tree in the middle of the walk is not followed;
// a mount point inside (another file system, a bind mount of the same one) is
// neither entered nor removed and the failure names it; a tree on tmpfs,
// ramfs or an overlay goes as a whole.
#include "common/folder_removal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>

#include "common/termination.h"
#include "tests/support/child_story.h"
#include "tests/support/sandbox_guard.h"

namespace {

namespace fs = boost::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

bool exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

// Makes `depth` directories named `name`, one inside the other, below the new
// directory `top` of `folder`: each holds a file "f", the deepest also a link
// "up" to "..". Through descriptors, however long the path gets.
bool make_chain(int folder, const std::string& top, int depth, const std::string& name)
{
    if (::mkdirat(folder, top.c_str(), 0700) != 0) {
        return false;
    }
    int at = ::openat(folder, top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; at >= 0 && level < depth; ++level) {
        const int next = ::mkdirat(at, name.c_str(), 0700) == 0
                             ? ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : -1;
        ::close(at);
        at = next;
        const int file = at >= 0 ? ::openat(at, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1;
        if (file < 0) {
            if (at >= 0) {
                ::close(at);
            }
            return false;
        }
        ::close(file);
    }
    const bool linked = at >= 0 && ::symlinkat("..", at, "up") == 0;
    if (at >= 0) {
        ::close(at);
    }
    return linked;
}

// Removes `path` with all it holds, however deep (rm walks by descriptors).
void remove_tree(const std::string& path)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/rm", "rm", "-rf", "--", path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// The data segment this process has mapped, in bytes (0 when unknown).
unsigned long long data_in_use()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, 7, "VmData:") == 0) {
            return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
        }
    }
    return 0;
}

class FolderRemoval : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string scratch = std::string(tmp != nullptr ? tmp : "/tmp") + "/folder-removal.XXXXXX";
        ASSERT_NE(::mkdtemp(&scratch[0]), nullptr);
        scratch_ = scratch;
        folder_path_ = scratch_ + "/D";
        fs::create_directory(folder_path_);
        folder_ = ::open(folder_path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder_, 0);
    }
    void TearDown() override
    {
        if (folder_ >= 0) {
            ::close(folder_);
        }
        remove_tree(scratch_);
    }
    static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

    // remove_entry of "A" in the folder, shown as the folder's path to it.
    bool remove_a(std::string& error, const kelvomar::folder_removal::entry_hook& hook = {}) const
    {
        return kelvomar::folder_removal::remove_entry(folder_, "A", folder_path_ + "/A", error, hook);
    }

    std::string scratch_, folder_path_;
    int folder_ = -1;
};

TEST_F(FolderRemoval, TheFolderMovedAwayLosesItsEntryAndTheNewFolderAtItsPathKeepsItsOwn)
{
    fs::create_directories(folder_path_ + "/A.snap_dir/leveldb");
    write(folder_path_ + "/A.snap_dir/leveldb/x", "run's");
    write(folder_path_ + "/A.signature", "run's");
    fs::rename(folder_path_, scratch_ + "/D.old");
    fs::create_directories(folder_path_ + "/A.snap_dir");
    write(folder_path_ + "/A.snap_dir/kept", "another's");
    write(folder_path_ + "/A.signature", "another's");

    std::string error;
    EXPECT_TRUE(kelvomar::folder_removal::remove_entry(folder_, "A.snap_dir", folder_path_ + "/A.snap_dir", error))
        << error;
    EXPECT_TRUE(kelvomar::folder_removal::remove_entry(folder_, "A.signature", folder_path_ + "/A.signature", error))
        << error;

    EXPECT_FALSE(fs::exists(scratch_ + "/D.old/A.snap_dir"));
    EXPECT_FALSE(fs::exists(scratch_ + "/D.old/A.signature"));
    EXPECT_TRUE(fs::exists(folder_path_ + "/A.snap_dir/kept"));
    EXPECT_TRUE(fs::exists(folder_path_ + "/A.signature"));
}

TEST_F(FolderRemoval, ALinkInsideGoesAsALinkAndNothingThereIsNoFailure)
{
    write(scratch_ + "/outside", "kept");
    fs::create_directories(folder_path_ + "/A/inner");
    fs::create_symlink(scratch_, folder_path_ + "/A/inner/up");
    fs::create_symlink(scratch_ + "/outside", folder_path_ + "/A/file-link");

    std::string error;
    EXPECT_TRUE(kelvomar::folder_removal::remove_entry(folder_, "A", folder_path_ + "/A", error)) << error;
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder_path_ + "/A")));
    EXPECT_TRUE(fs::exists(scratch_ + "/outside"));
    EXPECT_TRUE(fs::exists(scratch_ + "/D"));
    EXPECT_TRUE(kelvomar::folder_removal::remove_entry(folder_, "A", folder_path_ + "/A", error)) << error;
}

// In a child process whose worker thread walks A (ten files): a termination
// that begins as the walk comes to its fourth entry stops it there for good;
// the two files before it are gone, that one and the rest stay.
TEST_F(FolderRemoval, ATerminationStopsTheWalkBetweenTwoEntries)
{
    fs::create_directories(folder_path_ + "/A");
    for (int file = 1; file <= 10; ++file) {
        write(folder_path_ + "/A/f" + std::to_string(file), "run's");
    }
    const kevra_test::ChildReport report = kevra_test::tell_in_child(
        [&]() -> std::string {
            std::atomic<bool> returned{false};
            std::thread worker([&] {
                kelvomar::termination::register_worker();
                int entries = 0;
                std::string error;
                remove_a(error, [&](const std::string&) {
                    if (++entries == 4) {
                        kelvomar::termination::begin();
                    }
                });
                returned = true;
            });
            worker.detach();
            const auto start = std::chrono::steady_clock::now();
            while (!kelvomar::termination::begun() &&
                   std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (!kelvomar::termination::wait_for_worker(std::chrono::milliseconds(5000))) {
                return "the worker did not stop";
            }
            int left = 0;
            for (fs::directory_iterator it(folder_path_ + "/A"), end; it != end; ++it) {
                ++left;
            }
            std::string text;
            if (returned) {
                text += "the walk went on after the termination began\n";
            }
            if (left != 8) {
                text += std::to_string(left) + " of the ten files stay, not 8\n";
            }
            return text;
        },
        false, 120);
    EXPECT_TRUE(report.ended && report.text.empty()) << report.text;
}

// A chain of directories, removed in a child process that may open only a
// few dozen descriptors and (outside the sanitizers' builds) map only
// 128 MB more data than it has: a walk that keeps a descriptor, or a copy of
// the path, per level runs out of one or the other.
struct DeepTree {
    const char* label;
    int depth;
    std::size_t name_length;
};

void PrintTo(const DeepTree& tree, std::ostream* out) { *out << tree.label; }

class FolderRemovalOfADeepTree : public FolderRemoval, public ::testing::WithParamInterface<DeepTree> {};

TEST_P(FolderRemovalOfADeepTree, GoesWithFewDescriptorsAndLittleMemory)
{
    const DeepTree& tree = GetParam();
    ASSERT_TRUE(make_chain(folder_, "A", tree.depth, std::string(tree.name_length, 'n'))) << std::strerror(errno);

    const kevra_test::ChildReport report = kevra_test::tell_in_child(
        [&]() -> std::string {
            const rlimit descriptors{64, 64};
            if (::setrlimit(RLIMIT_NOFILE, &descriptors) != 0) {
                return std::string("no descriptor limit: ") + std::strerror(errno);
            }
            if (!kSanitized) {
                const rlim_t data = data_in_use() + (128ULL << 20);
                const rlimit memory{data, data};
                if (::setrlimit(RLIMIT_DATA, &memory) != 0) {
                    return std::string("no data limit: ") + std::strerror(errno);
                }
            }
            std::string error;
            if (remove_a(error)) {
                return "";
            }
            // The reason names a path thousands of levels long: its start and end tell enough.
            return "not removed: " +
                   (error.size() <= 400 ? error : error.substr(0, 200) + " ... " + error.substr(error.size() - 200));
        },
        false, 300);
    EXPECT_TRUE(report.ended && report.text.empty()) << report.text;
    EXPECT_FALSE(exists(folder_path_ + "/A"));
}

INSTANTIATE_TEST_SUITE_P(Trees, FolderRemovalOfADeepTree,
                         ::testing::Values(DeepTree{"FourThousandLevels", 4000, 1},
                                           DeepTree{"ThreeThousandLevelsOfLongNames", 3000, 200}),
                         [](const ::testing::TestParamInfo<DeepTree>& info) { return std::string(info.param.label); });

// A chain A/l/l/.../l, 30 levels: while the walk is at the deepest file, the
// directory at level `moved` goes to outside/l/l (another folder of the same
// file system, whose own directory "l" a walk that followed it would take
// for the level above and remove), and a directory of another's may be made
// in its place.
struct MovedAway {
    const char* label;
    int moved;
    bool replaced;
};

void PrintTo(const MovedAway& move, std::ostream* out) { *out << move.label; }

class FolderRemovalMovedMidWalk : public FolderRemoval, public ::testing::WithParamInterface<MovedAway> {};

TEST_P(FolderRemovalMovedMidWalk, IsNotFollowedAndWhatIsAboveAndOutsideStays)
{
    const MovedAway& move = GetParam();
    constexpr int kDepth = 30;
    ASSERT_TRUE(make_chain(folder_, "A", kDepth, "l"));
    fs::create_directories(scratch_ + "/outside/l");
    write(scratch_ + "/outside/keep", "another's");
    std::string level_path = folder_path_ + "/A";
    std::string deepest = level_path;
    for (int level = 1; level <= kDepth; ++level) {
        deepest += "/l";
        if (level == move.moved) {
            level_path = deepest;
        }
    }
    const std::string above = level_path.substr(0, level_path.size() - 2);

    bool moved = false;
    std::string error;
    EXPECT_FALSE(remove_a(error, [&](const std::string& path) {
        if (!moved && path == deepest + "/f") {
            moved = true;
            fs::rename(level_path, scratch_ + "/outside/l/l");
            if (move.replaced) {
                fs::create_directory(level_path);
                write(level_path + "/theirs", "another's");
            }
        }
    }));
    EXPECT_TRUE(moved) << "the walk never came to " << deepest << "/f";
    EXPECT_NE(error.find("moved away"), std::string::npos) << error;

    EXPECT_TRUE(fs::is_directory(scratch_ + "/outside/l/l")) << "the moved directory went from where it went";
    EXPECT_TRUE(fs::exists(scratch_ + "/outside/keep"));
    EXPECT_TRUE(fs::is_directory(above)) << "the levels above the moved one stay";
    EXPECT_EQ(fs::exists(level_path + "/theirs"), move.replaced);
}

INSTANTIATE_TEST_SUITE_P(Moves, FolderRemovalMovedMidWalk,
                         ::testing::Values(MovedAway{"NearTheTop", 3, false},
                                           MovedAway{"NearTheTopAndReplaced", 3, true},
                                           MovedAway{"NearTheDeepest", 27, false},
                                           MovedAway{"NearTheDeepestAndReplaced", 27, true}),
                         [](const ::testing::TestParamInfo<MovedAway>& info) { return std::string(info.param.label); });

// A file system mounted inside the tree, in a child with a mount namespace of
// its own: at `point` below A (A itself when empty) a tmpfs, a ramfs, a bind
// mount of a directory (or a file) of the same file system. What is mounted
// there keeps "theirs"; A's own files beside the way to it go.
enum class Mounted { tmpfs, ramfs, bound_directory, bound_file };

struct MountInside {
    const char* label;
    Mounted what;
    const char* point;
};

void PrintTo(const MountInside& mount, std::ostream* out) { *out << mount.label; }

class FolderRemovalMountInside : public FolderRemoval, public ::testing::WithParamInterface<MountInside> {};

TEST_P(FolderRemovalMountInside, IsNeitherEnteredNorRemovedAndTheFailureNamesIt)
{
    const MountInside& mount = GetParam();
    const std::string point = std::string(mount.point).empty() ? folder_path_ + "/A"
                                                               : folder_path_ + "/A/" + mount.point;
    fs::create_directories(folder_path_ + "/A/sub");
    write(folder_path_ + "/A/own", "run's");
    write(folder_path_ + "/A/sub/own", "run's");
    const std::string source = scratch_ + "/elsewhere";
    if (mount.what == Mounted::bound_file) {
        write(point, "run's");
        write(source, "theirs");
    } else {
        fs::create_directories(point);
        fs::create_directories(source);
        write(source + "/theirs", "theirs");
    }
    const std::string theirs = mount.what == Mounted::bound_file ? point : point + "/theirs";

    const kevra_test::ChildReport report = kevra_test::tell_in_child(
        [&]() -> std::string {
            const bool bound = mount.what == Mounted::bound_directory || mount.what == Mounted::bound_file;
            const char* type = mount.what == Mounted::ramfs ? "ramfs" : "tmpfs";
            if (::mount(bound ? source.c_str() : "kevra-test", point.c_str(), bound ? nullptr : type,
                        bound ? MS_BIND : 0, nullptr) != 0) {
                return std::string("can't mount at ") + point + ": " + std::strerror(errno);
            }
            if (!bound) {
                write(theirs, "theirs");
            }
            // A descriptor of the folder opened in this namespace, where the mount is.
            const int folder = ::open(folder_path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            std::string text;
            std::string error;
            if (kelvomar::folder_removal::remove_entry(folder, "A", folder_path_ + "/A", error)) {
                text += "removed\n";
            } else if (error.compare(0, point.size() + 1, point + " ") != 0 ||
                       error.find("mount point") == std::string::npos) {
                text += "the failure does not name the mount point: " + error + "\n";
            }
            std::ifstream kept(theirs);
            std::string content;
            std::getline(kept, content);
            if (content != "theirs") {
                text += "what is mounted at " + point + " was touched\n";
            }
            if (point != folder_path_ + "/A" && (exists(folder_path_ + "/A/own") || exists(folder_path_ + "/A/sub/own"))) {
                text += "the tree's own files beside the mount point stay\n";
            }
            return text;
        },
        true, 60);
    KEVRA_REQUIRE(!report.unavailable, "a mount namespace", report.text);
    EXPECT_TRUE(report.ended && report.text.empty()) << report.text;
    EXPECT_TRUE(exists(point)) << "the mount point was removed";
    if (mount.what == Mounted::bound_directory) {
        EXPECT_TRUE(exists(source + "/theirs")) << "the bound directory was emptied";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Mounts, FolderRemovalMountInside,
    ::testing::Values(MountInside{"Tmpfs", Mounted::tmpfs, "sub/point"},
                      MountInside{"Ramfs", Mounted::ramfs, "sub/point"},
                      MountInside{"BindMountOfTheSameFileSystem", Mounted::bound_directory, "sub/point"},
                      MountInside{"BindMountOfAFile", Mounted::bound_file, "sub/file"},
                      MountInside{"TmpfsAtTheEntryItself", Mounted::tmpfs, ""}),
    [](const ::testing::TestParamInfo<MountInside>& info) { return std::string(info.param.label); });

// The folder on another file system (in a child with a mount namespace of its
// own): a tree with directories, files and links goes as a whole, also on an
// overlay whose files show the device of the layer they come from.
enum class Ground { tmpfs, ramfs, overlay };

struct FolderGround {
    const char* label;
    Ground ground;
};

void PrintTo(const FolderGround& ground, std::ostream* out) { *out << ground.label; }

class FolderRemovalOnAnotherFileSystem : public FolderRemoval, public ::testing::WithParamInterface<FolderGround> {};

TEST_P(FolderRemovalOnAnotherFileSystem, GoesAsAWhole)
{
    const Ground ground = GetParam().ground;
    const std::string top = scratch_ + "/fs";
    const kevra_test::ChildReport report = kevra_test::tell_in_child(
        [&]() -> std::string {
            const std::string layers = scratch_ + "/layers";
            const std::string tree = ground == Ground::overlay ? layers + "/lower/D" : top + "/D";
            fs::create_directories(top);
            if (ground == Ground::overlay) {
                for (const char* layer : {"/lower", "/changes"}) {
                    fs::create_directories(layers + layer);
                    if (::mount("kevra-test", (layers + layer).c_str(), "tmpfs", 0, nullptr) != 0) {
                        return std::string("can't mount the layers: ") + std::strerror(errno);
                    }
                }
                fs::create_directories(layers + "/changes/upper");
                fs::create_directories(layers + "/changes/work");
            } else if (::mount("kevra-test", top.c_str(), ground == Ground::ramfs ? "ramfs" : "tmpfs", 0, nullptr) !=
                       0) {
                return std::string("can't mount at ") + top + ": " + std::strerror(errno);
            }
            fs::create_directories(tree + "/A/sub/deeper");
            write(tree + "/A/file", "run's");
            write(tree + "/A/sub/deeper/file", "run's");
            fs::create_symlink("..", tree + "/A/sub/up");
            if (ground == Ground::overlay) {
                const std::string options =
                    "lowerdir=" + layers + "/lower,upperdir=" + layers + "/changes/upper,workdir=" + layers + "/changes/work";
                if (::mount("kevra-test", top.c_str(), "overlay", 0, options.c_str()) != 0) {
                    return std::string("can't mount the overlay: ") + std::strerror(errno);
                }
            }
            const int folder = ::open((top + "/D").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            std::string error;
            if (!kelvomar::folder_removal::remove_entry(folder, "A", top + "/D/A", error)) {
                return "not removed: " + error;
            }
            ::close(folder);
            return exists(top + "/D/A") || !exists(top + "/D") ? "the tree is not removed as a whole" : "";
        },
        true, 60);
    KEVRA_REQUIRE(!report.unavailable, "a mount namespace", report.text);
    EXPECT_TRUE(report.ended && report.text.empty()) << report.text;
}

INSTANTIATE_TEST_SUITE_P(Grounds, FolderRemovalOnAnotherFileSystem,
                         ::testing::Values(FolderGround{"Tmpfs", Ground::tmpfs}, FolderGround{"Ramfs", Ground::ramfs},
                                           FolderGround{"OverlayOfTwoTmpfs", Ground::overlay}),
                         [](const ::testing::TestParamInfo<FolderGround>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
