#pragma once
// Whole selections of card files at once: to the desktop's Trash and back, deleted for good where a file system
// has no Trash, and moved between folders without ever replacing a file. Paths here are already checked against
// their scope; the callers (host services) do that.
#include <cstddef>
#include <string>
#include <vector>

namespace kartello::host {

// Where one file went in a Trash: the file itself and its information file, for putting it back.
struct TrashedFile {
    std::string original;
    std::string trashed;  // .../Trash/files/NAME
    std::string info;     // .../Trash/info/NAME.trashinfo
};

struct FileFailure {
    std::string path;
    std::string error;
};

struct TrashOutcome {
    std::vector<TrashedFile> trashed;
    std::vector<FileFailure> failed;
};

// Whether `path` can be moved to a Trash (the desktop's own, or one on its file system).
bool can_trash(const std::string& path);

// Moves every path (file or folder) to the Trash, as file managers do, and finds where each one went.
// A path that cannot go to a Trash is reported failed and left where it is: it is never deleted instead.
TrashOutcome trash_paths(const std::vector<std::string>& paths);

struct RestoreOutcome {
    std::vector<std::string> restored;
    std::vector<FileFailure> failed;
};

// Puts trashed files back under their original names. A name taken meanwhile is never replaced: that file stays
// in the Trash and is reported. A missing original folder is made again.
RestoreOutcome restore_trashed(const std::vector<TrashedFile>& files);

// Removes files for good (where no Trash is possible); folders are refused.
std::vector<FileFailure> remove_files(const std::vector<std::string>& paths);

struct FileMove {
    std::string from;
    std::string to;
};

enum class MoveStatus { Moved, Taken, Failed };

struct MoveResult {
    MoveStatus status = MoveStatus::Failed;
    std::string error;  // for Failed
};

// Moves the files of one card (its sides) together: each takes its new name only where that name is free. When
// one name is taken or a move fails, the sides already moved go back, so a card is never split between folders.
MoveResult move_card(const std::vector<FileMove>& sides);

// Gives `from` the name `to` unless `to` exists: 0, EEXIST, or another errno.
int rename_no_replace(const std::string& from, const std::string& to);

}  // namespace kartello::host
