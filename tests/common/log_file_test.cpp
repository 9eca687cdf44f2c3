// The log-file destination: appending, rotation at the size limit, the number
// of rotated copies kept, and names that must be compared literally.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "common/hx_logger.h"
#include "tests/support/path_files.h"

namespace fs = boost::filesystem;
using HxDestination::FileLogger;

namespace {

using kevra_test::read_file;
using kevra_test::write_file;

// Builds a time_t from local calendar fields through mktime, which counts years from 1900 and
// months from zero, so local_time(2024, 5, 1, 9, 3, 7) is 9:03:07 local time on 1 May 2024, the
// moment a rotated name shows as "2024-5-1H9-3-7".
std::time_t local_time(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 lets mktime work out daylight saving for the date itself; a fixed 0 would shift summer
    // times by an hour in zones that keep it, and the stamps in the expected names would no longer
    // match.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// Each test gets a new uniquely named folder. The size and copy limits are static on FileLogger,
// so SetUp saves them and TearDown puts them back; otherwise one test's limits would carry into
// the next.
class LogFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / fs::unique_path("kevra-logfile-%%%%-%%%%");
        fs::create_directories(dir_);
        saved_size_ = FileLogger::max_size();
        saved_rotate_ = FileLogger::max_rotate();
        // set_max_size takes megabytes (LimitsAreSetInMegabytesAndCounts shows 3 becoming 3 *
        // 1048576 bytes), so every test starts with a 1 MB limit and keeps 10 rotated copies.
        FileLogger::set_max_size(1);
        FileLogger::set_max_rotate(10);
    }
    void TearDown() override {
        // max_size() reports bytes while set_max_size takes megabytes, so the saved value is
        // divided back; a saved size that is not a whole number of megabytes comes back rounded
        // down.
        FileLogger::set_max_size(saved_size_ / 1_MB);
        FileLogger::set_max_rotate(saved_rotate_);
        fs::remove_all(dir_);
    }

    // Names in the folder, sorted.
    std::set<std::string> names() const {
        std::set<std::string> found;
        // directory_iterator lists only the folder's direct entries, in no set order; the std::set
        // sorts them so whole listings can be compared with ==.
        for (const auto& entry : fs::directory_iterator(dir_)) {
            found.insert(entry.path().filename().string());
        }
        return found;
    }

    // Rotated copies named `file` + "." + a stamp, last written `count` to 1
    // hours before `newest` (the first in the list is the oldest).
    std::vector<std::string> make_rotated(const std::string& file, int count, std::time_t newest) {
        std::vector<std::string> made;
        for (int i = 0; i < count; ++i) {
            // For file "app.log" and count 3 this makes app.log.2024-1-1H1-2-3, -2H1-2-3 and
            // -3H1-2-3, last written 3, 2 and 1 hours before newest, so order by name and order by
            // write time agree.
            const std::string name = file + ".2024-1-" + std::to_string(i + 1) + "H1-2-3";
            write_file(dir_ / name, "old " + std::to_string(i));
            fs::last_write_time(dir_ / name, newest - 3600 * (count - i));
            made.push_back(name);
        }
        return made;
    }

    fs::path dir_;
    std::uint64_t saved_size_ = 0;
    std::uint64_t saved_rotate_ = 0;
};

TEST_F(LogFile, FirstWriteCreatesTheFileAndLaterWritesAppend) {
    FileLogger logger((dir_ / "app.log").string());
    EXPECT_EQ(logger.write_log("one\n"), 0);
    EXPECT_EQ(logger.write_log("two\n"), 0);
    const std::string text = read_file(dir_ / "app.log");
    // Only the length is checked because the time stamp changes with each run: the sample line is
    // 26 characters, so two records make 52.
    ASSERT_EQ(text.size(), 2 * std::string("[2024-05-01 10:00:00] one\n").size()) << text;
    // "[YYYY-MM-DD HH:MM:SS" is 20 characters, so offset 20 holds the closing bracket of the first
    // record and offset 26 the opening one of the second.
    EXPECT_EQ(text.substr(20, 7), "] one\n[");
    EXPECT_EQ(text.substr(text.size() - 6), "] two\n");
    EXPECT_EQ(names(), (std::set<std::string>{"app.log"}));
}

// A log made by a write is root's alone whatever the umask (with 000 every
// user could otherwise forge or wipe records), also the one made after a
// rotation and the rotated copy; a log of the run's own that stands there
// already (an earlier release made it 0644) is made private by the run's
// first record. (What is not the run's own: log_file_open_test.)
TEST_F(LogFile, EveryLogOfTheRunsOwnIsPrivateWhateverTheUmaskOrItsOlderMode) {
    // A failed lstat gives mode 0, so a file that went missing fails the 0600 check instead of
    // passing it.
    const auto mode_of = [](const fs::path& path) {
        struct stat status {};
        return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0u;
    };
    for (const char* name : {"old.log", "big.log"}) {
        write_file(dir_ / name, "older record\n");
        ASSERT_EQ(::chmod((dir_ / name).c_str(), 0644), 0);
    }
    // With umask 0 a newly made file keeps whatever mode the open asks for, so only the logger's
    // own choice of 0600 can make the check below pass.
    const mode_t mask = ::umask(0);
    FileLogger made((dir_ / "app.log").string());
    const int first = made.write_log("one\n");
    // A limit of 0 makes the next write rotate any non-empty file: app.log, holding "one", is
    // moved to a dated copy before "two" is written, and big.log, holding its older record, is
    // rotated the same way.
    FileLogger::set_max_size(0);
    const int rotated = made.write_log("two\n");
    const int big = FileLogger((dir_ / "big.log").string()).write_log("three\n");
    FileLogger::set_max_size(1);
    // Back at 1 MB, old.log is far under the limit, so its 0644 file is appended to, not rotated,
    // and its mode must be changed in place.
    const int appended = FileLogger((dir_ / "old.log").string()).write_log("four\n");
    ::umask(mask);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(rotated, 0);
    EXPECT_EQ(big, 0);
    EXPECT_EQ(appended, 0);
    // app.log, big.log, one dated copy of each, and old.log make five names; a sixth would mean an
    // extra copy was made.
    EXPECT_EQ(names().size(), 5u) << "app.log, big.log and their rotated copies, old.log";
    for (const auto& name : names()) {
        EXPECT_EQ(mode_of(dir_ / name), 0600u) << name;
    }
}

// A record that a killed run left without its line end: the next run's first
// record starts a line of its own; a log that ends whole gets nothing added.
TEST_F(LogFile, TheFirstRecordAfterACutOneStartsItsOwnLine) {
    write_file(dir_ / "cut.log", "[2024-05-01 10:00:00] Info: a record cut sh");
    write_file(dir_ / "whole.log", "[2024-05-01 10:00:00] Info: a whole record\n");
    for (const char* name : {"cut.log", "whole.log"}) {
        FileLogger logger((dir_ / name).string());
        EXPECT_EQ(logger.write_log("one\n"), 0);
        EXPECT_EQ(logger.write_log("two\n"), 0);
    }
    // regex_match must cover the whole file, so one added or missing line end anywhere fails;
    // [^\n]* skips the time stamp, which changes with each run.
    const std::regex cut_then_two(R"(\[[^\n]*\] Info: a record cut sh\n\[[^\n]*\] one\n\[[^\n]*\] two\n)");
    const std::regex whole_then_two(R"(\[[^\n]*\] Info: a whole record\n\[[^\n]*\] one\n\[[^\n]*\] two\n)");
    EXPECT_TRUE(std::regex_match(read_file(dir_ / "cut.log"), cut_then_two)) << read_file(dir_ / "cut.log");
    EXPECT_TRUE(std::regex_match(read_file(dir_ / "whole.log"), whole_then_two)) << read_file(dir_ / "whole.log");
}

// write_log reports the failure as 1 on every call, and the logger never creates the missing
// folder.
TEST_F(LogFile, FolderThatDoesNotExistFailsEveryWrite) {
    FileLogger logger((dir_ / "missing" / "app.log").string());
    EXPECT_EQ(logger.write_log("one\n"), 1);
    EXPECT_EQ(logger.write_log("two\n"), 1);
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// Rotation happens only when the file is larger than the limit: the 1_MB file is appended to by
// the first write, which leaves it one record over, and the second write then rotates before it
// writes.
TEST_F(LogFile, FileOfExactlyTheLimitIsAppendedToAndOneByteMoreRotates) {
    const fs::path live = dir_ / "app.log";
    write_file(live, std::string(1_MB, 'a'));
    FileLogger logger(live.string());
    EXPECT_EQ(logger.write_log("first\n"), 0);
    EXPECT_EQ(names().size(), 1u) << "a file of exactly the limit must not rotate";
    EXPECT_GT(fs::file_size(live), 1_MB);

    EXPECT_EQ(logger.write_log("second\n"), 0);
    // get_files_by_mask gives pairs of write time and path, so .second is the copy's path.
    const auto rotated = FileLogger::get_files_by_mask(dir_, "app.log");
    ASSERT_EQ(rotated.size(), 1u);
    const std::string old_text = read_file(rotated.begin()->second);
    // The rotated copy holds the 1_MB 'a' bytes followed by "first", and the live file starts
    // again with "second" only.
    EXPECT_EQ(old_text.substr(0, 1_MB), std::string(1_MB, 'a'));
    EXPECT_NE(old_text.find("first\n"), std::string::npos);
    const std::string live_text = read_file(live);
    EXPECT_EQ(live_text.find("first"), std::string::npos);
    EXPECT_NE(live_text.find("second\n"), std::string::npos);
}

// Four writes into an empty file with a limit of 0: r1 goes into it unrotated, then r2, r3 and r4
// each rotate the previous record away first, which gives three copies, most likely within one
// second, so they must get distinct names.
TEST_F(LogFile, ZeroLimitRotatesEveryNonEmptyFileWithoutOverwritingInTheSameSecond) {
    FileLogger::set_max_size(0);
    const fs::path live = dir_ / "app.log";
    write_file(live, "");
    FileLogger logger(live.string());
    for (const char* record : {"r1\n", "r2\n", "r3\n", "r4\n"}) {
        EXPECT_EQ(logger.write_log(record), 0);
    }
    // The empty file was not rotated; each later write moved the previous record away.
    const auto rotated = FileLogger::get_files_by_mask(dir_, "app.log");
    ASSERT_EQ(rotated.size(), 3u);
    std::string all;
    for (const auto& entry : rotated) {
        all += read_file(entry.second);
    }
    for (const char* record : {"r1\n", "r2\n", "r3\n"}) {
        EXPECT_NE(all.find(record), std::string::npos) << record << " was lost";
    }
    EXPECT_NE(read_file(live).find("r4\n"), std::string::npos);
}

TEST_F(LogFile, RotatedNameIsTheLocalTimeWithoutLeadingZeros) {
    const fs::path live = dir_ / "app.log";
    write_file(live, "x");
    FileLogger logger(live.string());
    // log_rotate_at takes the moment to stamp explicitly, so the name can be checked exactly: no
    // field is padded with zeros, and "H" separates date from time.
    EXPECT_EQ(logger.log_rotate_at(local_time(2024, 5, 1, 9, 3, 7)), 0);
    EXPECT_EQ(names(), (std::set<std::string>{"app.log.2024-5-1H9-3-7"}));
}

TEST_F(LogFile, RotationsWithinOneSecondKeepEveryEarlierFile) {
    const fs::path live = dir_ / "app.log";
    FileLogger logger(live.string());
    const std::time_t when = local_time(2024, 12, 31, 23, 59, 59);
    // Three rotations stamped with the same second: the first takes the plain dated name, and each
    // later one gets ".1", then ".2", instead of overwriting.
    for (const char* text : {"first", "second", "third"}) {
        write_file(live, text);
        ASSERT_EQ(logger.log_rotate_at(when), 0);
    }
    const std::string base = "app.log.2024-12-31H23-59-59";
    EXPECT_EQ(read_file(dir_ / base), "first");
    EXPECT_EQ(read_file(dir_ / (base + ".1")), "second");
    EXPECT_EQ(read_file(dir_ / (base + ".2")), "third");
    EXPECT_EQ(FileLogger::get_files_by_mask(dir_, "app.log").size(), 3u);
}

TEST_F(LogFile, TrimmingAfterRotationsWithinOneSecondKeepsTheLatest) {
    // Equal write times: the rotation order alone tells which copies are newest,
    // also once the first name of that second has been freed by trimming.
    const fs::path live = dir_ / "app.log";
    FileLogger::set_max_rotate(2);
    FileLogger logger(live.string());
    const std::time_t when = local_time(2025, 3, 4, 5, 6, 7);
    for (int i = 1; i <= 12; ++i) {
        write_file(live, "r" + std::to_string(i));
        // Giving the live file the same write time before each rotation leaves every copy equally
        // old by time, so only the rotation order can pick out r11 and r12.
        fs::last_write_time(live, when);
        ASSERT_EQ(logger.log_rotate_at(when), 0);
    }
    std::set<std::string> kept;
    for (const auto& entry : FileLogger::get_files_by_mask(dir_, "app.log")) {
        kept.insert(read_file(entry.second));
    }
    EXPECT_EQ(kept, (std::set<std::string>{"r11", "r12"}));
}

struct KeepCase {
    int existing;        // rotated files before the rotation
    unsigned long keep;  // max_rotate
    int removed;         // the oldest this many of the existing ones go
    bool new_one_kept;   // the file just rotated survives
};

TEST_F(LogFile, RotationKeepsTheNewestCopiesUpToTheLimit) {
    // Worked cases: 10 existing plus the new one is 11 against a limit of 10, so the single oldest
    // goes; with keep 1 and 3 existing, all 3 go and only the new copy stays; with keep 0 even the
    // new copy is removed.
    const KeepCase cases[] = {
        {10, 10, 1, true}, {9, 10, 0, true}, {11, 10, 2, true},
        {3, 1, 3, true},   {2, 0, 2, false}, {0, 0, 0, false},
    };
    const std::time_t now = std::time(nullptr);
    for (const auto& c : cases) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const auto existing = make_rotated("app.log", c.existing, now - 60);
        const fs::path live = dir_ / "app.log";
        write_file(live, "live");
        // The live file is newest by write time, so after the rename the new copy is the newest
        // one and is the last to be trimmed.
        fs::last_write_time(live, now);
        FileLogger::set_max_rotate(c.keep);
        FileLogger logger(live.string());
        ASSERT_EQ(logger.log_rotate_at(local_time(2025, 6, 7, 8, 9, 10)), 0);

        const auto present = names();
        for (int i = 0; i < c.existing; ++i) {
            EXPECT_EQ(present.count(existing[i]), i < c.removed ? 0u : 1u)
                << existing[i] << " with " << c.existing << " existing, keep " << c.keep;
        }
        EXPECT_EQ(present.count("app.log.2025-6-7H8-9-10"), c.new_one_kept ? 1u : 0u)
            << c.existing << " existing, keep " << c.keep;
        // log_rotate_at moves the live file away and makes no new one in its place.
        EXPECT_EQ(present.count("app.log"), 0u);
    }
}

TEST_F(LogFile, TrimmingTouchesOnlyThisFilesRotatedCopies) {
    const std::time_t now = std::time(nullptr);
    // With keep 3, the new copy, own[9] and own[8] remain and own[7] with all older ones go.
    const auto own = make_rotated("app.log", 10, now - 60);
    // Files of the same folder that only look alike: another program's copies,
    // a '.' of the name that must not match any character, other suffixes, a folder.
    const std::vector<std::string> strangers = {
        "other.log.2020-1-1H1-1-1", "appXlog.2020-1-1H1-1-1", "xapp.log.2020-1-1H1-1-1",
        "app.log.bak",              "app.log.2020-1-1H1-1-1.txt", "app.log.2020-1-1",
        "app.log"};
    for (const auto& name : strangers) {
        if (name != "app.log") {
            write_file(dir_ / name, "stranger");
            // The strangers are a year old, older than any own copy; were they counted they would
            // be the first removed, so their survival shows trimming did not consider them.
            fs::last_write_time(dir_ / name, now - 365 * 24 * 3600);
        }
    }
    // A folder with a name exactly like a rotated copy, older still, must be neither counted nor
    // removed.
    fs::create_directory(dir_ / "app.log.2019-1-1H1-1-1");
    fs::last_write_time(dir_ / "app.log.2019-1-1H1-1-1", now - 400 * 24 * 3600);
    write_file(dir_ / "app.log", "live");
    FileLogger::set_max_rotate(3);
    FileLogger logger((dir_ / "app.log").string());
    ASSERT_EQ(logger.log_rotate_at(local_time(2025, 1, 2, 3, 4, 5)), 0);

    const auto present = names();
    for (const auto& name : strangers) {
        if (name != "app.log") {
            EXPECT_EQ(present.count(name), 1u) << name << " was removed";
        }
    }
    EXPECT_EQ(present.count("app.log.2019-1-1H1-1-1"), 1u);
    EXPECT_EQ(present.count("app.log.2025-1-2H3-4-5"), 1u);
    EXPECT_EQ(present.count(own[9]), 1u);
    EXPECT_EQ(present.count(own[8]), 1u);
    EXPECT_EQ(present.count(own[7]), 0u);
}

// A rotation moves, makes private and removes only the run's own files: a
// live name that is a link or another user's file stays where it is, as does
// its target; a link, another user's file or a second name of a file that
// looks like a rotated copy is neither counted nor removed.
TEST_F(LogFile, RotationMovesChangesAndRemovesOnlyTheRunsOwnFiles) {
    // chown to another user succeeds only for a process allowed to change owners; the ASSERTs
    // below stop the test where that is not allowed.
    constexpr uid_t kOtherUser = 4242;
    const auto status_of = [](const fs::path& path) {
        struct stat status {};
        ::lstat(path.c_str(), &status);
        return status;
    };
    const fs::path target = dir_ / "roots-file";
    write_file(target, "root's own bytes\n");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    const std::time_t when = local_time(2025, 1, 2, 3, 4, 5);

    ASSERT_EQ(::symlink(target.c_str(), (dir_ / "linked.log").c_str()), 0);
    write_file(dir_ / "others.log", "theirs\n");
    ASSERT_EQ(::chown((dir_ / "others.log").c_str(), kOtherUser, kOtherUser), 0);
    for (const char* name : {"linked.log", "others.log"}) {
        const struct stat before = status_of(dir_ / name);
        // Rotating a live name that is a link or another user's file returns EPERM and moves
        // nothing, so the inode, the mode and the absence of a dated copy are all checked
        // afterwards.
        EXPECT_EQ(FileLogger((dir_ / name).string()).log_rotate_at(when), EPERM) << name;
        EXPECT_EQ(status_of(dir_ / name).st_ino, before.st_ino) << name << " was moved";
        EXPECT_EQ(status_of(dir_ / name).st_mode, before.st_mode) << name;
        EXPECT_FALSE(fs::exists(dir_ / (std::string(name) + ".2025-1-2H3-4-5"))) << name;
    }
    EXPECT_EQ(status_of(target).st_mode & 07777, 0644u);
    EXPECT_EQ(read_file(target), "root's own bytes\n");

    // Copies of app.log: two of the run's own, older than the strangers.
    const std::time_t now = std::time(nullptr);
    // The run's own copies are four days old and the strangers a year old: with keep 1 both own
    // copies go while every stranger stays, which is only possible if the strangers were not
    // counted.
    const auto own = make_rotated("app.log", 2, now - 4 * 24 * 3600);
    const std::vector<std::string> strangers = {"app.log.2020-1-1H1-1-1", "app.log.2020-1-2H1-1-1",
                                                "app.log.2020-1-3H1-1-1"};
    ASSERT_EQ(::symlink(target.c_str(), (dir_ / strangers[0]).c_str()), 0);
    write_file(dir_ / strangers[1], "theirs\n");
    ASSERT_EQ(::chown((dir_ / strangers[1]).c_str(), kOtherUser, kOtherUser), 0);
    // A hard link gives root's file a second name, a link count of 2, that looks like a rotated
    // copy.
    ASSERT_EQ(::link(target.c_str(), (dir_ / strangers[2]).c_str()), 0);
    for (const auto& name : strangers) {
        fs::last_write_time(dir_ / name, now - 365 * 24 * 3600);
    }
    write_file(dir_ / "app.log", "live");
    FileLogger::set_max_rotate(1);
    ASSERT_EQ(FileLogger((dir_ / "app.log").string()).log_rotate_at(when), 0);

    const auto present = names();
    EXPECT_EQ(present.count("app.log.2025-1-2H3-4-5"), 1u);
    EXPECT_EQ(present.count(own[0]), 0u);
    EXPECT_EQ(present.count(own[1]), 0u);
    for (const auto& name : strangers) {
        EXPECT_EQ(present.count(name), 1u) << name << " was removed";
    }
    EXPECT_EQ(status_of(target).st_mode & 07777, 0644u);
    EXPECT_EQ(read_file(target), "root's own bytes\n");
}

TEST_F(LogFile, NamesWithPatternCharactersAreComparedLiterally) {
    const std::time_t now = std::time(nullptr);
    // Each name holds regular expression characters; if a name were read as a pattern, "(" would
    // not compile and "x[1].log" would not match its own copies, so the two old copies would stay
    // instead of being trimmed to the new one.
    for (const std::string name : {"a+(b.log", "x[1].log", "(", "p*q?.log", "r\\s$.log", "a.log^"}) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const auto own = make_rotated(name, 2, now - 60);
        write_file(dir_ / name, "live");
        FileLogger::set_max_rotate(1);
        FileLogger logger((dir_ / name).string());
        ASSERT_EQ(logger.log_rotate_at(local_time(2025, 1, 2, 3, 4, 5)), 0) << name;
        EXPECT_EQ(names(), (std::set<std::string>{name + ".2025-1-2H3-4-5"})) << name;
    }
}

TEST_F(LogFile, FilesAreListedByLastWriteTime) {
    const std::time_t now = std::time(nullptr);
    write_file(dir_ / "app.log.2024-1-1H1-1-1", "");
    write_file(dir_ / "app.log.2023-1-1H1-1-1", "");
    // The name stamped 2024 is written earlier than the one stamped 2023, so the listing follows
    // write time, not the stamp in the name.
    fs::last_write_time(dir_ / "app.log.2024-1-1H1-1-1", now - 100);
    fs::last_write_time(dir_ / "app.log.2023-1-1H1-1-1", now - 50);
    const auto found = FileLogger::get_files_by_mask(dir_, "app.log");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found.begin()->first, now - 100);
    EXPECT_EQ(found.rbegin()->second.filename().string(), "app.log.2023-1-1H1-1-1");
    // A missing folder and an empty folder path both give an empty listing instead of an error.
    EXPECT_TRUE(FileLogger::get_files_by_mask(dir_ / "missing", "app.log").empty());
    EXPECT_TRUE(FileLogger::get_files_by_mask("", "app.log").empty());
}

TEST_F(LogFile, FailedRenameKeepsAppendingToTheLiveFile) {
    // A name so long that the dated name exceeds the file-name limit: the
    // rename fails while the live file can still be written.
    FileLogger::set_max_size(0);
    // A name of 244 characters, plus a dated suffix of about 20 more, passes the usual 255-byte
    // limit for one file name, so the rename fails while the live name can still be opened.
    const fs::path live = dir_ / (std::string(240, 'n') + ".log");
    FileLogger logger(live.string());
    EXPECT_EQ(logger.write_log("one\n"), 0);
    // Each write after the first tries to rotate, reports the failure, and still appends its
    // record to the live file.
    EXPECT_NE(logger.write_log("two\n"), 0) << "the failed rotation is reported";
    EXPECT_NE(logger.write_log("three\n"), 0);
    const std::string text = read_file(live);
    for (const char* record : {"one\n", "two\n", "three\n"}) {
        EXPECT_NE(text.find(record), std::string::npos) << record << " was dropped";
    }
    EXPECT_EQ(names().size(), 1u);
}

TEST_F(LogFile, PathWithoutFolderRemovesNoRotatedFile) {
    const std::time_t now = std::time(nullptr);
    const auto own = make_rotated("app.log", 3, now - 60);
    write_file(dir_ / "app.log", "live");
    char cwd[4096] = {0};
    ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
    // The working folder is changed so that the bare name "app.log" resolves into the test folder,
    // and it is restored before any check so that a failure does not leave the process inside a
    // folder about to be removed.
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    FileLogger::set_max_rotate(0);
    FileLogger logger("app.log");
    const int result = logger.log_rotate_at(local_time(2025, 1, 2, 3, 4, 5));
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(result, 0);
    // The three old copies plus the dated copy the live file became: with keep 0 none was removed,
    // because a path without a folder part removes no rotated file.
    EXPECT_EQ(names().size(), 4u);
}

TEST_F(LogFile, LimitsAreSetInMegabytesAndCounts) {
    FileLogger::set_max_size(3);
    EXPECT_EQ(FileLogger::max_size(), 3u * 1048576u);
    // ~0ul megabytes times 1048576 would overflow 64 bits, so the setter clamps to the largest
    // value instead of wrapping to a small limit.
    FileLogger::set_max_size(~0ul);
    EXPECT_EQ(FileLogger::max_size(), ~std::uint64_t{0}) << "saturates instead of wrapping";
    FileLogger::set_max_rotate(7);
    EXPECT_EQ(FileLogger::max_rotate(), 7u);
    // 2_KB and 5_MB are binary units: 2 * 1024 and 5 * 1048576 bytes.
    EXPECT_EQ(2_KB, 2048u);
    EXPECT_EQ(5_MB, 5u * 1048576u);
}

}  // namespace
