#pragma once
// The one way files are written whole: the bytes go to a temporary of our own naming in the target's folder,
// are synced, and only then take the target's name, so a reader (or a crash) sees the old file or the complete
// new one, never a part. A temporary is locked while its writer lives, so one left by a killed writer can be
// told apart and removed.
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kartello::platform {

// How the names of our temporaries start: ".kartello-tmp-" and six letters or digits.
inline constexpr std::string_view temporary_name_prefix = ".kartello-tmp-";

// "cannot write <path>: <reason>"; `error` is the errno behind it.
class WriteError : public std::runtime_error {
public:
    WriteError(const std::string& path, int error);
    int error() const { return error_; }

private:
    int error_;
};

// A complete, synced temporary in `folder`, waiting for its name. Removed on destruction unless placed.
class StagedFile {
public:
    // Throws WriteError naming `target_for_errors`.
    StagedFile(const std::string& folder, std::string_view bytes, const std::string& target_for_errors);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Gives the file the name `target` unless something has it already: false then, and the file stays staged.
    // Throws WriteError for other failures.
    bool place_new(const std::string& target);

    // Undoes place_new: the file named `target` goes back to being this staged file, when it is still the one
    // this placed (nothing else is ever taken). True when it was taken back.
    bool withdraw(const std::string& target);

    // Renames the file over `destination` (no link is followed here), giving it first the permissions and,
    // where we may set it, the owner of the file it replaces. Throws WriteError naming `target_for_errors`.
    void replace(const std::string& destination, const std::string& target_for_errors);

    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    bool placed_ = false;
};

enum class WriteMode { Replace, ReplaceName, NeverReplace };

// Writes `bytes` as the file `target`.
// Replace: an existing file is replaced and keeps its permissions (and its owner, where we may set it); a
// symbolic link is followed and the file it leads to is replaced, the link stays. A file the running user may
// not write (as access(2) judges it) is refused and left as it is.
// ReplaceName: like Replace, but a symbolic link at the name is never followed: the link itself is replaced by
// the new file, and what it led to stays untouched (settings and caches, whose names a link may hold).
// NeverReplace: an existing name is left alone and the answer is false.
// Throws WriteError; the target is then as it was.
bool write_file(const std::string& target, std::string_view bytes, WriteMode mode);

// From now on a write past the process's file size limit fails with EFBIG, which the writer reports, instead of
// ending the process with a signal.
void fail_writes_over_the_file_size_limit();

// True for names of our temporaries: today's ".kartello-tmp-XXXXXX", and those written by earlier versions
// (".<name>.<digits>-<digits>.tmp" beside edited pictures, "vendaro.conf.XXXXXX" and "kartello.conf.XXXXXX"
// beside the settings, ".kartello-page-XXXXXX" beside scanned pages).
bool is_own_temporary_name(std::string_view file_name);

// The temporaries our settings saves leave beside "vendaro.conf": a folder shared with other programs holds
// nothing else of ours, so nothing broader is taken there.
bool is_own_settings_temporary_name(std::string_view file_name);

// Removes from `folder` (not below it) the files whose names `is_ours` accepts that no living writer holds and
// that are at least `min_age` old; anything else is left alone. Returns how many were removed; a folder that
// cannot be read removes nothing.
std::size_t remove_stale_temporaries(const std::string& folder,
                                     bool (*is_ours)(std::string_view) = is_own_temporary_name,
                                     std::chrono::seconds min_age = std::chrono::seconds(10));

}  // namespace kartello::platform
