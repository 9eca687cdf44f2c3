/*
 * Reads a line-based configuration file into a list of entries kept in file order, plus a map from
 * each variable's name to its place in that list. Each Variable holds a pointer to its own map
 * key, so a variable's list element and its map node are added and removed together. Reading and
 * adding keep the first position of a name and update its value in place. Saving writes the whole
 * text to a fresh file beside the target, syncs it, then renames it over the target.
 */
#include "common/config_file.h"
#include "common/write_all.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <locale>
#include <ostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/quoting.h"

namespace hx_config {

namespace {

// Blanks are tested in the classic locale, so only ASCII whitespace counts whatever the global
// locale is. Example: "  port 80 \t" becomes "port 80", and an all-blank line becomes "".
std::string trimmed(const std::string& line) {
    const auto blank = [](char c) { return std::isspace(c, std::locale::classic()); };
    std::size_t begin = 0;
    std::size_t end = line.size();
    while (begin < end && blank(line[begin])) {
        ++begin;
    }
    while (end > begin && blank(line[end - 1])) {
        --end;
    }
    return line.substr(begin, end - begin);
}


// Creates a new, empty file beside `path`; returns its descriptor (or -1) and its name.
int create_temporary(const std::string& path, std::string& name) {
    // The counter is shared by every call in the process and the pid keeps other processes' names
    // apart. O_EXCL never opens an existing file. Only a name clash (EEXIST) is retried, up to 100
    // times; any other error returns -1 at once.
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

}  // namespace

ConfigFile::ConfigFile(const std::string& path) : path_(path) {
    std::string error;
    if (!loadConfig(error)) {
        throw WrongConfigException(error);
    }
}

ConfigFile::ConfigFile(const ConfigFile& other) { copy_entries(other); }

ConfigFile& ConfigFile::operator=(const ConfigFile& other) {
    if (this == &other) {
        return *this;  // clearing first would empty both sides
    }
    ConfigFile copy(other);  // throws before this object is touched
    // clear() also forgets this object's path, so an assigned object has an empty path.
    clear();
    entries_.swap(copy.entries_);
    index_.swap(copy.index_);
    return *this;
}

// Entries are rebuilt through addVariable rather than copied, so each copied Variable points at a
// key in this object's index and not at `other`'s.
void ConfigFile::copy_entries(const ConfigFile& other) {
    for (const auto& entry : other.entries_) {
        if (entry->getType() == Comment_Type) {
            addComment(static_cast<const Comment&>(*entry).getPure());
        } else if (entry->getType() == Variable_Type) {
            const auto& variable = static_cast<const Variable&>(*entry);
            addVariable(variable.getName(), variable.getValue());
        } else {
            throw WrongConfigException("Unsupported format data " +
                                       kelvomar_common::single_quoted(entry->get()));
        }
    }
}

void ConfigFile::load(const std::string& path) {
    path_ = path;
    std::string error;
    if (!loadConfig(error)) {
        throw WrongConfigException(error);
    }
}

bool ConfigFile::loadConfig(std::string& error) {
    std::ifstream in(path_);
    if (!in.is_open()) {
        error = cant_open_file_text(path_);
        return false;
    }
    read(in);
    return true;
}

void ConfigFile::read(std::istream& in) {
    std::string line;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (line.empty()) {
            continue;
        }
        if (line[0] == commentSign) {
            addComment(line.substr(1));
            continue;
        }
        // Example: "port   8080" gives gap 4 and value start 7, so the name is "port" and the
        // value is "8080". A line with no blank becomes a name with an empty value. For a repeated
        // name, the last value wins at the first position.
        const std::size_t gap = line.find_first_of(" \t");
        if (gap == std::string::npos) {
            addVariable(line, "");
            continue;
        }
        const std::size_t value = line.find_first_not_of(" \t", gap);
        addVariable(line.substr(0, gap), value == std::string::npos ? "" : line.substr(value));
    }
}

std::string ConfigFile::text() const {
    std::string text;
    for (const auto& entry : entries_) {
        text += entry->get();
        text += '\n';
    }
    return text;
}

bool ConfigFile::save(const std::string& path) const {
    const std::string text = this->text();
    // A symbolic link stays in place: the file it points at is replaced.
    std::string target = path;
    struct stat link {};
    // When realpath fails, target stays `path`, so the link itself is replaced.
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved != nullptr) {
            target = resolved;
            std::free(resolved);
        }
    }
    std::string temporary;
    // The temporary file is made beside the target, so the rename never crosses file systems.
    const int fd = create_temporary(target, temporary);
    if (fd < 0) {
        return false;
    }
    // A replaced file keeps its permissions and, where allowed, its owner; a
    // new one is the caller's alone (0600), whatever the umask or a default
    // access control list of its folder.
    struct stat old {};
    bool ok = true;
    if (::stat(target.c_str(), &old) == 0) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            // not permitted for an ordinary user: the file becomes the caller's
        }
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    } else {
        ok = ::fchmod(fd, 0600) == 0;
    }
    // The data is synced before the rename, so the name never points at a partly written file.
    // close runs even after a failure, which keeps the descriptor from leaking.
    ok = ok && kelvomar::write_all(fd, text) == 0 && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
    }
    return ok;
}

std::string ConfigFile::operator[](const std::string& name) const {
    const auto found = index_.find(name);
    if (found == index_.end()) {
        throw VariableAbsentException(name);
    }
    // The stored list iterator stays valid, because std::list iterators survive inserts and erases
    // of other elements.
    return static_cast<const Variable&>(**found->second).getValue();
}

bool ConfigFile::variableExists(const std::string& name) const {
    return index_.find(name) != index_.end();
}

void ConfigFile::addVariable(const std::string& name, const std::string& value) {
    const auto found = index_.find(name);
    if (found != index_.end()) {
        static_cast<Variable&>(**found->second).setValue(value);
        return;
    }
    // The map node is made first with a placeholder iterator, so the new Variable can hold the
    // address of its key, which stays fixed for the node's life.
    const auto slot = index_.emplace(name, entries_.end()).first;
    slot->second = entries_.insert(entries_.end(), std::make_shared<Variable>(&slot->first, value));
}

void ConfigFile::addComment(const std::string& text) {
    entries_.push_back(std::make_shared<Comment>(text));
}

void ConfigFile::removeVariable(const std::string& name) {
    const auto found = index_.find(name);
    if (found == index_.end()) {
        throw VariableAbsentException(name);
    }
    // The list element goes before the map node whose key its Variable points at.
    entries_.erase(found->second);
    index_.erase(found);
}

void ConfigFile::removeComment(const std::string& line) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        // `line` is compared with the full line, '#' included: removing "#x" matches
        // addComment("x").
        if ((*it)->getType() == Comment_Type && (*it)->get() == line) {
            entries_.erase(it);
            return;
        }
    }
}

bool ConfigFile::commentExists(const std::string& line) const {
    for (const auto& entry : entries_) {
        if (entry->getType() == Comment_Type && entry->get() == line) {
            return true;
        }
    }
    return false;
}

void ConfigFile::clear() {
    entries_.clear();
    index_.clear();
    path_.clear();
}

std::string cant_open_file_text(const std::string& path) {
    return "Can't open file " + kelvomar_common::single_quoted(path);
}

std::ostream& operator<<(std::ostream& out, ConfigEntity& entity) {
    // std::endl also flushes the stream after each entry.
    return out << entity.get() << std::endl;
}

}  // namespace hx_config
