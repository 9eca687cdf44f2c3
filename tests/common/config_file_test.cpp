// Configuration files: how lines become entries, how entries are written
// back, and the editing operations.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "common/config_file.h"
#include "tests/support/path_files.h"

namespace fs = boost::filesystem;
using hx_config::ConfigFile;

namespace {

using kevra_test::read_file;
using kevra_test::write_file;

// The entries as "#<comment text>" or "<name>=<value>", in file order.
std::vector<std::string> entries(const ConfigFile& config) {
    // Builds a flat listing of the entries in file order. Each entry's type tag picks the cast. A
    // comment becomes '#' plus getPure's text, so "   #  spaced comment  " lists as "#  spaced
    // comment". A variable becomes name=value, so an empty value still shows its '='.
    std::vector<std::string> out;
    for (const auto& entry : config) {
        if (entry->getType() == hx_config::Comment_Type) {
            out.push_back("#" + static_cast<const hx_config::Comment&>(*entry).getPure());
        } else {
            const auto& variable = static_cast<const hx_config::Variable&>(*entry);
            out.push_back(variable.getName() + "=" + variable.getValue());
        }
    }
    return out;
}

// Each test gets its own fresh directory under the system temp path, and TearDown removes it.
// Because of that, listing() can prove that a save left no stray file behind.
class ConfigFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Boost replaces each '%' with a random hex digit, so parallel runs do not share a
        // directory.
        dir_ = fs::temp_directory_path() / fs::unique_path("kevra-config-%%%%-%%%%");
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Every call rewrites the same in.conf. The returned object was built from the file as it
    // stood at that moment.
    ConfigFile load_text(const std::string& text) {
        write_file(dir_ / "in.conf", text);
        return ConfigFile((dir_ / "in.conf").string());
    }

    // The names are sorted so that comparisons do not depend on the order the directory yields
    // them in.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

// One parsing case: the input text, the listing expected after loading, and the exact text save()
// must write.
struct LineCase {
    const char* title;
    const char* text;
    std::vector<std::string> entries;
    const char* saved;
};

TEST_F(ConfigFileTest, LinesBecomeEntriesAndAreWrittenBackNormalised) {
    const LineCase cases[] = {
        {"name and value", "name value\n", {"name=value"}, "name value\n"},
        {"name only", "name\n", {"name="}, "name \n"},
        {"tab separator", "name\tvalue\n", {"name=value"}, "name value\n"},
        {"blanks and tabs mixed", "k \t \tv\n", {"k=v"}, "k v\n"},
        {"equals sign is part of the value", "name = word\n", {"name== word"}, "name = word\n"},
        {"inner blanks of a value stay", "key   value with  inner   blanks   \n",
         {"key=value with  inner   blanks"}, "key value with  inner   blanks\n"},
        {"a '#' after the name is value", "key value # not a comment\n",
         {"key=value # not a comment"}, "key value # not a comment\n"},
        {"repeated name: first place, last value", "a 1\nb 2\na 3\n", {"a=3", "b=2"},
         "a 3\nb 2\n"},
        {"comment keeps blanks after '#'", "   #  spaced comment  \n", {"#  spaced comment"},
         "#  spaced comment\n"},
        {"empty comment", "#\n", {"#"}, "#\n"},
        {"blank lines vanish", "\n\n \t \na 1\n\n", {"a=1"}, "a 1\n"},
        {"last line without newline", "x 1\nlast without newline", {"x=1", "last=without newline"},
         "x 1\nlast without newline\n"},
        {"carriage returns are white space", "  name \t  value  \r\n", {"name=value"},
         "name value\n"},
        {"no quotes or escapes", "\"quoted\" 'v' \\n\n", {"\"quoted\"='v' \\n"},
         "\"quoted\" 'v' \\n\n"},
        {"comments keep their places", "#head\na 1\n# mid\nb 2\n#tail",
         {"#head", "a=1", "# mid", "b=2", "#tail"}, "#head\na 1\n# mid\nb 2\n#tail\n"},
        {"empty file", "", {}, ""},
    };
    // Each case loads its text, checks the listing, then saves to out.conf. The save always writes
    // name, one blank, value and a newline, so "name\n" comes back as "name \n" and "k \t \tv" as
    // "k v\n".
    for (const auto& c : cases) {
        const ConfigFile config = load_text(c.text);
        EXPECT_EQ(entries(config), c.entries) << c.title;
        ASSERT_TRUE(config.save((dir_ / "out.conf").string())) << c.title;
        EXPECT_EQ(read_file(dir_ / "out.conf"), c.saved) << c.title;
    }
}

TEST_F(ConfigFileTest, MissingVariableThrowsWithItsName) {
    ConfigFile config = load_text("present 1\n");
    EXPECT_EQ(config["present"], "1");
    EXPECT_TRUE(config.variableExists("present"));
    EXPECT_FALSE(config.variableExists("absent"));
    // The loop runs operator[] and removeVariable through the same catch, so both must throw
    // VariableAbsentException whose what() is the bare name. ADD_FAILURE is reached only when an
    // operation returns normally.
    for (int operation = 0; operation < 2; ++operation) {
        try {
            if (operation == 0) {
                (void)config["absent"];
            } else {
                config.removeVariable("absent");
            }
            ADD_FAILURE() << "no exception from operation " << operation;
        } catch (const hx_config::VariableAbsentException& e) {
            EXPECT_STREQ(e.what(), "absent");
        }
    }
}

TEST_F(ConfigFileTest, UnreadableFileThrowsWithTheQuotedPath) {
    // The file name holds a quote and a backslash. The message escapes each one with a backslash,
    // so it's\here appears as it\'s\\here inside the quotes.
    const std::string path = (dir_ / "it's\\here.conf").string();
    try {
        ConfigFile config(path);
        ADD_FAILURE() << "no exception";
    } catch (const hx_config::WrongConfigException& e) {
        const std::string quoted = (dir_ / "it\\'s\\\\here.conf").string();
        EXPECT_EQ(std::string(e.what()), "Can't open file '" + quoted + "'");
    }
    ConfigFile config;
    config.addVariable("kept", "1");
    // A failed load throws but keeps the entries already present.
    EXPECT_THROW(config.load(path), hx_config::WrongConfigException);
    EXPECT_EQ(entries(config), (std::vector<std::string>{"kept=1"}));
    std::string error;
    EXPECT_FALSE(config.loadConfig(error));
    // rfind with position 0 checks only that the message starts with the given prefix.
    EXPECT_EQ(error.rfind("Can't open file '", 0), 0u) << error;
}

TEST_F(ConfigFileTest, EditingKeepsPlacesAndTheIndex) {
    // Duplicate comments are kept. addVariable on an existing name replaces the value where the
    // entry stands.
    ConfigFile config;
    config.addComment("c1");
    config.addVariable("a", "1");
    config.addComment("c1");
    config.addVariable("b", "2");
    config.addVariable("a", "changed");  // in place
    EXPECT_EQ(entries(config), (std::vector<std::string>{"#c1", "a=changed", "#c1", "b=2"}));

    // removeComment matches the whole line, '#' included, and removes only the first match.
    config.removeComment("c1");  // without the sign: nothing
    EXPECT_EQ(entries(config).size(), 4u);
    EXPECT_FALSE(config.commentExists("c1"));
    EXPECT_TRUE(config.commentExists("#c1"));
    config.removeComment("#c1");  // the first only
    EXPECT_EQ(entries(config), (std::vector<std::string>{"a=changed", "#c1", "b=2"}));

    config.removeVariable("a");
    // After removeVariable, the name is gone from the index, so adding it again appends a new
    // entry.
    config.addVariable("a", "again");  // a new entry, at the end
    EXPECT_EQ(entries(config), (std::vector<std::string>{"#c1", "b=2", "a=again"}));
    EXPECT_EQ(config["a"], "again");
    EXPECT_EQ(config["b"], "2");

    std::ostringstream line;
    // Streaming an entry writes its file line, newline included.
    line << **config.begin();
    EXPECT_EQ(line.str(), "#c1\n");

    config.clear();
    EXPECT_EQ(config.begin(), config.end());
    EXPECT_FALSE(config.variableExists("b"));
}

TEST_F(ConfigFileTest, LoadAddsToTheEntriesAlreadyPresent) {
    // In the file, b replaces the existing value in place and stays second; the comment and c are
    // appended after the existing entries.
    write_file(dir_ / "more.conf", "#from file\nb new\nc 3\n");
    ConfigFile config;
    config.addVariable("a", "1");
    config.addVariable("b", "old");
    config.load((dir_ / "more.conf").string());
    EXPECT_EQ(entries(config), (std::vector<std::string>{"a=1", "b=new", "#from file", "c=3"}));
    // load records the path it read from.
    EXPECT_EQ(config.path(), (dir_ / "more.conf").string());
}

TEST_F(ConfigFileTest, CopiesHaveTheEntriesButNotThePath) {
    const ConfigFile original = load_text("#c\na 1\nb 2\n");
    // Both the copy constructor and assignment take the entries but leave path() empty, even when
    // the assigned-to object had loaded a file.
    ConfigFile copy(original);
    EXPECT_TRUE(copy.path().empty());
    EXPECT_EQ(entries(copy), entries(original));
    copy.addVariable("a", "changed");
    EXPECT_EQ(original["a"], "1") << "the copy shares no entry";

    ConfigFile assigned = load_text("x 9\n");
    assigned = original;
    EXPECT_TRUE(assigned.path().empty());
    EXPECT_EQ(entries(assigned), entries(original));
    EXPECT_EQ(assigned["b"], "2");
}

TEST_F(ConfigFileTest, AssignmentToItselfKeepsEverything) {
    ConfigFile config = load_text("#c\na 1\nb 2\n");
    ConfigFile& alias = config;
    // The addVariable below checks that the name index still finds "a" in its place after
    // self-assignment; otherwise a fourth entry would appear.
    config = alias;
    EXPECT_EQ(entries(config), (std::vector<std::string>{"#c", "a=1", "b=2"}));
    EXPECT_EQ(config["a"], "1");
    config.addVariable("a", "3");  // the index still points at the entries
    EXPECT_EQ(entries(config), (std::vector<std::string>{"#c", "a=3", "b=2"}));
}

TEST_F(ConfigFileTest, SaveReplacesTheWholeFileAndKeepsItsPermissions) {
    const fs::path target = dir_ / "target.conf";
    // The old text is longer than the new one, so any leftover tail would show in read_file.
    write_file(target, "a long old text that is longer than the new one\nold 1\n");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ConfigFile config;
    config.addVariable("new", "1");
    ASSERT_TRUE(config.save(target.string()));
    EXPECT_EQ(read_file(target), "new 1\n");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Only the target remains, so no side file used during the save was left in the directory.
    EXPECT_EQ(listing(), (std::vector<std::string>{"target.conf"})) << "a temporary file was left";
    EXPECT_TRUE(config.path().empty()) << "save does not change the stored path";
}

TEST_F(ConfigFileTest, SaveThroughASymbolicLinkReplacesTheFileItPointsAt) {
    fs::create_directory(dir_ / "real");
    write_file(dir_ / "real" / "target.conf", "old 1\n");
    // The link is relative, so it resolves inside dir_ to real/target.conf.
    fs::create_symlink("real/target.conf", dir_ / "link.conf");
    ConfigFile config;
    config.addVariable("new", "2");
    ASSERT_TRUE(config.save((dir_ / "link.conf").string()));
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.conf"));
    EXPECT_EQ(read_file(dir_ / "real" / "target.conf"), "new 2\n");
    // Only dir_ is listed: the link stays a link, and no extra file sits beside it.
    EXPECT_EQ(listing(), (std::vector<std::string>{"link.conf", "real"}));
}

// A new file is the caller's alone whatever the umask: with 000 it would
// otherwise be writable by every user.
TEST_F(ConfigFileTest, NewFileIsPrivateWhateverTheUmask) {
    // Masks 0, 022 and 077 all must yield mode 0600 on a newly made file.
    for (const mode_t mask : {mode_t(0), mode_t(022), mode_t(077)}) {
        // to_string prints the mask in decimal, so the names are fresh-0, fresh-18 and fresh-63.
        const fs::path path = dir_ / ("fresh-" + std::to_string(mask) + ".conf");
        const mode_t old_mask = ::umask(mask);
        ConfigFile config;
        config.addVariable("k", "v");
        const bool saved = config.save(path.string());
        ::umask(old_mask);
        ASSERT_TRUE(saved) << mask;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << "umask " << mask;
    }
}

TEST_F(ConfigFileTest, SaveThatCannotWriteFailsAndLeavesNothing) {
    ConfigFile config;
    config.addVariable("k", "v");
    // Saving into a missing directory fails and does not create that directory.
    EXPECT_FALSE(config.save((dir_ / "missing" / "out.conf").string()));
    EXPECT_FALSE(fs::exists(dir_ / "missing"));

    fs::create_directory(dir_ / "a-folder");
    // Saving onto a directory fails. The directory stays a directory and stays empty, and the
    // listing of dir_ shows no temporary file.
    EXPECT_FALSE(config.save((dir_ / "a-folder").string()));
    EXPECT_TRUE(fs::is_directory(dir_ / "a-folder"));
    EXPECT_TRUE(fs::is_empty(dir_ / "a-folder"));
    EXPECT_EQ(listing(), (std::vector<std::string>{"a-folder"})) << "a temporary file was left";
}

}  // namespace
