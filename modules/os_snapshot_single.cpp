// The single operating-system snapshot of a module: its size, creation, mount,
// unmount and removal. The driver object is kept in os_snapshot_.
#include <boost/filesystem.hpp>

#include <cerrno>
#include <cmath>
#include <limits>

#include "common/hx_logger.h"
#include "common/hx_utils_common.h"
#include "common/new_paths.h"
#include "common/shell_quote.h"
#include "modules/hx_module_universal.h"
#include "modules/os_snapshot_steps.h"

namespace snapshot_steps = kelvomar::module::os_snapshot;

// Example: os_snapshot_size_ 10 and size 1000000 give 100000 bytes, 195.3125 sectors rounded to
// 195, so the result is 99840.
std::uint64_t HxModuleUniversal::calculate_OS_snapshot_size(std::uint64_t size) const
{
    // Percent of the device, taken to the nearest byte and then to the nearest
    // 512-byte sector (half-way values away from zero both times).
    const double bytes = std::round(static_cast<double>(os_snapshot_size_) * static_cast<double>(size) / 100.0);
    const double sectors = std::round(bytes / 512.0);
    constexpr std::uint64_t max_sectors = std::numeric_limits<std::uint64_t>::max() / 512;
    // Zero, a negative value and NaN all fail this test and give 0.
    if (!(sectors > 0.0)) {
        return 0;
    }
    // Caps the result at the largest multiple of 512 that fits in uint64, so the cast and the
    // multiplication cannot overflow.
    if (sectors >= static_cast<double>(max_sectors)) {
        return max_sectors * 512;
    }
    return static_cast<std::uint64_t>(sectors) * 512;
}

// take stores the driver directly in os_snapshot_, so remove_OS_snapshot can find it; success sets
// mount_point and clears data_incomplete_.
bool HxModuleUniversal::create_OS_snapshot(std::string& device, bool mount, std::string& mount_directory,
                                           std::string& mount_point)
{
    static const char* const signature =
        "bool HxModuleUniversal::create_OS_snapshot(std::string&, bool, std::string&, std::string&)";
    snapshot_steps::Source source;
    if (!snapshot_steps::begin_creation(*this, signature, options_.resource, device, mount_point, data_incomplete_,
                                        source)) {
        return false;
    }
    snapshot_steps::Mounting mounting;
    mounting.mount = [&](const std::string& snapshot_device, const std::string& options) {
        return mount_OS_snapshot(snapshot_device, mount_directory, options);
    };
    // Unmounting uses the default directory, which matches what mount_OS_snapshot always mounts
    // on.
    mounting.unmount = [this] { return umount_OS_snapshot(); };
    if (!snapshot_steps::take(*this, source, mount, mounting, os_snapshot_, device)) {
        return false;
    }
    mount_point = source.mount_point;
    data_incomplete_ = false;
    return true;
}

bool HxModuleUniversal::mount_OS_snapshot(const std::string& snapshot_device, std::string& mount_directory,
                                          const std::string& options) const
{
    namespace fs = boost::filesystem;
    // The caller's mount_directory is always overwritten with the default, so any value it passed
    // in is ignored.
    mount_directory = snapshot_steps::default_mount_directory(options_);
    // Made 0700 whatever the umask; one that stands there is mounted on.
    const int error = kelvomar::new_paths::make_new_directory(mount_directory);
    // EEXIST is accepted, so a directory that already stands is mounted on; any other error is
    // thrown as a filesystem_error.
    if (error != 0 && error != EEXIST) {
        throw fs::filesystem_error("boost::filesystem::create_directory", mount_directory,
                                   boost::system::error_code(error, boost::system::system_category()));
    }
    // On a failed mount, only a directory made by this call is removed; one that already stood is
    // left.
    const bool created = error == 0;

    const std::string command = "mount " + options + " " + kelvomar::shell_quote(snapshot_device) + " " +
                                kelvomar::shell_quote(mount_directory);
    std::string output;
    if (hx_utils_common::execute_command(command, output) != 0) {
        HxLogStream(HxLogLvl::Error)
            << "bool HxModuleUniversal::mount_OS_snapshot(const std::string&, std::string&, const std::string&) const"
            << ": command: " << command << std::endl;
        HxLogStream(HxLogLvl::Error) << output << std::endl;
        if (created) {
            boost::system::error_code ignored;
            fs::remove(mount_directory, ignored);  // only while it is empty
        }
        return false;
    }
    HxLogStream(HxLogLvl::Info) << "Mount: " << mount_directory << ", block device: " << snapshot_device << std::endl;
    return true;
}

bool HxModuleUniversal::umount_OS_snapshot() const
{
    return snapshot_steps::unmount_directory(*this, "bool HxModuleUniversal::umount_OS_snapshot() const",
                                             snapshot_steps::default_mount_directory(options_));
}

bool HxModuleUniversal::remove_OS_snapshot()
{
    // Nothing is unmounted or removed when snapshots are not in use.
    if (!is_OS_snapshot_using()) {
        return true;
    }
    // A mount that stays behind fails the removal; the snapshot is still removed where it can be.
    const bool unmounted = umount_OS_snapshot();
    // The block device is looked up again from the resource's mount point and handed to the
    // driver's remove.
    const std::string block_device = get_block_device(get_mountpoint(options_.resource), true);
    if (!os_snapshot_) {
        return unmounted;
    }
    // remove is called before unmounted is read, so it runs even when the unmount failed.
    return os_snapshot_->remove(block_device) && unmounted;
}
